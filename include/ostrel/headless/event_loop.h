// The headless event loop: a clock that moves only when the host or a test says so,
// and the one-shot timers armed against it. Nothing runs on its own: timer handlers
// run only from RunDueTimers, RunFor or RunUntilIdle, never inside the call that
// armed the timer.
//
// Timer contract (see ostrel/platform/timer.h): setEnabled(true) arms the timer to
// fire `Interval` ms later on the loop's clock; arming an armed timer changes
// nothing, so it still fires once; changing the interval of an armed timer restarts
// its count from now. When it fires the handler runs and the timer stays armed for
// another interval until the handler (or anyone) disarms it. Timers may outlive the
// loop (they are then inert) and may be destroyed from their own handler. An
// exception thrown by a handler leaves the loop consistent and goes to the caller
// of the Run* function.
#pragma once

#include <cstdint>
#include <memory>

#include "ostrel/platform/timer.h"

namespace ostrel::headless {

class EventLoop {
 public:
  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // A disarmed timer on this loop, interval 0, no handler.
  std::unique_ptr<platform::Timer> CreateTimer();

  // Milliseconds on the loop's clock since the loop was made.
  std::int64_t Now() const;
  // Timers currently armed.
  int ArmedCount() const;

  // Runs, once each, the timers that are due at the current time, in the order they
  // fell due; a timer armed or left armed during the pass waits for the next call.
  // The clock does not move. Returns the number of handlers run.
  int RunDueTimers();
  // Moves the clock forward by `milliseconds`, stopping at each due time on the way
  // to run the timers due then. Returns the number of handlers run. More than
  // `max_runs` runs throw ostrel::Error(kErrPlatform) (a 0 ms timer left armed).
  int RunFor(std::int64_t milliseconds, int max_runs = 100000);
  // Moves the clock from one due time to the next, running timers, until no timer
  // is armed. A timer that stays armed would run forever, so after `max_runs`
  // handler runs this throws ostrel::Error(kErrPlatform). Returns the runs made.
  int RunUntilIdle(int max_runs = 10000);

  struct State;  // shared with the timers

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ostrel::headless
