// The one place a chord becomes an action, for every window: an application event filter runs
// the first action in table order whose effective chord a key press gives, and the menus run their
// actions through it too. A chord bound to a key sequence that sends bytes belongs to the focused
// pane first, and so does a chord without Super whose action is disabled.
#pragma once

#include <QObject>

#include <vector>

#include "model/actions.hpp"

class QKeyEvent;

namespace orvanel {

class AppModel;

class ActionDispatcher final : public QObject {
  Q_OBJECT
 public:
  ActionDispatcher(AppModel& model, ActionHost& host, QObject* parent = nullptr);
  ~ActionDispatcher() override;

  // Filters the application's key presses from now on.
  void install();

  // The first action holding the chord, run when enabled. True when some action holds it: the
  // key then goes no further, also when that action is disabled.
  bool dispatch(ChordCode chord);
  bool dispatch(const QKeyEvent& event);
  const TerminalAction* actionFor(ChordCode chord) const;
  // Whether a key press of the chord is the focused pane's (a key sequence with bytes).
  bool belongsToPane(ChordCode chord) const;

  bool isEnabled(const TerminalAction& action) const { return action.isEnabled(model_, host_); }
  // What a menu item does: the action when it is enabled.
  void trigger(const TerminalAction& action);

  AppModel& model() const { return model_; }
  ActionHost& host() const { return host_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuildChords();
  void rebuildSequenceChords();

  struct Entry {
    ChordCode chord;
    const TerminalAction* action;
  };
  AppModel& model_;
  ActionHost& host_;
  std::vector<Entry> entries_;           // bound actions, table order
  std::vector<ChordCode> paneChords_;    // key sequences that send bytes
};

}  // namespace orvanel
