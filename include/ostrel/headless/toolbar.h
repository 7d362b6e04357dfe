// The headless toolbar: an in-memory platform::Toolbar whose buttons the host adds
// and removes, with the user's side (Click) for tests and non-GUI hosts. It records
// every Move so a test can check the layout calls.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/platform/toolbar.h"

namespace ostrel::headless {

struct ToolbarPlace {
  double left = 0, top = 0, width = 0, height = 0;
  friend bool operator==(const ToolbarPlace&, const ToolbarPlace&) = default;
};

class HeadlessButtons;

class HeadlessToolbar : public platform::Toolbar {
 public:
  HeadlessToolbar();
  ~HeadlessToolbar() override;

  platform::Buttons& Buttons() override;
  bool Enabled() const override { return enabled_; }
  void setEnabled(bool enabled) override { enabled_ = enabled; }
  void Move(double left, double top, double width, double height) override;
  void setButtonClick(std::function<void(platform::Button&)> handler) override;

  // The user clicks the button keyed `key`: the click handler runs with it when the
  // button and the toolbar are enabled; otherwise nothing happens. Returns whether
  // the click was delivered. A key the toolbar does not hold throws kErrItemNotFound;
  // an exception of the handler goes to the caller.
  bool Click(std::string_view key);

  // Every Move, oldest first, and where the toolbar stands now (docked to the top,
  // 0,0 and no size until the first Move).
  const std::vector<ToolbarPlace>& Moves() const { return moves_; }
  ToolbarPlace Place() const { return moves_.empty() ? ToolbarPlace{} : moves_.back(); }

 private:
  std::unique_ptr<HeadlessButtons> buttons_;
  bool enabled_ = true;
  std::vector<ToolbarPlace> moves_;
  std::function<void(platform::Button&)> click_;
};

}  // namespace ostrel::headless
