// The main window's menu bar, generated from the action table: "Orvanel" (about, updates, the
// command-line tool, settings, quit), "File" (Terminal | View | Panes actions), "Edit" (undo and
// redo of closing, then the Edit actions), "Go" (the Spaces actions) and "Window". Items show the
// effective chords; the dispatcher runs them, so Qt's shortcut machinery never does.
#pragma once

#include <QHash>
#include <QObject>

#include <functional>

class QAction;
class QMenu;
class QMenuBar;

namespace orvanel {

class ActionDispatcher;
class AppModel;
class Keybindings;

// What the fixed items do; an unset one does nothing.
struct ShellCommands {
  std::function<void()> checkForUpdates;
  std::function<void()> installCommandLineTool;
  std::function<void()> showSettings;
  std::function<void()> quit;
};

class MainMenu final : public QObject {
  Q_OBJECT
 public:
  MainMenu(QMenuBar& bar, ActionDispatcher& dispatcher, ShellCommands commands);

  // The generated item of an action id; null for others.
  QAction* item(const QString& actionID) const { return items_.value(actionID); }
  QAction* undoItem() const { return undo_; }
  QAction* redoItem() const { return redo_; }
  // Enabled states and the undo titles, from the model as it is now.
  void refresh();

 private:
  QMenu* addMenu(const QString& title);
  void addActions(QMenu* menu, int category);
  QAction* addFixed(QMenu* menu, const QString& title, const QString& chord, std::function<void()> run);
  void refreshUndoEnabled();

  QMenuBar& bar_;
  ActionDispatcher& dispatcher_;
  AppModel& model_;
  ShellCommands commands_;
  QHash<QString, QAction*> items_;
  QAction* undo_ = nullptr;
  QAction* redo_ = nullptr;
};

// An item's title without the chord shown after it.
QString menuItemTitle(const QAction* item);

// Every item of the menus, at any depth, titled exactly like an action gets that action's
// effective chord, or none when it is unbound; other items are left alone.
void applyShortcutsToMenu(QMenuBar& bar, const Keybindings& keybindings);

}  // namespace orvanel
