// The embedded SQLite provider: one connection to one database file.
#pragma once

#include <memory>
#include <string>

#include "database/provider.h"

struct sqlite3;

namespace corvel {

// Opens the SQLite database file `path` (which must exist) for reading and writing.
std::unique_ptr<Provider> MakeSqliteProvider(const std::string& path, bool fetch_metadata);

// Opens `source` on `db` (see corvel::Database::OpenRecordset), reading the rows
// straight into the recordset's typed columns.
ostrel::RecordsetPtr LoadSqliteRecordset(sqlite3* db, const std::string& source,
                                         bool fetch_metadata);

}  // namespace corvel
