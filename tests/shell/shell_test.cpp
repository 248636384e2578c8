// The app shell offscreen: chords through the dispatcher, the generated menu bar, the tray menu,
// the status item, the start-up task, quitting and the quit panel, and the environment a child
// of the app inherits.
#include <QAction>
#include <QClipboard>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

#include "agents/status_center.hpp"
#include "agents_fakes.hpp"
#include "model/floating_panes.hpp"
#include "platform/app_build.hpp"
#include "keys/command_chord_guard.hpp"
#include "shell/action_dispatcher.hpp"
#include "shell/app_shell.hpp"
#include "shell/launcher_badge.hpp"
#include "shell/main_menu.hpp"
#include "shell/menu_bar_extra.hpp"
#include "shell/progress_ring_view.hpp"
#include "shell/quit_panel.hpp"
#include "shell/startup_task.hpp"
#include "pane/surface_view.hpp"
#include "shell_fixture.hpp"

namespace orvanel {
namespace {

using testing::ShellModel;

class NoWindows final : public ActionHost {
 public:
  void paste() override { ++pastes; }
  int pastes = 0;
};

// A main window with the dispatcher filtering the application's keys.
struct ShellWindow {
  ShellModel s;
  NoWindows host;
  ActionDispatcher dispatcher{*s.model, host};
  QMainWindow window;
  QLineEdit* field = new QLineEdit(&window);
  MainMenu* menu = nullptr;
  ShellCommands commands;

  ShellWindow() {
    window.setObjectName(QStringLiteral("main"));
    window.setCentralWidget(field);
    menu = new MainMenu(*window.menuBar(), dispatcher, commands);
    dispatcher.install();
    window.show();
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    field->setFocus();
  }
  AppModel& model() { return *s.model; }
  QStringList menuTexts(const QString& title) const {
    for (QAction* top : window.menuBar()->actions()) {
      if (top->text() != title) continue;
      QStringList out;
      for (QAction* item : top->menu()->actions()) out << (item->isSeparator() ? QStringLiteral("-") : menuItemTitle(item));
      return out;
    }
    return {QStringLiteral("<no menu>")};
  }
};

// ---- dispatch ----

TEST(DispatcherTest, KeyPressesRunTheFirstEnabledActionHoldingTheChord) {
  ShellWindow w;
  AppModel& m = w.model();
  const auto panes = [&] { return m.selectedTerminal()->panelIDs().size(); };

  QTest::keyClick(w.field, Qt::Key_D, Qt::MetaModifier);
  EXPECT_EQ(panes(), 2u);
  EXPECT_TRUE(w.field->text().isEmpty()) << "the chord never reaches the field";
  QTest::keyClick(w.field, Qt::Key_D, Qt::ControlModifier);  // no action holds ctrl+d
  EXPECT_EQ(panes(), 2u);
  QTest::keyClick(w.field, Qt::Key_X);
  EXPECT_EQ(w.field->text(), QStringLiteral("x")) << "plain keys pass";

  // Rebinding moves the chord: cmd+d now toggles the sidebar and no longer splits.
  m.keybindings().set(Shortcut::parse(QStringLiteral("cmd+d")), *Actions::action(QStringLiteral("view.sidebar")));
  QTest::keyClick(w.field, Qt::Key_D, Qt::MetaModifier);
  EXPECT_EQ(panes(), 2u);
  EXPECT_TRUE(m.isSidebarCollapsed());
  QTest::keyClick(w.field, Qt::Key_S, Qt::MetaModifier);  // its old chord is free now
  EXPECT_TRUE(m.isSidebarCollapsed());

  // Shifted symbols name the key's own character: Super+Shift+] is the next space.
  m.createTerminal();
  const QUuid second = *m.selectedTerminalID();
  QTest::keyClick(w.field, Qt::Key_BraceRight, Qt::MetaModifier | Qt::ShiftModifier);
  EXPECT_NE(*m.selectedTerminalID(), second);
  QTest::keyClick(w.field, Qt::Key_2, Qt::MetaModifier);
  EXPECT_EQ(*m.selectedTerminalID(), second);
}

TEST(DispatcherTest, ADisabledActionStillTakesItsChord) {
  ShellWindow w;
  w.s.emptySidebar();
  // Find Next is disabled without a search; its chord runs nothing and types nothing.
  QTest::keyClick(w.field, Qt::Key_G, Qt::MetaModifier);
  EXPECT_TRUE(w.field->text().isEmpty());
  EXPECT_TRUE(w.dispatcher.dispatch(*Shortcut::parse(QStringLiteral("cmd+g"))->code()));
  EXPECT_FALSE(w.dispatcher.dispatch(*Shortcut::parse(QStringLiteral("cmd+j"))->code()));
}

// The keys other than modifiers that get past the application's filters to a widget.
struct KeysThatArrive : QObject {
  QList<int> keys;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key != Qt::Key_Control && key != Qt::Key_Shift && key != Qt::Key_Alt && key != Qt::Key_Meta) keys << key;
    return false;
  }
};

