// Conflicts of a batch: the recordset that SendBatchConf hands back, and the
// description that SendBatch fails with. Shared by every provider.
//
// The conflict recordset is read-only and has, in order: the key columns of the
// base table (named as in the sent recordset, holding the keys the client read),
// "deleted_on_server" (true when the row is gone on the server, false when it was
// changed there), then for every other column of the base table two columns: the
// client's value under the column's own name and the server's current value under
// the name followed by "_server" (null when the row is gone). After these come
// "client_change" ("update", "delete" or "insert": what the client did to the row)
// and, for every non-key column again, the value the client started from under the
// name followed by "_original" (null for a new row). A new row whose key another
// row holds meanwhile is a conflict too: its server values are that row's.
#pragma once

#include <string>
#include <vector>

#include "database/metadata.h"
#include "ostrel/recordset.h"

namespace corvel {

struct ConflictRow {
  const ostrel::PendingRow* row = nullptr;
  std::vector<ostrel::Variant>
      server;  // the row's current values by TablePlan::mapped; empty: gone
};

ostrel::RecordsetPtr MakeConflictRecordset(const RowSource& from, const TablePlan& plan,
                                           const std::vector<ConflictRow>& rows);

// "2 rows were changed or deleted by someone else ... (id = 4 changed; id = 7 deleted) ..."
std::string ConflictDescription(const ostrel::Recordset& conflicts);

// "id = 3" or "a = 1, b = 'x'": names a row by its key values.
std::string KeyText(const std::vector<std::string>& names,
                    const std::vector<const ostrel::Variant*>& values);

}  // namespace corvel
