// Listing and reverting pending changes; see pending_changes.h.
#include "ostrel/pending_changes.h"

#include "ostrel/conflict_set.h"
#include "row_revision.h"

namespace ostrel {

// Reads row revisions into a list for display or choice, and takes unsent changes back through
// RowRevision. Both revert functions restore rows first and call Finish once afterwards. Bookmark
// ids are row indexes plus one.
std::vector<PendingChange> ListPendingChanges(const Recordset& rs) {
  std::vector<PendingChange> out;
  for (std::size_t row : RowRevision::PendingIndexes(rs)) {
    PendingRow p = RowRevision::Pending(rs, row);
    if (p.op == RowOp::kUnchanged) continue;
    PendingChange c;
    c.bookmark = Bookmark(p.row_id);
    c.op = p.op;
    // Must come before the moves below, which empty p. An insert has its key in the new values,
    // other changes in the baseline.
    c.key = RowKeyText(rs, p.op == RowOp::kInsert ? p.values : p.baseline);
    // A delete lists all columns, whether changed or not.
    for (std::size_t col = 0; col < p.changed.size(); ++col)
      if (p.changed[col] || p.op == RowOp::kDelete) c.fields.push_back(col);
    c.old_values = p.op == RowOp::kInsert
                       ? std::vector<Variant>(p.values.size(), Variant::MakeNull())
                       : std::move(p.baseline);
    c.new_values = std::move(p.values);
    out.push_back(std::move(c));
  }
  return out;
}

void RevertPendingChange(Recordset& rs, const Bookmark& row) {
  const std::size_t r = static_cast<std::size_t>(row.Id()) - 1;
  // Id 0 would wrap r around, so it is tested before r is used.
  if (row.Id() == 0 || !RowRevision::Exists(rs, r) ||
      RowRevision::Pending(rs, r).op == RowOp::kUnchanged)
    throw Error(kErrInvalidArgument,
                "That row has no unsent change to take back; it may have been sent already.");
  RowRevision::Revert(rs, r);
  RowRevision::Finish(rs);
}

void RevertAllPendingChanges(Recordset& rs) {
  const std::vector<std::size_t> rows = RowRevision::PendingIndexes(rs);
  if (rows.empty()) return;
  for (std::size_t r : rows)
    RowRevision::Revert(rs, r);
  RowRevision::Finish(rs);
}

}  // namespace ostrel
