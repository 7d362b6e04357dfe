// The component's toolbar on Qt: a QToolBar whose buttons are QActions keyed by
// their Key, showing pictures of the bar's image list (ToolbarImages) and their tool
// tips. A disabled button (QAction disabled) or a disabled toolbar delivers no click.
// Before a click reaches the ButtonClick handler the toolbar asks its BeforeClick
// hook, which the bar uses to commit the focused editor; a hook that answers false
// drops the click. Neither an exception of the handler nor of the hook escapes into
// the event loop: it is shown in a message box.
//
// Ownership: the QtToolbar owns its QToolBar widget, which is a child of the parent
// given to the constructor; destroying the QtToolbar deletes the widget.
#pragma once

#include <QPointer>
#include <QToolBar>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ostrel/platform/toolbar.h"

namespace ostrel::qt {

class QtButtons;

class QtToolbar : public platform::Toolbar {
 public:
  explicit QtToolbar(QWidget* parent);
  ~QtToolbar() override;

  platform::Buttons& Buttons() override;
  bool Enabled() const override;
  void setEnabled(bool enabled) override;
  void Move(double left, double top, double width, double height) override;
  void setButtonClick(std::function<void(platform::Button&)> handler) override;

  // Asked before every click with the clicked button; false drops the click.
  void setBeforeClick(std::function<bool(platform::Button&)> hook);
  QToolBar* widget() const { return bar_; }
  // The QAction of button `key`, or null.
  QAction* action(std::string_view key) const;

 private:
  friend class QtButtons;
  void Clicked(platform::Button& button);

  QPointer<QToolBar> bar_;
  std::unique_ptr<QtButtons> buttons_;
  std::function<void(platform::Button&)> click_;
  std::function<bool(platform::Button&)> before_click_;
};

}  // namespace ostrel::qt
