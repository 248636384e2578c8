// Writes text into a grid the way auto-wrapping output does (soft-wrap marks, wide characters
// with their spacers, leading spacers at the right edge), so resize tests can build screens
// without the rest of the terminal.
#pragma once

#include <string>
#include <string_view>

#include "support/utf8.hpp"
#include "vt/crosswords/grid.hpp"

namespace kel::test {

class GridWriter {
 public:
  explicit GridWriter(Grid& g) : g_(g) {}

  // Printable characters; '\n' is a carriage return and line feed. CJK ideographs are wide.
  GridWriter& write(std::u32string_view text) {
    for (const char32_t c : text) {
      if (c == U'\n') {
        newline();
      } else {
        put(c, c >= 0x2E80 && c < 0xA000 ? 2 : 1);
      }
    }
    return *this;
  }

 private:
  void put(char32_t c, int width) {
    Cursor& cur = g_.cursor;
    if (cur.pending_wrap) wrap();
    if (width == 2 && cur.point.column + 1 >= g_.columns) {
      store(cur.point.column, Square::character(U' ', Width::LeadingWideSpacer));
      wrap();
    }
    store(cur.point.column, Square::character(c, width == 2 ? Width::Wide : Width::Narrow));
    if (width == 2) store(cur.point.column + 1, Square::character(U' ', Width::WideSpacer));
    const Column last = cur.point.column + Column(width) - 1;
    if (last + 1 < g_.columns) {
      cur.point.column = last + 1;
    } else {
      cur.point.column = last;
      cur.pending_wrap = true;
    }
  }
  void store(Column column, Square sq) { g_[g_.cursor.point.line].store(column, sq); }
  void wrap() {
    Square& last = g_.cell(g_.cursor.point);
    store(g_.cursor.point.column, last.with_wrap(true));
    newline();
  }
  void newline() {
    Cursor& cur = g_.cursor;
    cur.point.column = 0;
    cur.pending_wrap = false;
    if (size_t(cur.point.line) + 1 == g_.screen_lines) {
      g_.scroll_up(LineRange{0, Line(g_.screen_lines)}, 1);
    } else {
      cur.point.line += 1;
    }
  }

  Grid& g_;
};

// A row as text: wide spacers left out, empty cells as spaces, trailing spaces removed; a soft
// wrap shows as a trailing '\\'.
inline std::string row_text(const Grid& g, Line line) {
  std::string out;
  for (const Square cell : g[line].cells) {
    if (cell.width() == Width::WideSpacer) continue;
    const char32_t cp = cell.codepoint();
    utf8::append(out, cp == 0 ? U' ' : cp);
  }
  out.erase(out.find_last_not_of(' ') + 1);
  if (g[line].is_soft_wrapped()) out += '\\';
  return out;
}

// Every row from the oldest history line to the bottom, one per line.
inline std::string all_rows(const Grid& g) {
  std::string out;
  for (Line l = g.topmost_line(); l < Line(g.screen_lines); ++l) out += row_text(g, l) + '\n';
  return out;
}

}  // namespace kel::test
