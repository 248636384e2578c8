// The saved scrollback is written from a copy of the grid taken under the terminal's lock: the
// copy must give exactly the text the grid itself gives (stored files are fed back at the next
// start), whatever room the copy was made with, and keep it while the terminal goes on.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "common/terminal.hpp"
#include "serialise/random_output.hpp"
#include "vt/crosswords/grid_copy.hpp"
#include "vt/crosswords/text.hpp"

namespace kel {
namespace {

// Beside random_output's colours, links, wide characters, marks and emoji: wide characters at the
// wrap edge, erased backgrounds, tabs, blank lines and a prompt mark.
std::string rich_output(uint32_t seed, size_t bytes) {
  static const char* const kPieces[] = {
      "\xe6\x97\xa5\xe6\x9c\xac\xe6\x97\xa5\xe6\x9c\xac\xe6\x97\xa5\xe6\x9c\xac\xe6\x97\xa5",
      "\x1b[48;2;10;20;30m\x1b[7X\x1b[0m", "\x1b[44m\x1b[K\x1b[0m", "a\tb\t\tc", "\r\n\r\n",
      "\x1b]133;A\x07$ ", "e\xcc\x81\xcc\x82\xcc\x83 ", "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb",
      "\x1b]8;id=k;https://example.com/long\x1b\\a link that wraps over the edge of the row\x1b]8;;\x1b\\",
  };
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < bytes) {
    out += test::random_output(rng, 150);
    out += kPieces[rng() % std::size(kPieces)];
  }
  return out;
}

std::string copied_text(const Grid& grid, Grid copy) {
  copy_grid(grid, copy);
  return serialise_scrollback(copy);
}

TEST(GridCopyTest, GivesTheGridsOwnText) {
  struct Case {
    const char* name;
    size_t lines, columns, scrollback, bytes;
  };
  const Case cases[] = {
      {"history turned over", 10, 80, 300, 120000},
      {"history not full", 6, 33, 5000, 20000},
      {"narrow", 5, 7, 200, 8000},
      {"screen only", 12, 40, 0, 6000},
  };
  uint32_t seed = 11;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestTerminal t(c.lines, c.columns, c.scrollback);
    t.feed(rich_output(seed++, c.bytes));
    const Grid& g = t.term.grid;
    const std::string expected = serialise_scrollback(g);
    ASSERT_GT(expected.size(), 1000u);
    const size_t n = g.total_lines();
    // Made for these sizes; with too few rows (a flood filled the history meanwhile); with room
    // to spare; for another width (a resize meanwhile).
    EXPECT_EQ(copied_text(g, make_grid_copy(n, g.columns, g.styles.size(), n)), expected);
    EXPECT_EQ(copied_text(g, make_grid_copy(n / 3, g.columns, 0, n / 3)), expected);
    EXPECT_EQ(copied_text(g, make_grid_copy(n, g.columns, 0, n + 5000)), expected);
    EXPECT_EQ(copied_text(g, make_grid_copy(n, g.columns + 9, 0, n)), expected);
    EXPECT_EQ(copied_text(g, make_grid_copy(n, g.columns > 2 ? g.columns - 2 : 1, 0, n)), expected);
  }
}

// Both screens, while a full-screen program shows the alternate one.
TEST(GridCopyTest, GivesEachScreensTextWhileTheAlternateOneIsShown) {
  test::TestTerminal t(8, 50, 1000);
  t.feed(rich_output(3, 40000));
  t.feed("\x1b[?1049h\x1b[H\x1b[2J\x1b[7m~ editor \xe2\x94\x82 \xf0\x9f\x98\x80\x1b[m");
  for (const Grid* g : {&t.term.grid, &t.term.other_grid}) {
    const size_t n = g->total_lines();
    EXPECT_EQ(copied_text(*g, make_grid_copy(n, g->columns, 0, n)), serialise_scrollback(*g));
  }
}

