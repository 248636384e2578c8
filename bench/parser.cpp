// Parser throughput alone: a performer that only tallies what it is given, so the figures
// show the cost of scanning, state changes and UTF-8 decoding.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "vt/performer/parser.hpp"

namespace {

// 16u << 20 is 16,777,216 bytes. Each generator appends until it reaches this size and then cuts
// the tail.
constexpr std::size_t kInputBytes = 16u << 20;

// There is no base class, so the parser reaches these methods by name and signature alone. The
// counters are not reset between passes; they only keep the callbacks' work observable.
struct NullPerformer {
  std::size_t printed = 0;
  std::size_t controls = 0;
  std::size_t sequences = 0;
  std::vector<std::uint8_t> apc;

  void print_ascii(std::string_view run) { printed += run.size(); }
  void print_codepoints(std::span<const char32_t> run) { printed += run.size(); }
  void execute(std::uint8_t) { ++controls; }
  void hook(const kel::Params&, std::string_view, bool, char) { ++sequences; }
  void put(std::uint8_t) {}
  void unhook() {}
  void osc_dispatch(std::span<const std::string_view>, bool) { ++sequences; }
  // Adds the number of parameters rather than one, so that the parsed list is read; sequences is
  // therefore not a plain count of sequences.
  void csi_dispatch(const kel::Params& params, std::string_view, bool, char) { sequences += params.size(); }
  void esc_dispatch(std::string_view, char) { ++sequences; }
  void apc_start() { apc.clear(); }
  void apc_end() { ++sequences; }
  // Hands out the member itself, so what is written through the reference stays in apc until the
  // next apc_start clears it.
  std::vector<std::uint8_t>& apc_buffer() { return apc; }
};

const char* const kWords[] = {"the", "parser", "terminal", "output", "build", "warning:", "error", "src/main.cpp",
                              "42", "function", "returned", "value", "with", "a", "line", "of", "text"};

// Both bounds of the distribution are inclusive, hence the size less one.
std::string word(std::mt19937& rng) {
  return kWords[std::uniform_int_distribution<std::size_t>(0, std::size(kWords) - 1)(rng)];
}

std::string plain_ascii() {
  // The fixed seed makes every run with the same standard library parse the same bytes, so figures
  // can be compared.
  std::mt19937 rng(1);
  std::string out;
  while (out.size() < kInputBytes) {
    std::string line;
    // The width is a threshold, not an exact length: at width 100 a line of 99 bytes still takes
    // one more word, and "src/main.cpp" with its space brings it to 112.
    const std::size_t width = std::uniform_int_distribution<std::size_t>(20, 100)(rng);
    while (line.size() < width) line += word(rng) + ' ';
    out += line + "\r\n";
  }
  out.resize(kInputBytes);
  return out;
}

std::string sgr_heavy() {
  std::mt19937 rng(2);
  std::uniform_int_distribution<int> colour(0, 255);
  std::uniform_int_distribution<int> kind(0, 3);
  std::string out;
  while (out.size() < kInputBytes) {
    for (int i = 0; i < 10; ++i) {
      // Four equally likely kinds: a basic colour with bold, a palette colour, a direct colour and
      // a reset.
      switch (kind(rng)) {
        case 0: out += "\x1b[1;3" + std::to_string(colour(rng) % 8) + "m"; break;
        case 1: out += "\x1b[38;5;" + std::to_string(colour(rng)) + "m"; break;
        case 2:
          // Colons make the five values subparameters of a single parameter, whereas the
          // semicolons in the palette form above separate three parameters.
          out += "\x1b[38:2:" + std::to_string(colour(rng)) + ":" + std::to_string(colour(rng)) + ":" +
                 std::to_string(colour(rng)) + "m";
          break;
        default: out += "\x1b[0m"; break;
      }
      out += word(rng) + ' ';
    }
    out += "\x1b[m\r\n";
  }
  // The cut may fall inside an escape sequence. The parser keeps its state between passes, but the
  // text begins with ESC, which starts a new sequence.
  out.resize(kInputBytes);
  return out;
}

std::string cjk_text() {
  std::mt19937 rng(3);
  std::uniform_int_distribution<char32_t> han(0x4E00, 0x9FFF);
  std::string out;
  while (out.size() < kInputBytes) {
    for (int i = 0; i < 40; ++i) {
      const char32_t c = han(rng);
      // Every code point in the range takes three UTF-8 bytes, holding its top 4, middle 6 and low
      // 6 bits. U+4E2D gives 0xE4, 0xB8, 0xAD.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
    out += "\r\n";
  }
  out.resize(kInputBytes - kInputBytes % 3);  // keep whole characters
  return out;
}

std::string cursor_updates() {
  std::mt19937 rng(4);
  std::uniform_int_distribution<int> row(1, 50);
  std::uniform_int_distribution<int> col(1, 200);
  std::string out;
  while (out.size() < kInputBytes) {
    // Rows and columns in this sequence count from 1. One short word follows each move, so the
    // parser switches between text and control sequences every few bytes.
    out += "\x1b[" + std::to_string(row(rng)) + ";" + std::to_string(col(rng)) + "H" + word(rng);
  }
  out.resize(kInputBytes);
  return out;
}

// One parser and one performer serve all iterations, so whatever state the end of the input leaves
// carries into the next pass.
void run(benchmark::State& state, const std::string& input) {
  kel::Parser parser;
  NullPerformer performer;
  for (auto _ : state) {
    parser.advance(performer, input);
    benchmark::DoNotOptimize(performer.printed);
  }
  benchmark::DoNotOptimize(performer.sequences);
  // Uses the input's real size, since the CJK text is one byte shorter than kInputBytes.
  const auto bytes = static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(input.size());
  state.SetBytesProcessed(bytes);
}

void BM_PlainAscii(benchmark::State& state) {
  // The library may call this function several times while it settles on an iteration count; the
  // static builds the text once, outside the timed loop.
  static const std::string input = plain_ascii();
  run(state, input);
}
void BM_SgrHeavy(benchmark::State& state) {
  static const std::string input = sgr_heavy();
  run(state, input);
}
void BM_CjkText(benchmark::State& state) {
  static const std::string input = cjk_text();
  run(state, input);
}
void BM_CursorUpdates(benchmark::State& state) {
  static const std::string input = cursor_updates();
  run(state, input);
}

BENCHMARK(BM_PlainAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SgrHeavy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CjkText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CursorUpdates)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
