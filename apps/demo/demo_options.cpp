// Parsing of the demo's command line into DemoOptions.
#include "demo_options.h"

#include <functional>
#include <map>

#include "ostrel/error.h"

namespace ostrel::demo {
namespace {

// Turns the argument list into a DemoOptions by looking up each option's name in a table of
// setters, each of which writes one field. ParseOptions finds the value, inline or in the next
// argument, and hands it to the setter, so a repeated option keeps its last value. Errors leave
// through Bad, which throws, so the caller gets a fully parsed result or none.
[[noreturn]] void Bad(const std::string& what) {
  throw Error(kErrInvalidArgument, what + " (see --help).");
}

// Matching is exact and case-sensitive. Bad never returns, so no value is needed after it.
int ParseUpdateType(const std::string& value) {
  if (value == "batch" || value == "0") return 0;
  if (value == "current" || value == "1") return 1;
  Bad("--update-type takes \"current\" or \"batch\", not \"" + value + "\"");
}

using Setter = std::function<void(DemoOptions&, const std::string&)>;

const std::map<std::string, Setter>& ValueOptions() {
  // Built on the first call and then shared; ParseOptions compares find() and end() from separate
  // calls, which works only on one and the same map.
  static const std::map<std::string, Setter> options = {
      {"--server", [](DemoOptions& o, const std::string& v) { o.server = v; }},
      {"--connect", [](DemoOptions& o, const std::string& v) { o.connect = v; }},
      {"--source", [](DemoOptions& o, const std::string& v) { o.source = v; }},
      {"--update-type",
       [](DemoOptions& o, const std::string& v) { o.update_type = ParseUpdateType(v); }},
      {"--screenshot", [](DemoOptions& o, const std::string& v) { o.screenshot = v; }},
      {"--journal", [](DemoOptions& o, const std::string& v) { o.journal = v; }},
  };
  return options;
}

}  // namespace

DemoOptions ParseOptions(const std::vector<std::string>& args) {
  DemoOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i], value;
    bool inline_value = false;
    // Only the first '=' splits, so "--connect=host=db" gives the name "--connect" and the value
    // "host=db".
    if (auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      inline_value = true;
    }
    // Parsing goes on after this, so a bad argument later in the list still throws.
    if (name == "--help" || name == "-h") {
      options.help = true;
      continue;
    }
    auto it = ValueOptions().find(name);
    if (it == ValueOptions().end()) Bad("Unknown argument \"" + args[i] + "\"");
    if (!inline_value) {
      if (i + 1 >= args.size()) Bad(name + " needs a value");
      // The next argument is taken whatever it looks like: "--source --help" sets the source to
      // "--help".
      value = args[++i];
    }
    // An empty connection or server means the same as leaving the option out.
    if (value.empty() && name != "--connect" && name != "--server") Bad(name + " needs a value");
    it->second(options, value);
  }
  return options;
}

std::string HelpText() {
  return R"(Usage: ostrel-demo [options]

A data-entry form over a recordset, with the Ostrel navigation bar on top.
Without --connect or --server it opens the SQLite sample in the user's data
folder ($XDG_DATA_HOME/ostrel/sample.db), creating it on first run.

Options:
  --connect CONN        connection: sqlite:PATH, a file path, postgresql://...
                        or a libpq "key=value" string
  --server URL          an ostrel-server address (http://host:port); --connect
                        then names one of the server's data sources, and the
                        access token comes from the environment (OSTREL_TOKEN)
  --source SOURCE       table name or SELECT to open (default: customers)
  --update-type TYPE    current: send each change at once;
                        batch: keep changes until Update Batch (default)
  --screenshot FILE     load, draw the form off screen, write it as PNG, exit
  --journal DIR|off     where unsaved changes are kept until sent, so that the
                        next start offers them back after a crash (default:
                        $XDG_STATE_HOME/ostrel); off keeps none
  -h, --help            show this text
)";
}

}  // namespace ostrel::demo
