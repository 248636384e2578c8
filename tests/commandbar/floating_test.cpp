// The quick terminal and picture-in-picture with real shells, offscreen.
#include <QAbstractButton>
#include <QCursor>
#include <QLineEdit>
#include <QMenu>
#include <QApplication>
#include <QClipboard>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "commandbar/command_bar.hpp"
#include "commandbar/floating_windows.hpp"
#include "model/actions.hpp"
#include "pane/link_hints.hpp"
#include "pane/link_hover.hpp"
#include "pane/pane_context_menu.hpp"
#include "pane/surface_view.hpp"
#include "shell/shell_action_host.hpp"
#include "live_support.hpp"
#include "window/content_view.hpp"
#include "window/main_window.hpp"
#include "window/pane_grid.hpp"
#include "window/pip_placeholder.hpp"

namespace orvanel {
namespace {

using testing::LiveEnvironment;

int windowsNamed(const QString& name) {
  int n = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) n += w->objectName() == name && w->isVisible();
  return n;
}

bool listed(AppModel& model, const QUuid& terminalID) {
  for (const auto& t : model.flattenedTerminals()) {
    if (t->id() == terminalID) return true;
  }
  const QString id = terminalID.toString(QUuid::WithoutBraces).toUpper();
  for (const CommandEntry& e : commandEntries(model)) {
    if (e.id == id || (e.title == QuickTerminalController::kName && e.subtitle != QStringLiteral("Action"))) return true;
  }
  return false;
}

TEST(QuickTerminal, PlacementIsCentredNearTheTopOfTheVisibleArea) {
  struct Case {
    QRect visible;
    QPoint expected;
  };
  const Case cases[] = {
      {{0, 0, 1280, 800}, {260, 96}},
      {{1280, 0, 1280, 800}, {1540, 96}},
      {{0, 30, 1920, 1050}, {580, 30 + 126}},
  };
  for (const Case& c : cases) EXPECT_EQ(QuickTerminalController::placement(c.visible, {760, 420}), c.expected);
}

TEST(QuickTerminal, TogglesKeepsItsShellAndStartsAFreshOneAfterExit) {
  AppModel& model = LiveEnvironment::get().model();
  FloatingWindows floating(model, LiveEnvironment::get().surfaces(), false);
  const size_t sidebar = model.flattenedTerminals().size();

  ASSERT_EQ(QGuiApplication::screens().size(), 2);
  QCursor::setPos(1280 + 600, 400);  // on the right screen
  model.toggleQuickTerminal();
  QuickTerminalController& quick = floating.quick();
  ASSERT_TRUE(quick.isVisible());
  const auto terminal = quick.terminal();
  ASSERT_TRUE(terminal);
  EXPECT_EQ(terminal->name(), QStringLiteral("Quick Terminal"));
  EXPECT_EQ(quick.panel()->geometry(), QRect(1540, 96, 760, 420));
  EXPECT_EQ(model.flattenedTerminals().size(), sidebar);
  EXPECT_FALSE(listed(model, terminal->id()));

  auto session = LiveEnvironment::get().surfaces().existingSession(terminal->focusedPanelID());
  ASSERT_TRUE(session);
  ASSERT_TRUE(QTest::qWaitFor([&] { return session->surface() != nullptr; }, 10000));
  model.toggleQuickTerminal();
  EXPECT_FALSE(quick.isVisible());
  QCursor::setPos(100, 100);
  model.toggleQuickTerminal();
  EXPECT_TRUE(quick.isVisible());
  EXPECT_EQ(quick.terminal(), terminal);  // the same shell, shown again, placed anew
  EXPECT_EQ(quick.panel()->geometry(), QRect(260, 96, 760, 420));

  // The close button hides without ending the shell.
  QTest::mouseClick(static_cast<QAbstractButton*>(quick.panel()->closeButton()), Qt::LeftButton);
  EXPECT_FALSE(quick.isVisible());
  EXPECT_EQ(quick.terminal(), terminal);

  // Its pane never pops out: bring-back would have no tile to return it to.
  model.popOut(terminal->focusedPanelID());
  EXPECT_TRUE(model.pipPanelIDs().isEmpty());

  model.toggleQuickTerminal();
  session->sendText("exit\n");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !quick.terminal(); }, 10000));
  EXPECT_EQ(quick.panel(), nullptr);
  EXPECT_EQ(model.flattenedTerminals().size(), sidebar);
  EXPECT_FALSE(LiveEnvironment::get().surfaces().existingSession(terminal->focusedPanelID()));

  model.toggleQuickTerminal();
  ASSERT_TRUE(quick.terminal());
  EXPECT_NE(quick.terminal(), terminal);
  EXPECT_TRUE(quick.isVisible());
}

