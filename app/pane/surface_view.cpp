/*
 * Hands a pane's Qt events to the objects that deal with them, and draws the pane through its
 * session. The host view receives keys, focus, pointer and drops; the surface view fills it and
 * only paints. Both hold the session weakly and lock it anew for each event, so an event that
 * arrives after the session is gone skips the session's part. Pointer positions used for links are
 * first mapped into the surface view's coordinates. Handlers that report an event as not taken let
 * it fall through to QWidget.
 */
#include "pane/surface_view.hpp"

#include <QCursor>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>

#include "pane/link_hover.hpp"
#include "pane/pane_clipboard.hpp"
#include "pane/pane_context_menu.hpp"
#include "pane/pane_mouse.hpp"
#include "pane/panel_session.hpp"

namespace orvanel {

KelSurfaceView::KelSurfaceView(QWidget* parent) : QWidget(parent) {
  // Qt no longer clears the area before paintEvent, so drawing has to cover every pixel of the
  // region it is given.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_TransparentForMouseEvents);  // the host view takes the pointer
}

void KelSurfaceView::paintEvent(QPaintEvent* event) {
  auto live = session.lock();
  if (!live) return;
  QVector<QRectF> rects;
  // The separate rectangles go along with the bounding one: two small changes in opposite corners
  // give two small rectangles, while event->rect() spans everything between them.
  for (const QRect& r : event->region()) rects.push_back(QRectF(r));
  QPainter painter(this);
  live->drawSurface(painter, QRectF(event->rect()), rects);
}

// The members are built in declaration order, so keyboard_ does not exist yet while the helpers
// receive `this`; their constructors must not use it.
PanelHostView::PanelHostView()
    : surfaceView_(new KelSurfaceView(this)), mouse_(new PaneMouse(this)), links_(new PaneLinks(this)),
      contextMenu_(new PaneContextMenu(this)) {
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);  // the link under the pointer while the link modifier is held
  setAcceptDrops(true);
  setAttribute(Qt::WA_InputMethodEnabled, true);
  setMinimumSize(1, 1);
}

void PanelHostView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The surface view takes its new size first, so that it is already in place when the session
  // syncs.
  surfaceView_->setGeometry(rect());
  if (auto live = session.lock()) live->syncSize();
}

void PanelHostView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (auto live = session.lock()) live->viewShown();
}

void PanelHostView::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  if (auto live = session.lock()) {
    // A live session may have no surface; the report is then skipped, but render() still runs.
    if (live->surface()) kel_surface_report_focus(live->surface(), true);
    live->render();
  }
}

void PanelHostView::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  keyboard_.focusLost();
  // The link modifier's release now goes elsewhere (Super+F takes the keyboard to the find bar);
  // an underline kept here would outlive it.
  links_->clearHoveredLink();
  if (auto live = session.lock()) {
    if (live->surface()) kel_surface_report_focus(live->surface(), false);
    live->render();
  }
}

