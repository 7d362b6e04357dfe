// ostrel::RowRevision: the recordset's internal access for resolving conflicts,
// reverting pending changes and carrying them onto a reloaded recordset. It rewrites
// one row's baseline and values by row index (bookmark id - 1) without sending
// WillChangeRecord: these are decisions about rows already changed, not new edits.
//
// Every write first folds the row's edit in progress into its committed values, so
// the row has one set of values. After a series of writes the caller calls
// Finish(), which tells the listeners once (and moves off the current row if it
// went away).
#pragma once

#include <cstddef>
#include <vector>

#include "ostrel/recordset.h"

namespace ostrel {

class RowRevision {
 public:
  // Rows that are new, deleted, changed or being edited, in row order.
  static std::vector<std::size_t> PendingIndexes(const Recordset& rs);
  static PendingRow Pending(const Recordset& rs, std::size_t row);
  static std::size_t RowCount(const Recordset& rs) { return rs.flags_.size(); }
  // A row that is neither dropped nor acknowledged as deleted.
  static bool Exists(const Recordset& rs, std::size_t row);
  static std::vector<Variant> BaselineRow(const Recordset& rs, std::size_t row) {
    return rs.BaselineRow(row);
  }

  // Sets one cell's committed value and baseline (both converted to the column type).
  static void SetCell(Recordset& rs, std::size_t row, std::size_t col, const Variant& value,
                      const Variant& baseline);
  // A row the server lost becomes a new row holding its current values.
  static void MakeNew(Recordset& rs, std::size_t row);
  // A new row becomes an existing one whose baseline is its current values.
  static void MakeExisting(Recordset& rs, std::size_t row);
  static void Drop(Recordset& rs, std::size_t row);  // gone for good, nothing to send
  static void MarkDeleted(Recordset& rs, std::size_t row);
  static void Undelete(Recordset& rs, std::size_t row);
  // Back to the baseline: a new row goes, a deleted row comes back, values reset.
  static void Revert(Recordset& rs, std::size_t row);
  // Appends a row: a new one with `values` (empty `baseline`), or an existing row
  // the server has with `baseline` and local `values`. Returns its row index.
  static std::size_t Append(Recordset& rs, const std::vector<Variant>& values,
                            const std::vector<Variant>& baseline);
  static void Finish(Recordset& rs);

 private:
  static void Fold(Recordset& rs, std::size_t row);
};

}  // namespace ostrel
