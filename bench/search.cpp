// Searching a full history: 10,000 history lines and a 50-line screen at 200 columns, with text
// of varying length per line (some soft-wrapped), for a literal and for a pattern that has no
// literal prefix. Reports the whole search and the longest slice (the longest lock hold).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>

#include <time.h>

#include "vt/crosswords/search.hpp"

namespace {

using kel::Column;
using kel::Grid;
using kel::Line;

constexpr size_t kColumns = 200;
constexpr size_t kScreen = 50;
constexpr size_t kHistory = 10000;

const Grid& full_grid() {
  static const Grid grid = [] {
    static const char* kWords[] = {"build", "error:", "warning", "src/main.cpp:42:7", "return", "0x7ffe3a",
                                   "running", "tests", "passed", "failed", "make[2]:", "the", "of", "and",
                                   "compiling", "linking", "std::vector<int>", "{", "}", "=>", "12.5ms"};
    std::mt19937 rng(42);
    Grid g(kScreen, kColumns, kHistory);
    const Line bottom = Line(kScreen) - 1;
    for (size_t i = 0; i < kHistory + kScreen; ++i) {
      g.scroll_up(kel::LineRange{0, Line(kScreen)}, 1);
      kel::Row& row = g[bottom];
      const bool wrapped = rng() % 10 == 0;
      const size_t length = wrapped ? kColumns : rng() % kColumns;
      size_t col = 0;
      while (col < length) {
        const char* w = (i % 997 == 0 && col == 0) ? "needle" : kWords[rng() % std::size(kWords)];
        for (const char* p = w; *p && col < length; ++p) row.store(col++, kel::Square::character(char32_t(*p)));
        if (col < length) row.store(col++, kel::Square::character(U' '));
      }
      if (wrapped) row.cells.back() = row.cells.back().with_wrap(true);
    }
    return g;
  }();
  return grid;
}

// CPU time of this thread: a slice's lock hold without the time the scheduler took away.
double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

void run(benchmark::State& state, const char* pattern) {
  const Grid& grid = full_grid();
  std::string error;
  auto re = kel::RegexSearch::compile(pattern, &error);
  if (!re) {
    state.SkipWithError(error.c_str());
    return;
  }
  size_t matches = 0;
  double max_slice_ms = 0;
  double max_slice_cpu_ms = 0;
  size_t slices = 0;
  for (auto _ : state) {
    kel::SearchJob job(re, 100000);
    std::vector<kel::SearchMatch> found;
    for (;;) {
      const auto t0 = std::chrono::steady_clock::now();
      const double c0 = thread_cpu_ms();
      const bool done = job.step(grid);
      // The caller takes the results under the same lock hold as the last slice.
      kel::SearchJob::Results results;
      if (done) results = job.take_results(grid);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      max_slice_ms = std::max(max_slice_ms, ms);
      max_slice_cpu_ms = std::max(max_slice_cpu_ms, thread_cpu_ms() - c0);
      if (done) {
        found = results.points();  // after the lock is released
        break;
      }
    }
    matches = found.size();
    slices = job.slices();
    benchmark::DoNotOptimize(found.data());
  }
  state.counters["matches"] = double(matches);
  state.counters["slices"] = double(slices);
  state.counters["max_slice_ms"] = max_slice_ms;
  state.counters["max_slice_cpu_ms"] = max_slice_cpu_ms;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kColumns * (kHistory + kScreen)));
}

void BM_SearchLiteral(benchmark::State& state) { run(state, "needle"); }
void BM_SearchNoLiteralPrefix(benchmark::State& state) { run(state, "[a-z]+ing\\b"); }
void BM_SearchHexNumbers(benchmark::State& state) { run(state, "\\b0x[0-9a-f]+\\b"); }

BENCHMARK(BM_SearchLiteral)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchNoLiteralPrefix)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchHexNumbers)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
