/*
 * Exercises the terminal grid and its rows by setting fields directly and reading them back. A
 * typical test writes text through the cursor template with put_text, scrolls a half-open line
 * range, then reads rows with row_text, where negative lines are history and -1 is the newest. The
 * recurring subject is bookkeeping: history size, discarded lines and display offset must move
 * together so that an absolute line number keeps naming the same text. Later tests cover clearing
 * and measuring single rows, walking cells across the history boundary, and the damage flags.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grid/alloc_counter.hpp"
#include "grid/grid_util.hpp"
#include "support/log.hpp"
#include "vt/crosswords/grid.hpp"

namespace kel {
namespace {

using test::put_text;
using test::row_text;

LineRange full(const Grid& g) { return {0, Line(g.screen_lines)}; }

// Numbers every screen line: "L0", "L1", ...
void number_lines(Grid& g, const std::string& prefix = "L") {
  // Writes just the cells under each label and leaves the rest of the row, so call it on blank
  // rows; longer old text would show after the label.
  for (Line l = 0; l < Line(g.screen_lines); ++l) put_text(g, l, 0, prefix + std::to_string(l));
}

TEST(Grid, NewGrid) {
  Grid g(24, 80, 10000);
  EXPECT_EQ(g.storage.slots.size(), 24u);
  EXPECT_EQ(g.total_lines(), 24u);
  EXPECT_EQ(g.history_size(), 0u);
  EXPECT_EQ(g[0].size(), 80u);
  // A fresh row starts dirty, down to the last screen line.
  EXPECT_TRUE(g[23].dirty);
  EXPECT_EQ(g.cursor.point, Point{});
  EXPECT_EQ(g.cursor.charsets[3], StandardCharset::Ascii);
  EXPECT_FALSE(g.line_remap.has_value());
  // An absolute line is discarded lines plus history size plus the screen line, here 0 + 0 + 0.
  EXPECT_EQ(g.absolute_line(0), 0u);
}

TEST(Grid, HistoryGrowthAndDiscardedLines) {
  struct Case {
    const char* name;
    size_t lines;
    size_t limit;
    std::vector<size_t> scrolls;  // full-screen scrolls, by this many lines each
    size_t history;
    // Lines that left the screen but are not in the history. A scroll by 4 with a limit of 3 keeps
    // 3 and discards 1; with a limit of 0 every scrolled line counts as discarded.
    uint64_t discarded;
  };
  const Case cases[] = {
      {"below the limit", 24, 10000, {1, 1, 1, 1, 1}, 5, 0},
      {"at the limit", 24, 10, std::vector<size_t>(15, 1), 10, 5},
      {"no history (alternate screen)", 24, 0, std::vector<size_t>(7, 1), 0, 7},
      {"multi-line scroll crossing the limit", 5, 3, {4}, 3, 1},
      {"count clamped to the screen", 5, 100, {9}, 5, 0},
      {"a zero count scrolls nothing", 5, 100, {0}, 0, 0},
      {"growth past one step of the ring", 3, 2500, std::vector<size_t>(2400, 1), 2400, 0},
  };
  for (const auto& c : cases) {
    Grid g(c.lines, 10, c.limit);
    for (size_t n : c.scrolls) g.scroll_up(full(g), n);
    EXPECT_EQ(g.history_size(), c.history) << c.name;
    EXPECT_EQ(g.discarded_lines, c.discarded) << c.name;
    // The ring grows in steps, so it may hold more slots than lines in use, but never fewer.
    EXPECT_GE(g.storage.slots.size(), g.total_lines()) << c.name;
  }
}

TEST(Grid, ScrolledLinesEnterHistoryInOrder) {
  Grid g(3, 10, 4);
  number_lines(g);
  // Pushes L0 out and leaves L1, L2 and a blank bottom line, which then takes L3. The scroll by 2
  // below sends L1 and L2 after it, in that order.
  g.scroll_up(full(g), 1);
  put_text(g, 2, 0, "L3");
  g.scroll_up(full(g), 2);
  EXPECT_EQ(row_text(g, -3), "L0");
  EXPECT_EQ(row_text(g, -2), "L1");
  EXPECT_EQ(row_text(g, -1), "L2");
  EXPECT_EQ(row_text(g, 0), "L3");
  EXPECT_EQ(row_text(g, 1), "");
  EXPECT_EQ(row_text(g, 2), "");
  // Filling past the limit drops the oldest lines.
  g.scroll_up(full(g), 2);
  // Three history lines plus L3 and a blank make five against a limit of 4, so L0 goes. The
  // history is now L1, L2, L3 and a blank.
  EXPECT_EQ(g.history_size(), 4u);
  EXPECT_EQ(g.discarded_lines, 1u);
  EXPECT_EQ(row_text(g, -4), "L1");
  EXPECT_EQ(row_text(g, -2), "L3");
}

TEST(Grid, RingGrowsInStepsAndFullHistoryScrollAllocatesNothing) {
  Grid g(24, 80, 2500);
  g.scroll_up(full(g), 1);
  // The 24 slots were all on screen, so the first history line forces growth, by a whole step
  // rather than by one slot.
  EXPECT_EQ(g.storage.slots.size(), 24u + Storage::kGrowStep);
  // Together with the scroll above this makes 3001 lines: 2500 fill the history and 501 are
  // discarded, which the final count relies on.
  for (int i = 0; i < 3000; ++i) g.scroll_up(full(g), 1);
  ASSERT_EQ(g.history_size(), 2500u);
  const size_t slots = g.storage.slots.size();
  // The address is kept as well as the size, since a reallocation to the same size would show only
  // here.
  const Row* data = g.storage.slots.data();

  // Counting starts once the history is full. From then on each scroll must recycle the oldest
  // row, and the text is passed as a string_view, so the loop itself allocates nothing.
  test::AllocationCount count;
  for (int i = 0; i < 5000; ++i) {
    put_text(g, 23, 0, "some output on the bottom line");
    g.scroll_up(full(g), 1);
  }
  EXPECT_EQ(count.since(), 0u);
  EXPECT_EQ(g.storage.slots.size(), slots);
  EXPECT_EQ(g.storage.slots.data(), data);
  EXPECT_EQ(g.discarded_lines, 501u + 5000u);
}

TEST(Grid, AbsoluteLineFollowsTheRow) {
  Grid g(4, 10, 3);
  put_text(g, 2, 0, "mark");
  const uint64_t abs = g.absolute_line(2);
  for (Line moved = 1; moved <= 6; ++moved) {
    g.scroll_up(full(g), 1);
    // The row lives through five scrolls, ending at line -3, the oldest the limit allows. The
    // sixth discards it, so there is no text left to compare.
    if (2 - moved >= g.topmost_line()) {
      EXPECT_EQ(g.absolute_line(2 - moved), abs);
      EXPECT_EQ(row_text(g, 2 - moved), "mark");
    }
  }
  EXPECT_EQ(g.discarded_lines, 3u);
  // 64-bit: a flood beyond 2^32 lines does not wrap the anchors.
  g.discarded_lines = (uint64_t(1) << 32) + 5;
  EXPECT_EQ(g.absolute_line(0), (uint64_t(1) << 32) + 5 + 3);
  g.scroll_up(full(g), 1);
  EXPECT_EQ(g.discarded_lines, (uint64_t(1) << 32) + 6);
}

TEST(Grid, DisplayOffsetStaysOnItsText) {
  Grid g(5, 10, 20);
  for (int i = 0; i < 10; ++i) {
    put_text(g, 4, 0, "T" + std::to_string(i));
    g.scroll_up(full(g), 1);
  }
  g.display_offset = 3;
  const std::string top = row_text(g, -3);
  for (size_t step = 1; step <= 20; ++step) {
    g.scroll_up(full(g), 1);
    // The offset grows by one per scroll to keep T3 in view. At step 17 it reaches 20, the oldest
    // history line, and the next scroll drops T3.
    const size_t expected = std::min<size_t>(3 + step, 20);
    ASSERT_EQ(g.display_offset, expected);
    if (3 + step <= 20) {
      EXPECT_EQ(row_text(g, -Line(g.display_offset)), top) << step;
    }
  }
  // At the limit the offset stays and the text under the view moves.
  EXPECT_EQ(g.display_offset, 20u);
  // A view at the bottom stays at the bottom.
  g.display_offset = 0;
  g.scroll_up(full(g), 1);
  EXPECT_EQ(g.display_offset, 0u);
}

TEST(Grid, RegionScrollNeverTouchesHistoryOrView) {
  Grid g(6, 10, 100);
  // Gives the history two lines, so that a display offset of 1 is in range and any change to
  // either number would show.
  g.scroll_up(full(g), 2);
  number_lines(g);
  g.display_offset = 1;
  g.scroll_up({2, 5}, 1);
  EXPECT_EQ(g.history_size(), 2u);
  EXPECT_EQ(g.display_offset, 1u);
  // L2 is overwritten inside the region and never was a history line, so it does not count as
  // discarded. Counting it would shift the absolute lines of text that did not move.
  EXPECT_EQ(g.discarded_lines, 0u);
  const std::vector<std::string> want = {"L0", "L1", "L3", "L4", "", "L5"};
  for (Line l = 0; l < 6; ++l) EXPECT_EQ(row_text(g, l), want[l]) << l;
  for (Line l = 2; l < 5; ++l) EXPECT_TRUE(g[l].dirty);
}

TEST(Grid, RegionScrollByItsHeightOrMoreClearsIt) {
  // The region is three lines high: its exact height, one more, and far more must end the same,
  // with the count clamped so that L1 and L5 are untouched.
  for (size_t n : {3u, 4u, 50u}) {
    Grid g(6, 10, 100);
    number_lines(g);
    g.scroll_up({2, 5}, n);
    const std::vector<std::string> want = {"L0", "L1", "", "", "", "L5"};
    for (Line l = 0; l < 6; ++l) EXPECT_EQ(row_text(g, l), want[l]) << n << " line " << l;
    EXPECT_EQ(g.history_size(), 0u);
  }
}

TEST(Grid, TopRegionFeedsHistoryAndKeepsLinesBelow) {
  Grid g(6, 10, 100);
  number_lines(g);
  g.scroll_up({0, 4}, 2);
  EXPECT_EQ(g.history_size(), 2u);
  EXPECT_EQ(row_text(g, -2), "L0");
  EXPECT_EQ(row_text(g, -1), "L1");
  const std::vector<std::string> want = {"L2", "L3", "", "", "L4", "L5"};
  for (Line l = 0; l < 6; ++l) EXPECT_EQ(row_text(g, l), want[l]) << l;

  // Without a history the same scroll drops the lines.
  Grid alt(6, 10, 0);
  number_lines(alt);
  alt.scroll_up({0, 4}, 2);
  EXPECT_EQ(alt.history_size(), 0u);
  // Unlike a region that starts lower down, lines leaving at the top count as discarded even when
  // no history can take them.
  EXPECT_EQ(alt.discarded_lines, 2u);
  for (Line l = 0; l < 6; ++l) EXPECT_EQ(row_text(alt, l), want[l]) << l;
}

TEST(Grid, ScrollDown) {
  struct Case {
    const char* name;
    LineRange region;
    size_t n;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"whole screen by one", {0, 5}, 1, {"", "L0", "L1", "L2", "L3"}},
      {"inner region by two", {1, 4}, 2, {"L0", "", "", "L1", "L4"}},
      {"count beyond the region", {1, 4}, 9, {"L0", "", "", "", "L4"}},
      {"empty region", {3, 3}, 1, {"L0", "L1", "L2", "L3", "L4"}},
  };
  for (const auto& c : cases) {
    Grid g(5, 10, 100);
    // With two history lines present, a scroll down that pulled lines back out of the history
    // would change its size; blanks must come in at the top instead.
    g.scroll_up(full(g), 2);
    number_lines(g);
    g.display_offset = 2;
    g.scroll_down(c.region, c.n);
    for (Line l = 0; l < 5; ++l) EXPECT_EQ(row_text(g, l), c.want[l]) << c.name << " line " << l;
    EXPECT_EQ(g.history_size(), 2u) << c.name;
    EXPECT_EQ(g.display_offset, 2u) << c.name;
  }
}

TEST(Grid, BlankRowsTakeTheTemplateStyleOnly) {
  Grid g(3, 4, 10);
  Style pen;
  pen.bg = AnsiColor::Indexed(4);
  g.cursor.set_style(pen);
  // Gives the pen's style an id and puts it on the template cell, which is where the scroll takes
  // its fill from.
  g.intern_cursor_style();
  const uint16_t style = g.cursor.template_cell.style_id();
  // Id 0 is the default style; with it the comparisons below could not tell a styled blank from a
  // plain one.
  ASSERT_NE(style, 0);
  // A hyperlink on the template must not spread into blank rows.
  g.cursor.template_cell = g.cursor.template_cell.with_extras_id(g.alloc_extras({{}, nullptr})).with_hyperlink_mark(true);
  g.scroll_up(full(g), 1);
  const Row& row = g[2];
  // Comparing whole cells also proves that the extras id and the hyperlink mark were left out, not
  // just that the style came through.
  for (const Square c : row.cells) EXPECT_EQ(c, Square::character(0, Width::Narrow, style));
  EXPECT_TRUE(row.has_styles);
  EXPECT_FALSE(row.has_extras);
  // The fill does not count as written content, even when it carries a style.
  EXPECT_EQ(row.occupied, 0u);

  // Without arguments this blanks the whole screen, using the same fill as the scroll; the last
  // column shows that it reaches the row's end.
  g.reset_region();
  for (Line l = 0; l < 3; ++l) EXPECT_EQ(g[l].cells[3], Square::character(0, Width::Narrow, style)) << l;
}

TEST(Grid, ClearHistory) {
  Grid g(10, 20, 10000);
  for (int i = 0; i < 5000; ++i) g.scroll_up(full(g), 1);
  g.display_offset = 42;
  g.discarded_lines = 7;
  g.clear_history();
  EXPECT_EQ(g.discarded_lines, 5007u);
  EXPECT_EQ(g.history_size(), 0u);
  EXPECT_EQ(g.display_offset, 0u);
  // The ring gave back what lay unused beyond one growth step.
  EXPECT_LE(g.storage.slots.size(), g.total_lines() + Storage::kGrowStep);
  // The number of rows put aside for reuse is capped, and 5000 freed lines are enough to reach the
  // cap.
  EXPECT_EQ(g.storage.spare.size(), Storage::kMaxSpare);
  // Scrolling afterwards reuses spare rows and works on.
  number_lines(g);
  g.scroll_up(full(g), 1);
  EXPECT_EQ(row_text(g, -1), "L0");
}

TEST(Grid, ResetEmptiesEverything) {
  Grid g(4, 8, 100);
  for (int i = 0; i < 10; ++i) g.scroll_up(full(g), 1);
  number_lines(g);
  g.cursor.point = {2, 3};
  g.cursor.pending_wrap = true;
  g.saved_cursor.point = {1, 1};
  g.display_offset = 5;
  g[1].prompt_mark = 1;
  g[1].has_placeholders = true;
  g.reset();
  EXPECT_EQ(g.history_size(), 0u);
  // The ten history lines become discarded ones; resetting the count to 0 would let new lines
  // reuse old absolute numbers.
  EXPECT_EQ(g.discarded_lines, 10u);
  EXPECT_EQ(g.display_offset, 0u);
  EXPECT_EQ(g.cursor.point, Point{});
  EXPECT_FALSE(g.cursor.pending_wrap);
  EXPECT_EQ(g.saved_cursor.point, Point{});
  for (Line l = 0; l < 4; ++l) {
    EXPECT_EQ(row_text(g, l), "") << l;
    EXPECT_TRUE(g[l].dirty);
    EXPECT_EQ(g[l].prompt_mark, 0);
    EXPECT_FALSE(g[l].has_placeholders);
  }
}

TEST(Row, LineLength) {
  struct Case {
    const char* name;
    std::vector<Square> cells;
    size_t length;
  };
  const Square a = Square::character('a');
  const Square empty{};
  // The length is one past the last cell with a character or extras; background and style alone do
  // not extend it. A wrap mark on the last cell makes it the full width, since the text continues
  // on the next row.
  const Case cases[] = {
      {"empty", {empty, empty, empty, empty}, 0},
      {"text", {a, a, empty, empty}, 2},
      {"colour-only cells are empty", {a, Square::palette_bg(1), Square::rgb_bg({1, 2, 3}), empty}, 1},
      {"styled blank is empty", {a, Square::character(0, Width::Narrow, 5), empty, empty}, 1},
      {"extras without a character count", {empty, Square::character(0, Width::Narrow, 0, 3), empty, empty}, 2},
      {"soft-wrapped row is full width", {a, empty, empty, empty.with_wrap(true)}, 4},
  };
  for (const auto& c : cases) {
    Row row(4);
    for (size_t i = 0; i < c.cells.size(); ++i) row.store(i, c.cells[i]);
    EXPECT_EQ(row.line_length(), c.length) << c.name;
  }
}

TEST(Row, ClearWritesEveryCellWhenTheFillChanged) {
  Row row(6);
  // Cells 2 to 5 are never written. A clear limited to the written prefix would leave them with
  // the old fill, so a changed fill has to reach the whole row.
  row.store(1, Square::character('x'));
  row.clear(Square::character(0, Width::Narrow, 3));
  for (const Square c : row.cells) EXPECT_EQ(c.style_id(), 3);
  EXPECT_TRUE(row.has_styles);
  row.store(0, Square::character('y'));
  // The reverse case: the unwritten tail now holds style 3 and must go back to default cells, and
  // the style flag must drop with it.
  row.clear(Square{});
  for (const Square c : row.cells) EXPECT_EQ(c, Square{});
  EXPECT_FALSE(row.has_styles);
}

// The fill's stores overlap at the end of the row or of the written prefix, their count is
// entered by the width up to Row::kWholeFill cells, and a wider row is filled over its first
// Row::kWholeFill cells whatever was written; any width and prefix, with the fill changed or not,
// must leave every cell the fill.
TEST(Row, ClearLeavesEveryCellTheFillAfterAnyPrefix) {
  const Square fills[] = {Square{}, Square::character(0, Width::Narrow, 3), Square::palette_bg(4)};
  std::vector<size_t> widths;
  // Goes one past kWholeFill to cross from one way of filling to the other; 200 then stands for
  // much wider rows.
  for (size_t n = 1; n <= Row::kWholeFill + 1; ++n) widths.push_back(n);
  widths.push_back(200);
  for (const size_t n : widths) {
    std::vector<size_t> prefixes;
    for (size_t written = 0; written <= n; ++written) {
      // Up to width 40 each prefix is tried. Wider rows take the edges: 0, 1, all but one, all,
      // and the lengths within two of kWholeFill, which keeps the number of combinations low.
      if (n <= 40 || written <= 1 || written + 1 >= n || (written + 2 >= Row::kWholeFill && written <= Row::kWholeFill + 2)) {
        prefixes.push_back(written);
      }
    }
    for (const size_t written : prefixes) {
      for (const Square before : fills) {
        for (const Square fill : fills) {
          Row row(n);
          // Sets what the cells beyond the prefix hold, so the nine pairs of fills cover both an
          // unchanged and a changed tail.
          row.clear(before);
          for (size_t i = 0; i < written; ++i) row.store(i, Square::character(char32_t('a' + i % 26)));
          row.clear(fill);
          for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(row.cells[i], fill) << "width " << n << " written " << written << " cell " << i;
          }
          EXPECT_EQ(row.occupied, 0u);
        }
      }
    }
  }
}

TEST(GridIterator, WalksForwardAndBack) {
  Grid g(3, 4, 10);
  g.scroll_up(full(g), 1);  // one history line
  std::vector<Point> seen;
  auto it = g.iter({0, 2}, {1, 1});
  while (auto c = it.next()) seen.push_back(c->point);
  // The start is excluded and the end included: from {0, 2} the first cell is {0, 3}, and the walk
  // wraps after column 3.
  EXPECT_EQ(seen, (std::vector<Point>{{0, 3}, {1, 0}, {1, 1}}));

  seen.clear();
  auto back = g.iter({0, 1}, {0, 1});
  while (auto c = back.prev()) seen.push_back(c->point);
  // Going back crosses from the screen into the history and stops at its oldest cell. The end
  // point, equal to the start here, does not limit this direction.
  EXPECT_EQ(seen, (std::vector<Point>{{0, 0}, {-1, 3}, {-1, 2}, {-1, 1}, {-1, 0}}));

  // Past the bottom of the screen nothing is yielded.
  auto off = g.iter({2, 3}, {5, 0});
  EXPECT_FALSE(off.next().has_value());

  // The yielded cell is the grid's own.
  put_text(g, 1, 0, "z");
  auto one = g.iter({0, 3}, {1, 0});
  auto c = one.next();
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->cell->codepoint(), U'z');
}

TEST(TermDamageState, NewResetAndFull) {
  TermDamageState d(3);
  EXPECT_TRUE(d.full);
  ASSERT_EQ(d.lines.size(), 3u);
  EXPECT_EQ(d.lines[2].line, 2u);
  d.damage_line(1);
  EXPECT_TRUE(d.lines[1].damaged);
  d.reset();
  EXPECT_FALSE(d.full);
  EXPECT_FALSE(d.lines[1].damaged);
  // Returns whether the state changed: true when it turns full, false when it already was.
  EXPECT_TRUE(d.set_full());
  EXPECT_FALSE(d.set_full());
}

}  // namespace
}  // namespace kel
