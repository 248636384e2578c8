/*
 * Turns a code point and a cell size into a coverage mask. rasterize refuses unusable sizes and
 * uncovered code points, then picks one family's drawing function by range and moves the canvas
 * pixels into the result. Block elements and Braille are drawn here from whole-pixel rectangles;
 * the other families draw through their own namespaces. covers and the dispatch in rasterize must
 * agree on the ranges.
 */
#include "renderer/sprite.hpp"

#include "renderer/sprite_families.hpp"

#include <algorithm>
#include <cmath>

namespace kel::sprite {

namespace {

using i32 = int32_t;

// A fraction of a side, rounded half away from zero.
i32 part(uint32_t side, double f) { return i32(std::lround(double(side) * f)); }

bool in(uint32_t cp, uint32_t lo, uint32_t hi) { return cp >= lo && cp <= hi; }

bool is_geometric(uint32_t cp) { return cp == 0x25FF || in(cp, 0x25E2, 0x25E5) || in(cp, 0x25F8, 0x25FA); }

bool is_powerline(uint32_t cp) { return cp == 0xE0D2 || cp == 0xE0D4 || in(cp, 0xE0B0, 0xE0BF); }

}  // namespace

void block_element(Canvas& c, uint32_t cp) {
  const uint32_t W = c.width(), H = c.height();
  // Halves round up on odd sides, so opposite halves overlap instead of leaving a gap: width 9
  // gives hw 5, with the left spanning 0 to 5 and the right 4 to 9.
  const i32 w = i32(W), h = i32(H), hw = part(W, 0.5), hh = part(H, 0.5);
  auto top_left = [&] { c.rect(0, 0, hw, hh); };
  auto top_right = [&] { c.rect(w - hw, 0, w, hh); };
  auto bottom_left = [&] { c.rect(0, h - hh, hw, h); };
  auto bottom_right = [&] { c.rect(w - hw, h - hh, w, h); };
  // Eighths grow from the bottom: 0x2583 in a height of 20 rounds 7.5 to 8 and fills rows 12 to
  // 20.
  if (in(cp, 0x2581, 0x2587)) return c.rect(0, h - part(H, double(cp - 0x2580) / 8), w, h);
  if (in(cp, 0x2589, 0x258F)) return c.rect(0, 0, part(W, double(0x2590 - cp) / 8), h);
  switch (cp) {
    case 0x2580: return c.rect(0, 0, w, hh);
    case 0x2588: return c.rect(0, 0, w, h);
    case 0x2590: return c.rect(w - hw, 0, w, h);
    case 0x2591: return c.rect(0, 0, w, h, 64);
    case 0x2592: return c.rect(0, 0, w, h, 128);
    case 0x2593: return c.rect(0, 0, w, h, 192);
    case 0x2594: return c.rect(0, 0, w, part(H, 1.0 / 8));
    case 0x2595: return c.rect(w - part(W, 1.0 / 8), 0, w, h);
    case 0x2596: return bottom_left();
    case 0x2597: return bottom_right();
    case 0x2598: return top_left();
    case 0x2599: top_left(); bottom_left(); return bottom_right();
    case 0x259A: top_left(); return bottom_right();
    case 0x259B: top_left(); top_right(); return bottom_left();
    case 0x259C: top_left(); top_right(); return bottom_right();
    case 0x259D: return top_right();
    case 0x259E: top_right(); return bottom_left();
    case 0x259F: top_right(); bottom_left(); return bottom_right();
    default: return;
  }
}

// Starts from rounded-down gaps, dot side and margins, then hands leftover pixels rx and ry back
// in steps. A 10 by 20 cell starts with gaps, dots of 2 and margins of 1, leaving rx 2 and ry 4;
// the column gap takes one pixel and the row gap grows to 3, so columns start at 1 and 6 and rows
// at 1, 6, 11 and 16.
void braille(Canvas& c, uint32_t cp) {
  const i32 W = i32(c.width()), H = i32(c.height());
  i32 gx = W / 4, gy = H / 8, d = std::min(gx, gy), mx = W / 8, my = H / 16;
  i32 rx = W - gx - 2 * d - 2 * mx, ry = H - 3 * gy - 4 * d - 2 * my;
  // In tiny cells the dot side rounds to 0; a one-pixel dot costs two pixels across and four down.
  if (d == 0 && rx > 1 && ry > 3) {
    d = 1;
    rx -= 2;
    ry -= 4;
  }
  if (mx == 0 && rx > 1) {
    mx = 1;
    rx -= 2;
  }
  if (my == 0 && ry > 1) {
    my = 1;
    ry -= 2;
  }
  // One spare column widens the gap between the dot columns.
  const i32 e = rx > 0 ? 1 : 0;
  const i32 rx2 = rx - e;
  // Four rows have three gaps between them, so widening each by one costs three pixels.
  if (ry > 2) {
    gy += 1;
    ry -= 3;
  }
  if (rx2 > 1) mx += 1;
  // The thresholds leave room for the margins as well: two pixels for them plus two across or four
  // down for the dots.
  if (rx2 > 3 && ry > 5) d += 1;
  if (ry > 1) my += 1;
  const i32 col[2] = {mx, mx + d + gx + e};
  // The low byte is the dot pattern: 0x2805 sets bits 0 and 2, the first and third dots of the
  // left column.
  const uint8_t bits = uint8_t(cp & 0xFF);
  // Dots 1-3 and 7 down the left column, 4-6 and 8 down the right.
  static constexpr struct { uint8_t column, row; } kDots[8] = {{0, 0}, {0, 1}, {0, 2}, {1, 0},
                                                               {1, 1}, {1, 2}, {0, 3}, {1, 3}};
  for (int bit = 0; bit < 8; ++bit) {
    if (!(bits & (1u << bit))) continue;
    const i32 x = col[kDots[bit].column], y = my + i32(kDots[bit].row) * (gy + d);
    c.rect(x, y, x + d, y + d);
  }
}

// A range added here also needs a case in rasterize, or it falls through to branch::draw.
bool covers(uint32_t cp) {
  return in(cp, 0x2500, 0x259F) || in(cp, 0x2800, 0x28FF) || in(cp, 0x1FB00, 0x1FB3B) ||
         in(cp, 0x1CD00, 0x1CDE5) || legacy::is_quarter(cp) || is_geometric(cp) || is_powerline(cp) ||
         in(cp, 0xF5D0, 0xF60D);
}

std::vector<uint32_t> all_code_points() {
  std::vector<uint32_t> out;
  // Only this window is scanned, so a covered range outside it would be missing from the list.
  for (uint32_t cp = 0x2500; cp <= 0x1FBFF; ++cp)
    if (covers(cp)) out.push_back(cp);
  return out;
}

std::optional<SpriteMask> rasterize(uint32_t cp, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  if (width > kMaxSpriteSide || height > kMaxSpriteSide) return std::nullopt;
  if (!covers(cp)) return std::nullopt;
  Canvas c(width, height);
  if (in(cp, 0x2500, 0x257F)) {
    box_drawing::draw(c, cp);
  } else if (in(cp, 0x2580, 0x259F)) {
    block_element(c, cp);
  } else if (in(cp, 0x2800, 0x28FF)) {
    braille(c, cp);
  } else if (in(cp, 0x1FB00, 0x1FB3B)) {
    legacy::sextant(c, cp);
  } else if (in(cp, 0x1CD00, 0x1CDE5)) {
    legacy::octant(c, cp);
  } else if (legacy::is_quarter(cp)) {
    legacy::quarter(c, cp);
  } else if (is_geometric(cp)) {
    if (!geometric::draw(c, cp)) return std::nullopt;
  } else if (is_powerline(cp)) {
    if (!powerline::draw(c, cp)) return std::nullopt;
  } else {
    // What remains of covers here is 0xF5D0 to 0xF60D.
    branch::draw(c, cp);
  }
  SpriteMask mask;
  mask.width = uint16_t(std::min<uint32_t>(width, 65535));
  mask.height = uint16_t(std::min<uint32_t>(height, 65535));
  mask.pixels = std::move(c.pixels());
  return mask;
}

}  // namespace kel::sprite
