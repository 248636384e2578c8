// The real main window on an X server with the chrome held still (no grain, no fades), probed by
// pixel in screenshots that are kept in build/artifacts.
#include <QDir>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "live_support.hpp"
#include "window/chrome_theme.hpp"
#include "window/content_view.hpp"
#include "window/hover_peeks.hpp"
#include "window/main_window.hpp"
#include "window/pane_grid.hpp"
#include "window/sidebar_view.hpp"
#include "window/terminal_row.hpp"
#include "window/window_chrome.hpp"

namespace orvanel {
namespace {

using testing::LiveEnvironment;
using testing::waitFor;

constexpr QRgb kChrome = 0xf88e91;

int distance(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

class WindowX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ChromeTheme::setStill(true);
    qApp->setQuitOnLastWindowClosed(false);
    for (const auto& t : model().flattenedTerminals()) model().closeTerminal(t->id());
    window_ = std::make_unique<MainWindow>(model(), LiveEnvironment::get().surfaces());
    window_->resize(1000, 640);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }
  void TearDown() override {
    for (const auto& t : model().flattenedTerminals()) model().closeTerminal(t->id());
    window_.reset();
  }
  static AppModel& model() { return LiveEnvironment::get().model(); }
  ContentView& content() { return *window_->content(); }
  // A screenshot of the window, saved as an artifact, in the content's coordinates.
  QImage shot(const QString& name) {
    QApplication::processEvents();
    QTest::qWait(200);
    const QImage whole =
        window_->screen()->grabWindow(window_->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QString dir = QStringLiteral(ORVANEL_BINARY_DIR) + QStringLiteral("/artifacts");
    QDir().mkpath(dir);
    EXPECT_TRUE(whole.save(dir + QStringLiteral("/window-") + name + QStringLiteral(".png")));
    return whole.copy(QRect(content().mapTo(window_.get(), QPoint(0, 0)), content().size()));
  }
  // The length of the run of pixels near `colour` through `from` along a column or a row.
  static int run(const QImage& image, QPoint from, bool vertical, QRgb colour, int tolerance = 12) {
    auto near = [&](QPoint p) {
      return image.rect().contains(p) && distance(image.pixel(p) & 0xffffff, colour) <= tolerance;
    };
    if (!near(from)) return 0;
    const QPoint step = vertical ? QPoint(0, 1) : QPoint(1, 0);
    QPoint a = from, b = from;
    while (near(a - step)) a -= step;
    while (near(b + step)) b += step;
    return vertical ? b.y() - a.y() + 1 : b.x() - a.x() + 1;
  }
  // The length of the run of pixels that are not the chrome through `from`: a drawn shape's extent.
  static int span(const QImage& image, QPoint from, bool vertical) {
    auto inside = [&](QPoint p) { return image.rect().contains(p) && distance(image.pixel(p) & 0xffffff, kChrome) > 24; };
    const QPoint step = vertical ? QPoint(0, 1) : QPoint(1, 0);
    QPoint a = from, b = from;
    while (inside(a - step)) a -= step;
    while (inside(b + step)) b += step;
    return vertical ? b.y() - a.y() + 1 : b.x() - a.x() + 1;
  }
  std::unique_ptr<MainWindow> window_;
};

TEST_F(WindowX11Test, ChromeLightsTilesAndRowsByPixel) {
  auto terminal = model().createTerminal();
  model().splitRightInSelected();
  terminal->setExpanded(true);
  ASSERT_TRUE(waitFor([&] { return content().paneGrid()->tiles().size() == 2; }));
  const QImage image = shot(QStringLiteral("two-panes"));

  // The chrome colour, plain: nothing selected lies in a folder.
  EXPECT_EQ(image.pixel(100, image.height() - 4) & 0xffffff, kChrome);

  // Three 12-pixel circles whose centres are 20 apart, left of the toggle.
  const QRgb lights[] = {TrafficLights::closeColor().rgb(), TrafficLights::minimizeColor().rgb(),
                         TrafficLights::zoomColor().rgb()};
  const QPoint firstCentre = content().trafficLights()->geometry().topLeft() + QPoint(6, 6);
  for (int i = 0; i < 3; ++i) {
    const QPoint centre = firstCentre + QPoint(20 * i, 0);
    EXPECT_EQ(image.pixel(centre) & 0xffffff, lights[i] & 0xffffff) << i;
    EXPECT_NEAR(span(image, centre, false), 12, 1) << i;
    EXPECT_NEAR(span(image, centre, true), 12, 1) << i;
    EXPECT_EQ(image.pixel(centre + QPoint(10, 0)) & 0xffffff, kChrome) << i;  // the gap
  }

  // The tiles: an 8-pixel gap of chrome between the columns, the focused ring in the border colour.
  const QRect area = content().terminalArea();
  const auto tiles = content().paneGrid()->tiles();
  const QPoint gap(area.x() + tiles[0]->geometry().right() + 4, area.center().y());
  EXPECT_EQ(run(image, gap, false, kChrome, 6), 8);
  const QPoint ring = area.topLeft() + tiles[1]->geometry().topLeft() + QPoint(1, tiles[1]->height() / 2);
  EXPECT_LT(distance(image.pixel(ring) & 0xffffff, model().borderColor().rgb() & 0xffffff), 40);

  // Rows: the selected terminal's row is 40 high, 3 of chrome, then its active pane row 32 high.
  const QColor selected = model().selectionColor();
  auto over = [](const QColor& c, double a) {
    const QColor base(kChrome);
    return qRgb(qRound(c.red() * a + base.red() * (1 - a)), qRound(c.green() * a + base.green() * (1 - a)),
                qRound(c.blue() * a + base.blue() * (1 - a)));
  };
  TerminalGroup* group = content().sidebar()->groupOf(terminal->id());
  ASSERT_NE(group, nullptr);
  ASSERT_EQ(group->paneRows().size(), 2);
  const QRect rowBox(group->row()->mapTo(&content(), QPoint(0, 0)), group->row()->size());
  // Where the rounded corners have ended and no glyph is drawn.
  const QPoint inRow(rowBox.x() + 10, rowBox.center().y());
  EXPECT_EQ(run(image, inRow, true, over(selected, 0.94), 8), 40);
  PaneRow* active = group->paneRows()[1];
  ASSERT_TRUE(active->isActive());
  const QRect paneBox(active->mapTo(&content(), QPoint(0, 0)), active->size());
  EXPECT_EQ(paneBox.x() - rowBox.x(), 18);
  EXPECT_EQ(run(image, QPoint(paneBox.x() + 9, paneBox.center().y()), true, over(selected, 0.705), 8), 32);
  const QRect firstPane(group->paneRows()[0]->mapTo(&content(), QPoint(0, 0)), group->paneRows()[0]->size());
  EXPECT_EQ(firstPane.top() - rowBox.bottom() - 1, 3);
}

TEST_F(WindowX11Test, EmptyStateAndCollapsedSidebar) {
  QImage image = shot(QStringLiteral("empty"));
  const QRect area = content().terminalArea();
  // The empty state's dark card (black at 0.82 over the chrome).
  EXPECT_LT(distance(image.pixel(area.x() + 30, area.y() + 30) & 0xffffff, qRgb(45, 26, 26)), 12);
  model().setSidebarCollapsed(true);
  image = shot(QStringLiteral("collapsed"));
  // No window buttons while collapsed; the card starts 8 right of the strip.
  EXPECT_EQ(image.pixel(20, 17) & 0xffffff, kChrome);
  EXPECT_EQ(content().terminalArea().x(), ContentView::kStripWidth + 8);
  EXPECT_EQ(image.pixel(ContentView::kStripWidth + 4, 300) & 0xffffff, kChrome);
  model().setSidebarCollapsed(false);
}

TEST_F(WindowX11Test, PaneCardShowsTheLivePaneBesideItsRow) {
  auto peeked = model().createTerminal();
  ASSERT_TRUE(waitFor([&] { return content().paneGrid()->tiles().size() == 1; }));
  auto session = testing::promptedSession(*peeked);
  ASSERT_NE(session, nullptr);
  // Lines down the screen, as the card crops the top and bottom of a screen wider than it.
  QByteArray lines;
  for (int i = 1; i <= 40; ++i) lines += "line " + QByteArray::number(i) + " ##########\r\n";
  session->injectOutput(lines);
  model().createTerminal();
  content().sidebar()->rebuild();
  TerminalRow* row = content().sidebar()->groupOf(peeked->id())->row();
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(row, &enter);
  ASSERT_TRUE(row->peekTimer().isActive());
  row->peekTimer().start(0);
  ASSERT_TRUE(waitFor([&] { return content().panePeek() != nullptr; }));
  PanePeekView* card = content().panePeek();
  ASSERT_TRUE(waitFor([&] { return card->image().has_value(); }));
  const QImage image = shot(QStringLiteral("pane-peek"));
  const QRect box(card->mapTo(&content(), card->cardRect().topLeft()), card->cardRect().size());
  const QRect rowBox(row->mapTo(&content(), QPoint(0, 0)), row->size());
  EXPECT_EQ(box.left(), rowBox.right() + 1 + 12);
  EXPECT_EQ(box.size(), QSize(300, 200));
  // The 1-pixel border in the border colour along the card's edge, the pane's dark screen inside.
  const QColor border = model().borderColor();
  EXPECT_LT(distance(image.pixel(box.left(), box.center().y()) & 0xffffff, border.rgb() & 0xffffff), 80);
  EXPECT_LT(distance(image.pixel(box.center().x(), box.top()) & 0xffffff, border.rgb() & 0xffffff), 80);
  EXPECT_GT(distance(image.pixel(box.left() + 20, box.center().y()) & 0xffffff, kChrome), 150);
  int light = 0;  // the pane's text, scaled down
  for (int y = box.top() + 10; y < box.bottom() - 10; ++y) {
    for (int x = box.left() + 10; x < box.right() - 10; ++x) light += qGray(image.pixel(x, y)) > 110;
  }
  EXPECT_GT(light, 200);
  // The chrome again just past the card and its shadow.
  EXPECT_LT(distance(image.pixel(box.right() + 40, box.center().y()) & 0xffffff,
                     image.pixel(content().terminalArea().right() - 4, box.center().y()) & 0xffffff), 40);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(row, &leave);
  EXPECT_EQ(content().panePeek(), nullptr);
}

}  // namespace
}  // namespace orvanel