// "Hide Orvanel" minimises every window of the app, this panel too; the toggle had taken the
// minimised panel for a shown one and then could never show it again.
TEST(QuickTerminal, TheToggleShowsItAgainAfterTheAppWasHidden) {
  AppModel& model = LiveEnvironment::get().model();
  FloatingWindows floating(model, LiveEnvironment::get().surfaces(), false);
  QuickTerminalController& quick = floating.quick();
  model.toggleQuickTerminal();
  ASSERT_TRUE(quick.isVisible());
  quick.panel()->showMinimized();
  EXPECT_FALSE(quick.isVisible());
  for (int i = 0; i < 2; ++i) {
    model.toggleQuickTerminal();
    EXPECT_TRUE(quick.panel()->isVisible());
    EXPECT_FALSE(quick.panel()->isMinimized());
    model.toggleQuickTerminal();
    EXPECT_FALSE(quick.panel()->isVisible());
  }
}

// Hidden while it has the keys (its chord, its close button, its shell exiting), it hands them to
// the main window. With no window manager to do that, the keys still reached the pane under the
// pointer but no window was active, so the menu's chords (Super+Q) did nothing.
TEST(QuickTerminal, HiddenWithTheKeysItHandsThemToTheMainWindow) {
  AppModel& model = LiveEnvironment::get().model();
  FloatingWindows floating(model, LiveEnvironment::get().surfaces(), false);
  QuickTerminalController& quick = floating.quick();
  QWidget main;
  main.setObjectName(QStringLiteral("main"));
  main.setGeometry(100, 100, 600, 400);
  main.show();
  const std::pair<const char*, std::function<void()>> hides[] = {
      {"toggle", [&] { model.toggleQuickTerminal(); }},
      {"close button", [&] { QTest::mouseClick(static_cast<QAbstractButton*>(quick.panel()->closeButton()), Qt::LeftButton); }},
      {"shell exit", [&] {
         auto session = LiveEnvironment::get().surfaces().existingSession(quick.terminal()->focusedPanelID());
         ASSERT_TRUE(session && testing::waitForPrompt(*session));
         session->sendText("exit\n");
         ASSERT_TRUE(QTest::qWaitFor([&] { return !quick.terminal(); }, 10000));
       }},
  };
  for (const auto& [name, hide] : hides) {
    SCOPED_TRACE(name);
    model.toggleQuickTerminal();
    ASSERT_TRUE(QTest::qWaitForWindowActive(quick.panel()));
    hide();
    EXPECT_FALSE(quick.isVisible());
    EXPECT_TRUE(QTest::qWaitForWindowActive(&main));
  }
  // Hidden because another window took the keys: that one keeps them.
  QWidget other;
  other.setGeometry(800, 100, 300, 200);
  other.show();
  model.toggleQuickTerminal();
  ASSERT_TRUE(QTest::qWaitForWindowActive(quick.panel()));
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !quick.isVisible(); }));
  QTest::qWait(50);
  EXPECT_TRUE(other.isActiveWindow());
}

struct PopOut : ::testing::Test {
  AppModel& model = LiveEnvironment::get().model();
  SurfaceRegistry& surfaces = LiveEnvironment::get().surfaces();
  FloatingWindows floating{model, surfaces, false};
  std::unique_ptr<QWidget> main = std::make_unique<QWidget>();
  PaneGridView* grid = nullptr;
  std::shared_ptr<TerminalItem> terminal;
  QUuid pane;

