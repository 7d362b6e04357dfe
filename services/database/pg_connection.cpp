// The provider's libpq connection; see pg_connection.h.
#include "database/pg_connection.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "corvel/provider.h"
#include "database/pg_error.h"
#include "ostrel/server_call.h"

namespace corvel {
namespace {

// The password that `conninfo` holds, if any, so that no message shows it.
std::string PasswordOf(const std::string& conninfo) {
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(conninfo.c_str(), &err);
  if (!opts) {
    PQfreemem(err);  // its text may quote the connection string
    throw ostrel::Error(ostrel::kErrConnection,
                        "The PostgreSQL connection string in Connect cannot be understood: "
                        "write postgresql://user@host:port/dbname or key=value pairs such as "
                        "host=... dbname=....");
  }
  std::string password;
  for (PQconninfoOption* o = opts; o->keyword; ++o)
    if (std::string_view(o->keyword) == "password" && o->val) password = o->val;
  PQconninfoFree(opts);
  return password;
}

}  // namespace

PgConnection::PgConnection(const std::string& conninfo, PgOptions options)
    : conninfo_(conninfo), password_(PasswordOf(conninfo)), options_(options) {
  // Keys before dbname are defaults that the expanded connection string overrides.
  const std::string connect_timeout = std::to_string(std::max(options.connect_timeout_seconds, 0));
  const char* keys[] = {"connect_timeout", "dbname", "client_encoding", "fallback_application_name",
                        nullptr};
  const char* values[] = {connect_timeout.c_str(), conninfo.c_str(), "UTF8", "ostrel", nullptr};
  conn_ = PQconnectStartParams(keys, values, 1);
  if (!conn_) throw ostrel::Error(ostrel::kErrConnection, "libpq could not allocate a connection.");
  try {
    CompleteConnect();
    RenewCancel();
    Setup();
  } catch (...) {
    PQfinish(conn_);
    throw;
  }
}

// libpq's own wait for a connection cannot be stopped, and a server that takes the
// TCP handshake but never answers holds it for the whole connect timeout. Driving
// the connect here lets a cancelled open stop within a tenth of a second.
void PgConnection::CompleteConnect() {
  int limit = 0;  // the connect_timeout in effect: ours, or the one `conninfo` gives
  if (PQconninfoOption* opts = PQconninfo(conn_)) {
    for (PQconninfoOption* o = opts; o->keyword; ++o)
      if (std::string_view(o->keyword) == "connect_timeout" && o->val) limit = std::atoi(o->val);
    PQconninfoFree(opts);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (PQstatus(conn_) != CONNECTION_BAD && state != PGRES_POLLING_OK &&
         state != PGRES_POLLING_FAILED) {
    pollfd ready{PQsocket(conn_), state == PGRES_POLLING_READING ? short(POLLIN) : short(POLLOUT),
                 0};
    const int n = poll(&ready, 1, 100);
    if (ServerCall* call = ServerCall::Current()) call->ThrowIfCancelled();
    if (n == 0) {
      if (limit > 0 && std::chrono::steady_clock::now() >= deadline)
        throw ostrel::Error(
            ostrel::kErrConnection,
            "PostgreSQL failed while connecting: the server did not answer within " +
                std::to_string(limit) +
                " s. Check Connect and that the PostgreSQL server is running.");
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    state = PQconnectPoll(conn_);
  }
  if (PQstatus(conn_) != CONNECTION_OK)
    throw ostrel::Error(ostrel::kErrConnection,
                        PgError(conn_, nullptr, "connecting", password_).Description());
}

void PgConnection::Setup() {
  SetTimeout();
  if (options_.untrusted && !options_.allow_privileged_role) CheckRole();
}

std::string PgConnection::TimeoutStatement() const {
  if (options_.timeout_seconds <= 0) return "";
  return "SET statement_timeout = " + std::to_string(options_.timeout_seconds * 1000LL);
}

void PgConnection::SetTimeout() {
  if (options_.timeout_seconds > 0) Exec(TimeoutStatement(), "setting the time limit");
}

// A superuser, or a member of a role that reads or writes server files or runs
// server programs, could reach the database server's files from a record source
// (lo_import, pg_read_file, COPY ... PROGRAM) and read every role's password hash.
void PgConnection::CheckRole() {
  PgResult r = Exec(
      "SELECT r.rolname, r.rolsuper, array_to_string(ARRAY(SELECT g FROM unnest(ARRAY["
      "'pg_read_server_files', 'pg_write_server_files', 'pg_execute_server_program']) AS g "
      "WHERE pg_has_role(session_user, g, 'MEMBER')), ', ') "
      "FROM pg_roles r WHERE r.rolname = session_user",
      "checking the role's rights");
  if (PQntuples(r.get()) != 1) return;
  const std::string role = PQgetvalue(r.get(), 0, 0);
  const std::string roles = PQgetvalue(r.get(), 0, 2);
  std::string why;
  if (std::string_view(PQgetvalue(r.get(), 0, 1)) == "t")
    why = "is a superuser";
  else if (!roles.empty())
    why = "is a member of " + roles;
  if (why.empty()) return;
  throw ostrel::Error(ostrel::kErrAccessDenied,
                      "The PostgreSQL role " + role + " " + why +
                          ", so a client's record source could read the database server's files "
                          "and every role's password hash; the data service does not serve it. "
                          "Connect as a role with only the rights on the data the clients use "
                          "(see the README), or set allow_privileged_role = yes for this data "
                          "source.");
}

void PgConnection::Reset() {
  if (PQtransactionStatus(conn_) != PQTRANS_IDLE) Exec("ROLLBACK", "ending the transaction");
  // DISCARD ALL without DEALLOCATE ALL, which would drop the batch statements, and
  // without DISCARD PLANS: the plans of those statements hold nothing of a session
  // (PostgreSQL replans them by itself when what they depend on changes), and
  // planning them again for every request would cost more than running them. The
  // time limit comes back in the same round trip.
  const std::string timeout = TimeoutStatement();
  PgResult res(
      PQexec(conn_, ("CLOSE ALL; SET SESSION AUTHORIZATION DEFAULT; RESET ALL; UNLISTEN *; "
                     "SELECT pg_advisory_unlock_all(); DISCARD TEMP; DISCARD SEQUENCES" +
                     (timeout.empty() ? "" : "; " + timeout))
                        .c_str()));
  if (PQresultStatus(res.get()) != PGRES_COMMAND_OK)
    throw ErrorOf(res.get(), "resetting the session");
}

PgConnection::~PgConnection() {
  if (cancel_) PQfreeCancel(cancel_);
  PQfinish(conn_);
}

void PgConnection::RenewCancel() {
  PGcancel* fresh = PQgetCancel(conn_);
  std::lock_guard<std::mutex> lock(cancel_mutex_);
  if (cancel_) PQfreeCancel(cancel_);
  cancel_ = fresh;
}

void PgConnection::Cancel() {
  std::lock_guard<std::mutex> lock(cancel_mutex_);
  char err[256];
  if (cancel_) PQcancel(cancel_, err, sizeof err);
}

void PgConnection::Revive() {
  if (PQstatus(conn_) == CONNECTION_OK) return;
  PQreset(conn_);
  ++generation_;
  prepared_.clear();
  RenewCancel();
  if (PQstatus(conn_) != CONNECTION_OK)
    throw ostrel::Error(ostrel::kErrConnection,
                        PgError(conn_, nullptr, "connecting again", password_).Description());
  Setup();
}

ostrel::Error PgConnection::ErrorOf(const PGresult* res, std::string_view doing) const {
  const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
  if (options_.timeout_seconds > 0 && state && std::string_view(state) == "57014")
    return TimeLimitError(options_.timeout_seconds);  // query_canceled
  return PgError(conn_, res, doing, password_);
}

PgResult PgConnection::Exec(const std::string& sql, std::string_view doing,
                            const std::vector<std::string>& params) {
  std::vector<const char*> values;
  for (const std::string& p : params)
    values.push_back(p.c_str());
  PgResult res(PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                            values.data(), nullptr, nullptr, 0));
  ExecStatusType st = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) throw ErrorOf(res.get(), doing);
  return res;
}

void PgConnection::Prepare(const std::string& name, const std::string& sql,
                           std::string_view doing) {
  if (prepared_.count(name)) return;
  PgResult res(PQprepare(conn_, name.c_str(), sql.c_str(), 0, nullptr));
  if (!res || PQresultStatus(res.get()) != PGRES_COMMAND_OK) throw ErrorOf(res.get(), doing);
  prepared_.insert(name);
}

PgResult PgConnection::ExecPrepared(const std::string& name, const std::string& sql,
                                    std::string_view doing,
                                    const std::vector<std::string>& params) {
  Prepare(name, sql, doing);
  std::vector<const char*> values;
  for (const std::string& p : params)
    values.push_back(p.c_str());
  PgResult res(PQexecPrepared(conn_, name.c_str(), static_cast<int>(values.size()), values.data(),
                              nullptr, nullptr, 0));
  ExecStatusType st = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) throw ErrorOf(res.get(), doing);
  return res;
}

}  // namespace corvel
