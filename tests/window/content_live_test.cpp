// The window's content with real panes, off screen: the empty state, the sidebar toggle and
// handle, the tiles with their rings and handles, the space tint and the order of the layers.
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

#include "agents/worktree_landing.hpp"
#include "commandbar/command_bar.hpp"
#include "live_support.hpp"
#include "remote/update_pill.hpp"
#include "remote/updater.hpp"
#include "settings/theme_overlays.hpp"
#include "window/chrome_theme.hpp"
#include "window/content_view.hpp"
#include "window/folder_row.hpp"
#include "window/main_window.hpp"
#include "window/pane_grid.hpp"
#include "window/sidebar_view.hpp"
#include "window/terminal_row.hpp"
#include "window/window_chrome.hpp"

namespace orvanel {
namespace {

using testing::LiveEnvironment;
using testing::waitFor;

class ContentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ChromeTheme::setStill(true);
    qApp->setQuitOnLastWindowClosed(false);
    for (const auto& t : model().flattenedTerminals()) model().closeTerminal(t->id());
    model().closeUndoManager().clear();
    model().setSidebarCollapsed(false);
    model().setSidebarWidth(200);
    model().defaults().remove(QStringLiteral("sidebarWidth"));
    window_ = std::make_unique<MainWindow>(model(), LiveEnvironment::get().surfaces());
    window_->resize(1000, 640);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }
  void TearDown() override {
    for (const auto& t : model().flattenedTerminals()) model().closeTerminal(t->id());
    model().closeUndoManager().clear();
    window_.reset();
  }
  static AppModel& model() { return LiveEnvironment::get().model(); }
  ContentView& content() { return *window_->content(); }
  // A drag in global coordinates, so a handle that moves under the pointer is followed.
  static void drag(QWidget* w, const QPoint& local, const std::vector<QPoint>& offsets) {
    const QPoint start = w->mapToGlobal(local);
    QTest::mousePress(w, Qt::LeftButton, {}, local);
    for (const QPoint& d : offsets) QTest::mouseMove(w, w->mapFromGlobal(start + d));
    QTest::mouseRelease(w, Qt::LeftButton, {}, w->mapFromGlobal(start + offsets.back()));
  }
  // The grid's tiles once the queued layout ran.
  QList<PaneTile*> tiles(int n) {
    EXPECT_TRUE(waitFor([&] { return content().paneGrid()->tiles().size() == n; }));
    return content().paneGrid()->tiles();
  }
  // A new terminal split down, its lower pane focused and holding the keyboard: the pane the
  // focus chain does not reach first.
  std::pair<std::shared_ptr<TerminalItem>, PaneTile*> focusedLowerPane() {
    auto terminal = model().createTerminal();
    model().splitDownInSelected();
    auto two = tiles(2);
    PaneTile* lower = two[1]->panelID() == terminal->focusedPanelID() ? two[1] : two[0];
    EXPECT_TRUE(waitFor([&] { return lower->host()->hasFocus(); }));
    return {terminal, lower};
  }
  std::unique_ptr<MainWindow> window_;
};

TEST_F(ContentTest, EmptyStateMakesATerminalAtTheRoot) {
  EXPECT_TRUE(content().emptyState()->isVisible());
  EXPECT_FALSE(content().paneGrid()->isVisible());
  EXPECT_EQ(content().emptyState()->geometry(), content().terminalArea());
  QTest::mouseClick(content().emptyState()->newTerminalButton(), Qt::LeftButton);
  ASSERT_EQ(model().items().size(), 1u);
  EXPECT_EQ(model().items()[0].terminal, model().selectedTerminal());
  EXPECT_FALSE(content().emptyState()->isVisible());
  EXPECT_EQ(tiles(1).size(), 1);
}

