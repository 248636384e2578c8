// Helpers for printing tests: a cell as a short token and a row as a list of tokens.
#pragma once

#include <string>
#include <vector>

#include "support/utf8.hpp"
#include "vt/crosswords/grid.hpp"

namespace kel::test {

// "a" narrow, "W:中" left half, "S" right half, "L" leading spacer, "." empty, "_" a space;
// zero-width code points follow the base as "+U+0301"; a soft-wrap mark adds "|".
inline std::string cell_token(const Grid& g, Square c) {
  std::string out;
  switch (c.width()) {
    case Width::WideSpacer: out = "S"; break;
    case Width::LeadingWideSpacer: out = "L"; break;
    case Width::Wide: out = "W:"; [[fallthrough]];
    case Width::Narrow:
      if (c.codepoint() == 0) {
        out += ".";
      } else if (c.codepoint() == U' ') {
        out += "_";
      } else {
        utf8::append(out, c.codepoint());
      }
      break;
  }
  if (const Extras* e = g.extras.get(c.extras_id())) {
    for (char32_t z : e->zerowidth) out += fmt::format("+U+{:04X}", uint32_t(z));
  }
  if (c.is_wrapped()) out += "|";
  return out;
}

// The tokens of a row up to its last non-empty cell.
inline std::vector<std::string> row_tokens(const Grid& g, Line line) {
  std::vector<std::string> out;
  for (const Square c : g[line].cells) out.push_back(cell_token(g, c));
  while (!out.empty() && out.back() == ".") out.pop_back();
  return out;
}

// Checks the invariants of double-width characters over every row in use.
inline std::string wide_invariant_violation(const Grid& g) {
  for (Line l = g.topmost_line(); l < Line(g.screen_lines); ++l) {
    const Row& row = g[l];
    const size_t n = row.cells.size();
    for (size_t i = 0; i < n; ++i) {
      const Width w = row.cells[i].width();
      if (w == Width::Wide && (i + 1 >= n || row.cells[i + 1].width() != Width::WideSpacer)) {
        return fmt::format("line {} col {}: wide without spacer", l, i);
      }
      if (w == Width::WideSpacer && (i == 0 || row.cells[i - 1].width() != Width::Wide)) {
        return fmt::format("line {} col {}: spacer without wide", l, i);
      }
      if (w == Width::LeadingWideSpacer) {
        if (i + 1 != n) return fmt::format("line {} col {}: leading spacer not last", l, i);
        if (l + 1 >= Line(g.screen_lines) || g[l + 1].cells[0].width() != Width::Wide) {
          return fmt::format("line {}: leading spacer without wide below", l);
        }
      }
    }
  }
  return {};
}

}  // namespace kel::test
