// The pane's views: the host view that takes keys and follows the window, and the surface view
// inside it that the software renderer paints.
#pragma once

#include <QWidget>

#include <memory>
#include <optional>

#include "capi/kel.h"

namespace orvanel {

class PaneMouse;
class PanelSession;

class KelSurfaceView final : public QWidget {
 public:
  explicit KelSurfaceView(QWidget* parent);
  std::weak_ptr<PanelSession> session;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class PanelHostView final : public QWidget {
 public:
  PanelHostView();
  std::weak_ptr<PanelSession> session;
  KelSurfaceView* surfaceView() const { return surfaceView_; }
  PaneMouse* mouse() const { return mouse_; }

  // The key as the core's key encoder takes it; none for keys this view leaves alone.
  static std::optional<kel_key_event_s> translateKey(int key, Qt::KeyboardModifiers mods, const QByteArray& text);

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  KelSurfaceView* surfaceView_;
  PaneMouse* mouse_;
};

}  // namespace orvanel