TEST_F(ContentTest, ToggleCollapsesAndMovesTheTerminalArea) {
  model().createTerminal();
  EXPECT_EQ(content().toggleButton()->pos(), QPoint(88, 4));
  EXPECT_EQ(content().toggleButton()->accessibleName(), QStringLiteral("Toggle Sidebar"));
  EXPECT_EQ(content().terminalArea(), QRect(202, 10, content().width() - 212, content().height() - 20));
  EXPECT_TRUE(content().trafficLights()->isVisible());
  EXPECT_TRUE(content().resizeHandle()->isVisible());
  QTest::mouseClick(content().toggleButton(), Qt::LeftButton);
  EXPECT_TRUE(model().isSidebarCollapsed());
  EXPECT_EQ(content().terminalArea().x(), ContentView::kStripWidth + 8);
  EXPECT_FALSE(content().trafficLights()->isVisible());
  EXPECT_FALSE(content().resizeHandle()->isVisible());
  EXPECT_FALSE(content().sidebar()->isVisible());
  model().setSidebarCollapsed(false);
  EXPECT_EQ(content().terminalArea().x(), 202);
  EXPECT_TRUE(content().trafficLights()->isVisible());
}

TEST_F(ContentTest, UpdatePillSitsBesideTheToggleWhileTheSidebarIsExpanded) {
  QTemporaryDir home;
  QSettings settings(home.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
  Updater updater(UpdateSettings{}, settings);
  auto pill = std::make_unique<UpdatePillView>(updater, nullptr);
  content().setToggleAccessory(pill.get());
  auto opacity = [&] { return static_cast<QGraphicsOpacityEffect*>(pill->graphicsEffect())->opacity(); };
  EXPECT_FALSE(pill->isVisible());
  // With nothing to show the row covers nothing of the sidebar.
  EXPECT_TRUE(pill->parentWidget()->size().isEmpty());

  UpdateState offer = UpdateState::of(UpdateState::Kind::available);
  offer.version = QStringLiteral("1.4.0");
  updater.setState(offer);
  ASSERT_TRUE(pill->isVisible());
  const QRect placed(pill->mapTo(&content(), QPoint()), pill->size());
  EXPECT_EQ(placed.left(), 88 + SidebarToggleButton::kSide + 8);
  EXPECT_EQ(placed.top() + placed.height() / 2, 4 + SidebarToggleButton::kSide / 2);
  EXPECT_TRUE(waitFor([&] { return opacity() == 1.0; })) << "fades in";

  // Collapsing takes it off screen and leaves the updater as it was.
  model().setSidebarCollapsed(true);
  EXPECT_FALSE(pill->isVisible());
  EXPECT_EQ(updater.state(), offer);
  model().setSidebarCollapsed(false);
  EXPECT_TRUE(pill->isVisible());

  updater.setState(UpdateState::idle());
  EXPECT_TRUE(pill->isVisible()) << "fades out before it goes";
  EXPECT_TRUE(waitFor([&] { return !pill->isVisible(); }));
  EXPECT_TRUE(pill->parentWidget()->size().isEmpty());
}

TEST_F(ContentTest, SidebarHandleDragsClampsAndStoresAtTheEnd) {
  SidebarResizeHandle* handle = content().resizeHandle();
  // Centred on the sidebar's edge, as tall as the content.
  EXPECT_EQ(handle->geometry(), QRect(196, 0, 9, content().height()));
  const QPoint grip(4, 300);
  QTest::mousePress(handle, Qt::LeftButton, {}, grip);
  const QPoint start = handle->mapToGlobal(grip);
  QTest::mouseMove(handle, handle->mapFromGlobal(start + QPoint(500, 0)));
  EXPECT_EQ(model().sidebarWidth(), 400);
  EXPECT_FALSE(model().defaults().contains(QStringLiteral("sidebarWidth")));  // not while dragging
  QTest::mouseMove(handle, handle->mapFromGlobal(start + QPoint(-100, 0)));
  EXPECT_EQ(model().sidebarWidth(), 170);
  QTest::mouseMove(handle, handle->mapFromGlobal(start + QPoint(11, 0)));
  QTest::mouseRelease(handle, Qt::LeftButton, {}, handle->mapFromGlobal(start + QPoint(11, 0)));
  EXPECT_EQ(model().sidebarWidth(), 211);
  EXPECT_EQ(model().defaults().value(QStringLiteral("sidebarWidth")).toDouble(), 211);
  EXPECT_EQ(content().sidebar()->width(), 211);
  EXPECT_EQ(handle->x(), 211 - 4);
  QTest::mouseDClick(handle, Qt::LeftButton, {}, grip);
  EXPECT_EQ(model().sidebarWidth(), 200);
  EXPECT_EQ(model().defaults().value(QStringLiteral("sidebarWidth")).toDouble(), 200);
}

TEST_F(ContentTest, TilesRingAndResizeOnlyWithTwoOrMorePanes) {
  auto terminal = model().createTerminal();
  PaneTile* only = tiles(1)[0];
  EXPECT_FALSE(only->showsRing());
  EXPECT_FALSE(only->resizeHandle()->isVisible());
  EXPECT_EQ(only->geometry(), QRect(QPoint(0, 0), content().terminalArea().size()));

  model().splitRightInSelected();
  auto two = tiles(2);
  EXPECT_EQ(two[1]->x() - two[0]->geometry().right() - 1, 8);  // the gap between columns
  for (PaneTile* tile : two) {
    EXPECT_TRUE(tile->showsRing());
    EXPECT_TRUE(tile->resizeHandle()->isVisible());
    EXPECT_EQ(tile->resizeHandle()->geometry(), QRect(0, tile->height() - 9, tile->width(), 9));
  }
  EXPECT_TRUE(two[1]->isFocusedPane());

  // Weight from the drag's start: +100 is 1.5, -400 clamps at 0.35, back to -100 is 0.5.
  const QUuid left = two[0]->panelID();
  QWidget* handle = two[0]->resizeHandle();
  const QPoint grip(handle->width() / 2, 4);
  const QPoint start = handle->mapToGlobal(grip);
  QTest::mousePress(handle, Qt::LeftButton, {}, grip);
  const struct {
    int dy;
    double weight;
  } steps[] = {{100, 1.5}, {-400, 0.35}, {-100, 0.5}};
  for (const auto& s : steps) {
    QTest::mouseMove(handle, handle->mapFromGlobal(start + QPoint(0, s.dy)));
    EXPECT_DOUBLE_EQ(terminal->weight(left), s.weight) << s.dy;
  }
  QTest::mouseRelease(handle, Qt::LeftButton, {}, handle->mapFromGlobal(start + QPoint(0, -100)));
  // Alone in its column, the pane keeps its height.
  EXPECT_EQ(two[0]->height(), content().terminalArea().height());

  // A click on a tile moves the ring and the keyboard there.
  QTest::mouseClick(two[0], Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_EQ(terminal->focusedPanelID(), left);
  EXPECT_TRUE(two[0]->isFocusedPane());
  EXPECT_TRUE(waitFor([&] { return two[0]->host()->hasFocus(); }));

  // The focused left pane split down: two panes stacked by weight 1 and 3 in the first column.
  model().splitDownInSelected();
  auto three = tiles(3);
  terminal->setWeight(1, terminal->panelIDs()[0]);
  terminal->setWeight(3, terminal->panelIDs()[1]);
  const QRect a = three[0]->geometry(), b = three[1]->geometry();
  EXPECT_EQ(three[2]->height(), content().terminalArea().height());
  EXPECT_NEAR(b.height(), 3 * a.height(), 2);
  EXPECT_EQ(b.top() - a.bottom() - 1, 8);
}
// The band around a pane's view is the scheme's background, so a scheme shown live (the theme
// studio's preview) repaints the tiles; it kept the old colour as a frame around the pane.
TEST_F(ContentTest, AColourSchemeAppliedRepaintsTheBandAroundEachPane) {
  model().createTerminal();
  PaneTile* tile = tiles(1)[0];
  struct Paints : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++count;
      return false;
    }
  } paints;
  tile->installEventFilter(&paints);
  QTest::qWait(50);
  paints.count = 0;
  const ColorScheme before = model().colorScheme();
  const ColorScheme& other = ColorScheme::prebuilt()[before.name == ColorScheme::prebuilt()[1].name ? 2 : 1];
  model().applyColorScheme(other);
  EXPECT_TRUE(waitFor([&] { return paints.count > 0; }));
  tile->removeEventFilter(&paints);
  model().applyColorScheme(before);
}

