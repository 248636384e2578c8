// A pane's frame clock: ticks on the main thread once per refresh of the pane's screen while it
// runs, and costs nothing while paused. The first tick after a pause comes at once (on the next
// pass of the event loop) unless the last tick was less than an interval ago: a key's echo after
// an idle spell waits for no refresh, and a burst of output is still drawn once per refresh.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>

class QWidget;

namespace orvanel {

class FrameClock final : public QObject {
  Q_OBJECT
 public:
  // `view` picks the screen whose refresh rate paces the clock (the primary screen without one).
  FrameClock(QWidget* view, std::function<void()> onTick);

  void resume();
  void pause();
  bool isRunning() const { return timer_.isActive(); }
  uint64_t tickCount() const { return ticks_; }
  // Milliseconds between ticks for the current screen.
  int intervalMs() const;

 private:
  void tick();

  QWidget* view_;
  std::function<void()> onTick_;
  QTimer timer_;  // single shot, armed for the next tick while running
  QElapsedTimer clock_;
  qint64 lastTickMs_ = -1;  // on clock_; -1 before the first tick
  uint64_t ticks_ = 0;
};

}  // namespace orvanel
