// The headless message box: Show records the text and caption and returns at once,
// as if the user had pressed OK. A host or test may answer instead through a
// callback that runs while the box is "open"; the callback may throw to make the
// box itself fail.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ostrel/platform/message_box.h"

namespace ostrel::headless {

struct ShownMessage {
  std::string text;
  std::string caption;
};

class HeadlessMessageBox : public platform::MessageBox {
 public:
  void Show(const std::string& text, const std::string& caption) override;

  // Every box shown, oldest first.
  const std::vector<ShownMessage>& Shown() const { return shown_; }
  int Count() const { return static_cast<int>(shown_.size()); }
  // The text of the last box; empty when none was shown.
  std::string LastText() const { return shown_.empty() ? std::string() : shown_.back().text; }
  void Clear() { shown_.clear(); }
  // Runs for each box after it is recorded, before Show returns.
  void setOnShow(std::function<void(const ShownMessage&)> on_show) {
    on_show_ = std::move(on_show);
  }

 private:
  std::vector<ShownMessage> shown_;
  std::function<void(const ShownMessage&)> on_show_;
};

}  // namespace ostrel::headless
