// Small helpers for grid tests: write text with the cursor template and read rows back.
#pragma once

#include <string>
#include <string_view>

#include "vt/crosswords/grid.hpp"

namespace kel::test {

// Writes ASCII text at a point with the cursor template, as the printer does.
inline void put_text(Grid& g, Line line, Column column, std::string_view text) {
  Row& row = g[line];
  for (char ch : text) {
    Square tmpl = g.template_bits();
    row.store(column++, Square(tmpl.bits | uint8_t(ch)));
  }
}

// A row's characters up to its line length; empty cells read as spaces.
inline std::string row_text(const Grid& g, Line line) {
  const Row& row = g[line];
  std::string out;
  for (size_t i = 0, n = row.line_length(); i < n; ++i) {
    char32_t cp = row.cells[i].codepoint();
    out += cp == 0 ? ' ' : char(cp);
  }
  return out;
}

}  // namespace kel::test
