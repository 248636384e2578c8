// Super is the command key here. Qt's text fields type the character of a Super chord that no
// action or menu item took ("z" for Super+Z with nothing to undo); a command nobody holds does
// nothing instead, as it does in a pane. The clipboard chords are the exception: in a field they
// edit the field.
#pragma once

#include <QObject>

class QKeyEvent;

namespace orvanel {

class CommandChordGuard final : public QObject {
 public:
  // Filters the application's keys. Install it before the action dispatcher, so that it sees
  // only what the dispatcher left.
  explicit CommandChordGuard(QObject* parent = nullptr);

  // Whether a key press sent to `target` is a Super chord that would be typed as text.
  static bool swallows(const QObject* target, const QKeyEvent& event);

  enum class FieldEdit { copy, cut, paste, selectAll };
  // Runs the step on the editable text field that has the keyboard; false when none has it.
  // Copy and Paste offer themselves to it first: a paste meant for the field and sent to the
  // pane would run a clipboard that ends in a newline in the shell.
  static bool editFocusedField(FieldEdit step);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace orvanel
