// The data-binding service shared by the containers (see binding_service.h).
#include "ostrel/platform/binding_service.h"

#include <algorithm>

namespace ostrel::platform {

void BindingService::setDataSource(DataSource* source) {
  source_ = source;
  std::vector<std::string> members;
  for (const Binding& b : bindings_)
    if (std::find(members.begin(), members.end(), b.data_member) == members.end())
      members.push_back(b.data_member);
  for (const std::string& member : members)
    Answer(member);
}

void BindingService::Bind(DataConsumer* consumer, const std::string& data_member) {
  Unbind(consumer);
  auto shared = std::find_if(bindings_.begin(), bindings_.end(), [&](const Binding& b) {
    return b.data_member == data_member && b.data != nullptr;
  });
  RecordsetPtr data = shared != bindings_.end() ? shared->data : nullptr;
  bindings_.push_back({consumer, data_member, data});
  if (data) {
    consumer->TakeRecordset(data);
  } else {
    Answer(data_member);
  }
}

void BindingService::Unbind(DataConsumer* consumer) {
  std::erase_if(bindings_, [&](const Binding& b) { return b.consumer == consumer; });
}

void BindingService::DataMemberChanged(const std::string& data_member) {
  Answer(data_member);
}

// One request per data member, its answer shared by all of the member's consumers:
// consumers holding different recordsets would edit rows the source never sees.
void BindingService::Answer(const std::string& data_member) {
  if (source_ == nullptr) return;
  std::vector<DataConsumer*> consumers;
  for (const Binding& b : bindings_)
    if (b.data_member == data_member) consumers.push_back(b.consumer);
  if (consumers.empty()) return;
  std::string member = data_member;  // the source may write to its argument
  RecordsetPtr data;
  ++get_data_member_calls_;
  source_->GetDataMember(member, data);
  for (DataConsumer* consumer : consumers) {
    if (!IsBound(consumer, data_member)) continue;
    for (Binding& b : bindings_)
      if (b.consumer == consumer) b.data = data;
    consumer->TakeRecordset(data);
  }
}

void BindingService::ForEach(
    const std::string& data_member,
    const std::function<void(DataConsumer*, const RecordsetPtr&)>& visit) const {
  const std::vector<Binding> bound = bindings_;  // a visit may bind or unbind
  for (const Binding& b : bound)
    if (b.data_member == data_member && IsBound(b.consumer, data_member)) visit(b.consumer, b.data);
}

bool BindingService::IsBound(DataConsumer* consumer, const std::string& data_member) const {
  return std::any_of(bindings_.begin(), bindings_.end(), [&](const Binding& b) {
    return b.consumer == consumer && b.data_member == data_member;
  });
}

}  // namespace ostrel::platform
