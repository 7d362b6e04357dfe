// HeadlessServerCalls: see ostrel/headless/server_calls.h.
#include "ostrel/headless/server_calls.h"

#include <chrono>

namespace ostrel::headless {

namespace {
constexpr int kTurnMs = 5;  // how often the waiting thread turns
}

// Runs `work` on a `CallThread` while the calling thread loops here, giving `while_busy_` a turn
// after each wait that ends with the call unfinished.
void HeadlessServerCalls::Run(corvel::ServerCall& call, const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  busy_ = true;
  ++calls_run_;
  corvel::CallThread thread(call, work);
  while (!thread.WaitFor(kTurnMs)) {
    if (while_busy_) while_busy_(call);
    if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(progress_delay_ms_))
      continue;
    std::string text = corvel::ProgressText(call);
    // Only a change of text is recorded: the texts A, A, B, A leave A, B, A.
    if (progress_shown_.empty() || progress_shown_.back() != text)
      progress_shown_.push_back(std::move(text));
  }
  // Cleared before `Finish`, so an exception leaving that call would not leave the container
  // marked busy.
  busy_ = false;
  thread.Finish();
}

}  // namespace ostrel::headless
