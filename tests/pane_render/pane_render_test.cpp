// The software renderer's drawn characters, symbols and image layers, the GPU host's records, and
// a GPU pane drawn offscreen with no X server.
// Before Qt, whose emit macro would eat the logger's function of that name.
#include "support/log.hpp"

#include <QImage>
#include <QPainter>
#include <QScreen>

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "appearance/color_scheme.hpp"
#include "fake_source.hpp"
#include "kitty_snapshot.hpp"
#include "live_support.hpp"
#include "pane/brightloom_renderer.hpp"
#include "pane/cell_art.hpp"
#include "pane/cpu_renderer.hpp"
#include "pane/pane_images.hpp"
#include "pane/pane_symbols.hpp"
#include "platform/text/font_handle.hpp"
#include "platform/text/font_services.hpp"
#include "renderer/sprite.hpp"
#include "renderer/sprite_families.hpp"

namespace orvanel {
namespace {

using testing::FakeSource;
using testing::LiveEnvironment;
using testing::PaneWindow;
using testing::waitFor;
using testing::waitForPrompt;

// A grid with inline images on top of the plain fake.
class ImageSource final : public RenderSource {
 public:
  ImageSource(uint32_t cols, uint32_t lines) : grid(cols, lines) {}
  uint32_t columns() const override { return grid.columns(); }
  uint32_t lines() const override { return grid.lines(); }
  SnapshotCell cell(uint32_t r, uint32_t c) const override { return grid.cell(r, c); }
  uint32_t cursor() const override { return grid.cursor(); }
  uint32_t displayOffset() const override { return 0; }
  SnapshotSelection selection() const override { return {}; }
  size_t imageCount() const override { return placements.size(); }
  bool imagePlacement(size_t i, SnapshotPlacement& out, float cw, float ch) const override {
    out = placements[i];
    out.x *= cw, out.y *= ch, out.w *= cw, out.h *= ch;  // the fake's placements are in cells
    return true;
  }
  bool imageInfo(uint32_t, uint32_t& w, uint32_t& h, int64_t& s) const override {
    w = side, h = side, s = stamp;
    return true;
  }
  size_t imagePixels(uint32_t, uint8_t* dst, size_t len) const override {
    ++pixelReads;
    for (size_t i = 0; i + 3 < len; i += 4) dst[i] = 255, dst[i + 1] = 0, dst[i + 2] = 0, dst[i + 3] = 255;
    return size_t(side) * side * 4;
  }
  FakeSource grid;
  std::vector<SnapshotPlacement> placements;
  uint32_t side = 2;  // every image is side x side pixels
  int64_t stamp = 1;
  mutable int pixelReads = 0;
};

// White text in cell (row, column); a cluster of more than one code point as the terminal
// marks it.
void putText(FakeSource& source, uint32_t row, uint32_t column, const std::u32string& text, uint16_t style = 0) {
  SnapshotCell& cell = source.at(row, column);
  cell.codepoint = text[0];
  cell.fg = FakeSource::rgb(255, 255, 255);
  cell.style = style;
  if (text.size() > 1) {
    cell.style |= kStyleMarks;
    source.clusters[{row, column}] = text;
  }
}

class PaneRenderTest : public ::testing::Test {
 protected:
  PaneRenderTest() : renderer((preparePaneSymbols(), 13), QStringLiteral("DejaVu Sans Mono"), ColorScheme::kel()) {}

  QImage draw(const RenderSource& source, bool focused = false) {
    const auto& m = renderer.metrics;
    QImage image(int(2 * m.padding + m.cellWidth * source.columns()), int(2 * m.padding + m.cellHeight * source.lines()),
                 QImage::Format_RGB32);
    QPainter painter(&image);
    const QRectF all(image.rect());
    renderer.render(painter, source, all, {all}, focused);
    return image;
  }
  // The source drawn alone, by a renderer with nothing cached, over black.
  static QImage drawnByAFreshRenderer(const RenderSource& source) {
    CPURenderer fresh(13, QStringLiteral("DejaVu Sans Mono"), ColorScheme::kel());
    const auto& m = fresh.metrics;
    QImage image(int(2 * m.padding + m.cellWidth * source.columns()), int(2 * m.padding + m.cellHeight * source.lines()),
                 QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    const QRectF all(image.rect());
    fresh.render(painter, source, all, {all}, false);
    return image;
  }
  QRectF cell(int row, int col) const {
    const auto& m = renderer.metrics;
    return QRectF(m.padding + m.cellWidth * col, m.padding + m.cellHeight * row, m.cellWidth, m.cellHeight);
  }
  static QRgb at(const QImage& image, QPointF p) { return image.pixel(p.toPoint()) & 0xffffff; }
  // Rows of white text on the default background, the cursor parked in the last cell.
  template <size_t N>
  static FakeSource whiteText(const char32_t* const (&rows)[N], uint32_t columns) {
    FakeSource source(columns, uint32_t(N));
    for (uint32_t r = 0; r < N; ++r) {
      for (uint32_t c = 0; c < columns; ++c) {
        source.at(r, c).codepoint = rows[r][c];
        source.at(r, c).fg = FakeSource::rgb(255, 255, 255);
      }
    }
    source.cursorRow = uint32_t(N) - 1;
    source.cursorCol = columns - 1;
    return source;
  }
  // Aliased edges land on either neighbouring pixel: look one pixel around.
  static bool inkAround(const QImage& image, QPointF p, QRgb ink) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if ((image.pixel(p.toPoint() + QPoint(dx, dy)) & 0xffffff) == ink) return true;
    return false;
  }

  CPURenderer renderer;
  static constexpr QRgb kBg = 0x0f0d0e;
  // Pixels of `r` (its right and bottom edges excluded) that are not the background.
  static int inkedPixels(const QImage& image, QRectF r) {
    int n = 0;
    for (int y = int(r.top()); y < int(r.bottom()); ++y)
      for (int x = int(r.left()); x < int(r.right()); ++x) n += (image.pixel(x, y) & 0xffffff) != kBg;
    return n;
  }
  static constexpr QRgb kWhite = 0xffffff;
};

TEST(CellArtTest, ArmsBlocksAndShadesAtTheirRectangles) {
  // A 10 x 20 cell: light lines 1 wide (round(20 x 0.055)), heavy 2; the centre is (5, 10).
  const QRectF c(0, 0, 10, 20);
  struct Case {
    uint32_t cp;
    std::vector<QRectF> rects;
    double alpha;
  } cases[] = {
      {0x2500, {{0, 9.5, 5.5, 1}, {4.5, 9.5, 5.5, 1}}, 1},
      {0x2503, {{4, 0, 2, 11}, {4, 9, 2, 11}}, 1},
      // Down light, right heavy: each arm runs to the far edge of the other, no further.
      {0x250D, {{4.5, 9, 1, 11}, {4.5, 9, 5.5, 2}}, 1},
      {0x2524, {{4.5, 0, 1, 10.5}, {4.5, 9.5, 1, 10.5}, {0, 9.5, 5.5, 1}}, 1},
      // Mixed weights: each arm as its name says (up, down, left, right).
      {0x251E, {{4, 0, 2, 10.5}, {4.5, 9.5, 1, 10.5}, {4, 9.5, 6, 1}}, 1},  // up heavy
      {0x2540, {{4, 0, 2, 10.5}, {4.5, 9.5, 1, 10.5}, {0, 9.5, 6, 1}, {4, 9.5, 6, 1}}, 1},
      {0x2547, {{4, 0, 2, 11}, {4.5, 9, 1, 11}, {0, 9, 6, 2}, {4, 9, 6, 2}}, 1},  // down light
      {0x2532, {{4, 9, 2, 11}, {0, 9.5, 6, 1}, {4, 9, 6, 2}}, 1},  // left light, right and down heavy
      {0x257C, {{0, 9.5, 5.5, 1}, {4, 9, 6, 2}}, 1},  // light left, heavy right
      {0x257F, {{4, 0, 2, 11}, {4.5, 9.5, 1, 10.5}}, 1},  // heavy up, light down
      {0x2550, {{0, 8.5, 10, 1}, {0, 10.5, 10, 1}}, 1},
      // Double lines: the outer line of a corner turns at the outer corner, the inner one at
      // the inner corner; a tee or cross breaks the pair it meets. None runs on into a grid.
      {0x2554, {{3.5, 8.5, 6.5, 1}, {5.5, 10.5, 4.5, 1}, {3.5, 8.5, 1, 11.5}, {5.5, 10.5, 1, 9.5}}, 1},
      {0x2557, {{0, 8.5, 6.5, 1}, {0, 10.5, 4.5, 1}, {3.5, 10.5, 1, 9.5}, {5.5, 8.5, 1, 11.5}}, 1},
      {0x2566, {{0, 8.5, 10, 1}, {0, 10.5, 4.5, 1}, {5.5, 10.5, 4.5, 1}, {3.5, 10.5, 1, 9.5}, {5.5, 10.5, 1, 9.5}}, 1},
      {0x256C,
       {{0, 8.5, 4.5, 1}, {5.5, 8.5, 4.5, 1}, {0, 10.5, 4.5, 1}, {5.5, 10.5, 4.5, 1},
        {3.5, 0, 1, 9.5}, {3.5, 10.5, 1, 9.5}, {5.5, 0, 1, 9.5}, {5.5, 10.5, 1, 9.5}},
       1},
      {0x2580, {{0, 0, 10, 10}}, 1},
      {0x2582, {{0, 15, 10, 5}}, 1},
      {0x258A, {{0, 0, 7.5, 20}}, 1},
      {0x2595, {{8.75, 0, 1.25, 20}}, 1},
      {0x2599, {{0, 0, 5, 10}, {0, 10, 5, 10}, {5, 10, 5, 10}}, 1},
      {0x2591, {{0, 0, 10, 20}}, 0.25},
      {0x2592, {{0, 0, 10, 20}}, 0.5},
      {0x2593, {{0, 0, 10, 20}}, 0.75},
  };
  for (const auto& k : cases) {
    CellArt art;
    ASSERT_TRUE(cellArt(k.cp, c, art)) << std::hex << k.cp;
    ASSERT_EQ(art.rects.size(), k.rects.size()) << std::hex << k.cp;
    for (size_t i = 0; i < k.rects.size(); ++i) EXPECT_EQ(art.rects[i], k.rects[i]) << std::hex << k.cp << " #" << i;
    EXPECT_DOUBLE_EQ(art.alpha, k.alpha) << std::hex << k.cp;
  }
  // Dashes: 3 an arm, the odd fifths of the 5.5-long arm.
  CellArt dashes;
  ASSERT_TRUE(cellArt(0x2504, c, dashes));
  ASSERT_EQ(dashes.rects.size(), 6u);
  EXPECT_NEAR(dashes.rects[1].left(), 2.2, 1e-9);
  EXPECT_NEAR(dashes.rects[1].width(), 1.1, 1e-9);
  // Rounded corner: one stroke from the bottom edge round to the right edge.
  CellArt round;
  ASSERT_TRUE(cellArt(0x256D, c, round));
  EXPECT_TRUE(round.rects.empty());
  EXPECT_EQ(round.strokeWidth, 1);
  EXPECT_EQ(QPointF(round.stroke.elementAt(0)), QPointF(5, 20));
  EXPECT_EQ(round.stroke.currentPosition(), QPointF(10, 10));
  // Not in the table: diagonals, double dashes, single and double mixed, other characters are text.
  for (uint32_t cp : {0x2571u, 0x254Cu, 0x2552u, 0x24FFu, 0x25A0u, 0x41u}) {
    CellArt none;
    EXPECT_FALSE(cellArt(cp, c, none)) << std::hex << cp;
  }
}

TEST(CellArtTest, EveryLightAndHeavyLineHasTheArmsOfTheGpuSprite) {
  // The GPU path's table of arms, read from each character's name, against the arms drawn here:
  // an arm is a rectangle that reaches its edge of the cell, 1 wide when light and 2 when heavy.
  const QRectF c(0, 0, 10, 20);
  using kel::sprite::LineWeight;
  int checked = 0;
  for (uint32_t cp = 0x2500; cp <= 0x257F; ++cp) {
    kel::sprite::ArmWeights arms{};
    if (!kel::sprite::box_drawing::arm_weights(cp, arms)) continue;
    if (arms.up == LineWeight::Double || arms.down == LineWeight::Double || arms.left == LineWeight::Double ||
        arms.right == LineWeight::Double) {
      continue;
    }
    CellArt art;
    ASSERT_TRUE(cellArt(cp, c, art)) << std::hex << cp;
    ++checked;
    // The thickness of what meets the edge: 0 when nothing does.
    auto edge = [&](auto touches, auto across) {
      double w = 0;
      for (const QRectF& r : art.rects)
        if (touches(r)) w = std::max(w, across(r));
      return w;
    };
    auto want = [](LineWeight weight) { return weight == LineWeight::Heavy ? 2.0 : weight == LineWeight::Light ? 1.0 : 0.0; };
    auto height = [](const QRectF& r) { return r.height(); };
    auto width = [](const QRectF& r) { return r.width(); };
    EXPECT_EQ(edge([](const QRectF& r) { return r.top() <= 0; }, width), want(arms.up)) << std::hex << cp << " up";
    EXPECT_EQ(edge([&](const QRectF& r) { return r.bottom() >= c.bottom(); }, width), want(arms.down))
        << std::hex << cp << " down";
    EXPECT_EQ(edge([](const QRectF& r) { return r.left() <= 0; }, height), want(arms.left)) << std::hex << cp << " left";
    EXPECT_EQ(edge([&](const QRectF& r) { return r.right() >= c.right(); }, height), want(arms.right))
        << std::hex << cp << " right";
  }
  EXPECT_EQ(checked, 4 + 4 * 4 + 2 * 8 + 2 * 8 + 16 + 12) << "every line, corner, tee, cross and half line";
}

TEST_F(PaneRenderTest, MosaicsDrawTheGpuSpritePixelForPixel) {
  // Sextants, octants and the quarter blocks, white on the background: every pixel of the cell is
  // the sprite's coverage of the GPU path. No font the pane has draws them.
  std::vector<uint32_t> mosaics;
  for (uint32_t cp = 0x1FB00; cp <= 0x1FB3B; ++cp) mosaics.push_back(cp);
  for (uint32_t cp = 0x1CD00; cp <= 0x1CDE5; ++cp) mosaics.push_back(cp);
  for (uint32_t cp : {0x1CEA0u, 0x1CEA3u, 0x1CEA8u, 0x1CEABu, 0x1FBE6u, 0x1FBE7u}) mosaics.push_back(cp);
  ASSERT_FALSE(renderer.metrics.regular.supportsCharacter(0x1FB00u));
  const uint32_t columns = 20, rows = uint32_t((mosaics.size() + columns - 1) / columns);
  FakeSource source(columns, rows + 1);  // the cursor on a row of its own
  for (size_t i = 0; i < mosaics.size(); ++i) putText(source, uint32_t(i / columns), uint32_t(i % columns), {char32_t(mosaics[i])});
  source.cursorRow = rows;
  const QImage image = draw(source);
  const int w = int(renderer.metrics.cellWidth), h = int(renderer.metrics.cellHeight);
  for (size_t i = 0; i < mosaics.size(); ++i) {
    const auto mask = kel::sprite::rasterize(mosaics[i], uint32_t(w), uint32_t(h));
    ASSERT_TRUE(mask) << std::hex << mosaics[i];
    const QPoint origin = cell(int(i / columns), int(i % columns)).topLeft().toPoint();
    int wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t a = mask->pixels[size_t(y) * w + x];
        wrong += (image.pixel(origin + QPoint(x, y)) & 0xffffff) != (a == 255 ? kWhite : a == 0 ? kBg : 0);
      }
    EXPECT_EQ(wrong, 0) << std::hex << mosaics[i];
  }
}

TEST_F(PaneRenderTest, EveryBoxDrawingAndBlockCharacterDrawsTheGpuSpritePixelForPixel) {
  // All of U+2500-U+259F, white on the background, at one and two device pixels a point: every
  // pixel of the cell is the GPU sprite's coverage blended over the background, the lines of mixed
  // single and double weight, the double dashes, the diagonals and the arcs among them.
  const uint32_t columns = 16, rows = (0x25A0 - 0x2500) / columns;
  FakeSource source(columns, rows + 1);  // the cursor on a row of its own
  for (uint32_t cp = 0x2500; cp < 0x25A0; ++cp) putText(source, (cp - 0x2500) / columns, (cp - 0x2500) % columns, {char32_t(cp)});
  source.cursorRow = rows;
  const auto& m = renderer.metrics;
  for (const int scale : {1, 2}) {
    SCOPED_TRACE(scale);
    QImage image(int(scale * (2 * m.padding + m.cellWidth * columns)), int(scale * (2 * m.padding + m.cellHeight * (rows + 1))),
                 QImage::Format_RGB32);
    image.setDevicePixelRatio(scale);
    {
      QPainter painter(&image);
      const QRectF all(0, 0, image.width() / scale, image.height() / scale);
      renderer.render(painter, source, all, {all}, false);
    }
    const int w = int(m.cellWidth) * scale, h = int(m.cellHeight) * scale;
    std::vector<uint32_t> differ;
    for (uint32_t cp = 0x2500; cp < 0x25A0; ++cp) {
      const auto mask = kel::sprite::rasterize(cp, uint32_t(w), uint32_t(h));
      ASSERT_TRUE(mask) << std::hex << cp;
      const QPoint origin = (cell(int((cp - 0x2500) / columns), int((cp - 0x2500) % columns)).topLeft() * scale).toPoint();
      int wrong = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const int a = mask->pixels[size_t(y) * w + x];
          const int want = qRed(kBg) + (255 - qRed(kBg)) * a / 255;
          wrong += std::abs(qRed(image.pixel(origin + QPoint(x, y))) - want) > 1;
        }
      if (wrong > 0) differ.push_back(cp);
    }
    EXPECT_TRUE(differ.empty()) << "first of " << differ.size() << ": U+" << std::hex << (differ.empty() ? 0 : differ[0]);
  }
}

