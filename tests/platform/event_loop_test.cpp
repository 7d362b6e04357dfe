// Timers of the headless event loop: they run only from the loop, once per arming,
// after their interval on the hand-driven clock.
#include "ostrel/headless/event_loop.h"

#include <gtest/gtest.h>

#include <vector>

#include "ostrel/error.h"

namespace ostrel::headless {
namespace {

// A timer whose handler disarms it and counts, as the component's timers do.
struct OneShot {
  explicit OneShot(EventLoop& loop, int interval = 1) : timer(loop.CreateTimer()) {
    timer->setInterval(interval);
    timer->setHandler([this] {
      timer->setEnabled(false);
      ++runs;
    });
  }
  std::unique_ptr<platform::Timer> timer;
  int runs = 0;
};

TEST(EventLoopTest, HandlerRunsOnlyFromTheLoopAfterItsInterval) {
  EventLoop loop;
  OneShot t(loop, 5);
  t.timer->setEnabled(true);
  EXPECT_EQ(t.runs, 0);  // never inside the arming call
  EXPECT_EQ(loop.RunDueTimers(), 0);
  EXPECT_EQ(loop.RunFor(4), 0);
  EXPECT_EQ(t.runs, 0);
  EXPECT_EQ(loop.RunFor(1), 1);
  EXPECT_EQ(t.runs, 1);
  EXPECT_FALSE(t.timer->Enabled());
  EXPECT_EQ(loop.Now(), 5);
  EXPECT_EQ(loop.RunUntilIdle(), 0);
}

TEST(EventLoopTest, ArmingAnArmedTimerGivesOneRun) {
  EventLoop loop;
  OneShot t(loop);
  t.timer->setEnabled(true);
  loop.RunFor(0);
  t.timer->setEnabled(true);
  t.timer->setEnabled(true);
  EXPECT_EQ(loop.RunUntilIdle(), 1);
  EXPECT_EQ(t.runs, 1);
  EXPECT_EQ(loop.Now(), 1);  // the second arming did not restart the count
}

TEST(EventLoopTest, DisarmedOrDestroyedTimersDoNotRun) {
  EventLoop loop;
  OneShot kept(loop), disarmed(loop);
  auto destroyed = std::make_unique<OneShot>(loop);
  for (auto* t : {&kept, &disarmed, destroyed.get()})
    t->timer->setEnabled(true);
  disarmed.timer->setEnabled(false);
  destroyed.reset();
  EXPECT_EQ(loop.ArmedCount(), 1);
  EXPECT_EQ(loop.RunUntilIdle(), 1);
  EXPECT_EQ(kept.runs, 1);
  EXPECT_EQ(disarmed.runs, 0);
}

TEST(EventLoopTest, TimersRunInDueOrderAndReArmingWaitsForTheNextPass) {
  EventLoop loop;
  std::vector<char> order;
  auto slow = loop.CreateTimer(), fast = loop.CreateTimer();
  slow->setInterval(3);
  fast->setInterval(1);
  slow->setHandler([&] {
    slow->setEnabled(false);
    order.push_back('s');
  });
  // The fast timer stays armed after its first run, so it runs again 1 ms later.
  int fast_runs = 0;
  fast->setHandler([&] {
    order.push_back('f');
    if (++fast_runs == 2) fast->setEnabled(false);
  });
  slow->setEnabled(true);
  fast->setEnabled(true);
  EXPECT_EQ(loop.RunFor(10), 3);
  EXPECT_EQ(order, (std::vector<char>{'f', 'f', 's'}));
  EXPECT_EQ(loop.Now(), 10);
}

TEST(EventLoopTest, HandlerMayDestroyItsOwnTimer) {
  EventLoop loop;
  auto timer = loop.CreateTimer();
  int runs = 0;
  timer->setHandler([&] {
    ++runs;
    timer.reset();
  });
  timer->setEnabled(true);
  EXPECT_EQ(loop.RunUntilIdle(), 1);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(loop.ArmedCount(), 0);
}

TEST(EventLoopTest, ATimerNeverDisarmedIsReportedNotLoopedForever) {
  EventLoop loop;
  auto timer = loop.CreateTimer();
  timer->setHandler([] {});
  timer->setEnabled(true);  // interval 0, never disarmed
  try {
    loop.RunUntilIdle(50);
    FAIL() << "expected the busy loop to be reported";
  } catch (const Error& e) {
    EXPECT_EQ(e.Number(), kErrPlatform);
  }
  EXPECT_THROW(timer->setInterval(-1), Error);
}

TEST(EventLoopTest, HandlerExceptionReachesTheCallerAndTheLoopGoesOn) {
  EventLoop loop;
  auto timer = loop.CreateTimer();
  int runs = 0;
  timer->setHandler([&] {
    timer->setEnabled(false);
    if (++runs == 1) throw Error(kErrGeneric, "boom");
  });
  timer->setEnabled(true);
  EXPECT_THROW(loop.RunUntilIdle(), Error);
  timer->setEnabled(true);
  EXPECT_EQ(loop.RunUntilIdle(), 1);
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace ostrel::headless
