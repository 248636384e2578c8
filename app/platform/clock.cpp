/*
 * Implements the clock on Qt: each request for a timer makes a heap-allocated QTimer held by a
 * handle, and destroying the handle stops it and leaves its deletion to the event loop.
 */
#include "platform/clock.hpp"

#include <QPointer>
#include <QTimer>

namespace orvanel {

namespace {

class QtTimer final : public Clock::Timer {
 public:
  QtTimer(int ms, std::function<void()> fire) : timer_(new QTimer()) {
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_, &QTimer::timeout, timer_, std::move(fire));
    timer_->start(ms);
  }
  // The timer may be dropped from inside its own timeout.
  ~QtTimer() override {
    if (!timer_) return;
    timer_->stop();
    // Deleting it at once could destroy the QTimer while it is still emitting timeout.
    timer_->deleteLater();
  }

 private:
  QPointer<QTimer> timer_;
};

class SystemClock final : public Clock {
 public:
  QDateTime now() const override { return QDateTime::currentDateTime(); }
  std::unique_ptr<Timer> after(int ms, std::function<void()> fire) override {
    return std::make_unique<QtTimer>(ms, std::move(fire));
  }
};

}  // namespace

Clock& Clock::system() {
  static SystemClock clock;
  return clock;
}

}  // namespace orvanel
