// The collapsed strip's floating sidebar and the pane card of the hover peek, in the real content
// with real panes, off screen. Timers are fired by the test rather than waited for.
#include <QApplication>
#include <QCursor>
#include <QTest>

#include <gtest/gtest.h>

#include "live_support.hpp"
#include "pane/brightloom_renderer.hpp"
#include "pane/panel_session.hpp"
#include "window/chrome_theme.hpp"
#include "window/collapsed_strip.hpp"
#include "window/content_view.hpp"
#include "window/hover_peeks.hpp"
#include "window/main_window.hpp"
#include "window/pane_grid.hpp"
#include "window/sidebar_view.hpp"
#include "window/window_chrome.hpp"

namespace orvanel {
namespace {

using testing::LiveEnvironment;
using testing::waitFor;

class PeekTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ChromeTheme::setStill(true);
    qApp->setQuitOnLastWindowClosed(false);
    for (const auto& t : model().flattenedTerminals()) model().closeTerminal(t->id());
    model().setSidebarCollapsed(false);
    model().setSidebarWidth(200);
    window_ = std::make_unique<MainWindow>(model(), LiveEnvironment::get().surfaces());
    window_->resize(1000, 640);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    // The pointer rests over the terminal area, away from the strip.
    QCursor::setPos(window_->mapToGlobal(QPoint(700, 500)));
  }
  void TearDown() override {
    for (const auto& t : model().flattenedTerminals()) model().closeTerminal(t->id());
    model().closeUndoManager().clear();
    model().setSidebarCollapsed(false);
    window_.reset();
  }
  static AppModel& model() { return LiveEnvironment::get().model(); }
  ContentView& content() { return *window_->content(); }
  static void enter(QWidget* w) {
    QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(w, &event);
  }
  static void leave(QWidget* w) {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(w, &event);
  }
  // Runs a pending peek request now instead of 0.35 s from now.
  static void fire(QTimer& timer) {
    ASSERT_TRUE(timer.isActive());
    EXPECT_EQ(timer.interval(), 350);
    timer.start(0);
    EXPECT_TRUE(waitFor([&] { return !timer.isActive(); }));
    timer.setInterval(350);
  }
  TerminalRow* rowOf(SidebarView* sidebar, const TerminalItem& t) {
    sidebar->rebuild();
    TerminalGroup* group = sidebar->groupOf(t.id());
    EXPECT_NE(group, nullptr);
    return group ? group->row() : nullptr;
  }
  std::unique_ptr<MainWindow> window_;
};

TEST_F(PeekTest, StripBringsTheFloatingSidebarUntilThePointerLeavesIt) {
  model().createTerminal();
  // Expanded, hovering the sidebar never peeks.
  enter(content().sidebar());
  EXPECT_FALSE(content().isSidebarPeeking());

  model().setSidebarCollapsed(true);
  QApplication::processEvents();
  ASSERT_TRUE(content().strip()->isVisible());
  EXPECT_FALSE(content().sidebarPeek()->isVisible());
  enter(content().strip());
  EXPECT_TRUE(waitFor([&] { return content().isSidebarPeeking(); }));
  SidebarPeekPanel* peek = content().sidebarPeek();
  ASSERT_TRUE(peek->isVisible());
  EXPECT_EQ(peek->panelRect(), QRect(6, 8, 200, content().height() - 18));
  EXPECT_EQ(peek->sidebar()->geometry(), peek->panelRect());
  EXPECT_EQ(peek->mapTo(&content(), QPoint(0, 0)), QPoint(0, 0));
  EXPECT_EQ(peek->trafficLights()->window(), window_.get());
  EXPECT_EQ(peek->trafficLights()->pos().x(), 6 + 14);
  EXPECT_EQ(peek->toggleButton()->pos(), QPoint(6 + 14 + TrafficLights::kWidth + 10, 8 + 12));
  // The content beside the panel keeps the pointer.
  EXPECT_FALSE(content().overlaySlot(ContentView::Overlay::sidebarPeek)->geometry().contains(QPoint(600, 300)));

  leave(peek);
  EXPECT_FALSE(content().isSidebarPeeking());
  EXPECT_FALSE(peek->isVisible());
  enter(content().strip());
  EXPECT_TRUE(waitFor([&] { return peek->isVisible(); }));

  // The toggle inside expands; collapsing again shows the strip without the peek.
  QTest::mouseClick(peek->toggleButton(), Qt::LeftButton);
  EXPECT_FALSE(model().isSidebarCollapsed());
  EXPECT_FALSE(content().isSidebarPeeking());
  model().setSidebarCollapsed(true);
  QApplication::processEvents();
  EXPECT_FALSE(peek->isVisible());
  EXPECT_TRUE(content().strip()->isVisible());
}

