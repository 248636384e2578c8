// The surface frame builder, the back end's drawing left out:
// - a full 200 x 50 pane of coloured text that changes every frame (goal: under 2 ms on one
//   core), in three kinds: new colours over the same text, a scrolling log whose lines recur,
//   and text never seen before (every run shaped: the shaper's own cost);
// - the rows rewritten when only the cursor moved (goal: 2);
// - an 80 x 24 pane on the GPU back end (llvmpipe) taking each end-to-end workload as a flood
//   of `cat` gives it, every frame's rows new: built, drawn and read back, timed on the main
//   thread's CPU clock and (process_ms) the whole process's, the driver's threads with it; the
//   counters say how many glyphs went to quads, whose corners the driver sets up on this thread.
//
// Under callgrind the flood counts its timed frames only, every thread's (the driver's too), for a
// figure a shared machine cannot blur:
//
//   valgrind --tool=callgrind --separate-threads=yes build/bin/bench_frame_builder
//     --benchmark_filter='GpuPaneFlood/4' --benchmark_min_time=2     (one command line)
//
// then divide each thread's total by the iterations reported.
#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <time.h>

#include <random>
#include <string>
#include <vector>

#include "capi/bl.h"
#include "capi/bl_handle.hpp"
#include "capi/render_state.hpp"
#include "vt/crosswords/crosswords.hpp"
#include "inputs.hpp"
#include "renderer/gl_grid.hpp"
#include "vt/performer/processor.hpp"

namespace {

using namespace kel;

constexpr size_t kColumns = 200, kRows = 50;

struct Pane {
  // `view` BL_VIEW_OFFSCREEN draws on the GPU; the CPU back end otherwise.
  explicit Pane(size_t rows = kRows, size_t columns = kColumns, void* view = nullptr, float width = 1700,
                float height = 900)
      : terminal(std::make_shared<TerminalShared>(rows, columns, 0, 0, 1000, 1, recorder.listener())),
        state(render_state_new(terminal)) {
    bl_view_s v{};
    v.native_window = view;
    bl = bl_new(&v, 0, width, height, 1, 14, 1);
    if (bl == nullptr) return;
    grid = bl_grid_new(bl, uint32_t(columns), uint32_t(rows));
    params.focused = 1;
    params.cursor_r = 255;
  }
  ~Pane() {
    if (grid) bl_grid_free(grid);
    if (bl) bl_free(bl);
    kel_render_state_free(state);
  }
  void feed(std::string_view bytes) {
    auto lock = terminal->mutex.lock();
    processor.advance(terminal->term, bytes);
  }
  void update() { kel_render_state_update(state); }
  void build() { renderer::build_surface_frame(bl->bl, *grid->grid, state->state, params); }

  RecordingListener recorder;
  TerminalHandle terminal;
  kel_render_state_t* state;
  Processor processor;
  bl_renderer_t* bl = nullptr;
  bl_grid_t* grid = nullptr;
  bl_frame_params_t params{};
};

// Full screens of coloured words: every row written, every cell's colour changed. With `same_words`
// every screen holds the same words (only the colours change); otherwise the words are new.
std::vector<std::string> screens(size_t count, bool same_words) {
  static const char* kWords[] = {"const", "auto", "return", "if", "else", "for", "while", "std::vector", "size_t",
                                 "frame", "render", "glyph", "atlas", "cell", "row", "column", "cursor", "0x1F",
                                 "42", "=>", "->", "!=", "{", "}", "(", ");", "// note", "buffer", "terminal"};
  std::mt19937 colours(7);
  std::vector<std::string> out;
  for (size_t s = 0; s < count; ++s) {
    std::mt19937 words(same_words ? 11 : uint32_t(11 + s));
    std::string screen = "\x1b[H";
    for (size_t r = 0; r < kRows; ++r) {
      size_t col = 0;
      while (col < kColumns) {
        std::string word = kWords[words() % std::size(kWords)];
        if (col + word.size() + 1 > kColumns) word.resize(kColumns - col - 1);
        if (colours() % 3 == 0) {
          screen += "\x1b[38;2;" + std::to_string(colours() % 256) + ";" + std::to_string(colours() % 256) + ";" +
                    std::to_string(colours() % 256) + "m";
        } else {
          screen += "\x1b[38;5;" + std::to_string(colours() % 256) + "m";
        }
        if (words() % 8 == 0) screen += "\x1b[1m";
        screen += word;
        screen += "\x1b[0m ";
        col += word.size() + 1;
      }
      if (r + 1 < kRows) screen += "\r\n";
    }
    out.push_back(std::move(screen));
  }
  return out;
}

// A scrolling log: each frame 50 new lines from a pool of 120 (so every row changes, and a line
// comes back every few frames, as build and test output repeats its shapes).
std::vector<std::string> scrolling(size_t count) {
  static const char* kLevels[] = {"\x1b[32mINFO\x1b[0m", "\x1b[33mWARN\x1b[0m", "\x1b[1;31mFAIL\x1b[0m"};
  std::mt19937 rng(3);
  std::vector<std::string> pool;
  for (size_t i = 0; i < 120; ++i) {
    std::string line = std::string(kLevels[rng() % 3]) + " \x1b[38;5;" + std::to_string(rng() % 256) +
                       "mcore/renderer/file_" + std::to_string(i) + ".cpp\x1b[0m:" + std::to_string(rng() % 999) +
                       " compiled in \x1b[38;2;90;" + std::to_string(rng() % 256) + ";200m" +
                       std::to_string(rng() % 5000) + " ms\x1b[0m";
    pool.push_back(line + std::string(200 - 60, ' ').substr(0, 100) + "tail " + std::to_string(i % 7));
  }
  std::vector<std::string> out;
  for (size_t f = 0; f < count; ++f) {
    std::string chunk;
    for (size_t r = 0; r < kRows; ++r) chunk += "\r\n" + pool[rng() % pool.size()];
    out.push_back(std::move(chunk));
  }
  return out;
}

void run_frames(benchmark::State& state, const std::vector<std::string>& frames) {
  Pane pane;
  size_t i = 0;
  pane.feed(frames[0]);
  pane.update();
  pane.build();  // the first frame shapes and rasterises what it shows
  const uint64_t shaped_before = pane.bl->bl.rasterizer.shaped_count();
  uint64_t rows = 0, runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    pane.feed(frames[++i % frames.size()]);
    pane.update();
    state.ResumeTiming();
    pane.build();
    rows += pane.bl->bl.last_frame.rows_rewritten;
    runs += pane.bl->bl.last_frame.runs;
  }
  const double n = double(state.iterations());
  state.counters["rows/frame"] = benchmark::Counter(double(rows) / n);
  state.counters["runs/frame"] = benchmark::Counter(double(runs) / n);
  state.counters["shaped/frame"] = double(pane.bl->bl.rasterizer.shaped_count() - shaped_before) / n;
}

