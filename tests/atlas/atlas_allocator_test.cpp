/*
 * Checks where AtlasAllocator puts rectangles: on shelves stacked downwards and filled from the
 * left, each rectangle padded by one pixel to the right and below. A table pins exact positions
 * for short request sequences, two tests look at the shelf bookkeeping, growth and reset, and
 * random requests are checked against a map of used pixels.
 */
#include "renderer/atlas_allocator.hpp"

#include <gtest/gtest.h>

#include <random>

namespace kel {
namespace {

using Pos = std::optional<AtlasPosition>;

// One allocate call and the position it must return, or nullopt where it must be refused.
struct Request {
  uint16_t w, h;
  Pos expected;
};

// The requests run in order on one new allocator, so each expected position depends on the
// requests before it.
struct Case {
  const char* name;
  uint16_t atlas_w, atlas_h;
  std::vector<Request> requests;
};

TEST(AtlasAllocator, Placements) {
  const Pos none = std::nullopt;
  const Case cases[] = {
      {"first request opens a shelf, the second fits it exactly", 1024, 1024, {{10, 20, {{0, 0}}}, {10, 20, {{11, 0}}}}},
      // Shelf height 21: padded 19 wastes 2/21 (accepted), padded 18 wastes 3/21 (a new shelf).
      {"waste within the threshold", 1024, 1024, {{10, 20, {{0, 0}}}, {10, 18, {{11, 0}}}, {10, 17, {{0, 21}}}}},
      // Shelves of 21 and 20: a 19-high request fits the second exactly (score -1) rather than
      // the older one with waste 1/21.
      {"exact fit beats an older close fit", 1024, 1024,
       {{10, 20, {{0, 0}}}, {10, 19, {{11, 0}}}, {5, 16, {{0, 21}}}, {10, 18, {{22, 0}}}}},
      {"of two exact fits the older wins", 1024, 1024,
       {{1000, 9, {{0, 0}}}, {30, 9, {{0, 10}}}, {10, 9, {{1001, 0}}}, {20, 9, {{31, 10}}}}},
      {"full-width request refused even when empty", 1024, 1024, {{1024, 5, none}, {1023, 5, {{0, 0}}}}},
      {"a shelf ending exactly at the bottom fits", 64, 32, {{10, 15, {{0, 0}}}, {10, 15, {{11, 0}}}, {10, 15, {{22, 0}}},
                                                              {63, 15, {{0, 16}}}, {1, 0, none}}},
      {"one row more is refused", 64, 32, {{10, 15, {{0, 0}}}, {63, 16, none}, {63, 15, {{0, 16}}}}},
      {"taller rectangles never go on lower shelves", 256, 256, {{10, 10, {{0, 0}}}, {10, 11, {{0, 11}}}, {10, 10, {{11, 0}}}}},
      {"a full shelf makes way for a new one", 32, 64, {{15, 7, {{0, 0}}}, {15, 7, {{16, 0}}}, {15, 7, {{0, 8}}}}},
      // The new shelf's bottom, 65602, must not saturate to 65535 and pass.
      {"a shelf past row 65535 is refused", 100, 65535, {{10, 65000, {{0, 0}}}, {95, 600, none}, {95, 533, {{0, 65001}}}}},
      {"65535 pads to 65535, not 0", 65535, 65535, {{65535, 1, {{0, 0}}}, {1, 1, {{0, 2}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AtlasAllocator a(c.atlas_w, c.atlas_h);
    for (size_t i = 0; i < c.requests.size(); ++i) {
      const Request& r = c.requests[i];
      const auto before = a.shelves;
      const Pos got = a.allocate(r.w, r.h);
      EXPECT_EQ(got, r.expected) << "request " << i << ": " << r.w << "x" << r.h;
      if (!got) {
        EXPECT_EQ(a.shelves.size(), before.size()) << "a refusal changed the allocator";
      }
    }
  }
}

TEST(AtlasAllocator, FirstShelfRecordsItsPaddedSize) {
  AtlasAllocator a(1024, 1024);
  ASSERT_TRUE(a.allocate(10, 20));
  ASSERT_EQ(a.shelves.size(), 1u);
  const Shelf s = a.shelves[0];
  // 10 x 20 is recorded as 11 x 21 with its padding, which leaves 1024 - 11 = 1013 columns free.
  EXPECT_EQ(s.used_width, 11);
  EXPECT_EQ(s.y, 0);
  EXPECT_EQ(s.free_width, 1013);
  EXPECT_EQ(s.height, 21);
  EXPECT_FLOAT_EQ(a.waste_threshold, 0.1f);
}

TEST(AtlasAllocator, GrowingAndResetting) {
  AtlasAllocator a(32, 32);
  ASSERT_EQ(a.allocate(20, 10), (Pos{{0, 0}}));
  // Padded to 21 columns, this does not fit in the 11 left beside the first, so it opens a shelf
  // at row 11.
  ASSERT_EQ(a.allocate(20, 10), (Pos{{0, 11}}));
  a.width = 64;
  a.height = 64;
  // The old shelf keeps its free width of 11; a new one uses the new width.
  EXPECT_EQ(a.allocate(40, 10), (Pos{{0, 22}}));
  // Padded to 11 columns, this exactly fills what the first shelf has left, starting at column 21.
  EXPECT_EQ(a.allocate(10, 10), (Pos{{21, 0}}));
  // Drops the shelves but keeps the grown size, so placement starts again at the top left.
  a.reset();
  EXPECT_TRUE(a.shelves.empty());
  EXPECT_EQ(a.width, 64);
  EXPECT_EQ(a.allocate(10, 10), (Pos{{0, 0}}));
}

// Whatever the requests, placements stay inside the atlas and never share a pixel, gutters
// included.
TEST(AtlasAllocator, PlacementsNeverOverlap) {
  // A fixed seed gives the same requests on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    const uint16_t side = uint16_t(64 + rng() % 200);
    AtlasAllocator a(side, side);
    std::vector<uint8_t> used(size_t(side) * side, 0);
    for (int i = 0; i < 400; ++i) {
      const uint16_t w = uint16_t(1 + rng() % 24), h = uint16_t(1 + rng() % 30);
      const Pos p = a.allocate(w, h);
      // Refusals are expected as the atlas fills up; only placements are checked.
      if (!p) continue;
      ASSERT_LE(p->x + w + 1, side);
      ASSERT_LE(p->y + h + 1, side);
      // Marks the padded rectangle, so a neighbour that intrudes on the gutter alone also counts
      // as an overlap.
      for (int y = p->y; y < p->y + h + 1; ++y)
        for (int x = p->x; x < p->x + w + 1; ++x) {
          ASSERT_EQ(used[size_t(y) * side + x], 0) << "overlap at " << x << "," << y;
          used[size_t(y) * side + x] = 1;
        }
    }
    // Holds because the atlas keeps its size throughout the round.
    for (const Shelf& s : a.shelves) EXPECT_EQ(s.used_width + s.free_width, side);
  }
}

}  // namespace
}  // namespace kel
