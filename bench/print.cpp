// Parse + print: 16 MiB of output fed through the processor into a terminal whose 10,000-line
// history is already full, in the 64 KiB chunks the reader thread hands over. Throughput is in
// bytes of input; "allocs" counts heap allocations per pass over the input.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "support/log.hpp"
#include "support/utf8.hpp"
#include "vt/crosswords/crosswords.hpp"
#include "vt/performer/processor.hpp"

namespace {

std::atomic<size_t> g_allocations{0};

}  // namespace

// The replacement pairs malloc with free; GCC cannot see that across the replaced operators.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr size_t kInputBytes = 16u << 20;
constexpr size_t kChunk = 64u << 10;
constexpr size_t kScrollback = 10000;

// Lines of 10-100 characters drawn from `pick`, ended by CR LF as a pty's output is.
template <class Pick>
std::string make_lines(Pick pick, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out;
  out.reserve(kInputBytes + 1024);
  while (out.size() < kInputBytes) {
    const size_t len = 10 + rng() % 91;
    for (size_t i = 0; i < len; ++i) pick(rng, out);
    out += "\r\n";
  }
  out.resize(kInputBytes);
  return out;
}

const std::string& ascii_text() {
  static const std::string text = make_lines(
      [](std::mt19937& rng, std::string& out) {
        // Words of 1-9 letters between spaces, as prose and logs look.
        out += rng() % 6 == 0 ? ' ' : char('a' + rng() % 26);
      },
      1);
  return text;
}

// Ideographs with a skewed frequency, as in real text where a few thousand characters make up
// nearly all of it: a log-uniform rank over a shuffled block.
const std::string& cjk_text() {
  static const std::string text = [] {
    std::mt19937 shuffle_rng(7);
    std::vector<char32_t> block(0x5000);
    for (size_t i = 0; i < block.size(); ++i) block[i] = char32_t(0x4E00 + i);
    std::shuffle(block.begin(), block.end(), shuffle_rng);
    return make_lines(
        [&block](std::mt19937& rng, std::string& out) {
          if (rng() % 20 == 0) {
            kel::utf8::append(out, U'\u3002');
            return;
          }
          const double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
          const size_t rank = size_t(std::exp(u * std::log(double(block.size())))) - 1;
          kel::utf8::append(out, block[std::min(rank, block.size() - 1)]);
        },
        2);
  }();
  return text;
}

// Emoji as chat and commit logs use them: mostly single pictographs, some with a presentation
// selector, skin tones, ZWJ sequences and flags.
const std::string& emoji_text() {
  static const std::string text = make_lines(
      [](std::mt19937& rng, std::string& out) {
        const unsigned r = rng() % 100;
        if (r < 80) {
          kel::utf8::append(out, char32_t(rng() % 2 ? 0x1F300 + rng() % 0x150 : 0x1F900 + rng() % 0x100));
        } else if (r < 88) {
          out += rng() % 2 ? "\u2764\uFE0F" : "\u2714\uFE0F";  // text-default base + VS16
        } else if (r < 94) {
          out += "\U0001F44D\U0001F3FD";  // skin tone
        } else if (r < 97) {
          out += "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // family (ZWJ)
        } else {
          out += "\U0001F1E9\U0001F1EA";  // flag
        }
      },
      3);
  return text;
}

const std::string& combining_text() {
  static const std::string text = make_lines(
      [](std::mt19937& rng, std::string& out) {
        out += char('a' + rng() % 26);
        for (unsigned k = rng() % 3; k > 0; --k) kel::utf8::append(out, char32_t(0x0300 + rng() % 0x30));
      },
      4);
  return text;
}

void run(benchmark::State& state, const std::string& text) {
  const size_t lines = size_t(state.range(0));
  const size_t cols = size_t(state.range(1));
  kel::log::set_threshold(kel::log::Level::error);
  kel::Crosswords term(lines, cols, 0, 0, kScrollback, 1, kel::Listener());
  kel::Processor processor;
  auto feed = [&] {
    for (size_t at = 0; at < text.size(); at += kChunk) {
      processor.advance(term, std::string_view(text).substr(at, kChunk));
    }
  };
  feed();  // fills the history
  if (term.grid.history_size() < kScrollback) state.SkipWithError("history not full");
  const size_t allocs_before = g_allocations.load();
  for (auto _ : state) {
    feed();
    benchmark::DoNotOptimize(term.grid.cursor.point);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
  state.counters["allocs"] =
      benchmark::Counter(double(g_allocations.load() - allocs_before), benchmark::Counter::kAvgIterations);
}

void BM_PrintAscii(benchmark::State& state) { run(state, ascii_text()); }
void BM_PrintCjk(benchmark::State& state) { run(state, cjk_text()); }
void BM_PrintEmoji(benchmark::State& state) { run(state, emoji_text()); }
void BM_PrintCombining(benchmark::State& state) { run(state, combining_text()); }

#define PRINT_SIZES ->Args({24, 80})->Args({50, 200})->Unit(benchmark::kMillisecond)->MinTime(1.0)
BENCHMARK(BM_PrintAscii) PRINT_SIZES;
BENCHMARK(BM_PrintCjk) PRINT_SIZES;
BENCHMARK(BM_PrintEmoji) PRINT_SIZES;
BENCHMARK(BM_PrintCombining) PRINT_SIZES;

}  // namespace

BENCHMARK_MAIN();
