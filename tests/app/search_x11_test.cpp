// Highlighted matches with the find bar, and the link-hint overlay, in screenshots of the real
// main window on an X server; the pictures stay in the build's artifacts folder.
#include <QDir>
#include <QLineEdit>
#include <QScreen>

#include <gtest/gtest.h>

#include "live_support.hpp"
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

TEST(SearchX11Test, MatchesHighlightedAndHintBadgesInTheRealWindow) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  AppModel& model = LiveEnvironment::get().model();
  MainWindow window(model, LiveEnvironment::get().surfaces());
  window.resize(1000, 600);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto terminal = model.selectedTerminal();
  ASSERT_NE(terminal, nullptr);
  auto session = LiveEnvironment::get().surfaces().existingSession(terminal->focusedPanelID());
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(waitFor([&] { return session->surface() != nullptr; }));
  ASSERT_TRUE(waitForPrompt(*session));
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

}  // namespace
}  // namespace orvanel
