// The CPU back end's frame: a full 200 x 50 frame of coloured text in which every cell changed
// (goal: under 8 ms on one core), and an unchanged frame skipped by its signature (goal: under
// 50 us). Glyphs are the embedded font's at 14 px, stored in the grid's atlas beforehand as a
// frame builder leaves them.
#include <benchmark/benchmark.h>

#include <cmath>

#include "platform/text/font_services.hpp"
#include "renderer/brightloom.hpp"

namespace {

using namespace kel::renderer;

class DiscardingPresenter : public FramePresenter {
 public:
  std::vector<uint32_t> present(std::vector<uint32_t> frame, uint32_t, uint32_t) override { return frame; }
};

struct Scene {
  static constexpr uint32_t kColumns = 200, kRows = 50;

  Scene() {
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
    core = Brightloom::create({&presenter, float(w), float(h), 1}, {std::nullopt, 1, 0}, library, {1, size, 1});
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

  // Every cell gets a new glyph, colour and background.
  void write_all(uint32_t frame) {
    std::vector<CellBg> bgs(kColumns);
    std::vector<CellText> texts(kColumns);
    for (uint32_t row = 0; row < kRows; ++row) {
      for (uint32_t col = 0; col < kColumns; ++col) {
        const uint32_t n = frame * 7919 + row * kColumns + col;
        const AtlasSlot& s = glyphs[n % 94];
        CellText& t = texts[col];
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

void BM_FullFrameEveryCellChanged(benchmark::State& state) {
  Scene scene;
  uint32_t frame = 0;
  for (auto _ : state) {
    scene.write_all(++frame);
    scene.render();
    if (!scene.core->last_frame_drawn()) state.SkipWithError("frame was not drawn");
  }
  state.counters["pixels"] = scene.pixels;
}
BENCHMARK(BM_FullFrameEveryCellChanged)->Unit(benchmark::kMillisecond);

void BM_UnchangedFrameSkipped(benchmark::State& state) {
  Scene scene;
  scene.write_all(1);
  scene.render();
  for (auto _ : state) {
    scene.render();
    if (scene.core->last_frame_drawn()) state.SkipWithError("an unchanged frame was drawn");
  }
}
BENCHMARK(BM_UnchangedFrameSkipped)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
