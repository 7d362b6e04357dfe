// The PostgreSQL provider: one libpq connection.
#pragma once

#include <memory>
#include <string>

#include "corvel/provider.h"
#include "corvel/row_cursor.h"

namespace corvel {

class PgConnection;

// Connects with `conninfo`, a postgresql:// URI or a libpq key=value string.
std::unique_ptr<Provider> MakePostgresProvider(const std::string& conninfo,
                                               const ConnectionSettings& settings);

// Opens `source` (see corvel::Database::OpenRecordset) in a read-only transaction,
// streaming the rows with COPY ... (FORMAT binary) straight into the cursor's sink.
std::unique_ptr<RowCursor> OpenPgCursor(PgConnection& conn, const std::string& source,
                                        bool fetch_metadata);

}  // namespace corvel
