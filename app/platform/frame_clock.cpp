/*
 * Paces frames with a credit that grows with elapsed time and is spent by ticks. Resuming refills
 * it and picks the delay of a single-shot timer; each tick re-arms that timer, so ticking goes on
 * until the clock is paused.
 */
#include "platform/frame_clock.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace orvanel {

namespace {
// Screens that report nothing usable are paced like a common 60 Hz display.
constexpr double kFallbackRefreshHz = 60.0;
}  // namespace

FrameClock::FrameClock(QWidget* view, std::function<void()> onTick) : view_(view), onTick_(std::move(onTick)) {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setSingleShot(true);
  clock_.start();
  connect(&timer_, &QTimer::timeout, this, &FrameClock::tick);
}

int FrameClock::intervalMs() const {
  QScreen* screen = view_ ? view_->screen() : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  double hz = screen ? screen->refreshRate() : kFallbackRefreshHz;
  // Written as a negated range so that NaN also takes the fallback.
  if (!(hz >= 1.0 && hz <= 1000.0)) hz = kFallbackRefreshHz;
  return std::max(1, static_cast<int>(std::lround(1000.0 / hz)));
}

void FrameClock::refill() {
  const qint64 now = clock_.elapsed();
  credit_ = std::min(kBurst, credit_ + double(now - creditAtMs_) / intervalMs());
  creditAtMs_ = now;
}

void FrameClock::resume() {
  refill();
  if (credit_ >= 1.0) {
    timer_.start(0);
  } else if (!timer_.isActive()) {
    // Waits for the missing part of one credit: with 0.25 left at 60 Hz the interval is 17 ms, so
    // ceil(0.75 * 17) gives 13 ms.
    timer_.start(static_cast<int>(std::ceil((1.0 - credit_) * intervalMs())));
  }
}

void FrameClock::pause() { timer_.stop(); }

void FrameClock::tick() {
  refill();
  credit_ = std::max(0.0, credit_ - 1.0);
  // Armed before the tick, which may pause the clock.
  timer_.start(intervalMs());
  ++ticks_;
  onTick_();
}

}  // namespace orvanel
