// Highlighted matches with the find bar, the link-hint overlay and the command bar over a pane the
// GPU renderer draws, in screenshots of the real main window on an X server; the pictures stay in
// the build's artifacts folder.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>

#include <gtest/gtest.h>

#include "live_support.hpp"
#include "commandbar/command_bar.hpp"
#include "window/content_view.hpp"
#include "window/find_bar.hpp"
#include "pane/link_hints.hpp"
#include "pane/link_hover.hpp"
#include "window/main_window.hpp"

namespace orvanel {
namespace {

using testing::LiveEnvironment;
using testing::waitFor;
using testing::waitForPrompt;

QImage grab(QWidget& window) {
  return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

void keep(const QImage& shot, const QString& name) {
  const QString dir = QStringLiteral(ORVANEL_BINARY_DIR) + QStringLiteral("/artifacts");
  QDir().mkpath(dir);
  EXPECT_TRUE(shot.save(dir + QLatin1Char('/') + name));
}

// The main window's pane, drawn on the GPU (the default), with its shell at the prompt.
std::shared_ptr<PanelSession> gpuPane(MainWindow& window) {
  AppModel& model = LiveEnvironment::get().model();
  window.resize(1000, 600);
  window.show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto terminal = model.selectedTerminal();
  if (!terminal) return nullptr;
  auto session = LiveEnvironment::get().surfaces().existingSession(terminal->focusedPanelID());
  if (!session || !waitFor([&] { return session->surface() != nullptr; }) || !waitForPrompt(*session)) return nullptr;
  EXPECT_NE(session->brightloomRenderer(), nullptr) << "not on the GPU";
  return session;
}

TEST(SearchX11Test, MatchesHighlightedAndHintBadgesInTheRealWindow) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  AppModel& model = LiveEnvironment::get().model();
  MainWindow window(model, LiveEnvironment::get().surfaces());
  auto session = gpuPane(window);
  ASSERT_NE(session, nullptr);
  session->sendText(QByteArray("clear; printf 'needle in a haystack\\nanother needle https\\072//example.com/docs\\n"
                               "mail me\\100example.org\\n'\r"));
  ASSERT_TRUE(waitFor([&] { return session->visibleLinks().size() == 2; }));

  model.beginSearch();
  SearchBarView* bar = nullptr;
  // By name: the bar has no meta-object of its own to be found by type.
  ASSERT_TRUE(waitFor([&] {
    bar = static_cast<SearchBarView*>(window.findChild<QWidget*>(QStringLiteral("searchBar")));
    return bar && bar->isVisible();
  }));
  // It slides in from the top edge to its corner.
  EXPECT_TRUE(waitFor([&] { return bar->y() == SearchBarView::kTopInset; }, 2000)) << bar->y();
  bar->field()->setText(QStringLiteral("needle"));
  ASSERT_TRUE(waitFor([&] { return model.searchMatchCount() == 2; }));
  EXPECT_EQ(model.searchMatchIndex(), 1);

  const auto g = *session->linkGeometry();
  const int row = static_cast<int>(session->visibleTextRows().indexOf(QStringLiteral("another needle https://example.com/docs")));
  ASSERT_GE(row, 0);
  // The focused match (the last) sits on "another needle": its first cell's corner is orange.
  const QPoint focusedCell = session->surfaceView()->mapTo(&window, QPointF(g.padding + g.cellWidth * 8 + 1,
                                                                            g.padding + g.cellHeight * row + 1).toPoint());
  QImage shot;
  EXPECT_TRUE(waitFor([&] {
    shot = grab(window);
    const QColor c = shot.pixelColor(focusedCell);
    return c.red() > 120 && c.green() > 50 && c.green() < 150 && c.blue() < 90;
  }, 5000)) << shot.pixelColor(focusedCell).name().toStdString();
  keep(shot, QStringLiteral("search-matches.png"));
  // The other match, "needle" on the first row, in the plain match colour; the find bar over the
  // pane shows its field.
  const QPoint otherCell = session->surfaceView()->mapTo(&window, QPointF(g.padding + g.cellWidth * 0 + 1,
                                                                          g.padding + g.cellHeight * (row - 1) + 1).toPoint());
  const QColor other = shot.pixelColor(otherCell);
  EXPECT_NE(other.rgb() & 0xffffff, 0x0f0d0eu) << other.name().toStdString();
  EXPECT_NE(other, shot.pixelColor(focusedCell));
  SearchBarView* shownBar = static_cast<SearchBarView*>(window.findChild<QWidget*>(QStringLiteral("searchBar")));
  const QPoint inField = shownBar->field()->mapTo(&window, shownBar->field()->rect().center());
  EXPECT_TRUE(session->surfaceView()->rect().contains(session->surfaceView()->mapFrom(&window, inField)))
      << "the find bar stands over the pane";
  const QColor field = shot.pixelColor(inField);
  EXPECT_NE(field.rgb() & 0xffffff, 0x0f0d0eu) << field.name().toStdString();

  model.endSearch();
  EXPECT_TRUE(bar->isVisible());  // fades and slides out first
  EXPECT_TRUE(waitFor([&] { return !bar->isVisible(); }, 2000));
  session->hostView()->links()->startLinkHints();
  HintOverlayView* overlay = session->hostView()->links()->hintOverlay();
  ASSERT_TRUE(overlay && overlay->isVisible());
  ASSERT_EQ(overlay->hints().size(), 2u);
  const QRectF badge = HintOverlayView::badgeRect(overlay->hints()[0].rect, QSizeF(8, 10));
  const QPoint inBadge = session->surfaceView()->mapTo(&window, QPointF(badge.left() + 2, badge.center().y()).toPoint());
  EXPECT_TRUE(waitFor([&] {
    shot = grab(window);
    return (shot.pixel(inBadge) & 0xffffff) == 0xf7c947;
  }, 5000)) << shot.pixelColor(inBadge).name().toStdString();
  keep(shot, QStringLiteral("link-hints.png"));
  QTest::keyClick(session->hostView(), Qt::Key_Escape);
  EXPECT_FALSE(overlay->isVisible());
}

// The command bar's scrim dims the GPU frame and its card covers it, as over a software pane.
TEST(SearchX11Test, TheCommandBarShowsOverAGpuPane) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  AppModel& model = LiveEnvironment::get().model();
  MainWindow window(model, LiveEnvironment::get().surfaces());
  auto session = gpuPane(window);
  ASSERT_NE(session, nullptr);
  // The whole screen red: erased with a red background.
  session->sendText("printf '\\e[41m\\e[2J\\e[H'; sleep 30\r");
  const QPoint centre = session->surfaceView()->mapTo(&window, session->surfaceView()->rect().center());
  QImage shot;
  ASSERT_TRUE(waitFor([&] { return ((shot = grab(window)).pixel(centre) & 0xffffff) == 0xff1261; }, 5000));