// A pane view in the window with the keyboard, whose key presses `arrived` records.
PanelHostView* focusedPane(ShellWindow& w, KeysThatArrive& arrived) {
  auto* pane = new PanelHostView;
  pane->setParent(&w.window);
  pane->show();
  pane->installEventFilter(&arrived);
  pane->setFocus();
  return pane;
}

TEST(DispatcherTest, InAPaneADisabledActionWithoutSuperLeavesTheKeyToTheShell) {
  ShellWindow w;
  AppModel& m = w.model();
  KeysThatArrive arrived;
  PanelHostView* pane = focusedPane(w, arrived);
  // Find Next is disabled while nothing is searched; the sidebar toggle always runs.
  m.keybindings().set(Shortcut::parse(QStringLiteral("ctrl+n")), *Actions::action(QStringLiteral("edit.findNext")));
  m.keybindings().set(Shortcut::parse(QStringLiteral("ctrl+opt+s")), *Actions::action(QStringLiteral("view.sidebar")));

  QTest::keyClick(pane, Qt::Key_N, Qt::ControlModifier);
  EXPECT_EQ(arrived.keys, QList<int>{Qt::Key_N}) << "Ctrl+N reaches the pane";
  QTest::keyClick(pane, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_TRUE(m.isSidebarCollapsed());
  EXPECT_EQ(arrived.keys.size(), 1) << "an action that runs takes its chord";
  QTest::keyClick(pane, Qt::Key_G, Qt::MetaModifier | Qt::ShiftModifier);  // Find Previous, disabled
  EXPECT_EQ(arrived.keys.size(), 1) << "a Super chord of the app never reaches the shell";

  // Outside a pane the disabled action still takes its chord.
  w.field->setFocus();
  QTest::keyClick(w.field, Qt::Key_N, Qt::ControlModifier);
  EXPECT_TRUE(w.field->text().isEmpty());
}

// Qt's fields type the letter of a Super chord nobody took: Super+Z with nothing to undo put a
// "z" into a terminal's name. What the dispatcher and the menu take still works, and panes still
// get every chord (their key sequences).
TEST(DispatcherTest, SuperChordsNobodyTakesTypeNothingIntoAField) {
  CommandChordGuard guard;  // before the dispatcher, as the app makes them
  ShellWindow w;
  AppModel& m = w.model();
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    const char* typed;
  } cases[] = {
      {Qt::Key_J, Qt::MetaModifier, ""},
      {Qt::Key_J, Qt::MetaModifier | Qt::ShiftModifier, ""},
      {Qt::Key_Z, Qt::MetaModifier, ""},  // Undo is disabled: nothing was closed
      {Qt::Key_1, Qt::MetaModifier | Qt::AltModifier, ""},
      {Qt::Key_J, Qt::NoModifier, "j"},
  };
  for (const auto& c : cases) {
    w.field->clear();
    QTest::keyClick(w.field, c.key, c.mods);
    EXPECT_EQ(w.field->text(), QLatin1String(c.typed)) << QKeySequence(c.key | c.mods).toString().toStdString();
  }
  ASSERT_FALSE(m.canReopenClosed());
  QTest::keyClick(w.field, Qt::Key_K, Qt::MetaModifier);
  EXPECT_TRUE(m.isCommandBarVisible()) << "an action's chord still runs it";
  w.field->clear();
  QTest::keyClicks(w.field, QStringLiteral("ab"));
  QTest::keyClick(w.field, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_TRUE(w.field->text().isEmpty()) << "the field's own undo";

  KeysThatArrive arrived;
  PanelHostView* pane = focusedPane(w, arrived);
  QTest::keyClick(pane, Qt::Key_J, Qt::MetaModifier);
  EXPECT_EQ(arrived.keys, QList<int>{Qt::Key_J});
}

// The clipboard chords and the Edit menu's Copy and Paste edit the field being typed in. They
// went to the pane: Super+V in a terminal's name field ran the clipboard in the shell, Super+C
// copied the pane's selection instead of the field's.
TEST(DispatcherTest, ClipboardChordsInAFieldEditTheField) {
  CommandChordGuard guard;
  ShellWindow w;
  w.s.sessions.add(w.model().selectedTerminal()->focusedPanelID(), {});
  QClipboard* clipboard = QGuiApplication::clipboard();
  const struct {
    const char* what;
    Qt::Key key;
    const char* fieldAfter;
    const char* clipboardAfter;
  } cases[] = {
      // "two" is selected in "one two".
      {"Super+V pastes into the field", Qt::Key_V, "one pasted", "pasted"},
      {"Super+C copies the field's selection", Qt::Key_C, "one two", "two"},
      {"Super+X cuts it", Qt::Key_X, "one ", "two"},
      {"Super+A selects all, and a letter typed replaces it", Qt::Key_A, "z", "pasted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clipboard->setText(QStringLiteral("pasted"));
    w.field->setText(QStringLiteral("one two"));
    w.field->setSelection(4, 3);
    QTest::keyClick(w.field, c.key, Qt::MetaModifier);
    if (c.key == Qt::Key_A) QTest::keyClick(w.field, Qt::Key_Z);
    EXPECT_EQ(w.field->text(), QLatin1String(c.fieldAfter));
    EXPECT_EQ(clipboard->text(), QLatin1String(c.clipboardAfter));
  }
  EXPECT_EQ(w.host.pastes, 0) << "nothing reached the pane";

  // The menu items, as chosen with the field focused.
  QAction* copy = nullptr;
  QAction* paste = nullptr;
  for (QAction* top : w.window.menuBar()->actions()) {
    if (top->text() != QLatin1String("Edit")) continue;
    for (QAction* item : top->menu()->actions()) {
      if (menuItemTitle(item) == QLatin1String("Copy")) copy = item;
      if (menuItemTitle(item) == QLatin1String("Paste")) paste = item;
    }
  }
  ASSERT_TRUE(copy && paste);
  w.field->setText(QStringLiteral("menu"));
  w.field->selectAll();
  copy->trigger();
  EXPECT_EQ(clipboard->text(), QStringLiteral("menu"));
  w.field->end(false);
  paste->trigger();
  EXPECT_EQ(w.field->text(), QStringLiteral("menumenu"));
  EXPECT_EQ(w.host.pastes, 0);

  // A read-only field is no place to paste; nor is a pane's keyboard a field.
  w.field->setReadOnly(true);
  QTest::keyClick(w.field, Qt::Key_V, Qt::MetaModifier);
  EXPECT_EQ(w.host.pastes, 1);
  EXPECT_EQ(w.field->text(), QStringLiteral("menumenu"));
  KeysThatArrive arrived;
  PanelHostView* pane = focusedPane(w, arrived);
  QTest::keyClick(pane, Qt::Key_V, Qt::MetaModifier);
  EXPECT_EQ(w.host.pastes, 2);
}

TEST(DispatcherTest, KeySequencesWithBytesBelongToThePane) {
  ShellWindow w;
  AppModel& m = w.model();
  const ChordCode cmdD = *Shortcut::parse(QStringLiteral("cmd+d"))->code();
  m.addKeySequence({QUuid::createUuid(), *Shortcut::parse(QStringLiteral("cmd+d")), SequenceKind::text, QString()});
  EXPECT_FALSE(w.dispatcher.belongsToPane(cmdD)) << "a sequence that sends nothing lets the key through";
  m.addKeySequence({QUuid::createUuid(), *Shortcut::parse(QStringLiteral("cmd+d")), SequenceKind::esc, "d"});
  EXPECT_TRUE(w.dispatcher.belongsToPane(cmdD));
  // Outside a pane the action still runs.
  QTest::keyClick(w.field, Qt::Key_D, Qt::MetaModifier);
  EXPECT_EQ(m.selectedTerminal()->panelIDs().size(), 2u);
}

// ---- the menu bar ----

TEST(MainMenuTest, GeneratedFromTheActionTable) {
  ShellWindow w;
  QStringList tops;
  for (QAction* top : w.window.menuBar()->actions()) tops << top->text();
  EXPECT_EQ(tops, (QStringList{"Orvanel", "File", "Edit", "Go", "Window"}));
  const QStringList app = w.menuTexts(QStringLiteral("Orvanel"));
  EXPECT_TRUE(app.contains(QStringLiteral("Check for Updates\u2026")));
  EXPECT_TRUE(app.contains(QStringLiteral("Install \u2018orvanel\u2019 Command in PATH\u2026")));
  EXPECT_EQ(w.menuTexts(QStringLiteral("File")),
            (QStringList{"New Terminal", "New Folder", "Quick Terminal", "Close Terminal", "-", "Command Bar",
                         "Theme Picker", "Link Hints", "Toggle Sidebar", "Increase Font Size", "Decrease Font Size",
                         "Reset Font Size", "-", "Split Right", "Split Down", "Close Panel", "Focus Left",
                         "Focus Right", "Focus Up", "Focus Down", "Next Panel", "Previous Panel", "Pop Out Panel",
                         "Fork to Worktree", "-", "New Worktree Terminal"}));
  EXPECT_EQ(w.menuTexts(QStringLiteral("Edit")),
            (QStringList{"Undo", "Redo", "-", "Copy", "Paste", "Find in Terminal", "Find Next", "Find Previous"}));
  EXPECT_EQ(w.menuTexts(QStringLiteral("Go")),
            (QStringList{"Next Space", "Previous Space", "Space 1", "Space 2", "Space 3", "Space 4", "Space 5",
                         "Space 6", "Space 7", "Space 8", "Space 9"}));
  EXPECT_EQ(w.menu->item(QStringLiteral("terminal.new"))->shortcut(), QKeySequence(Qt::MetaModifier | Qt::Key_T));
  EXPECT_EQ(w.menu->item(QStringLiteral("pane.splitDown"))->text(), QStringLiteral("Split Down\tShift+Super+D"));
  EXPECT_TRUE(w.menu->item(QStringLiteral("pane.popOut"))->shortcut().isEmpty());
  EXPECT_FALSE(w.menu->item(QStringLiteral("edit.findNext"))->isEnabled());
}

TEST(MainMenuTest, UndoCloseAndRedoClose) {
  ShellWindow w;
  AppModel& m = w.model();
  w.field->clearFocus();  // a focused field would take the step
  EXPECT_EQ(menuItemTitle(w.menu->undoItem()), QStringLiteral("Undo"));
  EXPECT_FALSE(w.menu->undoItem()->isEnabled());
  EXPECT_FALSE(w.menu->redoItem()->isEnabled());
  m.splitRightInSelected();
  m.closeFocusedPanel();
  EXPECT_EQ(menuItemTitle(w.menu->undoItem()), QStringLiteral("Undo Close"));
  EXPECT_TRUE(w.menu->undoItem()->isEnabled());
  w.menu->undoItem()->trigger();
  EXPECT_EQ(m.selectedTerminal()->panelIDs().size(), 2u);
  EXPECT_EQ(menuItemTitle(w.menu->redoItem()), QStringLiteral("Redo Close"));
  EXPECT_TRUE(w.menu->redoItem()->isEnabled());

  // A focused field with typing to undo takes the step; the closed pane stays closed.
  w.menu->redoItem()->trigger();
  ASSERT_EQ(m.selectedTerminal()->panelIDs().size(), 1u);
  w.field->setFocus();
  QTest::keyClicks(w.field, QStringLiteral("abc"));
  w.menu->undoItem()->trigger();
  EXPECT_TRUE(w.field->text().isEmpty());
  EXPECT_EQ(m.selectedTerminal()->panelIDs().size(), 1u);
}

TEST(MainMenuTest, TheUndoChordReachesAFocusedFieldWithNothingClosed) {
  ShellWindow w;
  ASSERT_FALSE(w.model().canReopenClosed());
  w.field->setFocus();
  QTest::keyClicks(w.field, QStringLiteral("abc"));
  EXPECT_TRUE(w.menu->undoItem()->isEnabled());
  QTest::keyClick(w.field, Qt::Key_Z, Qt::MetaModifier);
  EXPECT_TRUE(w.field->text().isEmpty());
  QTest::keyClick(w.field, Qt::Key_Z, Qt::MetaModifier | Qt::ShiftModifier);
  EXPECT_EQ(w.field->text(), QStringLiteral("abc"));
  // Away from the field the items follow the close stack again.
  w.field->clearFocus();
  EXPECT_FALSE(w.menu->undoItem()->isEnabled());
  EXPECT_FALSE(w.menu->redoItem()->isEnabled());
}

TEST(MainMenuTest, RebindingMovesTheShownChordsByTitle) {
  ShellWindow w;
  Keybindings& k = w.model().keybindings();
  // An item elsewhere titled like an action follows it; one that only contains the title does not.
  QMenu* extra = w.window.menuBar()->addMenu(QStringLiteral("Extra"));
  QMenu* sub = extra->addMenu(QStringLiteral("Sub"));
  QAction* copy = sub->addAction(QStringLiteral("Copy"));
  QAction* copyPath = sub->addAction(QStringLiteral("Copy Path"));
  copyPath->setShortcut(QKeySequence(Qt::MetaModifier | Qt::Key_P));

  k.set(Shortcut::parse(QStringLiteral("ctrl+opt+n")), *Actions::action(QStringLiteral("terminal.new")));
  EXPECT_EQ(w.menu->item(QStringLiteral("terminal.new"))->shortcut(),
            QKeySequence(Qt::ControlModifier | Qt::AltModifier | Qt::Key_N));
  k.set(std::nullopt, *Actions::action(QStringLiteral("edit.copy")));
  EXPECT_TRUE(w.menu->item(QStringLiteral("edit.copy"))->shortcut().isEmpty());
  EXPECT_EQ(w.menu->item(QStringLiteral("edit.copy"))->text(), QStringLiteral("Copy"));
  k.reset(*Actions::action(QStringLiteral("edit.copy")));
  EXPECT_EQ(copy->shortcut(), QKeySequence(Qt::MetaModifier | Qt::Key_C));
  EXPECT_EQ(copy->text(), QStringLiteral("Copy\tSuper+C"));
  EXPECT_EQ(copyPath->shortcut(), QKeySequence(Qt::MetaModifier | Qt::Key_P));
  EXPECT_EQ(copyPath->text(), QStringLiteral("Copy Path"));
}

TEST(MainMenuTest, FixedItemsRunTheirCommands) {
  ShellModel s;
  NoWindows host;
  ActionDispatcher dispatcher(*s.model, host);
  QMainWindow window;
  QStringList ran;
  MainMenu menu(*window.menuBar(), dispatcher,
                ShellCommands{[&] { ran << "updates"; }, [&] { ran << "install"; }, [&] { ran << "settings"; },
                              [&] { ran << "quit"; }});
  for (QAction* top : window.menuBar()->actions()) {
    for (QAction* item : top->menu()->actions()) {
      if (item->text().startsWith(QStringLiteral("Check")) || item->text().startsWith(QStringLiteral("Install")) ||
          item->text().startsWith(QStringLiteral("Settings")) || item->text().startsWith(QStringLiteral("Quit"))) {
        item->trigger();
      }
    }
  }
  EXPECT_EQ(ran, (QStringList{"updates", "install", "settings", "quit"}));
}

// ---- the tray item ----

TEST(MenuBarExtraTest, ItemsFollowTheQuickTerminalChord) {
  ShellModel s;
  NoWindows host;
  ActionDispatcher dispatcher(*s.model, host);
  MenuBarExtra extra(dispatcher);
  auto texts = [&] {
    QStringList out;
    for (QAction* a : extra.menu()->actions()) {
      out << (a->isSeparator() ? QStringLiteral("-") : a->text());
      EXPECT_TRUE(a->shortcut().isEmpty());
    }
    return out;
  };
  EXPECT_EQ(texts(), (QStringList{"Quick Terminal  Alt+Super+T", "New Terminal", "-", "Show Orvanel"}));
  s.model->keybindings().set(std::nullopt, *Actions::action(QStringLiteral("terminal.quick")));
  EXPECT_EQ(texts().front(), QStringLiteral("Quick Terminal  "));
  const size_t before = s.model->flattenedTerminals().size();
  extra.menu()->actions().at(1)->trigger();
  EXPECT_EQ(s.model->flattenedTerminals().size(), before + 1);
  EXPECT_EQ(extra.trayIcon()->toolTip(), QStringLiteral("Orvanel"));
}

TEST(MenuBarExtraTest, TheTrayFollowsTheChosenAppIcon) {
  ShellModel s;
  NoWindows host;
  ActionDispatcher dispatcher(*s.model, host);
  MenuBarExtra extra(dispatcher);
  const auto centre = [&] { return extra.trayIcon()->icon().pixmap(32, 32).toImage().pixelColor(16, 16); };
  QPixmap blue(32, 32);
  blue.fill(Qt::blue);
  QApplication::setWindowIcon(QIcon(blue));
  emit s.model->appIconApplied();
  EXPECT_EQ(centre(), QColor(Qt::blue));
  QApplication::setWindowIcon(QIcon());
  emit s.model->appIconApplied();
  EXPECT_NE(centre(), QColor(Qt::blue));  // the drawn mark again
}

// ---- the status item ----

TEST(StatusCenterTest, UpdateTable) {
  ShellModel s;
  AppModel& m = *s.model;
  StatusCenter status(m);
  QList<std::optional<QString>> badges;
  status.badgeChanged = [&](const std::optional<QString>& b) { badges << b; };
  const auto t1 = m.selectedTerminal();
  const auto t2 = m.createTerminal();
  const auto t3 = m.createTerminal();
  auto block = [&](const std::shared_ptr<TerminalItem>& t, bool on) {
    m.setAgentInfo(on ? std::optional<AgentInfo>(AgentInfo{QStringLiteral("a"), AgentState::blocked}) : std::nullopt,
                   t->focusedPanelID());
  };
  struct Expect {
    const char* symbol;
    const char* title;
    std::optional<const char*> badge;
  };
  auto check = [&](const Expect& e) {
    status.update();
    EXPECT_EQ(status.symbol(), QString::fromUtf8(e.symbol));
    EXPECT_EQ(status.title(), QString::fromUtf8(e.title));
    EXPECT_EQ(status.isShown(), e.badge.has_value());
    EXPECT_EQ(status.badge(), e.badge ? std::optional<QString>(QString::fromUtf8(*e.badge)) : std::nullopt);
  };
  check({"", "", std::nullopt});
  block(t1, true);
  check({"person.wave.2.fill", " needs you", "1"});
  EXPECT_EQ(status.description(), QStringLiteral("Agents need you"));
  block(t2, true);
  block(t3, true);
  check({"person.wave.2.fill", " 3 need you", "3"});
  m.progressReported(t2->id(), 1, 40);
  check({"person.wave.2.fill", " 3 need you", "3"});  // blocked agents come first
  for (const auto& t : {t1, t2, t3}) block(t, false);
  check({"terminal.fill", " 40%", "40%"});
  EXPECT_EQ(status.description(), QStringLiteral("Terminal progress"));
  m.progressReported(t2->id(), 2, 40);
  check({"exclamationmark.triangle.fill", " 40%", "!"});
  m.progressReported(t2->id(), 3, 0);
  check({"terminal.fill", " \u2026", "\u2026"});
  m.progressReported(t1->id(), 1, 10);
  m.progressReported(t3->id(), 1, 70);
  check({"terminal.fill", " 70%", "70%"});  // the last report
  m.progressReported(t3->id(), 0, 0);
  // The next in sidebar order, every run the same.
  EXPECT_EQ(m.lastProgressTerminalID(), t1->id());
  check({"terminal.fill", " 10%", "10%"});
  m.progressReported(t1->id(), 0, 0);
  m.progressReported(t2->id(), 0, 0);
  check({"", "", std::nullopt});
  EXPECT_EQ(badges.back(), std::nullopt);

  // A click with only a progress shown selects its terminal.
  m.progressReported(t3->id(), 1, 5);
  m.setSelectedTerminalID(t1->id());
  status.statusItemClicked();
  EXPECT_EQ(m.selectedTerminalID(), t3->id());
}

// The quick terminal's progress is no sidebar terminal's: a click shows the quick terminal and
// keeps the sidebar's selection, which would otherwise name nothing the window can show.
TEST(StatusCenterTest, AClickOnTheQuickTerminalsProgressShowsItAndKeepsTheSelection) {
  testing::QuickOnly floating;
  ShellModel s;
  AppModel& m = *s.model;
  m.setFloatingPanes(&floating);
  StatusCenter status(m);
  const auto t1 = m.selectedTerminal();
  ASSERT_NE(t1, nullptr);
  m.progressReported(floating.quick->id(), 1, 30);
  status.update();
  EXPECT_EQ(status.title(), QStringLiteral(" 30%"));
  status.statusItemClicked();
  EXPECT_EQ(floating.shows, 1);
  EXPECT_EQ(m.selectedTerminalID(), t1->id());

  // A report left by a terminal that is gone selects nothing either.
  floating.quick.reset();
  status.statusItemClicked();
  EXPECT_EQ(floating.shows, 1);
  EXPECT_EQ(m.selectedTerminalID(), t1->id());
  m.setFloatingPanes(nullptr);
}

TEST(LauncherBadgeTest, BadgesAsLauncherProperties) {
  using P = QVariantMap;
  EXPECT_EQ(LauncherBadge::propertiesFor(QStringLiteral("3")),
            (P{{"count", qint64(3)}, {"count-visible", true}, {"progress-visible", false}, {"urgent", false}}));
  EXPECT_EQ(LauncherBadge::propertiesFor(QStringLiteral("40%")),
            (P{{"progress", 0.4}, {"progress-visible", true}, {"count-visible", false}, {"urgent", false}}));
  EXPECT_EQ(LauncherBadge::propertiesFor(QStringLiteral("!")),
            (P{{"urgent", true}, {"count-visible", false}, {"progress-visible", false}}));
  const P off{{"count-visible", false}, {"progress-visible", false}, {"urgent", false}};
  EXPECT_EQ(LauncherBadge::propertiesFor(QStringLiteral("\u2026")), off);
  EXPECT_EQ(LauncherBadge::propertiesFor(std::nullopt), off);
}

// ---- start-up ----

TEST(StartupTaskTest, InstallOnceCheckOncePerRunAndDay) {
  ShellModel s;
  testing::ManualClock clock;
  QStringList ran;
  bool development = false;
  StartupTask::Hooks hooks{[&] { ran << "icon"; }, [&] { ran << "install"; },
                           [&]() -> std::optional<QString> {
                             return development ? std::nullopt : std::optional<QString>(QStringLiteral("1.4.2"));
                           },
                           [&] { ran << "check"; }};
  // The moment the check runs: five seconds after the window shows.
  auto checkTime = [&] { return static_cast<double>(clock.now().toMSecsSinceEpoch()) / 1000.0 + 5; };

  struct Row {
    double lastCheckAgo;
    bool checks;
  };
  for (const Row& row : {Row{86400, false}, Row{86401, true}}) {
    SCOPED_TRACE(row.lastCheckAgo);
    ran.clear();
    s.settings->setValue(QStringLiteral("lastUpdateCheck"), checkTime() - row.lastCheckAgo);
    StartupTask task(*s.settings, clock, hooks);
    task.contentShown();
    clock.advance(StartupTask::kCheckDelayMs);
    EXPECT_EQ(ran.contains(QStringLiteral("check")), row.checks);
    EXPECT_TRUE(task.checkedThisLaunch());
  }

  // The first start marks the install before trying it; reopening the window repeats neither.
  s.settings->remove(QStringLiteral("didAutoInstallCLI"));
  s.settings->setValue(QStringLiteral("lastUpdateCheck"), 0.0);
  ran.clear();
  StartupTask task(*s.settings, clock, hooks);
  hooks.autoInstallCommandLineTool = [&] {
    EXPECT_TRUE(s.settings->value(QStringLiteral("didAutoInstallCLI")).toBool());
    ran << "install";
  };
  task.contentShown();
  // Closed within five seconds: the due check runs at once.
  clock.advance(1000);
  task.contentHidden();
  EXPECT_EQ(ran, (QStringList{"icon", "install", "check"}));
  task.contentShown();
  clock.advance(StartupTask::kCheckDelayMs);
  EXPECT_EQ(ran, (QStringList{"icon", "install", "check", "icon"}));

  development = true;
  StartupTask dev(*s.settings, clock, hooks);
  dev.contentShown();
  clock.advance(StartupTask::kCheckDelayMs);
  EXPECT_FALSE(dev.checkedThisLaunch());
}

// ---- quitting ----

TEST(QuitTest, TerminationTable) {
  ShellModel s;
  struct Row {
    const char* key;
    AppDelegate::TerminateReply reply;
    bool keyLeft;
  };
  const Row rows[] = {
      {"updaterRelaunch", AppDelegate::TerminateReply::now, false},
      {"quitWithoutConfirming", AppDelegate::TerminateReply::now, true},
      {nullptr, AppDelegate::TerminateReply::later, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key ? row.key : "none");
    s.settings->clear();
    if (row.key) s.settings->setValue(QString::fromLatin1(row.key), true);
    AppDelegate delegate(*s.settings);
    EXPECT_EQ(delegate.applicationShouldTerminate(), row.reply);
    EXPECT_EQ(delegate.quitPanel() != nullptr, row.reply == AppDelegate::TerminateReply::later);
    if (row.key) {
      EXPECT_EQ(s.settings->contains(QString::fromLatin1(row.key)), row.keyLeft);
    }
  }
}

TEST(QuitTest, PanelKeysAndButtons) {
  ShellModel s;
  AppDelegate delegate(*s.settings);
  QList<bool> replies;
  delegate.replyToTerminate = [&](bool quit) { replies << quit; };

  delegate.requestQuit();
  QPointer<QuitPanel> panel = delegate.quitPanel();
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->size(), QSize(500, 260));
  delegate.requestQuit();
  EXPECT_EQ(delegate.quitPanel(), panel) << "one panel, brought to the front";
  // The three buttons side by side, inside the 28-px margin, whatever the font.
  const QRect a = panel->dontAskButton()->geometry(), b = panel->cancelButton()->geometry(),
              c = panel->quitButton()->geometry();
  EXPECT_GE(a.left(), 28);
  EXPECT_LT(a.right(), b.left());
  EXPECT_EQ(b.right() + 10 + 1, c.left());
  EXPECT_EQ(c.right(), 500 - 28 - 1);
  EXPECT_TRUE(replies.isEmpty());
  QTest::keyClick(panel, Qt::Key_Escape);
  EXPECT_EQ(replies, QList<bool>{false});
  EXPECT_FALSE(delegate.quitPanel());

  delegate.requestQuit();
  EXPECT_NE(delegate.quitPanel(), nullptr) << "a new panel after Cancel";
  QTest::keyClick(delegate.quitPanel(), Qt::Key_Return);
  EXPECT_EQ(replies, (QList<bool>{false, true}));
  EXPECT_FALSE(s.settings->value(QStringLiteral("quitWithoutConfirming")).toBool());

  delegate.requestQuit();
  QTest::mouseClick(delegate.quitPanel()->dontAskButton(), Qt::LeftButton);
  EXPECT_EQ(replies, (QList<bool>{false, true, true}));
  EXPECT_TRUE(s.settings->value(QStringLiteral("quitWithoutConfirming")).toBool());
  delegate.requestQuit();
  EXPECT_EQ(replies.size(), 4) << "no panel any more";
  EXPECT_FALSE(delegate.quitPanel());
}

// Without a tray nothing brings the main window back, so its closing ends the app: the close light
// ended every shell at once, with the programs in them, where the Quit command asks first.
TEST(QuitTest, ClosingTheMainWindowWithoutATrayAsksFirst) {
  ShellModel s;
  StatusCenter status(*s.model);
  AppShell shell(*s.model, *s.settings, status);
  ASSERT_TRUE(QApplication::quitOnLastWindowClosed()) << "offscreen has no tray";
  QList<bool> replies;
  shell.delegate().replyToTerminate = [&](bool quit) { replies << quit; };
  QMainWindow window;
  shell.attachMainWindow(window);
  window.show();

  EXPECT_FALSE(window.close());
  EXPECT_TRUE(window.isVisible());
  ASSERT_TRUE(shell.delegate().quitPanel());
  EXPECT_TRUE(replies.isEmpty());
  QTest::keyClick(shell.delegate().quitPanel(), Qt::Key_Escape);
  EXPECT_EQ(replies, QList<bool>{false});
  EXPECT_TRUE(window.isVisible()) << "cancelled, the window stays";

  window.close();
  ASSERT_TRUE(shell.delegate().quitPanel());
  QTest::keyClick(shell.delegate().quitPanel(), Qt::Key_Return);
  EXPECT_EQ(replies, (QList<bool>{false, true}));

  // The quit itself closes the window on its way out (as a termination signal's does): no question.
  QEvent quit(QEvent::Quit);
  QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
  window.close();
  EXPECT_FALSE(window.isVisible());
  EXPECT_FALSE(shell.delegate().quitPanel());
  EXPECT_EQ(replies.size(), 2);
}

// A window torn down while shown hides on its way out, and that hide still saves its frame. The
// events of its teardown reach the shell's filters when it is a QMainWindow no longer: under the
// undefined-behaviour sanitizer the app stopped there on every quit.
TEST(QuitTest, AMainWindowTornDownWhileShownSavesItsFrame) {
  ShellModel s;
  StatusCenter status(*s.model);
  AppShell shell(*s.model, *s.settings, status);
  s.settings->remove(QStringLiteral("mainWindowFrame"));
  {
    QMainWindow window;
    window.setCentralWidget(new QWidget);
    shell.attachMainWindow(window);
    window.resize(420, 310);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_FALSE(s.settings->contains(QStringLiteral("mainWindowFrame")));
  }
  EXPECT_TRUE(s.settings->contains(QStringLiteral("mainWindowFrame")));
}

// ---- the environment ----

TEST(EnvironmentTest, AChildSeesTheAppsEnvironmentAndStartsAtHome) {
  QTemporaryDir resources;
  QDir(resources.path()).mkdir(QStringLiteral("terminfo"));
  qputenv("TERM_PROGRAM", "OtherTerminal");
  qunsetenv("TERMINFO");
  prepareProcessEnvironment(resources.path(), QStringLiteral("1.4.2"));
  const QString before = QDir::currentPath();
  QDir::setCurrent(QDir::homePath());
  QProcess child;
  child.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("pwd; env")});
  ASSERT_TRUE(child.waitForFinished(10000));
  QDir::setCurrent(before);
  const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'));
  EXPECT_EQ(QDir(lines.front()).canonicalPath(), QDir(QDir::homePath()).canonicalPath());
  EXPECT_TRUE(lines.contains(QStringLiteral("TERM_PROGRAM=orvanel")));
  EXPECT_TRUE(lines.contains(QStringLiteral("TERM_PROGRAM_VERSION=1.4.2")));
  EXPECT_TRUE(lines.contains(QStringLiteral("TERMINFO=") + resources.path() + QStringLiteral("/terminfo")));

  qunsetenv("TERMINFO");
  prepareProcessEnvironment(resources.filePath(QStringLiteral("none")), QStringLiteral("{{VERSION}}"));
  EXPECT_FALSE(qEnvironmentVariableIsSet("TERMINFO"));
  EXPECT_EQ(qgetenv("TERM_PROGRAM_VERSION"), "1.4.2");
}

}  // namespace
}  // namespace orvanel