  void SetUp() override {
    main->setObjectName(QStringLiteral("main"));
    grid = new PaneGridView(model, surfaces, main.get());
    main->setGeometry(1280 + 100, 100, 900, 600);  // on the right screen
    grid->resize(900, 600);
    terminal = model.createTerminal();
    terminal->setCustomTitle(QStringLiteral("floating one"));
    model.setSelectedTerminalID(terminal->id());
    grid->showTerminal(terminal);
    main->show();
    pane = terminal->focusedPanelID();
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid->tiles().size() == 1 && grid->tiles()[0]->host(); }));
  }
  void TearDown() override {
    grid->showTerminal(nullptr);
    model.closeTerminal(terminal->id());
  }
  // Not a Q_OBJECT: findChild would take any widget for it.
  PiPPlaceholder* placeholder() const {
    if (grid->tiles().isEmpty()) return nullptr;
    for (QObject* child : grid->tiles()[0]->children()) {
      if (auto* found = dynamic_cast<PiPPlaceholder*>(child)) return found;
    }
    return nullptr;
  }
  QWidget* window() { return floating.pip().window(pane); }
};

TEST_F(PopOut, MovesTheLiveViewIntoAWindowInTheCornerAndBack) {
  PanelHostView* host = surfaces.existingSession(pane)->hostView();
  model.popOut(pane);
  model.popOut(pane);  // before the window is up: ignored
  EXPECT_TRUE(model.pipPanelIDs().contains(pane));
  ASSERT_TRUE(QTest::qWaitFor([&] { return window() != nullptr; }));
  QApplication::processEvents();
  EXPECT_EQ(windowsNamed(QStringLiteral("pictureInPicture")), 1);
  EXPECT_EQ(window()->windowTitle(), QStringLiteral("floating one"));
  EXPECT_EQ(window()->size(), QSize(460, 300));
  EXPECT_EQ(window()->minimumSize(), QSize(280, 180));
  // The main window's screen, 24 in from its right and bottom edges.
  EXPECT_EQ(window()->frameGeometry(), QRect(2560 - 24 - 460, 800 - 24 - 300, 460, 300));
  EXPECT_EQ(host->window(), window());  // moved, not copied
  ASSERT_TRUE(QTest::qWaitFor([&] { return placeholder() != nullptr; }));

  model.popOut(pane);  // already floating
  QApplication::processEvents();
  EXPECT_EQ(windowsNamed(QStringLiteral("pictureInPicture")), 1);

  QTest::mouseClick(placeholder()->bringBackButton(), Qt::LeftButton);
  EXPECT_EQ(window(), nullptr);
  EXPECT_TRUE(model.pipPanelIDs().isEmpty());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !grid->tiles().isEmpty() && grid->tiles()[0]->host() == host; }));
  EXPECT_EQ(placeholder(), nullptr);
  EXPECT_EQ(host->window(), main.get());
}

TEST_F(PopOut, ClosingTheWindowOrThePaneBringsItBack) {
  model.popOut(pane);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window() != nullptr; }));
  window()->close();
  EXPECT_TRUE(model.pipPanelIDs().isEmpty());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !grid->tiles().isEmpty() && grid->tiles()[0]->host(); }));

  // A floating pane that is closed takes its window with it.
  terminal->splitRight();
  const QUuid second = terminal->focusedPanelID();
  ASSERT_TRUE(QTest::qWaitFor([&] { return grid->tiles().size() == 2; }));
  model.popOut(second);
  ASSERT_TRUE(QTest::qWaitFor([&] { return floating.pip().window(second) != nullptr; }));
  model.closePanel(second, *terminal);
  EXPECT_EQ(floating.pip().window(second), nullptr);
  EXPECT_TRUE(model.pipPanelIDs().isEmpty());
  QApplication::processEvents();
  EXPECT_EQ(windowsNamed(QStringLiteral("pictureInPicture")), 0);

  // Bringing back a pane that is not floating only forgets its id.
  model.setPipPanelIDs({pane});
  floating.bringBack(pane);
  EXPECT_TRUE(model.pipPanelIDs().isEmpty());
}

