// Built-in sprites and the shelf atlas: every sprite of one cell size, as the grid renderer
// draws them after a font change, and one atlas insert as the shelves pile up.
#include "renderer/atlas_allocator.hpp"
#include "renderer/sprite.hpp"

#include <benchmark/benchmark.h>

namespace {

// All sprites of one cell size, about 800 code points; the goal is under 20 ms at 10 x 20.
void BM_AllSpritesOneCellSize(benchmark::State& state) {
  const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  const std::vector<uint32_t> cps = kel::sprite::all_code_points();
  for (auto _ : state) {
    for (uint32_t cp : cps) benchmark::DoNotOptimize(kel::sprite::rasterize(cp, w, h));
  }
  state.counters["sprites"] = double(cps.size());
  state.counters["per_sprite"] =
      benchmark::Counter(double(cps.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AllSpritesOneCellSize)->Args({10, 20})->Args({8, 16})->Args({20, 40})->Unit(benchmark::kMillisecond);

// One insert that passes n full shelves before it finds its place on the last: the scan is the
// whole cost, linear in the number of shelves.
void BM_AtlasInsert(benchmark::State& state) {
  const int n = int(state.range(0));
  kel::AtlasAllocator atlas(65535, 65535);
  for (int i = 0; i < n; ++i) atlas.allocate(65533, 1);  // full shelves of height 2
  atlas.allocate(1, 2);                                    // the last shelf, height 3
  for (auto _ : state) {
    benchmark::DoNotOptimize(atlas.allocate(1, 2));
    kel::Shelf& last = atlas.shelves.back();
    if (last.free_width < 2) {
      last.used_width = 2;
      last.free_width = 65533;
    }
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_AtlasInsert)->RangeMultiplier(4)->Range(16, 16384)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
