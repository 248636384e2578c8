// Feeds bytes through the terminal core and prints the screen: a developer's window into the
// core without the app.
//
//   vtdump [--cols N] [--rows N] [--history] [--chunk N] [--events] [--styles]
//          [--resize COLSxROWS@OFFSET]... [--select KIND:L,C-L,C] [--search PATTERN] [--serialise]
//          [--cell WxH] [--images] [FILE]
//
// --resize resizes the terminal after OFFSET input bytes (repeatable), to watch text reflow.
// KIND is simple, block, semantic or lines; L,C are a line (negative in the history) and column.
// --styles adds one line per row after the text: each run of cells with the same style as
// "first-last fg=... bg=... flags=...", colours as the cell stores them (a name, a palette index
// or #rrggbb), runs separated by "; ".
// --cell gives the cells a size in pixels (images are placed only then); --images prints the
// image store after the screen: images with id, number and size, placements with their cells.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <algorithm>
#include <string>
#include <vector>

#include "support/utf8.hpp"
#include "vt/crosswords/search.hpp"
#include "vt/crosswords/selection.hpp"
#include "vt/crosswords/text.hpp"
#include "vt/crosswords/crosswords.hpp"
#include "vt/crosswords/sgr.hpp"
#include "vt/performer/processor.hpp"

namespace {

// Offset counts the input bytes fed before the new size takes effect, so 0 means before the first
// byte. parse_resize keeps both dimensions within 1 to 65535, which lets main narrow them to
// uint16_t without loss.
struct Resize {
  size_t cols = 0;
  size_t rows = 0;
  size_t offset = 0;
};

// The three pointers refer to argv strings or literals of the command line, so nothing here owns
// them; null means the argument was not given. A chunk of 0 means no chunking, and a cell size of
// 0 gives the terminal a pixel size of 0.
struct Options {
  std::vector<Resize> resizes;  // in input order
  size_t cols = 80;
  size_t rows = 24;
  size_t chunk = 0;
  bool history = false;
  bool events = false;
  bool serialise = false;
  bool styles = false;
  bool images = false;
  size_t cell_width = 0;
  size_t cell_height = 0;
  const char* select = nullptr;
  const char* search = nullptr;
  const char* file = nullptr;
};

// Exits with status 2, while an unreadable file or a bad search pattern gives 1. Because it never
// returns, the parsers call it in the middle of a check and need no error value.
[[noreturn]] void usage() {
  std::fputs(
      "usage: vtdump [--cols N] [--rows N] [--history] [--chunk N] [--events] [--styles]\n"
      "              [--resize COLSxROWS@OFFSET]... [--select KIND:L,C-L,C] [--search PATTERN]\n"
      "              [--serialise] [--cell WxH] [--images] [FILE]\n",
      stderr);
  std::exit(2);
}

// Accepts 1 to 100000 with nothing after the digits: "12x" fails because end stops at the x. Zero
// is refused, so a chunk of 0 can only be the default.
size_t number(const char* text) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 10);
  if (end == text || *end != '\0' || v == 0 || v > 100000) usage();
  return v;
}

// "100x30@512": 100 columns, 30 lines, after 512 input bytes.
Resize parse_resize(const char* text) {
  unsigned long cols = 0, rows = 0, offset = 0;
  int used = 0;
  // The %n stores how many characters were consumed and is not counted in the result, hence 3. For
  // "100x30@512k" used is 10 and text[10] is 'k', not the terminator, so the value is refused.
  if (std::sscanf(text, "%lux%lu@%lu%n", &cols, &rows, &offset, &used) != 3 || text[used] != '\0' || cols == 0 ||
      rows == 0 || cols > 65535 || rows > 65535) {
    usage();
  }
  return Resize{cols, rows, offset};
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Captures i by reference, so fetching a value also moves the loop past it. The value is taken
    // as it stands, even when it begins with dashes.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    // Known options must be tested before the "--" catch-all near the end, which rejects the rest.
    // The first argument without "--" becomes the file and a second one is an error.
    if (arg == "--cols") o.cols = number(value());
    else if (arg == "--rows") o.rows = number(value());
    else if (arg == "--chunk") o.chunk = number(value());
    else if (arg == "--history") o.history = true;
    else if (arg == "--events") o.events = true;
    else if (arg == "--serialise") o.serialise = true;
    else if (arg == "--styles") o.styles = true;
    else if (arg == "--images") o.images = true;
    else if (arg == "--cell") {
      const char* v = value();
      int used = 0;
      if (std::sscanf(v, "%zux%zu%n", &o.cell_width, &o.cell_height, &used) != 2 || v[used] != '\0' ||
          o.cell_width == 0 || o.cell_height == 0 || o.cell_width > 1000 || o.cell_height > 1000) {
        usage();
      }
    }
    else if (arg == "--select") o.select = value();
    else if (arg == "--search") o.search = value();
    else if (arg == "--resize") o.resizes.push_back(parse_resize(value()));
    else if (arg.starts_with("--") || o.file != nullptr) usage();
    else o.file = argv[i];
  }
  return o;
}