// Bringing a pane back puts it into its tile, and the quick terminal's pane has none: popped
// out, it would have vanished with its shell running once its window closed.
TEST_F(PopOut, TheQuickTerminalsPaneStaysInItsPanel) {
  model.toggleQuickTerminal();
  QuickTerminalController& quick = floating.quick();
  ASSERT_TRUE(quick.isVisible());
  const QUuid id = quick.terminal()->focusedPanelID();
  ASSERT_TRUE(QTest::qWaitFor([&] { return surfaces.existingSession(id) && surfaces.existingSession(id)->hostView(); }));
  PanelHostView* host = surfaces.existingSession(id)->hostView();
  // Its menu does not offer what would do nothing; a pane of the main window's has it.
  const auto offersPopOut = [](PanelHostView* view) {
    std::unique_ptr<QMenu> menu(view->contextMenu()->menuFor(QPointF(4, 4)));
    if (!menu) return false;
    for (const QAction* a : menu->actions()) {
      if (a->text() == QStringLiteral("Pop Out Panel")) return true;
    }
    return false;
  };
  EXPECT_FALSE(offersPopOut(host));
  ASSERT_TRUE(QTest::qWaitFor([&] { return surfaces.existingSession(pane) && surfaces.existingSession(pane)->hostView(); }));
  EXPECT_TRUE(offersPopOut(surfaces.existingSession(pane)->hostView()));
  model.popOut(id);
  QApplication::processEvents();
  EXPECT_FALSE(model.pipPanelIDs().contains(id));
  EXPECT_EQ(floating.pip().window(id), nullptr);
  EXPECT_EQ(windowsNamed(QStringLiteral("pictureInPicture")), 0);
  EXPECT_EQ(host->window(), quick.panel());
  quick.hide();
}

// The pane the user was in pops out, takes the keys in its window and comes back: it must still be
// the focused pane. When its window went, the main window gave the keyboard back to the pane that
// had inherited it when the popped one left, and that pane became the focused one.
TEST_F(PopOut, BringingBackKeepsThePaneFocusedThatWasFocused) {
  terminal->splitRight();
  const QUuid second = terminal->focusedPanelID();
  ASSERT_NE(second, pane);
  ASSERT_TRUE(QTest::qWaitFor([&] { return grid->tiles().size() == 2 && grid->tiles()[1]->host(); }));
  main->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(main.get()));
  PanelHostView* host = surfaces.existingSession(second)->hostView();
  ASSERT_TRUE(QTest::qWaitFor([&] { return host->hasFocus(); }));

  model.popOut(second);
  ASSERT_TRUE(QTest::qWaitFor([&] { return floating.pip().window(second) != nullptr; }));
  ASSERT_TRUE(QTest::qWaitForWindowActive(floating.pip().window(second)));
  EXPECT_TRUE(host->hasFocus());
  EXPECT_EQ(terminal->focusedPanelID(), second);

  floating.bringBack(second);
  // The window manager hands the activation back to the main window at once.
  QApplication::setActiveWindow(main.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(main.get()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return grid->tiles().size() == 2 && grid->tiles()[1]->host() == host; }));
  QTest::qWait(100);
  EXPECT_EQ(terminal->focusedPanelID(), second);
  EXPECT_TRUE(QTest::qWaitFor([&] { return host->hasFocus(); }));
}

