/*
 * Builds the menu bar from fixed items, which run a callback, and from items generated out of the
 * action table, which run through the dispatcher. Both kinds are made by addFixed, and setChord
 * writes their shortcut and the chord shown after the tab. Model signals and the opening of a menu
 * lead to refresh, which updates enabled states and the undo titles. A change of key bindings
 * rewrites the chords of items found by title, so the part of an item's text before the tab serves
 * as its key.
 */
#include "shell/main_menu.hpp"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QWidget>

#include "model/app_model.hpp"
#include "shell/action_dispatcher.hpp"

namespace orvanel {

// The text up to the first tab, so "Undo\tSuper+Z" gives "Undo"; a text without a tab comes back
// whole.
QString menuItemTitle(const QAction* item) { return item->text().section(QLatin1Char('\t'), 0, 0); }

namespace {

// Qt would show the Super key as "Meta": the chord column is the text after the tab, in the
// names people know ("Super+Shift+D").
void setChord(QAction* item, const std::optional<Shortcut>& shortcut) {
  // Both no shortcut and a shortcut without a key sequence end as nullopt, which clears the item's
  // shortcut and its chord column.
  const auto sequence = shortcut ? shortcut->keySequence() : std::nullopt;
  item->setShortcut(sequence.value_or(QKeySequence()));
  // The old chord is cut off first, so repeated calls replace the column instead of adding
  // another.
  const QString title = menuItemTitle(item);
  item->setText(sequence ? title + QLatin1Char('\t') + shortcut->displayText() : title);
}

// Depth first: an item that opens a submenu is visited itself, then the submenu's items.
void walk(QMenu* menu, const std::function<void(QAction*)>& visit) {
  for (QAction* item : menu->actions()) {
    visit(item);
    if (QMenu* sub = item->menu()) walk(sub, visit);
  }
}

}  // namespace

// The bar is the QObject parent and so deletes this object with itself. The commands are taken
// over here and tested for being set only when an item is triggered. undo_ and redo_ must exist
// before the closing refresh, which uses both without a null test.
MainMenu::MainMenu(QMenuBar& bar, ActionDispatcher& dispatcher, ShellCommands commands)
    : QObject(&bar), bar_(bar), dispatcher_(dispatcher), model_(dispatcher.model()), commands_(std::move(commands)) {
  using Category = TerminalAction::Category;
  QMenu* app = addMenu(QStringLiteral("Orvanel"));
  addFixed(app, QStringLiteral("About Orvanel"), {}, [] {
    QMessageBox::about(QApplication::activeWindow(), QStringLiteral("About Orvanel"),
                       QStringLiteral("Orvanel %1").arg(QApplication::applicationVersion()));
  });
  app->addSeparator();
  addFixed(app, QStringLiteral("Check for Updates\u2026"), {}, [this] {
    if (commands_.checkForUpdates) commands_.checkForUpdates();
  });
  addFixed(app, QStringLiteral("Install \u2018orvanel\u2019 Command in PATH\u2026"), {}, [this] {
    if (commands_.installCommandLineTool) commands_.installCommandLineTool();
  });
  app->addSeparator();
  addFixed(app, QStringLiteral("Settings\u2026"), QStringLiteral("cmd+,"), [this] {
    if (commands_.showSettings) commands_.showSettings();
  });
  app->addSeparator();
  addFixed(app, QStringLiteral("Hide Orvanel"), QStringLiteral("cmd+h"), [] {
    // Minimizes the visible windows rather than hiding them, so they keep their task bar entries;
    // open menus are top-level widgets too and are left out.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible() && w->isWindow() && !w->inherits("QMenu")) w->showMinimized();
    }
  });
  addFixed(app, QStringLiteral("Quit Orvanel"), QStringLiteral("cmd+q"), [this] {
    if (commands_.quit) commands_.quit();
  });

  QMenu* file = addMenu(QStringLiteral("File"));
  addActions(file, static_cast<int>(Category::terminal));
  file->addSeparator();
  addActions(file, static_cast<int>(Category::view));
  file->addSeparator();
  addActions(file, static_cast<int>(Category::panes));
  file->addSeparator();
  // Until the sidebar's folder menu and the command bar offer it, its only way in.
  addFixed(file, QStringLiteral("New Worktree Terminal"), {}, [this] { model_.createWorktreeTerminal(); });

  QMenu* edit = addMenu(QStringLiteral("Edit"));
  // A focused text field takes the step first; otherwise the close-undo stack does.
  undo_ = addFixed(edit, QStringLiteral("Undo"), QStringLiteral("cmd+z"), [this] {
    // The argument is false for undo and true for redo; the close stack is touched only when no
    // text field took the step.
    if (!model_.forwardTextUndo(false)) model_.reopenClosed();
  });
  redo_ = addFixed(edit, QStringLiteral("Redo"), QStringLiteral("shift+cmd+z"), [this] {
    if (!model_.forwardTextUndo(true)) model_.redoClose();
  });
  edit->addSeparator();
  addActions(edit, static_cast<int>(Category::edit));

