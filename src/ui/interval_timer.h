#pragma once
// A periodic timer with the rules users of the refresh menu rely on: an
// interval of 0 means no ticks, setting the interval already in force leaves
// the timer running untouched, another interval restarts it.

#include <QObject>
#include <QTimer>
#include <functional>

namespace orvika {

class IntervalTimer : public QObject {
 public:
  explicit IntervalTimer(QObject* parent, std::function<void()> onTimer);

  int Interval() const { return interval_; }
  void SetInterval(int ms);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  // True while ticks are actually being produced.
  bool Ticking() const { return timer_.isActive(); }

 private:
  void Apply();

  QTimer timer_;
  int interval_ = 0;
  bool enabled_ = true;
};

}  // namespace orvika