// Super+W in a popped-out pane closes its window (the key window's close, as its close button)
// and the main window takes the keys again. With no window manager to do that, nothing had them:
// what was typed next reached no pane and a second Super+W did nothing.
TEST_F(PopOut, ClosingItsWindowWithTheKeysHandsThemToTheMainWindow) {
  const std::pair<const char*, std::function<void()>> closes[] = {
      {"the key window's close", [&] { QApplication::activeWindow()->close(); }},
      {"bring back", [&] { floating.bringBack(pane); }},
  };
  for (const auto& [name, close] : closes) {
    SCOPED_TRACE(name);
    model.popOut(pane);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window() != nullptr; }));
    ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
    close();
    EXPECT_FALSE(model.pipPanelIDs().contains(pane));
    EXPECT_TRUE(QTest::qWaitForWindowActive(main.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid->tiles().size() == 1 && grid->tiles()[0]->host(); }));
  }
}

// Super+V pastes into the pane the user types in. From the quick terminal or a popped-out pane it
// went to the main window's focused pane, out of sight, where a pasted line would have run.
TEST_F(PopOut, PasteGoesToThePaneOfTheKeyWindow) {
  ShellActionHost host(model);
  const TerminalAction& paste = *Actions::action(QStringLiteral("edit.paste"));
  auto shows = [](const std::shared_ptr<PanelSession>& s, const QString& text) {
    return s->visibleTextRows().join(QString()).contains(text);  // wrapped rows joined
  };
  auto started = [](const std::shared_ptr<PanelSession>& s) { return testing::waitForPrompt(*s); };
  const auto popped = surfaces.existingSession(pane);
  terminal->splitRight();
  ASSERT_TRUE(QTest::qWaitFor([&] { return surfaces.existingSession(terminal->focusedPanelID()) != nullptr; }));
  const auto focused = surfaces.existingSession(terminal->focusedPanelID());
  ASSERT_NE(popped, focused);
  ASSERT_TRUE(started(popped));
  ASSERT_TRUE(started(focused));

  model.popOut(pane);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window() != nullptr; }));
  ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
  // The user went on in the other pane, then back to the floating window without clicking it.
  terminal->setFocusedPanelID(focused->paneIdentifier());
  QGuiApplication::clipboard()->setText(QStringLiteral("pip-paste-marker"));
  paste.run(model, host);
  EXPECT_TRUE(QTest::qWaitFor([&] { return shows(popped, QStringLiteral("pip-paste-marker")); }, 5000));
  EXPECT_FALSE(shows(focused, QStringLiteral("pip-paste-marker")));
  floating.bringBack(pane);

  model.toggleQuickTerminal();
  QuickTerminalController& quick = floating.quick();
  const auto quickSession = surfaces.existingSession(quick.terminal()->focusedPanelID());
  ASSERT_TRUE(QTest::qWaitForWindowActive(quick.panel()));
  ASSERT_TRUE(started(quickSession));
  QGuiApplication::clipboard()->setText(QStringLiteral("quick-paste-marker"));
  paste.run(model, host);
  EXPECT_TRUE(QTest::qWaitFor([&] { return shows(quickSession, QStringLiteral("quick-paste-marker")); }, 5000));
  EXPECT_FALSE(shows(focused, QStringLiteral("quick-paste-marker")));
  EXPECT_FALSE(shows(popped, QStringLiteral("quick-paste-marker")));
  quick.hide();

  // With the main window active the selected terminal's focused pane takes it.
  main->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(main.get()));
  QGuiApplication::clipboard()->setText(QStringLiteral("main-paste-marker"));
  paste.run(model, host);
  const auto now = surfaces.existingSession(terminal->focusedPanelID());
  EXPECT_TRUE(QTest::qWaitFor([&] { return shows(now, QStringLiteral("main-paste-marker")); }, 5000));
}


