#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/terminal.hpp"
#include "grid/alloc_counter.hpp"
#include "support/log.hpp"
#include "vt/crosswords/selection.hpp"

namespace kel {
namespace {

using test::TestTerminal;

// Feeds lines "<prefix>0", "<prefix>1", ... each ended by CR LF.
void feed_lines(TestTerminal& t, int count, const std::string& prefix = "L", int first = 0) {
  std::string text;
  for (int i = first; i < first + count; ++i) text += prefix + std::to_string(i) + "\r\n";
  t.feed(text);
}

// The rows the view shows: screen line l of the view is grid line l - display_offset.
std::vector<std::string> view(const TestTerminal& t) {
  std::vector<std::string> out;
  const Grid& g = t.term.grid;
  for (Line l = 0; l < Line(g.screen_lines); ++l) out.push_back(t.row(l - Line(g.display_offset)));
  return out;
}

// Numbers the screen lines "S0".."S<n-1>" without scrolling.
void number_screen(TestTerminal& t) {
  t.grid().reset_region();
  for (Line l = 0; l < Line(t.grid().screen_lines); ++l) {
    t.grid().cursor.point = {l, 0};
    t.feed("S" + std::to_string(l));
  }
}

TEST(Scroll, LineFeedAtTheBottomMovesTheTopLineIntoHistory) {
  TestTerminal t(5, 10);
  number_screen(t);
  t.term.damage.reset();
  t.recorder.clear();
  t.grid().cursor.point = {4, 3};
  t.feed("\n");
  EXPECT_EQ(t.grid().history_size(), 1u);
  EXPECT_EQ(t.row(-1), "S0");
  EXPECT_EQ(t.row(0), "S1");
  EXPECT_EQ(t.row(4), "");
  EXPECT_EQ(t.cursor(), (Point{4, 3})) << "LF never returns the carriage";
  EXPECT_TRUE(t.term.damage.full);
  t.feed("\n\n");
  EXPECT_EQ(t.recorder.count<event::Redraw>(), 1u) << "one redraw per burst";
}

TEST(Scroll, LineFeedIgnoresNewLineMode) {
  TestTerminal t(5, 10);
  t.term.mode.insert(TerminalMode::LineFeedNewLine);
  t.feed("ab\ncd");
  EXPECT_EQ(t.row(1), "  cd");
}

TEST(Scroll, ScreenWithoutHistoryCountsDiscardedLines) {
  TestTerminal t(5, 10, /*scrollback=*/0);
  feed_lines(t, 12);
  EXPECT_EQ(t.grid().history_size(), 0u);
  EXPECT_EQ(t.grid().discarded_lines, 8u);
  EXPECT_EQ(t.row(0), "L8");
}

TEST(Scroll, ScrolledBackViewStaysOnItsTextWhileOutputArrives) {
  TestTerminal t(5, 10, 100);
  feed_lines(t, 40);
  t.term.scroll_display(ViewScroll::by_lines(7));
  const auto before = view(t);
  EXPECT_EQ(before.front(), "L29");
  t.term.damage.reset();
  t.recorder.clear();
  feed_lines(t, 30, "M");
  EXPECT_EQ(t.grid().display_offset, 37u);
  EXPECT_EQ(view(t), before);
}

TEST(Scroll, ViewAtTheHistoryLimitMovesAndRedraws) {
  TestTerminal t(5, 10, 20);
  feed_lines(t, 40);  // history full: 20 lines
  EXPECT_EQ(t.grid().history_size(), 20u);
  const uint64_t discarded = t.grid().discarded_lines;
  t.term.scroll_display(ViewScroll::by_lines(18));
  t.term.damage.reset();
  t.recorder.clear();

  feed_lines(t, 2, "M");  // offset 18 -> 20: the view keeps its text
  EXPECT_EQ(t.grid().display_offset, 20u);
  EXPECT_EQ(t.grid().discarded_lines, discarded + 2);

  t.term.damage.reset();
  t.recorder.clear();
  const auto before = view(t);
  feed_lines(t, 1, "N");  // at the limit the text under the view moves
  EXPECT_EQ(t.grid().display_offset, 20u);
  EXPECT_NE(view(t), before);
  EXPECT_EQ(t.recorder.count<event::Redraw>(), 1u);
}

TEST(Scroll, RegionBelowTheTopNeverTouchesHistoryOrView) {
  TestTerminal t(10, 10, 100);
  feed_lines(t, 15);
  t.term.scroll_display(ViewScroll::by_lines(2));
  const size_t history = t.grid().history_size();
  number_screen(t);
  t.term.set_scrolling_region(3, 6);  // lines 2..5
  t.term.damage.reset();
  t.recorder.clear();
  t.grid().cursor.point = {5, 0};
  t.feed("\n");
  EXPECT_EQ(t.grid().history_size(), history);
  EXPECT_EQ(t.grid().display_offset, 2u);
  const std::vector<std::string> want = {"S0", "S1", "S3", "S4", "S5", "", "S6", "S7", "S8", "S9"};
  for (Line l = 0; l < 10; ++l) EXPECT_EQ(t.row(l), want[size_t(l)]) << l;
  EXPECT_FALSE(t.term.damage.full);
  for (size_t l = 0; l < 10; ++l) EXPECT_EQ(t.term.damage.lines[l].damaged, l >= 2 && l < 6) << l;
  EXPECT_EQ(t.recorder.count<event::Redraw>(), 0u);
}

TEST(Scroll, RegionFromTheTopFeedsHistoryAndKeepsTheLinesBelow) {
  TestTerminal t(6, 10, 100);
  number_screen(t);
  t.term.set_scrolling_region(1, 4);  // lines 0..3
  t.grid().cursor.point = {3, 0};
  t.feed("\n\n");
  EXPECT_EQ(t.grid().history_size(), 2u);
  EXPECT_EQ(t.row(-2), "S0");
  EXPECT_EQ(t.row(-1), "S1");
  const std::vector<std::string> want = {"S2", "S3", "", "", "S4", "S5"};
  for (Line l = 0; l < 6; ++l) EXPECT_EQ(t.row(l), want[size_t(l)]) << l;
}

TEST(Scroll, RelativeScrolls) {
  struct Case {
    const char* name;
    LineRange region;
    bool down;
    Line origin;
    size_t lines;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"up by more than the region blanks it", {2, 5}, false, 2, 9, {"S0", "S1", "", "", "", "S5"}},
      {"up from inside the region (delete lines)", {1, 5}, false, 2, 1, {"S0", "S1", "S3", "S4", "", "S5"}},
      {"down on the region top scrolls only the region", {1, 4}, true, 1, 1, {"S0", "", "S1", "S2", "S4", "S5"}},
      {"down from inside the region (insert lines)", {0, 6}, true, 3, 2, {"S0", "S1", "S2", "", "", "S3"}},
      {"down by more than the span blanks the span", {0, 6}, true, 4, 9, {"S0", "S1", "S2", "S3", "", ""}},
      {"a zero count moves nothing", {0, 6}, false, 0, 0, {"S0", "S1", "S2", "S3", "S4", "S5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestTerminal t(6, 10, 100);
    number_screen(t);
    t.term.scroll_region = c.region;
    t.term.damage.reset();
    t.recorder.clear();
    if (c.down) {
      t.term.scroll_down_relative(c.origin, c.lines);
    } else {
      t.term.scroll_up_relative(c.origin, c.lines);
    }
    for (Line l = 0; l < 6; ++l) EXPECT_EQ(t.row(l), c.rows[size_t(l)]) << l;
    EXPECT_EQ(t.grid().history_size(), 0u);
    if (c.down) {
      EXPECT_EQ(t.recorder.count<event::Redraw>(), 1u) << "a downward scroll redraws";
    }
  }
}

TEST(Scroll, DeleteLinesFromTheTopFeedsHistory) {
  TestTerminal t(6, 10, 100);
  number_screen(t);
  t.term.scroll_up_relative(0, 2);
  EXPECT_EQ(t.grid().history_size(), 2u);
  EXPECT_EQ(t.row(-1), "S1");
}

TEST(Scroll, BlankRowsTakeThePenStyle) {
  TestTerminal t(3, 10);
  Style bold;
  bold.flags = 0x0002;
  t.grid().cursor.set_style(bold);  // not yet interned
  t.grid().cursor.point = {2, 0};
  t.feed("\n");
  const uint16_t id = t.cell(2, 5).style_id();
  EXPECT_NE(id, 0u);
  EXPECT_EQ(t.grid().styles.get(id).flags, 0x0002);
  EXPECT_EQ(t.cell(2, 5).codepoint(), 0u);
}

TEST(Scroll, SetScrollingRegion) {
  log::LogCapture capture(log::Level::warn);
  TestTerminal t(10, 10);
  t.grid().cursor.point = {7, 4};
  t.term.set_scrolling_region(3, 8);
  EXPECT_EQ(t.term.scroll_region, (LineRange{2, 8}));
  EXPECT_EQ(t.cursor(), (Point{0, 0})) << "homes the cursor";

  t.term.set_scrolling_region(5, 5);
  EXPECT_EQ(capture.count("Invalid scrolling region: (5;5)", log::Level::warn), 1u);
  capture.clear();  // the same warning again within a second would only be counted
  t.term.set_scrolling_region(10, 5);
  EXPECT_EQ(capture.count("Invalid scrolling region: (10;5)", log::Level::warn), 1u);
  EXPECT_EQ(t.term.scroll_region, (LineRange{2, 8}));

  t.term.mode.insert(TerminalMode::Origin);
  t.grid().cursor.point = {6, 6};
  t.term.set_scrolling_region(4, 20);
  EXPECT_EQ(t.term.scroll_region, (LineRange{3, 10})) << "clamped to the screen";
  EXPECT_EQ(t.cursor(), (Point{3, 0})) << "origin mode homes to the region top";

  t.term.mode.remove(TerminalMode::Origin);
  t.term.set_scrolling_region(1, std::nullopt);
  EXPECT_EQ(t.term.scroll_region, (LineRange{0, 10}));
}

TEST(Scroll, RegionCutBelowTwoLinesByTheScreenIsRefused) {
  // Sent for a taller screen: what is left of them here would stop the bottom from scrolling.
  struct Case {
    const char* seq;
    const char* warning;
  };
  const Case cases[] = {
      {"\x1b[50;60r", "Invalid scrolling region: (50;60)"},  // wholly below the screen
      {"\x1b[6;9r", "Invalid scrolling region: (6;9)"},      // starts just below it
      {"\x1b[5;9r", "Invalid scrolling region: (5;9)"},      // one line left
  };
  for (const auto& c : cases) {
    log::LogCapture capture(log::Level::warn);
    TestTerminal t(5, 10, 100);
    t.feed("\x1b[2;4r");
    t.feed("\x1b[5;1H").feed(c.seq);
    EXPECT_EQ(t.term.scroll_region, (LineRange{1, 4})) << c.seq;
    EXPECT_EQ(t.cursor(), (Point{4, 0})) << c.seq << ": a refused region does not home the cursor";
    EXPECT_EQ(capture.count(c.warning, log::Level::warn), 1u) << c.seq;

    t.feed("\x1b[r");
    number_screen(t);
    t.feed(c.seq).feed("\x1b[5;1H\nX");
    EXPECT_EQ(t.row(3), "S4") << c.seq << ": the bottom line still scrolls";
    EXPECT_EQ(t.row(4), "X") << c.seq;
    EXPECT_EQ(t.grid().history_size(), 1u) << c.seq;
  }

  // The last two lines are still a region, and a one-line screen is still all of its own.
  TestTerminal t(5, 10);
  t.feed("\x1b[4;9r");
  EXPECT_EQ(t.term.scroll_region, (LineRange{3, 5}));
  TestTerminal one(1, 10);
  one.feed("ab\x1b[1;5r");
  EXPECT_EQ(one.term.scroll_region, (LineRange{0, 1}));
  EXPECT_EQ(one.cursor(), (Point{0, 0})) << "homed";
}

TEST(Scroll, LineFeedBelowTheRegion) {
  TestTerminal t(6, 10);
  t.term.set_scrolling_region(1, 3);
  t.grid().cursor.point = {4, 0};
  t.feed("\n");
  EXPECT_EQ(t.cursor().line, 5);
  t.feed("\n");
  EXPECT_EQ(t.cursor().line, 5) << "the last line below the region stays";
}

TEST(Scroll, ScrollDisplay) {
  struct Step {
    ViewScroll scroll;
    size_t offset;
    bool redraw;
  };
  TestTerminal t(5, 10, 100);
  feed_lines(t, 35);  // history 31 (the cursor sits on an empty last line)
  const size_t history = t.grid().history_size();
  ASSERT_EQ(history, 31u);
  const Step steps[] = {
      {ViewScroll::to_live(), 0, false},  // already at the bottom: no redraw
      {ViewScroll::by_lines(3), 3, true},
      {ViewScroll::by_lines(-1), 2, true},
      {ViewScroll::one_page_back(), 7, true},
      {ViewScroll::by_lines(1000), history, true},  // stops at the oldest line
      {ViewScroll::by_lines(5), history, false},
      {ViewScroll::one_page_forward(), history - 5, true},
      {ViewScroll::by_lines(-1000), 0, true},
      {ViewScroll::one_page_forward(), 0, false},
      {ViewScroll::to_oldest(), history, true},
      {ViewScroll::to_live(), 0, true},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    t.term.damage.reset();
    t.recorder.clear();
    t.term.scroll_display(steps[i].scroll);
    EXPECT_EQ(t.grid().display_offset, steps[i].offset) << i;
    EXPECT_EQ(t.recorder.count<event::PointerStateChanged>(), 1u) << i;
    EXPECT_EQ(t.recorder.count<event::Redraw>(), steps[i].redraw ? 1u : 0u) << i;
  }
}

TEST(Scroll, WrapAtTheBottomOfTheRegionScrolls) {
  TestTerminal t(3, 4, 100);
  t.feed("abcdefghijklmn");
  EXPECT_EQ(t.grid().history_size(), 1u);
  EXPECT_EQ(t.row(-1), "abcd");
  EXPECT_TRUE(t.grid()[-1].is_soft_wrapped());
  EXPECT_EQ(t.row(2), "mn");
}

TEST(Scroll, SelectionFollowsItsText) {
  TestTerminal t(6, 10, 100);
  number_screen(t);
  t.term.selection = Selection(SelectionKind::Simple, Point{2, 0}, CellHalf::Left);
  t.term.selection->update(Point{3, 1}, CellHalf::Right);
  t.grid().cursor.point = {5, 0};
  t.feed("\n\n");  // the whole screen scrolls up two lines
  ASSERT_TRUE(t.term.selection.has_value());
  EXPECT_EQ(t.term.selection->start.point, (Point{0, 0}));
  EXPECT_EQ(t.term.selection->end.point, (Point{1, 1}));

  t.term.scroll_region = LineRange{0, 3};
  t.term.scroll_down_relative(0, 1);  // the selection's end leaves the region at its bottom
  ASSERT_TRUE(t.term.selection.has_value());
  EXPECT_EQ(t.term.selection->start.point, (Point{1, 0}));
  EXPECT_EQ(t.term.selection->end.point, (Point{2, 1}));

  t.term.scroll_region = LineRange{1, 6};
  t.term.scroll_up_relative(1, 5);  // the selected text is scrolled out of the region
  EXPECT_FALSE(t.term.selection.has_value());
}

// Output that turns the ring of rows many times, at several history sizes and with lines that
// wrap: every row still shows its own text, and a recycled row keeps nothing of its old one.
TEST(Scroll, RowsKeepTheirTextWhileTheRingTurns) {
  struct Case {
    size_t lines, columns, scrollback;
    int count;       // lines fed
    size_t padding;  // '-' after each line number: lines longer than the row wrap
  };
  const Case cases[] = {
      {2, 8, 0, 40, 0},      // no history: the screen alone is the ring
      {5, 10, 3, 2600, 0},   // a ring of 1005 slots, turned twice
      {4, 6, 7, 1200, 9},    // every line wraps into two or three rows
      {3, 12, 1, 1100, 7},   // from line 1000 on, a line ends at the row's edge
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lines << "x" << c.columns << " history " << c.scrollback);
    TestTerminal t(c.lines, c.columns, c.scrollback);
    std::vector<std::string> rows;  // what every row should hold, oldest first
    std::vector<bool> wraps;        // whether its line goes on in the next row
    std::string text;
    for (int i = 0; i < c.count; ++i) {
      const std::string line = "L" + std::to_string(i) + std::string(c.padding, '-');
      for (size_t at = 0; at < line.size(); at += c.columns) {
        rows.push_back(line.substr(at, c.columns));
        wraps.push_back(at + c.columns < line.size());
      }
      // Every other line coloured and linked: the rows recycled carry styles and extras.
      text += i % 2 == 0 ? line : "\x1b[31m\x1b]8;;https://example.com/\x1b\\" + line + "\x1b]8;;\x1b\\\x1b[m";
      text += "\r\n";
    }
    rows.emplace_back();  // the cursor's row after the last CR LF
    wraps.push_back(false);
    t.feed(text);
    const Grid& g = t.grid();
    const size_t history = std::min(c.scrollback, rows.size() - c.lines);
    ASSERT_EQ(g.history_size(), history);
    EXPECT_EQ(g.discarded_lines, rows.size() - c.lines - history);
    for (Line l = -Line(history); l < Line(c.lines); ++l) {
      const size_t at = rows.size() - c.lines + size_t(l);
      EXPECT_EQ(t.row(l), rows[at]) << "line " << l;
      EXPECT_EQ(g[l].is_soft_wrapped(), wraps[at]) << "line " << l;
    }
    const Row& bottom = g[Line(c.lines) - 1];
    EXPECT_EQ(bottom.occupied, 0u);
    EXPECT_FALSE(bottom.has_styles);
    EXPECT_FALSE(bottom.has_extras);
    EXPECT_EQ(bottom.prompt_mark, 0);
    for (const Square cell : bottom.cells) EXPECT_EQ(cell.bits, 0u);
  }
}

// A CR LF at the bottom with the history at its limit recycles the oldest row straight away only
// when nothing else has to move or be told: each case here takes one of the other ways, and must
// come out as a line feed does.
TEST(Scroll, LineFeedIntoAFullHistoryTakesEveryStateAlong) {
  struct Case {
    const char* name;
    bool clear_damage;  // the render state took the damage: this line feed must redraw
    bool dirty_pen;     // a new pen not yet interned: the row coming in takes it
    bool select_s1;     // a selection on S1 moves up with it
    size_t view_back;   // a view scrolled back stays on its text within the limit
    bool region_top3;   // a region of lines 0..2: line 3 stays where it is
    std::vector<std::string> screen;
  };
  const std::vector<std::string> scrolled = {"S1", "S2", "S3", ""};
  const Case cases[] = {
      {"nothing else", false, false, false, 0, false, scrolled},
      {"damage taken", true, false, false, 0, false, scrolled},
      {"pen changed", false, true, false, 0, false, scrolled},
      {"selection", false, false, true, 0, false, scrolled},
      {"view back", false, false, false, 1, false, scrolled},
      {"region", false, false, false, 0, true, {"S1", "S2", "", "S3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestTerminal t(4, 10, 2);
    feed_lines(t, 8);  // L3 and L4 in the history
    number_screen(t);
    const uint64_t discarded = t.grid().discarded_lines;
    if (c.region_top3) t.term.set_scrolling_region(1, 3);
    const Line bottom = c.region_top3 ? 2 : 3;
    t.grid().cursor.point = {bottom, 4};
    if (c.dirty_pen) {
      Style bold;
      bold.flags = 0x0002;
      t.grid().cursor.set_style(bold);
    }
    if (c.select_s1) t.term.selection = Selection(SelectionKind::Simple, Point{1, 0}, CellHalf::Left);
    if (c.view_back != 0) t.term.scroll_display(ViewScroll::by_lines(int32_t(c.view_back)));
    if (c.clear_damage) t.term.damage.reset();
    t.recorder.clear();

    t.feed("\r\n");
    EXPECT_EQ(t.cursor(), (Point{bottom, 0}));
    ASSERT_EQ(t.grid().history_size(), 2u);
    EXPECT_EQ(t.grid().discarded_lines, discarded + 1);
    EXPECT_EQ(t.row(-2), "L4");
    EXPECT_EQ(t.row(-1), "S0");
    for (Line l = 0; l < 4; ++l) EXPECT_EQ(t.row(l), c.screen[size_t(l)]) << "line " << l;
    EXPECT_TRUE(t.term.damage.full);
    EXPECT_EQ(t.recorder.count<event::Redraw>(), c.clear_damage ? 1u : 0u);
    const Square blank = t.cell(bottom, 9);
    EXPECT_EQ(t.grid().styles.get(blank.style_id()).flags, c.dirty_pen ? 0x0002 : 0);
    EXPECT_EQ(t.grid().display_offset, c.view_back == 0 ? 0u : c.view_back + 1);
    if (c.select_s1) {
      ASSERT_TRUE(t.term.selection.has_value());
      EXPECT_EQ(t.term.selection->start.point, (Point{0, 0}));
    }
  }
}

// Once the history is full, output recycles the oldest rows: nothing is allocated per line.
TEST(Scroll, NoAllocationPerLineOnceTheHistoryIsFull) {
  TestTerminal t(24, 80, 1000);
  std::string block;
  for (int i = 0; i < 200; ++i) block += "some output line with text " + std::to_string(i) + " 中文 é\r\n";
  for (int i = 0; i < 8; ++i) t.feed(block);
  ASSERT_EQ(t.grid().history_size(), 1000u);
  const test::AllocationCount count;
  for (int i = 0; i < 5; ++i) t.feed(block);
  EXPECT_EQ(count.since(), 0u);
}

}  // namespace
}  // namespace kel