// The band is the colour the pane itself shows. It was the scheme's background read strictly, so
// a program's own background (OSC 11) sat in a frame of the scheme's, and a background only the
// lenient reader takes ("#fff" is 0x000fff) drew a black frame around a blue pane.
TEST_F(ContentTest, TheBandAroundAPaneIsTheBackgroundThePaneShows) {
  auto terminal = model().createTerminal();
  PaneTile* tile = tiles(1)[0];
  auto session = testing::promptedSession(*terminal);
  ASSERT_TRUE(session);
  const ColorScheme before = model().colorScheme();
  auto band = [&] { return tile->grab().toImage().pixelColor(3, tile->height() / 2).rgb() & 0xffffff; };
  ColorScheme shortHex = ColorScheme::prebuilt()[1];
  shortHex.background = QStringLiteral("#fff");
  ColorScheme plain = ColorScheme::prebuilt()[2];
  struct Step {
    const char* what;
    std::function<void()> act;
    QRgb expected;
  } const steps[] = {
      {"a background only the lenient reader takes", [&] { model().applyColorScheme(shortHex); }, 0x000fff},
      {"a program's background", [&] { session->sendText("printf '\\033]11;#400000\\007'\r"); }, 0x400000},
      {"another scheme under the program's background", [&] { model().applyColorScheme(plain); }, 0x400000},
      {"the program's background reset", [&] { session->sendText("printf '\\033]111\\007'\r"); },
       ColorScheme::parse(plain.background)},
  };
  for (const Step& step : steps) {
    step.act();
    EXPECT_TRUE(waitFor([&] { return band() == step.expected; }))
        << step.what << ": band " << std::hex << band() << ", wanted " << step.expected;
  }
  model().applyColorScheme(before);
}