// Link hints label the links of the pane the user types in. From the quick terminal or a
// popped-out pane they went to the main window's focused pane, behind it, and took its keys.
TEST_F(PopOut, LinkHintsStartInThePaneOfTheKeyWindow) {
  ShellActionHost host(model);
  const TerminalAction& hints = *Actions::action(QStringLiteral("view.linkHints"));
  auto withLink = [](const std::shared_ptr<PanelSession>& s, const char* url) {
    if (!testing::waitForPrompt(*s)) return false;
    s->sendText(QByteArray("clear; echo ") + url + "\r");
    return QTest::qWaitFor([&] { return !s->visibleLinks().empty(); }, 10000);
  };
  auto hinting = [](const std::shared_ptr<PanelSession>& s) {
    const HintOverlayView* overlay = s->hostView()->links()->hintOverlay();
    return overlay && overlay->isVisible();
  };
  auto stop = [](const std::shared_ptr<PanelSession>& s) { QTest::keyClick(s->hostView(), Qt::Key_Escape); };
  const auto popped = surfaces.existingSession(pane);
  terminal->splitRight();
  ASSERT_TRUE(QTest::qWaitFor([&] { return surfaces.existingSession(terminal->focusedPanelID()) != nullptr; }));
  const auto focused = surfaces.existingSession(terminal->focusedPanelID());
  ASSERT_TRUE(withLink(popped, "https://popped.example/"));
  ASSERT_TRUE(withLink(focused, "https://focused.example/"));

  model.popOut(pane);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window() != nullptr; }));
  ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
  hints.run(model, host);
  EXPECT_TRUE(hinting(popped));
  EXPECT_FALSE(hinting(focused));
  stop(popped);
  floating.bringBack(pane);

  model.toggleQuickTerminal();
  QuickTerminalController& quick = floating.quick();
  const auto quickSession = surfaces.existingSession(quick.terminal()->focusedPanelID());
  ASSERT_TRUE(QTest::qWaitForWindowActive(quick.panel()));
  ASSERT_TRUE(withLink(quickSession, "https://quick.example/"));
  hints.run(model, host);
  EXPECT_TRUE(hinting(quickSession));
  EXPECT_FALSE(hinting(focused));
  stop(quickSession);
  quick.hide();

  main->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(main.get()));
  hints.run(model, host);
  const auto now = surfaces.existingSession(terminal->focusedPanelID());
  EXPECT_TRUE(hinting(now));
  stop(now);
}

// Super+F searches the pane the user types in. From a popped-out pane the bar opened on the empty
// tile the pane had left, out of the keyboard's reach, and the query went to that pane's shell.
// The quick terminal's pane is not searched at all.
TEST_F(PopOut, FindOpensOnThePaneOfTheKeyWindow) {
  ShellActionHost host(model);
  const TerminalAction& find = *Actions::action(QStringLiteral("edit.find"));
  PanelHostView* popped = surfaces.existingSession(pane)->hostView();
  terminal->splitRight();
  const QUuid other = terminal->focusedPanelID();
  ASSERT_TRUE(QTest::qWaitFor([&] { return grid->tiles().size() == 2 && grid->tiles()[1]->host(); }));
  const auto shownBars = [](QWidget* in) {
    int n = 0;
    for (QWidget* bar : in->findChildren<QWidget*>(QStringLiteral("searchBar"))) n += bar->isVisible();
    return n;
  };
  // A pane that moves leaves its find bar closed, in the tile as in the window.
  model.beginSearch(pane);
  model.popOut(pane);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window() != nullptr; }));
  ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
  EXPECT_EQ(model.searchPanelID(), std::nullopt);
  EXPECT_EQ(shownBars(window()), 0);
  // Whichever pane the main window has focused: the floating one, or the one the user went on in.
  for (const QUuid& focused : {pane, other}) {
    terminal->setFocusedPanelID(focused);
    window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
    find.run(model, host);
    EXPECT_EQ(model.searchPanelID(), pane);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shownBars(window()) == 1; }));
    EXPECT_EQ(shownBars(main.get()), 0);
    QWidget* keys = QApplication::focusWidget();
    ASSERT_TRUE(keys && keys->parentWidget());
    EXPECT_EQ(keys->parentWidget()->objectName(), QStringLiteral("searchBar"));
    EXPECT_EQ(keys->window(), window());
    model.endSearch();
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == popped; }));
  }
  find.run(model, host);
  floating.bringBack(pane);
  EXPECT_EQ(model.searchPanelID(), std::nullopt);
  QTest::qWait(300);  // past the slide
  EXPECT_EQ(shownBars(main.get()), 0);

  model.toggleQuickTerminal();
  ASSERT_TRUE(QTest::qWaitForWindowActive(floating.quick().panel()));
  find.run(model, host);
  EXPECT_EQ(model.searchPanelID(), std::nullopt);
  floating.quick().hide();
}

