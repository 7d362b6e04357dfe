// A platform that makes chosen calls fail: pass-through wrappers of the headless
// platform in which each call named in `failing` ("Toolbar.Move",
// "Button.setEnabled", "Timer.setEnabled", "Container.setMousePointer", ...) throws
// ostrel::Error before it reaches the headless object. Everything else passes on.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "ostrel/headless/headless_platform.h"
#include "ostrel/platform/wrappers.h"

namespace ostrel::test {

struct Faults {
  std::set<std::string> failing;
  // Throws ostrel::Error(kErrGeneric) when `call` is one of `failing`.
  void Check(const std::string& call) const;
};

class FaultyPlatform : public platform::PlatformWrapper {
 public:
  explicit FaultyPlatform(headless::HeadlessPlatform& target);

  std::unique_ptr<platform::Toolbar> CreateToolbar() override;
  std::unique_ptr<platform::Timer> CreateTimer() override;
  platform::Container& Container() override { return *container_; }
  platform::MessageBox& MessageBox() override { return *message_box_; }
  platform::Dialogs& Dialogs() override { return *dialogs_; }

  Faults faults;
  // The headless toolbar behind the last toolbar made, for clicks.
  headless::HeadlessToolbar* toolbar = nullptr;

 private:
  std::unique_ptr<platform::Container> container_;
  std::unique_ptr<platform::MessageBox> message_box_;
  std::unique_ptr<platform::Dialogs> dialogs_;
};

}  // namespace ostrel::test
