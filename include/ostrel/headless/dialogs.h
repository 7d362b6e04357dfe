// Headless dialog forms: ShowModal checks the form, records it, and closes it the
// way the host or test said: with Enter (the default button), Esc (the cancel
// button) or a click on a named button. A form that the chosen key cannot close
// (no default or cancel button, no such button) would never return, so ShowModal
// throws ostrel::Error(kErrPlatform) instead.
#pragma once

#include <string>
#include <vector>

#include "ostrel/platform/dialog.h"

namespace ostrel::headless {

class HeadlessDialogs : public platform::Dialogs {
 public:
  enum class Close { kEnter, kEscape, kClick };

  void ShowModal(const platform::FormModel& form) override;

  // How the next forms are closed (Enter unless told otherwise); kClick clicks the
  // button named `button` (e.g. "cmdOK").
  void setClose(Close how, std::string button = {});

  // Each form shown, oldest first, and the name of the button that closed it.
  const std::vector<platform::FormModel>& Shown() const { return shown_; }
  const std::vector<std::string>& ClosedBy() const { return closed_by_; }

 private:
  std::string ClosingButton(const platform::FormModel& form) const;

  Close close_ = Close::kEnter;
  std::string button_;
  std::vector<platform::FormModel> shown_;
  std::vector<std::string> closed_by_;
};

}  // namespace ostrel::headless
