// The demo tests' other data servers: the test run's PostgreSQL cluster (reached
// with libpq) and an ostrel-server child process on a loopback port.
#pragma once

#include <sys/types.h>

#include <string>

namespace ostrel::demo {

// The cluster's libpq connection string, or "" when the test runs outside ctest's
// postgres_cluster fixture.
std::string PgConninfo();
// Runs `sql`; a failure fails the test with PostgreSQL's message.
void PgExec(const std::string& conninfo, const std::string& sql);
// The first column of the first row of `sql` ("<error>" on failure).
std::string PgQuery(const std::string& conninfo, const std::string& sql);

// ostrel-server started with `config_path`; stopped when destroyed.
class ServerChild {
 public:
  explicit ServerChild(const std::string& config_path);
  ~ServerChild();
  ServerChild(const ServerChild&) = delete;
  ServerChild& operator=(const ServerChild&) = delete;
  // "http://127.0.0.1:PORT" once it listens, "" when it did not start.
  const std::string& url() const { return url_; }

 private:
  pid_t pid_ = -1;
  std::string url_;
};

}  // namespace ostrel::demo
