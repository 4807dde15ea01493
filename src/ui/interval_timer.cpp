#include "ui/interval_timer.h"

namespace orvika {

IntervalTimer::IntervalTimer(QObject* parent, std::function<void()> onTimer) : QObject(parent) {
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, std::move(onTimer));
}

void IntervalTimer::SetInterval(int ms) {
  if (ms == interval_)
    return;
  interval_ = ms;
  Apply();
}

void IntervalTimer::SetEnabled(bool enabled) {
  if (enabled == enabled_)
    return;
  enabled_ = enabled;
  Apply();
}

void IntervalTimer::Apply() {
  // QTimer with interval 0 would fire on every idle pass; here 0 means off.
  if (!enabled_ || interval_ <= 0) {
    timer_.stop();
    return;
  }
  timer_.start(interval_);
}

}  // namespace orvika