TEST_F(PeekTest, CardCentreFollowsTheRowWithinTheContent) {
  const struct {
    QRectF row;
    double height;
    QPointF centre;
  } cases[] = {
      {{12, 60, 238, 40}, 640, {412, 120}},   // near the top: 120 down
      {{12, 300, 238, 40}, 640, {412, 320}},  // follows the row's middle
      {{12, 590, 238, 40}, 640, {412, 520}},  // near the bottom: 120 up
      {{12, 100, 238, 40}, 200, {412, 120}},  // too low a window: 120
      {{50, 100, 100, 40}, 640, {312, 120}},
  };
  for (const auto& c : cases) EXPECT_EQ(panePeekCentre(c.row, c.height), c.centre) << c.row.y() << " in " << c.height;
}

TEST_F(PeekTest, RestingOnARowShowsTheCardOfItsPane) {
  auto resting = std::make_shared<TerminalItem>(QStringLiteral("Restored"));  // never shown
  model().insert(SidebarItem::of(resting), std::nullopt, 0);
  auto other = model().createTerminal();
  TerminalRow* row = rowOf(content().sidebar(), *resting);
  ASSERT_NE(row, nullptr);

  // A short rest does nothing; leaving cancels.
  enter(row);
  EXPECT_TRUE(row->peekTimer().isActive());
  leave(row);
  EXPECT_FALSE(row->peekTimer().isActive());
  EXPECT_EQ(model().peekedRowID(), std::nullopt);

  enter(row);
  fire(row->peekTimer());
  EXPECT_EQ(model().peekedRowID(), resting->id());
  EXPECT_EQ(model().peekedPanelID(), resting->focusedPanelID());
  PanePeekView* card = content().panePeek();
  ASSERT_NE(card, nullptr);  // the row made the pane's session
  EXPECT_TRUE(card->isVisible());
  EXPECT_EQ(card->image(), std::nullopt);  // never started: "No output yet"
  const QRectF rowBox(row->mapTo(&content(), QPoint(0, 0)), row->size());
  const QRect cardBox(card->mapTo(&content(), card->cardRect().topLeft()), card->cardRect().size());
  EXPECT_EQ(cardBox.size(), QSize(300, 200));
  EXPECT_EQ(QPointF(cardBox.x() + 150, cardBox.y() + 100), panePeekCentre(rowBox, content().height()));
  EXPECT_EQ(cardBox.left() - (rowBox.right()), 12);
  EXPECT_EQ(card->refreshTimer().interval(), 500);
  // Clicks go to what lies beneath.
  const QPoint inside = cardBox.center();
  QWidget* hit = content().childAt(inside);
  EXPECT_TRUE(hit == nullptr || (hit != card && !card->isAncestorOf(hit) &&
                                 hit != content().overlaySlot(ContentView::Overlay::panePeek)));

  leave(row);
  EXPECT_EQ(model().peekedRowID(), std::nullopt);
  EXPECT_EQ(content().panePeek(), nullptr);

  // The selected row never peeks; a click ends a peek.
  TerminalRow* selected = rowOf(content().sidebar(), *other);
  enter(selected);
  EXPECT_FALSE(selected->peekTimer().isActive());
  enter(row);
  fire(row->peekTimer());
  ASSERT_NE(content().panePeek(), nullptr);
  QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, 10));
  EXPECT_EQ(model().peekedRowID(), std::nullopt);
  EXPECT_EQ(content().panePeek(), nullptr);
}

// The rightmost column holding light pixels and the number of them: where and how big the text is.
std::pair<int, int> textExtent(const QImage& image) {
  int right = -1, light = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qGray(image.pixel(x, y)) <= 110) continue;
      ++light;
      right = std::max(right, x);
    }
  }
  return {right, light};
}

