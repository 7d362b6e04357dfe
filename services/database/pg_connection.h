// A libpq connection owned by the PostgreSQL provider, with the small helpers its
// files share: results freed by RAII, and errors translated with the connection's
// password masked.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/error.h"

namespace corvel {

struct PgResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, PgResultFree>;

// How a connection is set up: its statement time limit, and whether it serves
// clients the process does not trust (ostrel-server), in which case its role must
// not be a superuser or hold a file-access role unless `allow_privileged_role`.
struct PgOptions {
  int timeout_seconds = 0;
  bool untrusted = false;
  bool allow_privileged_role = false;
  int connect_timeout_seconds = 10;  // 0: no limit
};

class PgConnection {
 public:
  // Connects with `conninfo` (a postgresql:// URI or key=value pairs), client
  // encoding UTF-8, and with `timeout_seconds` > 0 sets the session's
  // statement_timeout; a connection not made within the options' connect timeout
  // (> 0; a connect_timeout in `conninfo` wins) fails, and an open's connect stops
  // when the open is cancelled (kErrCancelled). Throws
  // ostrel::Error(kErrConnection) without the password, and
  // ostrel::Error(kErrAccessDenied) for a role refused by `options`.
  explicit PgConnection(const std::string& conninfo, PgOptions options = {});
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
    return std::make_unique<PgConnection>(conninfo_, options_);
  }
  // Ends any transaction and puts the session back as it was when connected, as a
  // connection pooler does: cursors, settings (encoding, time limit), role,
  // listeners, advisory locks, temporary tables and sequence state. Statements
  // this process prepared stay. Throws when the server does not take it.
  void Reset();
  // The error of a failed `res`; a statement stopped by the time limit gives
  // TimeLimitError.
  ostrel::Error ErrorOf(const PGresult* res, std::string_view doing) const;
  // Runs `sql` with text parameters and text results; throws unless it succeeded.
  PgResult Exec(const std::string& sql, std::string_view doing,
                const std::vector<std::string>& params = {});
  // The same for a statement this process runs often: prepared once under `name`
  // (again after a reconnection), so that PostgreSQL parses it once and may keep
  // one plan for it. `sql` must be the same text at every call with that name.
  PgResult ExecPrepared(const std::string& name, const std::string& sql, std::string_view doing,
                        const std::vector<std::string>& params = {});
  // Prepares `sql` under `name` unless this connection has it already; throws when
  // PostgreSQL refuses it.
  void Prepare(const std::string& name, const std::string& sql, std::string_view doing);

 private:
  PGconn* conn_ = nullptr;
  void CompleteConnect();
  void Setup();
  void SetTimeout();
  std::string TimeoutStatement() const;  // empty without a time limit
  void CheckRole();
  void RenewCancel();

  std::mutex cancel_mutex_;
  PGcancel* cancel_ = nullptr;  // for this connection as it is now

  std::string conninfo_;
  std::string password_;
  PgOptions options_;
  int generation_ = 0;
  std::set<std::string> prepared_;  // names prepared in this generation
};

}  // namespace corvel
