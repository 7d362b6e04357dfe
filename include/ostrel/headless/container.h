// The headless host container: a settable inner size, a mouse pointer that keeps
// the history of every value set (tests check the hourglass around server calls),
// and the data-binding service with a simple consumer that records what it got.
//
// Binding contract: the container holds no ownership of the source or of the
// consumers. To answer a data member, the container asks the source's
// GetDataMember once, with the member's name and an empty recordset reference, and
// hands every consumer bound to that member whatever the source left there
// (nothing, for a member it does not serve), so all consumers of one member share
// one recordset. Bind hands a new consumer the recordset its member's consumers
// already share, and asks only when they share none: binding another field never
// reopens the component's recordset (which would drop its pending changes).
// setDataSource answers every bound member; DataMemberChanged(m) answers m again. A
// failure of the source goes to the caller of the call that asked.
#pragma once

#include <string>
#include <vector>

#include "ostrel/platform/container.h"

namespace ostrel::headless {

class HeadlessContainer : public platform::Container {
 public:
  // A newly placed component's size, in twips.
  static constexpr double kDesignWidth = 3300;
  static constexpr double kDesignHeight = 480;

  double ScaleWidth() const override { return width_; }
  double ScaleHeight() const override { return height_; }
  void setScaleSize(double width, double height);
  int MousePointer() const override { return pointer_; }
  void setMousePointer(int pointer) override;
  // Every value set through setMousePointer, oldest first.
  const std::vector<int>& MousePointerHistory() const { return pointer_history_; }

  void setDataSource(platform::DataSource* source) override;
  void Bind(platform::DataConsumer* consumer, const std::string& data_member) override;
  void Unbind(platform::DataConsumer* consumer) override;
  void DataMemberChanged(const std::string& data_member) override;
  // How many consumers are bound, and how often the source was asked.
  int BoundCount() const { return static_cast<int>(bindings_.size()); }
  int GetDataMemberCalls() const { return get_data_member_calls_; }

 private:
  struct Binding {
    platform::DataConsumer* consumer;
    std::string data_member;
    RecordsetPtr data;  // what the consumer was handed last
  };
  void Answer(const std::string& data_member);
  bool IsBound(platform::DataConsumer* consumer, const std::string& data_member) const;

  double width_ = kDesignWidth;
  double height_ = kDesignHeight;
  int pointer_ = platform::kPointerDefault;
  std::vector<int> pointer_history_;
  platform::DataSource* source_ = nullptr;
  std::vector<Binding> bindings_;
  int get_data_member_calls_ = 0;
};

// A bound consumer that keeps every recordset it was handed (a null entry when the
// source served nothing).
class RecordingConsumer : public platform::DataConsumer {
 public:
  void SetDataSource(const RecordsetPtr& recordset) override { received_.push_back(recordset); }
  const std::vector<RecordsetPtr>& Received() const { return received_; }
  RecordsetPtr Last() const { return received_.empty() ? nullptr : received_.back(); }

 private:
  std::vector<RecordsetPtr> received_;
};

}  // namespace ostrel::headless
