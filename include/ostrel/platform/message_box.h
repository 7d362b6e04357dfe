// The modal message box: one OK button, no icon, caption = the package title. Show
// returns once the user has closed the box.
#pragma once

#include <string>

namespace ostrel::platform {

class MessageBox {
 public:
  virtual ~MessageBox() = default;
  virtual void Show(const std::string& text, const std::string& caption) = 0;
};

}  // namespace ostrel::platform
