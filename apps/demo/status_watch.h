// Watches the bar's recordset for the status line: a data consumer of the default
// data member that listens to whichever recordset the bar hands out (also after
// RefreshData) and calls back after every move, every change of a row and every
// change of the pending rows (a send the server acknowledged among them).
#pragma once

#include <functional>

#include "ostrel/platform/container.h"
#include "ostrel/recordset.h"

namespace ostrel::demo {

class StatusWatch : public platform::DataConsumer, public RecordsetListener {
 public:
  // Binds itself to the default data member of `container`; `changed` runs after
  // every notification. Unbinds and stops listening when destroyed.
  StatusWatch(platform::Container& container, std::function<void()> changed);
  ~StatusWatch() override;
  StatusWatch(const StatusWatch&) = delete;
  StatusWatch& operator=(const StatusWatch&) = delete;

  const RecordsetPtr& recordset() const { return rs_; }

  void TakeRecordset(const RecordsetPtr& recordset) override;
  void MoveComplete(EventReasonEnum, const Error*, std::int32_t&, Recordset*) override;
  void FieldChangeComplete(std::size_t, Recordset*) override;
  void RecordChangeComplete(EventReasonEnum, Recordset*) override;
  void WillChangeRecord(EventReasonEnum, std::int32_t, std::int32_t&, Recordset*) override;
  void PendingChanged(Recordset*) override;

 private:
  void Detach();

  platform::Container& container_;
  std::function<void()> changed_;
  RecordsetPtr rs_;
  Recordset::ConnectionId connection_ = 0;
};

}  // namespace ostrel::demo
