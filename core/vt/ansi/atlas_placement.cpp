// Cutting image pieces: the slicing rule and the rectangle subtraction every piece operation uses.
#include "vt/ansi/graphics.hpp"

#include <algorithm>

namespace kel {

// Expects bounds inside this placement, as the offsets are unsigned. Other fields are copied
// unchanged.
AtlasPlacement AtlasPlacement::slice(uint64_t l0, uint64_t l1, uint64_t c0, uint64_t c1) const {
  AtlasPlacement p = *this;
  p.line = l0;
  p.column = c0;
  p.columns = c1 - c0;
  p.rows = l1 - l0;
  // Pixel arithmetic in 32 bits, as the source rectangle is stored.
  const uint32_t sx = source_x + uint32_t(c0 - column) * cell_width;
  const uint32_t sy = source_y + uint32_t(l0 - line) * cell_height;
  // The image may end before its grid does. With 10-pixel cells and a 35-pixel source, columns 2
  // to 4 start at 20 and stop at 35, not 40.
  const uint32_t right = std::min(source_x + source_width, source_x + uint32_t(c1 - column) * cell_width);
  const uint32_t bottom = std::min(source_y + source_height, source_y + uint32_t(l1 - line) * cell_height);
  p.source_x = sx;
  p.source_y = sy;
  p.source_width = right > sx ? right - sx : 0;
  p.source_height = bottom > sy ? bottom - sy : 0;
  return p;
}

// Rows [a, b) and columns [c, d) are removed. False means no overlap and `out` untouched; true
// means the parts in `out`, perhaps none, replace this piece. `out` must not hold this object,
// since growing it could move the piece mid-way.
bool AtlasPlacement::subtract_rect(uint64_t a, uint64_t b, uint64_t c, uint64_t d,
                                   std::vector<AtlasPlacement>& out) const {
  const uint64_t bottom = line + rows, right = column + columns;
  if (line >= b || a >= bottom || column >= d || c >= right) return false;
  const uint64_t top = std::max(a, line), low = std::min(bottom, b);
  const auto keep = [&](const AtlasPlacement& part) {
    if (part.source_width > 0 && part.source_height > 0) out.push_back(part);
  };
  if (columns > 0) {
    // Full-width strips above and below come first; the side parts then span just the shared rows,
    // so no parts overlap.
    if (line < a) keep(slice(line, a, column, right));
    if (b < bottom) keep(slice(b, bottom, column, right));
    if (top != low) {
      if (column < c) keep(slice(top, low, column, c));
      if (d < right) keep(slice(top, low, d, right));
    }
  }
  return true;
}

}  // namespace kel
