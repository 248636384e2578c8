/*
 * Draws the symbols U+F5D0 to U+F60D into a cell: straight lines, lines that fade out, arcs, and
 * circles with stubs running to the cell edges. draw maps a code point either to a circle through
 * kNodeLines or to a fixed list of strokes. Everything is laid out from the cell size and its
 * light thickness, so lines sit on the same centred band and can meet. Shapes are laid over one
 * another without clearing, and Canvas merges its shapes by maximum, so an overlap does not become
 * darker.
 */
#include "renderer/sprite_families.hpp"

#include <algorithm>
#include <cmath>

namespace kel::sprite::branch {

namespace {

using i32 = int32_t;

void horizontal(Canvas& c) { box_drawing::hline_middle_light(c); }
void vertical(Canvas& c) { box_drawing::vline_middle_light(c); }
void arc(Canvas& c, int corner) { box_drawing::arc(c, corner); }

// Lines of the nodes U+F5EE + 2j (filled) and + 2j + 1 (hollow), as up, right, down, left bits.
constexpr uint8_t kUp = 1, kRight = 2, kDown = 4, kLeft = 8;
// Each entry serves two code points: entry 7, right and down, is drawn filled at U+F5FC and hollow
// at U+F5FD. Reordering entries changes which symbol a code point shows.
constexpr uint8_t kNodeLines[16] = {0,
                                    kRight,
                                    kLeft,
                                    kRight | kLeft,
                                    kDown,
                                    kUp,
                                    kUp | kDown,
                                    kRight | kDown,
                                    kDown | kLeft,
                                    kUp | kRight,
                                    kUp | kLeft,
                                    kUp | kRight | kDown,
                                    kUp | kDown | kLeft,
                                    kRight | kDown | kLeft,
                                    kUp | kRight | kLeft,
                                    kUp | kRight | kDown | kLeft};

}  // namespace

// Paints the centred band as n one-pixel slices, each with its own alpha. An empty cell is
// harmless: the step becomes infinite, but the loop does not run.
void fading_line(Canvas& c, int direction) {
  const uint32_t l = c.light();
  const bool along_height = direction <= 1;
  const uint32_t n = along_height ? c.height() : c.width();
  // The step divides by n, not n - 1, so the far end stops one step short. With n = 10 the step is
  // 25.5: a fade in runs from 0 to about 230, a fade out from 255 to about 26.
  const double step = (direction == 0 || direction == 2 ? 255.0 : -255.0) / double(n);
  double value = direction == 0 || direction == 2 ? 0.0 : 255.0;
  const i32 band = i32(half_diff(along_height ? c.width() : c.height(), l));
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t alpha = uint8_t(std::clamp<long>(std::lround(value), 0, 255));
    if (along_height)
      c.rect(band, i32(i), band + i32(l), i32(i) + 1, alpha);
    else
      c.rect(i32(i), band, i32(i) + 1, band + i32(l), alpha);
    value += step;
  }
}

void node(Canvas& c, NodeFlags f) {
  const uint32_t l = c.light();
  const float W = float(c.width()), H = float(c.height()), lf = float(l);
  const float cx = lf / 2 + float(half_diff(c.width(), l));
  const float cy = lf / 2 + float(half_diff(c.height(), l));
  // The circle is bounded by its nearest cell edge. A 10 x 20 cell has l = 1, cx = 4.5 and cy =
  // 9.5, so r = 4.5.
  const float r = std::min({cx, cy, W - cx, H - cy});
  const i32 ll = i32(half_diff(c.width(), l)), lt = i32(half_diff(c.height(), l)), li = i32(l);
  // Stubs are rounded outwards to whole pixels so that they reach into the ring and leave no seam.
  // In the 10 x 20 cell this one ends at ceil(0.5 + 9.5 - 4.5) = 6, while the ring's top covers y
  // 5 to 6.
  if (f.up) c.rect(ll, 0, ll + li, i32(std::ceil(lf / 2 + cy - r)));
  if (f.right) c.rect(i32(std::floor(cx + r - lf / 2)), lt, i32(c.width()), lt + li);
  if (f.down) c.rect(ll, i32(std::floor(cy + r - lf / 2)), ll + li, i32(c.height()));
  if (f.left) c.rect(0, lt, i32(std::ceil(lf / 2 + cx - r)), lt + li);
  // A stroke is centred on its path, so the hollow circle shrinks by half a line to keep the same
  // outer edge as the filled one.
  const float rr = f.filled ? r : r - lf / 2;
  // In a cell narrower than its line r can be negative; the stubs are then drawn without a circle.
  if (!std::isfinite(rr) || rr < 0) return;
  Path p;
  p.oval(cx - rr, cy - rr, cx + rr, cy + rr);
  if (f.filled)
    c.fill_path(p);
  else
    c.stroke(p, lf);
}

void draw(Canvas& c, uint32_t cp) {
  if (cp >= 0xF5EE && cp <= 0xF60D) {
    const uint32_t j = (cp - 0xF5EE) / 2;
    const uint8_t lines = kNodeLines[j];
    return node(c, {bool(lines & kUp), bool(lines & kRight), bool(lines & kDown), bool(lines & kLeft),
                    (cp - 0xF5EE) % 2 == 0});
  }
  switch (cp) {
    case 0xF5D0: return horizontal(c);
    case 0xF5D1: return vertical(c);
    // The fade directions, and the arc corners after them, run downwards from 3 to 0 as the code
    // points rise.
    case 0xF5D2: return fading_line(c, 3);
    case 0xF5D3: return fading_line(c, 2);
    case 0xF5D4: return fading_line(c, 1);
    case 0xF5D5: return fading_line(c, 0);
    case 0xF5D6: return arc(c, 3);
    case 0xF5D7: return arc(c, 2);
    case 0xF5D8: return arc(c, 1);
    case 0xF5D9: return arc(c, 0);
    case 0xF5DA: vertical(c); return arc(c, 1);
    case 0xF5DB: vertical(c); return arc(c, 3);
    case 0xF5DC: arc(c, 1); return arc(c, 3);
    case 0xF5DD: vertical(c); return arc(c, 0);
    case 0xF5DE: vertical(c); return arc(c, 2);
    case 0xF5DF: arc(c, 0); return arc(c, 2);
    case 0xF5E0: arc(c, 2); return horizontal(c);
    case 0xF5E1: arc(c, 3); return horizontal(c);
    case 0xF5E2: arc(c, 3); return arc(c, 2);
    case 0xF5E3: arc(c, 0); return horizontal(c);
    case 0xF5E4: arc(c, 1); return horizontal(c);
    case 0xF5E5: arc(c, 1); return arc(c, 0);
    case 0xF5E6: vertical(c); arc(c, 0); return arc(c, 1);
    case 0xF5E7: vertical(c); arc(c, 2); return arc(c, 3);
    case 0xF5E8: horizontal(c); arc(c, 2); return arc(c, 0);
    case 0xF5E9: horizontal(c); arc(c, 1); return arc(c, 3);
    case 0xF5EA: vertical(c); arc(c, 0); return arc(c, 3);
    case 0xF5EB: vertical(c); arc(c, 1); return arc(c, 2);
    case 0xF5EC: horizontal(c); arc(c, 0); return arc(c, 3);
    case 0xF5ED: horizontal(c); arc(c, 1); return arc(c, 2);
    default: return;
  }
}

}  // namespace kel::sprite::branch
