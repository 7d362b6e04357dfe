// What the data service takes out of a description before it leaves the server:
// the connection string, a SQLite path, and any password inside them.
#include <gtest/gtest.h>

#include "data_service.h"

namespace ostrel::server {
namespace {

TEST(Redact, ConnectionStringsAndPasswordsNeverLeave) {
  ServerConfig config;
  const struct {
    const char* connect;
    const char* secret;
  } cases[] = {
      {"sqlite:/srv/data/shop.db", "/srv/data/shop.db"},
      {"postgresql://clerk:hunter22@db.internal/shop", "hunter22"},
      {"host=db.internal user=clerk password=hunter22 dbname=shop", "hunter22"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string name = "ds" + std::to_string(i);
    config.sources[name] = SourceConfig{name, cases[i].connect, {"t"}, false, {}};
  }
  const DataService service(config);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const std::string out =
        service.Redact("ds" + std::to_string(i),
                       std::string("cannot open ") + c.secret + " (from " + c.connect + ")");
    EXPECT_EQ(out.find(c.secret), std::string::npos) << out;
    EXPECT_NE(out.find("<data source"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace ostrel::server
