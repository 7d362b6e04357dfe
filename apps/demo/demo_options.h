// The demo's command line: which data server and record source to open, how
// changes travel, and whether to write a screenshot instead of staying open.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ostrel::demo {

struct DemoOptions {
  std::string server;                // --server: ostrel-server's address
  std::string connect;               // --connect: a connection; empty: the SQLite sample
  std::string source = "customers";  // --source: a table name or one SELECT
  int update_type = 0;               // --update-type: 0 batch, 1 current
  std::string screenshot;            // --screenshot: PNG to write, then exit
  // --journal: the folder that keeps unsaved changes until they are sent, so that a
  // crash loses none; empty: the user's state folder; "off": none kept.
  std::string journal;
  bool help = false;  // --help
  // True when neither --connect nor --server was given: the sample is used.
  bool UsesSample() const { return server.empty() && connect.empty(); }
};

// Parses the arguments after the program name; "--name value" and "--name=value"
// both work. Throws ostrel::Error(kErrInvalidArgument) naming the bad argument
// and what is expected.
DemoOptions ParseOptions(const std::vector<std::string>& args);

// The --help text.
std::string HelpText();

}  // namespace ostrel::demo
