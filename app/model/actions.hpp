// The table of user commands that can carry a shortcut: the single source of the menus, the keys
// settings, the keybinding overrides and the chord dispatch. Table order is observable: menus list
// it, and a chord runs the first action that holds it.
#pragma once

#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "keys/shortcut.hpp"

namespace orvanel {

class AppModel;
class Folder;
class LivePane;

enum class KeyWindow { none, main, other };

// What the actions reach beyond the model: the windows, and the features that live in views. A
// feature that is not there finds nothing to act on.
class ActionHost {
 public:
  virtual ~ActionHost() = default;
  virtual KeyWindow keyWindow() const { return KeyWindow::none; }
  // As the window's close button would; a window without one is hidden.
  virtual void closeKeyWindow() {}
  virtual bool quickTerminalIsKey() const { return false; }
  virtual void toggleQuickTerminal() {}
  virtual bool hasSearchSession() const { return false; }
  virtual void beginSearch() {}
  // Moves to the next (+1) or previous (-1) match, wrapping, and sets the model's match index.
  virtual void advanceSearch(int /*step*/) {}
  virtual void startLinkHints() {}
  // The clipboard's terminal text into the focused pane.
  virtual void paste() {}
  // The pane that has the keyboard in a window of its own (the quick terminal, a popped-out
  // pane): copy and paste act there, not on the main window's focused pane the user cannot see.
  virtual std::shared_ptr<LivePane> keyFloatingPane() const { return nullptr; }
  // `panelID` has a live session.
  virtual void popOut(const QUuid& /*panelID*/) {}
  virtual void forkPane(const QUuid& /*panelID*/, Folder* /*rootFolder*/) {}
};

struct TerminalAction {
  enum class Category { terminal, panes, spaces, view, edit };

  QString id;
  QString title;
  Category category;
  std::optional<Shortcut> defaultShortcut;
  std::function<bool(const AppModel&, const ActionHost&)> isEnabled;
  // Does not test isEnabled; with nothing to act on it does nothing.
  std::function<void(AppModel&, ActionHost&)> run;
};

QString categoryRawValue(TerminalAction::Category category);
std::optional<TerminalAction::Category> categoryFromRawValue(const QString& raw);
// Declaration order: Terminal, Panes, Spaces, View, Edit.
const std::vector<TerminalAction::Category>& allCategories();

namespace Actions {

// The 38 actions, built on first use.
const std::vector<TerminalAction>& all();
// Exact, case-sensitive id.
const TerminalAction* action(const QString& id);
bool hasTerminal(const AppModel& model);

}  // namespace Actions

}  // namespace orvanel