// At a scale of 1.5 a tile at an odd position has its view's edge halfway across a device pixel;
// the band must reach under that edge, or the chrome shows through as a thin line along it.
TEST_F(ContentTest, TheBandReachesUnderTheViewsEdgeAtAFractionalScale) {
  model().createTerminal();
  PaneTile* tile = tiles(1)[0];
  ASSERT_TRUE(tile->host());
  const QRect view = tile->host()->geometry();
  constexpr double kScale = 1.5;
  QImage image(QSize(int((tile->width() + 1) * kScale), int((tile->height() + 1) * kScale)), QImage::Format_RGB32);
  image.setDevicePixelRatio(kScale);
  const QColor chrome(0xff, 0x00, 0xff);
  image.fill(chrome);
  tile->render(&image, QPoint(1, 1), QRegion(), QWidget::RenderFlags());
  const QRgb band = colorFromHex(model().colorScheme().background).value_or(Qt::black).rgb();
  // The device pixels the view's edges cut through, halfway along each edge.
  const int top = int((view.top() + 1) * kScale), left = int((view.left() + 1) * kScale);
  const int bottom = int((view.bottom() + 2) * kScale), right = int((view.right() + 2) * kScale);
  const int midX = int((view.center().x() + 1) * kScale), midY = int((view.center().y() + 1) * kScale);
  for (const QPoint& p : {QPoint(midX, top), QPoint(left, midY), QPoint(midX, bottom), QPoint(right, midY)}) {
    EXPECT_EQ(image.pixel(p) & 0xffffff, band & 0xffffff) << p.x() << "," << p.y();
  }
}

// Laying the grid out again hides every pane's view in turn; the keyboard, handed along to the
// next view as each goes, must not move the model's focus (nor reach tiles already gone).
TEST_F(ContentTest, ClosingAPaneFocusesItsNeighbourWhateverTheViewsDoMeanwhile) {
  auto terminal = model().createTerminal();
  const QUuid a = terminal->focusedPanelID();
  model().splitRightInSelected();
  const QUuid c = terminal->focusedPanelID();
  terminal->setFocusedPanelID(a);
  model().splitDownInSelected();
  const QUuid b = terminal->focusedPanelID();
  auto three = tiles(3);
  const struct {
    QUuid focus, expected;
  } closes[] = {{a, b}, {b, c}};
  int left = 3;
  for (const auto& step : closes) {
    terminal->setFocusedPanelID(step.focus);
    ASSERT_TRUE(waitFor([&] { return content().paneGrid()->tiles().size() == left; }));
    model().closeFocusedPanel();
    auto now = tiles(--left);
    EXPECT_EQ(terminal->focusedPanelID(), step.expected);
    for (PaneTile* tile : now) {
      if (tile->panelID() == step.expected) { EXPECT_TRUE(waitFor([&] { return tile->host()->hasFocus(); })); }
    }
  }
}

