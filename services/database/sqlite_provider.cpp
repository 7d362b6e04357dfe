// The SQLite provider: connection, transactions and statements for the shared
// sending code, and the SQL dialect (?N placeholders, IS NOT DISTINCT FROM, dates
// compared by julianday so that equal times written differently match).
#include "database/sqlite_provider.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <span>
#include <string_view>
#include <thread>

#include "ostrel/server_call.h"

#include "database/batch_sender.h"
#include "database/sqlite_error.h"
#include "database/sqlite_sandbox.h"

namespace corvel {
namespace {

using ostrel::DataType;
using ostrel::Variant;

// Runs reads and sends on one SQLite connection. MakeSqliteProvider opens and configures the
// connection, then hands it to SqliteProvider, which closes it when destroyed. Reads go through
// OpenCursor; sends go through Limited, which gives the shared sender SqliteSession to run
// statements and SqliteDialect to word them. Both paths first restart the same SqliteTimeLimit,
// whose deadline covers the whole call rather than one statement. The time limit and the lock wait
// register their own addresses with SQLite as callback data, so neither may move while the
// connection is in use.
constexpr int kProgressSteps = 10000;  // virtual machine steps between time checks

class SqliteDialect : public sql::Dialect {
 public:
  std::string Param(std::size_t n) const override { return sql::Numbered("?", n); }
  // IS NOT DISTINCT FROM lets NULL match NULL, where `=` would match no row. For a date column "d"
  // and n = 2 this gives julianday("d") IS NOT DISTINCT FROM julianday(?2).
  std::string NullSafeEquals(const std::string& quoted, std::size_t n,
                             const ostrel::ColumnInfo& column) const override {
    if (column.type == DataType::kDateTime)
      return "julianday(" + quoted + ") IS NOT DISTINCT FROM julianday(" + Param(n) + ")";
    return quoted + " IS NOT DISTINCT FROM " + Param(n);
  }
};

// Text and bytes are bound without a copy: they stay as they are until the
// statement has run (see SqlCalls).
int Bind(sqlite3_stmt* st, int i, const ostrel::CellView& v) {
  // An empty view may point nowhere, and a null pointer would bind NULL.
  const char* chars = v.s.data() ? v.s.data() : "";
  switch (v.type) {
    case DataType::kBoolean:
      return sqlite3_bind_int(st, i, v.b ? 1 : 0);
    case DataType::kInteger:
      return sqlite3_bind_int64(st, i, v.i);
    case DataType::kDouble:
      return sqlite3_bind_double(st, i, v.d);
    // A decimal travels as its text, so binding never rounds it through a double; the affinity of
    // the column then decides how SQLite stores it.
    case DataType::kDecimal:
    case DataType::kText:
      return sqlite3_bind_text64(st, i, chars, v.s.size(), SQLITE_STATIC, SQLITE_UTF8);
    case DataType::kBytes:
      if (v.s.empty()) return sqlite3_bind_zeroblob(st, i, 0);
      return sqlite3_bind_blob64(st, i, chars, v.s.size(), SQLITE_STATIC);
    case DataType::kDateTime: {
      std::string text = ostrel::DateTime{v.i}.ToString();
      // `text` dies when this function returns, so SQLite must take its own copy here, unlike the
      // static binds above.
      return sqlite3_bind_text64(st, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    default:
      return sqlite3_bind_null(st, i);
  }
}

// Goes by the storage class of this one value, not the column's declared type, so the same column
// can give different Variant types from row to row.
Variant ColumnValue(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER:
      return Variant(static_cast<std::int64_t>(sqlite3_column_int64(st, i)));
    case SQLITE_FLOAT:
      return Variant(sqlite3_column_double(st, i));
    case SQLITE_TEXT:
      return Variant(std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                                      sqlite3_column_bytes(st, i)));
    case SQLITE_BLOB: {
      auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, i));
      return Variant(ostrel::Bytes(p, p + sqlite3_column_bytes(st, i)));
    }
    default:
      return Variant::MakeNull();
  }
}

// The session's statements are the provider's own: a sandbox lets them through.
class SqliteSession : public SqlSession {
 public:
  SqliteSession(sqlite3* db, SqliteSandbox* sandbox) : db_(db), sandbox_(sandbox) {}
  ~SqliteSession() override {
    for (sqlite3_stmt* st : statements_)
      sqlite3_finalize(st);
  }

