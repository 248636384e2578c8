// The GPU back end on Mesa's llvmpipe (surfaceless EGL): submitting a full 200 x 50 frame in
// which every cell changed, and an unchanged frame. The time reported is the main thread's CPU
// time inside the submission (frame building excluded; goal: under 1 ms); the counters give the
// bytes handed to GL per frame and the grid's slot uploads, which an unchanged frame must not
// make.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cmath>

#include "platform/text/font_services.hpp"
#include "renderer/brightloom.hpp"
#include "renderer/gl_renderer.hpp"

namespace {

using namespace kel::renderer;

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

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
    const float ortho[16] = {2.0f / float(w), 0, 0, 0, 0, -2.0f / float(h), 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
    std::copy(ortho, ortho + 16, u.projection);
    core = Brightloom::create({nullptr, float(w), float(h), 1}, {std::nullopt, 0, 0}, library, {1, size, 1});
    if (!core) return;
    grid.reset(static_cast<GlGridRenderer*>(core->new_grid(kColumns, kRows).release()));
    for (char32_t c = 33; c < 127; ++c) {
      const uint16_t g = font.glyph_for_char(uint32_t(c));
      const auto r = kel::text::rasterize_glyph(font, g, false, false, false, size);
      glyphs[c - 33] = *grid->insert_glyph(
          {0, g, 56}, {r.data, uint16_t(r.width), uint16_t(r.height), int16_t(r.left),
                       int16_t(u.cell_size[1] - std::round(m.ascent) + r.top)});
    }
  }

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

  // The submission, timed on the main thread's CPU clock.
  double render() {
    const GridFrameEntry entry{grid.get(), u};
    const double start = thread_cpu_seconds();
    core->render_with_grids({&entry, 1});
    return thread_cpu_seconds() - start;
  }

  gl::Device& device() { return core->context().gpu()->device(); }

  std::unique_ptr<Brightloom> core;
  std::unique_ptr<GlGridRenderer> grid;
  GridUniforms u;
  AtlasSlot glyphs[94];
};

void BM_GpuFullFrameSubmit(benchmark::State& state) {
  Scene scene;
  if (!scene.core) return state.SkipWithError("no GPU context");
  uint32_t frame = 0;
  // The first frames compile the shaders into machine code inside the driver.
  for (int i = 0; i < 3; ++i) {
    scene.write_all(++frame);
    scene.render();
  }
  const uint64_t bytes = scene.device().uploaded_bytes;
  for (auto _ : state) {
    scene.write_all(++frame);
    state.SetIterationTime(scene.render());
    if (!scene.core->last_frame_drawn()) state.SkipWithError("frame was not drawn");
  }
  glFinish();
  state.counters["bytes_per_frame"] =
      benchmark::Counter(double(scene.device().uploaded_bytes - bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_GpuFullFrameSubmit)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GpuUnchangedFrameSubmit(benchmark::State& state) {
  Scene scene;
  if (!scene.core) return state.SkipWithError("no GPU context");
  scene.write_all(1);
  for (int i = 0; i < 3; ++i) scene.render();  // every frame slot takes the rows once
  const uint64_t uploads = scene.grid->slot_uploads(), bytes = scene.device().uploaded_bytes;
  for (auto _ : state) state.SetIterationTime(scene.render());
  glFinish();
  state.counters["slot_uploads"] = double(scene.grid->slot_uploads() - uploads);
  state.counters["bytes_per_frame"] =
      benchmark::Counter(double(scene.device().uploaded_bytes - bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_GpuUnchangedFrameSubmit)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