// A name confirmed with Return or Escape gives the keyboard back to the pane that had it, not to
// whichever pane comes first once the field hides.
TEST_F(ContentTest, ANameConfirmedInTheSidebarHandsTheKeyboardBackToTheFocusedPane) {
  auto folder = model().findOrCreateRootFolder(QStringLiteral("Work"));
  const auto [terminal, tile] = focusedLowerPane();
  PaneTile* const lowerTile = tile;  // clang 14 lets no lambda capture a structured binding
  const QUuid lower = lowerTile->panelID();
  SidebarView* sidebar = content().sidebar();
  sidebar->rebuild();
  FolderRow* folderRow = nullptr;
  for (QWidget* entry : sidebar->entries()) {
    if (auto* row = dynamic_cast<FolderRow*>(entry); row && row->accessibleName() == QStringLiteral("Folder Work")) {
      folderRow = row;
    }
  }
  ASSERT_NE(folderRow, nullptr);
  TerminalRow* terminalRow = sidebar->groupOf(terminal->id())->row();
  const struct {
    const char* what;
    std::function<QLineEdit*()> open;
    Qt::Key key;
  } edits[] = {
      {"terminal, Return", [&] { terminalRow->beginRenaming(); return terminalRow->renameField(); }, Qt::Key_Return},
      {"terminal, Escape", [&] { terminalRow->beginRenaming(); return terminalRow->renameField(); }, Qt::Key_Escape},
      {"folder, Return", [&] { folderRow->beginRenaming(false); return folderRow->nameField(); }, Qt::Key_Return},
      {"folder, Escape", [&] { folderRow->beginRenaming(false); return folderRow->nameField(); }, Qt::Key_Escape},
  };
  for (const auto& edit : edits) {
    QLineEdit* field = edit.open();
    ASSERT_NE(field, nullptr) << edit.what;
    ASSERT_TRUE(waitFor([&] { return field->hasFocus(); })) << edit.what;
    QTest::keyClicks(field, QStringLiteral("x"));
    QTest::keyClick(field, edit.key);
    EXPECT_EQ(terminal->focusedPanelID(), lower) << edit.what;
    EXPECT_TRUE(waitFor([&] { return lowerTile->host()->hasFocus(); })) << edit.what;
  }
}

// A layer's field that goes away (the command bar dismissed with Escape, say) hands the keyboard
// down the focus chain; the pane that had it gets it back.
TEST_F(ContentTest, AFieldThatGoesAwayLeavesTheKeyboardWithTheFocusedPane) {
  const auto [terminal, tile] = focusedLowerPane();
  PaneTile* const lowerTile = tile;  // clang 14 lets no lambda capture a structured binding
  const QUuid lower = lowerTile->panelID();
  auto* layer = new QWidget;
  auto* field = new QLineEdit(layer);
  content().setOverlayContent(ContentView::Overlay::commandBar, layer);
  model().setCommandBarVisible(true);
  field->setFocus();
  ASSERT_TRUE(waitFor([&] { return field->hasFocus(); }));
  field->hide();
  EXPECT_EQ(terminal->focusedPanelID(), lower);
  EXPECT_TRUE(waitFor([&] { return lowerTile->host()->hasFocus(); }));
  model().setCommandBarVisible(false);
}

