// Throughput as a pane sees it: each workload through the processor into a terminal with no
// history and into one whose 10,000-line history (the app's default) is already full, in the
// 64 KiB chunks the reader thread hands over; libvterm is fed the same bytes in the same run
// when it is installed. The workloads include many distinct direct colours (a rainbow gradient,
// ANSI art) and many distinct grapheme clusters, which fill the style and extras tables once the
// history holds them. "allocs" counts heap allocations per pass; "styles" and "extras" are the
// tables' sizes after the run, "heap_MiB" the heap the terminal holds then, and "faults" the
// pages first touched per pass.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#if defined(ORVANEL_BENCH_VTERM)
#include <vterm.h>
#endif

#include "alloc_counter.hpp"
#include "inputs.hpp"
#include "support/log.hpp"
#include "vt/crosswords/crosswords.hpp"
#include "vt/performer/processor.hpp"

namespace {

constexpr size_t kInputBytes = 16u << 20;
constexpr size_t kChunk = 64u << 10;
constexpr size_t kFullHistory = 10000;
constexpr size_t kLines = 24;
constexpr size_t kColumns = 80;

struct Workload {
  const char* name;
  std::string (*make)(size_t);
};

const Workload kWorkloads[] = {
    {"ascii", bench_inputs::prose_text},         {"sgr", bench_inputs::sgr_text},
    {"rainbow", bench_inputs::rainbow_text},     {"ansi_art", bench_inputs::ansi_art_text},
    {"cjk", bench_inputs::ideograph_text},       {"emoji", bench_inputs::emoji_text},
    {"combining", bench_inputs::combining_text}, {"clusters", bench_inputs::clusters_text},
    {"stacked_marks", bench_inputs::stacked_marks_text}, {"cursor", bench_inputs::cursor_text},
};

const std::string& input(const Workload& w) {
  static std::vector<std::string> texts(std::size(kWorkloads));
  std::string& text = texts[size_t(&w - kWorkloads)];
  if (text.empty()) text = w.make(kInputBytes);
  return text;
}

size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

void core(benchmark::State& state, const Workload& w, size_t scrollback) {
  const std::string& text = input(w);
  kel::log::set_threshold(kel::log::Level::error);
  const size_t heap_before = heap_in_use();
  kel::Crosswords term(kLines, kColumns, 0, 0, scrollback, 1, kel::Listener());
  kel::Processor processor;
  auto feed = [&] {
    for (size_t at = 0; at < text.size(); at += kChunk) {
      processor.advance(term, std::string_view(text).substr(at, kChunk));
    }
  };
  // The first pass fills the history and the tables; a short workload goes round again.
  do feed();
  while (term.grid.history_size() < scrollback);
  const size_t allocs_before = g_allocations.load();
  const long faults_before = minor_faults();
  for (auto _ : state) {
    feed();
    benchmark::DoNotOptimize(term.grid.cursor.point);
  }
  state.counters["faults"] = benchmark::Counter(double(minor_faults() - faults_before), benchmark::Counter::kAvgIterations);
  state.counters["heap_MiB"] = double(heap_in_use() - heap_before) / double(1u << 20);
  state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
  state.counters["allocs"] =
      benchmark::Counter(double(g_allocations.load() - allocs_before), benchmark::Counter::kAvgIterations);
  state.counters["styles"] = double(term.grid.styles.size() - term.grid.styles.free.size());
  state.counters["extras"] = double(term.grid.extras.size() - term.grid.extras.free.size());
}

#if defined(ORVANEL_BENCH_VTERM)
void vterm(benchmark::State& state, const Workload& w) {
  const std::string& text = input(w);
  VTerm* vt = vterm_new(int(kLines), int(kColumns));
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  auto feed = [&] {
    for (size_t at = 0; at < text.size(); at += kChunk) {
      vterm_input_write(vt, text.data() + at, std::min(kChunk, text.size() - at));
    }
  };
  feed();
  for (auto _ : state) feed();
  state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
  vterm_free(vt);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (const Workload& w : kWorkloads) {
    const std::string name = w.name;
    benchmark::RegisterBenchmark(("core_scrollback0/" + name).c_str(),
                                 [&w](benchmark::State& s) { core(s, w, 0); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("core_scrollback10000/" + name).c_str(),
                                 [&w](benchmark::State& s) { core(s, w, kFullHistory); })
        ->Unit(benchmark::kMillisecond);
#if defined(ORVANEL_BENCH_VTERM)
    benchmark::RegisterBenchmark(("libvterm/" + name).c_str(), [&w](benchmark::State& s) { vterm(s, w); })
        ->Unit(benchmark::kMillisecond);
#endif
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
