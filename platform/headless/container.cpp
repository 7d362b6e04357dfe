// The headless container: size, mouse pointer history and the binding service.
#include "ostrel/headless/container.h"

#include <algorithm>

namespace ostrel::headless {

void HeadlessContainer::setScaleSize(double width, double height) {
  width_ = width;
  height_ = height;
}

void HeadlessContainer::setMousePointer(int pointer) {
  pointer_ = pointer;
  pointer_history_.push_back(pointer);
}

void HeadlessContainer::setDataSource(platform::DataSource* source) {
  source_ = source;
  const std::vector<Binding> bindings = bindings_;  // answers may bind or unbind
  for (const Binding& b : bindings) {
    if (IsBound(b.consumer, b.data_member)) Answer(b.consumer, b.data_member);
  }
}

void HeadlessContainer::Bind(platform::DataConsumer* consumer, const std::string& data_member) {
  Unbind(consumer);
  bindings_.push_back({consumer, data_member});
  Answer(consumer, data_member);
}

void HeadlessContainer::Unbind(platform::DataConsumer* consumer) {
  std::erase_if(bindings_, [&](const Binding& b) { return b.consumer == consumer; });
}

void HeadlessContainer::DataMemberChanged(const std::string& data_member) {
  const std::vector<Binding> bindings = bindings_;
  for (const Binding& b : bindings) {
    if (b.data_member == data_member && IsBound(b.consumer, b.data_member)) {
      Answer(b.consumer, b.data_member);
    }
  }
}

void HeadlessContainer::Answer(platform::DataConsumer* consumer, const std::string& data_member) {
  if (source_ == nullptr) return;
  std::string member = data_member;  // the source may write to its argument
  RecordsetPtr data;
  ++get_data_member_calls_;
  source_->GetDataMember(member, data);
  consumer->SetDataSource(data);
}

bool HeadlessContainer::IsBound(platform::DataConsumer* consumer,
                                const std::string& data_member) const {
  return std::any_of(bindings_.begin(), bindings_.end(), [&](const Binding& b) {
    return b.consumer == consumer && b.data_member == data_member;
  });
}

}  // namespace ostrel::headless
