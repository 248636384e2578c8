/*
 * Checks how a selection, held as two anchors that each name a cell and one half of it, turns into
 * an inclusive span of cells or into none. The tables build a selection with make() and pass it to
 * to_range() together with a grid, which supplies the text, the wraps and the limits to clamp to.
 * The shift tests instead change the stored anchors through shift_with_region(), as happens when a
 * region of the screen scrolls, and look at the anchors themselves. Lines below zero are history.
 */
#include "vt/crosswords/selection.hpp"

#include <gtest/gtest.h>

#include "selection/grid_fixture.hpp"

namespace kel {

// The suffix matters in a failure message: a block and a stream can have the same corners and
// still cover different cells.
void PrintTo(const SelectedSpan& s, std::ostream* os) {
  *os << "(" << s.start.line << "," << s.start.column << ")-(" << s.end.line << "," << s.end.column << ")"
      << (s.rectangular ? " rect" : "");
}
void PrintTo(const Anchor& a, std::ostream* os) {
  *os << "(" << a.point.line << "," << a.point.column << (a.side == CellHalf::Left ? ",L)" : ",R)");
}

namespace {

using testing::make_grid;
using testing::RowSpec;

constexpr CellHalf L = CellHalf::Left;
constexpr CellHalf R = CellHalf::Right;

Anchor at(Line line, Column col, CellHalf side) { return Anchor{Point{line, col}, side}; }

// The anchors go in as given, without sorting, so a case can describe a drag that runs backwards.
Selection make(SelectionKind kind, Anchor s, Anchor e) {
  Selection sel(kind, s.point, s.side);
  sel.update(e.point, e.side);
  return sel;
}

// Returns an optional so that a table entry can hold either this or std::nullopt.
std::optional<SelectedSpan> span(Point a, Point b, bool rect = false) { return SelectedSpan{a, b, rect}; }

struct GeometryCase {
  const char* name;
  SelectionKind kind;
  Anchor start;
  Anchor end;
  std::optional<SelectedSpan> expected;
};

// A cell is covered when the drag crosses it from edge to edge. From the left half of 2 to the
// left half of 5 takes in 2 to 4, while from the right half of 3 to the left half of 4 takes in
// none, both being the same edge. A block orders its lines and columns separately, so (2,10) to
// (5,3) gives columns 3 to 10.
TEST(SelectionTest, SimpleAndBlockSpans) {
  // The last column is 11, and there is no history, so line -1 is already outside the grid.
  const Grid grid = make_grid({}, 8, 12);
  const GeometryCase cases[] = {
      {"click without drag, left half", SelectionKind::Simple, at(0, 3, L), at(0, 3, L), std::nullopt},
      {"click without drag, right half", SelectionKind::Simple, at(0, 3, R), at(0, 3, R), std::nullopt},
      {"one cell, left to right half", SelectionKind::Simple, at(0, 3, L), at(0, 3, R), span({0, 3}, {0, 3})},
      {"right of 3 to left of 4", SelectionKind::Simple, at(0, 3, R), at(0, 4, L), std::nullopt},
      {"right of 3 to right of 4", SelectionKind::Simple, at(0, 3, R), at(0, 4, R), span({0, 4}, {0, 4})},
      {"same, anchors exchanged", SelectionKind::Simple, at(0, 4, R), at(0, 3, R), span({0, 4}, {0, 4})},
      {"left of 2 to left of 5", SelectionKind::Simple, at(0, 2, L), at(0, 5, L), span({0, 2}, {0, 4})},
      {"same, anchors exchanged", SelectionKind::Simple, at(0, 5, L), at(0, 2, L), span({0, 2}, {0, 4})},
      {"end in column 0 ends on the line above", SelectionKind::Simple, at(0, 2, L), at(2, 0, L),
       span({0, 2}, {1, 11})},
      {"right half of the last column starts on the next line", SelectionKind::Simple, at(0, 11, R), at(1, 5, R),
       span({1, 0}, {1, 5})},
      {"end lands in the upper cell", SelectionKind::Simple, at(0, 11, R), at(1, 0, L), span({0, 11}, {0, 11})},
      {"history lines", SelectionKind::Simple, at(-1, 0, L), at(0, 0, L), std::nullopt},
      {"block 2,10 R to 5,3 L", SelectionKind::Block, at(2, 10, R), at(5, 3, L), span({2, 3}, {5, 10}, true)},
      {"block 5,3 L to 2,10 R", SelectionKind::Block, at(5, 3, L), at(2, 10, R), span({2, 3}, {5, 10}, true)},
      {"block left edge on a right half", SelectionKind::Block, at(1, 2, R), at(3, 6, L), span({1, 3}, {3, 5}, true)},
      {"block empty: same column and half", SelectionKind::Block, at(1, 4, L), at(6, 4, L), std::nullopt},
      {"block empty: R of c to L of c+1", SelectionKind::Block, at(1, 4, R), at(6, 5, L), std::nullopt},
      {"block empty: L of c to R of c-1", SelectionKind::Block, at(1, 5, L), at(6, 4, R), std::nullopt},
      {"block on one line", SelectionKind::Block, at(1, 2, L), at(1, 6, L), span({1, 2}, {1, 5}, true)},
  };
  for (const auto& c : cases) {
    const Selection sel = make(c.kind, c.start, c.end);
    EXPECT_EQ(sel.to_range(grid), c.expected) << c.name;
  }
}

// Emptiness is decided without a grid. A simple selection with equal anchors is empty, but a word
// or line selection is not, because a single click expands to the text around it.
TEST(SelectionTest, EmptinessIsPerKind) {
  EXPECT_TRUE(make(SelectionKind::Simple, at(0, 3, L), at(0, 3, L)).is_empty());
  EXPECT_FALSE(make(SelectionKind::Simple, at(0, 3, L), at(1, 3, L)).is_empty());
  EXPECT_FALSE(make(SelectionKind::Semantic, at(0, 3, L), at(0, 3, L)).is_empty());
  EXPECT_FALSE(make(SelectionKind::Lines, at(0, 3, R), at(0, 3, R)).is_empty());
}

struct ClickCase {
  const char* name;
  std::vector<RowSpec> rows;
  SelectionKind kind;
  // Points without halves: the loop adds the left half to the start and the right half to the end.
  Point start;
  Point end;
  std::optional<SelectedSpan> expected;
};

// Brackets are matched by depth: from (0,1) the pair "(b)" on the next line opens and closes
// again, so the partner is at (3,1). A soft wrap lets words and lines run on, while a hard end
// stops both: "wor" in columns 6-8 joins "ld" on the next row only when its row is wrapped.
TEST(SelectionTest, SemanticAndLineSpans) {
  const ClickCase cases[] = {
      {"word with a hyphen", {{U"fo-ba baz"}}, SelectionKind::Semantic, {0, 1}, {0, 1}, span({0, 0}, {0, 4})},
      {"click on the separator joins both words", {{U"fo-ba baz"}}, SelectionKind::Semantic, {0, 5}, {0, 5},
       span({0, 0}, {0, 8})},
      {"bracket to its own partner three lines down", {{U"f(a"}, {U"(b)"}, {U"c"}, {U"d)e"}},
       SelectionKind::Semantic, {0, 1}, {0, 1}, span({0, 1}, {3, 1})},
      {"closing bracket walks back", {{U"f(a"}, {U"(b)"}, {U"c"}, {U"d)e"}}, SelectionKind::Semantic, {3, 1},
       {3, 1}, span({0, 1}, {3, 1})},
      {"bracket without partner expands the word", {{U"f(ab cd"}}, SelectionKind::Semantic, {0, 1}, {0, 1},
       span({0, 0}, {0, 3})},
      {"word over a soft wrap", {{U"hello wor", true}, {U"ld again"}}, SelectionKind::Semantic, {0, 7}, {0, 7},
       span({0, 6}, {1, 1})},
      {"word over a soft wrap, clicked after it", {{U"hello wor", true}, {U"ld again"}}, SelectionKind::Semantic,
       {1, 0}, {1, 0}, span({0, 6}, {1, 1})},
      {"hard line end stops the word", {{U"hello wor"}, {U"ld again"}}, SelectionKind::Semantic, {0, 7}, {0, 7},
       span({0, 6}, {0, 8})},
      {"hard line start stops the word", {{U"hello wor"}, {U"ld again"}}, SelectionKind::Semantic, {1, 0}, {1, 0},
       span({1, 0}, {1, 1})},
      {"empty cells separate words", {{U"ab\u2400\u2400cd"}}, SelectionKind::Semantic, {0, 4}, {0, 4},
       span({0, 4}, {0, 5})},
      {"double-width characters belong to the word", {{U"x \u5b57\u5b57y z"}}, SelectionKind::Semantic, {0, 6},
       {0, 6}, span({0, 2}, {0, 6})},
      {"triple click on a wrapped paragraph", {{U"aaaaaaaaa", true}, {U"bbbbbbbbb", true}, {U"ccc"}, {U"ddd"}},
       SelectionKind::Lines, {1, 1}, {1, 1}, span({0, 0}, {2, 8})},
      {"lines keep to hard ends", {{U"aaa"}, {U"bbb"}, {U"ccc"}}, SelectionKind::Lines, {1, 1}, {2, 0},
       span({1, 0}, {2, 8})},
  };
  for (const auto& c : cases) {
    const Grid grid = make_grid(c.rows, 4, 9);
    const Selection sel = make(c.kind, Anchor{c.start, L}, Anchor{c.end, R});
    EXPECT_EQ(sel.to_range(grid), c.expected) << c.name;
  }
}

TEST(SelectionTest, NoSpanOnceTheTextLeftTheHistory) {
  // Three history lines: line -3 is the oldest.
  const Grid grid = make_grid({{U"a"}, {U"b"}, {U"c"}, {U"d"}, {U"e"}}, 2, 5);
  ASSERT_EQ(grid.history_size(), 3u);
  // Both ends are above line -3, so nothing is left to clamp to and there is no span.
  EXPECT_EQ(make(SelectionKind::Simple, at(-5, 0, L), at(-4, 2, R)).to_range(grid), std::nullopt);
  // An upper end above the history is clamped to the first cell of the oldest line.
  EXPECT_EQ(make(SelectionKind::Simple, at(-6, 3, L), at(-2, 2, R)).to_range(grid), span({-3, 0}, {-2, 2}));
  // An upper end below the screen is clamped to its last cell.
  EXPECT_EQ(make(SelectionKind::Lines, at(9, 0, L), at(9, 0, L)).to_range(grid), span({1, 0}, {1, 4}));
  // A lower end below the screen is clamped to its last line: a stream to its last cell, a block
  // keeps its column.
  EXPECT_EQ(make(SelectionKind::Simple, at(0, 1, L), at(9, 3, L)).to_range(grid), span({0, 1}, {1, 4}));
  // The same kind of overshoot as in the stream above, but the block ends in column 3, not 4.
  EXPECT_EQ(make(SelectionKind::Block, at(0, 1, L), at(9, 3, R)).to_range(grid), span({0, 1}, {1, 3}, true));
  // Columns are clamped as well: 70 becomes 4, the last of five.
  EXPECT_EQ(make(SelectionKind::Block, at(0, 1, L), at(1, 70, R)).to_range(grid), span({0, 1}, {1, 4}, true));
}

struct ShiftCase {
  const char* name;
  SelectionKind kind;
  Anchor start;
  Anchor end;
  // The region runs from this line up to, but not including, end_line: 0 and 8 are the whole
  // eight-line screen.
  Line origin;
  Line end_line;
  int32_t delta;
  std::optional<std::pair<Anchor, Anchor>> expected;  // none: removed
};

TEST(SelectionTest, ShiftWithRegion) {
  // 8 screen lines, 12 columns, history limit 10.
  const Grid grid = make_grid({}, 8, 12, 10);
  const ShiftCase cases[] = {
      {"region scroll up moves both ends", SelectionKind::Simple, at(3, 4, L), at(4, 2, R), 2, 6, -1,
       std::pair{at(2, 4, L), at(3, 2, R)}},
      {"upper end pushed out of the region top is clamped", SelectionKind::Simple, at(3, 4, R), at(5, 1, R), 2, 6,
       -2, std::pair{at(2, 0, L), at(3, 1, R)}},
      {"block keeps its column at the region top", SelectionKind::Block, at(3, 4, R), at(5, 1, R), 2, 6, -2,
       std::pair{at(2, 4, R), at(3, 1, R)}},
      {"selection pushed entirely out of the region", SelectionKind::Simple, at(2, 1, L), at(2, 5, R), 2, 6, -1,
       std::nullopt},
      {"upper end leaves the bottom while the lower stays inside", SelectionKind::Simple, at(4, 0, L), at(5, 3, R),
       0, 6, 2, std::nullopt},
      {"lower end pushed out of the bottom", SelectionKind::Simple, at(2, 0, L), at(5, 3, L), 0, 6, 1,
       std::pair{at(3, 0, L), at(5, 11, R)}},
      {"block lower end at the bottom keeps its column", SelectionKind::Block, at(2, 0, L), at(5, 3, L), 0, 6, 1,
       std::pair{at(3, 0, L), at(5, 3, L)}},
      {"full scroll moves history too", SelectionKind::Simple, at(-2, 0, L), at(1, 1, R), 0, 8, -3,
       std::pair{at(-5, 0, L), at(-2, 1, R)}},
      {"lines far past the history stop one past its limit", SelectionKind::Simple, at(-9, 0, L), at(-9, 4, R), 0,
       8, -5, std::pair{at(-11, 0, L), at(-11, 4, R)}},
      {"outside the region nothing moves", SelectionKind::Simple, at(0, 0, L), at(1, 4, R), 2, 6, -1,
       std::pair{at(0, 0, L), at(1, 4, R)}},
      {"reversed anchors move as well", SelectionKind::Simple, at(4, 2, R), at(3, 4, L), 2, 6, -1,
       std::pair{at(3, 2, R), at(2, 4, L)}},
  };
  for (const auto& c : cases) {
    // An optional, because the shift removes the selection by emptying it.
    std::optional<Selection> sel = make(c.kind, c.start, c.end);
    shift_with_region(sel, c.origin, c.end_line, c.delta, grid);
    if (!c.expected) {
      EXPECT_FALSE(sel.has_value()) << c.name;
      // A removed selection has no anchors to compare.
      continue;
    }
    ASSERT_TRUE(sel.has_value()) << c.name;
    // Start is compared with the first anchor and end with the second, so a reversed selection
    // must stay reversed after the shift.
    EXPECT_EQ(sel->start, c.expected->first) << c.name;
    EXPECT_EQ(sel->end, c.expected->second) << c.name;
  }
}

TEST(SelectionTest, LongLivedSelectionNeverComesBack) {
  // A selection kept while a flood scrolls past: once its text left the history it must not
  // reappear however many lines follow (its line number must not run away and wrap).
  const Grid grid = make_grid({}, 4, 8, 100);
  std::optional<Selection> sel = make(SelectionKind::Simple, at(1, 0, L), at(1, 5, R));
  // The shifts add up to four thousand million lines, more than a signed 32-bit number can hold.
  // The grid itself does not change; just the anchors are moved.
  for (int i = 0; i < 1000; ++i) shift_with_region(sel, 0, 4, -4'000'000, grid);
  ASSERT_TRUE(sel.has_value());
  // One line past the history limit of 100: far enough to be outside any history the grid can
  // hold, and a fixed place where further shifts leave it.
  EXPECT_GE(sel->start.point.line, -101);
  EXPECT_EQ(sel->to_range(grid), std::nullopt);
}

// The four known numbers map in this order; others, negative ones included, fall back to a simple
// selection, so the result is a valid kind for each number tried here.
TEST(SelectionTest, AppKindNumbers) {
  EXPECT_EQ(selection_kind_from_app(0), SelectionKind::Simple);
  EXPECT_EQ(selection_kind_from_app(1), SelectionKind::Semantic);
  EXPECT_EQ(selection_kind_from_app(2), SelectionKind::Lines);
  EXPECT_EQ(selection_kind_from_app(3), SelectionKind::Block);
  EXPECT_EQ(selection_kind_from_app(7), SelectionKind::Simple);
  EXPECT_EQ(selection_kind_from_app(-1), SelectionKind::Simple);
}

}  // namespace
}  // namespace kel
