// Super is the command key here. Qt's text fields type the character of a Super chord that no
// action or menu item took ("z" for Super+Z with nothing to undo); a command nobody holds does
// nothing instead, as it does in a pane.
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

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace orvanel