std::string row_text(const kel::Grid& grid, const kel::Row& row) {
  std::string out;
  for (const kel::Square cell : row.cells) {
    // The wide character before it already fills two columns on output, so printing the spacer too
    // would shift the rest of the row.
    if (cell.width() == kel::Width::WideSpacer) continue;
    const char32_t cp = cell.codepoint();
    // Cells never written hold 0, and a raw tab would jump to the next stop of the viewer's
    // terminal; a space for either keeps one column per cell.
    kel::utf8::append(out, cp == 0 || cp == U'\t' ? U' ' : cp);
    if (const kel::Extras* extras = grid.extras.get(cell.extras_id())) {
      for (char32_t z : extras->zerowidth) kel::utf8::append(out, z);
    }
  }
  // For a row of spaces only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
  // string is erased.
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

// "simple:0,1-2,3" -> a selection from (0, 1) to (2, 3).
std::optional<kel::Selection> parse_selection(const char* text) {
  static constexpr std::pair<std::string_view, kel::SelectionKind> kKinds[] = {
      {"simple", kel::SelectionKind::Simple},
      {"block", kel::SelectionKind::Block},
      {"semantic", kel::SelectionKind::Semantic},
      {"lines", kel::SelectionKind::Lines},
  };
  char kind[16] = {};
  int l1 = 0, c1 = 0, l2 = 0, c2 = 0;
  // The width 15 leaves room for the terminator in kind. Since %d takes a sign, history lines work
  // on both sides: "simple:-2,1--1,3" runs from line -2 to line -1.
  if (std::sscanf(text, "%15[a-z]:%d,%d-%d,%d", kind, &l1, &c1, &l2, &c2) != 5 || c1 < 0 || c2 < 0) {
    return std::nullopt;
  }
  for (const auto& [name, value] : kKinds) {
    if (name != kind) continue;
    // The left half here and the right half below make the span reach from the outer edge of the
    // first cell to that of the last.
    kel::Selection selection(value, kel::Point{l1, kel::Column(c1)}, kel::CellHalf::Left);
    selection.update(kel::Point{l2, kel::Column(c2)}, kel::CellHalf::Right);
    return selection;
  }
  return std::nullopt;
}

std::string color_text(const kel::AnsiColor& c) {
  switch (c.kind) {
    case kel::AnsiColor::Kind::Named: return std::string(kel::name(c.as_named()));
    case kel::AnsiColor::Kind::Indexed: return std::to_string(c.index);
    case kel::AnsiColor::Kind::Spec: return fmt::format("#{:02x}{:02x}{:02x}", c.rgb.r, c.rgb.g, c.rgb.b);
  }
  return "?";
}

// Names come out in table order, joined as in "bold|italic". A bit with no entry in the table is
// left out, and "-" stands for no names at all.
std::string flags_text(uint16_t flags) {
  static constexpr std::pair<uint16_t, const char*> kNames[] = {
      {kel::style_flags::kReverse, "reverse"},
      {kel::style_flags::kBold, "bold"},
      {kel::style_flags::kItalic, "italic"},
      {kel::style_flags::kDim, "dim"},
      {kel::style_flags::kHidden, "hidden"},
      {kel::style_flags::kStrikeout, "strike"},
      {kel::style_flags::kUnderline, "underline"},
      {kel::style_flags::kDoubleUnderline, "double-underline"},
      {kel::style_flags::kCurlyUnderline, "curly-underline"},
      {kel::style_flags::kDottedUnderline, "dotted-underline"},
      {kel::style_flags::kDashedUnderline, "dashed-underline"},
      {kel::style_flags::kSlowBlink, "slow-blink"},
      {kel::style_flags::kFastBlink, "fast-blink"},
  };
  std::string out;
  for (const auto& [bit, text] : kNames) {
    if ((flags & bit) == 0) continue;
    if (!out.empty()) out += '|';
    out += text;
  }
  return out.empty() ? "-" : out;
}

// The style a cell shows: its interned style, or for a colour-only cell the default style with
// the cell's own background.
kel::Style cell_style(const kel::Grid& grid, kel::Square cell) {
  if (cell.is_char_cell()) return grid.styles.get(cell.style_id());
  kel::Style s;
  s.bg = cell.background();
  return s;
}

std::string style_runs(const kel::Grid& grid, const kel::Row& row) {
  std::string out;
  size_t start = 0;
  // Runs one step past the last cell so that the final run is written too. With 80 cells of which
  // the first five differ from the rest, c = 5 writes "0-4" and c = 80 writes "5-79".
  for (size_t c = 1; c <= row.cells.size(); ++c) {
    const kel::Style s = cell_style(grid, row.cells[start]);
    // The bounds test has to come first, as row.cells[c] does not exist on the last step.
    if (c < row.cells.size() && cell_style(grid, row.cells[c]) == s) continue;
    if (!out.empty()) out += "; ";
    out += fmt::format("{}-{} fg={} bg={} flags={}", start, c - 1, color_text(s.fg), color_text(s.bg),
                       flags_text(s.flags));
    if (s.underline_color) out += " ul=" + color_text(*s.underline_color);
    start = c;
  }
  return out;
}

}  // namespace

