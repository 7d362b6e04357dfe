// HeadlessServerCalls: the headless platform's runner of server calls. Each call
// runs on a worker thread of its own while the calling (user-interface) thread
// waits; every few milliseconds of real time the waiting thread runs the host's
// WhileBusy hook, which stands in for the event loop that keeps turning in a GUI
// (a test clicks the toolbar or cancels the call from there). Once a call has run
// longer than the progress delay, the text a progress display would show is kept,
// one entry each time it changes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ostrel/server_call.h"

namespace ostrel::headless {

class HeadlessServerCalls : public corvel::CallRunner {
 public:
  void Run(corvel::ServerCall& call, const std::function<void()>& work) override;

  // Runs on the waiting thread while a call runs, with that call.
  void setWhileBusy(std::function<void(corvel::ServerCall&)> hook) {
    while_busy_ = std::move(hook);
  }
  // How long a call runs before its progress shows (default 300 ms).
  void setProgressDelay(int milliseconds) { progress_delay_ms_ = milliseconds; }

  bool Busy() const { return busy_; }
  int CallsRun() const { return calls_run_; }
  // Each progress text shown, in order; never cleared.
  const std::vector<std::string>& ProgressShown() const { return progress_shown_; }

 private:
  std::function<void(corvel::ServerCall&)> while_busy_;
  int progress_delay_ms_ = 300;
  bool busy_ = false;
  int calls_run_ = 0;
  std::vector<std::string> progress_shown_;
};

}  // namespace ostrel::headless
