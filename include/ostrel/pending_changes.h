// The pending changes of a recordset as a user sees them, and taking them back:
// every row that is new, changed or deleted and not yet acknowledged by the server
// (the edit in progress included), with its old and new values, in row order.
// Reverting puts one row, or every row, back to its baseline (what the server last
// acknowledged) whether or not the change was already committed locally: a new row
// goes away, a deleted row comes back, changed values return. No WillChangeRecord
// is sent; the listeners hear one RecordChangeComplete(adRsnResynch), and a
// MoveComplete when the current row went away.
#pragma once

#include <string>
#include <vector>

#include "ostrel/bookmark.h"
#include "ostrel/recordset.h"
#include "ostrel/variant.h"

namespace ostrel {

struct PendingChange {
  Bookmark bookmark;
  RowOp op = RowOp::kUpdate;        // kInsert, kUpdate or kDelete
  std::string key;                  // "id = 2", or "a new row"
  std::vector<std::size_t> fields;  // the changed columns (every filled one of a new row)
  std::vector<Variant> old_values;  // the baseline; nulls for a new row
  std::vector<Variant> new_values;  // the values to be sent
};

std::vector<PendingChange> ListPendingChanges(const Recordset& rs);
// Throws kErrInvalidArgument when `row` names no pending row of `rs`.
void RevertPendingChange(Recordset& rs, const Bookmark& row);
void RevertAllPendingChanges(Recordset& rs);

}  // namespace ostrel