// A card shows a pane's screen as the pane drew it, also once the pane has left its tile: the GPU
// frame of a pane in no window was read as if drawn at twice its scale, and the card showed the
// screen at half its size in the top-left corner. The software renderer's card must hold as well.
TEST_F(PeekTest, CardDrawsAPaneOutOfSightAtTheSizeItHadOnScreen) {
  for (const RendererBackend backend : {RendererBackend::metal, RendererBackend::cpu}) {
    SCOPED_TRACE(rawValue(backend).toStdString());
    model().setRendererBackend(backend);
    auto peeked = model().createTerminal();
    ASSERT_TRUE(waitFor([&] { return content().paneGrid()->terminal() == peeked && content().paneGrid()->tiles().size() == 1; }));
    auto session = testing::promptedSession(*peeked);
    ASSERT_NE(session, nullptr);
    QByteArray lines;
    for (int i = 1; i <= 12; ++i) lines += "line " + QByteArray::number(i) + " ##############################\r\n";
    session->injectOutput(lines);
    session->render();
    ASSERT_TRUE(waitFor([&] { return session->visibleTextRows().join(QLatin1Char('\n')).contains(QStringLiteral("line 12 #")); }));
    QTest::qWait(100);
    const auto onScreen = panePeekSnapshot(*session);
    ASSERT_TRUE(onScreen.has_value());

    model().createTerminal();  // takes the tile
    ASSERT_TRUE(waitFor([&] { return session->hostView()->window() == session->hostView(); }));
    const auto outOfSight = panePeekSnapshot(*session);
    ASSERT_TRUE(outOfSight.has_value());
    EXPECT_EQ(outOfSight->size(), onScreen->size());
    EXPECT_EQ(outOfSight->deviceIndependentSize(), onScreen->deviceIndependentSize());
    const auto [rightShown, lightShown] = textExtent(*onScreen);
    const auto [rightHidden, lightHidden] = textExtent(*outOfSight);
    EXPECT_GT(rightShown, 200);
    EXPECT_NEAR(rightHidden, rightShown, 2);
    EXPECT_NEAR(lightHidden, lightShown, lightShown / 10);
  }
  model().setRendererBackend(RendererBackend::metal);
}

// A fresh shell shows its prompt on the first row and nothing else. The picture of a pane taller
// than the card was cropped around its middle, which took that row off: the card was blank.
TEST_F(PeekTest, CardShowsThePanesFirstRow) {
  auto peeked = model().createTerminal();
  ASSERT_TRUE(waitFor([&] { return content().paneGrid()->tiles().size() == 1; }));
  auto session = testing::promptedSession(*peeked);
  ASSERT_NE(session, nullptr);
  session->injectOutput("\x1b[2J\x1b[H################");
  ASSERT_TRUE(waitFor([&] { return session->visibleTextRows().value(0).startsWith(QStringLiteral("#####")); }));
  const QSizeF view = session->surfaceView()->size();
  ASSERT_LT(view.width() / view.height(), 300.0 / 200);  // taller than the card: its height overflows
  model().createTerminal();
  model().setPeekedPanelID(peeked->focusedPanelID());
  model().setPeekedRowID(peeked->id());
  PanePeekView* card = content().panePeek();
  ASSERT_NE(card, nullptr);
  ASSERT_TRUE(card->image().has_value());
  const QImage shot = card->grab().toImage().copy(card->cardRect().adjusted(3, 3, -3, -3));
  EXPECT_GT(textExtent(shot).second, 20);
  model().setPeekedRowID(std::nullopt);
  model().setPeekedPanelID(std::nullopt);
}

