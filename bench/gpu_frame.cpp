// The GPU back end on Mesa's llvmpipe (surfaceless EGL): submitting a full 200 x 50 frame in
// which every cell changed, and an unchanged frame. The time reported is the main thread's CPU
// time inside the submission (frame building excluded; goal: under 1 ms); the counters give the
// bytes handed to GL per frame and the grid's slot uploads, which an unchanged frame must not
// make. Also the full frame drawn and read back, timed on the whole process's CPU clock, the same
// for prose on the pane's own background (as `cat` floods it), with highlighted and underlined
// words (as a flood of styled text), a key's one-row frame, and the read-back alone.
#include <benchmark/benchmark.h>

#include <time.h>

#include "grid_scene.hpp"
#include "renderer/gl_renderer.hpp"
#include "renderer/grid_glyph_rasterizer.hpp"

namespace {

using namespace kel::renderer;

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Scene : kel::bench::GridScene {
  Scene() : GridScene(0) {}

  // The submission, timed on the main thread's CPU clock.
  double timed_render() {
    const double start = thread_cpu_seconds();
    render();
    return thread_cpu_seconds() - start;
  }
  gl::Device& device() { return core->context().gpu()->device(); }
  GlGridRenderer& gl_grid() { return static_cast<GlGridRenderer&>(*grid); }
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
    state.SetIterationTime(scene.timed_render());
    if (!scene.core->last_frame_drawn()) state.SkipWithError("frame was not drawn");
  }
  glFinish();
  state.counters["bytes_per_frame"] =
      benchmark::Counter(double(scene.device().uploaded_bytes - bytes), benchmark::Counter::kAvgIterations);
  // Glyphs that reach outside their cells are drawn as quads, whose vertices the driver
  // processes on this thread.
  state.counters["quad_glyphs"] = double(scene.gl_grid().quad_glyphs());
}
BENCHMARK(BM_GpuFullFrameSubmit)->UseManualTime()->Unit(benchmark::kMillisecond);

