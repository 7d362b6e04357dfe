// The data-binding service every container runs between the component (the data
// source) and the bound consumers (editors, grids). The headless and the Qt
// containers both hand their binding calls to one BindingService, so they behave
// alike.
//
// Contract: the service holds no ownership of the source or of the consumers. To
// answer a data member it asks the source's GetDataMember once, with the member's
// name and an empty recordset reference, and hands every consumer bound to that
// member whatever the source left there (nothing, for a member it does not serve),
// so all consumers of one member share one recordset. Bind hands a new consumer the
// recordset its member's consumers already share, and asks only when they share
// none: binding another field never reopens the component's recordset (which would
// drop its pending changes). Without a source nothing is asked and nothing handed
// out; setDataSource answers every bound member; DataMemberChanged(m) answers m
// again. A consumer may unbind another while it takes its data. A failure of the
// source goes to the caller of the call that asked. Consumers must be unbound
// before they die.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ostrel/platform/container.h"

namespace ostrel::platform {

class BindingService {
 public:
  void setDataSource(DataSource* source);
  void Bind(DataConsumer* consumer, const std::string& data_member);
  void Unbind(DataConsumer* consumer);
  void DataMemberChanged(const std::string& data_member);

  // Calls `visit` with each consumer bound to `data_member` and what it was handed
  // last (a container shows grids the first rows of an open still running).
  void ForEach(const std::string& data_member,
               const std::function<void(DataConsumer*, const RecordsetPtr&)>& visit) const;

  // How many consumers are bound, and how often the source was asked.
  int BoundCount() const { return static_cast<int>(bindings_.size()); }
  int GetDataMemberCalls() const { return get_data_member_calls_; }

 private:
  struct Binding {
    DataConsumer* consumer;
    std::string data_member;
    RecordsetPtr data;  // what the consumer was handed last
  };
  void Answer(const std::string& data_member);
  bool IsBound(DataConsumer* consumer, const std::string& data_member) const;

  DataSource* source_ = nullptr;
  std::vector<Binding> bindings_;
  int get_data_member_calls_ = 0;
};

}  // namespace ostrel::platform
