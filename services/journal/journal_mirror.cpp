// The journal kept equal to a recordset's pending rows; see journal_mirror.h.
#include "ostrel/journal_mirror.h"

#include <algorithm>

#include "journal_rows.h"
#include "ostrel/recordset_internal.h"

namespace ostrel {

// Sends a change journal only those pending rows that differ from what it was last sent. Follow
// picks the recordset to read and asks for a full comparison, and Touch notes the ids of single
// rows. Flush compares these rows with written_, passes the difference on in one write and then
// brings written_ up to date.
JournalMirror::JournalMirror(std::unique_ptr<ChangeJournal> journal,
                             std::vector<ColumnInfo> columns)
    : journal_(std::move(journal)), columns_(std::move(columns)) {}

// A null recordset, or one whose columns differ in number, name, type or order, leaves rs_ null,
// so the next Flush has no pending rows to read.
void JournalMirror::Follow(const Recordset* rs) {
  const auto same = [](const ColumnInfo& a, const ColumnInfo& b) {
    return a.name == b.name && a.type == b.type;
  };
  const bool fits = rs && std::equal(rs->Columns().begin(), rs->Columns().end(), columns_.begin(),
                                     columns_.end(), same);
  rs_ = fits ? rs : nullptr;
  all_ = true;
}

void JournalMirror::Touch(std::uint64_t row_id) {
  if (std::find(touched_.begin(), touched_.end(), row_id) == touched_.end())
    touched_.push_back(row_id);
}

PendingRow JournalMirror::Pending(std::uint64_t row_id) const {
  PendingRow none;
  none.row_id = row_id;
  if (!rs_) return none;
  if (rs_->EditMode() == adEditAdd && rs_->EditHeldBack() && !rs_->Bof() && !rs_->Eof() &&
      rs_->Bookmark().Id() == row_id)
    return none;  // being added: not a change yet
  try {
    return RecordsetInternal::PendingRowOf(*rs_, row_id);
  } catch (const Error&) {
    return none;  // gone for good
  }
}

void JournalMirror::Flush(JournalWrite extra) {
  std::vector<std::uint64_t> ids;
  if (all_) {
    if (rs_) ids = RecordsetInternal::PendingRowIds(*rs_, adAffectAll);
    // A row written earlier may no longer be pending and so be missing from PendingRowIds; without
    // its id here it would stay in the journal.
    for (const auto& [id, row] : written_)
      ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  } else {
    ids = touched_;
  }
  std::vector<PendingRow> now;
  for (std::uint64_t id : ids) {
    PendingRow row = Pending(id);
    const auto it = written_.find(id);
    if (row.op == RowOp::kUnchanged) {
      if (it != written_.end()) extra.removed.push_back(id);
    } else if (it == written_.end() || !journal::SameRow(it->second, row)) {
      extra.put.push_back(row);
    }
  }
  // written_, touched_ and all_ change only after this call, so if it throws the next Flush works
  // out the same difference again.
  journal_->Write(extra);
  for (std::uint64_t id : extra.removed)
    written_.erase(id);
  for (PendingRow& row : extra.put)
    written_[row.row_id] = std::move(row);
  touched_.clear();
  all_ = false;
}

}  // namespace ostrel
