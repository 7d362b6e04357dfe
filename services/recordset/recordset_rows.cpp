// Recordset rows: how a row's baseline, committed and current values are found
// across the column stores, the sparse overlay and the edit in progress, and the
// bookkeeping that keeps the dirty-row index and the live-row index right.
#include <algorithm>
#include <string>

#include "ostrel/recordset.h"
#include "recordset_state.h"

namespace ostrel {

// kRowOverlay has to be set exactly when the map holds an entry for the row. The flag spares a row
// without changes the hash lookup, and the result of find() is used with no test against end().
const Recordset::Overlay* Recordset::FindOverlay(std::size_t row) const {
  if (!(flags_[row] & kRowOverlay)) return nullptr;
  return &state_->overlay.find(row)->second;
}

// Creates an empty entry when the row has none. Callers fill it and then call Settle, which
// removes it again if nothing in it differs from the loaded cells.
Recordset::Overlay& Recordset::OverlayOf(std::size_t row) {
  flags_[row] |= kRowOverlay;
  return state_->overlay[row];
}

// The overlay's value of a cell (committed, else acknowledged baseline), if any.
const Variant* Recordset::OverlayCell(std::size_t row, std::size_t col) const {
  const Overlay* o = FindOverlay(row);
  if (!o) return nullptr;
  // Each vector is either empty or one full row, so testing for emptiness is enough before
  // indexing by column.
  if (!o->values.empty()) return &o->values[col];
  if (!o->baseline.empty()) return &o->baseline[col];
  return nullptr;
}

// Ignores local values: a cell loaded as 5, acknowledged as 7 and then changed to 9 has baseline 7
// and committed value 9.
Variant Recordset::Baseline(std::size_t row, std::size_t col) const {
  const Overlay* o = FindOverlay(row);
  if (o && !o->baseline.empty()) return o->baseline[col];
  return store_[col].Value(row);
}

Variant Recordset::Committed(std::size_t row, std::size_t col) const {
  const Variant* v = OverlayCell(row, col);
  return v ? *v : store_[col].Value(row);
}

Variant Recordset::Effective(std::size_t row, std::size_t col) const {
  return Editing(row) ? state_->edit[col] : Committed(row, col);
}

std::vector<Variant> Recordset::BaselineRow(std::size_t row) const {
  std::vector<Variant> out;
  out.reserve(state_->columns.size());
  for (std::size_t c = 0; c < state_->columns.size(); ++c)
    out.push_back(Baseline(row, c));
  return out;
}

std::vector<Variant> Recordset::CommittedRow(std::size_t row) const {
  std::vector<Variant> out;
  out.reserve(state_->columns.size());
  for (std::size_t c = 0; c < state_->columns.size(); ++c)
    out.push_back(Committed(row, c));
  return out;
}

std::vector<Variant> Recordset::EffectiveRow(std::size_t row) const {
  return Editing(row) ? state_->edit : CommittedRow(row);
}

CellView Recordset::EffectiveView(std::size_t row, std::size_t col) const {
  if (Editing(row)) return CellView::Of(state_->edit[col]);
  if (const Variant* v = OverlayCell(row, col)) return CellView::Of(*v);
  return store_[col].View(row);
}

// The flags are tested first, so a new row with changed cells still reports adRecNew. An edit in
// progress counts as a modification only while it differs from the baseline: typing 6 over 5 gives
// adRecModified, and typing 5 again gives adRecUnmodified.
std::int32_t Recordset::RowStatus(std::size_t row) const {
  if (flags_[row] & kRowNew) return adRecNew;
  if (flags_[row] & kRowDeleted) return adRecDeleted;
  const Overlay* o = FindOverlay(row);
  if ((o && !o->values.empty()) || (Editing(row) && state_->edit != BaselineRow(row)))
    return adRecModified;
  return adRecUnmodified;
}

// An empty vector compares as equal, so Settle tests for emptiness before it calls this.
bool Recordset::SameAsLoaded(std::size_t row, const std::vector<Variant>& values) const {
  for (std::size_t c = 0; c < values.size(); ++c)
    if (!(CellView::Of(values[c]) == store_[c].View(row))) return false;
  return true;
}

// After a row changed: drops committed values equal to the baseline, drops an
// empty overlay entry, and puts the row in or out of the dirty index.
void Recordset::Settle(std::size_t row) {
  Settle(row, (flags_[row] & kRowOverlay) ? &state_->overlay.find(row)->second : nullptr);
}

// `o` is the row's overlay entry or null, and it may be erased here, so callers must not use it
// afterwards. With 5 loaded and 7 acknowledged, a local value set back to 7 is cleared while the
// baseline 7 stays, and the row is no longer dirty. If the baseline later becomes 5 as well, the
// whole entry goes.
void Recordset::Settle(std::size_t row, Overlay* o) {
  if (o) {
    if (!o->values.empty() &&
        (o->baseline.empty() ? SameAsLoaded(row, o->values) : o->values == o->baseline))
      o->values.clear();
    if (!o->baseline.empty() && !(flags_[row] & kRowNew) && SameAsLoaded(row, o->baseline))
      o->baseline.clear();
    if (o->values.empty() && o->baseline.empty()) {
      state_->overlay.erase(row);
      flags_[row] &= ~kRowOverlay;
      o = nullptr;
    }
  }
  const bool gone = flags_[row] & kRowGone;
  const bool pending = (flags_[row] & (kRowNew | kRowDeleted)) || (o && !o->values.empty());
  // The insert or erase stands on the left of || so that it runs even when pending_changed is
  // already true; the other way round, the index would miss the update.
  if (pending && !gone)
    state_->pending_changed = state_->dirty.insert(row) || state_->pending_changed;
  else
    state_->pending_changed = state_->dirty.erase(row) > 0 || state_->pending_changed;
}

void Recordset::Hide(std::size_t row, std::uint8_t flag) {
  // Must be tested before the flags change. A deleted row that becomes gone is already hidden, so
  // hidden_ stays at 1 instead of reaching 2, and RecordCount() stays right.
  if (Visible(row)) {
    if (!state_->hidden_rows.Built()) state_->hidden_rows.Reset(flags_.size());
    state_->hidden_rows.Set(row, true);
    ++hidden_;
    // Positions after this row shift by one, so the cached position no longer matches its row.
    last_position_ = -1;
  }
  SetFlags(row, static_cast<std::uint8_t>((flags_[row] & ~(kRowDeleted | kRowGone)) | flag));
  if (flag == kRowGone) {
    state_->overlay.erase(row);
    flags_[row] &= ~kRowOverlay;
  }
  Settle(row);
}

void Recordset::Unhide(std::size_t row) {
  if (!Visible(row)) {
    state_->hidden_rows.Set(row, false);
    --hidden_;
    last_position_ = -1;
  }
  SetFlags(row, flags_[row] & ~(kRowDeleted | kRowGone));
  Settle(row);
}

// Keeps gone_rows and gone_ in step with the kRowGone bit, so a change to that bit has to go
// through here. Other bits may be set in flags_ directly.
void Recordset::SetFlags(std::size_t row, std::uint8_t flags) {
  const bool was_gone = flags_[row] & kRowGone, gone = flags & kRowGone;
  flags_[row] = flags;
  if (was_gone == gone) return;
  if (!state_->gone_rows.Built()) state_->gone_rows.Reset(flags_.size());
  state_->gone_rows.Set(row, gone);
  gone_ += gone ? 1 : -1;
  state_->last_shown_position = -1;
}

// 0-based position of a visible row among the visible rows.
std::size_t Recordset::Rank(std::size_t row) const {
  // With only row 4 hidden, row 6 has rank 5.
  return hidden_ == 0 ? row : state_->hidden_rows.Rank(row);
}

// The visible row at a 0-based position; the caller has checked the range. A
// lookup of the position after the last one steps forward from its row over a few
// hidden rows, so that reading rows in order costs O(1) each.
std::size_t Recordset::RowAt(std::int64_t position) const {
  if (hidden_ == 0) return static_cast<std::size_t>(position);
  if (position != last_position_) {
    std::size_t row = flags_.size();
    // A last_position_ of -1 means nothing is cached; without the second test, position 0 would
    // match it and start from a stale row. For example, with rows 3 and 4 hidden and position 2
    // cached at row 2, position 3 steps over both to row 5. After 64 hidden rows the walk gives up
    // and Select finds the row.
    if (position == last_position_ + 1 && last_position_ >= 0) {
      row = last_row_ + 1;
      for (int step = 0; row < flags_.size() && !Visible(row) && step < 64; ++step)
        ++row;
    }
    if (row >= flags_.size() || !Visible(row))
      row = state_->hidden_rows.Select(static_cast<std::size_t>(position));
    last_position_ = position;
    last_row_ = row;
  }
  return last_row_;
}

void Recordset::CheckCurrent() const {
  if (pos_.where != Where::kRow || RecordCount() == 0)
    throw Error(kErrNoCurrentRecord,
                std::string("There is no current record: the recordset is at ") +
                    (RecordCount() == 0          ? "no rows"
                     : pos_.where == Where::kBof ? "BOF"
                                                 : "EOF") +
                    ". Move to a row first.");
}

std::int64_t Recordset::RecordCount() const {
  return static_cast<std::int64_t>(flags_.size() - hidden_);
}

Variant Recordset::Value(std::size_t col) const {
  CheckColumn(col);
  CheckCurrent();
  return Effective(pos_.row, col);
}

CellView Recordset::ViewSlow(std::size_t col) const {
  CheckColumn(col);
  CheckCurrent();
  return EffectiveView(pos_.row, col);
}

// Built from the row index, not the position, so hiding other rows does not change it. Row 0 has
// bookmark 1, which leaves 0 free to mean no row.
ostrel::Bookmark Recordset::Bookmark() const {
  CheckCurrent();
  return ostrel::Bookmark(pos_.row + 1);
}

// Counts visible rows from 1; the negative results are the ADO codes for unknown, BOF and EOF. The
// row count is tested first, so an empty recordset gives -1 wherever pos_ stands.
std::int64_t Recordset::AbsolutePosition() const {
  if (RecordCount() == 0) return -1;
  if (pos_.where == Where::kBof) return -2;
  if (pos_.where == Where::kEof) return -3;
  return static_cast<std::int64_t>(Rank(pos_.row)) + 1;
}

static void CheckPosition(std::int64_t position, std::int64_t count) {
  if (position < 0 || position >= count)
    throw Error(kErrInvalidArgument, "Row position " + std::to_string(position) +
                                         " is outside 0.." + std::to_string(count - 1) + ".");
}

// Takes a 0-based position, unlike AbsolutePosition. With row 4 hidden, position 5 is row 6 and
// its bookmark is 7.
ostrel::Bookmark Recordset::BookmarkAt(std::int64_t position) const {
  CheckPosition(position, RecordCount());
  return ostrel::Bookmark(RowAt(position) + 1);
}

Variant Recordset::ValueAt(std::int64_t position, std::size_t col) const {
  CheckColumn(col);
  CheckPosition(position, RecordCount());
  return Effective(RowAt(position), col);
}

CellView Recordset::ViewAtSlow(std::int64_t position, std::size_t col) const {
  CheckColumn(col);
  CheckPosition(position, RecordCount());
  return EffectiveView(RowAt(position), col);
}

std::int32_t Recordset::StatusAt(std::int64_t position) const {
  CheckPosition(position, RecordCount());
  return RowStatus(RowAt(position));
}

std::int32_t Recordset::Status() const {
  CheckCurrent();
  return RowStatus(pos_.row);
}

std::int32_t Recordset::EditMode() const {
  return edit_mode_;
}

}  // namespace ostrel