  // IMMEDIATE takes the write lock at once, so any wait for another writer happens here, before
  // work is done, and not when a read lock would have to be upgraded halfway through.
  void Begin() override { Exec("BEGIN IMMEDIATE", "starting a transaction"); }
  void Commit() override { Exec("COMMIT", "committing the changes"); }
  void Rollback() noexcept override {
    const SqliteSandbox::Trusted own(sandbox_);
    // SQLite ends the transaction by itself after some errors. Autocommit is then on again and a
    // ROLLBACK would only fail, so it is skipped.
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }

  // Stops at the first call that fails and returns its error as a status. `outcomes` then holds
  // just the calls that succeeded: if the call at index 2 of 5 fails, two outcomes remain. Nothing
  // is undone here; that takes a Rollback.
  ostrel::Status RunCalls(const SqlCalls& calls, std::vector<SqlOutcome>& outcomes) override {
    const SqliteSandbox::Trusted own(sandbox_);
    outcomes.resize(calls.Size());
    for (std::size_t c = 0; c < calls.Size(); ++c) {
      int rc = RunOne(calls.Statement(c), calls.Params(c), outcomes[c]);
      if (rc != SQLITE_DONE) {
        outcomes.resize(c);
        return ostrel::Status::FromError(SqliteError(db_, rc, "saving the changes"));
      }
    }
    return {};
  }

  std::vector<std::vector<Variant>> Run(const std::string& sql,
                                        const std::vector<Variant>& params) override {
    const SqliteSandbox::Trusted own(sandbox_);
    std::size_t id = Statement(sql, [&] { return sql; });
    sqlite3_stmt* st = nullptr;
    int rc = Prepared(id, &st);
    if (rc != SQLITE_OK) throw SqliteError(db_, rc, "preparing a statement of the batch");
    sqlite3_reset(st);
    for (std::size_t i = 0; i < params.size() && rc == SQLITE_OK; ++i) {
      // Parameters are found by name, `$1` for params[0]. One that the statement does not mention
      // has index 0 and is skipped, so `params` may hold more than the SQL uses.
      int at = sqlite3_bind_parameter_index(st, sql::Numbered("$", i + 1).c_str());
      if (at > 0) rc = Bind(st, at, ostrel::CellView::Of(params[i]));
    }
    std::vector<std::vector<Variant>> rows;
    while (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
      rows.emplace_back();
      for (int i = 0; i < sqlite3_column_count(st); ++i)
        rows.back().push_back(ColumnValue(st, i));
      // Puts back the value the loop condition tests. The loop thus ends with SQLITE_DONE or an
      // error code, and a failed bind keeps it from starting.
      rc = SQLITE_OK;
    }
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) throw SqliteError(db_, rc, "running a statement of the batch");
    return rows;
  }

 private:
  void Exec(const char* sql, const char* doing) {
    const SqliteSandbox::Trusted own(sandbox_);
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throw SqliteError(db_, rc, doing);
  }

  int RunOne(std::size_t statement, std::span<const ostrel::CellView> params, SqlOutcome& out) {
    sqlite3_stmt* st = nullptr;
    int rc = Prepared(statement, &st);
    if (rc != SQLITE_OK) return rc;
    // An earlier use may have left the statement unfinished, and SQLite refuses to bind to one
    // that has been stepped but not reset.
    sqlite3_reset(st);
    for (std::size_t i = 0; i < params.size() && rc == SQLITE_OK; ++i)
      rc = Bind(st, static_cast<int>(i + 1), params[i]);
    if (rc != SQLITE_OK) return rc;
    // Only the first row is kept, but the stepping goes on to SQLITE_DONE, because the statement
    // is complete only then.
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
      if (out.row.empty())
        for (int i = 0; i < sqlite3_column_count(st); ++i)
          out.row.push_back(ColumnValue(st, i));
    // The count belongs to the connection, so it is read before another statement can replace it.
    if (rc == SQLITE_DONE) out.affected = sqlite3_changes64(db_);
    sqlite3_reset(st);
    return rc;
  }

  // Prepares each statement on first use and keeps it for the session. A null slot means not
  // prepared yet; a failed prepare leaves the slot null, so the next use tries again.
  int Prepared(std::size_t statement, sqlite3_stmt** st) {
    if (statement >= statements_.size()) statements_.resize(StatementCount(), nullptr);
    if (!statements_[statement]) {
      const std::string& text = StatementText(statement);
      int rc = sqlite3_prepare_v3(db_, text.c_str(), static_cast<int>(text.size()),
                                  SQLITE_PREPARE_PERSISTENT, &statements_[statement], nullptr);
      if (rc != SQLITE_OK) return rc;
    }
    *st = statements_[statement];
    return SQLITE_OK;
  }

  sqlite3* db_;
  SqliteSandbox* sandbox_;
  // Indexed by the statement ids of SqlSession; owned here and finalized in the destructor.
  std::vector<sqlite3_stmt*> statements_;
};

