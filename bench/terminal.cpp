// Whole-pipeline throughput: bytes through the processor and parser into a terminal with a full
// scrollback, as a pane's reader thread feeds them.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "inputs.hpp"
#include "support/log.hpp"
#include "vt/crosswords/crosswords.hpp"
#include "vt/performer/processor.hpp"

namespace {

constexpr size_t kInputBytes = 16u << 20;
constexpr size_t kScrollback = 10000;

void run(benchmark::State& state, const std::string& input) {
  const size_t columns = size_t(state.range(0));
  const size_t lines = size_t(state.range(1));
  kel::Crosswords term(lines, columns, 0, 0, kScrollback, 1, kel::Listener());
  kel::Processor processor;
  // Fill the scrollback first, so the steady state (recycling the oldest row) is measured.
  processor.advance(term, input);
  constexpr size_t kChunk = 64 * 1024;
  for (auto _ : state) {
    for (size_t at = 0; at < input.size(); at += kChunk) {
      processor.advance(term, std::string_view(input).substr(at, kChunk));
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations() * input.size()));
}

using namespace bench_inputs;
void BM_Ascii(benchmark::State& s) { static const std::string in = ascii_text(kInputBytes); run(s, in); }
void BM_Sgr(benchmark::State& s) { static const std::string in = sgr_text(kInputBytes); run(s, in); }
void BM_Cjk(benchmark::State& s) { static const std::string in = cjk_text(kInputBytes); run(s, in); }
void BM_CursorAddressed(benchmark::State& s) { static const std::string in = cursor_text(kInputBytes); run(s, in); }

// A program writing 10 MB of a control byte nothing handles, with warnings on and stderr going
// to /dev/null: what the warnings cost once the log no longer takes one line per byte.
void BM_UnhandledControlFlood(benchmark::State& state) {
  static const std::string in(10'000'000, '\x01');
  const kel::log::Level before = kel::log::threshold();
  kel::log::set_threshold(kel::log::Level::warn);
  const int saved_stderr = ::dup(2);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(null, 2);
  kel::Crosswords term(24, 80, 0, 0, kScrollback, 1, kel::Listener());
  kel::Processor processor;
  constexpr size_t kChunk = 64 * 1024;
  for (auto _ : state) {
    for (size_t at = 0; at < in.size(); at += kChunk) processor.advance(term, std::string_view(in).substr(at, kChunk));
  }
  ::dup2(saved_stderr, 2);
  ::close(saved_stderr);
  ::close(null);
  kel::log::set_threshold(before);
  state.SetBytesProcessed(int64_t(state.iterations() * in.size()));
}
BENCHMARK(BM_UnhandledControlFlood)->Unit(benchmark::kMillisecond);

#define SIZES ->Args({80, 24})->Args({200, 50})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Ascii) SIZES;
BENCHMARK(BM_Sgr) SIZES;
BENCHMARK(BM_Cjk) SIZES;
BENCHMARK(BM_CursorAddressed) SIZES;

}  // namespace

BENCHMARK_MAIN();
