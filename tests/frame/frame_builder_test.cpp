// The surface frame builder over a live terminal: which rows are rewritten, how rows are cut into
// shaped runs, cell colours, cursors, the pre-edit box and the grid uniforms.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "frame_test_support.hpp"

namespace kel::testing {
namespace {

using namespace renderer;

// ---- rows rewritten ----

TEST(FrameRebuild, SpansAndCursorDecideWhichRowsAreRewritten) {
  FramePane p(5, 20);
  p.feed("one\r\ntwo\r\nthree");
  p.frame();
  EXPECT_TRUE(p.stats().full_rebuild);  // a new grid starts with a full rebuild
  EXPECT_EQ(p.stats().rows_rewritten, 5u);

  // Nothing dirty, no highlight now or before: no row, yet the frame is drawn.
  const int frames = p.frames;
  p.draw();
  EXPECT_EQ(p.stats().rows_rewritten, 0u);
  EXPECT_FALSE(p.stats().full_rebuild);

  // A highlight rewrites the rows it reaches or leaves, once: a frame that keeps it (a blink)
  // rewrites nothing.
  bl_search_span_t spans[2] = {{1, 0, 2, 0}, {3, 1, 2, 0}};
  p.params.search_spans = spans;
  p.params.search_span_count = 1;
  p.draw();
  EXPECT_EQ(p.stats().rows_rewritten, 1u);
  p.draw();
  EXPECT_EQ(p.stats().rows_rewritten, 0u);
  p.params.search_span_count = 2;
  p.draw();
  EXPECT_EQ(p.stats().rows_rewritten, 2u);  // the rows of both: the list changed
  spans[1].focused = 1;
  p.draw();
  EXPECT_EQ(p.stats().rows_rewritten, 2u);
  p.draw();
  EXPECT_EQ(p.stats().rows_rewritten, 0u);
  p.params.search_spans = nullptr;  // the highlights go: their rows once more, to remove them
  p.params.search_span_count = 0;
  p.draw();
  EXPECT_EQ(p.stats().rows_rewritten, 2u);
  p.draw();
  EXPECT_EQ(p.stats().rows_rewritten, 0u);

  // A moved cursor alone: its old and its new row.
  p.feed("\x1b[1;1H");
  p.frame();
  EXPECT_EQ(p.stats().rows_rewritten, 2u);
  EXPECT_GE(p.frames, frames);

  // A selection rewrites the rows it covered and covers when it changes, and nothing while it stays.
  p.update();
  p.draw();
  p.rs().selection = SnapshotSelection{0, 0, 0, 2, SnapshotSelection::kStream};
  p.draw();
  EXPECT_EQ(p.stats().rows_rewritten, 1u);
  p.draw();
  EXPECT_EQ(p.stats().rows_rewritten, 0u);
  p.rs().selection = SnapshotSelection{2, 0, 3, 2, SnapshotSelection::kBlock};
  p.draw();
  EXPECT_EQ(p.stats().rows_rewritten, 3u);  // rows 0, 2 and 3
  p.rs().selection = SnapshotSelection{};
  p.draw();
  EXPECT_EQ(p.stats().rows_rewritten, 2u);
  p.draw();
  EXPECT_EQ(p.stats().rows_rewritten, 0u);

  // A full-rebuild request is honoured once and cleared.
  bl_grid_request_full_rebuild(p.grid);
  p.draw();
  EXPECT_EQ(p.stats().rows_rewritten, 5u);
  EXPECT_FALSE(bl_grid_needs_full_rebuild(p.grid));
}

TEST(FrameRebuild, FrameClearsEveryDirtyFlag) {
  FramePane p(3, 10);
  p.feed("x");
  p.frame();
  for (uint32_t r = 0; r < 3; ++r) EXPECT_FALSE(kel_render_state_row_dirty(p.state, r)) << r;
}

// ---- runs ----

struct RunCase {
  const char* name;
  const char* bytes;  // written at the top left; the cursor then goes where `cursor` says
  const char* cursor;
  bool blink_invisible;
  std::optional<SnapshotSelection> selection;
  std::set<std::string> runs;
};

class Runs : public ::testing::TestWithParam<RunCase> {};

TEST_P(Runs, AreCutWhereLigaturesCursorAndSelectionEdgesSay) {
  const RunCase& c = GetParam();
  FramePane p(3, 20);
  p.feed(c.bytes);
  p.feed(c.cursor);
  p.update();
  if (c.selection) p.rs().selection = *c.selection;
  if (c.blink_invisible) {
    p.params.cursor_blinking = 1;
    p.params.cursor_blink_visible = 0;
  }
  p.draw();
  EXPECT_EQ(p.runs(), c.runs);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Runs,
    ::testing::Values(RunCase{"office", "office", "\x1b[3;1H", false, {}, {"off", "ice"}},
                      RunCase{"first", "first", "\x1b[3;1H", false, {}, {"f", "irs", "t"}},
                      RunCase{"cursor", "abcdef", "\x1b[1;4H", false, {}, {"abc", "d", "ef"}},
                      RunCase{"cursor_blink_off", "abcdef", "\x1b[1;4H", true, {}, {"abc", "d", "ef"}},
                      RunCase{"cursor_hidden", "abcdef", "\x1b[1;4H\x1b[?25l", false, {}, {"abcdef"}},
                      RunCase{"selection_edges", "abcdef", "\x1b[3;1H", false,
                              SnapshotSelection{0, 2, 0, 3, SnapshotSelection::kStream}, {"ab", "cd", "ef"}},
                      RunCase{"bold_breaks", "ab\x1b[1mcd\x1b[0mef", "\x1b[3;1H", false, {}, {"ab", "cd", "ef"}},
                      RunCase{"colour_does_not_break", "ab\x1b[31mcd\x1b[0mef", "\x1b[3;1H", false, {}, {"abcdef"}},
                      RunCase{"sprite_breaks", "ab\xe2\x94\x80" "cd", "\x1b[3;1H", false, {}, {"ab", "cd"}},
                      // The cell a tab starts from keeps the tab for copying; it draws nothing.
                      RunCase{"tab_draws_nothing", "ab\tcd", "\x1b[3;1H", false, {}, {"ab", "cd"}},
                      // Emoji, a flag among them, are shaped one cluster at a time.
                      RunCase{"emoji_one_cluster_each", "\U0001F600\U0001F1EB\U0001F1F7\U0001F603ab", "\x1b[3;1H",
                              false, {}, {"\U0001F600", "\U0001F1EB\U0001F1F7", "\U0001F603", "ab"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Output that keeps showing the same emoji in new orders (a flood of them) shapes each once.
TEST(Runs, EmojiSeenBeforeInAnotherOrderShapeNothingNew) {
  FramePane p(2, 20);
  p.feed("\U0001F600\U0001F1EB\U0001F1F7\U0001F468\U0001F3FD\u200D\U0001F4BB\x1b[2;1H");
  p.frame();
  const uint64_t shaped = p.handle().rasterizer.shaped_count();
  EXPECT_EQ(shaped, 3u);
  p.feed("\x1b[1;1H\U0001F468\U0001F3FD\u200D\U0001F4BB\U0001F600\U0001F1EB\U0001F1F7\x1b[2;1H");
  p.frame();
  EXPECT_EQ(p.handle().rasterizer.shaped_count(), shaped);
  // Each still draws on its own cell: the first of its two.
  std::vector<uint16_t> columns;
  for (const auto& q : p.quads(0)) columns.push_back(q.grid_pos[0]);
  std::sort(columns.begin(), columns.end());
  EXPECT_EQ(columns, (std::vector<uint16_t>{0, 2, 4}));
}

TEST(Runs, ARunOfThreeHundredCellsPutsEveryGlyphOnItsColumn) {
  FramePane p(2, 300);
  p.feed(std::string(300, 'x'));
  p.feed("\x1b[2;1H");
  p.frame();
  const auto& quads = p.quads(0);
  ASSERT_EQ(quads.size(), 300u);
  for (uint16_t c = 0; c < 300; ++c) EXPECT_EQ(quads[c].grid_pos[0], c);
}

TEST(Runs, RightToLeftTextPutsEachGlyphOnItsOwnCharacter) {
  // Hebrew and Arabic with Latin after them: shaped right to left, the glyphs come in visual
  // order; each character keeps its own cell, in the order written.
  const std::pair<const char*, uint16_t> cases[] = {{"\u05e9\u05dc\u05d5\u05dd|ab", 7},
                                                    {"\u0645\u0631\u062d\u0628\u0627|ab", 8}};
  for (const auto& [text, cells] : cases) {
    FramePane p(2, 20);
    p.feed(text);
    p.feed("\x1b[2;1H");
    p.frame();
    std::multiset<uint16_t> columns, want;
    for (const auto& q : p.quads(0)) columns.insert(q.grid_pos[0]);
    for (uint16_t c = 0; c < cells; ++c) want.insert(c);
    EXPECT_EQ(columns, want) << text;
  }
}

TEST(Runs, WideCharacterAtTheCursorKeepsItsNeighbourInTheRun) {
  FramePane p(2, 10);
  p.feed("\xe6\x97\xa5\xe6\x9c\xac");  // two wide CJK characters
  p.feed("\x1b[1;1H");
  p.frame();
  EXPECT_EQ(p.runs(), (std::set<std::string>{"\xe6\x97\xa5\xe6\x9c\xac"}));
}

// ---- colours ----

struct ColorCase {
  const char* name;
  const char* sgr;
  size_t fg_entry;  // palette entry of the text colour, or npos for `fg_rgb`
  std::array<uint8_t, 4> fg_rgb;
  std::optional<size_t> bg_entry;  // none: transparent background
};

class CellColors : public ::testing::TestWithParam<ColorCase> {};

TEST_P(CellColors, FollowThemeAndDimRules) {
  const ColorCase& c = GetParam();
  FramePane p(2, 10);
  p.feed(std::string(c.sgr) + "X\x1b[2;1H");
  p.frame();
  const List& theme = p.handle().palette;
  ASSERT_EQ(p.quads(0).size(), 1u);
  const CellText& glyph = p.quads(0)[0];
  const Rgba8 fg = c.fg_entry == size_t(-1) ? c.fg_rgb : to_rgba8(theme[c.fg_entry]);
  EXPECT_EQ(Rgba8({glyph.color[0], glyph.color[1], glyph.color[2], glyph.color[3]}), fg);
  const CellBg bg = p.bg(0, 0);
  if (c.bg_entry) {
    const Rgba8 want = to_rgba8(theme[*c.bg_entry]);
    EXPECT_EQ(bg, (CellBg{want[0], want[1], want[2], 255}));
  } else {
    EXPECT_EQ(bg, CellBg{});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CellColors,
    ::testing::Values(ColorCase{"plain", "", 256, {}, {}},
                      ColorCase{"dim_named_red", "\x1b[2;31m", 260, {}, {}},
                      ColorCase{"dim_palette_1", "\x1b[2;38;5;1m", 260, {}, {}},
                      ColorCase{"dim_bright_red", "\x1b[2;91m", 1, {}, {}},
                      ColorCase{"dim_foreground", "\x1b[2m", 268, {}, {}},
                      ColorCase{"bold_keeps_colour", "\x1b[1;31m", 1, {}, {}},
                      ColorCase{"dim_rgb", "\x1b[2;38;2;100;200;255m", size_t(-1), {66, 132, 168, 255}, {}},
                      ColorCase{"inverse_defaults", "\x1b[7m", 257, {}, 256},
                      ColorCase{"palette_background", "\x1b[44m", 256, {}, 4},
                      ColorCase{"inverse_dim_named", "\x1b[2;7;32m", 257, {}, 261},
                      ColorCase{"inverse_dim_bold_palette", "\x1b[1;2;7;38;5;2m", 257, {}, 2},
                      ColorCase{"inverse_dim_palette", "\x1b[2;7;38;5;2m", 257, {}, 261}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CellColors, SelectionAndSearchColoursWinOverTheCell) {
  FramePane p(3, 10);
  p.feed("\x1b[31mabcdef\x1b[0m\x1b[3;1H");
  p.update();
  p.rs().selection = SnapshotSelection{0, 0, 0, 1, SnapshotSelection::kStream};
  const bl_search_span_t spans[] = {{0, 3, 4, 0}, {0, 5, 99, 1}, {0, 9, 2, 0}, {1, 0, 9, 1}};
  p.params.search_spans = spans;
  p.params.search_span_count = 4;
  p.draw();
  const Bl& h = p.handle();
  auto bg = [](const ColorArray& c) {
    const Rgba8 v = to_rgba8(c);
    return CellBg{v[0], v[1], v[2], v[3]};
  };
  EXPECT_EQ(p.bg(0, 0), bg(h.colors.selection_background));
  EXPECT_EQ(p.bg(0, 2), CellBg{});  // default background: none
  EXPECT_EQ(p.bg(0, 3), bg(kSearchMatchBg));
  EXPECT_EQ(p.bg(0, 5), bg(kFocusedMatchBg));
  EXPECT_EQ(p.bg(0, 9), bg(kFocusedMatchBg)) << "hi clamped to the last column";
  std::map<uint16_t, Rgba8> fg;
  for (const CellText& t : p.quads(0)) fg[t.grid_pos[0]] = {t.color[0], t.color[1], t.color[2], t.color[3]};
  EXPECT_EQ(fg[0], to_rgba8(h.colors.selection_foreground));
  EXPECT_EQ(fg[2], to_rgba8(h.palette[1]));
  EXPECT_EQ(fg[3], to_rgba8(kSearchMatchFg));
  EXPECT_EQ(fg[5], to_rgba8(kFocusedMatchFg));
}

TEST(CellColors, UnderlineTakesItsOwnColourAndStrikethroughDoesNot) {
  FramePane p(2, 10);
  p.feed("\x1b[4;9;31;58;5;2mX\x1b[0m\x1b[2;1H");
  p.frame();
  const auto& q = p.quads(0);
  ASSERT_EQ(q.size(), 3u);  // underline, glyph, strikethrough in that order
  const List& theme = p.handle().palette;
  auto color = [](const CellText& t) { return Rgba8{t.color[0], t.color[1], t.color[2], t.color[3]}; };
  EXPECT_EQ(color(q[0]), to_rgba8(theme[2]));
  EXPECT_EQ(color(q[1]), to_rgba8(theme[1]));
  EXPECT_EQ(color(q[2]), to_rgba8(theme[1]));
  EXPECT_EQ(q[0].glyph_size[1], 1u) << "single underline, thickness max(round(0.075 x 14), 1)";
}

TEST(CellColors, ConcealedTextKeepsItsBackgroundAndDrawsNothingElse) {
  FramePane p(2, 10);
  // Visible, concealed with every decoration, a concealed wide character, then visible again.
  p.feed("a\x1b[8;4;9;44mbc中\x1b[28md\x1b[0m\x1b[2;1H");
  p.frame();
  std::vector<uint16_t> columns;
  for (const CellText& t : p.quads(0)) columns.push_back(t.grid_pos[0]);
  // d keeps its underline and strikethrough: concealing ended before it.
  EXPECT_EQ(columns, (std::vector<uint16_t>{5, 0, 5, 5}));
  const Rgba8 blue = to_rgba8(p.handle().palette[4]);
  for (size_t c = 1; c <= 5; ++c) EXPECT_EQ(p.bg(0, c), (CellBg{blue[0], blue[1], blue[2], 255})) << c;
}

// ---- cursor and uniforms ----

TEST(FrameUniforms, BlockCursorSwapsColoursOthersSwitchTheSwapOff) {
  struct Case {
    const char* name;
    const char* shape;
    bool focused;
    bool block;
  };
  const Case cases[] = {{"block", "\x1b[2 q", true, true},
                        {"beam", "\x1b[6 q", true, false},
                        {"underline", "\x1b[4 q", true, false},
                        {"unfocused_hollow", "\x1b[2 q", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FramePane p(4, 10);
    p.feed(std::string(c.shape) + "ab\x1b[3;5H");
    p.params.focused = c.focused;
    p.frame();
    const GridUniforms& u = p.stats().uniforms;
    if (c.block) {
      EXPECT_EQ(u.cursor_pos[0], 4u);
      EXPECT_EQ(u.cursor_pos[1], 2u);
      EXPECT_FLOAT_EQ(u.cursor_color[0], p.handle().colors.background[0]);
      EXPECT_FLOAT_EQ(u.cursor_bg_color[0], 0xF7 / 255.0f);
      EXPECT_FLOAT_EQ(u.cursor_bg_color[3], 1.0f);
      ASSERT_EQ(p.g().text_lists().front().size(), 1u);  // the under-layer
      EXPECT_TRUE(p.g().text_lists().back().empty());
    } else {
      EXPECT_EQ(u.cursor_pos[0], 0xFFFFFFFFu);
      EXPECT_EQ(u.cursor_pos[1], 0xFFFFFFFFu);
      EXPECT_EQ(u.cursor_color[3], 0.0f);
      EXPECT_EQ(u.cursor_bg_color[3], 0.0f);
      ASSERT_EQ(p.g().text_lists().back().size(), 1u);  // the over-layer
      EXPECT_EQ(p.g().text_lists().back()[0].bools, BOOL_IS_CURSOR_GLYPH);
    }
    EXPECT_EQ(u.grid_size[0], 10u);
    EXPECT_EQ(u.grid_size[1], 4u);
    EXPECT_FLOAT_EQ(u.projection[0], 2.0f / 1200);
    EXPECT_FLOAT_EQ(u.projection[5], -2.0f / 800);
  }
}

TEST(FrameUniforms, CursorOnAWideCharacterCoversBothItsCells) {
  struct Case {
    const char* name;
    const char* shape;
    bool focused;
    bool over;      // drawn in the over-layer
    uint16_t span;  // cells wide on the wide character
  };
  const Case cases[] = {{"block", "\x1b[2 q", true, false, 2},
                        {"unfocused_hollow", "\x1b[2 q", false, true, 2},
                        {"underline", "\x1b[4 q", true, true, 2},
                        {"beam", "\x1b[6 q", true, true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cursor_width = [&](const char* where) {
      FramePane p(2, 10);
      p.feed(std::string(c.shape) + "a\xe4\xb8\xad" + "b" + where);
      p.params.focused = c.focused;
      p.frame();
      const auto& layer = c.over ? p.g().text_lists().back() : p.g().text_lists().front();
      return layer.size() == 1 ? uint32_t(layer[0].glyph_size[0]) : 0u;
    };
    const uint32_t narrow = cursor_width("\x1b[1;1H");
    ASSERT_GT(narrow, 0u);
    EXPECT_EQ(cursor_width("\x1b[1;2H"), narrow * c.span) << "on the character";
    EXPECT_EQ(cursor_width("\x1b[1;3H"), narrow * c.span) << "on its right half";
    EXPECT_EQ(cursor_width("\x1b[1;4H"), narrow);
  }
}

TEST(CursorStyleDecision, Table) {
  struct Case {
    bool visible, focused, blink_visible, blinking, preedit;
    uint8_t shape;
    std::optional<CursorStyle> want;
  };
  const Case cases[] = {
      {true, true, true, false, false, kShapeBlock, CursorStyle::Block},
      {true, true, true, false, false, kShapeUnderline, CursorStyle::Underline},
      {true, true, true, false, false, kShapeBeam, CursorStyle::Beam},
      {true, false, true, false, false, kShapeBeam, CursorStyle::Hollow},
      {true, true, false, true, false, kShapeBlock, std::nullopt},   // blink, invisible phase
      {true, true, false, false, false, kShapeBlock, CursorStyle::Block},  // phase ignored without blink
      {false, true, true, false, false, kShapeBlock, std::nullopt},
      {true, true, true, false, false, kShapeHidden, std::nullopt},
      {false, false, false, true, true, kShapeHidden, CursorStyle::Block},  // pre-edit always brings a block
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(cursor_render_style(c.visible, c.focused, c.blink_visible, c.blinking, c.preedit, c.shape), c.want)
        << "case " << i;
  }
}

TEST(Preedit, BoxEndsAtTheRightEdgeAndBringsABlockCursor) {
  FramePane p(3, 10);
  bl_set_grid_padding(p.bl, 0, 4, 0, 0, 6);
  p.feed("\x1b[2;9H");
  p.params.preedit = "preedit";
  p.params.focused = 0;
  p.frame();
  const auto& instances = p.handle().core->renderer().frame.instances;
  ASSERT_EQ(instances.size(), 2u);  // the box and the line under it
  const CellMetrics m = compute_cell_metrics(p.handle().core->font_library(), 14, 1, 1);
  const float right = 6 + 10 * m.cell_width;
  EXPECT_NEAR(instances[0].pos[0] + instances[0].size[0], right, 0.01);
  EXPECT_GT(instances[0].size[0], 2 * m.cell_width);
  EXPECT_FLOAT_EQ(instances[0].pos[1], 4 + m.cell_height);
  EXPECT_EQ(p.stats().uniforms.cursor_pos[0], 8u);  // block although the pane is unfocused

  // Not valid UTF-8: no pre-edit at all.
  p.params.preedit = "\xff";
  p.draw();
  EXPECT_TRUE(p.handle().core->renderer().frame.instances.empty());
  EXPECT_EQ(p.stats().uniforms.cursor_pos[0], 0xFFFFFFFFu);
}

TEST(Preedit, NarrowTextGetsAOneCellBox) {
  FramePane p(3, 10);
  p.feed("\x1b[2;3H");
  p.params.preedit = "i";
  p.frame();
  const auto& instances = p.handle().core->renderer().frame.instances;
  ASSERT_EQ(instances.size(), 2u);
  const CellMetrics m = compute_cell_metrics(p.handle().core->font_library(), 14, 1, 1);
  EXPECT_FLOAT_EQ(instances[0].pos[0], 2 * m.cell_width);
  // At least one cell; the letter's own advance (8.2 px here) where it is wider.
  EXPECT_GE(instances[0].size[0], m.cell_width);
  EXPECT_LT(instances[0].size[0], m.cell_width + 1);
}

TEST(Preedit, TextWiderThanTheGridStartsAtTheLeftEdge) {
  FramePane p(3, 4);
  p.feed("\x1b[2;3H");
  p.params.preedit = "much too long";
  p.frame();
  const auto& instances = p.handle().core->renderer().frame.instances;
  ASSERT_EQ(instances.size(), 2u);
  EXPECT_FLOAT_EQ(instances[0].pos[0], 0);
}

// ---- glyph placement ----

TEST(GlyphPlacement, ALineHeightChangeMovesGlyphsWithoutAnAtlasReset) {
  FramePane p(2, 10);
  p.feed("A\x1b[2;1H");
  p.frame();
  ASSERT_EQ(p.quads(0).size(), 1u);
  const int16_t before = p.quads(0)[0].bearings[1];
  const uint32_t h1 = compute_cell_metrics(p.handle().core->font_library(), 14, 1, 1).cell_height_px;

  bl_set_font_size(p.bl, 14, 1.5f);
  bl_grid_request_full_rebuild(p.grid);
  p.draw();
  ASSERT_EQ(p.quads(0).size(), 1u);
  const uint32_t h2 = compute_cell_metrics(p.handle().core->font_library(), 14, 1.5f, 1).cell_height_px;
  ASSERT_NE(h1, h2);
  // The baseline stays the ascent below the cell's top, so the bearing from the bottom grows.
  EXPECT_EQ(p.quads(0)[0].bearings[1] - before, int(h2) - int(h1));
}

TEST(GlyphPlacement, SpritesComeFromTheSpriteKeyAndFillTheCell) {
  FramePane p(2, 10);
  p.feed("\xe2\x94\x80\x1b[2;1H");  // U+2500
  p.frame();
  ASSERT_EQ(p.quads(0).size(), 1u);
  const CellText& q = p.quads(0)[0];
  const uint32_t ch = compute_cell_metrics(p.handle().core->font_library(), 14, 1, 1).cell_height_px;
  const auto slot = p.g().lookup_glyph({kSpriteKey, 0x2500, uint16_t(ch)});
  ASSERT_TRUE(slot);
  EXPECT_EQ(q.glyph_pos[0], slot->x);
  EXPECT_EQ(q.glyph_pos[1], slot->y);
  EXPECT_EQ(q.bearings[1], int16_t(ch));
  EXPECT_TRUE(p.runs().empty());
}

TEST(GlyphPlacement, EmojiGoesToTheColourAtlasInWhite) {
  FramePane p(2, 10);
  p.feed("\xf0\x9f\x98\x80\x1b[2;1H");  // U+1F600
  p.frame();
  ASSERT_EQ(p.quads(0).size(), 1u);
  const CellText& q = p.quads(0)[0];
  EXPECT_EQ(q.atlas, ATLAS_COLOR);
  EXPECT_EQ(Rgba8({q.color[0], q.color[1], q.color[2], q.color[3]}), (Rgba8{255, 255, 255, 255}));
}

// A letter's marks stack over it as the font places them, each above the one before, and none
// reaches into a neighbouring cell: on a narrow and a wide letter (one whose font does not attach
// the mark, which it then lays out past the letter's advance), in the last columns, in
// right-to-left text, whose marks come before their letter, at sizes where the letter's advance
// falls short of its cells by more or less, and with contextual alternates off.
TEST(GlyphPlacement, MarksStackOverTheirLetterInsideItsCells) {
  const struct {
    const char* text;
    uint16_t column;
    int span;
    size_t marks;
  } cases[] = {
      {"xe\xcc\x81 x", 1, 1, 1},
      {"xe\xcc\x81\xcc\x81 x", 1, 1, 2},
      {"xe\xcc\x81\xcc\x81\xcc\x81 x", 1, 1, 3},
      {"\x1b[1;10He\xcc\x81\xcc\x81\xcc\x81", 9, 1, 3},
      {"x\xe4\xb8\xad\xcc\x81\xcc\x81 x", 1, 2, 2},  // U+4E2D
      {"x\xea\xb0\x80\xcc\x81 x", 1, 2, 1},          // U+AC00
      {"x\xea\xb0\x80\xcc\x81\xcc\x88x", 1, 2, 2},  // U+AC00, acute and diaeresis
      {"\x1b[1;9H\xea\xb0\x80\xcc\x81", 8, 2, 1},    // in the last two columns
      {"x\xef\xbc\xa1\xcc\x81 x", 1, 2, 1},          // U+FF21
      {"x\xe3\x81\x8b\xcc\x81 x", 1, 2, 1},          // U+304B
      {"\xd7\xa9\xd7\x81\xd7\x90", 0, 1, 1},           // right to left: shin with its dot before alef
  };
  for (const char* features : {"", "calt=0"})
  for (const float size : {12.0f, 13.0f, 14.0f, 15.0f, 16.0f})
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(size) + " " + features);
    FramePane p(2, 10, size);
    if (*features) {
      const bl_font_config_t font{"", "", "", "", features};
      bl_set_font(p.bl, &font);
    }
    p.feed(c.text);
    p.feed("\x1b[2;1H");
    p.frame();
    const int cw = int(compute_cell_metrics(p.handle().core->font_library(), size, 1, 1).cell_width_px);
    std::vector<CellText> at;
    for (const CellText& q : p.quads(0))
      if (q.grid_pos[0] == c.column) at.push_back(q);
    ASSERT_FALSE(at.empty());
    for (const CellText& q : at) {
      EXPECT_GE(q.bearings[0], -1);
      EXPECT_LE(q.bearings[0] + int(q.glyph_size[0]), c.span * cw + 1);
    }
    // A font with the letter and its first mark in one glyph draws the rest over it.
    if (c.span == 1 && c.marks > 1) {
      ASSERT_EQ(at.size(), c.marks);
      for (size_t i = 1; i < at.size(); ++i) EXPECT_GT(at[i].bearings[1], at[i - 1].bearings[1]) << "mark " << i;
    }
  }
}

// A letter from a fallback face that is wider than its cell, upright or slanted: its marks,
// placed by that face for its own width, are moved inside the letter's cell, off the neighbours.
TEST(GlyphPlacement, MarksOfALetterWiderThanItsCellStayInIt) {
  const struct {
    const char* sgr;
    const char* letter;
    const char* marks;
  } cases[] = {
      {"\x1b[3m", "\xe2\x98\x85", "\xcc\x81"},          // U+2605, acute
      {"\x1b[3m", "\xe2\x98\x85", "\xcc\xa3"},          // dot below
      {"\x1b[3m", "\xe2\x9d\xa4", "\xcc\x88\xcc\x81"},  // U+2764, diaeresis and acute
      {"\x1b[3m", "\xd7\xa9", "\xcc\x81"},              // U+05E9
      {"\x1b[1;3m", "\xd5\xa1", "\xcc\x88"},            // U+0561
      {"\x1b[1;3m", "\xd5\xa1", "\xe2\x83\x97"},        // combining right arrow above
  };
  for (const float scale : {1.0f, 2.0f})
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sgr + 1) + c.letter + c.marks + " at scale " + std::to_string(scale));
    // The letter's own quad, drawn without marks, is told apart by its size and place.
    int cw = 0;
    auto quads = [&](const char* marks) {
      FramePane p(2, 10, 13, scale);
      cw = int(compute_cell_metrics(p.handle().core->font_library(), 13, 1, scale).cell_width_px);
      p.feed(std::string(c.sgr) + "x" + c.letter + marks + "  x\x1b[2;1H");
      p.frame();
      std::vector<std::array<int, 2>> out;
      for (const CellText& q : p.quads(0))
        if (q.grid_pos[0] == 1) out.push_back({q.bearings[0], q.bearings[0] + int(q.glyph_size[0])});
      return out;
    };
    const auto letter = quads("");
    ASSERT_EQ(letter.size(), 1u);
    size_t marks = 0;
    for (const auto& q : quads(c.marks)) {
      if (q == letter[0]) continue;
      ++marks;
      EXPECT_GE(q[0], -1);
      EXPECT_LE(q[1], cw + 1);
    }
    EXPECT_GT(marks, 0u);
  }
}

// An emoji laid out in one cell is cut to it, as the software renderer cuts it, and leaves the
// next character uncovered; a wide one keeps both its cells.
TEST(GlyphPlacement, EmojiStayInTheirCells) {
  FramePane p(2, 10);
  p.feed("\xf0\x9f\x87\xa6x\xf0\x9f\x98\x80x\x1b[2;1H");  // U+1F1E6, U+1F600
  p.frame();
  const auto m = compute_cell_metrics(p.handle().core->font_library(), 14, 1, 1);
  const int cw = int(m.cell_width_px), ch = int(m.cell_height_px);
  std::map<int, CellText> colour;
  for (const CellText& q : p.quads(0))
    if (q.atlas == ATLAS_COLOR) colour[q.grid_pos[0]] = q;
  ASSERT_EQ(colour.size(), 2u);
  for (const auto& [column, q] : colour) {
    SCOPED_TRACE(column);
    const int span = column == 0 ? 1 : 2;
    EXPECT_GE(q.bearings[0], 0);
    EXPECT_LE(q.bearings[0] + int(q.glyph_size[0]), span * cw);
    EXPECT_LE(q.bearings[1], ch);
    EXPECT_GE(q.bearings[1] - int(q.glyph_size[1]), 0);
  }
  EXPECT_GT(int(colour[2].glyph_size[0]), cw);
}

// Both grid back ends, by their pixels: three stacked acutes rise above their letter's cell and
// none falls in the cell before it (a face whose marks hang left of their origin put them there);
// a narrow emoji colours its own cell and not the letter after.
TEST(GlyphPlacement, BothGridBackEndsDrawStackedMarksAndANarrowEmojiInTheirCells) {
  for (const char* family : {"", "JetBrains Mono"})
  for (const bool gpu : {false, true}) {
    SCOPED_TRACE(std::string(gpu ? "gpu " : "cpu ") + family);
    FramePane p(3, 10, 14, 1, 1, gpu);
    ASSERT_NE(p.bl, nullptr);
    if (*family) {
      const bl_font_config_t font{family, "", "", "", ""};
      bl_set_font(p.bl, &font);
    }
    p.feed("\r\n e\xcc\x81\xcc\x81\xcc\x81 \xf0\x9f\x87\xa6x\x1b[3;1H");  // U+1F1E6 in column 3
    p.frame();
    ASSERT_FALSE(p.pixels.empty());
    const auto m = compute_cell_metrics(p.handle().core->font_library(), 14, 1, 1);
    const int cw = int(m.cell_width_px), ch = int(m.cell_height_px);
    auto count = [&](int column, int y0, int y1, bool chromatic) {
      int n = 0;
      for (int y = y0; y < y1; ++y)
        for (int x = column * cw; x < (column + 1) * cw; ++x) {
          const uint32_t px = p.pixel(uint32_t(x), uint32_t(y));
          const int r = int(px >> 16 & 255), g = int(px >> 8 & 255), b = int(px & 255);
          n += chromatic ? std::max({r, g, b}) - std::min({r, g, b}) > 40 : r + g + b > 150;
        }
      return n;
    };
    EXPECT_GT(count(1, ch / 2, ch, false), 3) << "marks above the letter's cell";
    EXPECT_EQ(count(0, 0, 2 * ch, false), 0) << "the cell before";
    EXPECT_GT(count(3, ch, 2 * ch, true), 5) << "the emoji";
    EXPECT_EQ(count(4, ch, 2 * ch, true), 0) << "the letter after it";
  }
}

// Ink that reaches past its row (a letter's stacked marks) under frames clipped to the rows that
// changed, as the pane host clips them: a redraw of the row above keeps the marks, and the tall
// row's own change draws and wipes its ink whole, however far it reaches.
TEST(GlyphPlacement, InkPastItsRowSurvivesAndFollowsClippedFrames) {
  for (const char* family : {"", "JetBrains Mono"})
  for (const bool gpu : {false, true}) {
    SCOPED_TRACE(std::string(gpu ? "gpu " : "cpu ") + family);
    FramePane p(8, 10, 14, 1, 1, gpu);
    ASSERT_NE(p.bl, nullptr);
    if (*family) {
      const bl_font_config_t font{family, "", "", "", ""};
      bl_set_font(p.bl, &font);
    }
    const auto m = compute_cell_metrics(p.handle().core->font_library(), 14, 1, 1);
    const int cw = int(m.cell_width_px), ch = int(m.cell_height_px);
    // Lit pixels over the letter's column and its neighbours in rows [r0, r1).
    auto ink = [&](int r0, int r1) {
      int n = 0;
      for (int y = r0 * ch; y < r1 * ch; ++y)
        for (int x = 0; x < 3 * cw; ++x) {
          const uint32_t px = p.pixel(uint32_t(x), uint32_t(y));
          n += int(px >> 16 & 255) + int(px >> 8 & 255) + int(px & 255) > 150;
        }
      return n;
    };
    // The next frame clipped to rows [r0, r1) of the grid.
    auto clipped = [&](const char* bytes, int r0, int r1) {
      p.feed(bytes);
      p.update();
      bl_clip_next_frame(p.bl, uint32_t(r0 * ch), uint32_t((r1 - r0) * ch));
      p.draw();
    };
    p.feed("\x1b[8;1H");
    p.frame();
    std::string tall = "\x1b[7;2He";
    for (int i = 0; i < 30; ++i) tall += "\xcc\x81";
    clipped((tall + "\x1b[8;1H").c_str(), 5, 8);
    const int high = ink(0, 5);
    EXPECT_GT(high, 10) << "marks beyond the rows around theirs";
    uint32_t first = 0, count = 0;
    bl_last_frame_rows(p.bl, &first, &count);
    if (gpu) {
      EXPECT_LT(first, uint32_t(5 * ch));
    }

    const int near = ink(5, 6);
    ASSERT_GT(near, 3);
    clipped("\x1b[6;8Hx\x1b[8;1H", 5, 6);
    EXPECT_EQ(ink(5, 6), near) << "the row above redrawn alone";
    EXPECT_EQ(ink(0, 5), high);

    clipped("\x1b[7;1H\x1b[2K\x1b[8;1H", 5, 8);
    EXPECT_EQ(ink(0, 7), 0) << "the marks wiped";
  }
}

// ---- images ----

TEST(FrameImages, OverlaysSetOnTheHandleAreDrawnWithTheSurfaceFrame) {
  FramePane p(3, 10);
  const uint8_t green[4] = {0, 255, 0, 255};
  bl_image_upload(p.bl, 3, 1, 1, green, 4);
  const bl_image_overlay_t over{3, 100, 50, 20, 10, 0, 0, 0, 1, 1};
  const bl_image_overlay_t missing{9, 0, 0, 20, 10, 0, 0, 0, 1, 1};  // no such image: skipped
  const bl_image_overlay_t both[2] = {over, missing};
  bl_image_set_overlays(p.bl, both, 2);
  p.frame();
  EXPECT_EQ(p.pixel(110, 55), 0x00FF00u);
  EXPECT_NE(p.pixel(5, 5), 0x00FF00u);

  bl_image_set_overlays(p.bl, nullptr, 0);
  p.frame();
  EXPECT_NE(p.pixel(110, 55), 0x00FF00u);
}

}  // namespace
}  // namespace kel::testing
