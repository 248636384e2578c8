#include "keys/dead_key_guard.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QTimer>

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
  // The platform hands a key to the input method only while the focus object accepts one.
  if (passingBy_ && event->type() == QEvent::InputMethodQuery) {
    auto* query = static_cast<QInputMethodQueryEvent*>(event);
    // Asked together with the hints, which mean nothing to an input method that is off.
    if (query->queries() & Qt::ImEnabled && !(query->queries() & ~(Qt::ImEnabled | Qt::ImHints))) {
      query->setValue(Qt::ImEnabled, false);
      query->setValue(Qt::ImHints, int(Qt::ImhNone));
      query->accept();
      return true;
    }
  }
  return false;
}

// The composition stays as it is: the chord's action decides where the keyboard goes next.
void DeadKeyGuard::passInputMethodBy() {
  QInputMethod* im = QGuiApplication::inputMethod();
  if (passingBy_ || !im) return;
  passingBy_ = true;
  im->update(Qt::ImEnabled);
  // Back once the platform has filtered this key, which it does as soon as this filter returns.
  QTimer::singleShot(0, this, [this] {
    passingBy_ = false;
    if (QInputMethod* im = QGuiApplication::inputMethod()) im->update(Qt::ImEnabled);
  });
}

bool DeadKeyGuard::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  if (type != "xcb_generic_event_t") return false;
  if ((static_cast<const xcb_generic_event_t*>(message)->response_type & 0x7f) != XCB_KEY_PRESS) return false;
  const auto* key = static_cast<const xcb_key_press_event_t*>(message);
  if (key->state & XCB_MOD_MASK_4) passInputMethodBy();
  if (preeditOpen_) return false;
  if (!(key->state & (XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4))) return false;
  if (QInputMethod* im = QGuiApplication::inputMethod()) im->reset();
  return false;
}

}  // namespace orvanel
