// One-shot timers of the host's event loop. Setting Enabled arms the timer; once
// Interval milliseconds have passed and the event loop is free, the handler runs on
// the user-interface thread, always after the call stack that armed it has
// returned. The timer does not disarm itself: the handler does that. Arming an
// armed timer still gives a single run.
#pragma once

#include <functional>

namespace ostrel::platform {

class Timer {
 public:
  virtual ~Timer() = default;
  virtual int Interval() const = 0;
  virtual void setInterval(int milliseconds) = 0;
  virtual bool Enabled() const = 0;
  virtual void setEnabled(bool enabled) = 0;
  virtual void setHandler(std::function<void()> handler) = 0;
};

}  // namespace ostrel::platform
