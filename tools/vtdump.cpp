// Feeds bytes through the terminal core and prints the screen: a developer's window into the
// core without the app.
//
//   vtdump [--cols N] [--rows N] [--history] [--chunk N] [--events] [FILE]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "support/utf8.hpp"
#include "vt/crosswords/crosswords.hpp"
#include "vt/performer/processor.hpp"

namespace {

struct Options {
  size_t cols = 80;
  size_t rows = 24;
  size_t chunk = 0;
  bool history = false;
  bool events = false;
  const char* file = nullptr;
};

[[noreturn]] void usage() {
  std::fputs("usage: vtdump [--cols N] [--rows N] [--history] [--chunk N] [--events] [FILE]\n", stderr);
  std::exit(2);
}

size_t number(const char* text) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 10);
  if (end == text || *end != '\0' || v == 0 || v > 100000) usage();
  return v;
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    if (arg == "--cols") o.cols = number(value());
    else if (arg == "--rows") o.rows = number(value());
    else if (arg == "--chunk") o.chunk = number(value());
    else if (arg == "--history") o.history = true;
    else if (arg == "--events") o.events = true;
    else if (arg.starts_with("--") || o.file != nullptr) usage();
    else o.file = argv[i];
  }
  return o;
}

std::string row_text(const kel::Grid& grid, const kel::Row& row) {
  std::string out;
  for (const kel::Square cell : row.cells) {
    if (cell.width() == kel::Width::WideSpacer) continue;
    const char32_t cp = cell.codepoint();
    kel::utf8::append(out, cp == 0 || cp == U'\t' ? U' ' : cp);
    if (const kel::Extras* extras = grid.extras.get(cell.extras_id())) {
      for (char32_t z : extras->zerowidth) kel::utf8::append(out, z);
    }
  }
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  std::vector<char> input;
  if (options.file != nullptr) {
    std::ifstream in(options.file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "vtdump: cannot read %s\n", options.file);
      return 1;
    }
    input.assign(std::istreambuf_iterator<char>(in), {});
  } else {
    input.assign(std::istreambuf_iterator<char>(std::cin), {});
  }

  kel::RecordingListener recorder;
  kel::Crosswords terminal(options.rows, options.cols, 0, 0, 10000, 1, recorder.listener());
  kel::Processor processor;
  const size_t step = options.chunk == 0 ? std::max<size_t>(input.size(), 1) : options.chunk;
  for (size_t at = 0; at < input.size(); at += step) {
    const size_t n = std::min(step, input.size() - at);
    processor.advance(terminal, std::string_view(input.data() + at, n));
  }
  if (processor.sync_deadline()) processor.stop_sync_internal(terminal);

  const kel::Grid& grid = terminal.grid;
  const kel::Line top = options.history ? grid.topmost_line() : 0;
  for (kel::Line line = top; line < kel::Line(grid.screen_lines); ++line) {
    std::cout << row_text(grid, grid[line]) << '\n';
  }
  std::cout << "cursor " << grid.cursor.point.line << ' ' << grid.cursor.point.column << '\n';
  if (options.events) {
    for (const auto& event : recorder.events) std::cout << kel::describe(event) << '\n';
  }
  return 0;
}