// Hiding the bar hands the focus on to the next widget in the chain; the keys must go back to
// the pane the user was typing in, not to the first pane of the grid.
TEST(CommandBarFocus, ClosingGivesTheKeysBackToThePaneThatHadThem) {
  AppModel& model = LiveEnvironment::get().model();
  SurfaceRegistry& surfaces = LiveEnvironment::get().surfaces();
  MainWindow window(model, surfaces);
  auto terminal = model.createTerminal();
  model.setSelectedTerminalID(terminal->id());
  const QUuid first = terminal->focusedPanelID();
  terminal->splitRight();
  const QUuid second = terminal->focusedPanelID();
  ASSERT_NE(first, second);
  window.setGeometry(100, 100, 1000, 600);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  auto bar = new CommandBarView(model);
  window.content()->setOverlayContent(ContentView::Overlay::commandBar, bar);
  PanelHostView* host = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    auto session = surfaces.existingSession(second);
    host = session ? session->hostView() : nullptr;
    return host && host->isVisible() && surfaces.existingSession(first);
  }));
  host->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == host; }));

  const std::function<void()> ways[] = {
      [&] { QTest::keyClick(bar->field(), Qt::Key_Escape); },
      [&] { model.setCommandBarVisible(false); },  // as its chord hides it
  };
  for (const auto& hide : ways) {
    model.setCommandBarVisible(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->field()->hasFocus(); }));
    hide();
    EXPECT_FALSE(model.isCommandBarVisible());
    EXPECT_EQ(QApplication::focusWidget(), host);
    EXPECT_EQ(terminal->focusedPanelID(), second);
  }
  model.closeTerminal(terminal->id());
}

// Super+K from a floating window opens the bar over the main window; the keys stayed with the
// floating window's pane, and with a window manager the bar showed under it.
TEST(CommandBarFocus, OpenedFromAFloatingWindowTheFieldTakesTheKeys) {
  AppModel& model = LiveEnvironment::get().model();
  SurfaceRegistry& surfaces = LiveEnvironment::get().surfaces();
  FloatingWindows floating(model, surfaces, false);
  MainWindow window(model, surfaces);
  auto terminal = model.createTerminal();
  model.setSelectedTerminalID(terminal->id());
  const QUuid pane = terminal->focusedPanelID();
  window.setGeometry(100, 100, 1000, 600);
  window.show();
  auto bar = new CommandBarView(model);
  window.content()->setOverlayContent(ContentView::Overlay::commandBar, bar);
  ASSERT_TRUE(QTest::qWaitFor([&] {
    auto session = surfaces.existingSession(pane);
    return session && session->hostView() && session->hostView()->isVisible();
  }));
  const std::pair<const char*, std::function<QWidget*()>> floaters[] = {
      {"quick terminal", [&]() -> QWidget* {
         model.toggleQuickTerminal();
         return floating.quick().panel();
       }},
      {"popped-out pane", [&]() -> QWidget* {
         model.popOut(pane);
         (void)QTest::qWaitFor([&] { return floating.pip().window(pane) != nullptr; });
         return floating.pip().window(pane);
       }},
  };
  for (const auto& [name, show] : floaters) {
    SCOPED_TRACE(name);
    QWidget* floater = show();
    ASSERT_NE(floater, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(floater));
    model.setCommandBarVisible(true);
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == bar->field(); }));
    model.setCommandBarVisible(false);
  }
  // Having lost the keys, the quick terminal hid, as it does when the main window is clicked.
  EXPECT_FALSE(floating.quick().isVisible());
  floating.bringBack(pane);
  model.closeTerminal(terminal->id());
}

}  // namespace
}  // namespace orvanel
