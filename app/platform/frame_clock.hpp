// A pane's frame clock: ticks on the main thread once per refresh of the pane's screen while it
// runs, and costs nothing while paused.
#pragma once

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
  QWidget* view_;
  std::function<void()> onTick_;
  QTimer timer_;
  uint64_t ticks_ = 0;
};

}  // namespace orvanel
