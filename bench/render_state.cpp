// The per-frame snapshot: a whole screen changed, one row changed, the cursor alone moved.
#include <benchmark/benchmark.h>

#include <memory>

#include "capi/render_state.hpp"
#include "vt/crosswords/crosswords.hpp"

namespace {

using namespace kel;

constexpr size_t kLines = 50;
constexpr size_t kColumns = 200;

// A screen of coloured text: a new style every 8 cells, as syntax-highlighted output has.
struct Screen {
  Screen() : terminal(std::make_shared<TerminalShared>(kLines, kColumns, 0, 0, 1000, 1, Listener())), state(terminal) {
    Grid& g = terminal->term.grid;
    uint16_t ids[6];
    for (uint8_t i = 0; i < 6; ++i) {
      Style s;
      s.fg = AnsiColor::Indexed(uint8_t(1 + i));
      // Gives six distinct styles: colours 1 to 6, with bold on every second one (i = 1, 3, 5).
      s.flags = i % 2 ? style_flags::kBold : 0;
      ids[i] = g.styles.intern(s);
    }
    for (Line l = 0; l < Line(kLines); ++l) {
      for (size_t c = 0; c < kColumns; ++c) {
        // The row number shifts the style runs, so column 0 uses ids[0] on row 0 and ids[1] on row
        // 1.
        g[l].store(c, Square::character(U'a' + char32_t(c % 26), Width::Narrow, ids[(c / 8 + size_t(l)) % 6]));
      }
    }
    // Takes the first snapshot here, so the timed loops measure updates of a state that has
    // already seen this screen.
    state.update();
  }

  Crosswords& term() { return terminal->term; }

  // Must stay declared before `state`, whose initialiser reads it.
  TerminalHandle terminal;
  RenderState state;
};

void BM_SnapshotAllRowsDirty(benchmark::State& st) {
  Screen s;
  for (auto _ : st) {
    // Cell contents stay the same; only the marks are renewed, before each update.
    for (Line l = 0; l < Line(kLines); ++l) s.term().grid[l].dirty = true;
    s.term().damage_full();
    s.state.update();
    benchmark::DoNotOptimize(s.state.rows.data());
  }
  // Counts rows, 50 per iteration, so the reported rate is rows per second.
  st.SetItemsProcessed(int64_t(st.iterations() * kLines));
}
BENCHMARK(BM_SnapshotAllRowsDirty);

void BM_SnapshotOneDirtyRow(benchmark::State& st) {
  Screen s;
  char32_t c = U'a';
  for (auto _ : st) {
    s.term().grid[20].store(5, Square::character(c));
    c = c == U'z' ? U'a' : c + 1;
    // The cell was written straight into the grid, so its line is reported by hand.
    s.term().damage.damage_line(20);
    s.state.update();
    benchmark::DoNotOptimize(s.state.rows.data());
  }
}
BENCHMARK(BM_SnapshotOneDirtyRow);

void BM_SnapshotCursorOnly(benchmark::State& st) {
  Screen s;
  Column col = 0;
  for (auto _ : st) {
    // Wraps from 199 to 0, keeping the cursor inside the row.
    col = (col + 1) % kColumns;
    s.term().grid.cursor.point = Point{10, col};
    s.state.update();
    benchmark::DoNotOptimize(s.state.cursor_col);
  }
}
BENCHMARK(BM_SnapshotCursorOnly);

}  // namespace

BENCHMARK_MAIN();