// Waits for another connection's lock up to the limit (0: no limit), telling the
// running call that it waits, and gives up at once when the call is cancelled.
class SqliteLockWait {
 public:
  SqliteLockWait(sqlite3* db, int seconds) : seconds_(seconds) {
    // A connection has one busy handler, so this replaces the plain timeout set in
    // MakeSqliteProvider.
    sqlite3_busy_handler(db, &SqliteLockWait::OnBusy, this);
  }

 private:
  // SQLite calls this while a lock is held elsewhere: 1 means try again, 0 gives up and the
  // statement fails as busy. `count` is the number of earlier calls for the same wait, so 0 starts
  // the clock. The pauses grow from 1 ms at count 0 to 20 ms at count 19 and stay there.
  static int OnBusy(void* self, int count) {
    auto* wait = static_cast<SqliteLockWait*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (count == 0) wait->since_ = now;
    if (ServerCall* call = ServerCall::Current()) {
      if (call->Cancelled()) return 0;
      call->SetWaitingForLock(true);
    }
    if (wait->seconds_ > 0 && now - wait->since_ >= std::chrono::seconds(wait->seconds_)) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(1 + count, 20)));
    return 1;
  }

  int seconds_;
  std::chrono::steady_clock::time_point since_;
};

// How long to wait for another connection's lock (0: no limit). A writer waits for
// readers at least as long as their statements may run.
int LockWaitSeconds(const ConnectionSettings& settings) {
  const int lock = settings.timeouts.lock_seconds;
  // A lock limit of 5 with a statement limit of 30 waits 30 seconds; 60 with 30 waits 60. A lock
  // limit of 0 stays unlimited whatever the statement limit is.
  return lock > 0 ? std::max(lock, settings.statement_timeout_seconds) : 0;
}

class SqliteProvider : public Provider, public CursorSource {
 public:
  // Members are built in the order they are declared, so sandbox_ exists before db_ does; that is
  // why the initializers use the `db` argument. A null sandbox_ means the connection is not
  // sandboxed.
  SqliteProvider(sqlite3* db, const ConnectionSettings& settings)
      : sandbox_(settings.untrusted ? std::make_unique<SqliteSandbox>(db) : nullptr),
        db_(db),
        session_(db, sandbox_.get()),
        fetch_metadata_(settings.fetch_metadata),
        limit_(db, settings.statement_timeout_seconds),
        lock_wait_(db, LockWaitSeconds(settings)) {}
  ~SqliteProvider() override = default;

  // May come from another thread while a statement runs, as long as the connection is still open;
  // that statement then ends with SQLITE_INTERRUPT.
  void Interrupt() override { sqlite3_interrupt(db_.get()); }

  ostrel::RecordsetPtr OpenRecordset(const std::string& source) override {
    // Set up before the cursor is opened, since opening already runs the statement to its first
    // row.
    StopperScope stop([this] { Interrupt(); });
    return LoadRecordset(*OpenCursor(source), source);
  }
  std::unique_ptr<RowCursor> OpenCursor(const std::string& source) override {
    // The clock is not restarted for reading the rows: with a limit of 30 seconds, opening and
    // reading share the same 30.
    limit_.Start();
    return OpenSqliteCursor(db_.get(), source, fetch_metadata_, limit_, sandbox_.get());
  }
  BatchResult SendBatch(ostrel::Recordset& rs, std::int32_t affect,
                        BatchJournal* journal) override {
    return Limited([&] { return SendPendingRows(session_, dialect_, rs, affect, journal); });
  }
  BatchResult SendRows(const RowSource& from, const ostrel::PendingRowViews& rows,
                       BatchJournal* journal) override {
    // Qualified because the member of the same name hides the free function.
    return Limited([&] { return corvel::SendRows(session_, dialect_, from, rows, journal); });
  }

