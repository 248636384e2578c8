/*
 * Draws block mosaics by splitting the cell into two columns and three or four rows and filling
 * the parts whose bits are set. Sextants compute their bit pattern from the code point, octants
 * look it up in a table built at compile time, and quarters use fixed patterns. Edges are rounded
 * to whole pixels, so the parts have no blurred borders.
 */
#include "renderer/sprite_families.hpp"

#include <cmath>

namespace kel::sprite::legacy {

namespace {

using i32 = int32_t;

i32 part(uint32_t side, double f) { return i32(std::lround(double(side) * f)); }

// Patterns drawn elsewhere (empty, full, halves, quadrants, block elements) or not at all.
constexpr uint8_t kNotOctants[26] = {0,   1,   2,   3,   5,   10,  15,  20,  40,  63,  64,  80,  85,
                                     90,  95,  128, 160, 165, 170, 175, 192, 240, 245, 250, 252, 255};

// Lists the 230 patterns left of 256 in rising order, so the index is the offset from U+1CD00.
// Since 0 to 3 and 5 are skipped, the table starts 4, 6, 7.
constexpr std::array<uint8_t, 230> make_octants() {
  std::array<uint8_t, 230> table{};
  size_t n = 0;
  for (unsigned p = 0; p < 256; ++p) {
    bool skipped = false;
    for (uint8_t s : kNotOctants) skipped = skipped || s == p;
    if (!skipped) table[n++] = uint8_t(p);
  }
  return table;
}

constexpr std::array<uint8_t, 230> kOctants = make_octants();

// Octant cells 1..8 run row by row from the top-left; bit k-1 is cell k.
void octant_cells(Canvas& c, uint8_t pattern) {
  const uint32_t W = c.width(), H = c.height();
  // The second column is measured back from the right edge so that both are equally wide. With W =
  // 9, hw is 5 and the columns are 0 to 5 and 4 to 9, sharing a pixel instead of leaving a gap.
  const i32 w = i32(W), h = i32(H), hw = part(W, 0.5);
  const i32 x[2][2] = {{0, hw}, {w - hw, w}};
  const i32 y[4][2] = {{0, part(H, 0.25)},
                       {h - part(H, 0.75), part(H, 0.5)},
                       {h - part(H, 0.5), part(H, 0.75)},
                       {h - part(H, 0.25), h}};
  for (int k = 0; k < 8; ++k) {
    if (!(pattern & (1u << k))) continue;
    const int row = k / 2, column = k % 2;
    c.rect(x[column][0], y[row][0], x[column][1], y[row][1]);
  }
}

}  // namespace

const std::array<uint8_t, 230>& octant_table() { return kOctants; }

// Offset 19 gives pattern 20, offset 20 gives 22 (21 is the left column), offset 40 gives 43 and
// the last, 59, gives 62.
void sextant(Canvas& c, uint32_t cp) {
  const uint32_t i = cp - 0x1FB00;
  // Skips the empty pattern, the two full columns and the full cell.
  const uint32_t pattern = i + 1 + i / 20;
  const uint32_t W = c.width(), H = c.height();
  const i32 w = i32(W), h = i32(H), hw = part(W, 0.5);
  const i32 x[2][2] = {{0, hw}, {w - hw, w}};
  const i32 y[3][2] = {{0, part(H, 1.0 / 3)}, {h - part(H, 2.0 / 3), part(H, 2.0 / 3)}, {h - part(H, 1.0 / 3), h}};
  for (int k = 0; k < 6; ++k) {
    if (!(pattern & (1u << k))) continue;
    c.rect(x[k % 2][0], y[k / 2][0], x[k % 2][1], y[k / 2][1]);
  }
}

// The caller must pass U+1CD00 to U+1CDE5; the index is not checked.
void octant(Canvas& c, uint32_t cp) { octant_cells(c, kOctants[cp - 0x1CD00]); }

// Must list the same code points as quarter, which draws nothing for others.
bool is_quarter(uint32_t cp) {
  return cp == 0x1CEA0 || cp == 0x1CEA3 || cp == 0x1CEA8 || cp == 0x1CEAB || cp == 0x1FBE6 || cp == 0x1FBE7;
}

void quarter(Canvas& c, uint32_t cp) {
  switch (cp) {
    case 0x1CEA0: return octant_cells(c, 1u << 7);
    case 0x1CEA3: return octant_cells(c, 1u << 6);
    case 0x1CEA8: return octant_cells(c, 1u << 0);
    case 0x1CEAB: return octant_cells(c, 1u << 1);
    case 0x1FBE6: return octant_cells(c, (1u << 2) | (1u << 4));
    case 0x1FBE7: return octant_cells(c, (1u << 3) | (1u << 5));
    default: return;
  }
}

}  // namespace kel::sprite::legacy
