/*
 * An application-wide event filter that stops Super chords from being typed into Qt text fields.
 * eventFilter asks swallows() whether a key press would insert text; if so it runs the matching
 * clipboard or select-all step on the focused field, and ends the event either way.
 */
#include "keys/command_chord_guard.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <optional>

#include "keys/shortcut.hpp"

namespace orvanel {

namespace {

template <typename Field>
bool edit(Field* field, CommandChordGuard::FieldEdit step) {
  // A null field is the normal case: editFocusedField tries three casts, and at most one fits.
  // Read-only fields are refused for every step, copy included.
  if (!field || field->isReadOnly()) return false;
  switch (step) {
    case CommandChordGuard::FieldEdit::copy: field->copy(); break;
    case CommandChordGuard::FieldEdit::cut: field->cut(); break;
    case CommandChordGuard::FieldEdit::paste: field->paste(); break;
    case CommandChordGuard::FieldEdit::selectAll: field->selectAll(); break;
  }
  return true;
}

// The Super chords of the standard clipboard and select-all items. By the keys' code, so that
// they hold under any keyboard layout.
std::optional<CommandChordGuard::FieldEdit> fieldEditFor(const QKeyEvent& event) {
  const auto code = Shortcut::codeOf(event);
  if (!code) return std::nullopt;
  static const struct {
    const char* chord;
    CommandChordGuard::FieldEdit step;
  } chords[] = {{"cmd+c", CommandChordGuard::FieldEdit::copy},
                {"cmd+x", CommandChordGuard::FieldEdit::cut},
                {"cmd+v", CommandChordGuard::FieldEdit::paste},
                {"cmd+a", CommandChordGuard::FieldEdit::selectAll}};
  for (const auto& c : chords) {
    if (Shortcut::parse(QLatin1String(c.chord))->code() == code) return c.step;
  }
  return std::nullopt;
}

}  // namespace

CommandChordGuard::CommandChordGuard(QObject* parent) : QObject(parent) {
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

bool CommandChordGuard::swallows(const QObject* target, const QKeyEvent& event) {
  // A chord without printable text would insert nothing, so it passes on to the field.
  if (!(event.modifiers() & Qt::MetaModifier) || event.text().isEmpty() || !event.text().front().isPrint()) return false;
  return target && (target->inherits("QLineEdit") || target->inherits("QTextEdit") || target->inherits("QPlainTextEdit"));
}

bool CommandChordGuard::editFocusedField(FieldEdit step) {
  // focusWidget() belongs to QApplication; under a plain QGuiApplication or with no application
  // there is no field to edit.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
  QWidget* focus = QApplication::focusWidget();
  return edit(qobject_cast<QLineEdit*>(focus), step) || edit(qobject_cast<QTextEdit*>(focus), step) ||
         edit(qobject_cast<QPlainTextEdit*>(focus), step);
}

bool CommandChordGuard::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  const auto& key = *static_cast<QKeyEvent*>(event);
  if (!swallows(watched, key)) return false;
  // The step acts on the focused widget, so a press sent to another field is swallowed without
  // editing anything.
  if (watched == QApplication::focusWidget()) {
    if (const auto step = fieldEditFor(key)) editFocusedField(*step);
  }
  return true;
}

}  // namespace orvanel
