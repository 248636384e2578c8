/*
 * Draws right triangles that span the cell, filled or as outlines. draw returns false and leaves
 * the canvas untouched for a code point it does not handle.
 */
#include "renderer/sprite_families.hpp"

namespace kel::sprite::geometric {

// The right angle sits at the upper left, upper right, lower left or lower right for corner 0 to
// 3; corner 0 joins (0, 0), (0, H) and (W, 0).
void outline(Canvas& c, int corner) {
  const float W = float(c.width()), H = float(c.height());
  Path p;
  p.move_to(0, corner < 3 ? 0 : H)
      .line_to(corner == 0 || corner == 2 ? 0 : W, H)
      .line_to(W, corner == 2 ? H : 0)
      .close();
  // Centred on the cell edges: half of the border falls outside the cell.
  c.stroke(p, float(c.light()));
}

bool draw(Canvas& c, uint32_t cp) {
  const float W = float(c.width()), H = float(c.height());
  switch (cp) {
    case 0x25E2: c.triangle(0, H, W, H, W, 0); return true;
    case 0x25E3: c.triangle(0, 0, 0, H, W, H); return true;
    case 0x25E4: c.triangle(0, 0, 0, H, W, 0); return true;
    case 0x25E5: c.triangle(0, 0, W, H, W, 0); return true;
    case 0x25F8: outline(c, 0); return true;
    case 0x25F9: outline(c, 1); return true;
    case 0x25FA: outline(c, 2); return true;
    case 0x25FF: outline(c, 3); return true;
    default: return false;
  }
}

}  // namespace kel::sprite::geometric
