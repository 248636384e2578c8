// A program that sets its title with every frame (an agent's spinner): 20,000 frames, each a title
// and a short line, into a live surface whose child holds a real pseudo-terminal, fed in the
// slices the pane's reader parses, so that the titles ask that terminal for its foreground group
// as often as they would there. Beside it the same frames under one unchanging title, which raise
// no title event: the difference is what a new title costs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "capi/kel.h"

namespace {

constexpr int kFrames = 20000;
constexpr size_t kReaderSlice = 4096;  // what the pane's reader parses at a time

std::string frames(bool changing) {
  // Braille spinner glyphs, as the agents draw them.
  const char* spinner[] = {"\u280B", "\u2819", "\u2839", "\u2838", "\u283C", "\u2834", "\u2826", "\u2827"};
  std::string out;
  for (int i = 0; i < kFrames; ++i) {
    out += "\x1b]0;";
    out += changing ? spinner[i % 8] + std::string(" task ") + std::to_string(i) : spinner[0] + std::string(" task");
    out += "\x07\r working " + std::to_string(i) + "\r\n";
  }
  return out;
}

void run(benchmark::State& state, bool changing) {
  kel_engine_callbacks_s cb{};
  kel_engine_t* engine = kel_engine_new(&cb);
  const char* args[] = {"-c", "exec sleep 600"};
  const kel_surface_config_s config{.program = "/bin/sh",
                                    .working_directory = nullptr,
                                    .columns = 120,
                                    .rows = 40,
                                    .width_px = 0,
                                    .height_px = 0,
                                    .scrollback_lines = 10000,
                                    .args = args,
                                    .args_count = 2,
                                    .initial_output = nullptr,
                                    .initial_output_len = 0};
  kel_surface_t* surface = kel_surface_new(engine, &config);
  if (surface == nullptr) {
    state.SkipWithError("no surface");
    kel_engine_free(engine);
    return;
  }
  const std::string bytes = frames(changing);
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  for (auto _ : state) {
    for (size_t at = 0; at < bytes.size(); at += kReaderSlice) {
      kel_surface_inject_output(surface, data + at, std::min(kReaderSlice, bytes.size() - at));
    }
  }
  state.counters["time_per_frame"] =
      benchmark::Counter(double(state.iterations()) * kFrames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  kel_surface_free(surface);
  kel_engine_free(engine);
}

void BM_FramesEachWithANewTitle(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_FramesEachWithANewTitle)->Unit(benchmark::kMillisecond);

void BM_FramesUnderOneTitle(benchmark::State& state) { run(state, false); }
BENCHMARK(BM_FramesUnderOneTitle)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