// A click into a pane of a window that is not active (the app just started, or the user comes
// back from another window by clicking) is the user's choice: the window's activation, which
// hands the keyboard over after the press, took it for the window getting its keyboard back and
// returned it to the pane focused before, so typing went there.
TEST_F(ContentTest, AClickThatActivatesTheWindowFocusesThePaneClicked) {
  const auto [terminal, tile] = focusedLowerPane();
  const QUuid lower = tile->panelID();
  PaneTile* upper = nullptr;
  for (PaneTile* t : tiles(2)) {
    if (t->panelID() != lower) upper = t;
  }
  ASSERT_NE(upper, nullptr);
  QWidget elsewhere;
  elsewhere.resize(200, 100);
  elsewhere.show();
  elsewhere.activateWindow();
  ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == &elsewhere; }));
  ASSERT_FALSE(window_->isActiveWindow());

  QTest::mouseClick(upper->host(), Qt::LeftButton, {}, QPoint(40, 20));
  window_->activateWindow();
  ASSERT_TRUE(waitFor([&] { return window_->isActiveWindow(); }));
  QTest::qWait(50);  // a focus handed back is queued
  EXPECT_EQ(terminal->focusedPanelID(), upper->panelID());
  EXPECT_TRUE(upper->host()->hasFocus());
}

// A window that goes while a pane holds the keyboard (the last window closed at quit) leaves the
// pane's view to its session: the focus it gives up reached a grid half torn down, and a window
// made afterwards had no view to show.
TEST_F(ContentTest, AWindowThatGoesLeavesThePaneViewsToTheirSessions) {
  const auto [terminal, tile] = focusedLowerPane();
  const QUuid lower = tile->panelID();
  const auto session = LiveEnvironment::get().surfaces().existingSession(lower);
  ASSERT_NE(session, nullptr);
  window_.reset();
  ASSERT_NE(session->hostView(), nullptr);
  EXPECT_EQ(terminal->focusedPanelID(), lower);

  window_ = std::make_unique<MainWindow>(model(), LiveEnvironment::get().surfaces());
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  const auto again = tiles(2);
  ASSERT_EQ(again.size(), 2);
  const PaneTile* shown = again[0]->panelID() == lower ? again[0] : again[1];
  EXPECT_EQ(shown->host(), session->hostView());
}

// A click that selects nothing new (the selected row, a folder's disclosure) must not take the
// keyboard from the pane: what the user types next belongs to its shell.
TEST_F(ContentTest, ClicksInTheSidebarLeaveTheKeyboardWithThePane) {
  auto folder = model().findOrCreateRootFolder(QStringLiteral("Work"));
  auto terminal = model().createTerminal();
  PaneTile* tile = tiles(1)[0];
  ASSERT_TRUE(waitFor([&] { return tile->host()->hasFocus(); }));
  SidebarView* sidebar = content().sidebar();
  sidebar->rebuild();
  QWidget* folderRow = nullptr;
  for (QWidget* entry : sidebar->entries()) {
    if (entry->accessibleName() == QStringLiteral("Folder Work")) folderRow = entry;
  }
  ASSERT_NE(folderRow, nullptr);
  QWidget* terminalRow = sidebar->groupOf(terminal->id())->row();
  for (QWidget* clicked : {terminalRow, folderRow, folderRow, sidebar->listContent()}) {
    QTest::mouseClick(clicked, Qt::LeftButton, {}, QPoint(20, 10));
    sidebar->rebuild();
    EXPECT_TRUE(tile->host()->hasFocus()) << clicked->accessibleName().toStdString()
                                          << " has " << qApp->focusWidget()->metaObject()->className();
  }
}

// A terminal selected by a shortcut or made anew at the end of a list longer than the sidebar
// comes into view, whichever end it is at.
TEST_F(ContentTest, TheSelectedTerminalsRowScrollsIntoView) {
  SidebarView* sidebar = content().sidebar();
  std::vector<std::shared_ptr<TerminalItem>> made;
  for (int i = 0; i < 20; ++i) made.push_back(model().createTerminal());
  const auto shown = [&](const std::shared_ptr<TerminalItem>& t) {
    TerminalGroup* group = sidebar->groupOf(t->id());
    QWidget* viewport = sidebar->listContent()->parentWidget();
    return group && group->isVisible() &&
           viewport->rect().contains(QRect(group->mapTo(viewport, QPoint(0, 0)), group->size()));
  };
  // Once its rows have their heights the list outgrows the sidebar, the one made last in view.
  ASSERT_TRUE(waitFor([&] { return !shown(made.front()); }));
  EXPECT_TRUE(waitFor([&] { return shown(made.back()); }));
  for (const size_t i : {size_t(0), made.size() - 1, size_t(0)}) {
    model().setSelectedTerminalID(made[i]->id());
    EXPECT_TRUE(waitFor([&] { return shown(made[i]); })) << "terminal " << i;
  }
}