// The goal case: the same text in new colours every frame.
void BM_FullPaneRecoloured(benchmark::State& state) { run_frames(state, screens(64, true)); }
BENCHMARK(BM_FullPaneRecoloured)->Unit(benchmark::kMillisecond);

void BM_FullPaneScrollingLog(benchmark::State& state) { run_frames(state, scrolling(64)); }
BENCHMARK(BM_FullPaneScrollingLog)->Unit(benchmark::kMillisecond);

// Worst case: text never seen before in every row, so every run is shaped.
void BM_FullPaneNewText(benchmark::State& state) { run_frames(state, screens(64, false)); }
BENCHMARK(BM_FullPaneNewText)->Unit(benchmark::kMillisecond);

void BM_CursorOnlyMove(benchmark::State& state) {
  Pane pane;
  pane.feed(screens(1, true)[0]);
  pane.update();
  pane.build();
  const char* moves[] = {"\x1b[10;20H", "\x1b[30;150H"};
  size_t i = 0;
  uint64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    pane.feed(moves[++i % 2]);
    pane.update();
    state.ResumeTiming();
    pane.build();
    rows += pane.bl->bl.last_frame.rows_rewritten;
  }
  state.counters["rows/frame"] = benchmark::Counter(double(rows) / double(state.iterations()));
}
BENCHMARK(BM_CursorOnlyMove)->Unit(benchmark::kMicrosecond);

double cpu_seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void BM_GpuPaneFlood(benchmark::State& state) {
  struct Workload {
    const char* name;
    std::string (*make)(size_t);
  };
  static const Workload kWorkloads[] = {{"ascii", bench_inputs::prose_text},
                                        {"sgr", bench_inputs::sgr_text},
                                        {"rainbow", bench_inputs::rainbow_text},
                                        {"ansi_art", bench_inputs::ansi_art_text},
                                        {"clusters", bench_inputs::clusters_text}};
  const Workload& w = kWorkloads[state.range(0)];
  state.SetLabel(w.name);
  Pane pane(24, 80, BL_VIEW_OFFSCREEN, 740, 480);
  if (pane.bl == nullptr) return state.SkipWithError("no GPU context");
  // A frame's worth of a flood: far more than a screen, so that every row is new.
  const std::string text = w.make(4 << 20);
  constexpr size_t kChunk = 16 << 10;
  std::vector<uint32_t> pixels(740 * 480);
  uint32_t width = 0, height = 0;
  size_t at = 0;
  const auto frame = [&] {
    pane.update();
    bl_render_surface(pane.bl, pane.grid, pane.state, &pane.params);
    bl_read_frame(pane.bl, pixels.data(), pixels.size(), &width, &height);
  };
  const auto feed = [&] {
    if (at + kChunk > text.size()) at = 0;
    pane.feed(std::string_view(text).substr(at, kChunk));
    at += kChunk;
  };
  for (int i = 0; i < 3; ++i) {
    feed();
    frame();
  }
  double process = 0;
  const auto& ras = pane.bl->bl.rasterizer;
  const uint64_t shaped_before = ras.shaped_count();
  CALLGRIND_ZERO_STATS;
  for (auto _ : state) {
    state.PauseTiming();
    feed();
    state.ResumeTiming();
    const double thread_start = cpu_seconds(CLOCK_THREAD_CPUTIME_ID), process_start = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    frame();
    state.SetIterationTime(cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - thread_start);
    process += cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - process_start;
  }
  state.counters["process_ms"] = benchmark::Counter(process * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["shaped/frame"] =
      benchmark::Counter(double(ras.shaped_count() - shaped_before), benchmark::Counter::kAvgIterations);
  if (const auto* gl = dynamic_cast<const renderer::GlGridRenderer*>(pane.grid->grid.get())) {
    state.counters["quad_glyphs"] = double(gl->quad_glyphs());
  }
}
BENCHMARK(BM_GpuPaneFlood)->DenseRange(0, 4)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
