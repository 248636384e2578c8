// The CPU back end's frame: a full 200 x 50 frame of coloured text in which every cell changed
// (goal: under 8 ms on one core), and an unchanged frame skipped by its signature (goal: under
// 50 us). Glyphs are the embedded font's at 14 px, stored in the grid's atlas beforehand as a
// frame builder leaves them.
#include <benchmark/benchmark.h>

#include "grid_scene.hpp"

namespace {

struct Scene : kel::bench::GridScene {
  Scene() : GridScene(1) {}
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
