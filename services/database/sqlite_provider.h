// The embedded SQLite provider: one connection to one database file.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "corvel/provider.h"
#include "corvel/row_cursor.h"

struct sqlite3;

namespace corvel {

// Opens the SQLite database file `path` (which must exist) for reading and writing.
std::unique_ptr<Provider> MakeSqliteProvider(const std::string& path,
                                             const ConnectionSettings& settings);

// The time limit of each statement on one connection, checked by SQLite's progress
// handler: a statement that runs past it stops with SQLITE_INTERRUPT, and Explain
// gives the time limit's error in place of the one that caused.
class SqliteTimeLimit {
 public:
  SqliteTimeLimit(sqlite3* db, int seconds);
  // The statements of one call start now.
  void Start();
  ostrel::Error Explain(const ostrel::Error& e) const {
    return expired_ ? TimeLimitError(seconds_) : e;
  }

 private:
  static int OnProgress(void* self);

  int seconds_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  bool expired_ = false;
};

class SqliteSandbox;

// Opens `source` on `db` (see corvel::Database::OpenRecordset): the statement is
// prepared, checked and stepped to its first row; its rows go straight from
// sqlite3_step into the cursor's sink. On a sandboxed connection (`sandbox` not
// null) columns read from a table through a view are not updatable unless
// `source` names that view.
std::unique_ptr<RowCursor> OpenSqliteCursor(sqlite3* db, const std::string& source,
                                            bool fetch_metadata, const SqliteTimeLimit& limit,
                                            SqliteSandbox* sandbox);

}  // namespace corvel
