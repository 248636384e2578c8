// Renders every built-in sprite at a few cell sizes into one PNG, for people to look at.
// Usage: sprite_sheet [out.png] [WxH ...]   (default sizes 8x16 10x20 14x28 23x47)
// Cells touch, so a box-drawing row shows whether neighbours join; every other cell has a
// slightly darker background to show where one ends.
#include "renderer/sprite.hpp"

#include <cairo.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kPerRow = 32;
constexpr int kLabel = 70;
constexpr int kMargin = 10;

}  // namespace

int main(int argc, char** argv) {
  const std::string out = argc > 1 ? argv[1] : "sprites.png";
  std::vector<std::pair<int, int>> sizes;
  for (int i = 2; i < argc; ++i) {
    int w = 0, h = 0;
    if (std::sscanf(argv[i], "%dx%d", &w, &h) == 2 && w > 0 && h > 0) sizes.emplace_back(w, h);
  }
  if (sizes.empty()) sizes = {{8, 16}, {10, 20}, {14, 28}, {23, 47}};

  const std::vector<uint32_t> cps = kel::sprite::all_code_points();
  const int rows = int((cps.size() + kPerRow - 1) / kPerRow);
  int width = 0, height = kMargin;
  for (auto [w, h] : sizes) {
    width = std::max(width, kLabel + kPerRow * w + 2 * kMargin);
    height += 24 + rows * h + kMargin;
  }

  cairo_surface_t* sheet = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(sheet);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_select_font_face(cr, "monospace", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 11);

  int y0 = kMargin;
  for (auto [w, h] : sizes) {
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, kMargin, y0 + 14);
    cairo_show_text(cr, (std::to_string(w) + " x " + std::to_string(h)).c_str());
    y0 += 24;
    // Each cell as an A8 mask painted in black over its background.
    cairo_surface_t* cell = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    const int stride = cairo_image_surface_get_stride(cell);
    for (size_t i = 0; i < cps.size(); ++i) {
      const int col = int(i % kPerRow), row = int(i / kPerRow);
      const int x = kMargin + kLabel + col * w, y = y0 + row * h;
      if (col == 0) {
        char label[16];
        std::snprintf(label, sizeof label, "U+%04X", cps[i]);
        cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
        cairo_move_to(cr, kMargin, y + std::min(h, 14) - 2);
        cairo_show_text(cr, label);
      }
      const double shade = (col + row) % 2 ? 0.86 : 0.94;
      cairo_set_source_rgb(cr, shade, shade, 1.0);
      cairo_rectangle(cr, x, y, w, h);
      cairo_fill(cr);
      auto mask = kel::sprite::rasterize(cps[i], uint32_t(w), uint32_t(h));
      if (!mask) continue;
      cairo_surface_flush(cell);
      unsigned char* data = cairo_image_surface_get_data(cell);
      for (int r = 0; r < h; ++r)
        std::copy_n(mask->pixels.data() + size_t(r) * w, w, data + size_t(r) * stride);
      cairo_surface_mark_dirty(cell);
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_mask_surface(cr, cell, x, y);
    }
    cairo_surface_destroy(cell);
    y0 += rows * h + kMargin;
  }
  cairo_destroy(cr);
  const cairo_status_t status = cairo_surface_write_to_png(sheet, out.c_str());
  cairo_surface_destroy(sheet);
  if (status != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "sprite_sheet: cannot write %s: %s\n", out.c_str(), cairo_status_to_string(status));
    return 1;
  }
  std::printf("%s: %zu sprites at %zu sizes\n", out.c_str(), cps.size(), sizes.size());
  return 0;
}
