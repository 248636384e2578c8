// The terminal's resize entry point: both grids, cell size, tab stops, scroll region, damage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/terminal.hpp"
#include "resize/grid_writer.hpp"
#include "support/log.hpp"
#include "vt/crosswords/text.hpp"

namespace kel {
namespace {

TEST(TerminalResize, ResizesBothScreensAndTheirSurroundings) {
  test::TestTerminal t(24, 80);
  t.term.scroll_region = LineRange{3, 10};
  t.term.tabs[8] = false;
  t.term.damage.reset();
  t.term.resize(WindowSize{30, 100, 800, 600});
  for (const Grid* g : {&t.term.grid, &t.term.other_grid}) {
    EXPECT_EQ(g->screen_lines, 30u);
    EXPECT_EQ(g->columns, 100u);
  }
  EXPECT_EQ(t.term.scroll_region, (LineRange{0, 30}));
  ASSERT_EQ(t.term.tabs.size(), 100u);
  EXPECT_FALSE(t.term.tabs[8]);  // stops the program set are kept
  EXPECT_TRUE(t.term.tabs[80]);
  EXPECT_TRUE(t.term.tabs[96]);
  EXPECT_FALSE(t.term.tabs[97]);
  EXPECT_EQ(t.term.damage.lines.size(), 30u);
  EXPECT_TRUE(t.term.damage.full);
  EXPECT_EQ(t.recorder.count<event::Redraw>(), 1u);

  t.term.cells_size_pixels();
  t.term.text_area_size_chars();
  EXPECT_EQ(t.recorder.writeback, "\x1b[6;20;8t\x1b[8;30;100t");
}

TEST(TerminalResize, SizesBelowTwoAreRaised) {
  test::TestTerminal t(24, 80);
  t.term.resize(WindowSize{0, 1, 0, 0});
  EXPECT_EQ(t.term.screen_lines(), 2u);
  EXPECT_EQ(t.term.columns(), 2u);
}

TEST(TerminalResize, UnchangedDimensionsOnlyStoreTheCellSize) {
  test::TestTerminal t(24, 80);
  t.term.damage.reset();
  log::LogCapture capture;
  t.term.resize(WindowSize{24, 80, 960, 480});
  EXPECT_EQ(capture.count("Crosswords::resize dimensions unchanged"), 1u);
  EXPECT_FLOAT_EQ(t.term.graphics.cell_width, 12.0f);
  EXPECT_FLOAT_EQ(t.term.graphics.cell_height, 20.0f);
  EXPECT_FALSE(t.term.damage.full);
}

TEST(TerminalResize, MainScreenReflowsWhileTheAlternateScreenIsShown) {
  test::TestTerminal t(5, 80);
  test::GridWriter(t.term.grid).write(std::u32string(120, U'm'));
  t.term.set_private_mode(PrivateMode::from_number(1049));
  t.term.grid.cursor.point = Point{0, 0};
  test::GridWriter(t.term.grid).write(std::u32string(120, U'a'));

  t.term.resize(WindowSize{5, 100, 0, 0});
  // The alternate screen is cut or padded, never rejoined.
  EXPECT_EQ(test::row_text(t.term.grid, 0), std::string(80, 'a'));
  EXPECT_EQ(test::row_text(t.term.grid, 1), std::string(40, 'a'));
  t.term.unset_private_mode(PrivateMode::from_number(1049));
  EXPECT_EQ(test::row_text(t.term.grid, 0), std::string(100, 'm') + "\\");
  EXPECT_EQ(test::row_text(t.term.grid, 1), std::string(20, 'm'));
  EXPECT_EQ(t.cursor(), (Point{1, 20}));
}

}  // namespace
}  // namespace kel

namespace kel {
namespace {

// A selection must keep covering the text it was made on, or go: after a resize that moved the
// text it once kept its old cells and copied whatever had come to lie there.
TEST(TerminalResize, SelectionFollowsItsTextOrGoes) {
  struct Case {
    const char* name;
    Line cursor_line;  // where the cursor stands before the resize
    Line selected;     // the line selected, whose text is "line <n>"
    WindowSize size;
    bool kept;
  };
  const Case cases[] = {
      {"fewer lines, cursor at the bottom: the text goes up", 9, 8, {6, 20, 0, 0}, true},
      {"fewer lines, cursor at the top: the bottom lines go", 0, 2, {6, 20, 0, 0}, true},
      {"fewer lines, cursor at the top: a selection on a dropped line goes", 0, 8, {6, 20, 0, 0}, false},
      {"more lines: the history comes back above it", 9, 3, {14, 20, 0, 0}, true},
      {"more columns: rewrapped text lies elsewhere", 9, 3, {10, 30, 0, 0}, false},
      {"fewer columns", 9, 3, {10, 12, 0, 0}, false},
  };
  const TabStops tabs;
  for (const Case& c : cases) {
    test::TestTerminal t(10, 20, 100);
    // 14 numbered lines: 4 in the history, 10 on the screen.
    for (int i = 0; i < 14; ++i) t.feed("\r\nline " + std::to_string(i));
    t.feed("\x1b[" + std::to_string(c.cursor_line + 1) + ";1H");
    const std::string text = t.row(c.selected);
    t.term.selection = Selection(SelectionKind::Simple, Point{c.selected, 0}, CellHalf::Left);
    t.term.selection->update(Point{c.selected, Column(text.size() - 1)}, CellHalf::Right);

    t.term.resize(c.size);
    ASSERT_EQ(t.term.selection.has_value(), c.kept) << c.name;
    if (!c.kept) continue;
    const auto span = t.term.selection->to_range(t.term.grid);
    ASSERT_TRUE(span) << c.name;
    EXPECT_EQ(selection_to_string(t.term.grid, tabs, *span, SelectionKind::Simple), text) << c.name;
  }
}

// Text printed by the terminal itself reflows and the cursor stays after it.
TEST(TerminalResize, PrintedTextReflows) {
  test::TestTerminal t(5, 80);
  t.feed("$ " + std::string(118, 'x'));
  t.term.resize(WindowSize{5, 100, 0, 0});
  EXPECT_EQ(t.row(0), "$ " + std::string(98, 'x'));
  EXPECT_EQ(t.row(1), std::string(20, 'x'));
  EXPECT_EQ(t.cursor(), (Point{1, 20}));
  t.feed("END");
  EXPECT_EQ(t.row(1), std::string(20, 'x') + "END");
}

// A tab's run of empty cells that a narrow width split over rows stays part of its line through
// later widths: joined back, the text after the tab keeps its column and the line stays one.
TEST(TerminalResize, TabRunsSplitByARewrapKeepTheirLine) {
  struct Case {
    const char* name;
    std::vector<size_t> widths;  // from 20 columns, one after the other
    std::vector<std::string> rows;
  };
  // "012345abcd", a tab to column 16, "X": at 6 columns the run ends one row and starts the next.
  const Case cases[] = {
      {"wider, then back", {6, 10, 20}, {"012345abcd      X"}},
      {"a little wider", {6, 10}, {"012345abcd", "      X"}},
      {"narrower still, then back", {6, 4, 20}, {"012345abcd      X"}},
  };
  for (const Case& c : cases) {
    test::TestTerminal t(6, 20);
    t.feed("012345abcd\tX");
    for (const size_t w : c.widths) t.term.resize(WindowSize{6, uint16_t(w), 0, 0});
    std::string expected;
    for (const std::string& r : c.rows) expected += r + '\n';
    EXPECT_EQ(t.screen(), expected) << c.name;
  }
}

}  // namespace
}  // namespace kel
