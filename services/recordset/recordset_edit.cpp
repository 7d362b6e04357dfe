// Recordset editing: field writes, AddNew, Update, CancelUpdate and Delete. Each
// asks the listeners first (WillChangeRecord) and changes nothing when refused; the
// edit in progress lives in state_->edit until it is completed or dropped.
#include <string>

#include "ostrel/recordset.h"
#include "recordset_state.h"

namespace ostrel {
namespace {

void CheckWritable(const Recordset& rs) {
  if (rs.IsReadOnly()) throw Error(kErrFeatureNotAvailable, rs.ReadOnlyReason());
}

}  // namespace

Variant Recordset::ConvertForColumn(std::size_t col, const Variant& value) const {
  if (value.IsEmpty() || value.IsNull()) return Variant::MakeNull();
  if (value.Type() == state_->columns[col].type) return value;
  try {
    return value.ConvertTo(state_->columns[col].type);
  } catch (const Error& e) {
    throw Error(e.Number(), "Field \"" + state_->columns[col].name + "\": " + e.Description());
  }
}

void Recordset::setValue(std::size_t col, const Variant& value) {
  CheckColumn(col);
  CheckWritable(*this);
  CheckCurrent();
  if (!(state_->columns[col].attributes & kFieldUpdatable))
    throw Error(kErrFeatureNotAvailable,
                "The field \"" + state_->columns[col].name + "\" cannot be updated.");
  Variant converted = ConvertForColumn(col, value);
  if (edit_mode_ == adEditNone) {
    WillChange(adRsnFirstChange, 1);
    state_->edit = CommittedRow(pos_.row);
    edit_mode_ = adEditInProgress;
    edit_held_ = false;
    state_->pending_changed = true;
  }
  state_->edit[col] = std::move(converted);
  NotifyFieldChange(col);
  NotifyPendingChange();
}

// Makes the edit in progress the row's committed values (adRsnUpdate first). A
// refused completion holds the edit back from sending until it is completed.
void Recordset::CompleteEdit() {
  try {
    WillChange(adRsnUpdate, 1);
  } catch (...) {
    edit_held_ = true;
    throw;
  }
  Overlay& o = OverlayOf(pos_.row);
  o.values = std::move(state_->edit);
  state_->edit.clear();
  edit_mode_ = adEditNone;
  Settle(pos_.row);
  state_->pending_changed = true;
  NotifyRecordChange(adRsnUpdate);
  NotifyPendingChange();
}

void Recordset::Update() {
  if (edit_mode_ != adEditNone) CompleteEdit();
}

void Recordset::AddNew() {
  CheckWritable(*this);
  try {
    if (edit_mode_ != adEditNone) CompleteEdit();
    WillChange(adRsnAddNew, 1);
  } catch (const Error& e) {
    NotifyMoveComplete(adRsnMove, &e);
    throw;
  }
  state_->before_add = pos_;
  loaded_ = true;
  for (ColumnStore& s : store_)
    s.AppendNull();
  flags_.push_back(kRowNew);
  if (state_->hidden_rows.Built()) state_->hidden_rows.Grow(flags_.size());
  if (state_->gone_rows.Built()) state_->gone_rows.Grow(flags_.size());
  Settle(flags_.size() - 1);
  state_->edit.assign(state_->columns.size(), Variant::MakeNull());
  edit_mode_ = adEditAdd;
  edit_held_ = true;  // a row being added is sent once it is completed
  pos_ = {Where::kRow, flags_.size() - 1};
  state_->pending_changed = false;  // held back, the row is pending once completed
  NotifyMoveComplete(adRsnMove, nullptr);
}

// A row leaves the visible rows: a row the server never had is gone for good,
// any other becomes a pending delete.
void Recordset::RemoveRow(std::size_t row) {
  Hide(row, (flags_[row] & kRowNew) ? kRowGone : kRowDeleted);
}

// After the current row changed as a whole: moves to `to` (when that differs) and
// tells the listeners, the record change first.
void Recordset::Reposition(Position to, EventReasonEnum record_reason) {
  pos_ = to;
  NotifyRecordChange(record_reason);
  NotifyMoveComplete(adRsnMove, nullptr);
}

void Recordset::CancelUpdate() {
  if (edit_mode_ == adEditInProgress) {
    WillChange(adRsnUndoUpdate, 1);
    state_->edit.clear();
    edit_mode_ = adEditNone;
    state_->pending_changed = true;
    NotifyRecordChange(adRsnUndoUpdate);
  } else if (edit_mode_ == adEditAdd) {
    WillChange(adRsnUndoAddNew, 1);
    const std::size_t row = pos_.row;
    state_->edit.clear();
    edit_mode_ = adEditNone;
    RemoveRow(row);
    const bool back = state_->before_add.where != Where::kRow || Visible(state_->before_add.row);
    Reposition(back && RecordCount() > 0 ? state_->before_add : AfterRemoval(row), adRsnUndoAddNew);
  }
  NotifyPendingChange();
}

void Recordset::Delete(AffectEnum affect) {
  if (affect != adAffectCurrent)
    throw Error(kErrInvalidArgument,
                "Delete supports only adAffectCurrent (1): delete rows one at a time.");
  CheckWritable(*this);
  CheckCurrent();
  WillChange(adRsnDelete, 1);
  const std::size_t row = pos_.row;
  state_->edit.clear();
  edit_mode_ = adEditNone;
  RemoveRow(row);
  Reposition(AfterRemoval(row), adRsnDelete);
  NotifyPendingChange();
}

}  // namespace ostrel
