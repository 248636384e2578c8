/*
 * Draws separator shapes that fill the cell height: triangles, chevrons, rounded caps, diagonals
 * and split wedges. draw picks the shape, and several left-facing ones are the right-facing shape
 * followed by a mirror. As the mirror flips the whole canvas, the cell should hold nothing else at
 * that point.
 */
#include "renderer/sprite_families.hpp"

#include <algorithm>

namespace kel::sprite::powerline {

namespace {

// Control point distance of a quarter circle, as a fraction of its radius.
constexpr float kKappa = 0.5522847f;

void chevron(Canvas& c) {
  const float W = float(c.width()), H = float(c.height());
  Path p;
  // The path stays open so that the left side of the cell gets no line.
  p.move_to(0, 0).line_to(W, H / 2).line_to(0, H);
  c.stroke(p, float(c.light()));
}

// A half disc bulging to the right: quarter circles joined by a straight edge.
Path rounded_cap_path(const Canvas& c, bool closed) {
  const float W = float(c.width()), H = float(c.height());
  // The radius is limited by both sides. An 8 x 20 cell gives r = 8 and a straight edge from y = 8
  // to 12; a 12 x 20 cell gives r = 10, no straight edge and two empty columns.
  const float r = std::min(W, H / 2), k = r * kKappa;
  Path p;
  p.move_to(0, 0).cubic_to(k, 0, r, r - k, r, r).line_to(r, H - r).cubic_to(r, H - r + k, k, H, 0, H);
  if (closed) p.close();
  return p;
}

void rounded_cap_filled(Canvas& c) { c.fill_path(rounded_cap_path(c, true)); }

void rounded_cap_stroke(Canvas& c) { c.stroke(rounded_cap_path(c, false), float(c.light())); }

// Two wedges meeting in the middle with a light-thick gap between them.
void trapezoids(Canvas& c) {
  const float W = float(c.width()), H = float(c.height()), l = float(c.light());
  Path top, bottom;
  // With H = 20 and l = 1 the upper wedge ends at y = 9.5 and the lower one starts at 10.5.
  top.move_to(0, 0).line_to(W, 0).line_to(W / 2, H / 2 - l / 2).line_to(0, H / 2 - l / 2).close();
  bottom.move_to(0, H).line_to(W, H).line_to(W / 2, H / 2 + l / 2).line_to(0, H / 2 + l / 2).close();
  c.fill_path(top);
  c.fill_path(bottom);
}

}  // namespace

bool draw(Canvas& c, uint32_t cp) {
  const float W = float(c.width()), H = float(c.height());
  switch (cp) {
    case 0xE0B0: c.triangle(0, 0, W, H / 2, 0, H); return true;
    case 0xE0B1: chevron(c); return true;
    case 0xE0B2: c.triangle(W, 0, 0, H / 2, W, H); return true;
    case 0xE0B3: chevron(c); c.mirror(); return true;
    case 0xE0B4: rounded_cap_filled(c); return true;
    case 0xE0B5: rounded_cap_stroke(c); return true;
    case 0xE0B6: rounded_cap_filled(c); c.mirror(); return true;
    case 0xE0B7: rounded_cap_stroke(c); c.mirror(); return true;
    case 0xE0B8: c.triangle(0, 0, W, H, 0, H); return true;
    case 0xE0B9:
    case 0xE0BF: box_drawing::diagonal_ul_lr(c); return true;
    case 0xE0BA: c.triangle(W, 0, W, H, 0, H); return true;
    case 0xE0BB:
    case 0xE0BD: box_drawing::diagonal_ur_ll(c); return true;
    case 0xE0BC: c.triangle(0, 0, W, 0, 0, H); return true;
    case 0xE0BE: c.triangle(0, 0, W, 0, W, H); return true;
    case 0xE0D2: trapezoids(c); return true;
    case 0xE0D4: trapezoids(c); c.mirror(); return true;
    default: return false;
  }
}

}  // namespace kel::sprite::powerline
