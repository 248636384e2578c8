// Placements: extent, cursor motion, ids, the caps, deletion by every specifier, virtual
// placements through placeholder cells, and what the render state hands the renderer.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "capi/render_state.hpp"
#include "kitty/kitty_fixture.hpp"
#include "support/utf8.hpp"
#include "vt/ansi/kitty_virtual.hpp"

namespace kel {
namespace {

using test::b64;
using test::KittyTerminal;

// A stored W x H grey image under `id` (10 x 20 pixel cells).
void store(KittyTerminal& t, uint32_t id, uint32_t w = 100, uint32_t h = 50) {
  t.send("a=t,q=2,f=8,i=" + std::to_string(id) + ",s=" + std::to_string(w) + ",v=" + std::to_string(h),
         b64(std::vector<uint8_t>(size_t(w) * h, 200)));
}

const KittyPlacement* only_placement(KittyTerminal& t) {
  return t.g().kitty_placements.size() == 1 ? &t.g().kitty_placements.items.begin()->second : nullptr;
}

TEST(KittyPlacement, ExtentAndCursorFollowTheRequest) {
  struct Case {
    const char* put;
    bool placed;
    uint32_t columns, rows, width, height;
    Point cursor;  // from (5, 3)
  };
  const Case cases[] = {
      {"a=p,i=1", true, 10, 3, 100, 50, {7, 13}},
      {"a=p,i=1,X=15", true, 11, 3, 100, 50, {7, 14}},  // the offset counts as 9 pixels
      {"a=p,i=1,c=5", true, 5, 2, 50, 25, {6, 8}},
      {"a=p,i=1,r=1", true, 4, 1, 40, 20, {5, 7}},  // width round(100 x 20 / 50)
      {"a=p,i=1,C=1", true, 10, 3, 100, 50, {5, 3}},
      {"a=p,i=1,c=500", false, 0, 0, 0, 0, {5, 3}},
      // 64-bit: 20 x 4294967295 would wrap to 4294967276 in 32 bits; refused before any scroll.
      {"a=p,i=1,r=4294967295", false, 0, 0, 0, 0, {5, 3}},
      {"a=p,i=1,x=120", true, 0, 0, 0, 0, {5, 3}},  // source outside the image: draws nothing
  };
  for (const Case& c : cases) {
    KittyTerminal t;
    store(t, 1);
    t.feed("\x1b[6;4H");
    t.send(c.put);
    const KittyPlacement* p = only_placement(t);
    ASSERT_EQ(p != nullptr, c.placed) << c.put;
    if (p != nullptr) {
      EXPECT_EQ(p->columns, c.columns) << c.put;
      EXPECT_EQ(p->rows, c.rows) << c.put;
      EXPECT_EQ(p->display_width, c.width) << c.put;
      EXPECT_EQ(p->display_height, c.height) << c.put;
      EXPECT_EQ(p->column, 3u);
      EXPECT_EQ(p->line, 5);
    }
    EXPECT_EQ(t.cursor(), c.cursor) << c.put;
  }
}

TEST(KittyPlacement, AtTheRegionsBottomTheRegionScrolls) {
  KittyTerminal t(6, 20);
  store(t, 1);
  t.feed("\x1b[6;1Hx");
  t.send("a=p,i=1");  // 10 columns x 3 rows on the last line: three scrolls
  EXPECT_EQ(t.cursor(), (Point{4, 11}));
  EXPECT_EQ(t.term.grid.history_size(), 3u);
  EXPECT_EQ(only_placement(t)->line, 5) << "anchored where the cursor stood, by absolute line";
}

TEST(KittyPlacement, AutomaticPlacementIdsAndReplacement) {
  KittyTerminal t;
  store(t, 1, 1, 1);
  t.send("a=p,i=1,C=1");
  t.send("a=p,i=1,C=1");
  t.send("a=p,i=1,p=7,C=1");
  t.send("a=p,i=1,p=7,C=1,z=3");  // same key: replaces
  std::vector<uint32_t> ids;
  for (const auto& [key, p] : t.g().kitty_placements.items) ids.push_back(p.placement_id);
  EXPECT_EQ(ids, (std::vector<uint32_t>{7, 0x80000000u, 0x80000001u}));
  EXPECT_EQ(t.g().kitty_placements.items.at(placement_key(1, 7)).z_index, 3);
}

TEST(KittyPlacement, TinyPlacementsStayWithinTheCap) {
  KittyTerminal t;
  store(t, 1, 1, 1);
  std::string burst;
  for (int k = 0; k < 100000; ++k) burst += "\x1b_Ga=p,i=1,C=1,q=2\x1b\\";
  t.feed(burst);
  EXPECT_EQ(t.g().kitty_placements.size(), kMaxPlacementsPerScreen);
  // The newest are the ones kept.
  EXPECT_TRUE(t.g().kitty_placements.items.contains(placement_key(1, 0x80000000u + 99999)));
  auto shared = std::make_shared<TerminalShared>(24, 80, 800, 480, 100, 1, Listener());
  {
    auto lock = shared->mutex.lock();
    shared->term.graphics = t.g();
  }
  RenderState state(shared);
  state.update();
  EXPECT_EQ(state.kitty_count(), kMaxPlacementsPerScreen);
}

// Thousands of placements stacked over the whole screen: each frame drew the screen that many
// times over, seconds a frame on a software renderer while the window waited.
TEST(KittyPlacement, AFrameDrawsNoMoreThanAFewScreensOfImages) {
  const auto frame = [](KittyTerminal& t) {
    auto shared = std::make_shared<TerminalShared>(24, 80, 800, 480, 100, 1, Listener());
    {
      auto lock = shared->mutex.lock();
      shared->term.graphics = t.g();
      shared->term.grid = t.term.grid;
    }
    RenderState state(shared);
    state.update();
    std::vector<int32_t> z;
    for (const auto& e : state.kitty) z.push_back(e.sort_key());
    return z;
  };
  KittyTerminal t;
  store(t, 1, 800, 480);
  std::string burst;
  for (int k = 0; k < 1000; ++k) burst += fmt::format("\x1b_Ga=p,i=1,p={},c=80,r=24,C=1,q=2,z={}\x1b\\", k + 1, k - 500);
  t.feed(burst);
  const auto stacked = frame(t);
  ASSERT_EQ(stacked.size(), RenderState::kMaxKittyScreens);
  EXPECT_EQ(stacked.front(), 499 - int32_t(RenderState::kMaxKittyScreens) + 1) << "the topmost are the ones drawn";
  EXPECT_EQ(stacked.back(), 499);

  // Side by side, as many as fit, and fifteen screens over them: all are drawn. One scrolled off
  // the screen, on top of them all, covers nothing.
  KittyTerminal tiles;
  store(tiles, 1, 10, 20);
  tiles.send("a=p,i=1,p=9999,c=80,r=24,C=1,q=2,z=5");
  tiles.feed("\x1b[24;1H" + std::string(30, '\n') + "\x1b[H");
  burst.clear();
  for (int k = 0; k < 24 * 80; ++k) burst += fmt::format("\x1b[{};{}H\x1b_Ga=p,i=1,p={},C=1,q=2\x1b\\", k / 80 + 1, k % 80 + 1, k + 1);
  tiles.feed(burst);
  store(tiles, 2, 800, 480);
  for (uint64_t k = 0; k + 1 < RenderState::kMaxKittyScreens; ++k) tiles.send(fmt::format("a=p,i=2,p={},C=1,q=2", k + 1));
  EXPECT_EQ(frame(tiles).size(), 24 * 80 + RenderState::kMaxKittyScreens);
}

TEST(KittyPlacement, RetransmissionRefitsWhatShowsTheImage) {
  KittyTerminal t;
  store(t, 7);
  t.send("a=p,i=7,C=1");
  t.send("a=p,i=7,U=1,x=60,p=2");
  store(t, 7, 50, 50);
  EXPECT_EQ(only_placement(t)->rows, 3u);  // 50 pixels high: ceil(50 / 20)
  EXPECT_EQ(only_placement(t)->columns, 5u);
  const VirtualPlacement& v = t.g().virtual_placements.items.at(placement_key(7, 2));
  EXPECT_EQ(v.source_x, 0u) << "reset to the whole image";
}

TEST(KittyPlacement, PlacementsLeaveWithTheHistory) {
  KittyTerminal t(4, 20);
  t.term.grid.scrollback_limit = 2;
  store(t, 1, 10, 20);
  t.send("a=p,i=1,C=1");
  t.feed(std::string(4, '\n'));  // the anchor line is in the history
  EXPECT_EQ(t.g().kitty_placements.size(), 1u);
  t.feed(std::string(3, '\n'));
  EXPECT_EQ(t.g().kitty_placements.size(), 0u);
}

// A placement stays under the text it was put after when a resize rewraps the lines above it.
TEST(KittyPlacement, PlacementsFollowTheReflow) {
  struct Case {
    size_t from_columns, to_columns;
    bool on_alternate;  // resized while the alternate screen shows
    int64_t line;       // of the placement after the resize
  };
  const Case cases[] = {
      {10, 20, false, 1},  // the wrapped 15 characters become one row
      {20, 10, false, 2},  // one row of 15 characters wraps onto two
      {10, 20, true, 1},
  };
  for (const Case& c : cases) {
    KittyTerminal t(6, c.from_columns);
    store(t, 1, 10, 20);
    t.feed(std::string(15, 'a') + "\r\n");
    const int64_t before = t.cursor().line;
    t.send("a=p,i=1,C=1");
    ASSERT_NE(only_placement(t), nullptr);
    EXPECT_EQ(only_placement(t)->line, before);
    if (c.on_alternate) t.feed("\x1b[?1049h");
    t.term.resize(WindowSize{6, uint16_t(c.to_columns), uint16_t(c.to_columns * 10), 120});
    if (c.on_alternate) t.feed("\x1b[?1049l");
    ASSERT_NE(only_placement(t), nullptr) << c.from_columns << " -> " << c.to_columns;
    EXPECT_EQ(only_placement(t)->line, c.line) << c.from_columns << " -> " << c.to_columns;
  }
}

// Deletion, one row per specifier. Placements: image 1 at (0,0) 10x3 cells z=0, image 2 at
// (2,20) 10x3 z=5; a virtual placement of image 1; image 3 stored and shown by nothing.
TEST(KittyDelete, EverySpecifier) {
  struct Case {
    const char* command;
    size_t placements, virtuals;
    std::vector<uint32_t> images;
  };
  const Case cases[] = {
      {"a=d", 0, 1, {1, 2, 3}},
      {"a=d,d=a", 0, 1, {1, 2, 3}},
      {"a=d,d=A", 0, 1, {1}},
      {"a=d,d=c", 1, 1, {1, 2, 3}},  // cursor at (2, 25): inside image 2
      {"a=d,d=i,i=1", 1, 0, {1, 2, 3}},
      {"a=d,d=I,i=1", 1, 0, {2, 3}},
      {"a=d,d=i,i=1,p=9", 2, 0, {1, 2, 3}},
      {"a=d,d=n,I=4", 1, 1, {1, 2, 3}},  // number 4 names image 2
      {"a=d,d=N,I=4", 1, 1, {1, 3}},
      {"a=d,d=n,I=5", 2, 1, {1, 2, 3}},
      {"a=d,d=p,x=1,y=1", 1, 1, {1, 2, 3}},
      {"a=d,d=p,x=0,y=3", 2, 1, {1, 2, 3}},
      {"a=d,d=P,x=0,y=3", 2, 1, {1, 2}},
      {"a=d,d=q,x=21,y=3,z=5", 1, 1, {1, 2, 3}},
      {"a=d,d=q,x=21,y=3,z=4", 2, 1, {1, 2, 3}},
      {"a=d,d=r,x=2,y=3", 1, 1, {1, 2, 3}},
      {"a=d,d=R,x=2,y=3", 1, 1, {1}},
      {"a=d,d=r,x=5,y=3", 2, 1, {1, 2, 3}},
      {"a=d,d=R,x=0,y=3", 2, 1, {1, 2, 3}},
      {"a=d,d=x,x=25", 1, 1, {1, 2, 3}},
      {"a=d,d=y,y=1", 1, 1, {1, 2, 3}},
      {"a=d,d=z,z=5", 1, 1, {1, 2, 3}},
      {"a=d,d=b", 2, 1, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    KittyTerminal t;
    store(t, 1);
    t.send("a=t,q=2,f=8,s=100,v=50,I=4", b64(std::vector<uint8_t>(5000)));
    const uint32_t two = *t.g().image_for_number(4);
    // Rename the numbered image to id 2 so that the table reads plainly.
    auto node = t.g().kitty_images.extract(two);
    node.key() = 2;
    t.g().kitty_images.insert(std::move(node));
    t.g().image_numbers[4] = 2;
    store(t, 3);
    t.send("a=p,i=1,C=1");
    t.feed("\x1b[3;21H");
    t.send("a=p,i=2,C=1,z=5");
    t.send("a=p,i=1,U=1,p=9");
    t.feed("\x1b[3;26H");
    t.term.damage.reset();
    t.send(c.command);
    EXPECT_EQ(t.g().kitty_placements.size(), c.placements) << c.command;
    EXPECT_EQ(t.g().virtual_placements.size(), c.virtuals) << c.command;
    std::vector<uint32_t> images;
    for (const auto& [id, img] : t.g().kitty_images) images.push_back(id);
    std::sort(images.begin(), images.end());
    EXPECT_EQ(images, c.images) << c.command;
    const bool removed = t.g().kitty_placements.size() + t.g().virtual_placements.size() < 3;
    EXPECT_EQ(t.recorder.count<event::Redraw>(), removed ? 1u : 0u) << c.command;
  }
}

TEST(KittyVirtual, PlaceholderCellsDecode) {
  const auto rgb = [](uint8_t r, uint8_t g, uint8_t b) { return PackedCellColor{1, r, g, b}; };
  const auto indexed = [](uint8_t i) { return PackedCellColor{2, i, 0, 0}; };
  constexpr PackedCellColor kNone{0xFF, 0, 0, 0};
  constexpr PackedCellColor kForeground{0, 0, 0, 1};  // named colour 256
  struct Case {
    PackedCellColor fg;
    PackedCellColor underline;
    std::u32string marks;
    std::optional<uint32_t> row, column;
    uint32_t low, placement;
    std::optional<uint8_t> high;
  };
  const Case cases[] = {
      {rgb(0, 0, 42), kNone, U"\u0305\u030D", 0, 1, 42, 0, std::nullopt},
      {rgb(0, 0, 42), rgb(0, 1, 0), U"\u0305\u030D\u030E", 0, 1, 42, 256, 2},
      {rgb(0, 0, 42), kNone, U"\u0305\u030D\U0001D244", 0, 1, 42, 0, std::nullopt},  // position 296
      {indexed(7), indexed(3), U"\u0301", std::nullopt, std::nullopt, 7, 3, std::nullopt},
      {kForeground, kNone, U"", std::nullopt, std::nullopt, 0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto p = IncompletePlacement::from_cell(c.fg, c.underline, std::u32string_view(c.marks));
    EXPECT_EQ(p.row, c.row);
    EXPECT_EQ(p.column, c.column);
    EXPECT_EQ(p.image_id_low, c.low);
    EXPECT_EQ(p.placement_id, c.placement);
    EXPECT_EQ(p.image_id_high, c.high);
  }
  EXPECT_EQ(diacritic_index(U'\U0001D242'), 294u);
  EXPECT_EQ(diacritic_for(3), U'\u0310');
}

TEST(KittyVirtual, ResolveFallsBackToTheLowestPlacement) {
  std::map<uint64_t, VirtualPlacement> table;
  table[placement_key(5, 9)] = VirtualPlacement{5, 9};
  table[placement_key(5, 3)] = VirtualPlacement{5, 3};
  table[placement_key(6, 0)] = VirtualPlacement{6, 0};
  EXPECT_EQ(resolve_virtual_placement(table, 5, 0)->placement_id, 3u);
  EXPECT_EQ(resolve_virtual_placement(table, 5, 9)->placement_id, 9u);
  EXPECT_EQ(resolve_virtual_placement(table, 5, 4), nullptr);
  table[placement_key(5, 0)] = VirtualPlacement{5, 0};
  EXPECT_EQ(resolve_virtual_placement(table, 5, 0)->placement_id, 0u);
  EXPECT_EQ(resolve_virtual_placement(table, 7, 0), nullptr);
}

TEST(KittyVirtual, RunGeometryFitsTheImageInItsBox) {
  // 100 x 50 in 4 x 2 cells of 10 x 20: scale 0.4, drawn 40 x 20, vertical margin 10.
  PlaceholderRun top{1, 0, 0, 0, 4};
  auto g = compute_run_geometry(top, 4, 2, 100, 50, 0, 0, 0, 0, 0, 0, 10, 20, 0, 0);
  ASSERT_TRUE(g);
  EXPECT_FLOAT_EQ(g->y, 10);
  EXPECT_FLOAT_EQ(g->height, 10);
  EXPECT_FLOAT_EQ(g->top, 0);
  EXPECT_FLOAT_EQ(g->bottom, 0.5f);
  PlaceholderRun bottom{1, 0, 1, 0, 4};
  g = compute_run_geometry(bottom, 4, 2, 100, 50, 0, 0, 0, 0, 1, 0, 10, 20, 0, 0);
  ASSERT_TRUE(g);
  EXPECT_FLOAT_EQ(g->y, 20);
  EXPECT_FLOAT_EQ(g->height, 10);
  EXPECT_FLOAT_EQ(g->bottom, 1.0f);
  // A run wholly in the margin: a box of 4 x 4 cells leaves rows 0 and 3 empty.
  EXPECT_FALSE(compute_run_geometry(top, 4, 4, 100, 50, 0, 0, 0, 0, 0, 0, 10, 20, 0, 0));
}

// A placeholder row written by a program, seen through the render state.
TEST(KittyRenderState, PlaceholderRunsAndPlacementsBecomeEntries) {
  auto shared = std::make_shared<TerminalShared>(6, 20, 200, 120, 100, 1, Listener());
  Processor processor;
  const auto feed = [&](std::string_view bytes) {
    auto lock = shared->mutex.lock();
    processor.advance(shared->term, bytes);
  };
  std::vector<uint8_t> rgb(100 * 50 * 3, 9);
  feed("\x1b_Ga=t,q=2,f=24,s=100,v=50,i=42;" + b64(rgb) + "\x1b\\");
  feed("\x1b_Ga=p,i=42,U=1,c=4,r=2,q=2\x1b\\");
  feed("\x1b_Ga=p,i=42,p=5,z=-5,C=1,q=2\x1b\\");
  feed("\x1b_Ga=p,i=42,p=6,z=2,C=1,q=2\x1b\\");
  // Row 0 of the box: one cell with row and column marks, three continuing; then a jump.
  std::string row;
  utf8::append(row, kPlaceholderChar);
  utf8::append(row, diacritic_for(0));
  utf8::append(row, diacritic_for(0));
  for (int k = 0; k < 3; ++k) utf8::append(row, kPlaceholderChar);
  utf8::append(row, kPlaceholderChar);
  utf8::append(row, diacritic_for(1));
  utf8::append(row, diacritic_for(0));
  feed("\x1b[3;1H\x1b[38;2;0;0;42m" + row + "\x1b[m");
  RenderState state(shared);
  state.update();
  ASSERT_EQ(state.kitty_count(), 4u);
  kel_image_placement_s out{};
  // z order: -5, the two virtual runs (-1), then 2.
  std::vector<int32_t> z;
  for (size_t k = 0; k < 4; ++k) {
    ASSERT_TRUE(state.kitty_geometry(k, 10, 20, out));
    z.push_back(out.z_index);
  }
  EXPECT_EQ(z, (std::vector<int32_t>{-5, -1, -1, 2}));
  ASSERT_TRUE(state.kitty_geometry(1, 10, 20, out));
  EXPECT_EQ(out.id, 42u);
  EXPECT_FLOAT_EQ(out.x, 0);
  EXPECT_FLOAT_EQ(out.y, 2 * 20 + 10);
  EXPECT_FLOAT_EQ(out.w, 40);
  const auto info = state.kitty_image_info(42);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 100u);
  std::vector<uint8_t> px(100 * 50 * 4);
  EXPECT_EQ(state.kitty_image_rgba(42, px.data(), px.size() - 1), 0u);
  EXPECT_EQ(state.kitty_image_rgba(42, px.data(), px.size()), px.size());
  EXPECT_EQ(px[3], 255);
  EXPECT_EQ(px[0], 9);
}

}  // namespace
}  // namespace kel