  // Installed as the app does at start.
  auto* bar = new CommandBarView(model);
  window.content()->setOverlayContent(ContentView::Overlay::commandBar, bar);
  model.setCommandBarVisible(true);
  ASSERT_TRUE(waitFor([&] { return bar->isVisible(); }));
  const QRect card = bar->cardGeometry().translated(bar->mapTo(&window, QPoint(0, 0)));
  const QPoint inCard = card.center();
  const QPoint dimmed = session->surfaceView()->mapTo(&window, QPoint(20, session->surfaceView()->height() - 20));
  ASSERT_TRUE(session->surfaceView()->rect().contains(session->surfaceView()->mapFrom(&window, inCard)));
  ASSERT_FALSE(card.contains(dimmed));
  // Red under a 30 % black scrim, and the card's own colours where it stands.
  auto scrimmed = [](QColor c) { return c.red() > 150 && c.red() < 200 && c.green() < 30 && c.blue() < 80; };
  auto cardShown = [](QColor c) { return !(c.red() > 150 && c.green() < 40 && c.blue() < 110); };
  const bool shown = waitFor([&] {
    shot = grab(window);
    return scrimmed(shot.pixelColor(dimmed)) && cardShown(shot.pixelColor(inCard));
  }, 5000);
  keep(shot, QStringLiteral("command-bar-over-gpu-pane.png"));
  EXPECT_TRUE(shown) << shot.pixelColor(dimmed).name().toStdString() << " " << shot.pixelColor(inCard).name().toStdString();
  model.setCommandBarVisible(false);
  session->sendText(QByteArray(1, '\x03'));
}

// A split or a closed neighbour rebuilds the grid: the searched pane's bar is made again with its
// tile, before the pane's view, in a tile not yet laid out. It must still stand over the view in
// the tile's corner, with the query it had.
TEST(SearchX11Test, TheFindBarOutlivesARebuiltGrid) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  AppModel& model = LiveEnvironment::get().model();
  MainWindow window(model, LiveEnvironment::get().surfaces());
  auto session = gpuPane(window);
  ASSERT_NE(session, nullptr);
  session->sendText(QByteArray("clear; echo needle\r"));
  model.beginSearch();
  auto barOf = [&]() -> SearchBarView* {
    QWidget* tile = session->hostView()->parentWidget();
    return tile ? static_cast<SearchBarView*>(tile->findChild<QWidget*>(QStringLiteral("searchBar"),
                                                                          Qt::FindDirectChildrenOnly))
                : nullptr;
  };
  ASSERT_TRUE(waitFor([&] { return barOf() && barOf()->isVisible(); }));
  barOf()->field()->setText(QStringLiteral("needle"));
  ASSERT_TRUE(waitFor([&] { return model.searchMatchCount() >= 1; }));

