// A pane's frame clock: ticks on the main thread at the refresh rate of the pane's screen while it
// runs, and costs nothing while paused. Frames are paced by credit: one comes back per interval,
// up to two. After an idle spell a frame is drawn at once and so is the next one (a key's own
// frame, then its echo a millisecond later); under steady output it is one per refresh.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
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

  QPointer<QWidget> view_;  // the view may go before the clock
  std::function<void()> onTick_;
  // Brings the credit up to now on clock_.
  void refill();

  static constexpr double kBurst = 2.0;
  QTimer timer_;  // single shot, armed for the next tick while running
  QElapsedTimer clock_;
  double credit_ = kBurst;
  qint64 creditAtMs_ = 0;  // on clock_
  uint64_t ticks_ = 0;
};

}  // namespace orvanel
