// Grid hot paths: scrolling into a full history, and writing cells from the cursor template.
#include <benchmark/benchmark.h>

#include "vt/crosswords/grid.hpp"

namespace {

using kel::Grid;
using kel::Line;
using kel::Square;

constexpr size_t kHistory = 10000;
constexpr size_t kLines = 50;

void fill_line(Grid& g, Line line) {
  kel::Row& row = g[line];
  const Square tmpl = g.template_bits();
  for (size_t c = 0; c < g.columns; ++c) row.store(c, Square(tmpl.bits | ('a' + c % 26)));
}

Grid full_grid(size_t columns) {
  Grid g(kLines, columns, kHistory);
  for (size_t i = 0; i < kHistory + kLines; ++i) {
    fill_line(g, Line(kLines) - 1);
    g.scroll_up({0, Line(kLines)}, 1);
  }
  return g;
}

// A line feed at the bottom of a screen whose history is full: the oldest row is recycled.
void BM_ScrollFullHistory(benchmark::State& state) {
  Grid g = full_grid(size_t(state.range(0)));
  for (auto _ : state) {
    g.scroll_up({0, Line(kLines)}, 1);
    benchmark::DoNotOptimize(g.storage.bottom_at);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScrollFullHistory)->Arg(80)->Arg(200);

// The realistic pair: a full line of output, then the line feed that scrolls it into history
// and recycles (clears) the oldest row.
void BM_WriteLineAndScrollFullHistory(benchmark::State& state) {
  Grid g = full_grid(size_t(state.range(0)));
  for (auto _ : state) {
    fill_line(g, Line(kLines) - 1);
    g.scroll_up({0, Line(kLines)}, 1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteLineAndScrollFullHistory)->Arg(80)->Arg(200);

// Writing one row of cells through the template, cell by cell as the printer does.
void BM_WriteRow(benchmark::State& state) {
  Grid g(kLines, size_t(state.range(0)), 0);
  kel::Style bold;
  bold.flags = kel::style_flags::kBold;
  g.cursor.set_style(bold);
  for (auto _ : state) {
    fill_line(g, 0);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteRow)->Arg(80)->Arg(200);

// Interning on every style change: a cache hit each time once the styles are known.
void BM_InternAlternatingStyles(benchmark::State& state) {
  Grid g(1, 80, 0);
  kel::Style a, b;
  a.fg = kel::AnsiColor::Indexed(1);
  b.fg = kel::AnsiColor::Spec({10, 20, 30});
  b.flags = kel::style_flags::kUnderline;
  bool flip = false;
  for (auto _ : state) {
    g.cursor.set_style(flip ? a : b);
    flip = !flip;
    benchmark::DoNotOptimize(g.template_bits());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InternAlternatingStyles);

}  // namespace

BENCHMARK_MAIN();
