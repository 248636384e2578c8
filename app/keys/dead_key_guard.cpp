#include "keys/dead_key_guard.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>

#include <xcb/xcb.h>

namespace orvanel {

DeadKeyGuard::DeadKeyGuard(QObject* parent) : QObject(parent) {
  if (QCoreApplication* app = QCoreApplication::instance()) {
    app->installNativeEventFilter(this);
    app->installEventFilter(this);
  }
}

DeadKeyGuard::~DeadKeyGuard() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
}

bool DeadKeyGuard::eventFilter(QObject*, QEvent* event) {
  if (event->type() == QEvent::InputMethod) {
    preeditOpen_ = !static_cast<QInputMethodEvent*>(event)->preeditString().isEmpty();
  }
  return false;
}

bool DeadKeyGuard::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  if (type != "xcb_generic_event_t" || preeditOpen_) return false;
  if ((static_cast<const xcb_generic_event_t*>(message)->response_type & 0x7f) != XCB_KEY_PRESS) return false;
  const auto* key = static_cast<const xcb_key_press_event_t*>(message);
  if (!(key->state & (XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4))) return false;
  if (QInputMethod* im = QGuiApplication::inputMethod()) im->reset();
  return false;
}

}  // namespace orvanel
