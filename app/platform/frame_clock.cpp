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
  if (!(hz >= 1.0 && hz <= 1000.0)) hz = kFallbackRefreshHz;
  return std::max(1, static_cast<int>(std::lround(1000.0 / hz)));
}

void FrameClock::resume() {
  if (timer_.isActive()) return;
  const qint64 since = lastTickMs_ < 0 ? intervalMs() : clock_.elapsed() - lastTickMs_;
  timer_.start(static_cast<int>(std::clamp<qint64>(intervalMs() - since, 0, intervalMs())));
}

void FrameClock::pause() { timer_.stop(); }

void FrameClock::tick() {
  // Armed before the tick, which may pause the clock.
  lastTickMs_ = clock_.elapsed();
  timer_.start(intervalMs());
  ++ticks_;
  onTick_();
}

}  // namespace orvanel
