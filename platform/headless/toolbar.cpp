// The headless toolbar: buttons kept in toolbar order in a vector, found by key.
#include "ostrel/headless/toolbar.h"

#include <algorithm>
#include <utility>

#include "ostrel/error.h"

namespace ostrel::headless {

namespace {

// The key, tool tip and image are fixed at construction; only the enabled state can change, and a
// new button starts enabled.
class HeadlessButton : public platform::Button {
 public:
  HeadlessButton(std::string key, std::string tool_tip, int image)
      : key_(std::move(key)), tool_tip_(std::move(tool_tip)), image_(image) {}
  std::string Key() const override { return key_; }
  std::string ToolTipText() const override { return tool_tip_; }
  int Image() const override { return image_; }
  bool Enabled() const override { return enabled_; }
  void setEnabled(bool enabled) override { enabled_ = enabled; }

 private:
  std::string key_;
  std::string tool_tip_;
  int image_;
  bool enabled_ = true;
};

Error NotFound(std::string_view key) {
  return Error(kErrItemNotFound, "The toolbar has no button with the key \"" + std::string(key) +
                                     "\"; the host may have removed it.");
}

}  // namespace

class HeadlessButtons : public platform::Buttons {
 public:
  int Count() const override { return static_cast<int>(buttons_.size()); }

  // Throws when the key is missing instead of returning null, so callers can use the result at
  // once.
  platform::ButtonPtr Item(std::string_view key) const override {
    auto it = Find(key);
    if (it == buttons_.end()) throw NotFound(key);
    return *it;
  }

  // Positions count from 1: with three buttons, 1 to 3 are valid and 3 reads `buttons_[2]`, while
  // 0 and 4 throw. Removing a button shifts the numbers of those after it.
  platform::ButtonPtr ItemAt(int index) const override {
    if (index < 1 || index > Count()) {
      throw Error(kErrItemNotFound, "The toolbar has no button number " + std::to_string(index) +
                                        " (it holds " + std::to_string(Count()) + ").");
    }
    return buttons_[index - 1];
  }

  platform::ButtonPtr Add(std::string key, std::string tool_tip, int image) override {
    // Keys stay unique because this is where buttons enter the list, which is why `Find` may stop
    // at the first match. The test also has to precede the push below, which moves `key` away.
    if (Find(key) != buttons_.end()) {
      throw Error(kErrInvalidArgument,
                  "The toolbar already has a button with the key \"" + key + "\".");
    }
    buttons_.push_back(
        std::make_shared<HeadlessButton>(std::move(key), std::move(tool_tip), image));
    return buttons_.back();
  }

  void Remove(std::string_view key) override {
    auto it = Find(key);
    if (it == buttons_.end()) throw NotFound(key);
    // This drops only the toolbar's own reference; a `ButtonPtr` held elsewhere keeps the button
    // alive, though it can no longer be found by key.
    buttons_.erase(it);
  }

 private:
  // Keys are compared exactly, including case. The iterator is valid only until the list next
  // changes, so callers use it at once.
  std::vector<platform::ButtonPtr>::const_iterator Find(std::string_view key) const {
    return std::find_if(buttons_.begin(), buttons_.end(),
                        [&](const platform::ButtonPtr& b) { return b->Key() == key; });
  }

  std::vector<platform::ButtonPtr> buttons_;
};

HeadlessToolbar::HeadlessToolbar() : buttons_(std::make_unique<HeadlessButtons>()) {}
HeadlessToolbar::~HeadlessToolbar() = default;

platform::Buttons& HeadlessToolbar::Buttons() {
  return *buttons_;
}

// Nothing is laid out; each call adds an entry, so the last one holds the current position.
void HeadlessToolbar::Move(double left, double top, double width, double height) {
  moves_.push_back({left, top, width, height});
}

void HeadlessToolbar::setButtonClick(std::function<void(platform::Button&)> handler) {
  click_ = std::move(handler);
}

// Returns whether a handler ran. An unknown key throws even when the toolbar is disabled, because
// the lookup comes first; a disabled toolbar or button, or no handler set, gives false.
bool HeadlessToolbar::Click(std::string_view key) {
  // Held across the call: the handler may remove the button or replace itself.
  platform::ButtonPtr button = buttons_->Item(key);
  if (!enabled_ || !button->Enabled() || !click_) return false;
  // The copy keeps the running function alive if the handler calls `setButtonClick`, which would
  // otherwise destroy it in mid-call.
  auto handler = click_;
  handler(*button);
  return true;
}

}  // namespace ostrel::headless
