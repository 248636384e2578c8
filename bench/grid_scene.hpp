// A 200 x 50 grid of coloured text for the frame benchmarks: glyphs are the embedded font's at
// 14 px, stored in the grid's atlas beforehand as a frame builder leaves them.
#pragma once

#include <cmath>

#include "platform/text/font_services.hpp"
#include "renderer/brightloom.hpp"

namespace kel::bench {

using namespace kel::renderer;

class DiscardingPresenter : public FramePresenter {
 public:
  std::vector<uint32_t> present(std::vector<uint32_t> frame, uint32_t, uint32_t) override { return frame; }
};

struct GridScene {
  static constexpr uint32_t kColumns = 200, kRows = 50;

  // `context_kind` 1 the CPU back end, 0 the GPU one; `core` stays null when it cannot be made.
  explicit GridScene(uint8_t context_kind) {
    const FontLibrary library = FontLibrary::create(BrightloomFonts{}).first;
    const kel::text::FontHandle font = library.ct_font(0);
    const float size = 14;
    const auto m = kel::text::font_metrics(font, size);
    u.cell_size[0] = std::ceil(*kel::text::max_ascii_advance_px(font, size));
    u.cell_size[1] = std::ceil(m.ascent + m.descent);
    u.grid_size[0] = kColumns;
    u.grid_size[1] = kRows;
    u.grid_padding[0] = u.grid_padding[3] = 6;
    const uint32_t w = uint32_t(u.cell_size[0] * kColumns + 12), h = uint32_t(u.cell_size[1] * kRows + 12);
    const float ortho[16] = {2.0f / float(w), 0, 0, 0, 0, -2.0f / float(h), 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
    std::copy(ortho, ortho + 16, u.projection);
    core = Brightloom::create({&presenter, float(w), float(h), 1}, {std::nullopt, context_kind, 0}, library,
                              {1, size, 1});
    if (!core) return;
    grid = core->new_grid(kColumns, kRows);
    for (char32_t c = 33; c < 127; ++c) {
      const uint16_t g = font.glyph_for_char(uint32_t(c));
      const auto r = kel::text::rasterize_glyph(font, g, false, false, false, size);
      glyphs[c - 33] = *grid->insert_glyph(
          {0, g, 56}, {r.data, uint16_t(r.width), uint16_t(r.height), int16_t(r.left),
                       int16_t(u.cell_size[1] - std::round(m.ascent) + r.top)});
    }
    pixels = double(w) * h;
  }

  // A cell of glyph `s` in a colour that changes with `n`.
  static CellText text_cell(const AtlasSlot& s, uint32_t col, uint32_t row, uint32_t n) {
    CellText t;
    t.glyph_pos[0] = s.x;
    t.glyph_pos[1] = s.y;
    t.glyph_size[0] = s.width;
    t.glyph_size[1] = s.height;
    t.bearings[0] = s.bearing_x;
    t.bearings[1] = s.bearing_y;
    t.grid_pos[0] = uint16_t(col);
    t.grid_pos[1] = uint16_t(row);
    t.color[0] = uint8_t(n * 37);
    t.color[1] = uint8_t(n * 91 + 64);
    t.color[2] = uint8_t(200 - n);
    t.color[3] = 255;
    return t;
  }

  // Every cell gets a new glyph, colour and background.
  void write_all(uint32_t frame) {
    std::vector<CellBg> bgs(kColumns);
    std::vector<CellText> texts(kColumns);
    for (uint32_t row = 0; row < kRows; ++row) {
      for (uint32_t col = 0; col < kColumns; ++col) {
        const uint32_t n = frame * 7919 + row * kColumns + col;
        texts[col] = text_cell(glyphs[n % 94], col, row, n);
        bgs[col] = CellBg{uint8_t(n / 3), uint8_t(20 + n % 40), 40, 255};
      }
      grid->write_row(row, bgs, texts);
    }
  }

  void render() {
    const GridFrameEntry entry{grid.get(), u};
    core->render_with_grids({&entry, 1});
  }

  DiscardingPresenter presenter;
  std::unique_ptr<Brightloom> core;
  std::unique_ptr<GridRenderer> grid;
  GridUniforms u;
  AtlasSlot glyphs[94];
  double pixels = 0;
};

}  // namespace kel::bench
