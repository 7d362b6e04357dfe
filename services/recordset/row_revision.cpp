// The recordset's internal row rewrites; see row_revision.h.
#include "row_revision.h"

#include "recordset_state.h"

namespace ostrel {

std::vector<std::size_t> RowRevision::PendingIndexes(const Recordset& rs) {
  return rs.PendingIndexes();
}

PendingRow RowRevision::Pending(const Recordset& rs, std::size_t row) {
  return rs.MakePending(row);
}

bool RowRevision::Exists(const Recordset& rs, std::size_t row) {
  return row < rs.flags_.size() && !(rs.flags_[row] & Recordset::kRowGone);
}

// Ends the edit without a notification; Finish does the telling later. The explicit clear()
// matters because a moved-from vector has no guaranteed contents, and Settle drops the values
// again if they equal the baseline.
void RowRevision::Fold(Recordset& rs, std::size_t row) {
  if (!rs.Editing(row)) return;
  Recordset::Overlay& o = rs.OverlayOf(row);
  o.values = std::move(rs.state_->edit);
  rs.state_->edit.clear();
  rs.edit_mode_ = adEditNone;
  rs.Settle(row);
}

void RowRevision::SetCell(Recordset& rs, std::size_t row, std::size_t col, const Variant& value,
                          const Variant& baseline) {
  rs.CheckColumn(col);
  // Converted before Fold, so a conversion that throws leaves the row and its edit untouched.
  Variant v = rs.ConvertForColumn(col, value);
  Variant b = rs.ConvertForColumn(col, baseline);
  Fold(rs, row);
  // Both full rows are read before either is replaced, because committed values fall back to the
  // baseline when there are none of their own. Giving a cell the same value and baseline can leave
  // the row no longer pending.
  std::vector<Variant> committed = rs.CommittedRow(row);
  std::vector<Variant> base = rs.BaselineRow(row);
  committed[col] = std::move(v);
  base[col] = std::move(b);
  Recordset::Overlay& o = rs.OverlayOf(row);
  o.values = std::move(committed);
  o.baseline = std::move(base);
  rs.Settle(row);
}

void RowRevision::MakeNew(Recordset& rs, std::size_t row) {
  Fold(rs, row);
  // Read before the baseline is cleared, since these values may come from it.
  std::vector<Variant> committed = rs.CommittedRow(row);
  rs.Unhide(row);
  rs.flags_[row] |= Recordset::kRowNew;
  Recordset::Overlay& o = rs.OverlayOf(row);
  o.values = std::move(committed);
  o.baseline.clear();
  rs.Settle(row);
}

void RowRevision::MakeExisting(Recordset& rs, std::size_t row) {
  Fold(rs, row);
  std::vector<Variant> committed = rs.CommittedRow(row);
  rs.flags_[row] &= ~Recordset::kRowNew;
  Recordset::Overlay& o = rs.OverlayOf(row);
  o.baseline = committed;
  // Equal to the baseline on purpose: Settle finds no difference, clears the values and takes the
  // row out of the dirty index, unless it is deleted.
  o.values = std::move(committed);
  rs.Settle(row);
}

void RowRevision::Drop(Recordset& rs, std::size_t row) {
  Fold(rs, row);
  rs.Hide(row, Recordset::kRowGone);
}

void RowRevision::MarkDeleted(Recordset& rs, std::size_t row) {
  Fold(rs, row);
  rs.Hide(row, Recordset::kRowDeleted);
}

void RowRevision::Undelete(Recordset& rs, std::size_t row) {
  rs.Unhide(row);
}

void RowRevision::Revert(Recordset& rs, std::size_t row) {
  // The edit is discarded, not folded, since its values are not wanted.
  if (rs.Editing(row)) {
    rs.state_->edit.clear();
    rs.edit_mode_ = adEditNone;
  }
  if (rs.flags_[row] & Recordset::kRowNew) {
    rs.Hide(row, Recordset::kRowGone);
    return;
  }
  rs.Unhide(row);
  if (rs.flags_[row] & Recordset::kRowOverlay) rs.state_->overlay[row].values.clear();
  rs.Settle(row);
}

std::size_t RowRevision::Append(Recordset& rs, const std::vector<Variant>& values,
                                const std::vector<Variant>& baseline) {
  const std::size_t row = rs.flags_.size();
  // Each column store gets a NULL cell so that its length matches flags_; the real values live in
  // the overlay.
  for (ColumnStore& s : rs.store_)
    s.AppendNull();
  rs.flags_.push_back(baseline.empty() ? Recordset::kRowNew : 0);
  // An index not built yet needs no growth, because it is sized from flags_ when first built.
  if (rs.state_->hidden_rows.Built()) rs.state_->hidden_rows.Grow(rs.flags_.size());
  if (rs.state_->gone_rows.Built()) rs.state_->gone_rows.Grow(rs.flags_.size());
  Recordset::Overlay& o = rs.OverlayOf(row);
  for (std::size_t c = 0; c < rs.state_->columns.size(); ++c) {
    o.values.push_back(rs.ConvertForColumn(c, values.at(c)));
    if (!baseline.empty()) o.baseline.push_back(rs.ConvertForColumn(c, baseline.at(c)));
  }
  rs.Settle(row);
  return row;
}

void RowRevision::Finish(Recordset& rs) {
  const bool on_row = rs.pos_.where == Recordset::Where::kRow;
  // A hidden current row cannot stay current, so Reposition takes the place of the plain
  // notification.
  if (on_row && rs.pos_.row < rs.flags_.size() && !rs.Visible(rs.pos_.row)) {
    rs.Reposition(rs.AfterRemoval(rs.pos_.row), adRsnResynch);
    return;
  }
  rs.NotifyRecordChange(adRsnResynch);
}

}  // namespace ostrel
