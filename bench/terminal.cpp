// Whole-pipeline throughput: bytes through the processor and parser into a terminal with a full
// scrollback, as a pane's reader thread feeds them.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "vt/crosswords/crosswords.hpp"
#include "vt/performer/processor.hpp"

namespace {

constexpr size_t kInputBytes = 16u << 20;
constexpr size_t kScrollback = 10000;

std::string ascii_text() {
  std::mt19937 rng(1);
  std::string out;
  out.reserve(kInputBytes + 128);
  while (out.size() < kInputBytes) {
    const size_t len = 20 + rng() % 100;
    for (size_t i = 0; i < len; ++i) out += char(i % 7 == 6 ? ' ' : 'a' + rng() % 26);
    out += "\r\n";
  }
  return out;
}

std::string sgr_text() {
  std::mt19937 rng(2);
  std::string out;
  out.reserve(kInputBytes + 128);
  while (out.size() < kInputBytes) {
    switch (rng() % 3) {
      case 0: out += "\x1b[38;5;" + std::to_string(rng() % 256) + "m"; break;
      case 1:
        out += "\x1b[38;2;" + std::to_string(rng() % 256) + ";" + std::to_string(rng() % 256) + ";" +
               std::to_string(rng() % 256) + "m";
        break;
      default: out += "\x1b[1;4;48;5;" + std::to_string(rng() % 256) + "m"; break;
    }
    const size_t len = 4 + rng() % 12;
    for (size_t i = 0; i < len; ++i) out += char('a' + rng() % 26);
    out += "\x1b[0m ";
    if (rng() % 8 == 0) out += "\r\n";
  }
  return out;
}

std::string cjk_text() {
  std::mt19937 rng(3);
  std::string out;
  out.reserve(kInputBytes + 128);
  while (out.size() < kInputBytes) {
    const size_t len = 10 + rng() % 40;
    for (size_t i = 0; i < len; ++i) {
      const char32_t c = 0x4E00 + rng() % 0x5000;
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
    out += "\r\n";
  }
  return out;
}

// Full-screen programs: move the cursor, write a few characters.
std::string cursor_text() {
  std::mt19937 rng(4);
  std::string out;
  out.reserve(kInputBytes + 128);
  while (out.size() < kInputBytes) {
    out += "\x1b[" + std::to_string(1 + rng() % 50) + ";" + std::to_string(1 + rng() % 200) + "H";
    const size_t len = 1 + rng() % 10;
    for (size_t i = 0; i < len; ++i) out += char('a' + rng() % 26);
  }
  return out;
}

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

void BM_Ascii(benchmark::State& s) { static const std::string in = ascii_text(); run(s, in); }
void BM_Sgr(benchmark::State& s) { static const std::string in = sgr_text(); run(s, in); }
void BM_Cjk(benchmark::State& s) { static const std::string in = cjk_text(); run(s, in); }
void BM_CursorAddressed(benchmark::State& s) { static const std::string in = cursor_text(); run(s, in); }

#define SIZES ->Args({80, 24})->Args({200, 50})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Ascii) SIZES;
BENCHMARK(BM_Sgr) SIZES;
BENCHMARK(BM_Cjk) SIZES;
BENCHMARK(BM_CursorAddressed) SIZES;

}  // namespace

BENCHMARK_MAIN();
