#include <gtest/gtest.h>

#include "selection/grid_fixture.hpp"
#include "vt/crosswords/text.hpp"

namespace kel {
namespace {

using testing::make_grid;
using testing::RowSpec;

const TabStops kDefaultTabs;

struct CopyCase {
  const char* name;
  std::vector<RowSpec> rows;
  size_t columns;
  Point start;
  Point end;
  std::string expected;
};

TEST(CopyTextTest, BoundsToString) {
  const CopyCase cases[] = {
      {"trailing empty cells are dropped", {{U"ab"}}, 80, {0, 0}, {0, 79}, "ab"},
      {"an empty cell between letters is a space", {{U"a\u2400b"}}, 80, {0, 0}, {0, 79}, "a b"},
      {"blanks before a soft wrap carry over", {{U"abc   ", true}, {U"x"}}, 6, {0, 0}, {1, 5}, "abc   x"},
      {"blanks before a hard end do not", {{U"abc   "}, {U"x"}}, 6, {0, 0}, {1, 5}, "abc\nx"},
      {"double-width character copies once", {{U"\u5b57a"}}, 10, {0, 0}, {0, 9}, "\u5b57a"},
      {"copy starting on its right half", {{U"\u5b57a"}}, 10, {0, 1}, {0, 9}, "\u5b57a"},
      {"combining marks follow their base", {{U"e\u0301\u0302x"}}, 10, {0, 0}, {0, 9}, "e\u0301\u0302x"},
      {"marks on an empty cell sit on a space", {{U"a\u2400\u0301x"}}, 10, {0, 0}, {0, 9}, "a \u0301x"},
      {"a tab copies as one tab", {{U"a\t\u2400\u2400\u2400\u2400\u2400\u2400b"}}, 20, {0, 0}, {0, 19}, "a\tb"},
      {"tab run ends at the first character", {{U"a\t\u2400c\u2400\u2400\u2400\u2400b"}}, 20, {0, 0}, {0, 19},
       "a\tc    b"},
      {"empty lines between text keep their newlines", {{U"one"}, {U""}, {U"two"}, {U""}, {U""}}, 10, {0, 0},
       {4, 9}, "one\n\ntwo"},
      {"end line without text stops", {{U"one"}, {U""}}, 10, {0, 0}, {1, 3}, "one"},
      {"end before start", {{U"one"}, {U"two"}}, 10, {1, 0}, {0, 3}, ""},
      {"part of a line", {{U"abcdef"}}, 10, {0, 2}, {0, 3}, "cd"},
      {"blanks inside a selection end are not written", {{U"ab  cd"}}, 10, {0, 0}, {0, 3}, "ab"},
  };
  for (const auto& c : cases) {
    const Grid grid = make_grid(c.rows, c.rows.size(), c.columns);
    EXPECT_EQ(bounds_to_string(grid, kDefaultTabs, c.start, c.end), c.expected) << c.name;
  }
}

TEST(CopyTextTest, LeadingSpacerPullsInTheWrappedCharacter) {
  Grid grid = make_grid({{U"abcd"}, {U"\u5b57x"}}, 2, 5);
  testing::set_leading_spacer(grid, 0);
  // A selection ending at the right edge includes the character that did not fit there.
  EXPECT_EQ(bounds_to_string(grid, kDefaultTabs, {0, 0}, {0, 4}), "abcd\u5b57");
  // Across both lines it appears once.
  EXPECT_EQ(bounds_to_string(grid, kDefaultTabs, {0, 0}, {1, 4}), "abcd\u5b57x");
}

// Lines inserted or deleted below a row can part its leading spacer from the character that
// wrapped: what follows is then not that character, and an empty cell once copied as a NUL.
TEST(CopyTextTest, LeadingSpacerWithoutItsCharacterCopiesNothing) {
  for (const std::u32string& below : {std::u32string(U"xy"), std::u32string()}) {
    Grid grid = make_grid({{U"abcd"}, {below}}, 2, 5);
    testing::set_leading_spacer(grid, 0);
    EXPECT_EQ(bounds_to_string(grid, kDefaultTabs, {0, 0}, {0, 4}), "abcd") << below.size();
  }
}

TEST(CopyTextTest, CustomTabStops) {
  const Grid grid = make_grid({{U"a\t\u2400\u2400b"}}, 1, 10);
  TabStops tabs(10, false);
  tabs[0] = tabs[3] = true;
  // The run stops at the tab stop in column 3; the empty cell there is a blank.
  EXPECT_EQ(bounds_to_string(grid, tabs, {0, 0}, {0, 9}), "a\t b");
}

TEST(CopyTextTest, ColourOnlyAndCombiningCells) {
  Grid grid = make_grid({{U"a"}}, 1, 10);
  grid[0].store(1, Square::palette_bg(1));
  grid[0].store(2, Square::rgb_bg({1, 2, 3}));
  grid[0].store(3, Square::character('b'));
  // Colour-only cells are blanks; a trailing one does not extend the line.
  grid[0].store(4, Square::palette_bg(2));
  EXPECT_EQ(bounds_to_string(grid, kDefaultTabs, {0, 0}, {0, 9}), "a  b");
}

TEST(CopyTextTest, SelectionKinds) {
  const Grid grid = make_grid({{U"abcdef"}, {U"ghijkl"}, {U"mnopqr"}}, 3, 6);
  EXPECT_EQ(selection_to_string(grid, kDefaultTabs, {{0, 1}, {2, 3}, true}, SelectionKind::Block), "bcd\nhij\nnop");
  EXPECT_EQ(selection_to_string(grid, kDefaultTabs, {{0, 4}, {1, 1}, false}, SelectionKind::Simple), "ef\ngh");
  EXPECT_EQ(selection_to_string(grid, kDefaultTabs, {{1, 0}, {1, 5}, false}, SelectionKind::Lines), "ghijkl\n");
  EXPECT_EQ(selection_to_string(grid, kDefaultTabs, {{0, 0}, {0, 2}, false}, SelectionKind::Semantic), "abc");
}

TEST(CopyTextTest, BlockStartingOnAWideCharactersRightHalf) {
  const Grid grid = make_grid({{U"a\u5b57b"}, {U"cdef"}}, 2, 6);
  // Column 2 is the spacer of the wide character: the block takes the character whole.
  EXPECT_EQ(selection_to_string(grid, kDefaultTabs, {{0, 2}, {1, 3}, true}, SelectionKind::Block), "\u5b57b\nef");
}

TEST(CopyTextTest, PlainTextDumpCoversHistoryAndScreen) {
  const Grid grid = make_grid({{U"old"}, {U"older", true}, {U"!"}, {U"new"}, {U""}}, 2, 5);
  ASSERT_EQ(grid.history_size(), 3u);
  EXPECT_EQ(plain_text(grid, kDefaultTabs), "old\nolder!\nnew");
}

TEST(CopyTextTest, SpansOutsideTheGridReadNothingOutside) {
  // A span kept from before a resize or a history trim must not read past the grid.
  const Grid grid = make_grid({{U"ab"}, {U"cd"}}, 2, 4);
  EXPECT_EQ(bounds_to_string(grid, kDefaultTabs, {-50, 7}, {90, 90}), "ab\ncd");
  EXPECT_EQ(selection_to_string(grid, kDefaultTabs, {{-5, 9}, {9, 9}, true}, SelectionKind::Block), "\n");
}

}  // namespace
}  // namespace kel
