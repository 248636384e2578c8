// The X window the GPU renderer draws a pane into: a child of the pane's top-level X window,
// kept over the surface view's rectangle and shown with it. Qt does not know it, so Qt's own
// moving and reparenting of native windows cannot take it from under the renderer.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace orvanel {

class GpuWindow final : public QObject {
 public:
  // None (id 0) without an X server, or before the view's top-level window exists.
  explicit GpuWindow(QWidget* view);
  ~GpuWindow() override;

  unsigned long id() const { return window_; }
  void* display() const { return display_; }
  // The top-level window it hangs off changed: a new X window is needed.
  std::function<void()> onParentWindowChanged;
  // Shown again or uncovered: the frame must be drawn again.
  std::function<void()> onExposed;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watchAncestors();
  void follow();

  QPointer<QWidget> view_;
  void* display_ = nullptr;
  unsigned long window_ = 0;
  unsigned long parent_ = 0;
  bool mapped_ = false;
  QList<QPointer<QWidget>> watched_;
};

}  // namespace orvanel
