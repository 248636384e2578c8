// Serialising a pane's scrollback for the saved workspace: 10,000 full history lines and a
// 50-line screen at 160 columns, plain or with a colour every word (as the workspace save bench
// fills its panes). Reports the cost per cell, and for the sliced form the longest slice (the
// longest hold of the terminal lock). The save writes from a copy of the grid instead: its holds
// are the copy alone. "flood" feeds output between the slices, as the reader does while a program
// prints: one parse slice (4 KiB) of full coloured lines (1), or of `yes` (2), whose lines leave
// the history faster than either form reaches them (each then does the rest in one hold).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "numbered_lines.hpp"
#include "support/log.hpp"
#include "vt/crosswords/crosswords.hpp"
#include "vt/crosswords/grid_copy.hpp"
#include "vt/crosswords/text.hpp"
#include "vt/performer/processor.hpp"

namespace {

constexpr size_t kColumns = 160;
constexpr size_t kScreen = 50;
constexpr size_t kHistory = 10000;

std::string full_lines(bool coloured, size_t from, size_t count) {
  return bench_inputs::numbered_word_lines(kColumns, coloured, from, count);
}

std::unique_ptr<kel::Crosswords> new_full_terminal(bool coloured) {
  kel::log::set_threshold(kel::log::Level::error);
  auto term = std::make_unique<kel::Crosswords>(kScreen, kColumns, 0, 0, kHistory, 1, kel::Listener());
  kel::Processor processor;
  processor.advance(*term, full_lines(coloured, 0, kHistory + kScreen));
  return term;
}

// Shared by the cases that leave it as it is; a flood makes one of its own.
kel::Crosswords& full_terminal(bool coloured) {
  static std::unique_ptr<kel::Crosswords> terms[2];
  if (!terms[coloured]) terms[coloured] = new_full_terminal(coloured);
  return *terms[coloured];
}

const kel::Grid& full_grid(bool coloured) { return full_terminal(coloured).grid; }

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The holds of the lock of one pass: from its start or the last release to the next release.
struct Holds {
  std::chrono::steady_clock::time_point taken = std::chrono::steady_clock::now();
  double longest_ms = 0, total_ms = 0;
  void release() {
    const double held = ms_since(taken);
    longest_ms = std::max(longest_ms, held);
    total_ms += held;
  }
  void take() { taken = std::chrono::steady_clock::now(); }
};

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

// A full history of double-width text with an emoji and skin tone every few characters: every
// cell is one whose printing could join the cell before it, which the serialiser must check.
void BM_SerialiseWideHistory(benchmark::State& state) {
  static const std::unique_ptr<kel::Crosswords> term = [] {
    kel::log::set_threshold(kel::log::Level::error);
    auto t = std::make_unique<kel::Crosswords>(kScreen, kColumns, 0, 0, kHistory, 1, kel::Listener());
    std::string line;
    for (size_t i = 0; i < kColumns / 2; ++i) line += i % 8 == 7 ? "\U0001F44D\U0001F3FD" : i % 2 ? "\u6587" : "\u4e2d";
    std::string out;
    for (size_t l = 0; l < kHistory + kScreen; ++l) out += line + "\r\n";
    kel::Processor processor;
    processor.advance(*t, out);
    return t;
  }();
  for (auto _ : state) benchmark::DoNotOptimize(kel::serialise_scrollback(term->grid));
  const double cells = double((kHistory + kScreen) * kColumns);
  state.counters["per_cell"] =
      benchmark::Counter(cells * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SerialiseWideHistory)->Unit(benchmark::kMillisecond);

}  // namespace

// One parse slice of the reader's, for a flood of kind 1 or 2 (none for 0).
std::string flood_slice(int64_t kind) {
  if (kind == 0) return {};
  if (kind == 1) return full_lines(true, 0, 4096 / 260);
  std::string yes;
  while (yes.size() + 3 <= 4096) yes += "y\r\n";
  return yes;
}

// The sliced form while output arrives between its slices, at the limit of the history.
void BM_SerialiseSlicedDuringFlood(benchmark::State& state) {
  const auto flooded = new_full_terminal(true);
  kel::Crosswords& term = *flooded;
  kel::Processor processor;
  const std::string lines = flood_slice(state.range(0));
  double longest_hold_ms = 0, held_ms = 0;
  for (auto _ : state) {
    Holds holds;
    auto between = [&] {
      holds.release();
      processor.advance(term, lines);
      holds.take();
    };
    benchmark::DoNotOptimize(kel::serialise_scrollback(term.grid, kel::kMaxSerialisedBytes, between));
    holds.release();
    longest_hold_ms = std::max(longest_hold_ms, holds.longest_ms);
    held_ms = holds.total_ms;
  }
  state.counters["longest_hold_ms"] = longest_hold_ms;
  state.counters["held_ms"] = held_ms;
}
BENCHMARK(BM_SerialiseSlicedDuringFlood)->ArgNames({"flood"})->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// What the save does: rows made beforehand, the cells copied in slices under the lock (the
// holds), the text written from the copy after it. "flood" as above.
void BM_SerialiseFromCopy(benchmark::State& state) {
  const int64_t flood = state.range(1);
  const auto flooded = flood ? new_full_terminal(state.range(0) != 0) : nullptr;
  kel::Crosswords& term = flood ? *flooded : full_terminal(state.range(0) != 0);
  kel::Processor processor;
  const std::string lines = flood_slice(flood);
  double longest_hold_ms = 0, held_ms = 0, make_ms = 0, text_ms = 0;
  for (auto _ : state) {
    const kel::Grid& grid = term.grid;
    auto start = std::chrono::steady_clock::now();
    kel::Grid copy = kel::make_grid_copy(grid.total_lines(), grid.columns, grid.styles.size(),
                                         grid.scrollback_limit + grid.screen_lines);
    make_ms += ms_since(start);
    Holds holds;
    auto between = [&] {
      holds.release();
      processor.advance(term, lines);
      holds.take();
    };
    kel::copy_grid_sliced([&]() -> const kel::Grid& { return term.grid; }, copy, between);
    holds.release();
    longest_hold_ms = std::max(longest_hold_ms, holds.longest_ms);
    held_ms = holds.total_ms;
    start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(kel::serialise_scrollback(copy));
    text_ms += ms_since(start);
  }
  state.counters["longest_hold_ms"] = longest_hold_ms;
  state.counters["held_ms"] = held_ms;
  state.counters["make_ms"] = make_ms / double(state.iterations());
  state.counters["text_ms"] = text_ms / double(state.iterations());
}
BENCHMARK(BM_SerialiseFromCopy)
    ->ArgNames({"coloured", "flood"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
