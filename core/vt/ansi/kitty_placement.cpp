/*
 * Turns a requested image rectangle, cell counts and cell size into a drawn size, a cell extent
 * and drawing coordinates. Rescaling and overlay geometry share one chain: the rectangle is cut to
 * the image, then scaled to pixels. Rescaling stores the results in the placement; the overlay
 * computes its size afresh for the view's cells and takes just the row count from them, to judge
 * visibility.
 */
#include "vt/ansi/kitty_placement.hpp"

#include <algorithm>
#include <cmath>

namespace kel {

namespace {
uint64_t round_half_away(double v) { return v <= 0 ? 0 : uint64_t(std::llround(v)); }
uint64_t ceil_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }
}  // namespace

uint64_t round_cell(float v) { return v <= 0 || !std::isfinite(v) ? 0 : uint64_t(std::llround(double(v))); }

std::optional<SourceRect> resolve_source_rect(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint64_t iw,
                                              uint64_t ih) {
  if (iw == 0 || ih == 0) return std::nullopt;
  const uint64_t x0 = std::min<uint64_t>(x, iw);
  const uint64_t y0 = std::min<uint64_t>(y, ih);
  // An oversized width is cut at the edge: x 80 and w 50 in an image 100 wide give 20.
  const uint64_t sw = w != 0 && w <= iw - x0 ? w : iw - x0;
  const uint64_t sh = h != 0 && h <= ih - y0 ? h : ih - y0;
  if (sw == 0 || sh == 0) return std::nullopt;
  return SourceRect{x0, y0, sw, sh};
}

// With both c and r the source is stretched to that box; with one, the other side keeps the aspect
// ratio. A 200x100 source with r = 2 and cells 20 high becomes 80x40.
std::pair<uint64_t, uint64_t> display_size(uint64_t sw, uint64_t sh, uint64_t cw, uint64_t ch, uint64_t c,
                                           uint64_t r) {
  if (sw == 0 || sh == 0) return {0, 0};
  if (r != 0) {
    const uint64_t height = ch * r;
    const uint64_t width = c != 0 ? cw * c : round_half_away(double(sw) * double(height) / double(sh));
    return {width, height};
  }
  const uint64_t width = c != 0 ? cw * c : sw;
  const uint64_t height = c != 0 ? round_half_away(double(sh) * double(cw * c) / double(sw)) : sh;
  return {width, height};
}

std::pair<uint64_t, uint64_t> placement_extent(uint64_t width, uint64_t height, uint64_t cw, uint64_t ch, uint64_t c,
                                               uint64_t r, uint64_t x_offset, uint64_t y_offset) {
  // The offset counts but stays inside the first cell: 25 pixels at offset 12 with cells 10 wide
  // make 25 + 9, so 4 columns.
  const uint64_t cols = c != 0 ? c : ceil_div(width + std::min(cw - 1, x_offset), cw);
  const uint64_t rows = r != 0 ? r : ceil_div(height + std::min(ch - 1, y_offset), ch);
  return {cols, rows};
}

void KittyPlacement::rescale(uint64_t iw, uint64_t ih, uint64_t cw, uint64_t ch) {
  if (cw == 0 || ch == 0) return;
  const auto src = resolve_source_rect(source_x, source_y, source_width, source_height, iw, ih);
  if (!src) {
    display_width = display_height = 0;
    columns = rows = 0;
    return;
  }
  const auto [w, h] = display_size(src->width, src->height, cw, ch, requested_columns, requested_rows);
  // Returning here keeps the previous size and extent, whereas the empty source above zeroes them.
  if (w == 0 || h == 0 || w > kMaxPlacementPixels || h > kMaxPlacementPixels) return;
  display_width = uint32_t(w);
  display_height = uint32_t(h);
  const auto [c, r] = placement_extent(w, h, cw, ch, requested_columns, requested_rows, x_offset, y_offset);
  columns = uint32_t(c);
  rows = uint32_t(r);
}

std::optional<KittyOverlayGeometry> kitty_overlay_geometry(const KittyPlacement& p, uint64_t iw, uint64_t ih,
                                                           const KittyView& view) {
  const int64_t screen_line = int64_t(view.display_offset) + p.line - int64_t(view.top_line);
  if (screen_line + int64_t(p.rows) <= 0 || screen_line >= int64_t(view.screen_lines) || iw == 0 || ih == 0) {
    return std::nullopt;
  }
  const auto src = resolve_source_rect(p.source_x, p.source_y, p.source_width, p.source_height, iw, ih);
  const uint64_t cw = round_cell(view.cell_width);
  const uint64_t ch = round_cell(view.cell_height);
  if (!src || cw == 0 || ch == 0) return std::nullopt;
  const auto [w, h] = display_size(src->width, src->height, cw, ch, p.requested_columns, p.requested_rows);
  if (w == 0 || h == 0) return std::nullopt;
  KittyOverlayGeometry g;
  g.left = float(src->x) / float(iw);
  g.top = float(src->y) / float(ih);
  g.right = float(src->x + src->width) / float(iw);
  g.bottom = float(src->y + src->height) / float(ih);
  g.x = view.origin_x + view.cell_width * float(p.column) + std::min(float(p.x_offset), view.cell_width - 1);
  g.y = view.origin_y + view.cell_height * float(screen_line) + std::min(float(p.y_offset), view.cell_height - 1);
  g.width = float(w);
  g.height = float(h);
  return g;
}

}  // namespace kel
