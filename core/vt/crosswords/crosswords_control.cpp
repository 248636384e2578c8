// C0 controls that act on the terminal: bell, backspace, tab, carriage return and the shifts
// between the G0 and G1 character sets. The line feed scrolls, so it lives with the scrolling.
#include "unicode/width.hpp"
#include "vt/crosswords/crosswords.hpp"

namespace kel {

// BEL
void Crosswords::bell() { emit(event::Bell{}); }

// BS: never moves to the previous line.
void Crosswords::backspace() {
  Cursor& cur = grid.cursor;
  if (cur.point.column == 0) return;
  cur.point.column -= 1;
  cur.pending_wrap = false;
  damage_cursor_line();
}

// HT. The tab is written into an empty cell so that copied text keeps it.
void Crosswords::put_tab() {
  Cursor& cur = grid.cursor;
  if (cur.pending_wrap) {
    wrapline();
    return;
  }
  const size_t cols = grid.columns;
  size_t col = cur.point.column;
  if (col >= cols) return;
  Row& row = grid[cur.point.line];
  row.occupied = std::max<uint32_t>(row.occupied, uint32_t(col + 1));
  row.dirty = true;
  const Square cell = row.cells[col];
  // Only a character cell: a colour-only cell keeps its code point bits zero.
  if (cell.is_char_cell() && (cell.codepoint() == 0 || !unicode::is_scalar_value(cell.codepoint()))) {
    row.cells[col] = cell.with_codepoint(U'\t');
  }
  while (col + 1 < cols) {
    ++col;
    if (col < tabs.size() && tabs[col]) break;
  }
  cur.point.column = Column(col);
  damage_cursor_line();
}

// CR
void Crosswords::carriage_return() {
  grid.cursor.point.column = 0;
  grid.cursor.pending_wrap = false;
  damage_cursor_line();
}

// SO, SI
void Crosswords::set_active_charset(CharsetIndex index) { active_charset = index; }

}  // namespace kel
