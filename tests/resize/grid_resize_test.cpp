// Resizing a grid: reflow of the main screen, cut and pad of the alternate one, the cursor, the
// view and the line remap.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <utility>

#include "resize/grid_writer.hpp"

namespace kel {
namespace {

using test::all_rows;
using test::GridWriter;
using test::row_text;

std::u32string repeat(char32_t c, size_t n) { return std::u32string(n, c); }

// 40 a's, 40 b's, 40 c's: one logical line of 120 characters.
std::u32string abc120() { return repeat(U'a', 40) + repeat(U'b', 40) + repeat(U'c', 40); }

TEST(GridResize, ReflowThereAndBack) {
  Grid g(5, 80, 100);
  GridWriter(g).write(abc120());
  EXPECT_EQ(row_text(g, 0), std::string(40, 'a') + std::string(40, 'b') + "\\");
  EXPECT_EQ(row_text(g, 1), std::string(40, 'c'));

  g.resize(true, 5, 100);
  EXPECT_EQ(row_text(g, 0), std::string(40, 'a') + std::string(40, 'b') + std::string(20, 'c') + "\\");
  EXPECT_EQ(row_text(g, 1), std::string(20, 'c'));
  EXPECT_EQ(g[0].cells.size(), 100u);
  EXPECT_EQ(g.cursor.point, (Point{1, 20}));

  g.resize(true, 5, 80);
  EXPECT_EQ(row_text(g, 0), std::string(40, 'a') + std::string(40, 'b') + "\\");
  EXPECT_EQ(row_text(g, 1), std::string(40, 'c'));
  EXPECT_EQ(g.cursor.point, (Point{1, 40}));
  EXPECT_EQ(g.total_lines(), 5u);
}

TEST(GridResize, HardLineBreaksAreNeverJoined) {
  Grid g(4, 10, 100);
  GridWriter(g).write(U"abcdefghij\nklm");
  // "abcdefghij" filled the row and left a pending wrap; the newline ended it without a mark.
  ASSERT_FALSE(g[0].is_soft_wrapped());
  g.resize(true, 4, 20);
  EXPECT_EQ(row_text(g, 0), "abcdefghij");
  EXPECT_EQ(row_text(g, 1), "klm");
  EXPECT_EQ(g.cursor.point, (Point{1, 3}));
}

// The rows from the oldest history line down, without the blank rows at the bottom.
std::string text(const Grid& g) {
  std::string out = all_rows(g);
  while (out.size() >= 2 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n') out.pop_back();
  return out;
}

TEST(GridResize, WideCharacterAtTheSeam) {
  // 79 narrow characters and a wide one: the wide one did not fit and left a leading spacer.
  Grid g(4, 80, 100);
  GridWriter(g).write(repeat(U'a', 79) + U"中b");
  ASSERT_EQ(g[0].cells[79].width(), Width::LeadingWideSpacer);
  ASSERT_EQ(g[1].cells[0].width(), Width::Wide);
  const std::string before = text(g);

  g.resize(true, 4, 100);
  EXPECT_EQ(text(g), std::string(79, 'a') + "中b\n");
  EXPECT_EQ(g[0].cells[79].width(), Width::Wide);
  EXPECT_EQ(g[0].cells[80].width(), Width::WideSpacer);
  EXPECT_EQ(g.cursor.point, (Point{0, 82}));

  g.resize(true, 4, 80);
  EXPECT_EQ(text(g), before);
  const Line l = g.cursor.point.line;
  EXPECT_EQ(g[l - 1].cells[79].width(), Width::LeadingWideSpacer);
  EXPECT_EQ(g[l].cells[0].width(), Width::Wide);
  EXPECT_EQ(g.cursor.point.column, 3u);
}

TEST(GridResize, WideCharacterStraddlingTheNewEdgeMovesWhole) {
  Grid g(4, 80, 100);
  GridWriter(g).write(repeat(U'x', 39) + U"中" + repeat(U'y', 10));
  g.resize(true, 4, 40);
  EXPECT_EQ(text(g), std::string(39, 'x') + "\\\n中" + std::string(10, 'y') + "\n");
  const Line l = g.cursor.point.line;
  EXPECT_EQ(g[l - 1].cells[39].width(), Width::LeadingWideSpacer);
  EXPECT_EQ(g.cursor.point.column, 12u);

  // Growing does not fit the wide character into one column left over: it waits on the next row.
  Grid h(4, 10, 100);
  GridWriter(h).write(U"abcdefghi中中");
  h.resize(true, 4, 12);
  EXPECT_EQ(text(h), "abcdefghi中\\\n中\n");
  EXPECT_EQ(h[0].cells[11].width(), Width::LeadingWideSpacer);
}

TEST(GridResize, CursorFollowsItsCharacter) {
  struct Case {
    const char* name;
    size_t typed;     // characters on one logical line from the top of a 10-line screen
    Point cursor_at;  // moved there after typing
    size_t from, to;
    Point expected;
  };
  const Case cases[] = {
      // The cut adds a row below the cursor's; a blank row at the bottom makes room for it.
      {"after the 60th character, cut at 40", 80, {0, 60}, 80, 40, {1, 20}},
      {"before the cut", 80, {0, 10}, 80, 40, {0, 10}},
      {"on the continuation, joined up", 120, {1, 10}, 80, 100, {0, 90}},
      {"on the continuation, stays in the rest", 120, {1, 30}, 80, 100, {1, 10}},
      {"third row of a long line", 200, {2, 5}, 80, 40, {4, 5}},
      {"first row of a long line", 200, {0, 5}, 80, 40, {0, 5}},
  };
  for (const Case& c : cases) {
    Grid g(10, c.from, 100);
    GridWriter(g).write(repeat(U'q', c.typed));
    g.cursor.point = c.cursor_at;
    g.cursor.pending_wrap = false;
    g.resize(true, 10, c.to);
    EXPECT_EQ(g.cursor.point, c.expected) << c.name;
    EXPECT_FALSE(g.cursor.pending_wrap) << c.name;
  }
}

TEST(GridResize, CursorLineFollowsRowsAddedAndRemovedBelowIt) {
  // Text below the cursor that rewraps moves the cursor's row up or down with it.
  Grid g(10, 20, 100);
  GridWriter(g).write(U"1\n2\n3\n4\n5\ntop\n" + repeat(U'b', 50));
  g.cursor.point = Point{5, 2};
  g.resize(true, 10, 10);  // the 3 rows of b become 5, one of them in the blank bottom row
  EXPECT_EQ(g.cursor.point, (Point{4, 2}));
  EXPECT_EQ(row_text(g, 4), "top");
  g.resize(true, 10, 25);  // and then 2: the history comes back down
  EXPECT_EQ(g.cursor.point, (Point{5, 2}));
  EXPECT_EQ(row_text(g, 5), "top");
  EXPECT_EQ(g.history_size(), 0u);
}

TEST(GridResize, NarrowerScreenKeepsItsTextInPlaceWhileBlankRowsLast) {
  struct Case {
    const char* name;
    std::u32string text;  // from the top of a 6-line, 20-column screen; the cursor at its end
    bool colour_bottom;   // the bottom row holds only a background colour
    size_t history;       // after the cut to 10 columns
    Line cursor_line;
  };
  const Case cases[] = {
      {"prompt under a line that wraps", U"first\n" + repeat(U'0', 18) + U"\n$ ", false, 0, 3},
      {"more new rows than blank rows", U"a\n" + repeat(U'b', 20) + U"\n" + repeat(U'c', 20) + U"\n$ ", false, 0, 5},
      {"the rest goes into the history", U"a\n" + repeat(U'b', 30) + U"\n" + repeat(U'c', 20) + U"\n$ ", false, 1, 5},
      {"no blank row", U"1\n2\n3\n4\n" + repeat(U'x', 20) + U"\n$ ", false, 1, 5},
      {"a coloured row is kept", U"first\n" + repeat(U'0', 18) + U"\n$ ", true, 1, 2},
  };
  for (const Case& c : cases) {
    Grid g(6, 20, 100);
    if (c.colour_bottom) g[5].clear(Square::character(0, Width::Narrow, 3));
    GridWriter(g).write(c.text);
    const std::string before = text(g);
    g.resize(true, 6, 10);
    EXPECT_EQ(g.history_size(), c.history) << c.name;
    EXPECT_EQ(g.cursor.point, (Point{c.cursor_line, 2})) << c.name;
    EXPECT_EQ(row_text(g, g.cursor.point.line), "$") << c.name;
    EXPECT_EQ(row_text(g, -Line(g.history_size())).substr(0, 1), before.substr(0, 1)) << c.name;
    // And back: the same screen as before.
    g.resize(true, 6, 20);
    EXPECT_EQ(text(g), before) << c.name;
    EXPECT_EQ(g.history_size(), 0u) << c.name;
  }
}

TEST(GridResize, PendingWrap) {
  // Growing: the cursor moves onto the new room without wrapping.
  Grid g(4, 10, 100);
  GridWriter(g).write(U"0123456789");
  ASSERT_TRUE(g.cursor.pending_wrap);
  g.resize(true, 4, 15);
  EXPECT_EQ(g.cursor.point, (Point{0, 10}));
  EXPECT_FALSE(g.cursor.pending_wrap);
  // Shrinking back: the cursor waits past the last column again.
  g.resize(true, 4, 10);
  EXPECT_EQ(g.cursor.point, (Point{0, 9}));
  EXPECT_TRUE(g.cursor.pending_wrap);
  // Shrinking further rewraps: the cursor follows the end of the text onto the next row.
  g.resize(true, 4, 6);
  EXPECT_EQ(text(g), "012345\\\n6789\n");
  EXPECT_EQ(row_text(g, g.cursor.point.line), "6789");
  EXPECT_EQ(g.cursor.point.column, 4u);
  EXPECT_FALSE(g.cursor.pending_wrap);
}

TEST(GridResize, JoiningTheCursorRowKeepsItOnTheBottomLine) {
  // A prompt whose command wrapped onto the last line; the cursor at its end.
  Grid g(4, 20, 100);
  GridWriter(g).write(U"h1\nh2\nh3\nh4\n$ " + repeat(U'c', 25));
  ASSERT_EQ(g.cursor.point, (Point{3, 7}));
  g.resize(true, 4, 40);
  EXPECT_EQ(row_text(g, 3), "$ " + std::string(25, 'c'));
  EXPECT_EQ(row_text(g, 2), "h4");
  EXPECT_EQ(g.cursor.point, (Point{3, 27}));
}

TEST(GridResize, FewerLines) {
  // Cursor on the last line: the top lines go into the history.
  Grid g(10, 20, 100);
  GridWriter(g).write(U"0\n1\n2\n3\n4\n5\n6\n7\n8\n9");
  g.resize(true, 6, 20);
  EXPECT_EQ(g.history_size(), 4u);
  EXPECT_EQ(row_text(g, 0), "4");
  EXPECT_EQ(row_text(g, 5), "9");
  EXPECT_EQ(g.cursor.point, (Point{5, 1}));

  // Cursor on line 0: the bottom lines are dropped and the history is unchanged.
  Grid h(10, 20, 100);
  GridWriter(h).write(U"0\n1\n2\n3\n4\n5\n6\n7\n8\n9");
  h.cursor.point = Point{0, 0};
  h.saved_cursor.point = Point{9, 3};
  h.resize(true, 6, 20);
  EXPECT_EQ(h.history_size(), 0u);
  EXPECT_EQ(row_text(h, 5), "5");
  EXPECT_EQ(h.cursor.point, (Point{0, 0}));
  EXPECT_EQ(h.saved_cursor.point, (Point{5, 3}));
}

TEST(GridResize, MoreLinesBringBackHistory) {
  // 3 lines of history and 10 more lines: the 3 come back on top, 7 blank lines at the bottom.
  Grid g(5, 20, 100);
  GridWriter(g).write(U"0\n1\n2\n3\n4\n5\n6\n7");
  ASSERT_EQ(g.history_size(), 3u);
  g.cursor.point = Point{4, 1};
  g.resize(true, 15, 20);
  EXPECT_EQ(g.history_size(), 0u);
  EXPECT_EQ(row_text(g, 0), "0");
  EXPECT_EQ(row_text(g, 7), "7");
  for (Line l = 8; l < 15; ++l) EXPECT_EQ(row_text(g, l), "") << l;
  EXPECT_EQ(g.cursor.point, (Point{7, 1}));
  EXPECT_EQ(g.discarded_lines, 0u);
  // And back: the cursor's line decides what goes into the history.
  g.resize(true, 5, 20);
  EXPECT_EQ(g.history_size(), 3u);
  EXPECT_EQ(row_text(g, 4), "7");
}

TEST(GridResize, RecycledSlotsComeBackBlank) {
  // Rows dropped by a shrink stay in the ring; growing again must not show their old text.
  Grid g(10, 20, 0);
  GridWriter(g).write(U"0\n1\n2\n3\n4\n5\n6\n7\n8\n9");
  g.cursor.point = Point{0, 0};
  g.resize(false, 4, 20);
  g.resize(false, 10, 20);
  for (Line l = 4; l < 10; ++l) EXPECT_EQ(row_text(g, l), "") << l;
}

// A clear stores only the written prefix when the row's tail already holds its blank. Padded,
// cut and rewrapped rows hold other cells there: the clear after a resize must reach the last cell.
TEST(GridResize, RowsClearedAfterAResizeAreBlankToTheLastCell) {
  const Square styled = Square::character(0, Width::Narrow, 3);
  for (const bool reflow : {false, true}) {
    for (const size_t cols : {size_t(30), size_t(6)}) {
      Grid g(3, 10, 0);
      for (Line l = 0; l < 3; ++l) g[l].clear(styled);
      GridWriter(g).write(U"abcdefghijkl\nxy");
      g.resize(reflow, 3, cols);
      for (Line l = 0; l < 3; ++l) {
        g[l].clear(styled);
        for (size_t c = 0; c < cols; ++c) {
          ASSERT_EQ(g[l].cells[c], styled) << "reflow " << reflow << " columns " << cols << " line " << l;
        }
      }
    }
  }
}

TEST(GridResize, AlternateScreenIsOnlyCutOrPadded) {
  Grid g(4, 80, 0);
  GridWriter(g).write(abc120());
  g.resize(false, 4, 100);
  EXPECT_EQ(row_text(g, 0), std::string(40, 'a') + std::string(40, 'b'));
  EXPECT_EQ(row_text(g, 1), std::string(40, 'c'));
  g.resize(false, 4, 30);
  EXPECT_EQ(row_text(g, 0), std::string(30, 'a'));
  EXPECT_EQ(row_text(g, 1), std::string(30, 'c'));
  EXPECT_EQ(g.cursor.point, (Point{1, 29}));
  EXPECT_EQ(g.history_size(), 0u);
}

TEST(GridResize, CutNeverLeavesHalfAWideCharacter) {
  Grid g(2, 10, 0);
  GridWriter(g).write(U"abcd中xyz");
  g.resize(false, 2, 5);
  EXPECT_EQ(g[0].cells[4].width(), Width::Narrow);
  EXPECT_EQ(row_text(g, 0), "abcd");
}

TEST(GridResize, ViewStaysOnItsText) {
  Grid g(5, 20, 1000);
  std::u32string text;
  for (int i = 0; i < 40; ++i) text += U"line " + std::u32string(1, char32_t(U'A' + i % 26)) + U"\n";
  GridWriter(g).write(text + repeat(U'w', 50));
  g.display_offset = 10;
  const std::string top = row_text(g, -Line(g.display_offset));
  g.resize(true, 5, 10);  // the long line at the bottom becomes 5 rows instead of 3
  EXPECT_EQ(row_text(g, -Line(g.display_offset)), top);
  g.resize(true, 5, 20);
  EXPECT_EQ(row_text(g, -Line(g.display_offset)), top);
}

TEST(GridResize, HistoryLimitHoldsWhenRowsMultiply) {
  Grid g(3, 20, 5);
  GridWriter(g).write(repeat(U'z', 160));  // 8 rows: 5 of history, 3 on screen
  ASSERT_EQ(g.history_size(), 5u);
  const uint64_t discarded = g.discarded_lines;
  g.resize(true, 3, 10);  // 16 rows wanted
  EXPECT_EQ(g.history_size(), 5u);
  EXPECT_EQ(g.discarded_lines, discarded + 8);
  EXPECT_EQ(g.cursor.point, (Point{2, 9}));
}

TEST(GridResize, LineRemapFollowsTheRows) {
  Grid g(4, 10, 100);
  GridWriter(g).write(U"h0\nh1\n" + repeat(U'x', 25) + U"\nlast");
  // Rows from the oldest: h0, h1, x(10), x(10), x(5), last -> 2 of history.
  ASSERT_EQ(g.total_lines(), 6u);
  g.track_line_remap = true;
  g.resize(true, 4, 20);
  ASSERT_TRUE(g.line_remap.has_value());
  EXPECT_EQ(g.remap_base, 0u);
  // The three x rows become two; the second one's start went into the first.
  EXPECT_EQ(*g.line_remap, (std::vector<int32_t>{0, 1, 2, 2, 3, 4}));
  EXPECT_TRUE(g.take_line_remap().has_value());
  EXPECT_FALSE(g.line_remap.has_value());

  g.resize(true, 4, 5);
  // h0, h1, x x x x x (5 rows of 5), last.
  EXPECT_EQ(*g.line_remap, (std::vector<int32_t>{0, 1, 2, 6, 7}));
}

// Reflowing to any width and back restores every row, for text with wide characters.
TEST(GridResize, ReflowRoundTripProperty) {
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    Grid g(8, 80, 1000);
    std::u32string text;
    const int lines = 10 + int(rng() % 20);  // more than a screen, even at the widest
    for (int l = 0; l < lines; ++l) {
      const int len = 1 + int(rng() % 200);
      for (int i = 0; i < len; ++i) text += rng() % 6 == 0 ? U'中' : char32_t(U'a' + rng() % 26);
      if (l + 1 < lines) text += U'\n';
    }
    GridWriter(g).write(text);
    const std::string before = all_rows(g);
    const Point cursor = g.cursor.point;
    const size_t width = 20 + rng() % 100;
    g.resize(true, 8, width);
    g.resize(true, 8, 80);
    ASSERT_EQ(all_rows(g), before) << "round " << round << " via " << width;
    EXPECT_EQ(g.cursor.point, cursor) << "round " << round << " via " << width;
  }
}

}  // namespace
}  // namespace kel