 private:
  // A send under the time limit: a statement it stopped fails with the limit's error.
  template <typename F>
  BatchResult Limited(F&& send) {
    limit_.Start();
    try {
      BatchResult sent = send();
      if (sent.Ok()) return sent;
      // A failure can arrive as a status or as an exception, so both ways out pass through
      // Explain.
      return ostrel::Status::FromError(limit_.Explain(sent.Failure().ToError()));
    } catch (const ostrel::Error& e) {
      throw limit_.Explain(e);
    }
  }

  struct Close {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  std::unique_ptr<SqliteSandbox> sandbox_;  // outlives the connection
  std::unique_ptr<sqlite3, Close> db_;      // closed after the session's statements
  SqliteSession session_;
  SqliteDialect dialect_;
  bool fetch_metadata_;
  SqliteTimeLimit limit_;
  SqliteLockWait lock_wait_;
};

}  // namespace

SqliteTimeLimit::SqliteTimeLimit(sqlite3* db, int seconds) : seconds_(seconds) {
  // With no positive limit no handler is installed, so expired_ stays false and Explain returns
  // errors unchanged.
  if (seconds > 0) sqlite3_progress_handler(db, kProgressSteps, &SqliteTimeLimit::OnProgress, this);
}

void SqliteTimeLimit::Start() {
  deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(seconds_);
  // Explain replaces any error while this flag is set, so one left from an earlier call would
  // mislabel the next failure.
  expired_ = false;
}

int SqliteTimeLimit::OnProgress(void* self) {
  auto* limit = static_cast<SqliteTimeLimit*>(self);
  limit->expired_ = std::chrono::steady_clock::now() > limit->deadline_;
  // A nonzero result makes SQLite interrupt the running statement.
  return limit->expired_ ? 1 : 0;
}

namespace {

void UseWal(sqlite3* db, const std::string& path) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, "PRAGMA journal_mode = WAL", -1, &st, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(st);
  const bool wal =
      rc == SQLITE_ROW &&
      std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) == "wal";
  // Built before the finalize, while the connection still holds the message of this statement.
  // SQLITE_ROW is no error code, so SQLITE_ERROR stands in when the mode was refused.
  ostrel::Error e = SqliteError(db, rc == SQLITE_ROW ? SQLITE_ERROR : rc,
                                "switching the database file " + path + " to write-ahead logging");
  sqlite3_finalize(st);
  if (!wal) throw e;
}

}  // namespace

std::unique_ptr<Provider> MakeSqliteProvider(const std::string& path,
                                             const ConnectionSettings& settings) {
  if (path.empty())
    throw ostrel::Error(ostrel::kErrConnection,
                        "Connect names no SQLite file: write sqlite:PATH or the file's path.");
  sqlite3* db = nullptr;
  // A provider's connection is used by one thread at a time, so it needs none of
  // SQLite's per-call locking (a mutex round trip for every cell read).
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and must be closed, so
    // the error is made first.
    ostrel::Error e = SqliteError(db, rc, "opening the database file " + path);
    sqlite3_close_v2(db);
    throw e;
  }
  sqlite3_extended_result_codes(db, 1);
  // Until the provider's own wait takes over, a plain one serves the switch to WAL.
  const int lock_seconds = LockWaitSeconds(settings);
  // The timeout is in milliseconds: 30 seconds become 30000. For no limit the largest int is used,
  // about 24 days.
  sqlite3_busy_timeout(db,
                       lock_seconds > 0 ? lock_seconds * 1000 : std::numeric_limits<int>::max());
  if (settings.sqlite_wal) {
    try {
      UseWal(db, path);  // before a sandbox, which refuses every pragma
    } catch (...) {
      // No owner holds `db` until the provider is constructed, so it is closed by hand here.
      sqlite3_close_v2(db);
      throw;
    }
  }
  return std::make_unique<SqliteProvider>(db, settings);
}

}  // namespace corvel
