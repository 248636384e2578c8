// SGR-heavy coloured output (syntax highlighters, `ls --color`, diff pagers) through the whole
// pipeline into a terminal with a full scrollback. Every few characters change the style, so this
// measures SGR dispatch and the lazy interning of the cursor style: one style-table probe per
// change, never per character.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "vt/crosswords/crosswords.hpp"
#include "vt/performer/processor.hpp"

namespace {

constexpr size_t kInputBytes = 16u << 20;
constexpr size_t kScrollback = 10000;
constexpr size_t kChunk = 64u << 10;  // what the reader thread reads at a time

void words(std::mt19937& rng, std::string& out) {
  const size_t len = 2 + rng() % 10;
  for (size_t i = 0; i < len; ++i) out += char('a' + rng() % 26);
}

void end_line(std::mt19937& rng, std::string& out, size_t& col) {
  if (col > 60 + rng() % 100) {
    out += "\x1b[0m\r\n";
    col = 0;
  }
}

// 256-colour runs: foregrounds, a few backgrounds, bold and underline toggles (a few thousand
// distinct styles, as a colourful listing or a 256-colour prompt theme makes).
std::string indexed_text() {
  std::mt19937 rng(11);
  std::string out;
  out.reserve(kInputBytes + 256);
  size_t col = 0;
  while (out.size() < kInputBytes) {
    switch (rng() % 6) {
      case 0: out += "\x1b[38;5;" + std::to_string(rng() % 256) + "m"; break;
      case 1: out += "\x1b[38;5;" + std::to_string(rng() % 256) + ";48;5;" + std::to_string(236 + rng() % 4) + "m"; break;
      case 2: out += "\x1b[1;38;5;" + std::to_string(rng() % 256) + "m"; break;
      case 3: out += "\x1b[22;4m"; break;
      case 4: out += "\x1b[24;3" + std::to_string(rng() % 8) + "m"; break;
      default: out += "\x1b[0m"; break;
    }
    const size_t before = out.size();
    words(rng, out);
    out += ' ';
    col += out.size() - before;
    end_line(rng, out, col);
  }
  return out;
}

// Truecolour runs as a highlighter writes them: colours from a theme of a few dozen values, in
// both the semicolon and the colon form.
std::string truecolor_text() {
  std::mt19937 rng(12);
  std::vector<std::string> theme;
  for (int i = 0; i < 48; ++i) {
    const auto r = std::to_string(rng() % 256), g = std::to_string(rng() % 256), b = std::to_string(rng() % 256);
    theme.push_back(i % 2 ? "\x1b[38;2;" + r + ";" + g + ";" + b + "m" : "\x1b[38:2::" + r + ":" + g + ":" + b + "m");
  }
  const std::string backgrounds[] = {"\x1b[48;2;40;42;54m", "\x1b[49m", "\x1b[48;2;68;71;90m"};
  std::string out;
  out.reserve(kInputBytes + 256);
  size_t col = 0;
  while (out.size() < kInputBytes) {
    if (rng() % 8 == 0) out += backgrounds[rng() % 3];
    out += theme[rng() % theme.size()];
    if (rng() % 10 == 0) out += "\x1b[1m";
    const size_t before = out.size();
    words(rng, out);
    out += rng() % 4 == 0 ? "\x1b[22m " : " ";
    col += out.size() - before;
    end_line(rng, out, col);
  }
  return out;
}

void feed(benchmark::State& state, const std::string& text) {
  const size_t lines = size_t(state.range(0));
  const size_t columns = size_t(state.range(1));
  kel::Crosswords term(lines, columns, 0, 0, kScrollback, 1, kel::Listener());
  kel::Processor processor;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  for (auto _ : state) {
    for (size_t at = 0; at < text.size(); at += kChunk) {
      processor.advance(term, std::span(bytes + at, std::min(kChunk, text.size() - at)));
    }
    benchmark::DoNotOptimize(term.grid.cursor.point);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.counters["styles"] = double(term.grid.styles.size());
}

void BM_Sgr256(benchmark::State& state) {
  static const std::string text = indexed_text();
  feed(state, text);
}

void BM_SgrTruecolor(benchmark::State& state) {
  static const std::string text = truecolor_text();
  feed(state, text);
}

}  // namespace

BENCHMARK(BM_Sgr256)->Args({24, 80})->Args({50, 200})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SgrTruecolor)->Args({24, 80})->Args({50, 200})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
