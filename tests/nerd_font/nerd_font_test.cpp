#include "capi/kel.h"
#include "fonts/nerd_font.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kel::fonts::nerd_font {
namespace {

struct Box {
  double x, y, w, h;
};

struct Case {
  const char* what;
  uint32_t cp, span;
  Box in;
  double cw, ch, icon_h;
  Box want;
};

TEST(NerdConstrain, Fits) {
  const Case cases[] = {
      // Stretched to 12 x 16, then the aspect limit 0.7 cuts the width to 11.2.
      {"separator flush left", 0xE0B0, 1, {3, -2, 5, 9}, 12, 16, 16, {0, 0, 11.2, 16}},
      {"separator flush right", 0xE0B2, 1, {3, -2, 5, 9}, 12, 16, 16, {0.8, 0, 11.2, 16}},
      // The paddings of the table are negative; stretching ignores them.
      {"stretch ignores negative paddings", 0xE0B8, 1, {0, 0, 4, 4}, 10, 20, 20, {0, 0, 10, 20}},
      // Stretch with two cells allowed: a narrow cell uses both, a wide one (over 0.9 x height) one.
      {"stretch over two narrow cells", 0xE0C0, 2, {0, 0, 4, 4}, 8, 16, 16, {0, 0, 16, 16}},
      {"stretch in one wide cell", 0xE0C0, 2, {0, 0, 4, 4}, 20, 16, 16, {0, 0, 20, 16}},
      // Whole pixels: a 7.6-wide cell stretches to 8.
      {"stretch fills whole pixels", 0xE0B8, 1, {0, 0, 4, 4}, 7.6, 15.5, 15.5, {0, 0, 8, 16}},
      // A small icon grows to fill one cell (s = 2), also when two cells are allowed.
      {"icon grows in one cell", 0xF000, 1, {0, 0, 5, 5}, 10, 20, 20, {0, 5, 10, 10}},
      {"icon with two cells grows only as in one", 0xF000, 2, {0, 0, 5, 5}, 10, 20, 20, {0, 5, 10, 10}},
      // A wide icon shrinks to one cell, or to two when allowed.
      {"wide icon in one cell", 0xF000, 1, {0, 0, 30, 10}, 10, 20, 20, {0, 10 - 10.0 / 6, 10, 10.0 / 3}},
      {"wide icon over two cells", 0xF000, 2, {0, 0, 30, 10}, 10, 20, 20, {0, 10 - 10.0 / 3, 20, 20.0 / 3}},
      {"span 0 counts as 1", 0xF000, 0, {0, 0, 30, 10}, 10, 20, 20, {0, 10 - 10.0 / 6, 10, 10.0 / 3}},
      {"span 5 counts as 2", 0xF000, 5, {0, 0, 30, 10}, 10, 20, 20, {0, 10 - 10.0 / 3, 20, 20.0 / 3}},
      // The icon height sets the vertical room, centred in the cell.
      {"icon room", 0xF000, 1, {0, 0, 10, 10}, 20, 20, 16, {2, 2, 16, 16}},
      // rel_height 0.4275 and rel_y 0.0012 of a 10-unit group; with the icon room of 10 the group
      // keeps its size and, having room, its place; else it is moved just inside the cell.
      {"unaligned icon keeps its place", 0xF0DD, 1, {0, 3, 5, 4.27536231884058}, 10, 20, 10, {2.5, 3, 5, 4.27536231884058}},
      {"unaligned icon moved down inside", 0xF0DD, 1, {0, 500, 5, 4.27536231884058}, 10, 20, 10,
       {2.5, 10.01207729468599, 5, 4.27536231884058}},
      {"unaligned icon moved up inside", 0xF0DD, 1, {0, -500, 5, 4.27536231884058}, 10, 20, 10,
       {2.5, 0.01207729468599, 5, 4.27536231884058}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    double out[4] = {-1, -1, -1, -1};
    ASSERT_TRUE(kel_nerd_constrain(c.cp, c.span, out, c.in.x, c.in.y, c.in.w, c.in.h, c.cw, c.ch, c.icon_h));
    EXPECT_NEAR(out[0], c.want.x, 1e-4);
    EXPECT_NEAR(out[1], c.want.y, 1e-4);
    EXPECT_NEAR(out[2], c.want.w, 1e-4);
    EXPECT_NEAR(out[3], c.want.h, 1e-4);
  }
}

TEST(NerdConstrain, NoRule) {
  double out[4] = {7, 7, 7, 7};
  for (uint32_t cp : {0xE0C9u, 0xE0CBu, 0xE0D3u, 0xE0D5u, 0x41u, 0x23FAu, 0xF534u, 0xF0000u, 0xF1AF1u}) {
    EXPECT_FALSE(kel_nerd_constrain(cp, 1, out, 0, 0, 1, 1, 10, 20, 20)) << std::hex << cp;
  }
  EXPECT_EQ(out[0], 7);
  EXPECT_FALSE(kel_nerd_constrain(0xE0B0, 1, nullptr, 0, 0, 1, 1, 10, 20, 20));
  EXPECT_TRUE(get_constraint(0xF0001));
  EXPECT_TRUE(get_constraint(0xF1AF0));
  EXPECT_TRUE(get_constraint(0x23FB));
  EXPECT_TRUE(get_constraint(0xF533));
}

TEST(NerdConstrain, TableRows) {
  auto e0b4 = get_constraint(0xE0B4), e0b6 = get_constraint(0xE0B6), ee01 = get_constraint(0xEE04);
  ASSERT_TRUE(e0b4 && e0b6 && ee01);
  EXPECT_EQ(e0b4->max_aspect, 0.59);
  EXPECT_EQ(e0b4->align_horizontal, Align::Start);
  EXPECT_EQ(e0b6->align_horizontal, Align::End);
  EXPECT_EQ(ee01->pad_left, -0.05);
  EXPECT_EQ(ee01->rel_height, 0.8626692456479691);
  auto f444 = get_constraint(0xF445);
  ASSERT_TRUE(f444);
  EXPECT_EQ(f444->rel_width, 0.5);
  EXPECT_EQ(f444->rel_x, 0.25);
  EXPECT_EQ(f444->size, SizeMode::FitCell);
  EXPECT_EQ(f444->height, HeightMode::Icon);
  EXPECT_EQ(f444->max_span, 2);
  auto f0dc = get_constraint(0xF0DC);
  ASSERT_TRUE(f0dc);
  EXPECT_EQ(f0dc->align_vertical, Align::None);
  EXPECT_EQ(f0dc->align_horizontal, Align::CenterFirstCell);
}

TEST(NerdConstrain, RuleWithoutSizeOrAlignmentKeepsTheBox) {
  const Constraint none{};
  const GlyphBox g = none.constrain({3, 4, 1, 2}, {10, 20, 0, 20, 20, 10, 20}, 1);
  EXPECT_EQ(g.width, 3);
  EXPECT_EQ(g.height, 4);
  EXPECT_EQ(g.x, 1);
  EXPECT_EQ(g.y, 2);
}

// Not-a-number and infinite inputs give some box, never a crash.
TEST(NerdConstrain, NonFiniteInputs) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  double out[4];
  for (uint32_t cp : {0xE0B0u, 0xF000u, 0xF0DDu, 0xEE06u, 0x2630u}) {
    for (double v : {nan, inf, -inf, 0.0, -5.0, 1e300}) {
      kel_nerd_constrain(cp, 2, out, v, v, v, v, v, v, v);
      kel_nerd_constrain(cp, 2, out, 0, 0, v, 10, 10, 20, 20);
      kel_nerd_constrain(cp, 2, out, 0, 0, 10, 10, v, 20, v);
    }
  }
  SUCCEED();
}

}  // namespace
}  // namespace kel::fonts::nerd_font