// A card over a pane that shows nothing new keeps its picture: each tick drew the whole pane
// again, and the card with it, for the same pixels. What the pane shows next reaches the card on
// the very next tick, whichever renderer draws it.
TEST_F(PeekTest, CardOverAnUnchangedPaneTakesNoSnapshotUntilThePaneChanges) {
  const float fontSize = model().fontSize();
  for (const RendererBackend backend : {RendererBackend::metal, RendererBackend::cpu}) {
    SCOPED_TRACE(rawValue(backend).toStdString());
    model().setRendererBackend(backend);
    model().applyColorScheme(ColorScheme::kel());
    auto peeked = model().createTerminal();
    ASSERT_TRUE(waitFor([&] { return content().paneGrid()->terminal() == peeked && content().paneGrid()->tiles().size() == 1; }));
    auto session = testing::promptedSession(*peeked);
    ASSERT_NE(session, nullptr);
    model().createTerminal();  // out of sight, as a row that peeks shows it
    model().setPeekedPanelID(peeked->focusedPanelID());
    model().setPeekedRowID(peeked->id());
    PanePeekView* card = content().panePeek();
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(card->image().has_value());
    // The pane may still be redrawing its prompt after leaving the tile.
    ASSERT_TRUE(waitFor([&] {
      const uint64_t before = session->renderGeneration();
      card->refresh();
      return session->renderGeneration() == before;
    })) << "each tick over a pane that shows nothing new took a snapshot";

    const uint64_t generation = session->renderGeneration();
    const qint64 key = card->image()->cacheKey();
    for (int tick = 0; tick < 3; ++tick) card->refresh();
    EXPECT_EQ(session->renderGeneration(), generation);
    EXPECT_EQ(card->image()->cacheKey(), key);
    // What it kept is what a snapshot shows.
    const auto fresh = panePeekSnapshot(*session);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_TRUE(*fresh == *card->image());

    const struct {
      const char* change;
      std::function<void()> make;
    } changes[] = {
        {"output",
         [&] {
           const uint64_t output = session->outputGeneration();
           session->injectOutput("\x1b[2J\x1b[H################");
           ASSERT_TRUE(waitFor([&] { return session->outputGeneration() > output; }));
         }},
        {"theme", [&] { model().applyColorScheme(ColorScheme::prebuilt().back()); }},
        {"font",
         [&] {
           model().setFontSize(fontSize + 4);
           model().applyFont();
         }},
    };
    for (const auto& c : changes) {
      SCOPED_TRACE(c.change);
      const QImage before = *card->image();
      c.make();
      card->refresh();
      ASSERT_TRUE(card->image().has_value());
      EXPECT_FALSE(*card->image() == before);
    }
    model().setPeekedRowID(std::nullopt);
    model().setPeekedPanelID(std::nullopt);
    model().setFontSize(fontSize);
    model().applyFont();
  }
  model().applyColorScheme(ColorScheme::kel());
  model().setRendererBackend(RendererBackend::metal);
}

// A GPU pane out of sight keeps no frame of its own; the card's snapshot draws and reads back the
// rows that changed since the last one, not the whole pane, and shows what a whole frame shows.
TEST_F(PeekTest, CardOverAGpuPaneDrawsOnlyTheRowsThatChangedOutOfSight) {
  model().setRendererBackend(RendererBackend::metal);
  auto peeked = model().createTerminal();
  ASSERT_TRUE(waitFor([&] { return content().paneGrid()->terminal() == peeked && content().paneGrid()->tiles().size() == 1; }));
  auto session = testing::promptedSession(*peeked);
  ASSERT_NE(session, nullptr);
  BrightloomRenderer* gpu = session->brightloomRenderer();
  ASSERT_NE(gpu, nullptr);
  // The cursor stays on the row that changes.
  session->injectOutput("\x1b[2J\x1b[6;1H");
  model().createTerminal();  // out of sight
  ASSERT_TRUE(waitFor([&] { return session->hostView()->window() == session->hostView() && !session->surfaceView()->isVisible(); }));
  model().setPeekedPanelID(peeked->focusedPanelID());
  model().setPeekedRowID(peeked->id());
  PanePeekView* card = content().panePeek();
  ASSERT_NE(card, nullptr);
  ASSERT_TRUE(waitFor([&] {
    const uint64_t before = session->renderGeneration();
    card->refresh();
    return session->renderGeneration() == before;
  }));
  const PanelSession::CellSize c = session->cellSize();
  const double scale = session->surfaceView()->devicePixelRatioF();
  const uint32_t band = uint32_t(std::ceil(3 * c.height * scale)) + 2;  // a row and one either side
  const uint32_t height = uint32_t(std::lround(session->surfaceView()->height() * scale));
  {
    const char* row = "\x1b[6;1Hchanged out of sight \x1b[41m in red \x1b[0m";
    const QImage before = *card->image();
    const uint64_t output = session->outputGeneration();
    session->injectOutput(row);
    ASSERT_TRUE(waitFor([&] { return session->outputGeneration() > output; }));
    // The pane's hidden clock takes the output in without drawing it.
    ASSERT_TRUE(waitFor([&] { return session->visibleTextRows().value(5).contains(QStringLiteral("out of sight")); }));
    const uint64_t frames = gpu->framesDrawn();
    card->refresh();
    ASSERT_GT(gpu->framesDrawn(), frames);
    EXPECT_LE(gpu->rowsDrawn(), band) << "of " << height;
    EXPECT_LE(gpu->rowsReadSinceDraw(), band) << "of " << height;
    const QImage partial = *card->image();
    EXPECT_FALSE(partial == before);
    bl_grid_request_full_rebuild(gpu->grid());
    gpu->markChanged();
    const auto whole = panePeekSnapshot(*session);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(gpu->rowsDrawn(), height);
    EXPECT_TRUE(*whole == partial);
  }
  model().setPeekedRowID(std::nullopt);
  model().setPeekedPanelID(std::nullopt);
}