TEST_F(ContentTest, SpaceTintFollowsTheSelectedTerminalsRootFolder) {
  auto atRoot = model().createTerminal();
  EXPECT_EQ(content().selectedSpaceIndex(), std::nullopt);
  auto folder = model().createFolder();
  folder->setColorIndex(3);
  auto deep = std::make_shared<Folder>(QStringLiteral("deep"), 5);
  folder->setChildren({SidebarItem::of(deep)});
  auto nested = model().createTerminal(deep.get());
  EXPECT_EQ(content().selectedSpaceIndex(), 3);  // the root folder's colour, not the inner one's
  EXPECT_EQ(content().background()->spaceIndex(), 3);
  EXPECT_EQ(content().background()->tintLevel(), 1.0);  // still chrome: no fade
  model().setSelectedTerminalID(atRoot->id());
  EXPECT_EQ(content().background()->spaceIndex(), std::nullopt);
  model().setSelectedTerminalID(nested->id());
  EXPECT_EQ(content().background()->spaceIndex(), 3);
}

// Filing the selected terminal into a folder changes neither the selection nor, in the end, the
// root list's hold on it: its panes and the folder's tint must follow all the same.
TEST_F(ContentTest, TheSelectedTerminalStaysShownWhenItMovesIntoAFolder) {
  auto folder = model().createFolder();
  folder->setColorIndex(2);
  auto inner = std::make_shared<Folder>(QStringLiteral("inner"), 4);
  folder->setChildren({SidebarItem::of(inner)});
  auto terminal = model().createTerminal();
  ASSERT_EQ(tiles(1).size(), 1);
  model().setDraggingTerminalID(terminal->id());
  model().moveDraggedIntoFolder(*inner);
  model().setDraggingTerminalID(std::nullopt);
  ASSERT_EQ(model().rootFolder(terminal->id()), folder);
  EXPECT_EQ(model().selectedTerminal(), terminal);
  EXPECT_EQ(content().paneGrid()->terminal(), terminal);
  EXPECT_TRUE(content().paneGrid()->isVisible());
  EXPECT_FALSE(content().emptyState()->isVisible());
  EXPECT_EQ(content().background()->spaceIndex(), 2);
  EXPECT_EQ(tiles(1)[0]->panelID(), terminal->focusedPanelID());
}

TEST_F(ContentTest, LayersStackInOrderAndThePickerYieldsToTheStudio) {
  using O = ContentView::Overlay;
  const O order[] = {O::sidebarPeek, O::panePeek, O::commandBar, O::themePicker, O::themeStudio, O::imagePeek};
  for (O o : order) content().setOverlayContent(o, new QWidget);
  const QObjectList children = content().children();
  for (size_t i = 1; i < std::size(order); ++i) {
    EXPECT_LT(children.indexOf(content().overlaySlot(order[i - 1])), children.indexOf(content().overlaySlot(order[i])));
  }
  EXPECT_GT(children.indexOf(content().overlaySlot(O::sidebarPeek)), children.indexOf(content().toggleButton()));
  EXPECT_FALSE(content().isOverlayShown(O::commandBar));
  model().setCommandBarVisible(true);
  EXPECT_TRUE(content().overlaySlot(O::commandBar)->isVisible());
  model().setThemePickerVisible(true);
  EXPECT_TRUE(content().isOverlayShown(O::themePicker));
  model().setThemeStudioSeed(ColorScheme::kel());
  EXPECT_FALSE(content().isOverlayShown(O::themePicker));
  EXPECT_TRUE(content().overlaySlot(O::themeStudio)->isVisible());
  model().setThemeStudioSeed(std::nullopt);
  EXPECT_TRUE(content().overlaySlot(O::themePicker)->isVisible());
  model().setCommandBarVisible(false);
  model().setThemePickerVisible(false);
}