// The whole frame as the app takes it: submitted, rasterised and read back. The time is the CPU
// the process spends on it, the driver's rasteriser threads included, which is what a software
// driver takes from the rest of the app.
void BM_GpuFullFrameDrawnAndRead(benchmark::State& state) {
  Scene scene;
  if (!scene.core) return state.SkipWithError("no GPU context");
  // Opaque, as the app's panes are.
  scene.core->set_background_color({0.1, 0.1, 0.1, 1});
  uint32_t frame = 0;
  std::vector<uint32_t> pixels(size_t(scene.device().width()) * scene.device().height());
  for (int i = 0; i < 3; ++i) {
    scene.write_all(++frame);
    scene.render();
  }
  // With a second grid in the frame (empty, drawing nothing) backgrounds get a pass of their own.
  const bool apart = state.range(0) != 0;
  const std::unique_ptr<GridRenderer> empty = scene.core->new_grid(1, 1);
  // Upper half blocks, as ANSI art draws with: glyphs that leave half of each cell blank.
  if (state.range(1) != 0) {
    const uint16_t w = uint16_t(scene.u.cell_size[0]), h = uint16_t(scene.u.cell_size[1] / 2);
    const std::vector<uint8_t> ink(size_t(w) * h, 255);
    const AtlasSlot half = *scene.grid->insert_glyph({9, 9, 9}, {ink, w, h, 0, int16_t(scene.u.cell_size[1])});
    std::fill(std::begin(scene.glyphs), std::end(scene.glyphs), half);
  }
  const GridFrameEntry entries[2] = {{scene.grid.get(), scene.u}, {empty.get(), GridUniforms{}}};
  for (auto _ : state) {
    scene.write_all(++frame);
    const double start = process_cpu_seconds();
    scene.core->render_with_grids({entries, apart ? 2u : 1u});
    scene.device().read_pixels_into(pixels.data(), 0, scene.device().height());
    state.SetIterationTime(process_cpu_seconds() - start);
  }
}
BENCHMARK(BM_GpuFullFrameDrawnAndRead)
    ->ArgNames({"backgrounds_apart", "half_blocks"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->UseManualTime()->Unit(benchmark::kMillisecond);

// Prose on the pane's own background, as a flood of `cat` output draws it: words of letters
// between spaces, lines of uneven length, every frame new; with `highlights` 1, one word in four
// on a background of its own, as coloured logs and `ls` have them; with 2, those words are also
// underlined, their underlines ahead of their letters in the row as the frame builder writes
// them (a flood of SGR-styled text); `quad_glyphs` counts the glyphs left to quads.
void BM_GpuTextFrameDrawnAndRead(benchmark::State& state) {
  const int highlights = int(state.range(0));
  Scene scene;
  if (!scene.core) return state.SkipWithError("no GPU context");
  scene.core->set_background_color({0.1, 0.1, 0.1, 1});
  std::vector<uint32_t> pixels(size_t(scene.device().width()) * scene.device().height());
  const uint32_t cell_w = uint32_t(scene.u.cell_size[0]), cell_h = uint32_t(scene.u.cell_size[1]);
  const std::optional<AtlasSlot> underline = ensure_decoration_slot(*scene.grid, Decoration::Single, cell_w, cell_h, 1);
  if (!underline) return state.SkipWithError("no underline");
  const auto write = [&](uint32_t frame) {
    std::vector<CellBg> bgs(Scene::kColumns);
    std::vector<CellText> texts, letters;
    for (uint32_t row = 0; row < Scene::kRows; ++row) {
      texts.clear();
      letters.clear();
      std::fill(bgs.begin(), bgs.end(), CellBg{});
      const uint32_t length = 40 + (frame * 31 + row * 17) % (Scene::kColumns - 40);
      for (uint32_t col = 0; col < length; ++col) {
        const uint32_t n = frame * 7919 + row * Scene::kColumns + col;
        const bool marked = highlights != 0 && (n / 6) % 4 == 0;
        if (marked) bgs[col] = CellBg{30, 60, 90, 255};
        if (marked && highlights == 2) texts.push_back(Scene::text_cell(*underline, col, row, n));
        if (n % 6 == 0) continue;
        // Lower-case letters and digits, which leave the top and bottom of a cell blank.
        const AtlasSlot& s = scene.glyphs[(n % 2 ? 'a' + n % 26 : '0' + n % 10) - 33];
        letters.push_back(Scene::text_cell(s, col, row, n));
      }
      texts.insert(texts.end(), letters.begin(), letters.end());
      scene.grid->write_row(row, bgs, texts);
    }
  };
  uint32_t frame = 0;
  for (int i = 0; i < 3; ++i) {
    write(++frame);
    scene.render();
  }
  for (auto _ : state) {
    write(++frame);
    const double start = process_cpu_seconds();
    scene.render();
    scene.device().read_pixels_into(pixels.data(), 0, scene.device().height());
    state.SetIterationTime(process_cpu_seconds() - start);
  }
  state.counters["quad_glyphs"] = double(scene.gl_grid().quad_glyphs());
}
BENCHMARK(BM_GpuTextFrameDrawnAndRead)->ArgName("highlights")->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond);

// A key's echo on a screen of prose: one row rewritten, the frame clipped to it as the pane host
// clips it, and that band read back; the main thread's CPU time and the whole process's.
void BM_GpuRowFrameDrawnAndRead(benchmark::State& state) {
  Scene scene;
  if (!scene.core) return state.SkipWithError("no GPU context");
  scene.core->set_background_color({0.1, 0.1, 0.1, 1});
  std::vector<uint32_t> pixels(size_t(scene.device().width()) * scene.device().height());
  const auto write_row = [&](uint32_t row, uint32_t frame) {
    std::vector<CellText> texts;
    for (uint32_t col = 0; col < Scene::kColumns; ++col) {
      const uint32_t n = frame * 7919 + row * Scene::kColumns + col;
      if (n % 6 == 0) continue;
      texts.push_back(Scene::text_cell(scene.glyphs[(n % 2 ? 'a' + n % 26 : '0' + n % 10) - 33], col, row, n));
    }
    scene.grid->write_row(row, {}, texts);
  };
  for (uint32_t row = 0; row < Scene::kRows; ++row) write_row(row, 1);
  for (int i = 0; i < 3; ++i) scene.render();
  const uint32_t cell_h = uint32_t(scene.u.cell_size[1]), top = uint32_t(scene.u.grid_padding[0]);
  uint32_t frame = 1;
  double process = 0;
  for (auto _ : state) {
    const uint32_t row = ++frame % Scene::kRows;
    write_row(row, frame);
    const double start = thread_cpu_seconds(), process_start = process_cpu_seconds();
    scene.core->clip_next_frame(top + row * cell_h, cell_h);
    scene.render();
    scene.device().read_pixels_into(pixels.data(), top + row * cell_h, cell_h);
    state.SetIterationTime(thread_cpu_seconds() - start);
    process += process_cpu_seconds() - process_start;
  }
  state.counters["process_ms"] = benchmark::Counter(process * 1e3, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_GpuRowFrameDrawnAndRead)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Reading a drawn frame back, as the app does for each frame it shows: the main thread's CPU
// time, the frame's rasterisation finished beforehand.
void BM_GpuFrameReadBack(benchmark::State& state) {
  Scene scene;
  if (!scene.core) return state.SkipWithError("no GPU context");
  scene.core->set_background_color({0.1, 0.1, 0.1, 1});
  std::vector<uint32_t> pixels(size_t(scene.device().width()) * scene.device().height());
  for (int i = 0; i < 3; ++i) {
    scene.write_all(uint32_t(i + 1));
    scene.render();
  }
  glFinish();
  for (auto _ : state) {
    const double start = thread_cpu_seconds();
    scene.device().read_pixels_into(pixels.data(), 0, scene.device().height());
    state.SetIterationTime(thread_cpu_seconds() - start);
  }
  benchmark::DoNotOptimize(pixels.data());
}
BENCHMARK(BM_GpuFrameReadBack)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_GpuUnchangedFrameSubmit(benchmark::State& state) {
  Scene scene;
  if (!scene.core) return state.SkipWithError("no GPU context");
  scene.write_all(1);
  for (int i = 0; i < 3; ++i) scene.render();  // every frame slot takes the rows once
  const uint64_t uploads = scene.gl_grid().slot_uploads(), bytes = scene.device().uploaded_bytes;
  for (auto _ : state) state.SetIterationTime(scene.timed_render());
  glFinish();
  state.counters["slot_uploads"] = double(scene.gl_grid().slot_uploads() - uploads);
  state.counters["bytes_per_frame"] =
      benchmark::Counter(double(scene.device().uploaded_bytes - bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_GpuUnchangedFrameSubmit)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
