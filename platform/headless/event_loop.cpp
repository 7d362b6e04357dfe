// The headless event loop and its timers: a registry of live timers keyed by id,
// each armed timer carrying its due time and the sequence number of its arming, so
// that a pass runs exactly the armings it saw due when it started.
#include "ostrel/headless/event_loop.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ostrel/error.h"

namespace ostrel::headless {

namespace {
class HeadlessTimer;
}

struct EventLoop::State {
  std::int64_t now = 0;
  std::uint64_t next_id = 1;
  std::uint64_t next_arming = 1;
  std::map<std::uint64_t, HeadlessTimer*> timers;  // every live timer of the loop
};

namespace {

class HeadlessTimer : public platform::Timer {
 public:
  explicit HeadlessTimer(std::shared_ptr<EventLoop::State> state)
      : state_(std::move(state)), id_(state_->next_id++) {
    state_->timers.emplace(id_, this);
  }
  ~HeadlessTimer() override { state_->timers.erase(id_); }

  int Interval() const override { return interval_; }
  void setInterval(int milliseconds) override {
    if (milliseconds < 0) {
      throw Error(kErrInvalidArgument, "A timer interval cannot be negative (" +
                                           std::to_string(milliseconds) + " ms given).");
    }
    interval_ = milliseconds;
    if (enabled_) Arm();
  }
  bool Enabled() const override { return enabled_; }
  void setEnabled(bool enabled) override {
    if (enabled && !enabled_) Arm();
    enabled_ = enabled;
  }
  void setHandler(std::function<void()> handler) override { handler_ = std::move(handler); }

  std::int64_t Due() const { return due_; }
  std::uint64_t Arming() const { return arming_; }

  // Runs the handler once; the timer stays armed for its next interval. The handler
  // is copied first because it may destroy this timer.
  void Fire() {
    Arm();
    auto handler = handler_;
    if (handler) handler();
  }

 private:
  void Arm() {
    due_ = state_->now + interval_;
    arming_ = state_->next_arming++;
  }

  std::shared_ptr<EventLoop::State> state_;
  std::uint64_t id_;
  int interval_ = 0;
  bool enabled_ = false;
  std::int64_t due_ = 0;
  std::uint64_t arming_ = 0;
  std::function<void()> handler_;
};

struct DueArming {
  std::int64_t due;
  std::uint64_t arming;
  std::uint64_t id;
  bool operator<(const DueArming& o) const {
    return std::tie(due, arming) < std::tie(o.due, o.arming);
  }
};

std::vector<DueArming> DueNow(const EventLoop::State& state) {
  std::vector<DueArming> due;
  for (const auto& [id, timer] : state.timers) {
    if (timer->Enabled() && timer->Due() <= state.now) {
      due.push_back({timer->Due(), timer->Arming(), id});
    }
  }
  std::sort(due.begin(), due.end());
  return due;
}

// The earliest due time of an armed timer, or -1 when none is armed.
std::int64_t NextDue(const EventLoop::State& state) {
  std::int64_t next = -1;
  for (const auto& entry : state.timers) {
    const HeadlessTimer& timer = *entry.second;
    if (timer.Enabled() && (next < 0 || timer.Due() < next)) next = timer.Due();
  }
  return next;
}

int RunPass(EventLoop::State& state) {
  int runs = 0;
  for (const DueArming& entry : DueNow(state)) {
    auto it = state.timers.find(entry.id);
    if (it == state.timers.end()) continue;  // destroyed by an earlier handler
    HeadlessTimer& timer = *it->second;
    if (!timer.Enabled() || timer.Arming() != entry.arming) continue;  // disarmed or re-armed
    ++runs;
    timer.Fire();
  }
  return runs;
}

// Moves the clock from one due time to the next up to `end`, running what is due.
int Advance(EventLoop::State& state, std::int64_t end, int max_runs) {
  int runs = 0;
  for (std::int64_t next = NextDue(state); next >= 0 && next <= end; next = NextDue(state)) {
    if (runs >= max_runs) {
      throw Error(kErrPlatform, "The event loop is still busy after " + std::to_string(runs) +
                                    " timer runs: a timer handler never disarms its timer.");
    }
    state.now = std::max(state.now, next);
    runs += RunPass(state);
  }
  return runs;
}

}  // namespace

EventLoop::EventLoop() : state_(std::make_shared<State>()) {}
EventLoop::~EventLoop() = default;

std::unique_ptr<platform::Timer> EventLoop::CreateTimer() {
  return std::make_unique<HeadlessTimer>(state_);
}

std::int64_t EventLoop::Now() const {
  return state_->now;
}

int EventLoop::ArmedCount() const {
  return static_cast<int>(std::count_if(state_->timers.begin(), state_->timers.end(),
                                        [](const auto& e) { return e.second->Enabled(); }));
}

int EventLoop::RunDueTimers() {
  return RunPass(*state_);
}

int EventLoop::RunFor(std::int64_t milliseconds, int max_runs) {
  const std::int64_t end = state_->now + std::max<std::int64_t>(milliseconds, 0);
  const int runs = Advance(*state_, end, max_runs);
  state_->now = end;
  return runs;
}

int EventLoop::RunUntilIdle(int max_runs) {
  return Advance(*state_, std::numeric_limits<std::int64_t>::max(), max_runs);
}

}  // namespace ostrel::headless
