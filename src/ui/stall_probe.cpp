#include "ui/stall_probe.h"

#include <QTimer>
#include <chrono>
#include <cstdio>
#include <memory>

namespace orvika {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPeriod = std::chrono::milliseconds(10);
constexpr auto kReported = std::chrono::milliseconds(5);
constexpr auto kHeartbeat = std::chrono::seconds(1);

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

class StallProbe : public QObject {
 public:
  StallProbe(QObject* parent, std::FILE* out) : QObject(parent), out_(out), timer_(this) {
    std::setvbuf(out_.get(), nullptr, _IOLBF, 0);  // each line reaches the bench at once
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
    due_ = Clock::now() + kPeriod;
    timer_.start(kPeriod);
  }

 private:
  void Tick() {
    const Clock::time_point now = Clock::now();
    const auto late = now - due_;
    if (late >= kReported || now - written_ >= kHeartbeat) {
      written_ = now;
      // steady_clock is CLOCK_MONOTONIC on Linux, as the bench's own clock.
      std::fprintf(out_.get(), "%.6f %.1f\n",
                   std::chrono::duration<double>(now.time_since_epoch()).count(),
                   std::chrono::duration<double, std::milli>(late).count());
    }
    due_ = now + kPeriod;
  }

  std::unique_ptr<std::FILE, FileCloser> out_;
  QTimer timer_;
  Clock::time_point due_;
  Clock::time_point written_ = Clock::now();
};

}  // namespace

void StartStallProbe(QObject* parent) {
  const QByteArray path = qgetenv("ORVIKA_STALL_PROBE");
  if (path.isEmpty())
    return;
  if (std::FILE* out = std::fopen(path.constData(), "a"))
    new StallProbe(parent, out);
}

}  // namespace orvika
