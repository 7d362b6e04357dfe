// StatusWatch: follows the bar's recordset through the binding service.
#include "status_watch.h"

namespace ostrel::demo {

StatusWatch::StatusWatch(platform::Container& container, std::function<void()> changed)
    : container_(container), changed_(std::move(changed)) {
  // changed_ is already set here, so a recordset handed over during Bind can be reported.
  container_.Bind(this, "");
}

StatusWatch::~StatusWatch() {
  // Unbinding comes first, so that no new recordset is taken after Detach has dropped the last
  // one.
  container_.Unbind(this);
  Detach();
}

void StatusWatch::TakeRecordset(const RecordsetPtr& recordset) {
  // connection_ belongs to the old recordset, so it must be given back before rs_ is overwritten.
  // A null recordset still triggers changed_.
  Detach();
  rs_ = recordset;
  if (rs_) connection_ = rs_->Advise(this);
  changed_();
}

void StatusWatch::Detach() {
  if (rs_) rs_->Unadvise(connection_);
  rs_.reset();
}

void StatusWatch::MoveComplete(EventReasonEnum, const Error*, std::int32_t&, Recordset*) {
  changed_();
}
void StatusWatch::FieldChangeComplete(std::size_t, Recordset*) {
  changed_();
}
void StatusWatch::RecordChangeComplete(EventReasonEnum, Recordset*) {
  changed_();
}
void StatusWatch::PendingChanged(Recordset*) {
  changed_();
}
void StatusWatch::WillChangeRecord(EventReasonEnum, std::int32_t, std::int32_t&, Recordset*) {
  changed_();
}

}  // namespace ostrel::demo