  QMenu* go = addMenu(QStringLiteral("Go"));
  addActions(go, static_cast<int>(Category::spaces));

  QMenu* window = addMenu(QStringLiteral("Window"));
  addFixed(window, QStringLiteral("Minimize"), QStringLiteral("cmd+m"), [] {
    if (QWidget* w = QApplication::activeWindow()) w->showMinimized();
  });

  if (auto* gui = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    connect(gui, &QApplication::focusChanged, this, [this] { refreshUndoEnabled(); });
  }
  // The list compiles only while these signals share one signature, because auto must deduce a
  // single type; one with other parameters needs its own connect.
  for (auto signal : {&AppModel::canReopenClosedChanged, &AppModel::canRedoCloseChanged,
                      &AppModel::selectedTerminalIDChanged, &AppModel::itemsChanged}) {
    connect(&model_, signal, this, [this] { refresh(); });
  }
  connect(&model_.keybindings(), &Keybindings::overridesChanged, this,
          [this] { applyShortcutsToMenu(bar_, model_.keybindings()); });
  refresh();
}

QMenu* MainMenu::addMenu(const QString& title) {
  QMenu* menu = bar_.addMenu(title);
  // Enabled tests read state that tells nobody (a search session, the key window).
  connect(menu, &QMenu::aboutToShow, this, [this] { refresh(); });
  return menu;
}

// The chord is text for Shortcut::parse; an empty one leaves the item without a shortcut.
// addActions passes an empty chord and sets the bound one itself.
QAction* MainMenu::addFixed(QMenu* menu, const QString& title, const QString& chord, std::function<void()> run) {
  QAction* item = menu->addAction(title);
  // Fixed items are outside the action table and keep Qt's shortcuts, in every window; a chord
  // an action also holds goes to the action (the dispatcher takes it first).
  item->setShortcutContext(Qt::ApplicationShortcut);
  if (!chord.isEmpty()) setChord(item, Shortcut::parse(chord));
  connect(item, &QAction::triggered, this, std::move(run));
  return item;
}

void MainMenu::addActions(QMenu* menu, int category) {
  for (const TerminalAction& action : Actions::all()) {
    if (static_cast<int>(action.category) != category) continue;
    // The lambda keeps this pointer for the life of the item, so the entries of the action table
    // must stay where they are.
    const TerminalAction* a = &action;
    QAction* item = addFixed(menu, action.title, {}, [this, a] { dispatcher_.trigger(*a); });
    // Shown only: the dispatcher runs the chord.
    item->setShortcutContext(Qt::WidgetShortcut);
    setChord(item, model_.keybindings().shortcut(action));
    // Keyed by id, so refresh finds the item whatever its title or chord column says.
    items_.insert(action.id, item);
  }
}

// Actions whose category has no menu have no item here and are skipped.
void MainMenu::refresh() {
  for (const TerminalAction& action : Actions::all()) {
    if (QAction* item = items_.value(action.id)) item->setEnabled(dispatcher_.isEnabled(action));
  }
  undo_->setText(model_.canReopenClosed() ? QStringLiteral("Undo Close") : QStringLiteral("Undo"));
  // setText has just replaced the whole text, chord column included, so the chord must be set
  // again after it.
  setChord(undo_, Shortcut::parse(QStringLiteral("cmd+z")));
  redo_->setText(model_.canRedoClose() ? QStringLiteral("Redo Close") : QStringLiteral("Redo"));
  setChord(redo_, Shortcut::parse(QStringLiteral("shift+cmd+z")));
  refreshUndoEnabled();
}

// A focus change calls this alone, without going through the action table; refresh ends with it so
// that both paths give the same result.
void MainMenu::refreshUndoEnabled() {
  // A disabled item takes no chord: a focused field must get its undo with nothing closed.
  const bool field = AppModel::editableTextHasFocus();
  undo_->setEnabled(field || model_.canReopenClosed());
  redo_->setEnabled(field || model_.canRedoClose());
}

// Items are matched by title, and one whose title is not in the action table keeps its chord, as
// "Minimize" does if no action bears that name. An action that has lost its binding gets its
// item's chord cleared.
void applyShortcutsToMenu(QMenuBar& bar, const Keybindings& keybindings) {
  QHash<QString, const TerminalAction*> byTitle;
  for (const TerminalAction& action : Actions::all()) {
    // Among actions with the same title the first in table order is used.
    if (!byTitle.contains(action.title)) byTitle.insert(action.title, &action);
  }
  for (QAction* top : bar.actions()) {
    // An entry placed directly on the bar has no menu and is passed over.
    if (QMenu* menu = top->menu()) {
      walk(menu, [&](QAction* item) {
        if (const TerminalAction* action = byTitle.value(menuItemTitle(item))) setChord(item, keybindings.shortcut(*action));
      });
    }
  }
}

}  // namespace orvanel