TEST_F(PaneRenderTest, MosaicsAndBoxArtUnderABlockCursorTakeTheBackgroundColour) {
  FakeSource source(4, 1);
  for (uint32_t c = 0; c < 4; ++c) source.at(0, c).codepoint = ' ';
  putText(source, 0, 0, U"\U0001FB00");
  putText(source, 0, 2, U"\u2547");
  const QRgb cursor = ColorScheme::parse(ColorScheme::kel().cursor) & 0xffffff;
  for (uint32_t column : {0u, 2u}) {
    SCOPED_TRACE(column);
    source.cursorCol = column;
    const QImage image = draw(source, true);
    const QRectF c = cell(0, int(column));
    if (column == 0) {
      EXPECT_EQ(at(image, c.topLeft() + QPointF(1, 1)), kBg) << "the top-left sixth";
      EXPECT_EQ(at(image, c.bottomRight() - QPointF(1, 1)), cursor);
    } else {
      EXPECT_EQ(at(image, QPointF(c.center().x(), c.top())), kBg) << "the heavy arm up";
      EXPECT_EQ(at(image, c.topLeft() + QPointF(1, 1)), cursor);
    }
  }
}

TEST_F(PaneRenderTest, BoxFrameJoinsAcrossCellsAndShadesBlend) {
  const char32_t* const rows[] = {U"┌─┐░▒▓", U"│ │███", U"└─┘▀▄ "};
  FakeSource source = whiteText(rows, 6);
  const QImage image = draw(source);
  // The top edge is one unbroken line from the corner's centre to the other corner's centre.
  const double y = cell(0, 0).center().y();
  for (double x = cell(0, 0).center().x() + 1; x <= cell(0, 2).center().x() - 1; x += 1) {
    ASSERT_TRUE(inkAround(image, QPointF(x, y), kWhite)) << x;
  }
  // Arms stop at the centre: nothing left of the corner's vertical arm or above its horizontal one.
  EXPECT_EQ(at(image, QPointF(cell(0, 0).left() + 1, y)), kBg);
  EXPECT_EQ(at(image, QPointF(cell(0, 0).center().x(), cell(0, 0).top() + 1)), kBg);
  EXPECT_TRUE(inkAround(image, QPointF(cell(1, 0).center().x(), cell(1, 0).top() + 1), kWhite));
  EXPECT_TRUE(inkAround(image, QPointF(cell(0, 0).center().x(), cell(0, 0).bottom() - 1), kWhite));
  // Shades: white over the background at 0.25, 0.5 and 0.75.
  for (int k = 1; k <= 3; ++k) {
    const QRgb p = at(image, cell(0, 2 + k).center());
    const double want = 0x0f + (255 - 0x0f) * 0.25 * k;
    EXPECT_NEAR(qRed(p), want, 2) << k;
  }
  EXPECT_EQ(at(image, cell(1, 4).center()), kWhite);
  EXPECT_EQ(at(image, cell(2, 3).topLeft() + QPointF(1, 1)), kWhite);   // upper half
  EXPECT_EQ(at(image, cell(2, 3).bottomLeft() + QPointF(1, -1)), kBg);
  EXPECT_EQ(at(image, cell(2, 4).bottomLeft() + QPointF(1, -1)), kWhite);  // lower half
}

TEST_F(PaneRenderTest, RoundedCornersMeetTheLinesBesideThem) {
  // Near the cell edge each corner's arm is brightest on the pixel the straight line it meets
  // takes, and bright there: the arc is stroked and the lines are filled, and half a pixel
  // between the two grids smears the arm over two grey pixels beside the line.
  const char32_t* const rows[] = {U"╭─╮ ", U"│ │ ", U"╰─╯ "};
  FakeSource source = whiteText(rows, 4);
  const QImage image = draw(source);
  // The brightest pixel on a scan line from `from` in steps of `step`, `n` pixels long.
  auto brightest = [&](QPoint from, QPoint step, int n) {
    std::pair<int, int> best{-1, -1};  // index, red level
    for (int i = 0; i < n; ++i) {
      const int level = qRed(image.pixel(from + step * i));
      if (level > best.second) best = {i, level};
    }
    return best;
  };
  struct Corner {
    int row, col, vRow, hCol;  // the corner's cell, the row of its vertical line, the column of its horizontal one
  } corners[] = {{0, 0, 1, 1}, {0, 2, 1, 1}, {2, 0, 1, 1}, {2, 2, 1, 1}};
  for (const Corner& k : corners) {
    const QRect c = cell(k.row, k.col).toRect(), v = cell(k.vRow, k.col).toRect(), h = cell(k.row, k.hCol).toRect();
    const int yNear = k.vRow > k.row ? c.bottom() : c.top();
    const int xNear = k.hCol > k.col ? c.right() : c.left();
    const auto line = brightest(QPoint(v.left(), v.center().y()), QPoint(1, 0), c.width());
    const auto arm = brightest(QPoint(c.left(), yNear), QPoint(1, 0), c.width());
    EXPECT_EQ(arm.first, line.first) << "vertical arm of corner " << k.row << "," << k.col;
    EXPECT_GT(arm.second, 0xb0) << "vertical arm of corner " << k.row << "," << k.col;
    const auto hline = brightest(QPoint(h.center().x(), h.top()), QPoint(0, 1), c.height());
    const auto harm = brightest(QPoint(xNear, c.top()), QPoint(0, 1), c.height());
    EXPECT_EQ(harm.first, hline.first) << "horizontal arm of corner " << k.row << "," << k.col;
    EXPECT_GT(harm.second, 0xb0) << "horizontal arm of corner " << k.row << "," << k.col;
  }
}

TEST_F(PaneRenderTest, PowerlineAndNerdIconsComeFromTheEmbeddedFont) {
  ASSERT_TRUE(renderer.metrics.symbols.isValid());
  FakeSource source(6, 1);
  source.cursorCol = 5;
  source.at(0, 0).codepoint = 0xE0B0;  // powerline arrow: fills the cell's left, point at the right
  source.at(0, 2).codepoint = 0xF015;  // a house icon, followed by a space
  for (int c : {0, 2}) source.at(0, uint32_t(c)).fg = FakeSource::rgb(255, 255, 255);
  const QImage image = draw(source);
  const QRectF arrow = cell(0, 0);
  EXPECT_EQ(at(image, QPointF(arrow.left() + 1, arrow.center().y())), kWhite);
  EXPECT_EQ(at(image, QPointF(arrow.left() + 1, arrow.top() + arrow.height() / 4)), kWhite);
  EXPECT_EQ(at(image, QPointF(arrow.right() - 1, arrow.top() + 1)), kBg);
  int inked = 0;
  const QRect icon = cell(0, 2).united(cell(0, 3)).toRect();
  for (int y = icon.top(); y <= icon.bottom(); ++y)
    for (int x = icon.left(); x <= icon.right(); ++x) inked += (image.pixel(x, y) & 0xffffff) != kBg;
  EXPECT_GT(inked, 10);
}

