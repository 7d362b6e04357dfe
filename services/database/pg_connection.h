// A libpq connection owned by the PostgreSQL provider, with the small helpers its
// files share: results freed by RAII, and errors translated with the connection's
// password masked.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/error.h"

namespace corvel {

struct PgResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, PgResultFree>;

class PgConnection {
 public:
  // Connects with `conninfo` (a postgresql:// URI or key=value pairs), client
  // encoding UTF-8, and with `timeout_seconds` > 0 sets the session's
  // statement_timeout. Throws ostrel::Error(kErrConnection) without the password.
  explicit PgConnection(const std::string& conninfo, int timeout_seconds = 0);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  PGconn* get() const { return conn_; }
  // Asks the server to stop the statement this connection runs now; any thread.
  void Cancel();
  // Connects again when the connection was lost (a server restart, a network cut);
  // throws when that fails. Prepared statements do not survive a reconnection:
  // Generation() counts them.
  void Revive();
  int Generation() const { return generation_; }
  // A new connection to the same server, with the same settings.
  std::unique_ptr<PgConnection> Sibling() const {
    return std::make_unique<PgConnection>(conninfo_, timeout_seconds_);
  }
  // The error of a failed `res`; a statement stopped by the time limit gives
  // TimeLimitError.
  ostrel::Error ErrorOf(const PGresult* res, std::string_view doing) const;
  // Runs `sql` with text parameters and text results; throws unless it succeeded.
  PgResult Exec(const std::string& sql, std::string_view doing,
                const std::vector<std::string>& params = {});

 private:
  PGconn* conn_ = nullptr;
  void SetTimeout();
  void RenewCancel();

  std::mutex cancel_mutex_;
  PGcancel* cancel_ = nullptr;  // for this connection as it is now

  std::string conninfo_;
  std::string password_;
  int timeout_seconds_;
  int generation_ = 0;
};

}  // namespace corvel
