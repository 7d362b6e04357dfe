// QtTimer over a single-shot QTimer.
#include "ostrel/qt/qt_timer.h"

#include <algorithm>

#include "event_guard.h"

namespace ostrel::qt {

QtTimer::QtTimer() {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer_, &QTimer::timeout, [this] { Fire(); });
}

void QtTimer::setInterval(int milliseconds) {
  interval_ = milliseconds;
  if (timer_.isActive()) timer_.start(std::max(0, interval_));
}

void QtTimer::setEnabled(bool enabled) {
  if (!enabled) {
    enabled_ = false;
    timer_.stop();
    return;
  }
  if (enabled_ && timer_.isActive()) return;
  enabled_ = true;
  timer_.start(std::max(0, interval_));
}

void QtTimer::Fire() {
  if (!enabled_) return;
  std::function<void()> handler = handler_;  // the handler may replace itself
  if (handler) Guarded(handler);
}

}  // namespace ostrel::qt