// A powerline separator's flat side lies on its cell's edge: a half-covered edge column shows a
// seam of the cell's background between two coloured segments.
TEST_F(PaneRenderTest, PowerlineSeparatorsCoverTheEdgeTheyMeet) {
  struct Case {
    char32_t cp;
    bool flatLeft;  // else the flat side is the right edge
  };
  for (const double size : {6.0, 7.0, 8.0, 9.0, 10.0, 11.0, 13.0, 15.5, 20.0}) {
    renderer.setMetrics(TerminalMetrics(size, QStringLiteral("DejaVu Sans Mono")));
    for (const Case k : {Case{0xE0B0, true}, Case{0xE0B4, true}, Case{0xE0B2, false}, Case{0xE0B6, false}}) {
      FakeSource source(3, 1);
      source.cursorCol = 2;
      source.at(0, 1).codepoint = k.cp;
      source.at(0, 1).fg = FakeSource::rgb(255, 255, 255);
      source.at(0, 1).bg = FakeSource::rgb(0, 0, 255);
      const QImage image = draw(source);
      const QRect c = cell(0, 1).toRect();
      const int x = k.flatLeft ? c.left() : c.right();
      for (int y = c.top() + c.height() / 4; y <= c.bottom() - c.height() / 4; ++y)
        EXPECT_EQ(image.pixel(x, y) & 0xffffff, kWhite)
            << std::hex << uint32_t(k.cp) << std::dec << " at " << size << " pt, y " << y;
    }
  }
}

// The GPU renderer finds the symbols font through fontconfig, which takes a file; one in the
// temporary folder stays there after a run that does not end cleanly.
TEST(PaneSymbolsTest, TheSymbolsFontReachesFontconfigAndNothingIsLeftInTheTemporaryFolder) {
  QTemporaryDir tmp;
  const QByteArray before = qgetenv("TMPDIR");
  qputenv("TMPDIR", QFile::encodeName(tmp.path()));
  preparePaneSymbols();
  qputenv("TMPDIR", before);
  EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(u' ').toStdString(), "");

  size_t size = 0;
  ASSERT_NE(kel_symbols_nerd_font(&size), nullptr);
  std::optional<std::string> file;
  FcFontSet* fonts = FcConfigGetFonts(nullptr, FcSetApplication);
  for (int i = 0; fonts && i < fonts->nfont && !file; ++i) {
    FcChar8* family = nullptr;
    FcChar8* path = nullptr;
    if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch &&
        std::string(reinterpret_cast<const char*>(family)).find("Nerd Font") != std::string::npos &&
        FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &path) == FcResultMatch && path[0] != ':') {
      file = reinterpret_cast<const char*>(path);  // Qt's own fonts from memory have no file
    }
  }
  ASSERT_TRUE(file) << "fontconfig has no symbols font";
  std::ifstream in(*file, std::ios::binary | std::ios::ate);
  ASSERT_TRUE(in.good()) << *file;
  EXPECT_EQ(static_cast<size_t>(in.tellg()), size) << "the whole font, readable for the life of the process";
}

TEST_F(PaneRenderTest, CharactersTheFacesLackComeFromAFallbackFont) {
  // Wide characters in their first cell, the spacer after each; bold takes the bold face's fallback.
  struct Case {
    char32_t cp;
    uint16_t style;
  };
  const Case cases[] = {{U'中', 0}, {U'한', 0}, {U'文', kStyleBold}, {U'字', kStyleItalic}};
  ASSERT_EQ(renderer.metrics.regular.supportsCharacter(U'中'), false) << "the face must lack the character";
  FakeSource source(11, 1);
  source.cursorCol = 10;
  for (uint32_t i = 0; i < std::size(cases); ++i) {
    SnapshotCell& cell = source.at(0, 2 * i);
    cell.codepoint = cases[i].cp;
    cell.style = cases[i].style;
    cell.fg = FakeSource::rgb(255, 255, 255);
  }
  const QImage image = draw(source);
  auto inked = [&](QRectF r) { return inkedPixels(image, r); };
  for (uint32_t i = 0; i < std::size(cases); ++i) {
    EXPECT_GT(inked(cell(0, int(2 * i))), 6) << i;
    EXPECT_GT(inked(cell(0, int(2 * i + 1))), 6) << i << ": the glyph spreads over the second cell";
  }
}

// The coverage the GPU path rasterises for the text in `font` at the pane's size, in cells' worth.
double gpuInk(const kel::text::FontHandle& font, const std::u32string& text, float size) {
  double ink = 0;
  for (char32_t cp : text) {
    const QString utf = QString::fromUcs4(&cp, 1);
    const std::vector<kel::text::ShapedGlyph> shaped = kel::text::shape_text(font, utf.toStdString(), size);
    EXPECT_EQ(shaped.size(), 1u);
    if (shaped.empty()) continue;
    const kel::text::RasterizedGlyph g = kel::text::rasterize_glyph(font, shaped[0].glyph_id, false, false, false, size);
    for (uint8_t v : g.data) ink += v / 255.0;
  }
  return ink;
}

kel::text::FontHandle fontOf(const std::string& family, bool bold) {
  const auto location = kel::text::find_font_path(family, bold, false, std::nullopt);
  return location ? kel::text::FontHandle::from_path(location->path, location->index) : kel::text::FontHandle();
}

TEST_F(PaneRenderTest, PostScriptOutlineTextIsAsHeavyAsTheGpuPathDrawsIt) {
  // The ink of text from a face with PostScript outlines (the CJK faces), against the coverage the
  // GPU path rasterises for the same glyphs of the face it draws them from. Qt darkens the strokes
  // of such a face and hints them: they came out half as heavy again. Bold comes from the family's
  // bold face on both paths; the GPU path draws a fallback face's italic upright.
  const std::string cjkFamily = fontOf("Noto Sans CJK SC", false).family_name();
  ASSERT_EQ(cjkFamily, "Noto Sans CJK SC");
  struct Case {
    const char* name;
    const char* paneFamily;
    uint16_t style;
    std::string gpuFamily;
    bool gpuBold;
    std::u32string text;
  };
  const Case cases[] = {
      {"fallback regular", "DejaVu Sans Mono", 0, "", false, U"中文字"},
      {"fallback bold", "DejaVu Sans Mono", kStyleBold, "", true, U"中文字"},
      {"fallback italic", "DejaVu Sans Mono", kStyleItalic, "", false, U"中文字"},
      {"pane font", "Noto Sans Mono CJK SC", 0, "Noto Sans Mono CJK SC", false, U"awM中文"},
      {"pane font bold", "Noto Sans Mono CJK SC", kStyleBold, "Noto Sans Mono CJK SC", true, U"awM中文"},
      // No italic face: made up by slanting the regular one, on both paths.
      {"pane font italic", "Noto Sans Mono CJK SC", kStyleItalic, "Noto Sans Mono CJK SC", false, U"awM中文"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPURenderer pane(13, QString::fromUtf8(c.paneFamily), ColorScheme::kel());
    FakeSource source(uint32_t(2 * c.text.size() + 1), 1);
    source.cursorCol = source.columns() - 1;
    for (size_t i = 0; i < c.text.size(); ++i) putText(source, 0, uint32_t(2 * i), std::u32string(1, c.text[i]), c.style);
    const auto& m = pane.metrics;
    QImage image(int(2 * m.padding + m.cellWidth * source.columns()), int(2 * m.padding + m.cellHeight),
                 QImage::Format_RGB32);
    QPainter painter(&image);
    const QRectF all(image.rect());
    pane.render(painter, source, all, {all}, false);
    painter.end();
    double drawn = 0;
    const int right = int(m.padding + m.cellWidth * (2 * c.text.size()));
    for (int y = 0; y < image.height(); ++y)
      for (int x = int(m.padding); x < right; ++x) drawn += (qGreen(image.pixel(x, y)) - qGreen(kBg)) / double(255 - qGreen(kBg));
    const kel::text::FontHandle gpuFace = fontOf(c.gpuFamily.empty() ? cjkFamily : c.gpuFamily, c.gpuBold);
    ASSERT_TRUE(gpuFace);
    const double gpu = gpuInk(gpuFace, c.text, float(m.regular.pixelSize()));
    ASSERT_GT(gpu, 0);
    EXPECT_NEAR(drawn / gpu, 1.0, 0.04) << drawn << " against " << gpu;
  }
  // The pane's family has no italic face: its italic, made up, is slanted as the GPU path's, not
  // filled upright from the regular outline.
  CPURenderer pane(13, QStringLiteral("Noto Sans Mono CJK SC"), ColorScheme::kel());
  auto drawnIn = [&](uint16_t style) {
    FakeSource source(4, 1);
    source.cursorCol = 3;
    putText(source, 0, 0, U"l", style);
    putText(source, 0, 1, U"M", style);
    const auto& m = pane.metrics;
    QImage image(int(2 * m.padding + m.cellWidth * 4), int(2 * m.padding + m.cellHeight), QImage::Format_RGB32);
    QPainter painter(&image);
    const QRectF all(image.rect());
    pane.render(painter, source, all, {all}, false);
    return image;
  };
  EXPECT_NE(drawnIn(kStyleItalic), drawnIn(0));
}

TEST_F(PaneRenderTest, ScriptsNoInstalledFontCoversLeaveTheRowDrawn) {
  // Qt shapes these with its box stand-in, which is no font and has no family: asking for it
  // crashed the renderer, on the second such character or on one after a fallback font.
  const char32_t scripts[] = {U'\u079D', U'\u0780', U'\U00011A00', U'\U00016A40', U'\U0001E900'};
  FakeSource source(14, 1);
  source.cursorCol = 13;
  auto put = [&](int column, char32_t cp) {
    source.at(0, column).codepoint = cp;
    source.at(0, column).fg = FakeSource::rgb(255, 255, 255);
  };
  put(0, U'中');
  for (uint32_t i = 0; i < std::size(scripts); ++i) put(int(2 + 2 * i), scripts[i]);
  put(12, U'x');
  const QImage image = draw(source);
  EXPECT_GT(inkedPixels(image, cell(0, 0)), 6) << "the fallback font still serves what it has";
  EXPECT_GT(inkedPixels(image, cell(0, 12)), 6) << "the row is drawn to its end";
}

TEST_F(PaneRenderTest, UnderlineAndStrikeRunOnAcrossBlanksAndWideCharacters) {
  // An underlined and a struck-through wide character the faces lack, their second cells
  // carrying the style as the terminal writes it, and an underlined space between two letters:
  // the line runs on under (or through) every one of those cells, as it does on the GPU.
  FakeSource source(10, 1);
  source.cursorCol = 9;
  auto put = [&](uint32_t column, char32_t cp, uint16_t style) {
    SnapshotCell& cell = source.at(0, column);
    cell.codepoint = cp;
    cell.style = style;
    cell.fg = FakeSource::rgb(255, 255, 255);
  };
  put(0, U'中', kStyleUnderline);
  put(1, 0, kStyleUnderline);
  put(3, U'文', kStyleStrike);
  put(4, U' ', kStyleStrike);
  put(6, U'a', kStyleUnderline);
  put(7, U' ', kStyleUnderline);
  put(8, U'b', kStyleUnderline);
  const QImage image = draw(source);
  const auto& m = renderer.metrics;
  // Whether a line of the ink colour crosses the cell at height y.
  auto lineAt = [&](int column, double y) {
    const QRectF c = cell(0, column);
    int inked = 0;
    for (int x = int(c.left()) + 1; x < int(c.right()) - 1; ++x)
      inked += (image.pixel(x, int(c.top() + y)) & 0xffffff) == kWhite;
    return inked >= int(c.width()) - 3;
  };
  // Both lines where the GPU path draws them: the underline a gap of a twentieth of the cell
  // above its bottom, the strike-through as thick, its top (t + 1) / 2 above the cell's middle.
  const int thick = std::max(int(std::lround(0.075 * m.regular.pixelSize())), 1), h = int(m.cellHeight);
  const double under = h - std::max(h / 20, 1) - thick / 2.0, strike = h - (h / 2 + (thick + 1) / 2) + thick / 2.0;
  const std::pair<int, double> lines[] = {{0, under}, {1, under}, {3, strike}, {4, strike},
                                          {6, under}, {7, under}, {8, under}};
  for (const auto& [column, y] : lines) EXPECT_TRUE(lineAt(column, y)) << "column " << column;
  // Just that thick: the rows above and below it are clear of the line.
  EXPECT_FALSE(lineAt(4, strike - thick / 2.0 - 0.5)) << "above";
  EXPECT_FALSE(lineAt(4, strike + thick / 2.0 + 0.5)) << "below";
}

TEST_F(PaneRenderTest, StyledUnderlinesInTheirShapesAndColours) {
  // Underlined blanks, four cells of each kind: the kinds in green of their own (SGR 58) on row 0,
  // the two on row 1 in the text's colour, selected, and dim.
  FakeSource source(20, 2);
  source.cursorRow = 1;
  source.cursorCol = 19;
  const uint16_t kinds[] = {kStyleUnderline, kStyleDoubleUnderline, kStyleCurlyUnderline, kStyleDottedUnderline,
                            kStyleDashedUnderline};
  for (uint32_t c = 0; c < 20; ++c) {
    SnapshotCell& own = source.at(0, c);
    own.style = kinds[c / 4] | kStyleUnderlineColor;
    own.fg = FakeSource::rgb(255, 255, 255);
    source.underlineColors[{0, c}] = FakeSource::rgb(0, 255, 0);
    SnapshotCell& plain = source.at(1, c);
    plain.style = kinds[c / 4] | (c % 4 == 3 ? kStyleDim : 0);
    plain.fg = FakeSource::rgb(255, 0, 0);
  }
  // An underline colour the core could not resolve is the text's.
  source.at(1, 2).style |= kStyleUnderlineColor;
  source.sel = SnapshotSelection{true, 1, 1, 1, 1, false};
  const QImage image = draw(source);
  const auto& m = renderer.metrics;
  const int t = std::max(int(std::lround(0.075 * m.regular.pixelSize())), 1);
  const int h = int(m.cellHeight), gap = std::max(h / 20, 1);
  // Rows of the cell (from its top) with ink of `want`, and its inked columns on the lowest row.
  auto rowsOf = [&](int row, int col, QRgb want) {
    const QRect c = cell(row, col).toRect();
    std::vector<int> rows;
    for (int y = 0; y < c.height(); ++y) {
      bool any = false;
      for (int x = 0; x < c.width(); ++x) any |= (image.pixel(c.left() + x, c.top() + y) & 0xffffff) == want;
      if (any) rows.push_back(y);
    }
    return rows;
  };
  auto columnsAt = [&](int row, int col, int y, QRgb want) {
    const QRect c = cell(row, col).toRect();
    int n = 0;
    for (int x = 0; x < c.width(); ++x) n += (image.pixel(c.left() + x, c.top() + y) & 0xffffff) == want;
    return n;
  };
  const int w = cell(0, 0).toRect().width();
  constexpr QRgb kGreen = 0x00ff00;
  for (int col = 0; col < 4; ++col) {
    SCOPED_TRACE(col);
    // Single: one line, `gap` above the cell's bottom, the cell's full width.
    EXPECT_EQ(rowsOf(0, col, kGreen), std::vector<int>{h - gap - t});
    EXPECT_EQ(columnsAt(0, col, h - gap - t, kGreen), w);
    // Double: two lines a line apart.
    EXPECT_EQ(rowsOf(0, 4 + col, kGreen), (std::vector<int>{h - gap - 3 * t, h - gap - t}));
    // Curly: a wave over more than two rows, inside the lower half.
    const std::vector<int> wave = rowsOf(0, 8 + col, kGreen);
    ASSERT_GT(wave.size(), 2u);
    EXPECT_GE(wave.front(), h / 2);
    EXPECT_LE(wave.back(), h - gap - 1);
    // Dotted: dots a line long, a line apart; dashed: two dashes of a quarter cell.
    EXPECT_EQ(rowsOf(0, 12 + col, kGreen), std::vector<int>{h - gap - t});
    EXPECT_EQ(columnsAt(0, 12 + col, h - gap - t, kGreen), (w + 1) / 2);
    EXPECT_EQ(rowsOf(0, 16 + col, kGreen), std::vector<int>{h - gap - t});
    EXPECT_EQ(columnsAt(0, 16 + col, h - gap - t, kGreen), w / 4 + (3 * w / 4 - w / 2));
  }
  // Without a colour of its own the line takes the text's, and the selection's over a selection;
  // a dim cell's is dimmed as its text is.
  const QRgb sel = ColorScheme::parse(ColorScheme::kel().selectionForeground);
  EXPECT_EQ(rowsOf(1, 0, 0xff0000), std::vector<int>{h - gap - t});
  EXPECT_EQ(rowsOf(1, 1, sel), std::vector<int>{h - gap - t});
  EXPECT_EQ(rowsOf(1, 2, 0xff0000), std::vector<int>{h - gap - t});
  EXPECT_TRUE(rowsOf(1, 3, 0xff0000).empty());
  EXPECT_GT(columnsAt(1, 3, h - gap - t, image.pixel(cell(1, 3).toRect().left(), int(cell(1, 3).top()) + h - gap - t) & 0xffffff), 0);
  EXPECT_NE(image.pixel(cell(1, 3).toRect().left(), int(cell(1, 3).top()) + h - gap - t) & 0xffffff, kBg);
}

// Saturated pixels: colour, not a grey of any shade.
int colouredPixels(const QImage& image, QRectF area) {
  int n = 0;
  const QRect r = area.toRect();
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) {
      const QRgb p = image.pixel(x, y);
      n += std::max({qRed(p), qGreen(p), qBlue(p)}) - std::min({qRed(p), qGreen(p), qBlue(p)}) > 40;
    }
  }
  return n;
}

