// The alternate screen (mode 1049) and column mode (mode 3).
#include "support/log.hpp"
#include "vt/crosswords/crosswords.hpp"

namespace kel {

void Crosswords::swap_alt() {
  if (!has(TerminalMode::AlternateScreen)) {
    // Entering: the alternate screen starts blank, in the current style, with the main cursor.
    Cursor& alt = other_grid.cursor;
    alt = grid.cursor;
    // Ids belong to each grid's own tables: the style is interned again below, and only an open
    // hyperlink is carried over; pending zero-width code points are not.
    alt.style_dirty = true;
    uint16_t link_id = 0;
    if (const Extras* extras = grid.extras.get(grid.cursor.template_cell.extras_id());
        extras != nullptr && extras->hyperlink) {
      link_id = other_grid.alloc_extras(Extras{{}, extras->hyperlink});
    }
    alt.template_cell = alt.template_cell.with_extras_id(link_id).with_hyperlink_mark(link_id != 0);
    grid.saved_cursor = grid.cursor;
    other_grid.intern_cursor_style();
    other_grid.reset_region();
    drop_parked_alt_pieces();
  }

  std::swap(keyboard_mode_stack, other_keyboard_mode_stack);
  // The mode word mirrors the top of the active screen's keyboard stack.
  mode.set_keyboard_flags(keyboard_mode_stack.top());
  std::swap(grid, other_grid);
  if (graphics.swap_kitty_screen_state()) hand_off_graphics();
  mode.set(TerminalMode::AlternateScreen, !has(TerminalMode::AlternateScreen));
  selection.reset();
  damage_full();
}

// DECCOLM: the column count never changes here; the screen is reset as if it had.
void Crosswords::deccolm() {
  set_scrolling_region(1, std::nullopt);
  grid.intern_cursor_style();
  grid.reset_region();
  damage_full();
}

}  // namespace kel
