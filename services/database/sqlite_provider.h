// The embedded SQLite provider: one connection to one database file.
#pragma once

#include <memory>
#include <string>

#include "database/provider.h"
#include "database/row_cursor.h"

struct sqlite3;

namespace corvel {

// Opens the SQLite database file `path` (which must exist) for reading and writing.
std::unique_ptr<Provider> MakeSqliteProvider(const std::string& path, bool fetch_metadata);

// Opens `source` on `db` (see corvel::Database::OpenRecordset): the statement is
// prepared, checked and stepped to its first row; its rows go straight from
// sqlite3_step into the cursor's sink.
std::unique_ptr<RowCursor> OpenSqliteCursor(sqlite3* db, const std::string& source,
                                            bool fetch_metadata);

}  // namespace corvel
