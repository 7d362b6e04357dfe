// The platform the component runs on: factories for its child controls and the
// host services. Injected into the component; each implementation (headless, Qt)
// provides all of it. Everything is used from the user-interface thread.
#pragma once

#include <memory>

#include "ostrel/platform/container.h"
#include "ostrel/platform/dialog.h"
#include "ostrel/platform/message_box.h"
#include "ostrel/platform/timer.h"
#include "ostrel/platform/toolbar.h"

namespace ostrel::platform {

class Platform {
 public:
  virtual ~Platform() = default;
  // A toolbar with no buttons, docked to the top, enabled.
  virtual std::unique_ptr<platform::Toolbar> CreateToolbar() = 0;
  // A disarmed one-shot timer.
  virtual std::unique_ptr<platform::Timer> CreateTimer() = 0;
  virtual platform::Container& Container() = 0;
  virtual platform::MessageBox& MessageBox() = 0;
  virtual platform::Dialogs& Dialogs() = 0;
};

}  // namespace ostrel::platform
