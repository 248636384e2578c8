// Builds grids for tests straight from text, without the printer.
//
// A row is written from column 0: U+2400 (␀) leaves the cell empty, CJK and emoji code points
// become a double-width cell with its spacer, U+0300-U+036F attach to the cell before them.
// A row that is `wrapped` gets the soft-wrap mark in its last cell.
#pragma once

#include <string>
#include <vector>

#include "vt/crosswords/grid.hpp"

namespace kel::testing {

inline constexpr char32_t kEmptyCell = U'\u2400';

inline bool is_wide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFF60) || (c >= 0x1F300 && c <= 0x1FAFF);
}

inline bool is_combining(char32_t c) { return c >= 0x300 && c <= 0x36F; }

struct RowSpec {
  std::u32string text;
  bool wrapped = false;
};

// Writes `text` into line `line` from `column` with style id `style`.
inline void put(Grid& g, Line line, Column column, std::u32string_view text, uint16_t style = 0) {
  Row& row = g[line];
  Column col = column;
  for (char32_t c : text) {
    if (is_combining(c)) {
      Column prev = col - 1;
      if (prev > 0 && row[prev].width() == Width::WideSpacer) --prev;
      g.attach_zerowidth(Point{line, prev}, c);
      continue;
    }
    if (col >= g.columns) break;
    if (c == kEmptyCell) {
      ++col;
      continue;
    }
    if (is_wide(c) && col + 1 < g.columns) {
      row.store(col, Square::character(c, Width::Wide, style));
      row.store(col + 1, Square::character(U' ', Width::WideSpacer, style));
      col += 2;
      continue;
    }
    row.store(col, Square::character(c, Width::Narrow, style));
    ++col;
  }
}

inline void set_wrapped(Grid& g, Line line) {
  Row& row = g[line];
  row.cells.back() = row.cells.back().with_wrap(true);
}

// A double-width character that did not fit at the end of `line` went to the next row.
inline void set_leading_spacer(Grid& g, Line line) {
  Row& row = g[line];
  row.store(g.columns - 1, Square::character(U' ', Width::LeadingWideSpacer).with_wrap(true));
}

// A grid whose rows are `rows` from the top of the history down; the last `screen_lines` rows
// are the screen (blank rows fill up when there are fewer).
inline Grid make_grid(const std::vector<RowSpec>& rows, size_t screen_lines, size_t columns,
                      size_t scrollback_limit = 10000) {
  Grid g(screen_lines, columns, scrollback_limit);
  size_t history = rows.size() > screen_lines ? rows.size() - screen_lines : 0;
  for (size_t left = history; left > 0;) {
    const size_t n = std::min(left, screen_lines);
    g.scroll_up(LineRange{0, Line(screen_lines)}, n);
    left -= n;
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    const Line line = Line(i) - Line(history);
    put(g, line, 0, rows[i].text);
    if (rows[i].wrapped) set_wrapped(g, line);
  }
  return g;
}

}  // namespace kel::testing
