// QtContainer: size, cursor and the data-binding service.
#include "ostrel/qt/qt_container.h"

#include <algorithm>

#include "twips.h"

namespace ostrel::qt {

QtContainer::QtContainer(QWidget* host) : host_(host) {}

double QtContainer::ScaleWidth() const {
  return host_ ? host_->width() * TwipsPerPixel(host_) : 0;
}

double QtContainer::ScaleHeight() const {
  return host_ ? host_->height() * TwipsPerPixel(host_) : 0;
}

void QtContainer::setMousePointer(int pointer) {
  pointer_ = pointer;
  if (!host_) return;
  if (pointer == platform::kPointerHourglass) {
    host_->setCursor(Qt::WaitCursor);
  } else {
    host_->unsetCursor();
  }
}

RecordsetPtr QtContainer::Ask(const std::string& data_member) {
  RecordsetPtr data;
  if (source_) {
    std::string member = data_member;
    source_->GetDataMember(member, data);
  }
  return data;
}

bool QtContainer::IsBound(platform::DataConsumer* consumer, const std::string& member) const {
  return std::any_of(bindings_.begin(), bindings_.end(), [&](const Binding& b) {
    return b.consumer == consumer && b.member == member;
  });
}

void QtContainer::Bind(platform::DataConsumer* consumer, const std::string& data_member) {
  Unbind(consumer);
  auto shared = std::find_if(bindings_.begin(), bindings_.end(),
                             [&](const Binding& b) { return b.member == data_member && b.data; });
  RecordsetPtr data = shared != bindings_.end() ? shared->data : Ask(data_member);
  bindings_.push_back({consumer, data_member, data});
  consumer->SetDataSource(data);
}

void QtContainer::Unbind(platform::DataConsumer* consumer) {
  std::erase_if(bindings_, [&](const Binding& b) { return b.consumer == consumer; });
}

void QtContainer::DataMemberChanged(const std::string& data_member) {
  std::vector<platform::DataConsumer*> consumers;
  for (const Binding& b : bindings_)
    if (b.member == data_member) consumers.push_back(b.consumer);
  if (consumers.empty()) return;
  RecordsetPtr data = Ask(data_member);
  for (platform::DataConsumer* consumer : consumers) {
    // A consumer may unbind another while it takes its data.
    if (!IsBound(consumer, data_member)) continue;
    for (Binding& b : bindings_)
      if (b.consumer == consumer) b.data = data;
    consumer->SetDataSource(data);
  }
}

}  // namespace ostrel::qt