TEST_F(PaneRenderTest, EmojiAndTheirSequencesDrawInColourWithinTheirCells) {
  // Each on row 1 in a cell pair with two blank cells after it, as the terminal lays out a wide
  // cluster; `alone` is what the sequence drew as before, its first character (or a text form).
  struct Case {
    const char* name;
    std::u32string sequence;
    std::u32string alone;
  };
  const Case cases[] = {
      {"emoji", U"\U0001F600", U""},
      {"skin tone", U"\U0001F44D\U0001F3FD", U"\U0001F44D"},
      {"joined sequence", U"\U0001F3F3\uFE0F\u200D\U0001F308", U"\U0001F3F3"},
      {"flag", U"\U0001F1EB\U0001F1F7", U"\U0001F1EB"},
      {"keycap", U"1\uFE0F\u20E3", U"1"},
      {"heart with VS16", U"\u2764\uFE0F", U"\u2764"},
      // Marks the colour font lacks are left out, as on the GPU path.
      {"emoji with an acute", U"\U0001F600\u0301", U""},
      {"keycap with an acute", U"1\uFE0F\u20E3\u0301", U"1"},
      {"joined sequence with an acute", U"\U0001F3F3\uFE0F\u200D\U0001F308\u0301", U"\U0001F3F3"},
  };
  auto put = [](FakeSource& source, uint32_t column, const std::u32string& text) {
    putText(source, 1, column, text);
    source.at(1, column).width = kCellWide;
    // The spacer after it holds a space, as the terminal's does.
    source.at(1, column + 1).codepoint = 0x20;
    source.at(1, column + 1).width = kCellSpacer;
  };
  FakeSource source(4 * std::size(cases), 3), before(4 * std::size(cases), 3);
  source.cursorRow = before.cursorRow = 2;
  source.cursorCol = before.cursorCol = 4 * std::size(cases) - 1;
  for (uint32_t i = 0; i < std::size(cases); ++i) {
    put(source, 4 * i, cases[i].sequence);
    if (!cases[i].alone.empty()) put(before, 4 * i, cases[i].alone);
  }
  const QImage image = draw(source);
  const QImage old = drawnByAFreshRenderer(before);
  const auto& m = renderer.metrics;
  for (uint32_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const int col = int(4 * i);
    const QRectF pair = cell(1, col).united(cell(1, col + 1));
    EXPECT_GT(colouredPixels(image, pair), int(m.cellHeight)) << "in colour";
    EXPECT_GT(inkedPixels(image, cell(1, col + 1)), int(m.cellHeight)) << "over both its cells";
    // Cut to its cells: nothing in the blank cell after it, nor in the rows around it.
    EXPECT_EQ(inkedPixels(image, cell(1, col + 2)), 0);
    EXPECT_EQ(inkedPixels(image, cell(0, col).united(cell(0, col + 1))), 0);
    EXPECT_EQ(inkedPixels(image, cell(2, col).united(cell(2, col + 1))), 0);
    // Drawn from the sequence, not from its first character or as text.
    if (cases[i].alone.empty()) continue;
    int differ = 0;
    const QRect r = pair.toRect();
    for (int y = r.top(); y < r.bottom(); ++y)
      for (int x = r.left(); x < r.right(); ++x) differ += image.pixel(x, y) != old.pixel(x, y);
    EXPECT_GT(differ, int(m.cellHeight * m.cellHeight / 4));
  }
  // A new font size sizes the emoji anew.
  auto inkHeight = [&](const QImage& i, QRectF area) {
    int top = INT_MAX, bottom = -1;
    const QRect r = area.toRect();
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x)
        if ((i.pixel(x, y) & 0xffffff) != kBg) top = std::min(top, y), bottom = std::max(bottom, y);
    return bottom - top + 1;
  };
  const int small = inkHeight(image, cell(1, 0).united(cell(1, 1)));
  renderer.setMetrics(TerminalMetrics(26, QStringLiteral("DejaVu Sans Mono")));
  const QImage larger = draw(source);
  EXPECT_NEAR(inkHeight(larger, cell(1, 0).united(cell(1, 1))), 2 * small, 3);
  renderer.setMetrics(TerminalMetrics(13, QStringLiteral("DejaVu Sans Mono")));
  // A character of text presentation with no selector stays text.
  FakeSource text(4, 1);
  text.cursorCol = 3;
  text.at(0, 0).codepoint = U'\u2764';
  text.at(0, 0).fg = FakeSource::rgb(255, 255, 255);
  const QImage plain = draw(text);
  EXPECT_GT(inkedPixels(plain, cell(0, 0)), 6);
  EXPECT_EQ(colouredPixels(plain, cell(0, 0).united(cell(0, 1))), 0);

  // Laid out in one cell (a regional indicator alone, a face a program counts narrow), an emoji
  // keeps to it, a real space after it or not; its block cursor covers that one cell.
  const QRgb cursor = renderer.cursorColor.rgb() & 0xffffff;
  for (char32_t cp : {U'\U0001F1EB', U'\U0001F600'}) {
    SCOPED_TRACE(uint32_t(cp));
    FakeSource narrow(6, 1);
    putText(narrow, 0, 0, std::u32string(1, cp));
    putText(narrow, 0, 3, std::u32string(1, cp));
    narrow.at(0, 3).width = kCellWide;
    narrow.at(0, 4).width = kCellSpacer;
    narrow.cursorCol = 5;
    const QImage drawn = draw(narrow);
    EXPECT_GT(colouredPixels(drawn, cell(0, 0)), 6);
    EXPECT_EQ(inkedPixels(drawn, cell(0, 1)), 0) << "the space after it";
    EXPECT_GT(inkedPixels(drawn, cell(0, 4)), int(m.cellHeight)) << "a wide one takes its spacer";
    narrow.cursorCol = 0;
    const QImage covered = draw(narrow, true);
    EXPECT_EQ(at(covered, cell(0, 0).topLeft() + QPointF(1, 1)), cursor);
    EXPECT_NE(at(covered, cell(0, 1).topRight() + QPointF(-2, 2)), cursor);
  }
}

TEST_F(PaneRenderTest, CombiningMarksDrawOnTheirLetter) {
  // e with an acute, a plain e, an o with a slash the font does not attach, and an e with a
  // variation selector, which draws as its letter.
  FakeSource source(8, 1);
  source.cursorCol = 7;
  const std::pair<uint32_t, std::u32string> cells[] = {
      {0, U"e\u0301"}, {2, U"e"}, {4, U"o\u0338"}, {6, U"e\U000E01EF"}};
  for (const auto& [column, text] : cells) putText(source, 0, column, text);
  const QImage image = draw(source);
  auto inked = [&](QRectF r) { return inkedPixels(image, r); };
  // The accent sits above the e's x-height, where the plain e has nothing; the cell after stays empty.
  auto upper = [](QRectF c) { return QRectF(c.left(), c.top(), c.width(), c.height() * 0.4); };
  EXPECT_GT(inked(upper(cell(0, 0))), inked(upper(cell(0, 2))) + 2);
  EXPECT_EQ(inked(cell(0, 1)), 0);
  // The slash goes over its o, not into the cell after it.
  EXPECT_GT(inked(cell(0, 4)), 0);
  EXPECT_EQ(inked(cell(0, 5)), 0);
  // The lower part of the accented e is the plain e's.
  auto lower = [](QRectF c) { return QRectF(c.left(), c.top() + c.height() * 0.5, c.width(), c.height() * 0.5); };
  EXPECT_EQ(inked(lower(cell(0, 0))), inked(lower(cell(0, 2))));
  EXPECT_EQ(inked(cell(0, 6)), inked(cell(0, 2)));
}

