/*
 * Scans the top-level windows and stops at the first one that counts as seen.
 */
#include "platform/app_visibility.hpp"

#include <QGuiApplication>
#include <QWindow>

namespace orvanel::AppVisibility {

bool anyWindowVisible() {
  // A missing or non-GUI application fails the cast, so the answer is false without asking for
  // windows.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
  const bool offscreen = QGuiApplication::platformName() == QLatin1String("offscreen");
  for (const QWindow* window : QGuiApplication::topLevelWindows()) {
    if (!window->isVisible() || (window->windowStates() & Qt::WindowMinimized)) continue;
    if (offscreen || window->isExposed()) return true;
  }
  return false;
}

}  // namespace orvanel::AppVisibility
