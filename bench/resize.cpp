// Resizing with reflow: a full 10,000-line history at 200 columns to 80 columns and back.
#include <benchmark/benchmark.h>

#include <optional>
#include <random>

#include "vt/crosswords/grid.hpp"

namespace {

using namespace kel;

// Output of mixed line lengths: short lines, lines filling most of the width, and long lines
// that wrap several times, with a wide character now and then.
void fill(Grid& g) {
  std::mt19937 rng(3);
  Cursor& cur = g.cursor;
  auto newline = [&] {
    cur.point.column = 0;
    cur.pending_wrap = false;
    if (size_t(cur.point.line) + 1 == g.screen_lines) {
      g.scroll_up(LineRange{0, Line(g.screen_lines)}, 1);
    } else {
      cur.point.line += 1;
    }
  };
  while (g.history_size() < g.scrollback_limit) {
    const uint32_t kind = rng() % 10;
    const size_t len = kind < 5 ? rng() % 60 : kind < 8 ? 100 + rng() % 100 : 200 + rng() % 400;
    for (size_t i = 0; i < len; ++i) {
      const bool wide = rng() % 16 == 0;
      if (cur.pending_wrap || (wide && cur.point.column + 1 >= g.columns)) {
        Row& row = g[cur.point.line];
        if (!cur.pending_wrap) row.store(cur.point.column, Square::character(U' ', Width::LeadingWideSpacer));
        row.store(cur.point.column, row.cells[cur.point.column].with_wrap(true));
        newline();
      }
      Row& row = g[cur.point.line];
      if (wide) {
        row.store(cur.point.column, Square::character(U'中', Width::Wide));
        row.store(cur.point.column + 1, Square::character(U' ', Width::WideSpacer));
      } else {
        row.store(cur.point.column, Square::character(char32_t('a' + i % 26)));
      }
      const size_t last = cur.point.column + (wide ? 1 : 0);
      if (last + 1 < g.columns) {
        cur.point.column = Column(last + 1);
      } else {
        cur.point.column = Column(last);
        cur.pending_wrap = true;
      }
    }
    newline();
  }
}

const Grid& full_history_at_200() {
  static const Grid grid = [] {
    Grid g(50, 200, 10000);
    fill(g);
    return g;
  }();
  return grid;
}

// Each iteration starts from the same full history: the narrower width pushes the oldest rows out,
// so a grid resized over and over would keep less and less.
void BM_ReflowFullHistory200To80AndBack(benchmark::State& state) {
  size_t narrow_rows = 0;
  size_t wide_rows = 0;
  std::optional<Grid> grid;
  for (auto _ : state) {
    state.PauseTiming();
    grid.reset();
    grid.emplace(full_history_at_200());
    state.ResumeTiming();
    grid->resize(true, 50, 80);
    narrow_rows = grid->total_lines();
    grid->resize(true, 50, 200);
    wide_rows = grid->total_lines();
    benchmark::DoNotOptimize(wide_rows);
  }
  state.counters["rows_at_80"] = double(narrow_rows);
  state.counters["rows_back_at_200"] = double(wide_rows);
}
BENCHMARK(BM_ReflowFullHistory200To80AndBack)->Unit(benchmark::kMillisecond);

void BM_ReflowFullHistory200To80(benchmark::State& state) {
  std::optional<Grid> grid;
  for (auto _ : state) {
    state.PauseTiming();
    grid.reset();
    grid.emplace(full_history_at_200());
    state.ResumeTiming();
    grid->resize(true, 50, 80);
    benchmark::DoNotOptimize(grid->total_lines());
  }
}
BENCHMARK(BM_ReflowFullHistory200To80)->Unit(benchmark::kMillisecond);

// The largest grid there is, full history of full rows, to the smallest: every row becomes about
// 683 rows, of which the history keeps the newest 10,000.
const Grid& full_history_at_2048x1024() {
  static const Grid grid = [] {
    Grid g(1024, 2048, 10000);
    const Line bottom = Line(g.screen_lines) - 1;
    for (size_t n = 0; n < g.scrollback_limit + g.screen_lines; ++n) {
      Row& row = g[bottom];
      for (size_t c = 0; c < g.columns; ++c) row.store(Column(c), Square::character(char32_t('a' + (n + c) % 26)));
      // Logical lines of 8 rows.
      if (n % 8 != 7) row.store(Column(g.columns - 1), row.cells.back().with_wrap(true));
      g.scroll_up(LineRange{0, Line(g.screen_lines)}, 1);
    }
    g.cursor.point = {bottom, 0};
    return g;
  }();
  return grid;
}

void BM_ReflowFullHistory2048x1024To3x2(benchmark::State& state) {
  std::optional<Grid> grid;
  for (auto _ : state) {
    state.PauseTiming();
    grid.reset();
    grid.emplace(full_history_at_2048x1024());
    state.ResumeTiming();
    grid->resize(true, 2, 3);
    benchmark::DoNotOptimize(grid->total_lines());
  }
  state.counters["rows"] = double(grid->total_lines());
}
BENCHMARK(BM_ReflowFullHistory2048x1024To3x2)->Unit(benchmark::kMillisecond)->Iterations(3);

// Fewer lines and back: the quick path, no row is rebuilt.
void BM_ResizeLinesOnly(benchmark::State& state) {
  Grid grid = full_history_at_200();
  for (auto _ : state) {
    grid.resize(true, 30, 200);
    grid.resize(true, 50, 200);
    benchmark::DoNotOptimize(grid.total_lines());
  }
}
BENCHMARK(BM_ResizeLinesOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
