// Erasing, inserting and deleting: fill values, ranges, history, wide characters.
#include <gtest/gtest.h>

#include <string>

#include "common/terminal.hpp"
#include "vt/crosswords/crosswords.hpp"

namespace kel {
namespace {

using test::TestTerminal;

// Writes ASCII text straight into the grid from (line, column) with a style id.
void put(TestTerminal& t, Line line, Column column, std::string_view text, uint16_t style_id = 0) {
  // Each byte becomes one narrow cell, so the text has to be ASCII and fit between column and the
  // end of the row; nothing here clamps it. The cursor and the pen stay as they were, since no
  // bytes go through the parser.
  Row& row = t.term.grid[line];
  for (char ch : text) row.store(column++, Square::character(char32_t(ch), Width::Narrow, style_id));
}

// A double-width character at (line, column) with its spacer.
void put_wide(TestTerminal& t, Line line, Column column, char32_t c) {
  // The character takes column and column + 1, so column may be at most the row width minus 2.
  Row& row = t.term.grid[line];
  row.store(column, Square::character(c, Width::Wide));
  row.store(column + 1, Square::character(U' ', Width::WideSpacer));
}

void fill_screen(TestTerminal& t) {
  for (Line l = 0; l < Line(t.term.screen_lines()); ++l) {
    put(t, l, 0, std::string(t.term.columns(), char('a' + l % 26)));
  }
}

// Moves the cursor without a control sequence. A pending wrap is neither set nor cleared, so a
// test that needs one sets it itself.
void at(TestTerminal& t, Line line, Column column) { t.term.grid.cursor.point = {line, column}; }

// No Wide cell without its spacer and no spacer without its Wide cell.
void expect_wide_pairs(const TestTerminal& t, Line line) {
  // Both directions are checked, and a Wide cell in the last column or a spacer in column 0 fails
  // as well. A failed ASSERT leaves this helper only; the calling test runs on.
  const auto& cells = t.term.grid[line].cells;
  for (size_t c = 0; c < cells.size(); ++c) {
    if (cells[c].width() == Width::Wide) {
      ASSERT_LT(c + 1, cells.size());
      EXPECT_EQ(cells[c + 1].width(), Width::WideSpacer) << "column " << c;
    }
    if (cells[c].width() == Width::WideSpacer) {
      ASSERT_GT(c, 0u);
      EXPECT_EQ(cells[c - 1].width(), Width::Wide) << "column " << c;
    }
  }
}

// The blank that erasing writes keeps the pen's background and drops its foreground and flags.
// Bold, underline and red text give a plain Square{}, while SGR 104, bright background 4, gives
// palette entry 8 + 4 = 12.
TEST(EraseCell, FromTheBackgroundAlone) {
  struct Case {
    std::string_view sgr;
    Square expected;
  };
  const Case cases[] = {
      {"\x1b[1;4;31m", Square{}},
      {"\x1b[41m", Square::palette_bg(1)},
      {"\x1b[1;104m", Square::palette_bg(12)},
      {"\x1b[48;5;200m", Square::palette_bg(200)},
      {"\x1b[48;2;1;2;3m", Square::rgb_bg({1, 2, 3})},
  };
  // A fresh terminal for each case, so that no SGR state carries over from the one before.
  for (const auto& c : cases) {
    TestTerminal t;
    t.feed(c.sgr);
    EXPECT_EQ(t.term.erase_cell(), c.expected) << escape_bytes(c.sgr);
  }

  // A named colour above 15 takes a style entry: default foreground, that background, no flags.
  TestTerminal t;
  // Bold is set on the pen and left out of the expected style below, which shows that the flags
  // are dropped here too.
  Style pen;
  pen.bg = AnsiColor::Named(NamedColor::Foreground);
  pen.flags = style_flags::kBold;
  t.term.grid.cursor.pen = pen.key();
  const Square cell = t.term.erase_cell();
  ASSERT_TRUE(cell.is_char_cell());
  EXPECT_EQ(cell.codepoint(), 0u);
  Style expected;
  expected.bg = AnsiColor::Named(NamedColor::Foreground);
  EXPECT_EQ(t.term.grid.styles.get(cell.style_id()), expected);
  // EL has to write the same cell that erase_cell() returned. Because this blank refers to a style
  // entry, the row must also be marked as having styles.
  t.term.grid.cursor.point = {2, 0};
  t.feed("\x1b[K");
  EXPECT_EQ(t.term.grid[2].cells[5], cell);
  EXPECT_TRUE(t.term.grid[2].has_styles);
}

// One ED 0 uses two fills. The cursor's line, erased from column 10 on, gets cells with the
// background alone; the whole lines below get the template cell, which carries the pen's full
// style, bold included. The occupied count differs too: 80 on the partly erased line, 0 on the
// cleared ones although their cells are styled.
TEST(ClearScreen, BelowWithAColouredBackground) {
  TestTerminal t;
  fill_screen(t);
  at(t, 5, 10);
  t.feed("\x1b[1;41m\x1b[0J");
  const Grid& g = t.term.grid;
  EXPECT_EQ(t.row(4), std::string(80, 'e'));
  EXPECT_EQ(t.row(5), std::string(10, 'f'));
  for (Column c = 10; c < 80; ++c) EXPECT_EQ(g[5].cells[c], Square::palette_bg(1)) << c;
  EXPECT_EQ(g[5].occupied, 80u);
  const uint16_t bold_red = g.cursor.template_cell.style_id();
  // Id 0 is the default style; with it the loop below would no longer show that the pen's style
  // reached the cleared lines.
  ASSERT_NE(bold_red, 0);
  Style expected;
  expected.bg = AnsiColor::Named(NamedColor::Red);
  expected.flags = style_flags::kBold;
  EXPECT_EQ(g.styles.get(bold_red), expected);
  for (Line l = 6; l < 24; ++l) {
    for (const Square c : g[l].cells) ASSERT_EQ(c, Square::character(0, Width::Narrow, bold_red)) << l;
    EXPECT_TRUE(g[l].has_styles);
    EXPECT_EQ(g[l].occupied, 0u);
  }
  EXPECT_EQ(t.cursor(), (Point{5, 10}));
}

TEST(ClearScreen, AboveAndItsEdges) {
  TestTerminal t(5, 10);
  fill_screen(t);
  at(t, 0, 3);
  t.feed("\x1b[1J");
  EXPECT_EQ(t.row(0), "    aaaaaa");
  EXPECT_EQ(t.row(1), "bbbbbbbbbb");

  fill_screen(t);
  at(t, 2, 9);
  t.feed("\x1b[1J");
  EXPECT_EQ(t.screen(), "\n\n\ndddddddddd\neeeeeeeeee\n");
  EXPECT_EQ(t.cursor(), (Point{2, 9}));
}

TEST(ClearScreen, AllOnTheMainScreenKeepsTheTextInTheHistory) {
  TestTerminal t;
  for (Line l = 0; l < 4; ++l) put(t, l, 0, "line " + std::to_string(l));
  at(t, 10, 10);
  // Damage is reset first so that the single Redraw counted below belongs to the ED 2.
  t.term.damage.reset();
  t.feed("\x1b[2J");
  EXPECT_EQ(t.term.grid.history_size(), 4u);
  EXPECT_EQ(t.screen(), "");
  EXPECT_EQ(t.cursor(), (Point{10, 10}));
  EXPECT_EQ(t.row(-4), "line 0");
  EXPECT_EQ(t.row(-1), "line 3");
  EXPECT_EQ(t.recorder.count<event::Redraw>(), 1u);

  // A blank screen adds nothing; neither do default-style tabs or cells past the text.
  t.term.grid[7].store(5, Square::character(U'\t'));
  t.feed("\x1b[2J");
  EXPECT_EQ(t.term.grid.history_size(), 4u);

  // A colour-only cell counts as text.
  t.term.grid[1].store(3, Square::palette_bg(4));
  t.feed("\x1b[2J");
  EXPECT_EQ(t.term.grid.history_size(), 6u);
}

TEST(ClearScreen, AllOnTheAlternateScreenKeepsNoHistory) {
  TestTerminal t;
  // The switch is made by hand, so both parts are needed: the grids change places and the mode
  // flag says which one is showing.
  std::swap(t.term.grid, t.term.other_grid);
  t.term.mode.insert(TerminalMode::AlternateScreen);
  for (Line l = 0; l < 4; ++l) put(t, l, 0, "alt");
  t.feed("\x1b[2J");
  EXPECT_EQ(t.screen(), "");
  EXPECT_EQ(t.term.grid.history_size(), 0u);
  EXPECT_EQ(t.term.grid.discarded_lines, 0u);
}

// ED 3 empties the history and leaves the screen alone. The lines removed are added to
// discarded_lines; with no history that count stays 0, but a redraw is still announced.
TEST(ClearScreen, SavedLines) {
  TestTerminal t(5, 10);
  t.term.damage.reset();
  t.feed("\x1b[3J");
  EXPECT_EQ(t.recorder.count<event::Redraw>(), 1u);
  EXPECT_EQ(t.term.grid.discarded_lines, 0u);

  // Each pass fills five lines and pushes them out with ED 2, which makes 3 * 5 = 15 lines of
  // history.
  for (int i = 0; i < 3; ++i) {
    fill_screen(t);
    t.feed("\x1b[2J");
  }
  ASSERT_EQ(t.term.grid.history_size(), 15u);
  fill_screen(t);
  t.feed("\x1b[3J");
  EXPECT_EQ(t.term.grid.history_size(), 0u);
  EXPECT_EQ(t.term.grid.discarded_lines, 15u);
  EXPECT_EQ(t.row(0), "aaaaaaaaaa");  // the screen stays
}

// With the cursor on column 4 of ten, EL 0 clears columns 4 to 9, EL 1 clears 0 to 4 with the
// cursor's cell included, and EL 2 clears the line. No count means mode 0, and the cursor does not
// move.
TEST(ClearLine, ModesAndTheDefaultBackground) {
  struct Case {
    std::string_view bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"\x1b[K", "abcd"}, {"\x1b[0K", "abcd"}, {"\x1b[1K", "     fghij"}, {"\x1b[2K", ""},
  };
  for (const auto& c : cases) {
    TestTerminal t(3, 10);
    put(t, 1, 0, "abcdefghij");
    at(t, 1, 4);
    t.feed(c.bytes);
    EXPECT_EQ(t.row(1), c.expected) << escape_bytes(c.bytes);
    EXPECT_EQ(t.cursor(), (Point{1, 4}));
  }
  TestTerminal t(3, 10);
  put(t, 1, 0, "abcdefghij", 0);
  at(t, 1, 4);
  // Bold without a background colour must leave plain blanks, even when the whole line is erased.
  t.feed("\x1b[1m\x1b[2K");
  for (const Square c : t.term.grid[1].cells) EXPECT_EQ(c, Square{});
}

// With a wrap pending the cursor is still on column 9, whose character has just been written, so
// EL 0 must not remove it. EL 1 does include that column and empties the line. Neither sequence
// ends the pending wrap.
TEST(ClearLine, RightWithAPendingWrapKeepsTheLastCharacter) {
  TestTerminal t(3, 10);
  put(t, 0, 0, "abcdefghij");
  at(t, 0, 9);
  t.term.grid.cursor.pending_wrap = true;
  t.feed("\x1b[K");
  EXPECT_EQ(t.row(0), "abcdefghij");
  t.feed("\x1b[1K");
  EXPECT_EQ(t.row(0), "");
  EXPECT_TRUE(t.term.grid.cursor.pending_wrap);
}

// ECH blanks cells in place and shifts nothing: a count of 3 at column 2 clears columns 2 to 4. A
// missing count means 1, and 100 at column 7 is cut to the three cells left in the row.
TEST(EraseChars, ClampsAndUsesTheBackground) {
  TestTerminal t(3, 10);
  put(t, 0, 0, "abcdefghij");
  at(t, 0, 2);
  t.feed("\x1b[44m\x1b[3X");
  EXPECT_EQ(t.row(0), "ab   fghij");
  EXPECT_EQ(t.term.grid[0].cells[4], Square::palette_bg(4));
  t.feed("\x1b[0m\x1b[X");
  EXPECT_EQ(t.term.grid[0].cells[2], Square{});
  at(t, 0, 7);
  t.feed("\x1b[100X");
  EXPECT_EQ(t.row(0), "ab   fg");
  EXPECT_EQ(t.cursor(), (Point{0, 7}));
}

// A count of 0 means 1, and 100 at column 2 is cut to the eight cells up to the margin. The row's
// occupied count stays 10 although its text gets shorter, because the cells shifted in at the end
// are still counted.
TEST(DeleteChars, ShiftsLeftAndFillsTheEnd) {
  struct Case {
    Column column;
    std::string_view bytes;
    std::string expected;
  };
  const Case cases[] = {
      {2, "\x1b[P", "abdefghij"},
      {2, "\x1b[0P", "abdefghij"},
      {2, "\x1b[3P", "abfghij"},
      {2, "\x1b[100P", "ab"},
      {9, "\x1b[5P", "abcdefghi"},
  };
  for (const auto& c : cases) {
    TestTerminal t(3, 10);
    put(t, 0, 0, "abcdefghij");
    at(t, 0, c.column);
    t.feed(c.bytes);
    EXPECT_EQ(t.row(0), c.expected) << escape_bytes(c.bytes);
    EXPECT_EQ(t.term.grid[0].occupied, 10u);
  }
  TestTerminal t(3, 10);
  put(t, 0, 0, "abcdefghij");
  at(t, 0, 2);
  t.feed("\x1b[42m\x1b[100P");
  for (Column c = 2; c < 10; ++c) EXPECT_EQ(t.term.grid[0].cells[c], Square::palette_bg(2)) << c;
}

// Cells pushed past the last column are lost, and the count is cut to the space right of the
// cursor, so 100 at column 2 leaves "ab". The cursor stays in its column.
TEST(InsertBlank, ShiftsRightAndDropsTheEnd) {
  struct Case {
    Column column;
    std::string_view bytes;
    std::string expected;
  };
  const Case cases[] = {
      {2, "\x1b[@", "ab cdefghi"},
      {2, "\x1b[3@", "ab   cdefg"},
      {2, "\x1b[100@", "ab"},
      {9, "\x1b[@", "abcdefghi"},
  };
  for (const auto& c : cases) {
    TestTerminal t(3, 10);
    put(t, 0, 0, "abcdefghij");
    at(t, 0, c.column);
    t.feed(c.bytes);
    EXPECT_EQ(t.row(0), c.expected) << escape_bytes(c.bytes);
    EXPECT_EQ(t.cursor().column, c.column);
  }
}

// The wide character fills columns 8 and 9. One blank inserted at column 2 would move its first
// half to column 9 and its spacer out of the row, so both halves are blanked and column 9 ends up
// empty.
TEST(InsertBlank, BlanksAWideCharacterInsteadOfPushingItsSpacerOff) {
  TestTerminal t(3, 10);
  put(t, 0, 0, "abcdefgh");
  put_wide(t, 0, 8, U'\u4e2d');
  at(t, 0, 2);
  t.feed("\x1b[@");
  EXPECT_EQ(t.row(0), "ab cdefgh");
  expect_wide_pairs(t, 0);

  // The soft-wrap mark of the last cell survives the blanking.
  TestTerminal w(3, 10);
  put(w, 0, 0, "abcdefgh");
  put_wide(w, 0, 8, U'\u4e2d');
  w.term.grid[0].cells[9] = w.term.grid[0].cells[9].with_wrap(true);
  at(w, 0, 0);
  w.feed("\x1b[41m\x1b[@");
  expect_wide_pairs(w, 0);
  EXPECT_EQ(w.row(0), " abcdefgh");
  EXPECT_EQ(w.term.grid[0].cells[0], Square::palette_bg(1));
}

TEST(DeleteLines, OutsideTheRegionDoesNothing) {
  TestTerminal t(6, 10);
  fill_screen(t);
  t.term.scroll_region = LineRange{2, 4};
  for (Line line : {0, 1, 4, 5}) {
    at(t, line, 0);
    t.feed("\x1b[M");
    EXPECT_EQ(t.screen(), "aaaaaaaaaa\nbbbbbbbbbb\ncccccccccc\ndddddddddd\neeeeeeeeee\nffffffffff\n");
  }
}

// EL and ED drop the selection when a line they erase lies within it; ECH, DCH and ICH keep it
// even on its own line. Negative lines are history, which ED 1 does not reach and ED 3 does.
TEST(Selection, RemovedOnlyWhereTheErasedLinesMeetIt) {
  struct Case {
    const char* name;
    Point cursor;
    std::string_view bytes;
    Line from, to;  // the selection's lines
    bool kept;
  };
  const Case cases[] = {
      {"EL on the selection's line", {5, 3}, "\x1b[K", 4, 6, false},
      {"EL on another line", {8, 3}, "\x1b[2K", 4, 6, true},
      {"ECH keeps it", {5, 3}, "\x1b[5X", 5, 5, true},
      {"DCH keeps it", {5, 3}, "\x1b[5P", 5, 5, true},
      {"ICH keeps it", {5, 3}, "\x1b[5@", 5, 5, true},
      {"ED 0 below it", {7, 0}, "\x1b[J", 4, 6, true},
      {"ED 0 reaching it", {6, 9}, "\x1b[J", 4, 6, false},
      {"ED 1 above it", {3, 0}, "\x1b[1J", 4, 6, true},
      {"ED 1 reaching it", {4, 0}, "\x1b[1J", 4, 6, false},
      {"ED 1 with it in the history", {4, 0}, "\x1b[1J", -3, -1, true},
      {"ED 2", {0, 0}, "\x1b[2J", 20, 20, false},
      {"ED 3 with it on the screen", {0, 0}, "\x1b[3J", 0, 2, true},
      {"ED 3 with it in the history", {0, 0}, "\x1b[3J", -2, 2, false},
  };
  for (const auto& c : cases) {
    TestTerminal t(24, 10);
    // The first fill goes into the history through ED 2 and the second covers the screen again, so
    // selections at negative and at visible lines both lie on text.
    fill_screen(t);
    t.feed("\x1b[2J");  // 24 lines of history
    fill_screen(t);
    at(t, c.cursor.line, c.cursor.column);
    // The anchor goes on the lower line and the update on the upper one, so in the cases of
    // several lines the selection runs backwards.
    t.term.selection.emplace(SelectionKind::Simple, Point{c.to, 2}, CellHalf::Left);
    t.term.selection->update(Point{c.from, 4}, CellHalf::Right);
    t.feed(c.bytes);
    EXPECT_EQ(t.term.selection.has_value(), c.kept) << c.name;
  }
}

}  // namespace
}  // namespace kel

