// One pass of a benchmark input through the processor into a terminal whose history is full, for
// counting instructions under callgrind (wall-clock figures on a shared machine are noise):
//
//   valgrind --tool=callgrind --instr-atstart=no build/bin/callgrind_core_pass sgr 24 80 1048576
//
// An optional fifth argument sets the history's length (10,000 lines by default).
//
// The first 16 MiB fill the history and the style and extras tables uncounted; the next `bytes`
// are counted. Without valgrind it prints the throughput of the counted pass.
#include <valgrind/callgrind.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "../inputs.hpp"
#include "support/log.hpp"
#include "vt/crosswords/crosswords.hpp"
#include "vt/performer/processor.hpp"

namespace {

constexpr size_t kFillBytes = 16u << 20;
constexpr size_t kChunk = 64u << 10;
constexpr size_t kScrollback = 10000;

const std::map<std::string, std::function<std::string(size_t)>, std::less<>> kInputs = {
    {"ascii", bench_inputs::ascii_text},         {"sgr", bench_inputs::sgr_text},
    {"cjk", bench_inputs::cjk_text},             {"cursor", bench_inputs::cursor_text},
    {"prose", bench_inputs::prose_text},         {"ideograph", bench_inputs::ideograph_text},
    {"emoji", bench_inputs::emoji_text},         {"combining", bench_inputs::combining_text},
    {"rainbow", bench_inputs::rainbow_text},     {"ansi_art", bench_inputs::ansi_art_text},
    {"clusters", bench_inputs::clusters_text},   {"stacked_marks", bench_inputs::stacked_marks_text},
    // clusters_text one kind of item at a time
    {"clusters_marked", [](size_t n) { return bench_inputs::clusters_text_of(n, 0); }},
    {"clusters_tone", [](size_t n) { return bench_inputs::clusters_text_of(n, 2); }},
    {"clusters_zwj", [](size_t n) { return bench_inputs::clusters_text_of(n, 3); }},
    {"clusters_flag", [](size_t n) { return bench_inputs::clusters_text_of(n, 4); }},
    {"clusters_word", [](size_t n) { return bench_inputs::clusters_text_of(n, 5); }},
};

void feed(kel::Processor& processor, kel::Crosswords& term, std::string_view text) {
  for (size_t at = 0; at < text.size(); at += kChunk) processor.advance(term, text.substr(at, kChunk));
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc != 5 && argc != 6) || kInputs.find(argv[1]) == kInputs.end()) {
    std::fprintf(stderr, "usage: %s ascii|sgr|cjk|cursor|prose|ideograph|emoji|combining|rainbow|ansi_art|clusters|"
                 "stacked_marks|clusters_{marked,tone,zwj,flag,word} "
                 "LINES COLUMNS BYTES [SCROLLBACK]\n",
                 argv[0]);
    return 2;
  }
  const size_t lines = std::strtoul(argv[2], nullptr, 10);
  const size_t columns = std::strtoul(argv[3], nullptr, 10);
  const size_t bytes = std::strtoul(argv[4], nullptr, 10);
  const size_t scrollback = argc == 6 ? std::strtoul(argv[5], nullptr, 10) : kScrollback;
  kel::log::set_threshold(kel::log::Level::error);
  const std::string text = kInputs.find(argv[1])->second(kFillBytes + bytes);
  const std::string_view all(text);

  kel::Crosswords term(lines, columns, 0, 0, scrollback, 1, kel::Listener());
  kel::Processor processor;
  feed(processor, term, all.substr(0, kFillBytes));

  const auto start = std::chrono::steady_clock::now();
  CALLGRIND_START_INSTRUMENTATION;
  feed(processor, term, all.substr(kFillBytes, bytes));
  CALLGRIND_STOP_INSTRUMENTATION;
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%s %zux%zu: %zu bytes in %.1f ms, %.0f MB/s; history %zu\n", argv[1], columns, lines, bytes,
              took.count() * 1e3, double(bytes) / took.count() / 1e6, term.grid.history_size());
  return 0;
}
