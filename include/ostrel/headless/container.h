// The headless host container: a settable inner size, a mouse pointer that keeps
// the history of every value set (a headless host has no screen: what it would
// have shown is its output; tests check the hourglass around server calls), and the
// data-binding service. A consumer that records what it got is in testing.h.
//
// Data binding is the shared BindingService (see ostrel/platform/binding_service.h
// for its contract).
#pragma once

#include <string>
#include <vector>

#include "ostrel/platform/binding_service.h"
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

  void setDataSource(platform::DataSource* source) override { binding_.setDataSource(source); }
  void Bind(platform::DataConsumer* consumer, const std::string& data_member) override {
    binding_.Bind(consumer, data_member);
  }
  void Unbind(platform::DataConsumer* consumer) override { binding_.Unbind(consumer); }
  void DataMemberChanged(const std::string& data_member) override {
    binding_.DataMemberChanged(data_member);
  }
  // How many consumers are bound, and how often the source was asked.
  int BoundCount() const { return binding_.BoundCount(); }
  int GetDataMemberCalls() const { return binding_.GetDataMemberCalls(); }

 private:
  double width_ = kDesignWidth;
  double height_ = kDesignHeight;
  int pointer_ = platform::kPointerDefault;
  std::vector<int> pointer_history_;
  platform::BindingService binding_;
};

}  // namespace ostrel::headless
