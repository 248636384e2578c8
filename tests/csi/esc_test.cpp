// ESC dispatch: charsets, index and reverse index, next line, tab stops, keypad, DECALN, RIS.
#include <gtest/gtest.h>

#include "common/terminal.hpp"
#include "support/log.hpp"
#include "vt/crosswords/crosswords.hpp"

namespace kel {
namespace {

using test::TestTerminal;

TEST(Charsets, DesignationsPerIndex) {
  TestTerminal t;
  // A reference to the live cursor's array, so each check sees the effect of the feed before it.
  const auto& cs = t.term.grid.cursor.charsets;
  // The intermediate picks the slot, ( ) * + for 0 to 3, and the final byte picks the set: 0 for
  // line drawing, B for ASCII.
  t.feed("\x1b(0");
  EXPECT_EQ(cs[0], StandardCharset::SpecialCharacterAndLineDrawing);
  t.feed("\x1b(B\x1b)0");
  EXPECT_EQ(cs[0], StandardCharset::Ascii);
  EXPECT_EQ(cs[1], StandardCharset::SpecialCharacterAndLineDrawing);
  t.feed("\x1b*0\x1b+0\x1b+B");
  EXPECT_EQ(cs[2], StandardCharset::SpecialCharacterAndLineDrawing);
  EXPECT_EQ(cs[3], StandardCharset::Ascii);
}

TEST(Index, MovesWithinTheScreenAndStopsOutsideTheRegion) {
  TestTerminal t;
  t.term.grid.cursor.point = {5, 7};
  t.term.grid.cursor.pending_wrap = true;
  // Split before D, which is a hex digit and would otherwise be read as part of the escape.
  t.feed("\x1b" "D");
  EXPECT_EQ(t.cursor(), (Point{6, 7}));
  EXPECT_TRUE(t.term.grid.cursor.pending_wrap);  // IND leaves it

  // Last screen line below a region: nothing happens.
  t.term.scroll_region = LineRange{2, 10};
  // Only the bottom margin scrolls. This line lies below the region and has no line under it, so
  // the cursor can neither move nor scroll.
  t.term.grid.cursor.point = {23, 3};
  t.feed("\x1b" "D");
  EXPECT_EQ(t.cursor(), (Point{23, 3}));
}

TEST(ReverseIndex, MovesUpAndDoesNothingAboveARegion) {
  TestTerminal t;
  t.term.grid.cursor.point = {5, 7};
  t.feed("\x1bM");
  EXPECT_EQ(t.cursor(), (Point{4, 7}));
  t.term.scroll_region = LineRange{3, 20};
  t.term.grid.cursor.point = {0, 7};
  t.feed("\x1bM");
  EXPECT_EQ(t.cursor(), (Point{0, 7}));
}

TEST(NextLine, GoesToColumnZeroAndClearsThePendingWrap) {
  TestTerminal t;
  t.term.grid.cursor.point = {5, 79};
  t.term.grid.cursor.pending_wrap = true;
  // Moves down as IND does, but also returns to column 0 and so drops the pending wrap that IND
  // keeps.
  t.feed("\x1b" "E");
  EXPECT_EQ(t.cursor(), (Point{6, 0}));
  EXPECT_FALSE(t.term.grid.cursor.pending_wrap);
}

TEST(Keypad, ApplicationModeOnAndOff) {
  TestTerminal t;
  t.feed("\x1b=");
  EXPECT_TRUE(t.term.has(TerminalMode::KeypadApplication));
  t.feed("\x1b>");
  EXPECT_FALSE(t.term.has(TerminalMode::KeypadApplication));
}

TEST(Decaln, FillsTheScreenWithE) {
  TestTerminal t(4, 10);
  t.term.grid.cursor.point = {2, 3};
  // A wide cell with a style that is not the default, so a fill that kept the old width or style
  // would fail the whole-cell comparison below.
  t.term.grid[1].store(4, Square::character(U'x', Width::Wide, 3));
  t.term.damage.reset();
  t.feed("\x1b#8");
  for (Line l = 0; l < 4; ++l) {
    EXPECT_EQ(t.row(l), "EEEEEEEEEE");
    // The row's occupied count must rise to its full width of 10 along with the cells.
    EXPECT_EQ(t.term.grid[l].occupied, 10u);
    for (const Square c : t.term.grid[l].cells) EXPECT_EQ(c, Square::character(U'E'));
  }
  EXPECT_EQ(t.cursor(), (Point{2, 3}));
  EXPECT_TRUE(t.term.damage.full);
  EXPECT_EQ(t.recorder.count<event::Redraw>(), 1u);
}

TEST(Unhandled, EscapesLogWithTheirBytes) {
  // The byte is logged as a character and in hex, so A is 41. Several rows end in a byte that is
  // valid with other intermediates: ESC space D must not act as IND, nor ESC ( ) 0 select line
  // drawing.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"\x1b#3", "[unhandled] esc_dispatch ints=\"#\", byte='3' (33)"},
      {"\x1b(A", "[unhandled] esc_dispatch ints=\"(\", byte='A' (41)"},
      {"\x1b()0", "[unhandled] esc_dispatch ints=\"()\", byte='0' (30)"},
      {"\x1b(8", "[unhandled] esc_dispatch ints=\"(\", byte='8' (38)"},
      {"\x1b D", "[unhandled] esc_dispatch ints=\" \", byte='D' (44)"},
      {"\x1b" "0", "[unhandled] esc_dispatch ints=\"\", byte='0' (30)"},
      {"\x1bQ", "[unhandled] esc_dispatch ints=\"\", byte='Q' (51)"},
  };
  for (const auto& [seq, text] : cases) {
    TestTerminal t;
    t.term.grid.cursor.point = {3, 3};
    log::LogCapture log;
    t.feed(seq);
    EXPECT_EQ(log.count(text, log::Level::warn), 1u) << escape_bytes(seq);
    EXPECT_EQ(t.cursor(), (Point{3, 3}));
    for (auto cs : t.term.grid.cursor.charsets) EXPECT_EQ(cs, StandardCharset::Ascii);
  }
}

TEST(StringTerminator, OutsideAStringIsSilent) {
  TestTerminal t;
  log::LogCapture log;
  t.feed("\x1b\\");
  EXPECT_TRUE(log.lines().empty());
}

TEST(FullReset, FromTheAlternateScreen) {
  TestTerminal t(24, 80, 100);
  Crosswords& c = t.term;
  // The letter m marks the main screen and a the alternate one, so the reset has content to erase
  // on both.
  c.grid[0].store(0, Square::character(U'm'));
  // Show the alternate screen the way the screen switch does: exchange the grids, set the bit.
  std::swap(c.grid, c.other_grid);
  c.mode.insert(TerminalMode::AlternateScreen | TerminalMode::Origin | TerminalMode::Insert);
  c.grid[0].store(0, Square::character(U'a'));
  // Moves tabs, pen, region, title stack, keyboard flags, modify_other_keys and cursor shape off
  // their defaults, so each check below has something to detect.
  t.feed("\x1b[3g\x1b[1;31m\x1b[5;10r\x1b[22t\x1b[>5u\x1b[>4;2m\x1b[4 q");
  // Set in a slot that is not current, on the stack of the screen not shown; the reset must clear
  // the whole array there too.
  c.other_keyboard_mode_stack.modes[2] = 7;
  c.active_charset = CharsetIndex::G1;
  c.default_cursor_shape = CursorShape::Beam;
  // Set after the feed, because CSI 4 q in it turns blinking off.
  c.blinking_cursor = true;
  c.scroll_region = LineRange{4, 10};
  c.set_title("busy");
  // Damage and events from the set-up are dropped here, so what is counted below comes from the
  // reset alone.
  c.damage.reset();
  t.recorder.clear();

  t.feed("\x1b" "c");

  // The scrollback limit tells the grids apart: 100 for the main one, 0 for the alternate. It
  // shows that they were swapped back and not merely cleared.
  EXPECT_EQ(c.grid.scrollback_limit, 100u);  // the main screen's grid is back
  EXPECT_EQ(c.other_grid.scrollback_limit, 0u);
  EXPECT_EQ(t.screen(), "");
  EXPECT_EQ(c.other_grid[0].cells[0], Square{});
  EXPECT_EQ(c.mode.bits, TerminalMode::Initial.bits);  // a reset terminal equals a new one
  EXPECT_TRUE(c.has(TerminalMode::ShowCursor | TerminalMode::LineWrap));
  for (size_t col = 0; col < 80; ++col) EXPECT_EQ(c.tabs[col], col % 8 == 0) << col;
  EXPECT_EQ(c.scroll_region, (LineRange{0, 24}));
  EXPECT_TRUE(c.title_stack.empty());
  EXPECT_EQ(c.modify_other_keys, 0);
  EXPECT_EQ(c.keyboard_mode_stack.index, 0);
  for (uint8_t m : c.keyboard_mode_stack.modes) EXPECT_EQ(m, 0);
  for (uint8_t m : c.other_keyboard_mode_stack.modes) EXPECT_EQ(m, 0);
  EXPECT_EQ(c.active_charset, CharsetIndex::G0);
  // The shape returns to the configured default, a beam, and not to a fixed one.
  EXPECT_EQ(c.cursor_shape, CursorShape::Beam);
  EXPECT_TRUE(c.blinking_cursor);  // the blinking flag keeps its value
  EXPECT_TRUE(c.grid.cursor.style().is_default());
  EXPECT_EQ(c.grid.cursor.point, (Point{0, 0}));
  EXPECT_EQ(c.title, "");
  EXPECT_EQ(t.recorder.count<event::Title>(), 1u);
  // Sent although the flag's value did not change.
  EXPECT_EQ(t.recorder.count<event::CursorBlinkChanged>(), 1u);
  EXPECT_EQ(t.recorder.count<event::Redraw>(), 1u);
  EXPECT_TRUE(c.damage.full);
}

TEST(FullReset, WithoutATitleSendsNoTitleAndKeepsColourOverrides) {
  TestTerminal t;
  t.term.colors[4] = ColorArray{0.25f, 0.5f, 0.75f, 1.0f};
  t.term.grapheme_default = false;
  t.feed("\x1b" "c");
  EXPECT_EQ(t.recorder.count<event::Title>(), 0u);
  EXPECT_EQ(t.term.colors[4], (ColorArray{0.25f, 0.5f, 0.75f, 1.0f}));
  // With grapheme_default off, the reset word lacks bit 0x01000000, the one difference from the
  // 0x01028081 of a new terminal.
  EXPECT_EQ(t.term.mode.bits, 0x00028081u);
}

}  // namespace
}  // namespace kel

namespace kel {
namespace {

TEST(Charsets, LineDrawingThroughG0AndG1) {
  test::TestTerminal t;
  // G0 draws q as a line, then as a letter once it is ASCII again. G1 is designated but has no
  // effect until 0x0e selects it; 0x0f goes back to G0.
  t.feed("\x1b(0q\x1b(Bq\x1b)0\x0eq\x0fq");
  EXPECT_EQ(t.row(0), "\u2500q\u2500q");
}

TEST(Index, ScrollsTheRegionAtItsBottomAndKeepsTheCursor) {
  test::TestTerminal t(6, 10);
  t.feed("a\r\nb\r\nc\r\nd\r\ne\r\nf\x1b[2;4r\x1b[4;3H\x1b" "D");
  EXPECT_EQ(t.screen(), "a\nc\nd\n\ne\nf\n");
  EXPECT_EQ(t.cursor(), (Point{3, 2}));
  t.feed("\x1b[2;1H\x1bM");
  EXPECT_EQ(t.screen(), "a\n\nc\nd\ne\nf\n");
  EXPECT_EQ(t.cursor(), (Point{1, 0}));
}

}  // namespace
}  // namespace kel
