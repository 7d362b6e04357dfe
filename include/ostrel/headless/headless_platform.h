// HeadlessPlatform: every platform service in-process, for tests and for hosts
// without a screen. One event loop drives all its timers; the container, message
// box, dialogs and a property bag are single objects the host reaches through the
// accessors below. Toolbars it creates are HeadlessToolbar objects, owned by the
// caller (a test reaches one with dynamic_cast<HeadlessToolbar&>). The platform must outlive the
// component it serves.
#pragma once

#include <memory>

#include "ostrel/headless/container.h"
#include "ostrel/headless/dialogs.h"
#include "ostrel/headless/event_loop.h"
#include "ostrel/headless/message_box.h"
#include "ostrel/headless/property_bag.h"
#include "ostrel/headless/server_calls.h"
#include "ostrel/headless/toolbar.h"
#include "ostrel/platform/platform.h"

namespace ostrel::headless {

class HeadlessPlatform : public platform::Platform {
 public:
  std::unique_ptr<platform::Toolbar> CreateToolbar() override;
  std::unique_ptr<platform::Timer> CreateTimer() override { return loop_.CreateTimer(); }
  HeadlessContainer& Container() override { return container_; }
  HeadlessMessageBox& MessageBox() override { return message_box_; }
  HeadlessDialogs& Dialogs() override { return dialogs_; }
  HeadlessServerCalls& ServerCalls() override { return server_calls_; }

  EventLoop& Loop() { return loop_; }
  // The property bag the host hands to ReadProperties and WriteProperties.
  HeadlessPropertyBag& PropertyBag() { return property_bag_; }

 private:
  EventLoop loop_;
  HeadlessContainer container_;
  HeadlessMessageBox message_box_;
  HeadlessDialogs dialogs_;
  HeadlessPropertyBag property_bag_;
  HeadlessServerCalls server_calls_;
};

}  // namespace ostrel::headless