TEST_F(PaneRenderTest, AMarkThePaneFontLacksDrawsOnItsLetterFromAFontThatHasBoth) {
  // U+0346 (bridge above) and U+0353 (x below) are not in DejaVu Sans Mono: the cluster is drawn
  // from a fallback font that has the letter and the mark, not as the bare letter.
  ASSERT_FALSE(renderer.metrics.regular.supportsCharacter(0x0346u));
  ASSERT_FALSE(renderer.metrics.regular.supportsCharacter(0x0353u));
  FakeSource source(8, 1);
  source.cursorCol = 7;
  putText(source, 0, 0, U"a\u0346");
  putText(source, 0, 2, U"a");
  putText(source, 0, 4, U"a\u0353", kStyleBold);
  putText(source, 0, 6, U"a", kStyleBold);
  const QImage image = draw(source);
  auto inked = [&](QRectF r) { return inkedPixels(image, r); };
  auto upper = [](QRectF c) { return QRectF(c.left(), c.top(), c.width(), c.height() * 0.35); };
  auto lower = [&](QRectF c) {
    const double baseline = c.top() + renderer.metrics.ascent + 1;
    return QRectF(c.left(), baseline, c.width(), c.bottom() - baseline);
  };
  EXPECT_GT(inked(upper(cell(0, 0))), inked(upper(cell(0, 2))) + 2) << "the bridge above";
  EXPECT_GT(inked(lower(cell(0, 4))), inked(lower(cell(0, 6))) + 2) << "the x below";
  // The letter is still there, and the mark stays over its cell.
  EXPECT_GT(inked(cell(0, 0)), inked(cell(0, 2)) / 2);
  EXPECT_EQ(inked(cell(0, 1)), 0);
  EXPECT_EQ(inked(cell(0, 5)), 0);
}

TEST_F(PaneRenderTest, JamoOfASyllableDrawAsTheSyllable) {
  // 한 written as its three jamo (as the terminal keeps them: the first with the others attached),
  // and as one precomposed character: shaping makes the same syllable of both.
  FakeSource source(7, 1);
  source.cursorCol = 6;
  putText(source, 0, 0, U"\u1112\u1161\u11AB");
  source.at(0, 0).width = kCellWide;
  putText(source, 0, 2, U"\uD55C");
  source.at(0, 2).width = kCellWide;
  putText(source, 0, 4, U"\u1112");  // the leading consonant alone
  source.at(0, 4).width = kCellWide;
  const QImage image = draw(source);
  auto pixels = [&](int column) {
    return image.copy(cell(0, column).united(cell(0, column + 1)).toAlignedRect());
  };
  EXPECT_GT(inkedPixels(image, cell(0, 2).united(cell(0, 3))), 20);
  EXPECT_EQ(pixels(0), pixels(2));
  EXPECT_NE(pixels(0), pixels(4));
}

TEST_F(PaneRenderTest, CharactersNoFontHasShowTheMissingGlyphAndIgnorablesNothing) {
  // As the GPU path draws them: a character no font has shows the regular face's box for a
  // missing glyph, whatever its style; a soft hyphen and the Hangul fillers, which shaping hides,
  // show nothing.
  struct Case {
    std::u32string text;
    uint16_t style;
    bool ink;
  } cases[] = {
      {U"\u0378", 0, true},  {U"\u0380", 0, true}, {U"\u0379", kStyleBold, true}, {U"\u00AD", 0, false},
      {U"\u3164", 0, false}, {U"\uFFA0", 0, false},    {U"\U000E0080", 0, false}, {U"-", 0, true},
  };
  FakeSource source(uint32_t(2 * std::size(cases) + 1), 1);
  source.cursorCol = source.columns() - 1;
  for (size_t i = 0; i < std::size(cases); ++i) putText(source, 0, uint32_t(2 * i), cases[i].text, cases[i].style);
  const QImage image = draw(source);
  // The missing glyph as the regular face draws it, on the same baseline.
  QImage box(image.size(), QImage::Format_RGB32);
  box.fill(QColor::fromRgb(kBg));
  {
    QPainter painter(&box);
    QGlyphRun run;
    run.setRawFont(renderer.metrics.regular);
    run.setGlyphIndexes({0});
    run.setPositions({QPointF(cell(0, 0).left(), cell(0, 0).top() + renderer.metrics.ascent)});
    painter.setPen(Qt::white);
    painter.drawGlyphRun(QPointF(0, 0), run);
  }
  const QRect first = cell(0, 0).united(cell(0, 1)).toAlignedRect();
  ASSERT_GT(inkedPixels(box, first), 6);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const QRectF c = cell(0, int(2 * i)).united(cell(0, int(2 * i + 1)));
    EXPECT_EQ(inkedPixels(image, c) > 0, cases[i].ink) << i;
    if (cases[i].ink && cases[i].text != U"-") EXPECT_EQ(image.copy(c.toAlignedRect()), box.copy(first)) << i;
  }
}

// A face that attaches its marks and draws their ink left of their origin (JetBrains Mono's
// acute): three stack over their letter, higher than one, and none lands on the letter before.
TEST_F(PaneRenderTest, StackedMarksStayOverTheirLetter) {
  CPURenderer jetbrains(13, QStringLiteral("JetBrains Mono"), ColorScheme::kel());
  FakeSource source(8, 2);
  source.cursorCol = 7;
  putText(source, 1, 0, U"x");
  putText(source, 1, 1, U"e\u0301\u0301\u0301");
  putText(source, 1, 3, U"x");
  putText(source, 1, 5, U"e\u0301");
  const auto& m = jetbrains.metrics;
  QImage image(int(2 * m.padding + m.cellWidth * 8), int(2 * m.padding + m.cellHeight * 2), QImage::Format_RGB32);
  {
    QPainter painter(&image);
    const QRectF all(image.rect());
    jetbrains.render(painter, source, all, {all}, false);
  }
  auto column = [&](int c) { return QRectF(m.padding + m.cellWidth * c, 0, m.cellWidth, image.height()); };
  auto topInk = [&](int c) {
    const QRect r = column(c).toRect();
    for (int y = 0; y < image.height(); ++y)
      for (int x = r.left(); x < r.left() + int(m.cellWidth); ++x)
        if ((image.pixel(x, y) & 0xffffff) != kBg) return y;
    return image.height();
  };
  EXPECT_EQ(inkedPixels(image, column(0)), inkedPixels(image, column(3)));
  EXPECT_EQ(inkedPixels(image, column(2)), 0);
  EXPECT_LT(topInk(1), topInk(5) - 2);
}

// Output that keeps making new clusters has them shaped together, once a frame; each draws as it
// would alone, bold ones in their own face.
TEST_F(PaneRenderTest, NewClustersOfAFrameAreShapedTogetherAndDrawAsAlone) {
  const std::u32string clusters[] = {U"e\u0301", U"a\u0308\u0304", U"o\u0338", U"A\u030A", U"n\u0303", U"i\u0323\u0302"};
  constexpr uint32_t kColumns = 14;
  auto place = [](FakeSource& source, uint32_t column, const std::u32string& text, bool bold) {
    putText(source, 0, column, text, bold ? kStyleBold : 0);
  };
  FakeSource all(kColumns, 1);
  all.cursorCol = kColumns - 1;
  for (uint32_t i = 0; i < std::size(clusters); ++i) place(all, 2 * i, clusters[i], i % 2 == 1);
  const uint64_t before = renderer.clusterLayouts();
  const QImage together = draw(all);
  EXPECT_EQ(renderer.clusterLayouts() - before, 2u) << "one layout for each face";
  draw(all);
  EXPECT_EQ(renderer.clusterLayouts() - before, 2u) << "a frame of known clusters lays out nothing";

  for (uint32_t i = 0; i < std::size(clusters); ++i) {
    FakeSource one(kColumns, 1);
    one.cursorCol = kColumns - 1;
    place(one, 2 * i, clusters[i], i % 2 == 1);
    const QImage image = drawnByAFreshRenderer(one);
    const QRect c = cell(0, int(2 * i)).toAlignedRect();
    EXPECT_EQ(together.copy(c), image.copy(c)) << "cluster " << i;
    EXPECT_GT(inkedPixels(together, cell(0, int(2 * i))), 0) << "cluster " << i;
  }
}

// Shaped together, each cluster keeps the direction it has alone: after a Hebrew or Arabic letter
// in the same layout, a bracket with a mark took the right-to-left direction and drew mirrored,
// its mark beside it, and stayed so in the cache.
TEST_F(PaneRenderTest, ClustersShapedTogetherKeepTheDirectionTheyHaveAlone) {
  // Each Hebrew or Arabic cluster is followed by a bracket or a digit with a mark.
  const std::u32string clusters[] = {U"(\u0332", U"\u05E9\u05B8", U"[\u0332", U"<\u0332", U"\u0628\u064E",
                                     U"{\u0333", U"e\u0301", U"\u05D5\u05B9", U"1\u0332"};
  constexpr uint32_t kColumns = 2 * std::size(clusters) + 1;
  auto place = [](FakeSource& source, uint32_t column, const std::u32string& text) { putText(source, 0, column, text); };
  FakeSource all(kColumns, 1);
  all.cursorCol = kColumns - 1;
  for (uint32_t i = 0; i < std::size(clusters); ++i) place(all, 2 * i, clusters[i]);
  const uint64_t before = renderer.clusterLayouts();
  const QImage together = draw(all);
  EXPECT_EQ(renderer.clusterLayouts() - before, 1u);
  for (uint32_t i = 0; i < std::size(clusters); ++i) {
    FakeSource one(kColumns, 1);
    one.cursorCol = kColumns - 1;
    place(one, 2 * i, clusters[i]);
    const QImage image = drawnByAFreshRenderer(one);
    const QRect c = cell(0, int(2 * i)).toAlignedRect();
    EXPECT_EQ(together.copy(c), image.copy(c)) << "cluster " << i;
  }
}

// The glyphs of clusters shaped together are cut apart at the separators between them: clusters
// whose own glyphs look like a separator (an x, a joiner drawn as a space), marks from another
// font than their letter's, and a cluster at each end each still draw as alone.
TEST_F(PaneRenderTest, ClustersCutFromOneLayoutDrawAsAlone) {
  const std::u32string clusters[] = {U"x\u0301", U"a\u034F",       U"x\u034F\u0302", U"x\u0360",       U"e\u036F",
                                     U"o\u0301\u0360", U"x\u0323", U"\u0301\u0301", U"u\u0308\u034F", U"x\u0302"};
  constexpr uint32_t kColumns = 2 * std::size(clusters) + 1;
  FakeSource all(kColumns, 1);
  all.cursorCol = kColumns - 1;
  for (uint32_t i = 0; i < std::size(clusters); ++i) putText(all, 0, 2 * i, clusters[i]);
  const QImage together = draw(all);
  for (uint32_t i = 0; i < std::size(clusters); ++i) {
    FakeSource one(kColumns, 1);
    one.cursorCol = kColumns - 1;
    putText(one, 0, 2 * i, clusters[i]);
    const QImage image = drawnByAFreshRenderer(one);
    // The cluster's cell and the one after it, where a mark set after its letter would land.
    const QRect c = cell(0, int(2 * i)).united(cell(0, int(2 * i + 1))).toAlignedRect();
    EXPECT_EQ(together.copy(c), image.copy(c)) << "cluster " << i;
  }
}

// A frame whose new clusters overflow the cache makes room first: made halfway through them,
// the first would be shaped again one by one as they draw.
TEST_F(PaneRenderTest, NewClustersThatOverflowTheCacheAreStillShapedTogether) {
  constexpr uint32_t kColumns = 100;
  auto screen = [](uint32_t rows, uint32_t first) {
    FakeSource source(kColumns, rows);
    source.cursorRow = rows - 1;
    for (uint32_t r = 0; r < rows; ++r) {
      for (uint32_t c = 0; c < kColumns; ++c) {
        const uint32_t n = first + r * kColumns + c;  // a distinct letter and two marks for each
        const std::u32string text{char32_t(U'a' + n % 26), char32_t(0x0300 + (n / 26) % 0x70), char32_t(0x0300 + n / (26 * 0x70))};
        putText(source, r, c, text);
      }
    }
    return source;
  };
  draw(screen(40, 0));  // 4,000 clusters: the cache nearly full
  const uint64_t before = renderer.clusterLayouts();
  draw(screen(2, 4000));
  EXPECT_EQ(renderer.clusterLayouts() - before, 7u) << "200 clusters in layouts of 32";
}

