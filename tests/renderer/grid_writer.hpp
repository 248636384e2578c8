// Lays text into a grid for the renderer tests, the way a frame builder does.
#pragma once

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "platform/text/font_services.hpp"
#include "renderer/font_library.hpp"
#include "renderer/grid_renderer.hpp"

namespace kel::renderer {

// Lays text into a grid the way a frame builder does: glyphs of the library's fonts rasterised
// into the grid's atlases, one record per cell.
class GridWriter {
 public:
  GridWriter(GridRenderer& grid, FontLibrary library, float size_px)
      : grid_(grid), library_(std::move(library)), size_(size_px) {
    // Reads the member, not the parameter, which has been moved from by now.
    const auto m = text::font_metrics(library_.ct_font(0), size_);
    // Font 0 sets the cell for the whole grid. The result is dereferenced unchecked, so that font
    // must yield an ASCII advance.
    cell_w = std::ceil(*text::max_ascii_advance_px(library_.ct_font(0), size_));
    cell_h = std::ceil(m.ascent + m.descent);
    ascent_ = std::round(m.ascent);
  }

  // The colour list must not be empty, since the column is taken modulo its length; a single entry
  // colours the whole row. Characters without a bitmap add no record but still use up their
  // column.
  void row(uint32_t row, const std::u32string& chars, const std::vector<std::array<uint8_t, 4>>& fg,
           const std::vector<CellBg>& bg) {
    std::vector<CellText> texts;
    for (uint32_t col = 0; col < chars.size(); ++col) {
      if (auto t = cell(chars[col], col, row, fg[col % fg.size()])) texts.push_back(*t);
    }
    grid_.write_row(row, bg, texts);
  }

  std::optional<CellText> cell(char32_t c, uint32_t col, uint32_t row, std::array<uint8_t, 4> color) {
    const ResolvedFont font = library_.resolve_font_for_char(uint32_t(c), {});
    const text::FontHandle handle = library_.ct_font(font.font_id);
    const uint16_t glyph = handle.glyph_for_char(uint32_t(c));
    // The size is kept in quarter pixels, so 16 becomes 64 and 16.25 becomes 65.
    const GlyphKey key{font.font_id, glyph, uint16_t(size_ * 4)};
    auto slot = font.is_color ? grid_.lookup_glyph_color(key) : grid_.lookup_glyph(key);
    if (!slot) {
      const auto r = text::rasterize_glyph(handle, glyph, font.is_color, false, false, size_);
      // The rasteriser's top is taken from the baseline, the grid's bearing from the cell's
      // bottom. With a cell height of 20, an ascent of 15 and a top of 12 the bearing is 20 - 15 +
      // 12 = 17.
      const GlyphBitmap bitmap{r.data, uint16_t(r.width), uint16_t(r.height), int16_t(r.left),
                               int16_t(cell_h - ascent_ + r.top)};
      slot = r.is_color ? grid_.insert_glyph_color(key, bitmap) : grid_.insert_glyph(key, bitmap);
    }
    // A space ends here: its empty slot stays in the atlas map, so later spaces skip rasterising.
    if (!slot || slot->width == 0) return std::nullopt;
    CellText t;
    t.glyph_pos[0] = slot->x;
    t.glyph_pos[1] = slot->y;
    t.glyph_size[0] = slot->width;
    t.glyph_size[1] = slot->height;
    t.bearings[0] = slot->bearing_x;
    t.bearings[1] = slot->bearing_y;
    t.grid_pos[0] = uint16_t(col);
    t.grid_pos[1] = uint16_t(row);
    std::copy(color.begin(), color.end(), t.color);
    t.atlas = font.is_color ? ATLAS_COLOR : ATLAS_GRAYSCALE;
    return t;
  }

  float cell_w = 0, cell_h = 0;

 private:
  // Held by reference, so the grid must outlive the writer.
  GridRenderer& grid_;
  FontLibrary library_;
  float size_;
  float ascent_ = 0;
};

}  // namespace kel::renderer
