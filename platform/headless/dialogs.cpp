// Headless dialog forms: recorded, then closed by the button the host chose.
#include "ostrel/headless/dialogs.h"

#include <algorithm>

#include "ostrel/error.h"

namespace ostrel::headless {

// The choice stays in force for later forms until it is set again. `button` matters only when
// `how` is neither `kEnter` nor `kEscape`.
void HeadlessDialogs::setClose(Close how, std::string button) {
  close_ = how;
  button_ = std::move(button);
}

// The closing button is looked up before anything is recorded, because the lookup may throw. A
// form that cannot be closed thus adds to neither list, and the two lists stay in step, entry for
// entry.
void HeadlessDialogs::ShowModal(const platform::FormModel& form) {
  const std::string closing = ClosingButton(form);
  shown_.push_back(form);
  closed_by_.push_back(closing);
}

std::string HeadlessDialogs::ClosingButton(const platform::FormModel& form) const {
  using Kind = platform::FormElement::Kind;
  const auto& els = form.elements;
  // The first match in element order wins; elements other than buttons never match, even when
  // their name equals `button_`.
  auto it = std::find_if(els.begin(), els.end(), [&](const platform::FormElement& e) {
    if (e.kind != Kind::kButton) return false;
    if (close_ == Close::kEnter) return e.is_default;
    if (close_ == Close::kEscape) return e.is_cancel;
    return e.name == button_;
  });
  if (it == els.end()) {
    const char* what = close_ == Close::kEnter    ? "no default button, so Enter"
                       : close_ == Close::kEscape ? "no cancel button, so Esc"
                                                  : "no such button, so the click";
    throw Error(kErrPlatform, "The form \"" + form.name + "\" has " + what + " cannot close it.");
  }
  return it->name;
}

}  // namespace ostrel::headless
