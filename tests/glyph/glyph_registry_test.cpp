// The glyph registry's table and the outline decoder with its walk into path commands.
#include <gtest/gtest.h>

#include "glyph/glyf_records.hpp"
#include "graphics/glyf_outline.hpp"
#include "graphics/glyph_registry.hpp"

namespace kel {
namespace {

using Kind = GlyphRegistry::RegisterResult::Kind;
using Point = Outline::Point;

// Checks the registry's fixed-size table and, apart from it, how glyph records decode and become
// path commands. The registry test is one long sequence: it fills the table, refreshes the oldest
// entry, forces an eviction and then clears, each step relying on the state the last one left. The
// decoder tests feed in hand-built records and get back either an outline or an error; the walk
// tests go on from the outline to the commands.
StoredPayload payload(std::string glyf) {
  auto p = std::make_shared<GlyphPayload>();
  p->glyf = std::move(glyf);
  return p;
}

TEST(GlyphRegistry, SlotsGenerationsAndEviction) {
  GlyphRegistry r;
  // A refused code point must leave the generation alone, as nothing in the table changed.
  EXPECT_EQ(r.register_with_width(0x41, payload("a"), 1000, 1).kind, Kind::Refused);
  EXPECT_EQ(r.generation(), 0u);

  for (uint32_t i = 0; i < GlyphRegistry::kCapacity; ++i) {
    ASSERT_EQ(r.register_with_width(0xE000 + i, payload("g"), 1000, 1).kind, Kind::Stored);
  }
  // Re-registering the first refreshes its payload and generation, not its place in line.
  const auto before = *r.get(0xE000);
  EXPECT_EQ(r.register_with_width(0xE000, payload("new"), 2048, 2).kind, Kind::Stored);
  // A copy taken after the refresh, to set against the copy taken before it.
  const auto after = *r.get(0xE000);
  EXPECT_EQ(after.slot, before.slot);
  EXPECT_EQ(after.stamp, before.stamp);
  EXPECT_NE(after.generation, before.generation);
  EXPECT_EQ(after.upm, 2048);
  EXPECT_EQ(after.payload->glyf, "new");

  // The table is full, so the entry first in line has to go. That is still 0xE000, because its
  // refresh kept the old stamp.
  const auto evicting = r.register_with_width(0xF0000, payload("late"), 1000, 1);
  EXPECT_EQ(evicting.kind, Kind::StoredAfterEviction);
  EXPECT_EQ(evicting.evicted, 0xE000u);
  EXPECT_FALSE(r.contains(0xE000));
  // The newcomer takes over the evicted entry's slot, so the size stays at capacity.
  EXPECT_EQ(r.get(0xF0000)->slot, before.slot);
  EXPECT_EQ(r.size(), GlyphRegistry::kCapacity);

  // A payload a reader holds outlives its code point.
  const StoredPayload held = r.get(0xE001)->payload;
  r.clear_one(0xE001);
  EXPECT_FALSE(r.get(0xE001));
  EXPECT_EQ(held->glyf, "g");
  r.clear_all();
  EXPECT_EQ(r.size(), 0u);
  r.register_with_width(0x100000, payload("x"), 1000, 1);
  // Clearing everything also starts the slots again from 0.
  EXPECT_EQ(r.get(0x100000)->slot, 0);
}

TEST(GlyfDecode, Errors) {
  using glyf_decode::Error;
  struct Case {
    const char* name;
    std::string record;
    Error error;
  };
  const std::string good = test::glyf_record({{{0, 0, true}, {10, 0, true}, {10, 10, true}}});
  // Some rows fix the order of the checks. An end point of 5461 means 5462 points and is too large
  // even though no flags follow. Five claimed instruction bytes with two present are malformed,
  // not hinting. In the last row flag 0x09 is on-curve plus repeat, and the 5 after it makes six
  // flags for two points.
  const Case cases[] = {
      {"9 bytes", std::string(9, '\0'), Error::Malformed},
      {"composite", test::glyf_header(-1, {}), Error::Composite},
      {"end points not increasing", test::glyf_header(2, {3, 3}), Error::Malformed},
      {"5462 points", test::glyf_header(1, {5461}), Error::TooLarge},
      {"instructions", test::glyf_record({{{0, 0, true}}}, 1), Error::Hinting},
      {"flags missing", test::glyf_header(1, {0}), Error::Malformed},
      {"instructions past the end", test::glyf_header(1, {0}, 5).substr(0, 16), Error::Malformed},
      {"no instruction length", test::glyf_header(0, {}).substr(0, 11), Error::Malformed},
      {"coordinates cut short", good.substr(0, good.size() - 1), Error::Malformed},
      {"flag repeat past the count", test::glyf_header(1, {1}) + "\x09\x05", Error::Malformed},
  };
  for (const Case& c : cases) {
    const auto r = glyf_decode::decode({reinterpret_cast<const uint8_t*>(c.record.data()), c.record.size()});
    ASSERT_TRUE(std::holds_alternative<Error>(r)) << c.name;
    EXPECT_EQ(std::get<Error>(r), c.error) << c.name;
  }
  // The strict decode refuses such a record; Skip has to step over the three instruction bytes to
  // find the flags.
  std::string hinted = test::glyf_record({{{0, 0, true}}}, 3);
  const auto skipped = glyf_decode::decode({reinterpret_cast<const uint8_t*>(hinted.data()), hinted.size()},
                                           glyf_decode::Instructions::Skip);
  EXPECT_TRUE(std::holds_alternative<Outline>(skipped));
}

// The contours must decode, since std::get throws if the result is an error.
std::vector<PathCmd> walk(const std::vector<std::vector<Point>>& contours, uint16_t upm = 1000, float size = 1000) {
  const std::string rec = test::glyf_record(contours);
  auto r = glyf_decode::decode({reinterpret_cast<const uint8_t*>(rec.data()), rec.size()});
  Outline o = std::get<Outline>(r);
  // A fixed top makes the expected values easy to work out: at scale 1, y becomes 100 - y whatever
  // the contour's real height.
  o.y_max = 100;
  return o.walk(upm, size);
}

PathCmd move(float x, float y) { return {PathCmd::Kind::MoveTo, 0, 0, x, y}; }
PathCmd line(float x, float y) { return {PathCmd::Kind::LineTo, 0, 0, x, y}; }
PathCmd quad(float cx, float cy, float x, float y) { return {PathCmd::Kind::QuadTo, cx, cy, x, y}; }
const PathCmd kClose{PathCmd::Kind::Close};

TEST(OutlineWalk, StartPointsAndSegments) {
  struct Case {
    const char* name;
    std::vector<std::vector<Point>> contours;
    std::vector<PathCmd> path;  // y measured down from y_max = 100
  };
  // In the second case the last point (50, 0) and the first (0, 50) have their middle at (25, 25),
  // which flips to the start (25, 75). Each curve then ends half-way to the next off-curve point:
  // (0, 50) and (50, 100) give (25, 75), flipped to (25, 25).
  const Case cases[] = {
      {"on-curve points: lines, no closing line",
       {{{0, 0, true}, {0, 100, true}, {50, 100, true}}},
       {move(0, 100), line(0, 0), line(50, 0), kClose}},
      {"four off-curve points: start half-way between the last and the first",
       {{{0, 50, false}, {50, 100, false}, {100, 50, false}, {50, 0, false}}},
       {move(25, 75), quad(0, 50, 25, 25), quad(50, 0, 75, 25), quad(100, 50, 75, 75), quad(50, 100, 25, 75), kClose}},
      {"first off, last on: start at the last",
       {{{0, 0, false}, {100, 0, true}, {100, 100, true}}},
       {move(100, 0), quad(0, 100, 100, 100), kClose}},
      {"an off-curve point pending at the end closes to the start",
       {{{0, 0, true}, {100, 0, false}}},
       {move(0, 100), quad(100, 100, 0, 100), kClose}},
      {"two contours in order",
       {{{0, 0, true}, {10, 0, true}}, {{20, 0, true}, {30, 0, true}}},
       {move(0, 100), line(10, 100), kClose, move(20, 100), line(30, 100), kClose}},
  };
  for (const Case& c : cases) EXPECT_EQ(walk(c.contours), c.path) << c.name;
  // Scaled by size / upm, y flipped at the scaled top.
  EXPECT_EQ(walk({{{0, 0, true}, {100, 50, true}}}, 1000, 20), (std::vector<PathCmd>{move(0, 2), line(2, 1), kClose}));
  // With zero units per em there is no scale to divide by, so the path comes back empty.
  EXPECT_TRUE(walk({{{0, 0, true}}}, 0, 20).empty());
}

}  // namespace
}  // namespace kel
