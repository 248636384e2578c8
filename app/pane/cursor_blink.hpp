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
  void start(double intervalSeconds, std::function<bool()> focused, std::function<void()> redraw) {
    timer_ = std::make_unique<QTimer>();
    timer_->setInterval(static_cast<int>(intervalSeconds * 1000.0));
    QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this, focused, redraw] {
      if (focused()) {
        visible = !visible;
        redraw();
      } else if (!visible) {
        visible = true;
        redraw();
      }
    });
    timer_->start();
  }
  void stop() { timer_.reset(); }

 private:
  std::unique_ptr<QTimer> timer_;
};

}  // namespace orvanel