// A layer opened while another shows comes in front of it and stays there through a relayout:
// the command bar asked for over the theme studio had lain beneath it, its field taking the
// keyboard out of sight.
TEST_F(ContentTest, ALayerOpenedOverAnotherComesInFrontOfIt) {
  using O = ContentView::Overlay;
  auto* bar = new CommandBarView(model());
  content().setOverlayContent(O::commandBar, bar);
  ThemeOverlays themes(model(), content(), [] {});
  const auto open = [&](O layer, bool shown) {
    switch (layer) {
      case O::commandBar: model().setCommandBarVisible(shown); break;
      case O::themePicker: model().setThemePickerVisible(shown); break;
      default: model().setThemeStudioSeed(shown ? std::optional(ColorScheme::kel()) : std::nullopt); break;
    }
  };
  const struct {
    O first, second;
  } cases[] = {{O::themeStudio, O::commandBar}, {O::themePicker, O::commandBar}, {O::commandBar, O::themeStudio}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.first) << " then " << int(c.second));
    open(c.first, true);
    open(c.second, true);
    for (const QSize size : {QSize(1000, 640), QSize(1040, 660)}) {
      window_->resize(size);
      QCoreApplication::processEvents();
      const QObjectList& children = content().children();
      EXPECT_GT(children.indexOf(content().overlaySlot(c.second)), children.indexOf(content().overlaySlot(c.first)));
      if (c.second == O::commandBar) {
        const QPoint field = bar->field()->mapTo(&content(), bar->field()->rect().center());
        EXPECT_EQ(content().childAt(field), bar->field());
      }
    }
    open(c.second, false);
    open(c.first, false);
  }
}

TEST_F(ContentTest, TrafficLightsActOnTheirWindowOnly) {
  TrafficLights lights;
  const char* names[] = {"Close", "Minimize", "Zoom"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(lights.light(i)->accessibleName(), QLatin1String(names[i]));
    lights.light(i)->click();  // no window: nothing happens
  }
  EXPECT_EQ(lights.size(), QSize(52, 12));
  EXPECT_EQ(content().trafficLights()->window(), window_.get());
  content().trafficLights()->light(0)->click();
  EXPECT_FALSE(window_->isVisible());
}

TEST_F(ContentTest, WorktreeAlertsShowGitsTextAsItIs) {
  // A repository folder may be named like markup; git quotes it in its messages.
  const QString path = QStringLiteral("/src/<h1>big-worktrees/agent-1");
  struct Shown {
    QStringList texts;
    bool plain = true;
  };
  auto read = [](Shown& shown) {
    QTimer::singleShot(0, [&shown] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      for (const QLabel* label : box->findChildren<QLabel*>()) {
        if (label->text().isEmpty() || !label->pixmap().isNull()) continue;
        shown.texts << label->text();
        shown.plain = shown.plain && label->textFormat() == Qt::PlainText;
      }
      box->reject();
    });
  };
  Shown alert;
  read(alert);
  model().showAlert(QStringLiteral("Worktree"), QStringLiteral("fatal: could not create '%1/.git'").arg(path));
  EXPECT_TRUE(alert.plain) << alert.texts.join(" | ").toStdString();
  EXPECT_TRUE(alert.texts.contains(QStringLiteral("fatal: could not create '%1/.git'").arg(path)));
  Shown question;
  read(question);
  EXPECT_FALSE(model().confirmWorktreeRemoval(WorktreeInfo{path, QStringLiteral("agent-1"), QStringLiteral("/src/<h1>big")}));
  EXPECT_TRUE(question.plain) << question.texts.join(" | ").toStdString();
  EXPECT_TRUE(question.texts.contains(LandWorktree::cleanupDetail(WorktreeInfo{path, {}, {}})));
}

}  // namespace
}  // namespace orvanel