  auto inCorner = [&] {
    SearchBarView* bar = barOf();
    if (!bar || !bar->isVisible()) return false;
    const QWidget* tile = bar->parentWidget();
    return bar->pos() == QPoint(tile->width() - bar->width() - SearchBarView::kTrailingInset, SearchBarView::kTopInset);
  };
  auto overTheView = [&] {
    SearchBarView* bar = barOf();
    const QWidget* tile = bar->parentWidget();
    return tile->children().indexOf(bar) > tile->children().indexOf(session->hostView());
  };
  const auto terminal = model.selectedTerminal();
  ASSERT_NE(terminal, nullptr);
  // Held weakly: a rebuilt grid may free the old tile and make the new one at its address.
  QPointer<QWidget> before = session->hostView()->parentWidget();
  for (const char* step : {"split", "close the new pane"}) {
    SCOPED_TRACE(step);
    if (std::string(step) == "split") {
      model.splitRightInSelected();
    } else {
      model.closeFocusedPanel();
    }
    ASSERT_TRUE(waitFor([&] { return !before || session->hostView()->parentWidget() != before; }));
    before = session->hostView()->parentWidget();
    EXPECT_TRUE(waitFor(inCorner, 3000)) << barOf()->x() << "," << barOf()->y() << " in a tile "
                                         << barOf()->parentWidget()->width() << " wide";
    EXPECT_TRUE(overTheView());
    EXPECT_EQ(barOf()->field()->text(), QStringLiteral("needle"));
    EXPECT_GE(model.searchMatchCount(), 1);
  }
  EXPECT_EQ(terminal->paneCount(), 1);
  model.endSearch();
}

// A neighbour pane whose shell exits while the user types a query rebuilds the grid: the rest of
// the query went into the searched pane's shell, where Return would have run it.
TEST(SearchX11Test, TypingGoesOnInTheFindBarWhenANeighbourCloses) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  AppModel& model = LiveEnvironment::get().model();
  MainWindow window(model, LiveEnvironment::get().surfaces());
  auto session = gpuPane(window);
  ASSERT_NE(session, nullptr);
  const auto terminal = model.selectedTerminal();
  ASSERT_NE(terminal, nullptr);
  const QUuid searched = terminal->focusedPanelID();
  model.splitRightInSelected();
  ASSERT_TRUE(waitFor([&] { return terminal->paneCount() == 2 && terminal->focusedPanelID() != searched; }));
  const QUuid neighbour = terminal->focusedPanelID();
  ASSERT_TRUE(waitFor([&] { return LiveEnvironment::get().surfaces().existingSession(neighbour) != nullptr; }));
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  terminal->setFocusedPanelID(searched);
  model.beginSearch();
  auto barOf = [&]() -> SearchBarView* {
    QWidget* tile = session->hostView()->parentWidget();
    return tile ? static_cast<SearchBarView*>(tile->findChild<QWidget*>(QStringLiteral("searchBar"),
                                                                          Qt::FindDirectChildrenOnly))
                : nullptr;
  };
  ASSERT_TRUE(waitFor([&] { return barOf() && barOf()->isVisible() && barOf()->field()->hasFocus(); }));
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ro"));
  ASSERT_EQ(barOf()->field()->text(), QStringLiteral("ro"));

  const QWidget* before = session->hostView()->parentWidget();
  model.closePanel(neighbour, *terminal);
  ASSERT_TRUE(waitFor([&] { return session->hostView()->parentWidget() != before && barOf(); }));
  QTest::qWait(50);  // anything the rebuild queued
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ot"));
  EXPECT_EQ(barOf()->field()->text(), QStringLiteral("root"));
  EXPECT_TRUE(barOf()->field()->hasFocus());

  // A split focuses the new pane: the keys go to its shell.
  model.splitRightInSelected();
  ASSERT_TRUE(waitFor([&] { return terminal->paneCount() == 2; }));
  const QUuid fresh = terminal->focusedPanelID();
  EXPECT_TRUE(waitFor([&] {
    auto s = LiveEnvironment::get().surfaces().existingSession(fresh);
    QWidget* focus = QApplication::focusWidget();
    return s && focus && (focus == s->hostView() || s->hostView()->isAncestorOf(focus));
  }));
  model.closePanel(fresh, *terminal);
  model.endSearch();
}

}  // namespace
}  // namespace orvanel
