// The window's pure functions: tile placement, sidebar widths, space gradients, tab titles.
#include <QDir>
#include <QPaintEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

#include "model/tab_title.hpp"
#include "window/chrome_theme.hpp"
#include "window/pane_grid.hpp"
#include "window/sidebar_view.hpp"
#include "window/window_chrome.hpp"

namespace orvanel {
namespace {

using PanelGridLayout::Tile;

// Placement sorts the distinct column values, gives each column an equal width and leaves 8
// between neighbours; within a column, heights follow the weights. With weights 1 and 3 in a
// height of 600, the gap leaves 592, so the tiles get 148 and 444, the second starting at 156.
TEST(PanelGridLayoutTest, PlacementTable) {
  const struct {
    const char* what;
    QRectF bounds;
    // A tile is a column value, then a weight. Weights 1e308 and 3e307 still add up to a finite
    // 1.3e308, but multiplying one by the height of 200 first would overflow, so the proportion
    // has to be taken before scaling. 1.7e308 and 1e308 overflow in the sum itself, which is where
    // equal shares take over.
    std::vector<Tile> tiles;
    // Frames come back in the order of the input tiles, not by column: a first tile in column 1
    // keeps index 0 although it lies at x 108.
    std::vector<QRectF> expected;
  } cases[] = {
      {"one pane fills the bounds", {5, 7, 640, 480}, {{0, 1}}, {{5, 7, 640, 480}}},
      {"three columns share 907", {0, 0, 907, 100}, {{0, 1}, {1, 1}, {2, 1}},
       {{0, 0, 297, 100}, {305, 0, 297, 100}, {610, 0, 297, 100}}},
      {"weights 1 and 3, then a second column", {0, 0, 1000, 600}, {{0, 1}, {0, 3}, {1, 1}},
       {{0, 0, 496, 148}, {0, 156, 496, 444}, {504, 0, 496, 600}}},
      {"column values with a gap are adjacent", {0, 0, 208, 50}, {{0, 1}, {7, 1}},
       {{0, 0, 100, 50}, {108, 0, 100, 50}}},
      {"equal weights of 2 split like 1", {0, 0, 100, 208}, {{0, 2}, {0, 2}},
       {{0, 0, 100, 100}, {0, 108, 100, 100}}},
      {"a default tile sits in column 0, panes keep their order", {0, 0, 208, 208}, {{1, 1}, Tile{}, {0, 1}},
       {{108, 0, 100, 208}, {0, 0, 100, 100}, {0, 108, 100, 100}}},
      {"weights summing to zero share equally", {0, 0, 100, 208}, {{0, 0}, {0, 0}},
       {{0, 0, 100, 100}, {0, 108, 100, 100}}},
      // A session file may hold any weight: these once laid the tiles out at an infinite height.
      {"huge weights keep their proportion", {0, 0, 100, 208}, {{0, 1e308}, {0, 3e307}},
       {{0, 0, 100, 2000 / 13.0}, {0, 8 + 2000 / 13.0, 100, 600 / 13.0}}},
      {"weights summing past a double share equally", {0, 0, 100, 208}, {{0, 1.7e308}, {0, 1e308}},
       {{0, 0, 100, 100}, {0, 108, 100, 100}}},
      // Below zero a tile was drawn upside down and its neighbour ran past the column's foot.
      {"a negative weight counts as none", {0, 0, 100, 208}, {{0, -1}, {0, 2}}, {{0, 0, 100, 0}, {0, 8, 100, 200}}},
      {"a weight that is not a number counts as none", {0, 0, 100, 208}, {{0, std::nan("")}, {0, 1}},
       {{0, 0, 100, 0}, {0, 8, 100, 200}}},
      {"only negative weights share equally", {0, 0, 100, 208}, {{0, -1}, {0, -3}},
       {{0, 0, 100, 100}, {0, 108, 100, 100}}},
      {"bounds narrower and lower than the gaps give empty tiles", {0, 0, 6, 4}, {{0, 1}, {0, 1}, {1, 1}},
       {{0, 0, 0, 0}, {0, 8, 0, 0}, {8, 0, 0, 4}}},
  };
  for (const auto& c : cases) {
    const auto frames = PanelGridLayout::place(c.bounds, c.tiles);
    // This must stop the test, since the loop below indexes the expected frames by the count that
    // was returned.
    ASSERT_EQ(frames.size(), c.expected.size()) << c.what;
    for (size_t i = 0; i < frames.size(); ++i) {
      // QRectF compares approximately, so the thirteenths in the huge-weight case need not match
      // to the last bit.
      EXPECT_EQ(frames[i], c.expected[i]) << c.what << ", tile " << i;
    }
  }
  EXPECT_TRUE(PanelGridLayout::place({0, 0, 10, 10}, {}).empty());
  // Nothing is rounded.
  EXPECT_DOUBLE_EQ(PanelGridLayout::place({0, 0, 100, 100}, {{0, 1}, {1, 1}, {2, 1}})[1].x(), 8 + (100 - 16) / 3.0);
  // An axis with no proposed length falls back to 10, while a given one is passed through.
  EXPECT_EQ(PanelGridLayout::sizeThatFits(std::nullopt, 300), QSizeF(10, 300));
  EXPECT_EQ(PanelGridLayout::sizeThatFits(420, std::nullopt), QSizeF(420, 10));
}

TEST(SidebarResizeHandleTest, DragWidthRoundsHalvesAwayAndClamps) {
  // The drag distance is rounded before it is added to the starting width of 200: -10.5 becomes
  // -11 and gives 189, whereas rounding the sum of 189.5 would give 190. The result is then held
  // within 170 to 400.
  const struct {
    double dx, expected;
  } cases[] = {{500, 400}, {-100, 170}, {10.5, 211}, {-10.5, 189}, {0.4, 200}, {-30, 170}, {-29.4, 171}, {200.4, 400}};
  for (const auto& c : cases) EXPECT_EQ(SidebarResizeHandle::dragWidth(200, c.dx), c.expected) << c.dx;
}

TEST(ChromeThemeTest, SpaceGradientsWrapAnyIndex) {
  // Indexes wrap over six entries in both directions. C++ leaves -7 % 6 at -1, so a negative
  // remainder needs another 6 added to reach entry 5.
  const struct {
    int index, entry;
  } cases[] = {{0, 0}, {6, 0}, {-6, 0}, {-1, 5}, {7, 1}, {13, 1}, {5, 5}, {-7, 5}};
  for (const auto& c : cases) {
    EXPECT_EQ(ChromeTheme::spaceIndex(c.index), c.entry) << c.index;
    // The colours are asked for with the raw index, so this lookup has to wrap by itself and not
    // rely on the caller.
    EXPECT_EQ(ChromeTheme::spaceColors(c.index), ChromeTheme::spaceColors(c.entry)) << c.index;
  }
  // The sides differ so that a swapped x and y would show in the final stop.
  const QLinearGradient g = ChromeTheme::spaceGradient(1, QRectF(0, 0, 10, 20));
  EXPECT_EQ(g.start(), QPointF(0, 0));
  EXPECT_EQ(g.finalStop(), QPointF(10, 20));
  EXPECT_EQ(g.stops().front().second, QColor::fromRgbF(0.45f, 0.78f, 0.98f));
  EXPECT_EQ(g.stops().back().second, QColor::fromRgbF(0.35f, 0.48f, 0.92f));
}

TEST(ChromeThemeTest, NoiseIsMadeOnceAsGreyAtTwoPixelsPerPoint) {
  const QImage& noise = ChromeTheme::noiseTexture();
  ASSERT_FALSE(noise.isNull());
  // Equal addresses show that both calls return the same stored image, not two alike.
  EXPECT_EQ(&noise, &ChromeTheme::noiseTexture());
  EXPECT_EQ(noise.size(), QSize(256, 256));
  EXPECT_EQ(noise.format(), QImage::Format_Grayscale8);
  EXPECT_EQ(noise.devicePixelRatio(), 2);
  // Uniform random greys would give about 162 distinct values in 256 samples, so a limit of 100
  // leaves ample room for chance.
  QSet<int> values;
  for (int x = 0; x < 256; ++x) values.insert(qGray(noise.pixel(x, 0)));
  EXPECT_GT(values.size(), 100);  // random, not a constant fill
}

// From one space straight to another the tint stays at full strength, so nothing but the change
// of space itself can bring the window its new gradient.
TEST(ChromeThemeTest, AnotherSpacePaintsTheBackgroundAgain) {
  // Counts the paint events and passes them on, so the background still draws as usual.
  struct Counting : ChromeBackground {
    int paints = 0;
    void paintEvent(QPaintEvent* event) override {
      ++paints;
      ChromeBackground::paintEvent(event);
    }
  };
  QWidget window;
  window.resize(120, 80);
  auto* background = new Counting;
  // The parent is set before the window is shown, so the child appears along with it. The window
  // also deletes it, being its parent.
  background->setParent(&window);
  background->setGeometry(window.rect());
  background->setBase(QColor(200, 200, 200));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  background->setSpaceIndex(0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return background->tintLevel() == 1.0; }));
  // Full tint may be reached with a paint still pending. Waiting one more fade length lets it land
  // before the count is taken, or it could pass for the repaint under test.
  QTest::qWait(ChromeBackground::kFadeMs);
  const int before = background->paints;
  background->setSpaceIndex(1);
  // Repaints arrive through the event loop, so the count is polled while events run, for at most a
  // second.
  EXPECT_TRUE(QTest::qWaitFor([&] { return background->paints > before; }, 1000));
}

