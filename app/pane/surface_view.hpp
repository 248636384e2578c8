// The pane's views: the host view that takes keys and follows the window, and the surface view
// inside it that shows the frames of either renderer.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>

#include "capi/kel.h"
#include "pane/pane_keyboard.hpp"

namespace orvanel {

class PaneLinks;
class PaneContextMenu;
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
  // Link hover, peek, menu actions and keyboard hints.
  PaneLinks* links() const { return links_; }
  PaneContextMenu* contextMenu() const { return contextMenu_; }

  // Ctrl+Shift+C copies; Ctrl+Shift+V and Shift+Insert paste. The app wires them.
  std::function<void()> onCopyRequested;
  std::function<void()> onPasteRequested;
  PaneKeyboard& keyboard() { return keyboard_; }
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void followLinkModifier(QKeyEvent* event);
  KelSurfaceView* surfaceView_;
  PaneMouse* mouse_;
  PaneLinks* links_;
  PaneContextMenu* contextMenu_;
  PaneKeyboard keyboard_{*this};
};

}  // namespace orvanel
