// One-shot timer of the Qt event loop. setEnabled(true) arms it: after Interval
// milliseconds, once control is back in the event loop, the handler runs once.
// Arming an armed timer changes nothing (still one run); setEnabled(false) disarms
// it; a new Interval on an armed timer starts the wait again. As the platform
// contract says, the timer leaves Enabled() as it is after the run; only the handler
// (or the owner) clears it, and a timer still enabled after its run does not run
// again until it is armed anew. An exception of the handler is shown, never passed
// to the event loop.
#pragma once

#include <QTimer>
#include <functional>

#include "ostrel/platform/timer.h"

namespace ostrel::qt {

class QtTimer : public platform::Timer {
 public:
  QtTimer();
  int Interval() const override { return interval_; }
  void setInterval(int milliseconds) override;
  bool Enabled() const override { return enabled_; }
  void setEnabled(bool enabled) override;
  void setHandler(std::function<void()> handler) override { handler_ = std::move(handler); }

 private:
  void Fire();

  QTimer timer_;
  int interval_ = 0;
  bool enabled_ = false;
  std::function<void()> handler_;
};

}  // namespace ostrel::qt