void PanelHostView::mousePressEvent(QMouseEvent* e) {
  // The click goes to the link code only with the left button and the modifier held. When no link
  // takes it, it carries on as an ordinary press.
  if (e->button() == Qt::LeftButton && (e->modifiers() & PaneLinks::kLinkModifier) &&
      links_->clickLink(surfaceView_->mapFrom(this, e->position()))) {
    return;
  }
  if (!mouse_->press(e, false)) QWidget::mousePressEvent(e);
}
// The flag marks a double click. An untaken one goes to the base class as a press, which is also
// what QWidget does with double clicks by default.
void PanelHostView::mouseDoubleClickEvent(QMouseEvent* e) { if (!mouse_->press(e, true)) QWidget::mousePressEvent(e); }
void PanelHostView::mouseMoveEvent(QMouseEvent* e) {
  // The hover is refreshed whether or not the mouse handler then takes the move.
  links_->refreshHoveredLink(surfaceView_->mapFrom(this, e->position()), e->modifiers());
  if (!mouse_->move(e)) QWidget::mouseMoveEvent(e);
}
void PanelHostView::leaveEvent(QEvent* e) {
  links_->clearHoveredLink();
  QWidget::leaveEvent(e);
}
void PanelHostView::mouseReleaseEvent(QMouseEvent* e) { if (!mouse_->release(e)) QWidget::mouseReleaseEvent(e); }
void PanelHostView::wheelEvent(QWheelEvent* e) { if (!mouse_->wheel(e)) QWidget::wheelEvent(e); }
void PanelHostView::dragEnterEvent(QDragEnterEvent* e) { acceptDrag(e); }
void PanelHostView::dragMoveEvent(QDragMoveEvent* e) { acceptDrag(e); }
// The temporary shared pointer lasts until the full expression ends, so the session stays alive
// during the drop; the pointer passed is null when the session is gone.
void PanelHostView::dropEvent(QDropEvent* e) { performDrop(session.lock().get(), e); }
void PanelHostView::contextMenuEvent(QContextMenuEvent* e) { contextMenu_->popup(e); }

// Tab and Backtab belong to the shell, not to focus navigation; the pane's keys come before the
// app's shortcuts.
bool PanelHostView::event(QEvent* event) {
  // The window moved to a screen of another scale: the cells are drawn and reported at the new one.
  if (event->type() == QEvent::ScreenChangeInternal) {
    // There is no return here, because the base class has to see the screen change too.
    if (auto live = session.lock()) live->rescaleToWindow();
  }
  if (event->type() == QEvent::ShortcutOverride && keyboard_.takesShortcut(static_cast<QKeyEvent*>(event))) {
    // Accepting the override makes Qt send the key as an ordinary KeyPress instead of triggering
    // the shortcut.
    event->accept();
    return true;
  }
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // QWidget::event would try a focus move before calling keyPressEvent, so these two are passed
    // on directly.
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
      keyPressEvent(key);
      return true;
    }
  }
  return QWidget::event(event);
}

void PanelHostView::keyPressEvent(QKeyEvent* event) {
  // Hint keys come first: one that is taken here reaches neither the link underline nor the shell.
  if (links_->handleHintKey(event)) return;
  followLinkModifier(event);
  if (!keyboard_.keyPress(event)) QWidget::keyPressEvent(event);
}

void PanelHostView::keyReleaseEvent(QKeyEvent* event) {
  followLinkModifier(event);
  if (!keyboard_.keyRelease(event)) QWidget::keyReleaseEvent(event);
}

// Pressing or releasing the link modifier over a link shows or hides its underline at once.
void PanelHostView::followLinkModifier(QKeyEvent* event) {
  const int key = event->key();
  if (key != Qt::Key_Meta && key != Qt::Key_Super_L && key != Qt::Key_Super_R) return;
  // A key event carries no pointer position, so the cursor is asked for it.
  const QPointF p = surfaceView_->mapFromGlobal(QCursor::pos());
  const bool down = event->type() == QEvent::KeyPress;
  // modifiers() does not reliably count the key that is itself changing, so its bit is set or
  // cleared by hand. With Shift held, pressing Super gives Shift plus the link modifier, and
  // releasing it gives Shift alone.
  const Qt::KeyboardModifiers mods = down ? event->modifiers() | PaneLinks::kLinkModifier
                                          : event->modifiers() & ~PaneLinks::kLinkModifier;
  links_->refreshHoveredLink(p, mods);
}

void PanelHostView::inputMethodEvent(QInputMethodEvent* event) { keyboard_.inputMethod(event); }

QVariant PanelHostView::inputMethodQuery(Qt::InputMethodQuery query) const {
  const QVariant answer = keyboard_.inputMethodQuery(query);
  // An invalid answer means the keyboard has none for this query, and QWidget's is used.
  return answer.isValid() ? answer : QWidget::inputMethodQuery(query);
}

}  // namespace orvanel
