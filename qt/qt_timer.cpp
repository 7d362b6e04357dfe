// QtTimer over a repeating QTimer that the handler stops.
#include "qt_timer.h"

#include <algorithm>

#include "event_guard.h"

namespace ostrel::qt {

QtTimer::QtTimer() {
  timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer_, &QTimer::timeout, [this] { Fire(); });
}

void QtTimer::setInterval(int milliseconds) {
  interval_ = milliseconds;
  if (timer_.isActive()) timer_.start(std::max(0, interval_));
}

void QtTimer::setEnabled(bool enabled) {
  if (!enabled) {
    timer_.stop();
  } else if (!timer_.isActive()) {
    timer_.start(std::max(0, interval_));
  }
}

void QtTimer::Fire() {
  // A copy: the handler may replace itself or destroy this timer.
  std::function<void()> handler = handler_;
  if (handler) Guarded(handler);
}

}  // namespace ostrel::qt
