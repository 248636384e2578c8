// A whole terminal driven through the processor: printing, controls, scroll regions and the view,
// in any mode, at any size, resized with reflow, with selections copied and the history saved and
// restored. After each step the cursor must be on the grid and no double-width character may be
// cut in half.
//
// Input: 4 header bytes (lines, columns, history, modes), then steps. A step is an op byte and,
// for output, a length byte followed by that many bytes of output.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/log.hpp"
#include "support/utf8.hpp"
#include "vt/crosswords/crosswords.hpp"
#include "vt/crosswords/text.hpp"
#include "vt/performer/processor.hpp"

namespace {

void check(const kel::Crosswords& t) {
  const kel::Grid& g = t.grid;
  if (g.cursor.point.line < 0 || size_t(g.cursor.point.line) >= g.screen_lines) std::abort();
  if (size_t(g.cursor.point.column) >= g.columns) std::abort();
  if (g.display_offset > g.history_size()) std::abort();
  for (kel::Line l = g.topmost_line(); l < kel::Line(g.screen_lines); ++l) {
    const kel::Row& row = g[l];
    if (row.cells.size() != g.columns || row.occupied > g.columns) std::abort();
    for (size_t i = 0; i < row.cells.size(); ++i) {
      const kel::Width w = row.cells[i].width();
      if (w == kel::Width::Wide && (i + 1 >= row.cells.size() || row.cells[i + 1].width() != kel::Width::WideSpacer)) {
        std::abort();
      }
      if (w == kel::Width::WideSpacer && (i == 0 || row.cells[i - 1].width() != kel::Width::Wide)) std::abort();
      if (w == kel::Width::LeadingWideSpacer && i + 1 != row.cells.size()) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    kel::log::set_threshold(kel::log::Level::off);
    return true;
  }();
  (void)quiet;
  if (size < 4) return 0;
  const size_t lines = 1 + data[0] % 12;
  const size_t columns = 1 + data[1] % 40;
  const size_t history = data[2] % 64;
  const uint8_t modes = data[3];
  data += 4;
  size -= 4;

  kel::Crosswords t(lines, columns, 0, 0, history, 1, kel::Listener());
  kel::Processor processor;
  t.mode.set(kel::TerminalMode::LineWrap, modes & 1);
  t.mode.set(kel::TerminalMode::GraphemeCluster, modes & 2);
  t.mode.set(kel::TerminalMode::Insert, modes & 4);
  t.mode.set(kel::TerminalMode::Origin, modes & 8);
  if (modes & 16) t.grid.cursor.charsets[0] = kel::StandardCharset::SpecialCharacterAndLineDrawing;
  if (modes & 32) t.grid.cursor.charsets[1] = kel::StandardCharset::SpecialCharacterAndLineDrawing;

  size_t at = 0;
  while (at < size) {
    const uint8_t op = data[at++];
    const uint8_t arg = at < size ? data[at] : 0;
    switch (op % 11) {
      case 0: case 1: case 2: case 3: {  // output
        const size_t n = std::min<size_t>(arg, size - std::min(size, at + 1));
        at = std::min(size, at + 1);
        processor.advance(t, std::string_view(reinterpret_cast<const char*>(data + at), n));
        at += n;
        break;
      }
      case 4:  // DECSTBM
        t.set_scrolling_region(arg % 16, (arg & 0x80) ? std::optional<size_t>() : std::optional<size_t>(arg / 16));
        ++at;
        break;
      case 5:  // a scroll of part of the region
        if (arg & 1) {
          t.scroll_down_relative(kel::Line(arg / 2 % lines), arg / 32);
        } else {
          t.scroll_up_relative(kel::Line(arg / 2 % lines), arg / 32);
        }
        ++at;
        break;
      case 6:  // the view
        t.scroll_display(kel::ViewScroll{kel::ViewScroll::Kind(arg % 5), int8_t(arg)});
        ++at;
        break;
      case 7:  // a mode switched through the API until its sequence is dispatched
        t.mode.set((arg & 3) == 0 ? kel::TerminalMode::LineWrap
                   : (arg & 3) == 1 ? kel::TerminalMode::GraphemeCluster
                   : (arg & 3) == 2 ? kel::TerminalMode::Insert
                                    : kel::TerminalMode::Origin,
                   arg & 4);
        ++at;
        break;
      case 8: {  // a new pane size, the main screen reflowed
        const uint8_t arg2 = at + 1 < size ? data[at + 1] : 0;
        t.resize(kel::WindowSize{uint16_t(1 + arg % 12), uint16_t(1 + arg2 % 40), 0, 0});
        at += 2;
        break;
      }
      case 9: {  // a selection of any kind between two cells, copied
        const uint8_t arg2 = at + 1 < size ? data[at + 1] : 0;
        const kel::Grid& g = t.grid;
        const auto point = [&](uint8_t v) {
          const int64_t top = -int64_t(g.history_size());
          const int64_t span = int64_t(g.screen_lines) - top;
          return kel::Point{kel::Line(top + int64_t(v % 16) * span / 16), kel::Column(v / 16 % g.columns)};
        };
        kel::Selection sel(kel::SelectionKind(arg % 4), point(arg2), kel::CellHalf(arg / 4 % 2));
        sel.update(point(uint8_t(arg2 * 7 + arg)), kel::CellHalf(arg / 8 % 2));
        if (const auto span = sel.to_range(g)) {
          const std::string text = kel::selection_to_string(g, t.tabs, *span, sel.kind);
          if (!kel::utf8::validate(text).valid) std::abort();
        }
        at += 2;
        break;
      }
      case 10: {  // the history saved, as a pane's is at quit, and restored into a new pane
        const std::string saved = kel::serialise_scrollback(t.grid, size_t(arg) * 64 + 64);
        kel::Crosswords restored(t.grid.screen_lines, t.grid.columns, 0, 0, t.grid.history_size(), 1, kel::Listener());
        kel::Processor fresh;
        fresh.advance(restored, saved);
        check(restored);
        ++at;
        break;
      }
    }
    check(t);
  }
  return 0;
}