// Reads the whole input, feeds it to the terminal in pieces cut at chunk and resize boundaries,
// then prints the final state. The sections come out in a fixed order, whatever the order of the
// options.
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
  // Clamped because the resize below narrows the result to uint16_t: 1000 columns of 100 pixels
  // make 100000, which would wrap to 34464 instead of stopping at 65535.
  const auto pixels = [](size_t cells, size_t cell) { return uint32_t(std::min<size_t>(cells * cell, 65535)); };
  kel::Crosswords terminal(options.rows, options.cols, pixels(options.cols, options.cell_width),
                           pixels(options.rows, options.cell_height), 10000, 1, recorder.listener());
  kel::Processor processor;
  std::vector<Resize> resizes = options.resizes;
  // Stable, so resizes at the same offset are applied in the order given and the last one decides
  // the size.
  std::stable_sort(resizes.begin(), resizes.end(), [](const Resize& a, const Resize& b) { return a.offset < b.offset; });
  auto next_resize = resizes.begin();
  // next_resize only moves forward, so each resize is applied once, however often this is called.
  auto apply_resizes = [&](size_t at) {
    for (; next_resize != resizes.end() && next_resize->offset <= at; ++next_resize) {
      terminal.resize(kel::WindowSize{uint16_t(next_resize->rows), uint16_t(next_resize->cols),
                                      uint16_t(pixels(next_resize->cols, options.cell_width)),
                                      uint16_t(pixels(next_resize->rows, options.cell_height))});
    }
  };
  const size_t step = options.chunk == 0 ? std::max<size_t>(input.size(), 1) : options.chunk;
  size_t at = 0;
  // Must run before the loop: afterwards the next offset is greater than at, so the subtraction
  // below cannot give a piece of zero length and stall the loop.
  apply_resizes(0);
  while (at < input.size()) {
    size_t n = std::min(step, input.size() - at);
    // Ends the piece exactly at the next resize. With chunks of 100 and a resize at 250 the pieces
    // are 100, 100 and 50, then the resize, then 100 again.
    if (next_resize != resizes.end()) n = std::min(n, next_resize->offset - at);
    processor.advance(terminal, std::string_view(input.data() + at, n));
    at += n;
    apply_resizes(at);
  }
  // Offsets beyond the end of the input are still honoured, after the last byte.
  apply_resizes(SIZE_MAX);
  // The input may end while a sync deadline is pending. No timer runs here to end it, so it is
  // stopped by hand before the grid is read.
  if (processor.sync_deadline()) processor.stop_sync_internal(terminal);

  const kel::Grid& grid = terminal.grid;
  const kel::Line top = options.history ? grid.topmost_line() : 0;
  for (kel::Line line = top; line < kel::Line(grid.screen_lines); ++line) {
    std::cout << row_text(grid, grid[line]) << '\n';
  }
  if (options.styles) {
    for (kel::Line line = top; line < kel::Line(grid.screen_lines); ++line) {
      std::cout << line << ": " << style_runs(grid, grid[line]) << '\n';
    }
  }
  std::cout << "cursor " << grid.cursor.point.line << ' ' << grid.cursor.point.column << '\n';
  if (options.select != nullptr) {
    const auto selection = parse_selection(options.select);
    if (!selection) usage();
    // A well-formed selection may still cover nothing, in which case no line is printed.
    if (const auto span = selection->to_range(grid, terminal.word_separators)) {
      std::cout << kel::selection_to_string(grid, terminal.tabs, *span, selection->kind) << '\n';
    }
  }
  if (options.search != nullptr) {
    std::string error;
    const auto search = kel::RegexSearch::compile(options.search, &error);
    if (!search) {
      std::fprintf(stderr, "vtdump: invalid pattern: %s\n", error.c_str());
      return 1;
    }
    // Positions have the form that --select takes after its kind, so a match printed as "0,4-0,9"
    // can be passed back as "simple:0,4-0,9".
    for (const auto& match : kel::regex_search_all(grid, search, 100000)) {
      std::cout << match.start.line << ',' << match.start.column << '-' << match.end.line << ','
                << match.end.column << '\n';
    }
  }
  if (options.images) std::cout << terminal.graphics.describe();
  if (options.serialise) std::cout << kel::serialise_scrollback(terminal.grid);
  if (options.events) {
    for (const auto& event : recorder.events) std::cout << kel::describe(event) << '\n';
  }
  return 0;
}