namespace kel {
namespace {

TEST(DeleteLines, InsideARegionThatDoesNotStartAtTheTop) {
  test::TestTerminal t(6, 4);
  t.feed("a\r\nb\r\nc\r\nd\r\ne\r\nf\x1b[2;5r\x1b[3;1H\x1b[100M");
  EXPECT_EQ(t.screen(), "a\nb\n\n\n\nf\n");
  EXPECT_EQ(t.term.grid.history_size(), 0u);
  EXPECT_EQ(t.cursor(), (Point{2, 0}));
}

TEST(DeleteLines, FromTheTopOfTheMainScreenFeedsTheHistory) {
  test::TestTerminal t(4, 4);
  t.feed("a\r\nb\r\nc\r\nd\x1b[H\x1b[2M");
  EXPECT_EQ(t.screen(), "c\nd\n");
  EXPECT_EQ(t.term.grid.history_size(), 2u);
}

TEST(WideCharacters, EraseAndDeleteNeverLeaveHalfACharacter) {
  struct Case {
    Column column;
    std::string_view bytes;
    std::string expected;
  };
  // "ab" + U+4E2D (columns 2-3) + "cd".
  const Case cases[] = {
      {3, "\x1b[P", "ab cd"},     // deleting the right half blanks both halves first
      {2, "\x1b[P", "ab cd"},     // deleting the left half
      {1, "\x1b[2P", "a cd"},     // the cut runs through the middle: its other half is blanked
      {3, "\x1b[X", "ab  cd"},    // erasing the right half
      {1, "\x1b[2X", "a   cd"},   // erasing up to the left half
      {3, "\x1b[1K", "    cd"},   // erasing left up to the right half
      {2, "\x1b[K", "ab"},
      {3, "\x1b[@", "ab   cd"},   // inserting inside the character
  };
  // For example, DCH 2 at column 1 takes b and the left half; the right half left behind is
  // blanked, which gives "a", one blank, then "cd".
  for (const auto& c : cases) {
    test::TestTerminal t(3, 8);
    t.feed("ab\u4e2dcd");
    ASSERT_EQ(t.cell(0, 2).width(), Width::Wide);
    t.term.grid.cursor.point = {0, c.column};
    t.feed(c.bytes);
    EXPECT_EQ(t.row(0), c.expected) << escape_bytes(c.bytes);
    expect_wide_pairs(t, 0);
  }
}

}  // namespace
}  // namespace kel