// A letter with marks that output shows again between ever new ones stays shaped while those
// fill the cache: emptied each time they did, it was shaped again.
TEST_F(PaneRenderTest, ClustersShownAgainOutliveTheNewOnesThatFillTheCache) {
  FakeSource known(4, 1);
  known.cursorCol = 3;
  putText(known, 0, 0, U"e\u0301\u0323");
  const QImage first = draw(known);
  constexpr uint32_t kColumns = 100, kRows = 40;
  for (uint32_t screen = 0; screen < 2; ++screen) {  // 8,000 new clusters in two frames
    FakeSource letters(kColumns, kRows);
    letters.cursorRow = kRows - 1;
    for (uint32_t r = 0; r < kRows; ++r) {
      for (uint32_t c = 0; c < kColumns; ++c) {
        const uint32_t n = screen * kColumns * kRows + r * kColumns + c;
        putText(letters, r, c, {char32_t(U'a' + n % 26), char32_t(0x0300 + (n / 26) % 0x70), char32_t(0x0350 + n / (26 * 0x70))});
      }
    }
    draw(letters);
  }
  const uint64_t before = renderer.clusterLayouts();
  EXPECT_EQ(draw(known), first);
  EXPECT_EQ(renderer.clusterLayouts(), before) << "shaped again";
}

// Emoji sequences stay shaped while letters with marks that never come again fill the cache and
// empty it: shaped again, each decoded its colour bitmap on the main thread, frame after frame.
TEST_F(PaneRenderTest, EmojiStayShapedWhileNewMarkedLettersOverflowTheCache) {
  FakeSource emoji(8, 1);
  emoji.cursorCol = 7;
  putText(emoji, 0, 0, U"\U0001F466\U0001F3FB");
  putText(emoji, 0, 3, U"\U0001F1E6\U0001F1E8");
  emoji.at(0, 0).width = emoji.at(0, 3).width = kCellWide;
  const QImage first = draw(emoji);
  EXPECT_GT(inkedPixels(first, cell(0, 0)), 0);
  constexpr uint32_t kColumns = 100, kRows = 45;  // more new clusters than the cache holds
  FakeSource letters(kColumns, kRows);
  letters.cursorRow = kRows - 1;
  for (uint32_t r = 0; r < kRows; ++r) {
    for (uint32_t c = 0; c < kColumns; ++c) {
      const uint32_t n = r * kColumns + c;
      putText(letters, r, c, {char32_t(U'a' + n % 26), char32_t(0x0300 + (n / 26) % 0x70), char32_t(0x0300 + n / (26 * 0x70))});
    }
  }
  draw(letters);
  const uint64_t before = renderer.clusterLayouts();
  EXPECT_EQ(draw(emoji), first);
  EXPECT_EQ(renderer.clusterLayouts(), before);
}

// Emoji copied from their sprites give the pixels their glyphs drew, on screens of one and two
// pixels a point, into windows with and without alpha, under the block cursor and over a
// background colour, a sequence the font has no glyph for among them, the first frame and the
// ones after it.
TEST_F(PaneRenderTest, EmojiFromTheirSpritesDrawTheirGlyphsPixelForPixel) {
  FakeSource source(12, 3);
  putText(source, 0, 0, U"\U0001F466\U0001F3FB");
  putText(source, 0, 3, U"\U0001F468\U0001F3FD\u200D\U0001F680");
  putText(source, 0, 6, U"\U0001F1EB\U0001F1F7");
  putText(source, 1, 1, U"\U0001F600");
  putText(source, 1, 5, U"\u2764\uFE0F");
  putText(source, 2, 2, U"\U0001F1EB");  // laid out in one cell
  putText(source, 2, 5, U"\U0001F3FD");  // a tone alone, its square edge to edge
  putText(source, 2, 8, U"\U0001F468\U0001F3FD\u200D\U0001F469\U0001F3FB");  // no glyph of its own: three laid over
  for (const auto& [r, c] : {std::pair{0, 0}, {0, 3}, {0, 6}, {1, 1}, {1, 5}, {2, 5}, {2, 8}}) {
    source.at(r, c).width = kCellWide;
  }
  for (uint32_t c = 0; c < 12; ++c) source.at(1, c).bg = FakeSource::rgb(40, 90, 160);
  source.cursorRow = 1;
  source.cursorCol = 1;
  const auto drawn = [&](CPURenderer& r, QImage::Format format, double scale) {
    const auto& m = r.metrics;
    QImage image(int(scale * (2 * m.padding + m.cellWidth * source.columns())),
                 int(scale * (2 * m.padding + m.cellHeight * source.lines())), format);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::black);
    QPainter painter(&image);
    const QRectF all(0, 0, image.width() / scale, image.height() / scale);
    // As a window repaints the bands of the rows that changed, here everywhere but a strip.
    const int w = int(all.width()), h = int(all.height()), strip = int(m.padding + m.cellHeight) + 2;
    painter.setClipRegion(QRegion(0, 0, w, strip) + QRegion(0, strip + 2, w, h - strip - 2));
    r.render(painter, source, all, {all}, true);
    return image;
  };
  const std::pair<const char*, double> fonts[] = {{"DejaVu Sans Mono", 13.0}, {"DejaVu Sans Mono", 15.5},
                                                   {"Menlo", 11.0}, {"Menlo", 12.0}, {"Menlo", 13.0}, {"Menlo", 14.0},
                                                   {"Menlo", 16.0}, {"Menlo", 17.3}, {"Menlo", 20.0}};
  for (const auto& [family, size] : fonts) {
    for (const double scale : {1.0, 2.0}) {
      for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
        SCOPED_TRACE(::testing::Message() << family << " " << size << ", scale " << scale << ", format " << int(format));
        CPURenderer::emojiSprites = false;
        CPURenderer direct(size, QString::fromLatin1(family), ColorScheme::kel());
        const QImage expected = drawn(direct, format, scale);
        CPURenderer::emojiSprites = true;
        CPURenderer sprites(size, QString::fromLatin1(family), ColorScheme::kel());
        EXPECT_TRUE(drawn(sprites, format, scale) == expected) << "the first frame";
        EXPECT_GE(sprites.emojiSpriteCount(), 6) << "drawn from sprites";
        EXPECT_TRUE(drawn(sprites, format, scale) == expected) << "from the sprites made";
      }
    }
  }
}

TEST_F(PaneRenderTest, CursorTakesTheShapeTheProgramAskedForAndHides) {
  struct Case {
    const char* name;
    uint8_t shape;
    bool focused;
    bool centre, bottom, left, top;  // where the cursor colour shows in its cell
  };
  const Case cases[] = {
      {"block", 0, true, true, true, true, true},
      {"underline", 1, true, false, true, false, false},
      {"beam", 2, true, false, false, true, false},
      {"hidden", 3, true, false, false, false, false},
      {"hidden and unfocused", 3, false, false, false, false, false},
  };
  const QRgb cursor = renderer.cursorColor.rgb() & 0xffffff;
  for (const Case& c : cases) {
    FakeSource source(3, 1);
    source.cursorCol = 1;
    source.shape = c.shape;
    const QImage image = draw(source, c.focused);
    const QRectF r = cell(0, 1);
    const double w = r.width(), h = r.height();
    // Whether the cursor colour shows anywhere in a band of the cell.
    auto has = [&](QRectF band) {
      for (int y = int(std::floor(band.top())); y < int(std::ceil(band.bottom())); ++y)
        for (int x = int(std::floor(band.left())); x < int(std::ceil(band.right())); ++x)
          if ((image.pixel(x, y) & 0xffffff) == cursor) return true;
      return false;
    };
    EXPECT_EQ(has(r.adjusted(w * 0.3, h * 0.3, -w * 0.3, -h * 0.3)), c.centre) << c.name;
    EXPECT_EQ(has(QRectF(r.left() + w * 0.3, r.bottom() - 2, w * 0.4, 2)), c.bottom) << c.name;
    EXPECT_EQ(has(QRectF(r.left(), r.top() + h * 0.3, 2, h * 0.4)), c.left) << c.name;
    EXPECT_EQ(has(QRectF(r.left() + w * 0.3, r.top(), w * 0.4, 2)), c.top) << c.name;
  }
}

// On a wide character the underline and the box of an unfocused pane span both its cells, as the
// block does; a box of one cell cut the character in half. The beam stays at its left edge.
TEST_F(PaneRenderTest, CursorShapesCoverBothCellsOfAWideCharacter) {
  struct Case {
    const char* name;
    uint8_t shape;
    bool focused;
    bool spacerTop, spacerBottom, spacerRight, between;  // where the cursor draws
  };
  const Case cases[] = {
      {"block", 0, true, true, true, true, true},
      {"hollow", 0, false, true, true, true, false},
      {"underline", 1, true, false, true, false, false},
      {"beam", 2, true, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSource source(4, 1);
    putText(source, 0, 1, U"\u4E00");  // one horizontal stroke: the bands below stay clear of it
    source.at(0, 1).width = kCellWide;
    source.at(0, 2).width = kCellSpacer;
    source.cursorCol = 1;
    source.shape = c.shape;
    const QImage image = draw(source, c.focused);
    const QRect spacer = cell(0, 2).toRect(), first = cell(0, 1).toRect();
    auto inked = [&](QRect band) {
      for (int y = band.top(); y <= band.bottom(); ++y)
        for (int x = band.left(); x <= band.right(); ++x)
          if ((image.pixel(x, y) & 0xffffff) != kBg) return true;
      return false;
    };
    const int w = spacer.width(), h = spacer.height();
    EXPECT_EQ(inked(QRect(spacer.left() + w / 4, spacer.top(), w / 2, 1)), c.spacerTop);
    EXPECT_EQ(inked(QRect(spacer.left() + w / 4, spacer.bottom(), w / 2, 1)), c.spacerBottom);
    EXPECT_EQ(inked(QRect(spacer.right(), spacer.top() + h / 8, 1, h / 4)), c.spacerRight);
    // The border between the two halves, above the stroke: only the block fills it.
    EXPECT_EQ(inked(QRect(first.right() - 1, first.top() + h / 8, 3, h / 4)), c.between);
  }
}

TEST_F(PaneRenderTest, BlockCursorShowsWhatItCoversAsTheGpuPathDoes) {
  // A focused block cursor on an emoji, on a wide CJK character, on a letter and on hidden text;
  // each wide character's spacer holds a space, as the terminal's does.
  struct Case {
    const char* name;
    char32_t cp;
    uint16_t style;
    bool colour;     // the emoji's own colours show inside the block
    bool bothCells;  // the block covers the spacer too
    bool textInBg;   // text shows in the background colour (the emoji has dark pixels of its own)
  };
  const Case cases[] = {
      {"emoji", U'\U0001F600', 0, true, true, false},
      {"wide CJK", U'中', 0, false, true, true},
      {"letter", U'W', 0, false, false, true},
      {"hidden letter", U'W', kStyleHidden, false, false, false},
  };
  const QRgb cursor = renderer.cursorColor.rgb() & 0xffffff;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSource source(4, 1);
    source.at(0, 1).codepoint = c.cp;
    source.at(0, 1).style = c.style;
    source.at(0, 1).fg = FakeSource::rgb(255, 255, 255);
    if (c.bothCells) {
      source.at(0, 1).width = kCellWide;
      source.at(0, 2).width = kCellSpacer;
    }
    source.cursorCol = 1;
    const QImage image = draw(source, true);
    // The grinning face's yellow, which neither the cursor's magenta nor its blends with the
    // background have.
    int yellow = 0;
    const QRect pair = cell(0, 1).united(cell(0, 2)).toRect();
    for (int y = pair.top(); y < pair.bottom(); ++y)
      for (int x = pair.left(); x < pair.right(); ++x) {
        const QRgb p = image.pixel(x, y);
        yellow += qRed(p) > 120 && qGreen(p) > 120 && qBlue(p) < 100;
      }
    EXPECT_EQ(yellow > int(renderer.metrics.cellHeight), c.colour) << yellow;
    // The spacer's cell, around its middle, is the cursor's (or the glyph's) colour, not the background.
    const QRectF spacer = cell(0, 2);
    EXPECT_EQ(at(image, QPointF(spacer.right() - 2, spacer.top() + 2)) == cursor, c.bothCells);
    int bgInside = 0;  // dark pixels: the text's, drawn in the background colour
    const QRectF covered = c.bothCells ? cell(0, 1).united(spacer) : cell(0, 1);
    for (int y = int(covered.top()); y < int(covered.bottom()); ++y)
      for (int x = int(covered.left()); x < int(covered.right()); ++x) bgInside += qRed(image.pixel(x, y)) < 128;
    if (!c.colour) {
      EXPECT_EQ(bgInside > 4, c.textInBg) << bgInside;
    }
  }
}

