// Recordset editing: field writes, AddNew, Update, CancelUpdate and Delete. Each
// asks the listeners first (WillChangeRecord) and changes nothing when refused; the
// edit in progress lives in edit_ until it is completed or dropped.
#include <string>

#include "ostrel/recordset.h"

namespace ostrel {
namespace {

void CheckWritable(const Recordset& rs) {
  if (rs.IsReadOnly()) throw Error(kErrFeatureNotAvailable, rs.ReadOnlyReason());
}

}  // namespace

Variant Recordset::ConvertForColumn(std::size_t col, const Variant& value) const {
  if (value.IsEmpty() || value.IsNull()) return Variant::MakeNull();
  if (value.Type() == columns_[col].type) return value;
  try {
    return value.ConvertTo(columns_[col].type);
  } catch (const Error& e) {
    throw Error(e.Number(), "Field \"" + columns_[col].name + "\": " + e.Description());
  }
}

void Recordset::setValue(std::size_t col, const Variant& value) {
  CheckColumn(col);
  CheckWritable(*this);
  CheckCurrent();
  if (!(columns_[col].attributes & kFieldUpdatable))
    throw Error(kErrFeatureNotAvailable,
                "The field \"" + columns_[col].name + "\" cannot be updated.");
  Variant converted = ConvertForColumn(col, value);
  if (edit_mode_ == adEditNone) {
    WillChange(adRsnFirstChange, 1);
    edit_ = CommittedRow(pos_.row);
    edit_mode_ = adEditInProgress;
    edit_held_ = false;
    pending_changed_ = true;
  }
  edit_[col] = std::move(converted);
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
  o.values = std::move(edit_);
  edit_.clear();
  edit_mode_ = adEditNone;
  Settle(pos_.row);
  pending_changed_ = true;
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
  before_add_ = pos_;
  load_finished_ = true;
  for (ColumnStore& s : store_)
    s.AppendNull();
  flags_.push_back(kRowNew);
  if (hidden_rows_.Built()) hidden_rows_.Grow(flags_.size());
  if (gone_rows_.Built()) gone_rows_.Grow(flags_.size());
  Settle(flags_.size() - 1);
  edit_.assign(columns_.size(), Variant::MakeNull());
  edit_mode_ = adEditAdd;
  edit_held_ = true;  // a row being added is sent once it is completed
  pos_ = {Where::kRow, flags_.size() - 1};
  pending_changed_ = false;  // held back, the row is pending once completed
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
    edit_.clear();
    edit_mode_ = adEditNone;
    pending_changed_ = true;
    NotifyRecordChange(adRsnUndoUpdate);
  } else if (edit_mode_ == adEditAdd) {
    WillChange(adRsnUndoAddNew, 1);
    const std::size_t row = pos_.row;
    edit_.clear();
    edit_mode_ = adEditNone;
    RemoveRow(row);
    const bool back = before_add_.where != Where::kRow || Visible(before_add_.row);
    Reposition(back && RecordCount() > 0 ? before_add_ : AfterRemoval(row), adRsnUndoAddNew);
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
  edit_.clear();
  edit_mode_ = adEditNone;
  RemoveRow(row);
  Reposition(AfterRemoval(row), adRsnDelete);
  NotifyPendingChange();
}

}  // namespace ostrel
