// The alternate screen and column mode.
#include <gtest/gtest.h>

#include <string_view>

#include "common/terminal.hpp"

namespace kel {
namespace {

// Writes straight into the grid, so the cursor does not move. It takes one cell per byte and does
// not wrap: the text must be ASCII and fit the row.
void put(Grid& g, Line line, Column column, std::string_view text, uint16_t style_id = 0) {
  for (const char ch : text) g[line].store(column++, Square::character(char32_t(ch), Width::Narrow, style_id));
}

// A style that differs from the default, so that a cell blanked in the current style can be told
// from an untouched one.
Style bold_on_red() {
  Style s;
  s.flags = style_flags::kBold;
  s.bg = AnsiColor::Named(NamedColor::Red);
  return s;
}

TEST(AltScreen, RoundTripKeepsTheMainScreen) {
  test::TestTerminal t(24, 80, 100);
  // Main screen with history, a scrolled-back view, text and a cursor in the middle.
  for (int i = 0; i < 30; ++i) {
    // The text goes on the bottom row and a scroll of the full height then moves it up, which
    // pushes the top row into the history.
    put(t.grid(), 23, 0, "line " + std::to_string(i));
    t.grid().scroll_up(LineRange{0, 24}, 1);
  }
  put(t.grid(), 3, 5, "main text");
  t.grid().display_offset = 4;
  t.grid().cursor.point = Point{10, 20};
  t.grid().cursor.set_style(bold_on_red());
  // The state is recorded before the switch, so that the return can be compared with it and not
  // with fixed numbers.
  const std::string screen = t.screen();
  const size_t history = t.grid().history_size();
  const uint64_t discarded = t.grid().discarded_lines;

  t.term.set_private_mode(PrivateMode::from_number(1049));
  ASSERT_TRUE(t.term.has(TerminalMode::AlternateScreen));
  // Blank, in the current style, with the main cursor.
  EXPECT_EQ(t.screen(), "");
  EXPECT_EQ(t.cursor(), (Point{10, 20}));
  const uint16_t style_id = t.cell(0, 0).style_id();
  ASSERT_NE(style_id, 0u);
  // A style id means something only in its own grid's table, so the style is looked up there and
  // compared by value.
  EXPECT_EQ(t.grid().styles.get(style_id), bold_on_red());
  // The far corner has the same style id as the first cell, so the fill reached the end of the
  // screen.
  EXPECT_EQ(t.cell(23, 79).style_id(), style_id);
  EXPECT_FALSE(t.grid().cursor.style_dirty);
  EXPECT_EQ(t.grid().history_size(), 0u);

  // Output on the alternate screen never reaches the main history.
  put(t.grid(), 0, 0, "alt text");
  // The scroll and the cursor move would show up in the main screen's history or cursor if the two
  // grids shared any of that state.
  t.grid().scroll_up(LineRange{0, 24}, 3);
  t.grid().cursor.point = Point{2, 2};

  t.term.unset_private_mode(PrivateMode::from_number(1049));
  EXPECT_FALSE(t.term.has(TerminalMode::AlternateScreen));
  EXPECT_EQ(t.screen(), screen);
  // The cursor is the one from the entry, not the {2, 2} set on the alternate screen.
  EXPECT_EQ(t.cursor(), (Point{10, 20}));
  EXPECT_EQ(t.grid().history_size(), history);
  EXPECT_EQ(t.grid().discarded_lines, discarded);
  EXPECT_EQ(t.grid().display_offset, 4u);
  // A DECRC on the main screen after the round trip finds the cursor of the entry.
  EXPECT_EQ(t.grid().saved_cursor.point, (Point{10, 20}));

  // Entering again finds a blank alternate screen.
  t.term.set_private_mode(PrivateMode::from_number(1049));
  EXPECT_EQ(t.screen(), "");
}

TEST(AltScreen, OpenHyperlinkIsCarriedOver) {
  test::TestTerminal t;
  Extras link;
  link.hyperlink = std::make_shared<HyperlinkInner>(HyperlinkInner{"id1", "https://example.com"});
  const uint16_t main_id = t.grid().alloc_extras(link);
  // The link sits in the template for cells still to be written: an id into this grid's extras
  // table, plus the mark.
  t.grid().cursor.template_cell = t.grid().cursor.template_cell.with_extras_id(main_id).with_hyperlink_mark(true);

  t.term.swap_alt();
  const Square tmpl = t.grid().cursor.template_cell;
  // Extras ids belong to one grid, so the main id cannot simply be copied. The link needs an entry
  // in the new grid's table, and the template must name that one.
  const Extras* carried = t.grid().extras.get(tmpl.extras_id());
  ASSERT_NE(carried, nullptr);
  ASSERT_TRUE(carried->hyperlink);
  EXPECT_EQ(carried->hyperlink->uri, "https://example.com");
  EXPECT_TRUE(carried->zerowidth.empty());
  EXPECT_TRUE(tmpl.has_hyperlink_mark());
}

TEST(AltScreen, PendingZeroWidthIsNotCarriedOver) {
  test::TestTerminal t;
  // A combining accent without a link. There is nothing to carry over, so the template on the
  // other side must be left with no extras at all.
  const uint16_t main_id = t.grid().alloc_extras(Extras{{U'\u0301'}, nullptr});
  t.grid().cursor.template_cell = t.grid().cursor.template_cell.with_extras_id(main_id);
  t.term.swap_alt();
  EXPECT_EQ(t.grid().cursor.template_cell.extras_id(), 0u);
  EXPECT_FALSE(t.grid().cursor.template_cell.has_hyperlink_mark());
}

TEST(AltScreen, SwitchExchangesKeyboardStacksAndDropsSelection) {
  test::TestTerminal t;
  // The stack and the mode word are set together here, because writing the stack's field directly
  // does not update the word.
  t.term.keyboard_mode_stack.modes[0] = 5;
  t.term.mode.set_keyboard_flags(5);
  t.term.selection = Selection(SelectionKind::Simple, Point{0, 0}, CellHalf::Left);
  t.recorder.clear();
  // Damage and events are cleared first, so that the redraw counted below is the one from the
  // switch.
  t.term.damage.reset();

  t.term.swap_alt();
  EXPECT_FALSE(t.term.selection.has_value());
  EXPECT_EQ(t.term.keyboard_mode_stack.top(), 0u);
  EXPECT_EQ(t.term.other_keyboard_mode_stack.top(), 5u);
  // The mode word follows the active screen's stack.
  EXPECT_EQ(t.term.mode.keyboard_flags(), 0u);
  EXPECT_EQ(t.recorder.count<event::Redraw>(), 1u);

  // The selection is made anew because the way back must drop it too, and the flags 5 return with
  // their stack.
  t.term.selection = Selection(SelectionKind::Simple, Point{0, 0}, CellHalf::Left);
  t.term.swap_alt();
  EXPECT_FALSE(t.term.selection.has_value());
  EXPECT_EQ(t.term.mode.keyboard_flags(), 5u);
}

TEST(AltScreen, ColumnModeBlanksAndKeepsTheWidth) {
  test::TestTerminal t(24, 80);
  put(t.grid(), 5, 0, "some text");
  t.grid().cursor.set_style(bold_on_red());
  t.term.damage.reset();
  // Region, cursor and style are all moved off their defaults, so that the resets checked below
  // cannot pass by chance.
  t.term.scroll_region = LineRange{2, 10};
  t.grid().cursor.point = Point{7, 33};
  t.term.set_private_mode(PrivateMode::from_number(3));
  EXPECT_EQ(t.term.columns(), 80u);
  EXPECT_EQ(t.term.scroll_region, (LineRange{0, 24}));
  EXPECT_EQ(t.cursor(), (Point{0, 0}));
  EXPECT_EQ(t.screen(), "");
  // The row is blank but not unstyled: the clear fills it with the cursor's style.
  EXPECT_NE(t.cell(5, 0).style_id(), 0u);
  EXPECT_TRUE(t.term.damage.full);
  EXPECT_EQ(t.recorder.count<event::Redraw>(), 1u);
}

}  // namespace
}  // namespace kel