TEST(TabTitleTest, ShortenWithAHome) {
  const QString home = QStringLiteral("/Users/ana");
  // The home prefix becomes "~" first, and only at a component's end, so "/Users/anabel" is left
  // alone. A path of more than three components then keeps its last three behind an ellipsis:
  // "~/src/app" has three and stays, "~/src/app/web" has four and loses the "~".
  const struct {
    const char *path, *expected;
  } cases[] = {
      {"/Users/ana", "~"},
      {"/Users/ana/src/app", "~/src/app"},
      {"/Users/ana/src/app/web", "\u2026/src/app/web"},
      {"/usr/local/bin", "/usr/local/bin"},
      {"/var/log/nginx/errors", "\u2026/log/nginx/errors"},
      {"/Users/anabel/x", "/Users/anabel/x"},
      {"/a/b/c/", "/a/b/c/"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TabTitle::shortenPath(QString::fromUtf8(c.path), home), QString::fromUtf8(c.expected)) << c.path;
  }
  // An unknown home directory shortens nothing to "~".
  EXPECT_EQ(TabTitle::shortenPath(QStringLiteral("/x/y"), QString()), QStringLiteral("/x/y"));
}

TEST(TabTitleTest, RenderTable) {
  // render() takes no home argument, so the paths are built on the real home directory of whoever
  // runs the test.
  const QString home = QDir::homePath();
  const QString web = home + QStringLiteral("/src/app/web");
  // "||" picks the first value that is not empty. When both are empty the placeholder yields
  // nothing, but the literal " - " around it stays.
  const QString deflt = QStringLiteral("{{ relative_path }} - {{ title || program }}");
  const struct {
    // Names ignore case and surrounding spaces, and an unknown name renders as nothing. A
    // placeholder ends at the first "}}", so a nested one leaves " }}" behind, and an unclosed
    // "{{" is plain text. Each replaced character becomes one U+FFFD, so the length is kept.
    QString templ, title, program, path, expected;
  } cases[] = {
      {deflt, "vim", "zsh", web, "\u2026/src/app/web - vim"},
      {deflt, "", "zsh", web, "\u2026/src/app/web - zsh"},
      {deflt, "", "", "/tmp", "/tmp - "},
      {"{{title}}|{{ TITLE }}|{{  Title  }}", "t", "", "", "t|t|t"},
      {"[{{ user }}][{{}}]", "t", "p", "/x", "[][]"},
      {"{{ title || program }}", "", "", "", ""},
      {"{{ path || program }}", "", "p", "", "p"},
      {"build {{ title", "t", "", "", "build {{ title"},
      {"a }} b", "t", "", "", "a }} b"},
      {"{{ {{ title }} }}", "t", "", "", " }}"},
      {"x{{ title }}{{ program }}y", "t", "p", "", "xtpy"},
      {"{{ title ||}}", "", "", "", ""},
      // What programs report stays on one line.
      {"{{ absolute_path }} - {{ program }}", "", "a\nb", "/tmp/te\nxt\x1b", "/tmp/te\uFFFDxt\uFFFD - a\uFFFDb"},
      {"{{ title }}", "a\u0085b", "", "", "a\uFFFDb"},
      {"{{ title }} - {{ absolute_path }}", "a\u2028b\u2029c", "", "/tmp/x\u2028y", "a\uFFFDb\uFFFDc - /tmp/x\uFFFDy"},
      // Nor may a title turn the text after it around; marks and joiners stay.
      {"{{ title }} - {{ program }}", "\u202Eevil\u2067x", "b\u200Fa\u200D", "", "\uFFFDevil\uFFFDx - b\u200Fa\u200D"},
      {"{{ title }}", "\u202A\u202B\u202C\u202D\u2066\u2068\u2069", "", "", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    // Several rows share a template, so on a failure the compared values are needed to tell which
    // row it was.
    EXPECT_EQ(TabTitle::render(c.templ, c.title, c.program, c.path), c.expected) << c.templ.toStdString();
  }
}

TEST(WorktreeGroupBoxTest, RepositoryNameIsTheLastComponent) {
  // A trailing slash does not count as an empty last component, and a path without any slash is
  // its own name.
  const struct {
    const char *path, *name;
  } cases[] = {{"/home/ana/src/app", "app"}, {"/home/ana/src/app/", "app"}, {"app", "app"}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(repositoryName(QString::fromUtf8(c.path)), QString::fromUtf8(c.name)) << c.path;
}

}  // namespace
}  // namespace orvanel
