// The provider's libpq connection; see pg_connection.h.
#include "database/pg_connection.h"

#include "database/pg_error.h"
#include "database/provider.h"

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

PgConnection::PgConnection(const std::string& conninfo, int timeout_seconds)
    : conninfo_(conninfo), password_(PasswordOf(conninfo)), timeout_seconds_(timeout_seconds) {
  const char* keys[] = {"dbname", "client_encoding", "fallback_application_name", nullptr};
  const char* values[] = {conninfo.c_str(), "UTF8", "ostrel", nullptr};
  conn_ = PQconnectdbParams(keys, values, 1);
  if (!conn_) throw ostrel::Error(ostrel::kErrConnection, "libpq could not allocate a connection.");
  if (PQstatus(conn_) != CONNECTION_OK) {
    ostrel::Error e = PgError(conn_, nullptr, "connecting", password_);
    PQfinish(conn_);
    throw ostrel::Error(ostrel::kErrConnection, e.Description());
  }
  try {
    RenewCancel();
    SetTimeout();
  } catch (...) {
    PQfinish(conn_);
    throw;
  }
}

void PgConnection::SetTimeout() {
  if (timeout_seconds_ > 0)
    Exec("SET statement_timeout = " + std::to_string(timeout_seconds_ * 1000LL),
         "setting the time limit");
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
  RenewCancel();
  if (PQstatus(conn_) != CONNECTION_OK)
    throw ostrel::Error(ostrel::kErrConnection,
                        PgError(conn_, nullptr, "connecting again", password_).Description());
  SetTimeout();
}

ostrel::Error PgConnection::ErrorOf(const PGresult* res, std::string_view doing) const {
  const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
  if (timeout_seconds_ > 0 && state && std::string_view(state) == "57014")  // query_canceled
    return TimeLimitError(timeout_seconds_);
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

}  // namespace corvel
