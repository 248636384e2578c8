#include "pane/surface_view.hpp"

#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>

#include "pane/pane_clipboard.hpp"
#include "pane/pane_mouse.hpp"
#include "pane/panel_session.hpp"

namespace orvanel {

KelSurfaceView::KelSurfaceView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_TransparentForMouseEvents);  // the host view takes the pointer
}

void KelSurfaceView::paintEvent(QPaintEvent* event) {
  auto live = session.lock();
  if (!live) return;
  QVector<QRectF> rects;
  for (const QRect& r : event->region()) rects.push_back(QRectF(r));
  QPainter painter(this);
  live->drawSurface(painter, QRectF(event->rect()), rects);
}

PanelHostView::PanelHostView() : surfaceView_(new KelSurfaceView(this)), mouse_(new PaneMouse(this)) {
  setFocusPolicy(Qt::StrongFocus);
  setAcceptDrops(true);
  setAttribute(Qt::WA_InputMethodEnabled, false);
  setMinimumSize(1, 1);
}

void PanelHostView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  surfaceView_->setGeometry(rect());
  if (auto live = session.lock()) live->syncSize();
}

void PanelHostView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (auto live = session.lock()) live->startIfNeeded();
}

void PanelHostView::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  if (auto live = session.lock()) live->render();
}

void PanelHostView::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  if (auto live = session.lock()) live->render();
}

void PanelHostView::mousePressEvent(QMouseEvent* e) { if (!mouse_->press(e, false)) QWidget::mousePressEvent(e); }
void PanelHostView::mouseDoubleClickEvent(QMouseEvent* e) { if (!mouse_->press(e, true)) QWidget::mousePressEvent(e); }
void PanelHostView::mouseMoveEvent(QMouseEvent* e) { if (!mouse_->move(e)) QWidget::mouseMoveEvent(e); }
void PanelHostView::mouseReleaseEvent(QMouseEvent* e) { if (!mouse_->release(e)) QWidget::mouseReleaseEvent(e); }
void PanelHostView::wheelEvent(QWheelEvent* e) { if (!mouse_->wheel(e)) QWidget::wheelEvent(e); }
void PanelHostView::dragEnterEvent(QDragEnterEvent* e) { acceptDrag(e); }
void PanelHostView::dragMoveEvent(QDragMoveEvent* e) { acceptDrag(e); }
void PanelHostView::dropEvent(QDropEvent* e) { performDrop(session.lock().get(), e); }

// Tab and Backtab belong to the shell, not to focus navigation.
bool PanelHostView::event(QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
      keyPressEvent(key);
      return true;
    }
  }
  return QWidget::event(event);
}

std::optional<kel_key_event_s> PanelHostView::translateKey(int key, Qt::KeyboardModifiers qmods, const QByteArray& text) {
  kel_key_event_s ev{};
  ev.action = KEL_KEY_PRESS;
  uint8_t mods = 0;
  if (qmods & Qt::ShiftModifier) mods |= KEL_MOD_SHIFT;
  if (qmods & Qt::ControlModifier) mods |= KEL_MOD_CONTROL;
  if (qmods & Qt::AltModifier) mods |= KEL_MOD_OPTION;
  if (qmods & Qt::MetaModifier) mods |= KEL_MOD_COMMAND;
  ev.mods = mods;
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: ev.key = KEL_KEY_ENTER; return ev;
    case Qt::Key_Tab: ev.key = KEL_KEY_TAB; return ev;
    case Qt::Key_Backtab: ev.key = KEL_KEY_TAB; ev.mods |= KEL_MOD_SHIFT; return ev;
    case Qt::Key_Backspace: ev.key = KEL_KEY_BACKSPACE; return ev;
    case Qt::Key_Escape: ev.key = KEL_KEY_ESCAPE; return ev;
    case Qt::Key_Up: ev.key = KEL_KEY_UP; return ev;
    case Qt::Key_Down: ev.key = KEL_KEY_DOWN; return ev;
    case Qt::Key_Left: ev.key = KEL_KEY_LEFT; return ev;
    case Qt::Key_Right: ev.key = KEL_KEY_RIGHT; return ev;
    case Qt::Key_Home: ev.key = KEL_KEY_HOME; return ev;
    case Qt::Key_End: ev.key = KEL_KEY_END; return ev;
    case Qt::Key_PageUp: ev.key = KEL_KEY_PAGE_UP; return ev;
    case Qt::Key_PageDown: ev.key = KEL_KEY_PAGE_DOWN; return ev;
    case Qt::Key_Insert: ev.key = KEL_KEY_INSERT; return ev;
    case Qt::Key_Delete: ev.key = KEL_KEY_DELETE; return ev;
    default: break;
  }
  if (key >= Qt::Key_F1 && key <= Qt::Key_F35) {
    ev.key = KEL_KEY_FUNCTION;
    ev.function_number = static_cast<uint8_t>(key - Qt::Key_F1 + 1);
    return ev;
  }
  // Character keys: the code point is the unshifted character; text only when printable.
  const QString chars = QString::fromUtf8(text);
  const bool printable = !chars.isEmpty() && chars.at(0).isPrint();
  uint32_t cp = 0;
  if (key >= Qt::Key_A && key <= Qt::Key_Z) {
    cp = 'a' + (key - Qt::Key_A);
  } else if (printable) {
    cp = chars.toUcs4().value(0);
  } else if (key > 0 && key < 0x110000 && !(key >= 0xD800 && key <= 0xDFFF)) {
    cp = static_cast<uint32_t>(QChar::toLower(static_cast<char32_t>(key)));
  } else {
    return std::nullopt;
  }
  ev.key = KEL_KEY_CHARACTER;
  ev.codepoint = cp;
  return ev;
}

void PanelHostView::keyPressEvent(QKeyEvent* event) {
  auto live = session.lock();
  if (!live) return QWidget::keyPressEvent(event);
  const QByteArray text = event->text().toUtf8();
  auto translated = translateKey(event->key(), event->modifiers(), text);
  if (!translated) return QWidget::keyPressEvent(event);
  kel_key_event_s ev = *translated;
  if (event->isAutoRepeat()) ev.action = KEL_KEY_REPEAT;
  const bool printable = !event->text().isEmpty() && event->text().at(0).isPrint();
  if (ev.key == KEL_KEY_CHARACTER && printable) {
    ev.text = text.constData();
    ev.text_len = static_cast<size_t>(text.size());
  }
  live->sendKey(ev);
  event->accept();
}

}  // namespace orvanel