// Under a block cursor the GPU path draws a letter's marks and the cell's lines in the cursor's
// text colour: the marks vanished under it, and the fill covered the lines.
TEST_F(PaneRenderTest, BlockCursorShowsTheMarksAndLinesOfItsCell) {
  const auto& m = renderer.metrics;
  const int thick = std::max(int(std::lround(0.075 * m.regular.pixelSize())), 1), h = int(m.cellHeight);
  const double under = h - std::max(h / 20, 1) - thick / 2.0, strike = h - (h / 2 + (thick + 1) / 2) + thick / 2.0;
  const QRgb cursor = renderer.cursorColor.rgb() & 0xffffff, bg = renderer.defaultBackground.rgb() & 0xffffff;
  auto drawnUnderCursor = [&](const std::u32string& text, uint16_t style) {
    FakeSource source(3, 1);
    putText(source, 0, 1, text, style);
    source.cursorCol = 1;
    return draw(source, true);
  };
  // The pixels of the cell's top quarter in the background colour: the accent's.
  auto top = [&](const QImage& image) {
    const QRectF c = cell(0, 1);
    int n = 0;
    for (int y = int(c.top()); y < int(c.top() + c.height() / 4); ++y)
      for (int x = int(c.left()); x < int(c.right()); ++x) n += qRed(image.pixel(x, y)) < 128;
    return n;
  };
  EXPECT_GT(top(drawnUnderCursor(U"e\u0301", 0)), top(drawnUnderCursor(U"e", 0)) + 2);

  // A line across the cell in the background colour at height y, with the cursor's colour beside it.
  const QImage lined = drawnUnderCursor(U"x", kStyleUnderline | kStyleStrike);
  auto lineAt = [&](double y) {
    const QRectF c = cell(0, 1);
    int n = 0;
    for (int x = int(c.left()) + 1; x < int(c.right()) - 1; ++x) n += (lined.pixel(x, int(c.top() + y)) & 0xffffff) == bg;
    return n >= int(c.width()) - 3;
  };
  EXPECT_TRUE(lineAt(under)) << "underline";
  EXPECT_TRUE(lineAt(strike)) << "strike-through";
  EXPECT_EQ(at(lined, cell(0, 1).topLeft() + QPointF(1, 1)), cursor);
}

TEST_F(PaneRenderTest, ImageLayersByZIndexAndConvertedOncePerStamp) {
  // A red image over a cell with a blue background and a white glyph.
  struct Case {
    int32_t z;
    QRgb background;  // a spot with no glyph
    bool glyphShows;
  } cases[] = {{-1073741825, 0x0000ff, true}, {-1073741824, 0xff0000, true}, {-1, 0xff0000, true}, {0, 0xff0000, false}};
  for (const auto& k : cases) {
    ImageSource source(3, 1);
    source.grid.cursorCol = 2;
    source.grid.at(0, 1) = SnapshotCell{'M', FakeSource::rgb(255, 255, 255), FakeSource::rgb(0, 0, 255), 0};
    source.placements = {SnapshotPlacement{7, k.z, 1, 0, 1, 1, 0, 0, 1, 1}};
    const QImage image = draw(source);
    const QRectF c = cell(0, 1);
    EXPECT_EQ(at(image, c.topLeft() + QPointF(0.5, 0.5)), k.background) << k.z;
    int white = 0;
    for (int y = int(c.top()); y < int(c.bottom()); ++y)
      for (int x = int(c.left()); x < int(c.right()); ++x) white += qGreen(image.pixel(x, y)) > 200;
    EXPECT_EQ(white > 0, k.glyphShows) << k.z;
  }

  // Another image id: the renderer's cache already holds image 7 at this stamp.
  ImageSource source(3, 1);
  source.placements = {SnapshotPlacement{8, 0, 0, 0, 1, 1, 0, 0, 1, 1}};
  draw(source);
  draw(source);
  EXPECT_EQ(source.pixelReads, 1);  // same stamp: no second conversion
  source.stamp = 2;
  draw(source);
  EXPECT_EQ(source.pixelReads, 2);
  source.placements.clear();  // no placements: the cache goes, so the image is read again later
  draw(source);
  source.placements = {SnapshotPlacement{8, 0, 0, 0, 1, 1, 0, 0, 1, 1}};
  draw(source);
  EXPECT_EQ(source.pixelReads, 3);
  const auto images = renderer.resolvedKittyImages(source, 1);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].rect, cell(0, 0));
}

TEST_F(PaneRenderTest, BitmapsOfImagesNoLongerShownAreLetGo) {
  // A viewer that shows one 4 MiB image after another under fresh ids, deleting the last.
  ImageSource source(3, 1);
  source.side = 1024;
  const qsizetype one = qsizetype(source.side) * source.side * 4;
  for (uint32_t id = 1; id <= 40; ++id) {
    source.placements = {SnapshotPlacement{id, 0, 0, 0, 1, 1, 0, 0, 1, 1}};
    draw(source);
    ASSERT_LE(renderer.cachedImageBytes(), CPURenderer::kUnplacedBitmapBudget + one) << id;
  }
  EXPECT_EQ(source.pixelReads, 40);

  // One hidden for a moment and shown again is not converted again.
  source.placements = {SnapshotPlacement{41, 0, 0, 0, 1, 1, 0, 0, 1, 1}};
  draw(source);
  source.placements = {SnapshotPlacement{40, 0, 0, 0, 1, 1, 0, 0, 1, 1}};
  draw(source);
  EXPECT_EQ(source.pixelReads, 41);
  // What is shown stays converted, however large.
  source.placements.clear();
  for (uint32_t id = 100; id < 120; ++id) source.placements.push_back(SnapshotPlacement{id, 0, 0, 0, 1, 1, 0, 0, 1, 1});
  draw(source);
  draw(source);
  EXPECT_EQ(source.pixelReads, 61);
  EXPECT_GE(renderer.cachedImageBytes(), 20 * one);
}

// Whether every image's pixels lie inside `owner`'s: the images share one buffer.
bool allWithin(const std::vector<const QImage*>& images, const QImage& owner) {
  const uchar* begin = owner.constBits();
  const uchar* end = begin + owner.sizeInBytes();
  for (const QImage* image : images) {
    if (image->constBits() < begin || image->constBits() >= end) return false;
  }
  return true;
}

TEST_F(PaneRenderTest, PlacementsOfOneImageShareItsPixelsWholeOrCut) {
  // One image in every cell, each placement cut a pixel further in: a copy per placement would
  // hold the image as many times as it is placed, every frame.
  ImageSource source(16, 4);
  source.side = 64;
  for (uint32_t i = 0; i < 64; ++i) {
    const float f = float(i) / 64;
    source.placements.push_back(SnapshotPlacement{7, 0, float(i % 16), float(i / 16), 1, 1, f, 0, 1 - f, 1});
  }
  const auto images = renderer.resolvedKittyImages(source, 1);
  ASSERT_EQ(images.size(), 64u);
  std::vector<const QImage*> all;
  for (const auto& r : images) all.push_back(&r.image);
  EXPECT_TRUE(allWithin(all, images[0].image));
  EXPECT_EQ(images[63].image.size(), QSize(1, 64));
  EXPECT_EQ(images[63].image.pixel(0, 63), qRgba(255, 0, 0, 255));
  EXPECT_EQ(renderer.cachedImageBytes(), 64 * 64 * 4);
}

TEST(PaneImagesTest, APlacedImageIsReadOnceAndItsCutsShareIt) {
  // The pointer's hit test and the image viewer resolve every placement of the pane: a click
  // on an image placed a thousand times made a thousand copies of it.
  QByteArray pixels(32 * 32 * 4, 0);
  for (int i = 0; i < pixels.size(); i += 4) {
    pixels[i] = char(i / 4 % 32 * 8), pixels[i + 1] = char(i / 4 / 32 * 8), pixels[i + 3] = char(255);
  }
  std::string out = "\x1b_Ga=t,i=7,f=32,s=32,v=32,q=2;" + pixels.toBase64().toStdString() + "\x1b\\";
  for (int k = 0; k < 64; ++k) {
    out += "\x1b[" + std::to_string(k / 16 + 1) + ";" + std::to_string(k % 16 + 1) + "H";
    // Every other placement shows a 16 x 16 square from (k / 4, 8).
    const std::string cut = k % 2 ? ",x=" + std::to_string(k / 4) + ",y=8,w=16,h=16" : "";
    out += "\x1b_Ga=p,i=7,p=" + std::to_string(k + 1) + ",c=1,r=1,C=1,q=2" + cut + "\x1b\\";
  }
  const testing::KittySnapshot snapshot(4, 16, out);
  const auto images = resolvedImages(snapshot.state(), 0, 10, 20, 1);
  ASSERT_EQ(images.size(), 64u);
  const QImage* whole = nullptr;
  std::vector<const QImage*> all;
  for (const auto& r : images) {
    all.push_back(&r.image);
    if (r.image.size() == QSize(32, 32)) whole = &r.image;
  }
  ASSERT_NE(whole, nullptr);
  EXPECT_TRUE(allWithin(all, *whole));
  int cuts = 0;
  for (const auto& r : images) {
    if (r.image.size() != QSize(16, 16)) continue;
    ++cuts;
    // The cut's corner is the source pixel it was cut at: its red is 8 x its column.
    const int column = qRed(r.image.pixel(0, 0)) / 8;
    EXPECT_EQ(qGreen(r.image.pixel(0, 0)), 8 * 8);
    EXPECT_EQ(qRed(r.image.pixel(15, 15)), 8 * (column + 15));
  }
  EXPECT_EQ(cuts, 32);
}

TEST(BrightloomRecordsTest, ThemeInOrderAndSpansClampedOrDropped) {
  const ColorScheme kel = ColorScheme::kel();
  const bl_theme_t theme = BrightloomRenderer::themeRecord(kel);
  auto rgb = [](const float* c) {
    return (uint32_t(std::lround(c[0] * 255)) << 16) | (uint32_t(std::lround(c[1] * 255)) << 8) |
           uint32_t(std::lround(c[2] * 255));
  };
  EXPECT_EQ(rgb(theme.ansi[1]), 0xff1261u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(theme.ansi[i][3], 1.0f);
  EXPECT_EQ(rgb(theme.foreground), ColorScheme::parse(kel.foreground));
  EXPECT_EQ(rgb(theme.background), ColorScheme::parse(kel.background));
  EXPECT_EQ(rgb(theme.cursor), 0xf712ffu);
  EXPECT_EQ(rgb(theme.selection_background), ColorScheme::parse(kel.selectionBackground));
  EXPECT_EQ(rgb(theme.selection_foreground), ColorScheme::parse(kel.selectionForeground));

  const std::vector<CPURenderer::SearchSpan> spans = {
      {3, 2, 5, true}, {-1, 0, 4, false}, {2, -3, 4, false}, {70000, 65000, 90000, false}};
  const auto records = BrightloomRenderer::spanRecords(spans);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].line, 3);
  EXPECT_EQ(records[0].lo, 2);
  EXPECT_EQ(records[0].hi, 5);
  EXPECT_EQ(records[0].focused, 1);
  EXPECT_EQ(records[1].line, 65535);
  EXPECT_EQ(records[1].lo, 65000);
  EXPECT_EQ(records[1].hi, 65535);
  EXPECT_EQ(records[1].focused, 0);
}

// A GPU pane of a new terminal, 480 x 240 in a window of its own, at its prompt; no renderer when
// it could not start.
// Leaves the pane's shell in a `cat` that echoes nothing, on a cleared screen: what the test
// writes then is all the pane shows.
bool quietScreen(PanelSession& session) {
  session.sendText("stty -echo; clear; cat > /dev/null\n");
  return waitFor([&] { return session.visibleTextRows().join(QString()).trimmed().isEmpty(); }, 10000);
}

struct GpuPane {
  std::shared_ptr<PanelSession> session;
  std::unique_ptr<PaneWindow> window;
  BrightloomRenderer* gpu = nullptr;
};
GpuPane startGpuPane() {
  AppModel& model = LiveEnvironment::get().model();
  model.setRendererBackend(RendererBackend::metal);
  auto terminal = model.createTerminal();
  GpuPane pane;
  pane.session = LiveEnvironment::get().surfaces().session(terminal->panelIDs()[0], terminal);
  pane.window = std::make_unique<PaneWindow>(pane.session, QSize(480, 240));
  const bool started = waitFor([&] { return pane.session->surface() != nullptr; }) && waitForPrompt(*pane.session);
  EXPECT_TRUE(started);
  if (started) pane.gpu = pane.session->brightloomRenderer();
  return pane;
}

