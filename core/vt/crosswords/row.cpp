#include "vt/crosswords/row.hpp"

namespace kel {

void Row::clear(Square fill) {
  const size_t n = cells.size();
  // Cells past `occupied` still hold the fill of the last clear; when that was the same fill
  // (checked at the first and last untouched cells), only the written prefix needs storing.
  const size_t occ = std::min<size_t>(occupied, n);
  if (occ < n && cells[occ] == fill && cells[n - 1] == fill) {
    std::fill(cells.begin(), cells.begin() + occ, fill);
  } else {
    std::fill(cells.begin(), cells.end(), fill);
  }
  occupied = 0;
  has_placeholders = false;
  has_extras = false;
  has_styles = fill.style_id() != 0;
  dirty = true;
  prompt_mark = 0;
}

void Row::reset(size_t columns) {
  cells.assign(columns, Square{});
  occupied = 0;
  has_placeholders = false;
  has_extras = false;
  has_styles = false;
  dirty = true;
  prompt_mark = 0;
}

size_t Row::line_length() const {
  if (is_soft_wrapped()) return cells.size();
  size_t i = std::min<size_t>(occupied, cells.size());
  while (i > 0) {
    const Square c = cells[i - 1];
    if (c.is_char_cell() && (c.codepoint() != 0 || c.extras_id() != 0)) return i;
    --i;
  }
  return 0;
}

}  // namespace kel