TEST_F(PeekTest, NoCardWithoutALiveSessionOrAShownRow) {
  auto a = model().createTerminal();
  auto b = model().createTerminal();
  QApplication::processEvents();  // the sidebar's rows
  // A pane with no session: the values are set but nothing shows.
  model().setPeekedPanelID(QUuid::createUuid());
  model().setPeekedRowID(a->id());
  EXPECT_EQ(content().panePeek(), nullptr);
  // A live pane whose row is not on screen.
  model().setPeekedPanelID(b->focusedPanelID());
  model().setPeekedRowID(QUuid::createUuid());
  EXPECT_EQ(content().panePeek(), nullptr);
  model().setPeekedRowID(b->id());
  EXPECT_NE(content().panePeek(), nullptr);
  model().setPeekedRowID(std::nullopt);
  model().setPeekedPanelID(std::nullopt);
}

TEST_F(PeekTest, RowsInTheFloatingSidebarPeekBesideIt) {
  auto a = model().createTerminal();
  model().createTerminal();
  model().setSidebarCollapsed(true);
  QApplication::processEvents();
  enter(content().strip());
  ASSERT_TRUE(waitFor([&] { return content().isSidebarPeeking(); }));
  SidebarView* floating = content().sidebarPeek()->sidebar();
  TerminalRow* row = rowOf(floating, *a);
  ASSERT_NE(row, nullptr);
  enter(row);
  fire(row->peekTimer());
  PanePeekView* card = content().panePeek();
  ASSERT_NE(card, nullptr);
  const QRectF rowBox(row->mapTo(&content(), QPoint(0, 0)), row->size());
  EXPECT_EQ(card->mapTo(&content(), card->cardRect().topLeft()).x(), qRound(rowBox.right()) + 12);
  // Above the floating panel.
  EXPECT_GT(content().children().indexOf(content().overlaySlot(ContentView::Overlay::panePeek)),
            content().children().indexOf(content().overlaySlot(ContentView::Overlay::sidebarPeek)));
  leave(row);
}

// The floating sidebar slides in under a pointer that has just entered the strip, so a row of it
// lies under the pointer at once. That row took the hover while the strip still counted as under
// the pointer: moving on to another row left it highlighted, and its card stayed beside it.
TEST_F(PeekTest, TheRowThePanelBringsUnderThePointerLetsGoWhenThePointerMovesOn) {
  auto a = model().createTerminal();
  auto b = model().createTerminal();
  model().setSidebarCollapsed(true);
  QApplication::processEvents();
  // Once round to learn where the rows lie.
  enter(content().strip());
  ASSERT_TRUE(waitFor([&] { return content().sidebarPeek()->isVisible(); }));
  SidebarView* floating = content().sidebarPeek()->sidebar();
  TerminalRow* first = rowOf(floating, *a);
  TerminalRow* second = rowOf(floating, *b);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  QApplication::processEvents();
  const int y = first->mapTo(&content(), first->rect().center()).y();
  ASSERT_TRUE(content().strip()->geometry().contains(QPoint(20, y)));
  leave(content().sidebarPeek());
  ASSERT_FALSE(content().sidebarPeek()->isVisible());

  // From the terminal area, as a user comes, so the window knows what the pointer was over.
  QCursor::setPos(content().mapToGlobal(QPoint(600, 300)));
  QApplication::processEvents();
  QCursor::setPos(content().mapToGlobal(QPoint(20, y)));
  ASSERT_TRUE(waitFor([&] { return content().sidebarPeek()->isVisible() && first->isHovered(); }));
  fire(first->peekTimer());
  ASSERT_NE(content().panePeek(), nullptr);

  QCursor::setPos(second->mapToGlobal(QPoint(30, second->height() / 2)));
  QApplication::processEvents();
  EXPECT_FALSE(first->isHovered());
  EXPECT_TRUE(second->isHovered());
  EXPECT_EQ(content().panePeek(), nullptr);  // the selected row asks for none
  EXPECT_EQ(model().peekedRowID(), std::nullopt);

  // And off the panel, it goes and no row keeps a highlight.
  QCursor::setPos(content().mapToGlobal(QPoint(700, 500)));
  QApplication::processEvents();
  EXPECT_FALSE(content().isSidebarPeeking());
  EXPECT_FALSE(first->isHovered());
  EXPECT_FALSE(second->isHovered());
}

}  // namespace
}  // namespace orvanel