// The copy is of one moment: the terminal going on (rows recycled, style and extras ids freed
// and given to new records, a resize) leaves its text as it was.
TEST(GridCopyTest, KeepsItsTextWhileTheTerminalGoesOn) {
  test::TestTerminal t(10, 60, 500);
  t.feed(rich_output(5, 60000));
  const Grid& g = t.term.grid;
  const std::string before = serialise_scrollback(g);
  Grid copy = make_grid_copy(g.total_lines(), g.columns, g.styles.size(), g.total_lines());
  copy_grid(g, copy);
  t.feed(rich_output(6, 200000));
  t.term.grid.reclaim_styles();
  t.term.grid.reclaim_extras();
  t.term.resize(WindowSize{7, 45, 0, 0});
  ASSERT_NE(serialise_scrollback(g), before);
  EXPECT_EQ(serialise_scrollback(copy), before);
}

// Copied in slices while output arrives between them: the copy is the grid as the last slice
// found it, whatever left the history, swapped screens or changed size meanwhile.
TEST(GridCopyTest, InSlicesGivesTheGridAsItIsAtTheLastSlice) {
  using Between = std::function<void(test::TestTerminal&, int slice)>;
  struct Case {
    const char* name;
    size_t scrollback;
    Between between;
  };
  const Case cases[] = {
      {"nothing", 600, [](test::TestTerminal&, int) {}},
      {"a few lines, history full", 600,
       [](test::TestTerminal& t, int n) { t.feed(rich_output(100 + n, 300) + "\r\n"); }},
      // More lines than a slice copies: every row copied and the next have left.
      {"a flood, history full", 600, [](test::TestTerminal& t, int n) { t.feed(rich_output(200 + n, 30000)); }},
      {"a flood, history filling", 100000,
       [](test::TestTerminal& t, int n) { t.feed(rich_output(300 + n, 30000)); }},
      {"history cleared", 600,
       [](test::TestTerminal& t, int n) { t.feed(n == 2 ? std::string("\x1b[3J") : rich_output(400 + n, 500)); }},
      {"alternate screen shown", 600,
       [](test::TestTerminal& t, int n) { t.feed(n == 1 ? "\x1b[?1049h\x1b[2Jeditor" : "~\r\n"); }},
      {"resized", 600,
       [](test::TestTerminal& t, int n) {
         if (n == 3) t.term.resize(WindowSize{7, 37, 0, 0});
         t.feed("x\r\n");
       }},
      {"resized every slice", 600,
       [](test::TestTerminal& t, int n) { t.term.resize(WindowSize{uint16_t(7 + n % 2), 37, 0, 0}); }},
      // Back to the size it had: the rows were rewrapped all the same.
      {"one column less and back", 600,
       [](test::TestTerminal& t, int n) {
         if (n == 3) {
           t.term.resize(WindowSize{9, 40, 0, 0});
           t.term.resize(WindowSize{9, 41, 0, 0});
         }
       }},
      {"narrowed and back, history filling", 100000,
       [](test::TestTerminal& t, int n) {
         if (n == 1) {
           t.term.resize(WindowSize{3, 3, 0, 0});
           t.term.resize(WindowSize{9, 41, 0, 0});
         }
       }},
      {"reset", 600, [](test::TestTerminal& t, int n) { t.feed(n == 2 ? std::string("\x1b" "c") : rich_output(500 + n, 500)); }},
      // The row above the screen ends in the spacer of a wide character that wrapped to the top
      // row; a character written over it there turns the spacer into a blank the text keeps.
      {"the row above the screen changed", 600,
       [](test::TestTerminal& t, int n) {
         if (n == 1) t.feed("\r\n" + std::string(40, 'a') + "\xe6\x97\xa5" + std::string(8, '\n') + "\r");
         if (n == 2) t.feed("\x1b[Hx");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestTerminal t(9, 41, c.scrollback);
    t.feed(rich_output(9, 80000));
    auto main_grid = [&]() -> const Grid& {
      return t.term.has(TerminalMode::AlternateScreen) ? t.term.other_grid : t.term.grid;
    };
    const Grid& g = main_grid();
    Grid copy = make_grid_copy(g.total_lines(), g.columns, g.styles.size(), g.scrollback_limit + g.screen_lines);
    int slices = 0;
    copy_grid_sliced(main_grid, copy, [&] { c.between(t, slices++); }, 41 * 50);
    EXPECT_GT(slices, 0);
    EXPECT_EQ(serialise_scrollback(copy), serialise_scrollback(main_grid()));
  }
}

}  // namespace
}  // namespace kel