// A GPU pane with no X server (the offscreen platform): the surface view paints the renderer's
// frame, and a tick with nothing new on screen (a key's own, before its echo) draws none.
TEST(GpuPaneOffscreenTest, TheViewPaintsTheGpuFrameAndUnchangedTicksDrawNothing) {
  const GpuPane pane = startGpuPane();
  const auto& session = pane.session;
  BrightloomRenderer* gpu = pane.gpu;
  ASSERT_NE(gpu, nullptr);

  session->sendText("clear; printf '\\e[41m%40s\\e[0m\\n' ''; stty -echo; cat > /dev/null\n");
  ASSERT_TRUE(waitFor([&] {
    const PanelSession::CellSize c = session->cellSize();
    const QImage shot = session->surfaceView()->grab().toImage();
    return (shot.pixel(QPointF(c.padding + c.width * 5, c.padding + c.height / 2).toPoint()) & 0xffffff) == 0xff1261;
  }, 10000));
  QTest::qWait(300);

  // Keys the program does not echo: no frame is drawn for them.
  const uint64_t frames = gpu->framesDrawn();
  for (int i = 0; i < 3; ++i) {
    QTest::keyClick(session->hostView(), Qt::Key_A);
    QTest::qWait(50);
  }
  EXPECT_EQ(gpu->framesDrawn(), frames);
  // Something new on screen is drawn at once.
  session->injectOutput("\x1b[42m  \x1b[0m");
  session->outputArrived();
  EXPECT_TRUE(waitFor([&] { return gpu->framesDrawn() > frames; }, 2000));
  // Only the changed rows are read back, and the view still shows the whole frame: the new cells
  // and the row above them that did not change.
  const PanelSession::CellSize c = session->cellSize();
  const QPoint redCell = QPointF(c.padding + c.width * 5, c.padding + c.height / 2).toPoint();
  const QPoint newCell = QPointF(c.padding + c.width / 2, c.padding + c.height * 1.5).toPoint();
  QImage shot;
  EXPECT_TRUE(waitFor([&] {
    shot = session->surfaceView()->grab().toImage();
    const QColor n = shot.pixelColor(newCell);
    return n.green() > n.red() + 40 && n.green() > n.blue() + 40;
  }, 2000)) << shot.pixelColor(newCell).name().toStdString();
  EXPECT_EQ(shot.pixel(redCell) & 0xffffff, 0xff1261u);
  session->sendText("\x03");
  session->shutdown();
}

// A letter with marks stacked rows high, written and then erased while the rows around it are all
// that changed: the view shows the whole stack and then none of it.
TEST(GpuPaneOffscreenTest, MarksReachingRowsAboveTheirOwnAreDrawnAndWipedWhole) {
  // A face that stacks the marks, each over the one before.
  AppModel& model = LiveEnvironment::get().model();
  const QString family = model.fontFamily();
  model.setFontFamily(QStringLiteral("JetBrains Mono"));
  model.applyFont();
  const GpuPane pane = startGpuPane();
  const auto& session = pane.session;
  BrightloomRenderer* gpu = pane.gpu;
  ASSERT_NE(gpu, nullptr);
  ASSERT_TRUE(quietScreen(*session));
  QTest::qWait(300);

  const PanelSession::CellSize c = session->cellSize();
  // Lit pixels over the letter's column and its neighbours, in the rows two to four above it.
  auto inkAbove = [&] {
    const QImage shot = session->surfaceView()->grab().toImage();
    const double s = shot.devicePixelRatio();
    int n = 0;
    for (double y = c.padding + c.height * 6; y < c.padding + c.height * 9; y += 0.5 / s)
      for (double x = c.padding + c.width * 4; x < c.padding + c.width * 7; x += 0.5 / s)
        n += qGray(shot.pixel(QPointF(x * s, y * s).toPoint())) > 100;
    return n;
  };
  ASSERT_EQ(inkAbove(), 0);
  // The cursor waits below first: the rows it leaves would be drawn anyway.
  uint64_t frames = gpu->framesDrawn();
  session->injectOutput("\x1b[12;1H");
  session->outputArrived();
  ASSERT_TRUE(waitFor([&] { return gpu->framesDrawn() > frames; }, 5000));
  std::string tall = "\x1b[11;6He";
  for (int i = 0; i < 40; ++i) tall += "\xcc\x81";
  frames = gpu->framesDrawn();
  session->injectOutput(QByteArray::fromStdString(tall + "\x1b[12;1H"));
  session->outputArrived();
  EXPECT_TRUE(waitFor([&] { return gpu->framesDrawn() > frames && inkAbove() > 10; }, 5000)) << inkAbove();
  session->injectOutput("\x1b[11;1H\x1b[2K\x1b[12;1H");
  session->outputArrived();
  EXPECT_TRUE(waitFor([&] { return inkAbove() == 0; }, 5000)) << inkAbove();
  session->sendText("\x03");
  session->shutdown();
  model.setFontFamily(family);
  model.applyFont();
}

// The software path repaints only the rows that changed: a letter with marks stacked rows high,
// written, passed through by a write in a row it reaches, and erased, shows in the window whole,
// then none of it. The window's own pixels are read, where the partial repaints land.
TEST(SoftwarePaneOffscreenTest, MarksReachingRowsAboveTheirOwnAreDrawnAndWipedWhole) {
  AppModel& model = LiveEnvironment::get().model();
  const QString family = model.fontFamily();
  model.setFontFamily(QStringLiteral("JetBrains Mono"));
  model.applyFont();
  model.setRendererBackend(RendererBackend::cpu);
  auto terminal = model.createTerminal();
  auto session = LiveEnvironment::get().surfaces().session(terminal->panelIDs()[0], terminal);
  PaneWindow window(session, QSize(480, 420));
  ASSERT_TRUE(waitFor([&] { return session->surface() != nullptr; }) && waitForPrompt(*session));
  ASSERT_EQ(session->brightloomRenderer(), nullptr);
  ASSERT_TRUE(quietScreen(*session));

  const PanelSession::CellSize c = session->cellSize();
  QWidget* top = window.window.get();
  const QPoint origin = session->surfaceView()->mapTo(top, QPoint(0, 0));
  // Lit pixels in the rows [r0, r1), over the letter's column and its neighbours unless told.
  auto ink = [&](int r0, int r1, int c0 = 4, int c1 = 7) {
    const QImage shot = top->screen()->grabWindow(top->winId()).toImage();
    const double s = shot.devicePixelRatio();
    int n = 0;
    for (double y = c.padding + c.height * r0; y < c.padding + c.height * r1; y += 0.5 / s)
      for (double x = c.padding + c.width * c0; x < c.padding + c.width * c1; x += 0.5 / s)
        n += qGray(shot.pixel(((QPointF(x, y) + origin) * s).toPoint())) > 100;
    return n;
  };
  auto show = [&](const std::string& bytes) {
    session->injectOutput(QByteArray::fromStdString(bytes));
    session->outputArrived();
  };
  ASSERT_TRUE(waitFor([&] { return ink(0, 15) == 0; }, 10000)) << ink(0, 15);  // the clear painted
  // The cursor waits rows below: the rows it leaves and enters are drawn anyway.
  show("\x1b[20;1H");
  std::string tall = "\x1b[15;6Ha";
  for (int i = 0; i < 40; ++i) tall += "\xcc\x81";
  show(tall + "\x1b[20;1H");
  EXPECT_TRUE(waitFor([&] { return ink(14, 15) > 0 && ink(10, 13) > 10; }, 5000)) << ink(10, 13);
  const int high = ink(0, 14);
  // A row the marks pass through, changed far from them.
  show("\x1b[12;30Hx\x1b[20;1H");
  EXPECT_TRUE(waitFor([&] { return ink(11, 12, 29, 30) > 0; }, 5000));
  EXPECT_EQ(ink(0, 14), high);
  show("\x1b[15;1H\x1b[2K\x1b[20;1H");
  EXPECT_TRUE(waitFor([&] { return ink(0, 15) == 0; }, 5000)) << ink(0, 15);
  session->sendText("\x03");
  session->shutdown();
  model.setRendererBackend(RendererBackend::metal);
  model.setFontFamily(family);
  model.applyFont();
}

// A GPU pane out of sight (its terminal not selected) keeps taking its output but draws nothing,
// and shows all that came meanwhile the moment it is back: a flooding terminal in the background
// held the main thread with renders and read-backs no one saw.
TEST(GpuPaneOffscreenTest, APaneOutOfSightDrawsNothingAndShowsWhatCameOnceBack) {
  const GpuPane pane = startGpuPane();
  const auto& session = pane.session;
  BrightloomRenderer* gpu = pane.gpu;
  ASSERT_NE(gpu, nullptr);
  ASSERT_TRUE(quietScreen(*session));
  QTest::qWait(300);

  PanelHostView* host = session->hostView();
  host->hide();
  const uint64_t frames = gpu->framesDrawn();
  const uint64_t ticks = session->renderGeneration();
  for (int i = 0; i < 4; ++i) {
    session->injectOutput("\x1b[42m  \x1b[0m\r\n");
    session->outputArrived();
    QTest::qWait(40);
  }
  EXPECT_GT(session->renderGeneration(), ticks);  // the snapshot, and the scans, follow the output
  EXPECT_EQ(gpu->framesDrawn(), frames);

  // More comes just before it is back, so the first tick in sight copies only that row.
  session->injectOutput("\x1b[42m  \x1b[0m\r\n");
  host->show();
  EXPECT_GT(gpu->framesDrawn(), frames);  // before the first paint
  const PanelSession::CellSize c = session->cellSize();
  for (int row : {0, 3, 4}) {
    const QImage shot = session->surfaceView()->grab().toImage();
    const QColor n = shot.pixelColor(QPointF(c.padding + c.width / 2, c.padding + c.height * (row + 0.5)).toPoint());
    EXPECT_TRUE(n.green() > n.red() + 40 && n.green() > n.blue() + 40) << row << " " << n.name().toStdString();
  }
  session->sendText("\x03");
  session->shutdown();
}

// A size step draws the pane at the new size from the fonts it has; only a change of family builds
// them anew. Built at every step for every pane, a burst of steps over many panes froze the window.
TEST(GpuPaneOffscreenTest, ASizeStepKeepsTheFontsAndDrawsAtTheNewSize) {
  const GpuPane pane = startGpuPane();
  const auto& session = pane.session;
  ASSERT_NE(pane.gpu, nullptr);
  AppModel& model = LiveEnvironment::get().model();
  const float size = model.fontSize();
  const QString family = model.fontFamily();
  session->sendText("stty -echo; clear; printf 'MMMM'; cat > /dev/null\n");
  // Rows of the frame with the letters' ink in them.
  auto inkRows = [&] {
    const PanelSession::CellSize c = session->cellSize();
    const QImage shot = session->surfaceView()->grab().toImage();
    int rows = 0;
    for (int y = 0; y < shot.height(); ++y) {
      for (int x = int(c.padding); x < int(c.padding + 4 * c.width) && x < shot.width(); ++x) {
        if (qGray(shot.pixel(x, y)) > 150) {
          ++rows;
          break;
        }
      }
    }
    return rows;
  };
  int small = 0;
  ASSERT_TRUE(waitFor([&] { return (small = inkRows()) > 4; }, 10000));

  kel::log::LogCapture capture(kel::log::Level::info);
  const double cell = session->cellSize().height;
  for (int i = 0; i < 8; ++i) model.adjustFontSize(1);
  EXPECT_EQ(capture.count("requested a font change"), 0u);
  EXPECT_GT(session->cellSize().height, cell);
  int big = 0;
  EXPECT_TRUE(waitFor([&] { return (big = inkRows()) > small * 4 / 3; }, 10000)) << small << " then " << big;

  model.setFontFamily(family == QLatin1String("DejaVu Sans Mono") ? QStringLiteral("JetBrains Mono")
                                                                   : QStringLiteral("DejaVu Sans Mono"));
  model.applyFont();
  EXPECT_GE(capture.count("requested a font change"), 1u);  // once for each live pane
  model.setFontFamily(family);
  model.setFontSize(size);
  model.applyFont();
  session->sendText("\x03");
  session->shutdown();
}

}  // namespace
}  // namespace orvanel
