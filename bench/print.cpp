// Parse + print: 16 MiB of output fed through the processor into a terminal whose 10,000-line
// history is already full, in the 64 KiB chunks the reader thread hands over. Throughput is in
// bytes of input; "allocs" counts heap allocations per pass over the input.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "alloc_counter.hpp"
#include "inputs.hpp"
#include "support/log.hpp"
#include "vt/crosswords/crosswords.hpp"
#include "vt/performer/processor.hpp"

namespace {

constexpr size_t kInputBytes = 16u << 20;
constexpr size_t kChunk = 64u << 10;
// Serves as both the terminal's history limit and the level that run() requires before timing.
constexpr size_t kScrollback = 10000;

// Built on first use and kept, so both terminal sizes share one copy; a run filtered to other
// benchmarks does not generate it.
const std::string& ascii_text() {
  static const std::string text = bench_inputs::prose_text(kInputBytes);
  return text;
}
const std::string& cjk_text() {
  static const std::string text = bench_inputs::ideograph_text(kInputBytes);
  return text;
}
const std::string& emoji_text() {
  static const std::string text = bench_inputs::emoji_text(kInputBytes);
  return text;
}
const std::string& combining_text() {
  static const std::string text = bench_inputs::combining_text(kInputBytes);
  return text;
}

void run(benchmark::State& state, const std::string& text) {
  const size_t lines = size_t(state.range(0));
  const size_t cols = size_t(state.range(1));
  // Keeps messages below error level from adding their cost to the timing.
  kel::log::set_threshold(kel::log::Level::error);
  kel::Crosswords term(lines, cols, 0, 0, kScrollback, 1, kel::Listener());
  kel::Processor processor;
  // A full 16 MiB makes 256 chunks, and substr shortens the last one if needed. A chunk may end
  // inside a character or sequence, so one processor must see them all in order.
  auto feed = [&] {
    for (size_t at = 0; at < text.size(); at += kChunk) {
      processor.advance(term, std::string_view(text).substr(at, kChunk));
    }
  };
  feed();  // fills the history
  // After SkipWithError the timed loop runs no iterations, so a terminal that is still growing its
  // history yields an error instead of a figure.
  if (term.grid.history_size() < kScrollback) state.SkipWithError("history not full");
  // Read after the warm-up pass, so allocations made while the history fills are left out.
  const size_t allocs_before = g_allocations.load();
  for (auto _ : state) {
    feed();
    benchmark::DoNotOptimize(term.grid.cursor.point);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
  // kAvgIterations divides the difference by the iterations: 300 allocations over 3 passes are
  // shown as 100.
  state.counters["allocs"] =
      benchmark::Counter(double(g_allocations.load() - allocs_before), benchmark::Counter::kAvgIterations);
}

void BM_PrintAscii(benchmark::State& state) { run(state, ascii_text()); }
void BM_PrintCjk(benchmark::State& state) { run(state, cjk_text()); }
void BM_PrintEmoji(benchmark::State& state) { run(state, emoji_text()); }
void BM_PrintCombining(benchmark::State& state) { run(state, combining_text()); }

// Begins with an arrow because it is pasted straight after BENCHMARK(...) and continues that call
// chain. The arguments are lines, then columns, in the order run() reads them.
#define PRINT_SIZES ->Args({24, 80})->Args({50, 200})->Unit(benchmark::kMillisecond)->MinTime(1.0)
BENCHMARK(BM_PrintAscii) PRINT_SIZES;
BENCHMARK(BM_PrintCjk) PRINT_SIZES;
BENCHMARK(BM_PrintEmoji) PRINT_SIZES;
BENCHMARK(BM_PrintCombining) PRINT_SIZES;

}  // namespace

BENCHMARK_MAIN();