namespace orvanel {
namespace {

// ---- progress rings ----

TEST(ProgressRingTest, TrackArcAndSpinner) {
  const QColor tint(0, 0, 255);
  ProgressRingView ring({1, 0}, tint);
  auto paint = [&](TerminalProgress progress) {
    ring.setProgress(progress);
    ring.finishAnimations();
    QImage img(ring.size(), QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    ring.render(&img, {}, {}, QWidget::DrawChildren);  // no window background under the ring
    return img;
  };
  // Probes on the ring's line: top centre (where the arc starts), right, bottom, left.
  const QPoint top(6, 1), right(10, 6), bottom(6, 10), left(1, 6);
  auto blueish = [](QColor c) { return c.blue() > 150 && c.alpha() > 150; };

  QImage img = paint({1, 0});
  EXPECT_EQ(ring.size(), QSize(12, 12));
  EXPECT_LT(img.pixelColor(top).alpha(), 110) << "only the faint track";
  img = paint({1, 50});
  EXPECT_TRUE(blueish(img.pixelColor(right)));
  EXPECT_LT(img.pixelColor(left).alpha(), 110) << "half the circle, clockwise from the top";
  img = paint({1, 100});
  for (QPoint p : {top, right, bottom, left}) EXPECT_TRUE(blueish(img.pixelColor(p)));
  img = paint({2, 100});
  EXPECT_GT(img.pixelColor(bottom).red(), 150);
  EXPECT_LT(img.pixelColor(bottom).blue(), 100);
  paint({3, 0});
  EXPECT_EQ(ring.size(), QSize(16, 16));
}

}  // namespace
}  // namespace orvanel
