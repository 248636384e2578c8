// The cursor's blink phase on the GPU path: a repeating timer flips it while the pane has focus
// and holds it visible otherwise.
#pragma once

#include <QTimer>

#include <functional>
#include <memory>

namespace orvanel {

class CursorBlink {
 public:
  bool visible = true;
  bool running() const { return timer_ != nullptr; }
  // False while the timer rests: a pane without focus has nothing to flip once its cursor shows,
  // and every pane of a workspace firing for nothing woke the app dozens of times a second.
  bool armed() const { return timer_ && timer_->isActive(); }
  void start(double intervalSeconds, std::function<bool()> focused, std::function<void()> redraw) {
    timer_ = std::make_unique<QTimer>();
    timer_->setInterval(static_cast<int>(intervalSeconds * 1000.0));
    QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this, focused, redraw] {
      if (focused()) {
        visible = !visible;
        redraw();
        return;
      }
      timer_->stop();
      if (!visible) {
        visible = true;
        redraw();
      }
    });
    timer_->start();
  }
  // The pane has focus again: a resting timer takes up the blinking.
  void wake() {
    if (timer_ && !timer_->isActive()) timer_->start();
  }
  void stop() { timer_.reset(); }

 private:
  std::unique_ptr<QTimer> timer_;
};

}  // namespace orvanel
