// Server values the remote provider understands, and the ones it refuses.
#include <gtest/gtest.h>

#include "corvel/wire.h"
#include "database/remote_provider.h"

namespace corvel {
namespace {

TEST(ServerAddress, SchemesHostsAndPorts) {
  const struct {
    const char* server;
    bool https;
    const char* host;
    int port;
  } cases[] = {
      {"http://db.example:81", false, "db.example", 81},
      {"https://db.example", true, "db.example", wire::kDefaultPort},
      {"http://db.example/", false, "db.example", wire::kDefaultPort},
      {"dataserver", false, "dataserver", wire::kDefaultPort},  // a bare machine name
      {"dataserver:9000", false, "dataserver", 9000},
      {"http://[::1]:8000", false, "::1", 8000},
  };
  for (const auto& c : cases) {
    const ServerAddress a = ParseServerAddress(c.server);
    EXPECT_EQ(a.https, c.https) << c.server;
    EXPECT_EQ(a.host, c.host) << c.server;
    EXPECT_EQ(a.port, c.port) << c.server;
  }
  EXPECT_EQ(ParseServerAddress("http://[::1]:8000").Url(), "http://[::1]:8000");
}

TEST(ServerAddress, RefusedValuesNeverRepeatAPassword) {
  for (const char* server : {"ftp://host", "http://", "http://host:0", "http://host:99999",
                             "http://host:80x", "http://host/path", "http://[::1", "host:"}) {
    try {
      ParseServerAddress(server);
      ADD_FAILURE() << server;
    } catch (const ostrel::Error& e) {
      EXPECT_EQ(e.Number(), ostrel::kErrInvalidArgument) << server;
    }
  }
  try {
    ParseServerAddress("https://user:secret@host");
    ADD_FAILURE();
  } catch (const ostrel::Error& e) {
    EXPECT_EQ(e.Description().find("secret"), std::string::npos) << e.Description();
  }
}

}  // namespace
}  // namespace corvel
