// ostrel-server's configuration: a good file gives every setting, and each kind of
// bad line makes the server exit non-zero naming the file and line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "config.h"
#include "server_process.h"

namespace ostrel::server {
namespace {

// Parses a text held in memory, with at least one line for each setting checked below; t.conf is
// just the name passed along for messages.
TEST(Config, ReadsEverySetting) {
  // Must be set before ParseConfig runs, since token b takes its value from this variable during
  // the parse.
  setenv("OSTREL_TEST_TOKEN", "from-env", 1);
  const ServerConfig c =
      ParseConfig(
          "; comment\n[server]\nlisten = 0.0.0.0\nport = 9000\nthreads = 3\n"
          "max_request_bytes = 2048\nmax_rows = 10\ntimeout_seconds = 5\nbatch_record_days = 2\n"
          "max_queued = 7\nstatement_timeout_seconds = 9\n"
          "[token a]\nsha256 = " +
              std::string(64, 'a') +
              "\n[token b]\nenv = OSTREL_TEST_TOKEN\n"
              "[source s]\nconnect = sqlite:/x.db\ntokens = a, b\naccess = listed\n"
              "allow = customers\nallow =   SELECT 1  \n",
          "t.conf")
          .Value();
  EXPECT_EQ(c.listen, "0.0.0.0");
  EXPECT_EQ(c.port, 9000);
  EXPECT_EQ(c.threads, 3);
  EXPECT_EQ(c.max_request_bytes, 2048u);
  EXPECT_EQ(c.max_rows, 10u);
  EXPECT_EQ(c.timeout_seconds, 5);
  EXPECT_EQ(c.batch_record_days, 2);
  EXPECT_EQ(c.max_queued, 7u);
  EXPECT_EQ(c.statement_timeout_seconds, 9);
  // The map holds the hash of the variable's value, not the value itself.
  EXPECT_EQ(c.tokens.at("b"), HashToken("from-env"));
  // Two hexadecimal digits make one byte, so 64 times 'a' starts with the byte 0xaa.
  EXPECT_EQ(c.tokens.at("a")[0], 0xaa);
  const SourceConfig& s = c.sources.at("s");
  EXPECT_EQ(s.connect, "sqlite:/x.db");
  EXPECT_EQ(s.tokens, (std::set<std::string>{"a", "b"}));
  EXPECT_TRUE(s.listed_only);
  // A repeated allow line adds to the set instead of replacing the earlier one, and the blanks
  // around SELECT 1 are trimmed.
  EXPECT_EQ(s.allowed, (std::set<std::string>{"customers", "SELECT 1"}));
}

// Reading stops at the first bad line, whatever follows it.
TEST(Config, ABadFileFailsWithItsFirstBadLine) {
  const Result<ServerConfig> c =
      ParseConfig("[server]\nport = x\nthreads = 0\n[token a]\n", "t.conf");
  ASSERT_FALSE(c.Ok());
  EXPECT_EQ(c.Failure().Code(), kErrConfiguration);
  EXPECT_EQ(c.Failure().Message(), "t.conf:2: 'x' is not a whole number from 0 to 65535");
  // A file that cannot be opened has no line to blame, so the message carries the path alone.
  const Result<ServerConfig> missing = LoadConfig("/nonexistent/ostrel.conf");
  ASSERT_FALSE(missing.Ok());
  EXPECT_EQ(missing.Failure().Message(),
            "/nonexistent/ostrel.conf: cannot open the configuration file");
}

TEST(Config, BadLinesStopTheServerNamingTheLine) {
  const std::string token = "[token a]\nsha256 = " + std::string(64, '0') + "\n";
  const std::string source = "[source s]\nconnect = sqlite:x.db\ntokens = a\n";
  const struct {
    std::string text;
    // Counted from 1. When a section lacks something, this is the line of its header: a source
    // after the token that has no connect is reported at 3.
    int line;
    const char* says;
  } cases[] = {
      {"[server]\nport = 70000\n" + token + source, 2, "whole number"},
      {"[server]\nthreads = lots\n" + token + source, 2, "whole number"},
      {"[server]\ncolour = blue\n" + token + source, 2, "unknown server setting"},
      {"port = 1\n" + token + source, 1, "before any section"},
      {"[server\n", 1, "must end with ']'"},
      {"[database x]\n", 1, "unknown section"},
      {token + "[token a]\nsha256 = " + std::string(64, '1') + "\n" + source, 3, "twice"},
      {"[token a]\nsha256 = abc\n" + source, 2, "64 hexadecimal"},
      {"[token a]\nenv = OSTREL_TEST_UNSET_VARIABLE\n" + source, 2, "not set"},
      {"[token a]\n" + source, 1, "needs sha256, env or file"},
      {token + "[source s]\nconnect = sqlite:x.db\ntokens = zed\n", 5, "unknown token 'zed'"},
      {token + "[source s]\ntokens = a\n", 3, "needs connect"},
      {token + source + "access = some\n", 6, "'any' or 'listed'"},
      {token + source + "access = listed\n", 3, "no allow line"},
      {token + source + "name\n", 6, "key = value"},
      {token, 2, "no [source NAME] section"},
      {"[server]\ncertificate = c.pem\n" + token + source, 2, "go together"},
  };
  // A writable array, because mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/ostrel-config-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  for (const auto& c : cases) {
    std::string err;
    EXPECT_EQ(ostrel::test::ServerProcess::RunToExit(tmpl, c.text, err), 2) << c.text;
    EXPECT_NE(err.find("server.conf:" + std::to_string(c.line) + ": "), std::string::npos)
        << c.text << "\n"
        << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
  }
  // Reached even after a failed case, because the loop uses EXPECT, which carries on, and not
  // ASSERT, which would return.
  std::filesystem::remove_all(tmpl);
}

}  // namespace
}  // namespace ostrel::server
