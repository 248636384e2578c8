#include "keys/command_chord_guard.hpp"

#include <QCoreApplication>
#include <QKeyEvent>

namespace orvanel {

CommandChordGuard::CommandChordGuard(QObject* parent) : QObject(parent) {
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

bool CommandChordGuard::swallows(const QObject* target, const QKeyEvent& event) {
  if (!(event.modifiers() & Qt::MetaModifier) || event.text().isEmpty() || !event.text().front().isPrint()) return false;
  return target && (target->inherits("QLineEdit") || target->inherits("QTextEdit") || target->inherits("QPlainTextEdit"));
}

bool CommandChordGuard::eventFilter(QObject* watched, QEvent* event) {
  return event->type() == QEvent::KeyPress && swallows(watched, *static_cast<QKeyEvent*>(event));
}

}  // namespace orvanel
