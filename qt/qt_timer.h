// One-shot timer of the Qt event loop, with the platform's contract: setEnabled(true)
// arms it; after Interval milliseconds, once control is back in the event loop, the
// handler runs. Arming an armed timer changes nothing (still one run), a new
// Interval on an armed timer starts the wait again, setEnabled(false) disarms it.
// The timer does not disarm itself: a handler that leaves it enabled runs again one
// interval later. The timer may be destroyed from its own handler. An exception of
// the handler is shown in the message box, never passed to the event loop.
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
  bool Enabled() const override { return timer_.isActive(); }
  void setEnabled(bool enabled) override;
  void setHandler(std::function<void()> handler) override { handler_ = std::move(handler); }

 private:
  void Fire();

  QTimer timer_;
  int interval_ = 0;
  std::function<void()> handler_;
};

}  // namespace ostrel::qt