namespace kel {
namespace {

// Numbered lines through resizes that move the bottom of the ring, line feeds that wrap it and
// history clears that shrink it: the rows read back in order, and each way of finding a row
// lands on the slot the ring's arithmetic gives.
TEST(GridResize, RowLookupFollowsTheRing) {
  struct Step {
    size_t lines;
    int written;
    bool clear_history;
    size_t limit;
  };
  // The ring grows by Storage::kGrowStep slots at a time: past the limit it wraps, and a clear
  // of the history gives the slots back (with no history kept, the next line feed wraps).
  const Step steps[] = {{6, 2600, false, 1500}, {3, 5, false, 1500},   {9, 1200, false, 1500}, {4, 0, false, 1500},
                        {12, 0, false, 1500},   {2, 1500, false, 1500}, {7, 3, true, 1500},    {5, 3000, false, 1500},
                        {10, 0, true, 1500},    {3, 40, false, 1500},   {8, 2500, false, 1500}, {8, 30, true, 0}};
  Grid g(6, 8, 1500);
  GridWriter writer(g);
  int next = 0;
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& step = steps[i];
    g.scrollback_limit = step.limit;
    if (step.clear_history) g.clear_history();
    g.resize(false, step.lines, 8);
    for (int k = 0; k < step.written; ++k, ++next) {
      if (next != 0) writer.write(U"\n");
      const std::string n = std::to_string(next);
      writer.write(std::u32string(n.begin(), n.end()));
    }
    const std::string where = "step " + std::to_string(i);
    // From the cursor's row up, the newest lines, one below the other.
    for (Line l = g.cursor.point.line, n = next - 1; l >= g.topmost_line() && n >= 0; --l, --n) {
      ASSERT_EQ(row_text(g, l), std::to_string(n)) << where << " line " << l;
    }
    Storage& s = g.storage;
    ASSERT_EQ(s.visible_rows, g.screen_lines) << where;
    const size_t slots = s.slots.size();
    for (Line l = g.topmost_line(); l < Line(g.screen_lines); ++l) {
      const Row* slot = &s.slots[size_t(int64_t(s.bottom_slot()) + int64_t(s.visible_rows) - 1 - l) % slots];
      ASSERT_EQ(&std::as_const(s)[l], slot) << where << " line " << l;
      ASSERT_EQ(&s.logging_row(l), slot) << where << " line " << l;
      ASSERT_EQ(&s[l], slot) << where << " line " << l;
    }
  }
}

// The invariants every resize keeps, whatever the text, the cursor and the sizes.
void check_invariants(const Grid& g, const std::string& where) {
  ASSERT_EQ(g.storage.visible_rows, g.screen_lines) << where;
  ASSERT_LE(g.history_size(), g.scrollback_limit) << where;
  ASSERT_LE(g.display_offset, g.history_size()) << where;
  ASSERT_GE(g.cursor.point.line, 0) << where;
  ASSERT_LT(size_t(g.cursor.point.line), g.screen_lines) << where;
  ASSERT_LT(size_t(g.cursor.point.column), g.columns) << where;
  ASSERT_LT(size_t(g.saved_cursor.point.line), g.screen_lines) << where;
  ASSERT_LT(size_t(g.saved_cursor.point.column), g.columns) << where;
  for (Line l = g.topmost_line(); l < Line(g.screen_lines); ++l) {
    const Row& row = g[l];
    ASSERT_EQ(row.cells.size(), g.columns) << where << " line " << l;
    for (size_t c = 0; c < row.cells.size(); ++c) {
      const Width w = row.cells[c].width();
      if (w == Width::Wide) {
        ASSERT_LT(c + 1, row.cells.size()) << where << " line " << l;
        ASSERT_EQ(row.cells[c + 1].width(), Width::WideSpacer) << where << " line " << l << " col " << c;
      }
      if (w == Width::LeadingWideSpacer) {
        ASSERT_EQ(c + 1, row.cells.size()) << where << " line " << l;
      }
    }
  }
}

TEST(GridResize, RandomResizesKeepTheInvariants) {
  std::mt19937 rng(11);
  for (int round = 0; round < 60; ++round) {
    const bool reflow = round % 4 != 3;
    Grid g(2 + rng() % 20, 2 + rng() % 100, reflow ? rng() % 50 : 0);
    std::u32string text;
    for (int i = 0, n = int(rng() % 600); i < n; ++i) {
      const uint32_t r = rng() % 40;
      text += r == 0 ? U'\n' : r < 6 ? U'中' : char32_t(U'a' + r);
    }
    GridWriter(g).write(text);
    g.saved_cursor.point = Point{Line(rng() % g.screen_lines), Column(rng() % g.columns)};
    if (rng() % 2) g.cursor.point = Point{Line(rng() % g.screen_lines), Column(rng() % g.columns)};
    g.display_offset = g.history_size() ? rng() % (g.history_size() + 1) : 0;
    for (int step = 0; step < 6; ++step) {
      g.track_line_remap = rng() % 2;
      const size_t rows_before = g.total_lines();
      const size_t lines = 2 + rng() % 20;
      const size_t cols = 2 + rng() % 100;
      g.resize(reflow, lines, cols);
      const std::string where = "round " + std::to_string(round) + " step " + std::to_string(step);
      check_invariants(g, where);
      if (g.track_line_remap) {
        ASSERT_TRUE(g.line_remap.has_value()) << where;
        ASSERT_EQ(g.line_remap->size(), rows_before) << where;
        int32_t last = -1;
        for (const int32_t m : *g.line_remap) {
          if (m < 0) continue;
          ASSERT_LT(size_t(m), g.total_lines()) << where;
          ASSERT_GE(m, last) << where;  // rows keep their order
          last = m;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kel
