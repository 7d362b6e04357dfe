// The headless message box: it records what would have been shown.
#include "ostrel/headless/message_box.h"

namespace ostrel::headless {

void HeadlessMessageBox::Show(const std::string& text, const std::string& caption) {
  shown_.push_back({text, caption});
  if (on_show_) {
    auto on_show = on_show_;
    const ShownMessage shown = shown_.back();  // the callback may show another box
    on_show(shown);
  }
}

}  // namespace ostrel::headless
