#include "renderer/sprite.hpp"
#include "renderer/sprite_families.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kel::sprite {
namespace {

struct Rect {
  int x0, y0, x1, y1;
  uint8_t alpha = 255;
};

std::vector<uint8_t> mask_of(uint32_t w, uint32_t h, std::initializer_list<Rect> rects) {
  Canvas c(w, h);
  for (const Rect& r : rects) c.rect(r.x0, r.y0, r.x1, r.y1, r.alpha);
  return c.pixels();
}

std::string picture(const std::vector<uint8_t>& px, uint32_t w, uint32_t h) {
  std::string s;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t v = px[y * w + x];
      s += v == 0 ? '.' : v == 255 ? '#' : '+';
    }
    s += '\n';
  }
  return s;
}

SpriteMask draw(uint32_t cp, uint32_t w, uint32_t h) {
  auto m = rasterize(cp, w, h);
  EXPECT_TRUE(m.has_value()) << std::hex << cp;
  return m ? std::move(*m) : SpriteMask{};
}

// Masks that must come out exactly as a set of rectangles.
TEST(Sprite, ExactMasks) {
  struct Case {
    uint32_t cp, w, h;
    std::initializer_list<Rect> rects;
  };
  const Case cases[] = {
      {0x2500, 8, 16, {{0, 7, 8, 8}}},
      {0x2501, 8, 16, {{0, 7, 8, 9}}},
      {0x2502, 8, 16, {{3, 0, 4, 16}}},
      {0x2550, 8, 16, {{0, 6, 8, 7}, {0, 8, 8, 9}}},
      {0x253C, 8, 16, {{3, 0, 4, 16}, {0, 7, 8, 8}}},
      // Narrower than two dashes per dash: a plain light line.
      {0x2504, 5, 16, {{0, 7, 5, 8}}},
      // gap = min(16 / 8, 4) = 2; dashes of 2 from x = 1.
      {0x2508, 16, 16, {{1, 7, 3, 8}, {5, 7, 7, 8}, {9, 7, 11, 8}, {13, 7, 15, 8}}},
      // The vertical dashes start at the top edge.
      {0x250A, 8, 16, {{3, 0, 4, 2}, {3, 4, 4, 6}, {3, 8, 4, 10}, {3, 12, 4, 14}}},
      {0x2588, 8, 16, {{0, 0, 8, 16}}},
      {0x2591, 8, 16, {{0, 0, 8, 16, 64}}},
      {0x2592, 8, 16, {{0, 0, 8, 16, 128}}},
      {0x2593, 8, 16, {{0, 0, 8, 16, 192}}},
      {0x2580, 8, 16, {{0, 0, 8, 8}}},
      {0x2581, 8, 16, {{0, 14, 8, 16}}},
      {0x2589, 8, 16, {{0, 0, 7, 16}}},
      {0x258F, 8, 16, {{0, 0, 1, 16}}},
      {0x2594, 8, 16, {{0, 0, 8, 2}}},
      {0x2595, 8, 16, {{7, 0, 8, 16}}},
      // Odd sizes: the halves overlap by one pixel.
      {0x259A, 9, 17, {{0, 0, 5, 9}, {4, 8, 9, 17}}},
      {0x259F, 8, 16, {{4, 0, 8, 8}, {0, 8, 4, 16}, {4, 8, 8, 16}}},
      {0x2800, 8, 16, {}},
      {0x28FF, 8, 16, {{1, 1, 3, 3}, {5, 1, 7, 3}, {1, 5, 3, 7}, {5, 5, 7, 7},
                       {1, 9, 3, 11}, {5, 9, 7, 11}, {1, 13, 3, 15}, {5, 13, 7, 15}}},
      // Dot 1 and dot 8 only.
      {0x2881, 8, 16, {{1, 1, 3, 3}, {5, 13, 7, 15}}},
      {0x1FB00, 8, 15, {{0, 0, 4, 5}}},
      {0x1FB3B, 8, 15, {{4, 0, 8, 5}, {0, 5, 8, 15}}},
      // BLOCK OCTANT-3: the left half of the second quarter row.
      {0x1CD00, 8, 16, {{0, 4, 4, 8}}},
      // BLOCK OCTANT-2345678: everything but the top-left eighth.
      {0x1CDE5, 8, 16, {{4, 0, 8, 4}, {0, 4, 8, 16}}},
      {0x1CEA0, 8, 16, {{4, 12, 8, 16}}},
      {0x1FBE6, 8, 16, {{0, 4, 4, 12}}},
      {0x1FBE7, 8, 16, {{4, 4, 8, 12}}},
      {0xF5D0, 8, 16, {{0, 7, 8, 8}}},
      {0xF5D1, 8, 16, {{3, 0, 4, 16}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << std::uppercase << c.cp);
    SpriteMask m = draw(c.cp, c.w, c.h);
    ASSERT_EQ(m.width, c.w);
    ASSERT_EQ(m.height, c.h);
    EXPECT_EQ(picture(m.pixels, c.w, c.h), picture(mask_of(c.w, c.h, c.rects), c.w, c.h));
    EXPECT_EQ(m.pixels, mask_of(c.w, c.h, c.rects));
  }
}

TEST(Sprite, LightThicknessFollowsHeightOnly) {
  const struct {
    uint32_t h, l;
  } cases[] = {{1, 1}, {7, 1}, {16, 1}, {20, 1}, {23, 1}, {24, 2}, {40, 3}, {56, 4}};
  for (auto c : cases) EXPECT_EQ(light_thickness(c.h), c.l) << c.h;
}

TEST(Sprite, NothingForUncoveredOrUnusableSizes) {
  const struct {
    uint32_t cp, w, h;
  } cases[] = {{0xE0C0, 8, 16}, {0xE0D3, 8, 16}, {0x24FF, 8, 16}, {0x25A0, 8, 16}, {0x41, 8, 16},
               {0xF5CF, 8, 16}, {0xF60E, 8, 16}, {0x1FB3C, 8, 16}, {0x1CDE6, 8, 16},
               {0x2500, 0, 16}, {0x2500, 8, 0},  {0x2500, kMaxSpriteSide + 1, 16},
               {0x2588, 8, kMaxSpriteSide + 1}};
  for (auto c : cases) EXPECT_FALSE(rasterize(c.cp, c.w, c.h).has_value()) << std::hex << c.cp << " " << c.w << "x" << c.h;
  EXPECT_TRUE(rasterize(0x2588, kMaxSpriteSide, 1).has_value());
}

TEST(Sprite, EveryCoveredCodePointDrawsAtEverySize) {
  const std::vector<uint32_t> all = all_code_points();
  EXPECT_EQ(all.size(), 128u + 32 + 256 + 60 + 230 + 6 + 8 + 18 + 62);
  for (auto [w, h] : {std::pair{1u, 1u}, {5u, 8u}, {10u, 20u}, {17u, 33u}}) {
    for (uint32_t cp : all) {
      auto m = rasterize(cp, w, h);
      ASSERT_TRUE(m) << std::hex << cp;
      ASSERT_EQ(m->pixels.size(), size_t(w) * h);
      if (cp != 0x2800 && w >= 5) {
        EXPECT_TRUE(std::any_of(m->pixels.begin(), m->pixels.end(), [](uint8_t v) { return v; }))
            << std::hex << cp << " at " << std::dec << w << "x" << h;
      }
    }
  }
}

TEST(Sprite, BoxArmWeightsFollowTheNames) {
  using W = LineWeight;
  const struct {
    uint32_t cp;
    W up, right, down, left;
  } cases[] = {
      {0x2500, W::None, W::Light, W::None, W::Light},   {0x2503, W::Heavy, W::None, W::Heavy, W::None},
      {0x251E, W::Heavy, W::Light, W::Light, W::None},  {0x2552, W::None, W::Double, W::Light, W::None},
      {0x2566, W::None, W::Double, W::Double, W::Double}, {0x2574, W::None, W::None, W::None, W::Light},
      {0x257C, W::None, W::Heavy, W::None, W::Light},   {0x257F, W::Heavy, W::None, W::Light, W::None},
  };
  for (auto c : cases) {
    ArmWeights a;
    ASSERT_TRUE(box_drawing::arm_weights(c.cp, a)) << std::hex << c.cp;
    EXPECT_EQ(a.up, c.up);
    EXPECT_EQ(a.right, c.right);
    EXPECT_EQ(a.down, c.down);
    EXPECT_EQ(a.left, c.left);
  }
  int count = 0;
  for (uint32_t cp = 0x2500; cp <= 0x257F; ++cp) {
    ArmWeights a;
    count += box_drawing::arm_weights(cp, a);
  }
  EXPECT_EQ(count, 4 + 64 + 29 + 12);
}

TEST(Sprite, DoubleCrossKeepsItsCentreOpenAndCornersClosed) {
  SpriteMask m = draw(0x256C, 8, 16);
  // Inner lines at column 2 and 4, rows 6 and 8; the centre square is column 3, row 7.
  EXPECT_EQ(picture(m.pixels, 8, 16), picture(mask_of(8, 16, {{2, 0, 3, 7}, {0, 6, 3, 7}, {4, 0, 5, 7}, {4, 6, 8, 7},
                                                              {2, 8, 3, 16}, {0, 8, 3, 9}, {4, 8, 5, 16}, {4, 8, 8, 9}}),
                                                8, 16));
}

TEST(Sprite, OctantTableHoldsEveryPatternNotDrawnElsewhere) {
  const auto& t = legacy::octant_table();
  const std::vector<int> not_octants = {0,   1,   2,   3,   5,   10,  15,  20,  40,  63,  64,  80,  85,
                                        90,  95,  128, 160, 165, 170, 175, 192, 240, 245, 250, 252, 255};
  std::vector<int> expected;
  for (int p = 0; p < 256; ++p)
    if (std::find(not_octants.begin(), not_octants.end(), p) == not_octants.end()) expected.push_back(p);
  ASSERT_EQ(expected.size(), 230u);
  EXPECT_EQ(std::vector<int>(t.begin(), t.end()), expected);
}

TEST(Sprite, PowerlineMirrorsAreExact) {
  const struct {
    uint32_t base, mirrored;
  } pairs[] = {{0xE0B1, 0xE0B3}, {0xE0B4, 0xE0B6}, {0xE0B5, 0xE0B7}, {0xE0D2, 0xE0D4}, {0xE0B0, 0xE0B2}};
  for (auto [w, h] : {std::pair{8u, 16u}, {11u, 23u}}) {
    for (auto p : pairs) {
      SpriteMask a = draw(p.base, w, h), b = draw(p.mirrored, w, h);
      for (uint32_t y = 0; y < h; ++y) std::reverse(a.pixels.begin() + y * w, a.pixels.begin() + (y + 1) * w);
      // The two triangles are drawn, not flipped, and the rasteriser's edge coverage is not
      // symmetric to the last bit; the others are flipped copies.
      for (size_t i = 0; i < a.pixels.size(); ++i)
        ASSERT_NEAR(a.pixels[i], b.pixels[i], p.base == 0xE0B0 ? 16 : 0) << std::hex << p.base << " at " << i;
    }
  }
}

TEST(Sprite, FadingLinesStepByAFractionOfFullCoverage) {
  SpriteMask in = draw(0xF5D3, 10, 16), out = draw(0xF5D2, 10, 16);
  const uint8_t rising[10] = {0, 26, 51, 77, 102, 128, 153, 179, 204, 230};
  const uint8_t falling[10] = {255, 230, 204, 179, 153, 128, 102, 77, 51, 26};
  for (uint32_t x = 0; x < 10; ++x) {
    EXPECT_EQ(in.pixels[7 * 10 + x], rising[x]) << x;
    EXPECT_EQ(out.pixels[7 * 10 + x], falling[x]) << x;
    EXPECT_EQ(in.pixels[6 * 10 + x], 0);
  }
  SpriteMask down = draw(0xF5D4, 8, 16);
  EXPECT_EQ(down.pixels[0 * 8 + 3], 255);
  EXPECT_EQ(down.pixels[15 * 8 + 3], 16);  // 255 - 15 * 255 / 16 = 16.06
}

TEST(Sprite, BranchNodes) {
  const uint32_t w = 12, h = 24;
  SpriteMask disc = draw(0xF5EE, w, h), ring = draw(0xF60D, w, h), hollow = draw(0xF5EF, w, h);
  auto at = [&](const SpriteMask& m, uint32_t x, uint32_t y) { return m.pixels[y * w + x]; };
  // A filled disc with no lines: solid centre, empty cell edges.
  EXPECT_EQ(at(disc, 6, 12), 255);
  EXPECT_EQ(at(disc, 6, 0), 0);
  EXPECT_EQ(at(disc, 6, h - 1), 0);
  EXPECT_EQ(at(disc, 0, 4), 0);
  // A hollow ring: empty centre.
  EXPECT_EQ(at(hollow, 6, 12), 0);
  EXPECT_EQ(at(ring, 6, 12), 0);
  // Lines to all four edges on the light bands (column 5, row 11 for L = 2).
  EXPECT_EQ(at(ring, 5, 0), 255);
  EXPECT_EQ(at(ring, 5, h - 1), 255);
  EXPECT_EQ(at(ring, 0, 11), 255);
  EXPECT_EQ(at(ring, w - 1, 11), 255);
}

// The coverage along one edge of a mask.
std::vector<uint8_t> edge(const SpriteMask& m, char side) {
  std::vector<uint8_t> out;
  const uint32_t w = m.width, h = m.height;
  if (side == 'l' || side == 'r')
    for (uint32_t y = 0; y < h; ++y) out.push_back(m.pixels[y * w + (side == 'l' ? 0 : w - 1)]);
  else
    for (uint32_t x = 0; x < w; ++x) out.push_back(m.pixels[(side == 't' ? 0 : h - 1) * w + x]);
  return out;
}

std::vector<uint8_t> band(uint32_t n, std::initializer_list<std::pair<uint32_t, uint32_t>> spans) {
  std::vector<uint8_t> out(n, 0);
  for (auto [a, b] : spans)
    for (uint32_t i = a; i < b && i < n; ++i) out[i] = 255;
  return out;
}

// Where a neighbour's arm of each weight starts along an edge of length n.
std::vector<uint8_t> arm_profile(LineWeight weight, uint32_t n, uint32_t l) {
  const uint32_t lt = half_diff(n, l), ht = half_diff(n, 2 * l);
  switch (weight) {
    case LineWeight::None: return band(n, {});
    case LineWeight::Light: return band(n, {{lt, lt + l}});
    case LineWeight::Heavy: return band(n, {{ht, ht + 2 * l}});
    case LineWeight::Double: return band(n, {{lt >= l ? lt - l : 0, lt}, {lt + l, lt + 2 * l}});
  }
  return {};
}

// Every box-drawing character meets its neighbours without a gap or a step: an arm touches the
// edge in exactly the band where the matching arm of the next cell starts, and a side without an
// arm leaves the edge empty.
TEST(Sprite, BoxDrawingTilesSeamlessly) {
  int checked = 0, sizes = 0, narrow = 0;
  for (uint32_t h = 8; h <= 60; ++h) {
    const uint32_t l = light_thickness(h);
    for (uint32_t w = 5; w <= 40; ++w) {
      // In a cell too narrow (or too low) for it, a heavy or double line along one axis touches
      // the side edges itself; there no neighbour could join without touching, so the sides of
      // such cells are not compared.
      auto clear = [&](uint32_t n) { return half_diff(n, 2 * l) >= 1 && half_diff(n, l) >= l + 1; };
      const bool clear_of_sides = clear(w), clear_of_ends = clear(h);
      ++sizes;
      narrow += !clear_of_sides || !clear_of_ends;
      for (uint32_t cp = 0x2500; cp <= 0x257F; ++cp) {
        ArmWeights a{};
        const bool is_arc = cp >= 0x256D && cp <= 0x2570;
        if (is_arc) {
          const int corner = cp == 0x256D ? 3 : cp == 0x256E ? 2 : cp == 0x256F ? 0 : 1;
          const auto L = LineWeight::Light, N = LineWeight::None;
          a = {corner < 2 ? L : N, corner % 2 ? L : N, corner >= 2 ? L : N, corner % 2 ? N : L};
        } else if (!box_drawing::arm_weights(cp, a)) {
          continue;
        }
        SpriteMask m = draw(cp, w, h);
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << std::uppercase << cp << std::dec << " at " << w << "x"
                                        << h << "\n"
                                        << picture(m.pixels, w, h));
        // An arc whose curve ends on the cell edge meets it still turning, so its stroke is
        // anti-aliased there: allowed to differ by a little coverage, never by a pixel.
        const int slack = is_arc ? 48 : 0;
        auto near = [&](const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
          for (size_t i = 0; i < got.size(); ++i)
            if (std::abs(int(got[i]) - int(want[i])) > slack) return false;
          return true;
        };
        if (clear_of_sides) {
          ASSERT_PRED2(near, edge(m, 'r'), arm_profile(a.right, h, l));
          ASSERT_PRED2(near, edge(m, 'l'), arm_profile(a.left, h, l));
        }
        if (clear_of_ends) {
          ASSERT_PRED2(near, edge(m, 't'), arm_profile(a.up, w, l));
          ASSERT_PRED2(near, edge(m, 'b'), arm_profile(a.down, w, l));
        }
        ++checked;
      }
      // Dashes keep their band, and the gap across the cell border equals the gaps inside.
      for (uint32_t cp : {0x2504u, 0x2505u, 0x2508u, 0x2509u, 0x254Cu, 0x254Du}) {
        SpriteMask m = draw(cp, w, h);
        const bool heavy = cp % 2 == 1;
        std::vector<uint8_t> row;
        for (uint32_t x = 0; x < w; ++x) {
          uint32_t t = heavy ? 2 * l : l, top = half_diff(h, t);
          if (w < 2 * (cp >= 0x254C ? 2 : cp >= 0x2508 ? 4 : 3)) {
            t = l;
            top = half_diff(h, l);
          }
          for (uint32_t y = 0; y < h; ++y)
            ASSERT_EQ(m.pixels[y * w + x] != 0, y >= top && y < top + t && m.pixels[top * w + x] != 0)
                << std::hex << cp << std::dec << " " << w << "x" << h << " at " << x << "," << y;
          row.push_back(m.pixels[top * w + x]);
        }
        std::vector<uint32_t> gaps;  // runs of empty columns, the leading and trailing ones joined
        uint32_t lead = 0;
        while (lead < w && !row[lead]) ++lead;
        uint32_t run = 0;
        for (uint32_t x = lead; x < w; ++x) {
          if (!row[x]) {
            ++run;
          } else if (run) {
            gaps.push_back(run);
            run = 0;
          }
        }
        gaps.push_back(run + lead);
        for (uint32_t g : gaps) ASSERT_EQ(g, gaps.front()) << std::hex << cp << std::dec << " " << w << "x" << h;
      }
    }
  }
  EXPECT_EQ(checked, sizes * (109 + 4));
  // Nearly every size is checked on all four sides.
  EXPECT_LT(narrow * 10, sizes) << narrow << " of " << sizes;
}

// Diagonals of neighbouring cells meet in the corners.
TEST(Sprite, DiagonalsReachTheCorners) {
  for (auto [w, h] : {std::pair{8u, 16u}, {10u, 20u}, {17u, 9u}}) {
    SpriteMask a = draw(0x2572, w, h), b = draw(0x2571, w, h), x = draw(0x2573, w, h);
    EXPECT_GT(a.pixels[0], 0);
    EXPECT_GT(a.pixels[w * h - 1], 0);
    EXPECT_GT(b.pixels[w - 1], 0);
    EXPECT_GT(b.pixels[(h - 1) * w], 0);
    for (size_t i = 0; i < x.pixels.size(); ++i) EXPECT_EQ(x.pixels[i], std::max(a.pixels[i], b.pixels[i]));
  }
}

}  // namespace
}  // namespace kel::sprite
