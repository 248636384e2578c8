/*
 * Scans the application's top-level widgets afresh on each call, so no cached window pointer can
 * dangle.
 */
#include "platform/main_window_lookup.hpp"

#include <QApplication>
#include <QWidget>

namespace orvanel {

QWidget* findMainWindow() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == QLatin1String("main")) return w;
  }
  return nullptr;
}

}  // namespace orvanel
