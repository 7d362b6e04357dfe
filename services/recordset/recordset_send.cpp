// Recordset sending side and batch operations: the pending rows a provider sends,
// the server's acknowledgement, and the local UpdateBatch, CancelBatch and
// AcceptAllChanges. Pending is derived from the dirty-row index, so all of these
// cost O(changed rows) whatever the row count (except marshalling every row).
#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

#include "ostrel/recordset.h"
#include "recordset_state.h"

namespace ostrel {

// The rows that may be pending, in row order: the dirty index plus the row whose
// edit is in progress.
std::vector<std::size_t> Recordset::PendingIndexes(bool with_held_add) const {
  std::vector<std::size_t> rows(state_->dirty.begin(), state_->dirty.end());
  // The edited row is added only if the index lacks it, at its sorted place: dirty rows 2 and 7
  // with an edit on row 4 give 2, 4, 7.
  if (edit_mode_ != adEditNone && !state_->dirty.count(pos_.row))
    rows.insert(std::lower_bound(rows.begin(), rows.end(), pos_.row), pos_.row);
  if (!with_held_add) std::erase_if(rows, [&](std::size_t row) { return HeldAdd(row); });
  return rows;
}

// An edit that is held is not sent; the row's committed values go in its place.
std::vector<Variant> Recordset::SentRow(std::size_t row) const {
  return Editing(row) && !edit_held_ ? state_->edit : CommittedRow(row);
}

namespace {

void CheckRowId(std::uint64_t row_id, const std::vector<std::uint8_t>& flags, std::uint8_t gone) {
  // Row ids are row indexes plus 1. Zero is refused first because row_id - 1 would wrap round to a
  // huge index; with 10 rows, ids 1 to 10 pass unless the row is gone.
  if (row_id == 0 || row_id > flags.size() || (flags[row_id - 1] & gone))
    throw Error(kErrInvalidArgument,
                "Row " + std::to_string(row_id) + " is not a row of this recordset.");
}

}  // namespace

// Where the sending side finds a row's values and baseline: the vectors named, or
// the loaded cells where one is null. The overlay is looked up once: a large send
// reads every pending row this way.
struct Recordset::PendingSource {
  // Both pointers refer to vectors inside the recordset's state, so they hold only until the
  // overlay entry or the edit changes.
  const std::vector<Variant>* values = nullptr;
  const std::vector<Variant>* baseline = nullptr;
  bool is_new = false;
  bool deleted = false;
};

Recordset::PendingSource Recordset::SourceOf(std::size_t row) const {
  PendingSource src;
  const Overlay* o = FindOverlay(row);
  if (o && !o->baseline.empty()) src.baseline = &o->baseline;
  src.is_new = flags_[row] & kRowNew;
  src.deleted = flags_[row] & kRowDeleted;
  // A deleted row ignores any edit and uses its committed values. With no local values, `values`
  // falls back to the baseline, and a null baseline in turn means the loaded cells, so an
  // unchanged row compares equal to itself.
  if (!src.deleted && Editing(row) && !edit_held_)
    src.values = &state_->edit;
  else if (o && !o->values.empty())
    src.values = &o->values;
  else
    src.values = src.baseline;
  return src;
}

// Copies the row into a PendingRow that stands on its own. A new row holding NULL, "x" and 3
// becomes an insert with changed = false, true, true and no baseline. Other rows are compared cell
// by cell with their baseline, and the result can be kUnchanged, which callers have to filter out.
PendingRow Recordset::MakePending(std::size_t row) const {
  const PendingSource src = SourceOf(row);
  const std::size_t n = state_->columns.size();
  const auto copy = [&](const std::vector<Variant>* from) {
    if (from) return *from;
    std::vector<Variant> out;
    out.reserve(n);
    for (std::size_t c = 0; c < n; ++c)
      out.push_back(store_[c].Value(row));
    return out;
  };
  PendingRow p;
  p.row_id = row + 1;
  p.values = copy(src.values);
  p.changed.assign(n, false);
  if (src.is_new) {
    // Only the columns given a value travel, so the server fills in the others.
    p.op = RowOp::kInsert;
    for (std::size_t c = 0; c < n; ++c)
      p.changed[c] = !p.values[c].IsNull();
    return p;
  }
  p.baseline = copy(src.baseline);
  bool any = false;
  for (std::size_t c = 0; c < n; ++c) {
    p.changed[c] = !(p.values[c] == p.baseline[c]);
    any = any || p.changed[c];
  }
  p.op = src.deleted ? RowOp::kDelete : any ? RowOp::kUpdate : RowOp::kUnchanged;
  return p;
}

// Does the work of MakePending without building Variants: the cells are appended to the lists in
// `out`, shared by its rows. Returns false and adds nothing when the row turns out unchanged, as
// an edited row may.
bool Recordset::ReadPendingRow(std::uint64_t row_id, PendingRowViews& out) const {
  CheckRowId(row_id, flags_, kRowGone);
  const std::size_t row = row_id - 1;
  const PendingSource src = SourceOf(row);
  const std::size_t n = state_->columns.size();
  std::vector<CellView>& cells = out.cells_;
  std::vector<std::uint8_t>& changed = out.changed_;
  // Ranges are kept as offsets because the lists may reallocate as they grow. With 3 columns and 6
  // cells already stored, the values start at 6 and the baseline at 9.
  PendingRowViews::Entry e{row_id, RowOp::kUnchanged, {cells.size(), n}, {}, {changed.size(), n}};
  const auto view = [&](const std::vector<Variant>* from) {
    for (std::size_t c = 0; c < n; ++c)
      cells.push_back(from ? CellView::Of((*from)[c]) : store_[c].View(row));
  };
  view(src.values);
  if (src.is_new) {
    e.op = RowOp::kInsert;
    for (std::size_t c = 0; c < n; ++c)
      changed.push_back(cells[e.values.at + c].type != DataType::kNull);
  } else {
    e.baseline = {cells.size(), n};
    view(src.baseline);
    bool any = false;
    for (std::size_t c = 0; c < n; ++c) {
      const bool differs = !(cells[e.values.at + c] == cells[e.baseline.at + c]);
      changed.push_back(differs);
      any = any || differs;
    }
    e.op = src.deleted ? RowOp::kDelete : any ? RowOp::kUpdate : RowOp::kUnchanged;
  }
  if (e.op == RowOp::kUnchanged) {
    // Takes back the cells and marks appended above, so the next row starts where this one did.
    cells.resize(e.values.at);
    changed.resize(e.changed.at);
    return false;
  }
  out.rows_.push_back(e);
  return true;
}

// The spans are made on demand from the stored offsets. They point into the lists, so adding rows
// or clearing the collection can invalidate a view obtained earlier.
PendingRowView PendingRowViews::operator[](std::size_t i) const {
  const Entry& e = rows_[i];
  PendingRowView v;
  v.row_id = e.row_id;
  v.op = e.op;
  v.values = std::span<const CellView>(cells_).subspan(e.values.at, e.values.size);
  v.baseline = std::span<const CellView>(cells_).subspan(e.baseline.at, e.baseline.size);
  v.changed = std::span<const std::uint8_t>(changed_).subspan(e.changed.at, e.changed.size);
  return v;
}

void PendingRowViews::Add(const PendingRow& row) {
  // Each list keeps its length: a row from elsewhere may carry no values (a
  // delete) or no baseline (an insert).
  Entry e{row.row_id, row.op, {cells_.size(), row.values.size()}, {}, {changed_.size(), 0}};
  for (const Variant& v : row.values)
    cells_.push_back(CellView::Of(v));
  e.baseline = {cells_.size(), row.baseline.size()};
  for (const Variant& v : row.baseline)
    cells_.push_back(CellView::Of(v));
  e.changed.size = row.changed.size();
  for (const bool changed : row.changed)
    changed_.push_back(changed);
  rows_.push_back(e);
}

// `row` must not be a view into this same collection: vector::insert does not allow its source
// range to lie inside the vector being extended.
void PendingRowViews::Add(const PendingRowView& row) {
  Entry e{row.row_id, row.op, {cells_.size(), row.values.size()}, {}, {changed_.size(), 0}};
  cells_.insert(cells_.end(), row.values.begin(), row.values.end());
  e.baseline = {cells_.size(), row.baseline.size()};
  cells_.insert(cells_.end(), row.baseline.begin(), row.baseline.end());
  e.changed.size = row.changed.size();
  changed_.insert(changed_.end(), row.changed.begin(), row.changed.end());
  rows_.push_back(e);
}

void PendingRowViews::Reserve(std::size_t rows, std::size_t columns) {
  rows_.reserve(rows_.size() + rows);
  // Twice the cells, because an update or delete stores both values and baseline: 100 rows of 5
  // columns reserve 1000 cells and 500 change marks beyond those already held.
  cells_.reserve(cells_.size() + 2 * rows * columns);
  changed_.reserve(changed_.size() + rows * columns);
}

// The vectors keep their capacity, so a collection that is cleared and refilled need not allocate
// again for a batch of similar size.
void PendingRowViews::Clear() {
  rows_.clear();
  cells_.clear();
  changed_.clear();
}

PendingRow PendingRowView::Copy() const {
  PendingRow p;
  p.row_id = row_id;
  p.op = op;
  p.values.reserve(values.size());
  for (const CellView& v : values)
    p.values.push_back(v.ToVariant());
  p.baseline.reserve(baseline.size());
  for (const CellView& v : baseline)
    p.baseline.push_back(v.ToVariant());
  p.changed.assign(changed.begin(), changed.end());
  return p;
}

// Under adMarshalAll unchanged rows are returned too, and the whole recordset is walked, deleted
// rows included, leaving out only those that are gone. Otherwise only the candidates from
// PendingIndexes are examined. The current row alone is looked at for adAffectCurrent.
std::vector<PendingRow> Recordset::PendingRows(std::int32_t affect) const {
  std::vector<PendingRow> out;
  const auto take = [&](std::size_t row) {
    if (HeldAdd(row)) return;
    PendingRow p = MakePending(row);
    if (p.op != RowOp::kUnchanged || state_->marshal_options == adMarshalAll)
      out.push_back(std::move(p));
  };
  if (affect == adAffectCurrent) {
    if (pos_.where == Where::kRow && RecordCount() > 0) take(pos_.row);
  } else if (state_->marshal_options == adMarshalAll) {
    for (std::size_t r = 0; r < flags_.size(); ++r)
      if (!(flags_[r] & kRowGone)) take(r);
  } else {
    for (std::size_t r : PendingIndexes())
      take(r);
  }
  return out;
}

// Lists ids without comparing any values, so the row being edited may be listed although it equals
// its baseline; ReadPendingRow returns false for such a row. The marshal option plays no part
// here.
std::vector<std::uint64_t> Recordset::PendingRowIds(std::int32_t affect) const {
  std::vector<std::uint64_t> ids;
  if (affect == adAffectCurrent) {
    if (pos_.where == Where::kRow && RecordCount() > 0) ids.push_back(pos_.row + 1);
    return ids;
  }
  ids.reserve(state_->dirty.size() + 1);
  for (std::size_t r : state_->dirty)
    if (!HeldAdd(r)) ids.push_back(r + 1);
  // Inserted in sorted place to keep the ids ascending: dirty rows 2 and 7 with an edit on row 4
  // give ids 3, 5, 8.
  if (edit_mode_ != adEditNone && !state_->dirty.count(pos_.row) && !HeldAdd(pos_.row))
    ids.insert(std::lower_bound(ids.begin(), ids.end(), pos_.row + 1), pos_.row + 1);
  return ids;
}

PendingRow Recordset::PendingRowOf(std::uint64_t row_id) const {
  CheckRowId(row_id, flags_, kRowGone);
  return MakePending(row_id - 1);
}

// Dirty rows count without being compared. The edited row is taken out and judged afresh, since
// its edit may have started or ended a difference: three dirty rows, one of them edited back to
// its baseline, give 3 - 1 + 0 = 2.
std::size_t Recordset::PendingCount() const {
  std::size_t n = state_->dirty.size();
  if (edit_mode_ != adEditNone) {
    n -= state_->dirty.count(pos_.row);
    n += !HeldAdd(pos_.row) && MakePending(pos_.row).op != RowOp::kUnchanged;
  }
  return n;
}

// The ids are taken from the acks themselves, so the order that AcknowledgeRows requires holds by
// construction.
void Recordset::Acknowledge(const std::vector<RowAck>& acks) {
  std::vector<std::uint64_t> ids;
  ids.reserve(acks.size());
  for (const RowAck& ack : acks)
    ids.push_back(ack.row_id);
  AcknowledgeRows(ids, acks);
}

void Recordset::AcknowledgeRows(std::span<const std::uint64_t> row_ids,
                                const std::vector<RowAck>& acks) {
  // Check everything first: a wrong acknowledgement applies nothing. Only the rows
  // the server filled values in for hold anything beyond their id here.
  const auto check = [&](std::uint64_t id) {
    if (id == 0 || id > flags_.size() || (flags_[id - 1] & kRowGone))
      throw Error(kErrInvalidArgument, "Acknowledged row " + std::to_string(id) +
                                           " is not a pending row of this recordset.");
  };
  for (std::uint64_t id : row_ids)
    check(id);
  using Values = std::vector<std::pair<std::size_t, Variant>>;
  std::vector<std::pair<std::uint64_t, Values>> filled;  // in row_ids' order
  std::size_t at = 0;
  // `at` only moves forward, so acks with server values must follow the order of row_ids. For ids
  // 3, 5, 8, acks for 5 and then 8 pass, while 8 and then 5 runs off the end and throws. Values
  // are converted here too, before the first row is changed.
  for (const RowAck& ack : acks) {
    if (ack.server_values.empty()) continue;
    check(ack.row_id);
    while (at < row_ids.size() && row_ids[at] != ack.row_id)
      ++at;
    if (at == row_ids.size())
      throw Error(kErrInvalidArgument, "Row " + std::to_string(ack.row_id) +
                                           " has server values but is not among the rows "
                                           "acknowledged, or not in their order.");
    ++at;
    Values& values = filled.emplace_back(ack.row_id, Values{}).second;
    for (const auto& [col, v] : ack.server_values) {
      CheckColumn(col);
      values.emplace_back(col, ConvertForColumn(col, v));
    }
  }
  static const Values kNone;
  bool current_changed = false;
  std::size_t next = 0;
  for (std::uint64_t id : row_ids) {
    const bool has = next < filled.size() && filled[next].first == id;
    const Values& values = has ? filled[next++].second : kNone;
    // The call stands on the left of || because the row must be acknowledged even after an earlier
    // one has set current_changed.
    current_changed = AcknowledgeRow(id - 1, values) || current_changed;
  }
  // Listeners are told once, after the last row, when the whole batch has its new baselines.
  if (current_changed) NotifyRecordChange(adRsnResynch);
  NotifyPendingChange();
}

// The server took `row` as sent (its edit in progress included) and filled in
// `server_values`. Returns whether the current row's values changed.
bool Recordset::AcknowledgeRow(std::size_t row,
                               const std::vector<std::pair<std::size_t, Variant>>& server_values) {
  // The server has deleted the row as well, so it stays hidden, its overlay entry goes and nothing
  // is left to send.
  if (flags_[row] & kRowDeleted) {
    Hide(row, kRowGone);
    return false;
  }
  // The committed values become the baseline: moved, not copied, when no edit is
  // in progress, so that acknowledging a large batch allocates nothing per row.
  // The overlay entry is looked up once.
  Overlay* o = (flags_[row] & kRowOverlay) ? &state_->overlay.find(row)->second : nullptr;
  std::vector<Variant> sent;
  // With an edit in progress the values sent may be the edit, so SentRow has to choose, and the
  // edit itself stays open.
  if (!Editing(row) && o && !o->values.empty())
    sent = std::exchange(o->values, {});
  else
    sent = SentRow(row);
  bool current_changed = false;
  // The comparison comes before the assignment, otherwise no change would be seen. The open edit
  // also receives the server's value; without that, it would go on showing the old one and count
  // as a new difference.
  for (const auto& [col, v] : server_values) {
    current_changed =
        current_changed || (pos_.where == Where::kRow && row == pos_.row && !(sent[col] == v));
    sent[col] = v;
    if (Editing(row)) state_->edit[col] = v;
  }
  // A new row is never treated as the same: one holding only NULLs can equal its loaded cells, and
  // the branch for equal rows would leave kRowNew set, so it would be sent as an insert again.
  const bool same = !(flags_[row] & kRowNew) &&
                    (o && !o->baseline.empty() ? sent == o->baseline : SameAsLoaded(row, sent));
  if (same) {
    // Sent unchanged (as every row is under adMarshalAll): only a reverted local
    // value can be left to drop.
    if (o) o->values.clear();
  } else {
    // With 5 loaded, 7 sent and 8 returned by the server, the baseline becomes 8 and the local
    // values are emptied. Settle then keeps the entry, because 8 differs from 5, and takes the row
    // out of the dirty index.
    if (!o) o = &OverlayOf(row);
    o->baseline = std::move(sent);
    o->values.clear();
    flags_[row] &= ~kRowNew;
  }
  Settle(row, o);
  return current_changed;
}

// Used when rows may have changed since `sent` was taken. The acks may cover part of it, in any
// order, and they are all checked and converted before one is applied. Unlike AcknowledgeRows,
// this accepts rows that are gone by now.
void Recordset::AcknowledgeSent(const std::vector<PendingRow>& sent,
                                const std::vector<RowAck>& acks) {
  std::unordered_map<std::uint64_t, const PendingRow*> by_id;
  for (const PendingRow& p : sent)
    by_id[p.row_id] = &p;
  std::vector<const PendingRow*> rows;
  std::vector<std::vector<std::pair<std::size_t, Variant>>> values;
  for (const RowAck& ack : acks) {
    const auto it = by_id.find(ack.row_id);
    if (it == by_id.end() || ack.row_id == 0 || ack.row_id > flags_.size() ||
        it->second->values.size() != state_->columns.size())
      throw Error(kErrInvalidArgument, "Acknowledged row " + std::to_string(ack.row_id) +
                                           " is not a row sent from this recordset.");
    rows.push_back(it->second);
    values.emplace_back();
    for (const auto& [col, v] : ack.server_values) {
      CheckColumn(col);
      values.back().emplace_back(col, ConvertForColumn(col, v));
    }
  }
  bool current_changed = false;
  for (std::size_t i = 0; i < rows.size(); ++i)
    current_changed = AcknowledgeSentRow(*rows[i], values[i]) || current_changed;
  if (current_changed) NotifyRecordChange(adRsnResynch);
  NotifyPendingChange();
}

// The server took `sent` as it was; the row has changed here since, and what it
// holds now stays pending against the new baseline. A delete the user undid since
// puts the row back as new; an insert undone since deletes it again.
bool Recordset::AcknowledgeSentRow(
    const PendingRow& sent, const std::vector<std::pair<std::size_t, Variant>>& server_values) {
  const std::size_t row = sent.row_id - 1;
  if (sent.op == RowOp::kDelete) {
    // Visible again means the delete was undone here, but the server no longer has the row, so it
    // can only return as an insert.
    if (Visible(row)) {
      flags_[row] |= kRowNew;
      Settle(row);
    } else {
      Hide(row, kRowGone);
    }
    return false;
  }
  std::vector<Variant> baseline = sent.values;
  if (flags_[row] & kRowGone) {
    for (const auto& [col, v] : server_values)
      baseline[col] = v;
    // The server now holds a row that was dropped here. It changes from gone to deleted, which
    // makes it pending as a delete. It was hidden and remains so, so hidden_ needs no change.
    SetFlags(row, static_cast<std::uint8_t>((flags_[row] & ~(kRowGone | kRowNew)) | kRowDeleted));
    // Hiding the row as gone erased its overlay entry, so what was sent, with the server's values
    // put in, has to be stored again as the baseline.
    OverlayOf(row).baseline = std::move(baseline);
    Settle(row);
    return false;
  }
  // Server values reach the cells that still hold what was sent.
  const std::vector<Variant> shown = EffectiveRow(row);
  std::vector<Variant> committed = CommittedRow(row);
  for (const auto& [col, v] : server_values) {
    // Suppose 7 was sent and the server returned 8. A cell still holding 7 becomes 8 and matches
    // the new baseline; one changed to 9 since then keeps 9 and stays pending against 8.
    if (committed[col] == sent.values[col]) committed[col] = v;
    if (Editing(row) && state_->edit[col] == sent.values[col]) state_->edit[col] = v;
    baseline[col] = v;
  }
  // Cleared before Settle, which would otherwise keep the row dirty whatever its values.
  flags_[row] &= ~kRowNew;
  Overlay& o = OverlayOf(row);
  o.baseline = std::move(baseline);
  o.values = std::move(committed);
  Settle(row);
  return pos_.where == Where::kRow && row == pos_.row && EffectiveRow(row) != shown;
}

// Only commits the edit in progress. The changed rows stay in the dirty index until they are
// acknowledged or cancelled.
void Recordset::UpdateBatch(AffectEnum /*affect*/) {
  if (edit_mode_ != adEditNone) CompleteEdit();
}

void Recordset::CancelBatch(AffectEnum affect) {
  std::vector<std::size_t> rows;
  const bool on_row = pos_.where == Where::kRow && RecordCount() > 0;
  // Passing true includes an added row that is held, so cancelling removes it too, although it is
  // not yet among the rows to send.
  if (affect != adAffectCurrent)
    rows = PendingIndexes(true);
  else if (on_row && (edit_mode_ != adEditNone || state_->dirty.count(pos_.row)))
    rows.push_back(pos_.row);
  if (rows.empty()) return;
  WillChange(adRsnUndoUpdate, static_cast<std::int32_t>(rows.size()));
  // The edit ends before the loop, so the rows settle on their committed values alone.
  state_->edit.clear();
  edit_mode_ = adEditNone;
  for (std::size_t row : rows) {
    if (flags_[row] & kRowNew) {
      Hide(row, kRowGone);
      continue;
    }
    Unhide(row);
    // Unhide settles the row and may have erased its entry, so the flag is read again here. Using
    // overlay[row] without that test would create an entry the flag does not show.
    if (flags_[row] & kRowOverlay) state_->overlay[row].values.clear();
    Settle(row);
  }
  // Set even if no row left the dirty index: cancelling an edit on a row that was otherwise
  // unchanged also alters what is pending.
  state_->pending_changed = true;
  // An added row that was current is gone by now, so the position has to move off it.
  if (on_row && !Visible(pos_.row))
    Reposition(AfterRemoval(pos_.row), adRsnUndoUpdate);
  else
    NotifyRecordChange(adRsnUndoUpdate);
  NotifyPendingChange();
}

// Acts as if the server had taken the pending rows without filling anything in: current values
// become baselines, new rows become existing ones and deleted rows are gone.
void Recordset::AcceptAllChanges() {
  std::vector<RowAck> acks;
  for (std::size_t row : PendingIndexes())
    acks.push_back(RowAck{row + 1, {}});
  Acknowledge(acks);
}

std::int32_t Recordset::MarshalOptions() const {
  return state_->marshal_options;
}

void Recordset::setMarshalOptions(std::int32_t options) {
  if (options != adMarshalAll && options != adMarshalModifiedOnly)
    throw Error(kErrInvalidArgument, "MarshalOptions " + std::to_string(options) +
                                         " is not 0 (all rows) or 1 (modified rows only).");
  state_->marshal_options = options;
}

}  // namespace ostrel
