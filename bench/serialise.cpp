// Serialising a pane's scrollback for the saved workspace: 10,000 full history lines and a
// 50-line screen at 160 columns, plain or with a colour every word (as the workspace save bench
// fills its panes). Reports the cost per cell, and for the sliced form the longest slice (the
// longest hold of the terminal lock).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "support/log.hpp"
#include "vt/crosswords/crosswords.hpp"
#include "vt/crosswords/text.hpp"
#include "vt/performer/processor.hpp"

namespace {

constexpr size_t kColumns = 160;
constexpr size_t kScreen = 50;
constexpr size_t kHistory = 10000;

const kel::Grid& full_grid(bool coloured) {
  static kel::Crosswords* terms[2] = {};
  kel::Crosswords*& term = terms[coloured];
  if (!term) {
    kel::log::set_threshold(kel::log::Level::error);
    term = new kel::Crosswords(kScreen, kColumns, 0, 0, kHistory, 1, kel::Listener());
    kel::Processor processor;
    std::string chunk;
    for (size_t line = 0; line < kHistory + kScreen; ++line) {
      for (size_t word = 0; word < kColumns / 8; ++word) {
        char text[16];
        if (coloured) chunk += "\x1b[3" + std::to_string((line + word) % 8) + "m";
        std::snprintf(text, sizeof text, "w%05zu%02zu", line % 100000, word % 100);
        chunk += text;
      }
      chunk += "\x1b[0m\r\n";
    }
    processor.advance(*term, chunk);
  }
  return term->grid;
}

void BM_SerialiseFullHistory(benchmark::State& state) {
  const kel::Grid& grid = full_grid(state.range(0) != 0);
  const bool sliced = state.range(1) != 0;
  size_t bytes = 0;
  double longest_slice_ms = 0;
  for (auto _ : state) {
    auto slice_start = std::chrono::steady_clock::now();
    auto between = [&] {
      const auto now = std::chrono::steady_clock::now();
      longest_slice_ms = std::max(longest_slice_ms, std::chrono::duration<double, std::milli>(now - slice_start).count());
      slice_start = now;
    };
    const std::string out = sliced ? kel::serialise_scrollback(grid, kel::kMaxSerialisedBytes, between)
                                   : kel::serialise_scrollback(grid);
    between();
    bytes = out.size();
  }
  const double cells = double((kHistory + kScreen) * kColumns);
  state.counters["per_cell"] =
      benchmark::Counter(cells * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["text_MB"] = double(bytes) / (1 << 20);
  if (sliced) state.counters["longest_slice_ms"] = longest_slice_ms;
}
BENCHMARK(BM_SerialiseFullHistory)
    ->ArgNames({"coloured", "sliced"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
