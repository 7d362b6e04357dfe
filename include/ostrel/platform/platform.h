// The platform the component runs on: factories for its child controls and the
// host services. Injected into the component; each implementation (headless, Qt)
// provides all of it. Everything is used from the user-interface thread.
//
// Server calls: the component hands ServerCalls() to its corvel::Database, which
// runs the blocking part of every open and send through it. The platform runs it off
// the user-interface thread and keeps its event loop turning (paint, input) until the
// call has returned, showing progress with a Cancel for opens after a short delay;
// the component refuses input that would re-enter it meanwhile.
#pragma once

#include <memory>

#include "ostrel/platform/container.h"
#include "ostrel/platform/dialog.h"
#include "ostrel/platform/message_box.h"
#include "ostrel/platform/timer.h"
#include "ostrel/platform/toolbar.h"
#include "ostrel/server_call.h"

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
  virtual corvel::CallRunner& ServerCalls() = 0;
};

}  // namespace ostrel::platform
