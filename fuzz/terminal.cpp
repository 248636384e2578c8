// A whole terminal driven through the processor: printing, controls, scroll regions and the view,
// in any mode, at any size, resized with reflow, with selections copied and the history saved and
// restored. After each step the cursor must be on the grid, no double-width character may be cut
// in half, and a reclaim of the tables must change nothing a cell shows.
//
// Input: 4 header bytes (lines, columns, history, modes), then steps. A step is an op byte and,
// for output, a length byte followed by that many bytes of output.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/log.hpp"
#include "support/utf8.hpp"
#include "unicode/emoji.hpp"
#include "unicode/grapheme.hpp"
#include "unicode/width.hpp"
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

// What every cell of the rows in use shows: character, zero-width code points and link.
std::vector<std::u32string> shown(const kel::Grid& g) {
  std::vector<std::u32string> cells;
  for (kel::Line l = g.topmost_line(); l <= g.bottommost_line(); ++l) {
    for (const kel::Square c : g[l].cells) {
      std::u32string v(1, c.codepoint());
      if (const uint16_t id = c.extras_id(); id != 0) {
        const kel::Extras* e = g.extras.get(id);
        if (e == nullptr) std::abort();  // a cell holds a freed record
        v.append(e->zerowidth.begin(), e->zerowidth.end());
        if (e->hyperlink) v.append(e->hyperlink->uri.begin(), e->hyperlink->uri.end());
      }
      cells.push_back(std::move(v));
    }
  }
  return cells;
}

// A reclaim of either screen's records changes nothing any cell shows.
void check_reclaim(kel::Crosswords& t) {
  for (kel::Grid* g : {&t.grid, &t.other_grid}) {
    const std::vector<std::u32string> before = shown(*g);
    g->reclaim_extras();
    if (shown(*g) != before) std::abort();
  }
}

// A cell as the saved history must give it back: text, width, style, marks and link. The named
// ANSI colours go out as their palette numbers, and an empty cell prints as a space.
struct CellView {
  char32_t cp;
  kel::Width width;
  kel::Style style;
  std::u32string zerowidth;
  std::string link;
  bool operator==(const CellView&) const = default;
};

kel::AnsiColor normal(kel::AnsiColor c) {
  if (c.kind == kel::AnsiColor::Kind::Named && c.named < 16) return kel::AnsiColor::Indexed(uint8_t(c.named));
  return c;
}

CellView view(const kel::Grid& g, kel::Square cell) {
  CellView v{cell.codepoint(), cell.width(), {}, {}, {}};
  if (v.cp == 0) v.cp = U' ';
  // The spacer a wide character leaves at a row's end is the printer's own: printed it takes the
  // pen, reflowed the default style.
  if (v.width == kel::Width::LeadingWideSpacer) return CellView{U' ', kel::Width::Narrow, {}, {}, {}};
  kel::Style st = cell.is_char_cell() ? g.styles.get(cell.style_id()) : kel::Style{};
  if (!cell.is_char_cell()) st.bg = cell.background();
  st.fg = normal(st.fg);
  st.bg = normal(st.bg);
  if (st.underline_color) st.underline_color = normal(*st.underline_color);
  if (const kel::Extras* e = cell.is_char_cell() ? g.extras.get(cell.extras_id()) : nullptr) {
    // A cluster held narrow (on a screen one column wide, or in the last column with auto-wrap
    // off) comes back without what would widen it where it has room: a visible character or
    // the emoji selector.
    for (const char32_t z : e->zerowidth) {
      const uint8_t w = kel::unicode::codepoint_width::width(z);
      const bool widens = z == U'\uFE0F' ? kel::unicode::emoji::vs_is_valid_base(v.cp, z)
                                          : z != U'\uFE0E' && w != 0 && w != kel::unicode::kWidthIgnore;
      if (!(v.width == kel::Width::Narrow && g.columns > 1 && widens)) v.zerowidth.push_back(z);
    }
    if (e->hyperlink) v.link = e->hyperlink->uri;
  }
  // Rows that scroll in take the pen's whole style: replayed, a line that wraps at the bottom
  // gives the rest of the new row the style it wrapped in, where the original row may have been
  // there already. An empty cell (the saved text may give it as a space) is compared as empty, and
  // so is the style of a tab's cell, which a tab leaves as it finds it; a blank whose marks were
  // all dropped above is one too.
  if ((v.cp == U' ' || v.cp == U'\t') && v.zerowidth.empty() && v.link.empty()) st = kel::Style{};
  v.style = st;
  return v;
}

// A link as saved history can hold it: its controls (C0, DEL and C1) left out.
std::string saved_link(std::string_view uri) {
  std::string out;
  for (size_t i = 0; i < uri.size(); ++i) {
    const auto b = static_cast<unsigned char>(uri[i]);
    if (b < 0x20 || b == 0x7f) continue;
    if (b == 0xc2 && i + 1 < uri.size() && static_cast<unsigned char>(uri[i + 1]) < 0xa0) {
      ++i;
      continue;
    }
    out += uri[i];
  }
  return out;
}

// The link of a cell whose record holds nothing else, as saved history holds it; none otherwise.
std::optional<std::string> only_link(const kel::Grid& g, kel::Square cell) {
  const kel::Extras* e = cell.is_char_cell() ? g.extras.get(cell.extras_id()) : nullptr;
  if (!e || !e->zerowidth.empty() || !e->hyperlink) return std::nullopt;
  return saved_link(e->hyperlink->uri);
}

kel::Line last_non_empty(const kel::Grid& g) {
  for (kel::Line l = kel::Line(g.screen_lines) - 1; l > g.topmost_line(); --l) {
    if (g[l].line_length() > 0) return l;
  }
  return g.topmost_line();
}

// Saved history holds no escape sequence but SGR, ECH, CHA and OSC 8, and no control character
// but CR, LF and tab: a restore must not run anything a program once printed. After the leading
// reset it names the width it was written at, which it must where it moves to a column.
void check_saved_text(std::string_view saved, size_t columns) {
  if (!kel::utf8::validate(saved).valid) std::abort();
  const size_t written = kel::written_columns(saved);
  if (written != 0) {
    if (written != columns) std::abort();
    saved.remove_prefix(saved.find("\x1b\\") + 2);
  }
  bool moves = false;
  for (size_t i = 0; i < saved.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(saved[i]);
    if (b == 0x1b) {
      if (saved.substr(i, 2) == "\x1b[") {
        size_t k = i + 2;
        while (k < saved.size() && ((saved[k] >= '0' && saved[k] <= '9') || saved[k] == ';' || saved[k] == ':')) ++k;
        if (k >= saved.size() || (saved[k] != 'm' && saved[k] != 'X' && saved[k] != 'G')) std::abort();
        moves = moves || saved[k] == 'G';
        i = k;
      } else if (saved.substr(i, 4) == "\x1b]8;") {
        const size_t end = saved.find("\x1b\\", i);
        if (end == std::string_view::npos) std::abort();
        for (size_t k = i + 4; k < end; ++k) {
          if (static_cast<unsigned char>(saved[k]) < 0x20 || saved[k] == 0x7f) std::abort();
        }
        i = end + 1;
      } else {
        std::abort();
      }
    } else if ((b < 0x20 && b != '\r' && b != '\n' && b != '\t') || b == 0x7f) {
      std::abort();
    } else if (b == 0xc2 && i + 1 < saved.size() && static_cast<unsigned char>(saved[i + 1]) < 0xa0) {
      std::abort();  // a C1 control
    }
  }
  if (moves && written == 0) std::abort();
}

// The whole history saved and fed to a fresh terminal of the same width must give back every
// row of it, cell for cell, with its soft wrap.
void check_round_trip(const kel::Grid& ga) {
  const std::string saved = kel::serialise_scrollback(ga);
  check_saved_text(saved, ga.columns);
  kel::Crosswords b(ga.screen_lines, ga.columns, 0, 0, ga.history_size() + ga.screen_lines + 1, 1, kel::Listener());
  kel::Processor fresh;
  fresh.advance(b, saved);
  const kel::Grid& gb = b.grid;
  const kel::Line a_top = ga.topmost_line(), a_end = last_non_empty(ga), b_top = gb.topmost_line();
  if (last_non_empty(gb) - b_top < a_end - a_top) {
    std::fprintf(stderr, "restored history has fewer rows\n");
    std::abort();
  }
  for (kel::Line i = 0; a_top + i <= a_end; ++i) {
    const kel::Row& ra = ga[a_top + i];
    const kel::Row& rb = gb[b_top + i];
    // The last row's wrap leads into nothing: the rows after it are not written.
    if (a_top + i < a_end && ra.is_soft_wrapped() != rb.is_soft_wrapped()) {
      std::fprintf(stderr, "restored history differs at row %ld: soft wrap %d, restored %d\n", long(i),
                   int(ra.is_soft_wrapped()), int(rb.is_soft_wrapped()));
      std::abort();
    }
    // Only printing wraps a row, and the character printed last in it sees the cell before it:
    // one that would join that cell, though the printer kept them apart, cannot come back apart
    // with the row's wrap. The two are compared no further. The last row's wrap is written too,
    // so that the text ends where the original did.
    size_t compared = ga.columns;
    if (ra.is_soft_wrapped()) {
      const auto wide_at = [&](size_t col) {
        return col >= 1 && ra.cells[col].width() == kel::Width::WideSpacer && ra.cells[col - 1].width() == kel::Width::Wide;
      };
      const size_t y = wide_at(ga.columns - 1) ? ga.columns - 2 : ga.columns - 1;
      const size_t x = y >= 1 && wide_at(y - 1) ? y - 2 : y - 1;
      const kel::Square cy = ra.cells[y], cx = ra.cells[y >= 1 ? x : y];
      if (y >= 1 && cy.is_char_cell() && cy.codepoint() >= 0x100 && cx.is_char_cell() && cx.codepoint() != 0) {
        kel::unicode::grapheme_lut::Breaker br(cx.codepoint());
        for (const char32_t z : view(ga, cx).zerowidth) br.push(z);
        if (!br.breaks_before(cy.codepoint())) compared = x;
      }
    }
    for (size_t c = 0; c < compared; ++c) {
      // A spacer parted from its character comes back as the blank it shows, in its own style
      // and with its own link, which the printer gave it from the pen.
      const kel::Square rc = rb.cells[c];
      const std::optional<std::string> link = only_link(gb, rc);
      const bool spacer = ra.cells[c].width() == kel::Width::LeadingWideSpacer &&
                          (rc.width() == kel::Width::Narrow || rc.width() == kel::Width::LeadingWideSpacer) &&
                          (rc.codepoint() == 0 || rc.codepoint() == U' ') &&
                          (rc.extras_id() == 0 || (link && link == only_link(ga, ra.cells[c])));
      // A tab in the last column of a wrapped row cannot be written there: a tab does not wrap.
      const bool last_tab = ra.is_soft_wrapped() && c + 1 == ga.columns && ra.cells[c].codepoint() == U'\t' &&
                            rc.codepoint() == U' ';
      CellView va = view(ga, ra.cells[c]);
      va.link = saved_link(va.link);
      const CellView vb = spacer || last_tab ? va : view(gb, rc);
      if (!(va == vb)) {
        std::fprintf(stderr, "restored history differs at row %ld column %zu: U+%04X width %d, restored U+%04X width %d\n",
                     long(i), c, unsigned(va.cp), int(va.width), unsigned(vb.cp), int(vb.width));
        std::abort();
      }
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

  bool clustering_was_off = !(modes & 2);
  size_t at = 0;
  while (at < size) {
    const uint8_t op = data[at++];
    const uint8_t arg = at < size ? data[at] : 0;
    switch (op % 11) {
      case 0: case 1: case 2: case 3: {  // output
        const size_t n = std::min<size_t>(arg, size - std::min(size, at + 1));
        at = std::min(size, at + 1);
        const std::string_view bytes(reinterpret_cast<const char*>(data + at), n);
        if (bytes.find("2027") != std::string_view::npos) clustering_was_off = true;
        processor.advance(t, bytes);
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
          if (!kel::utf8::validate(text).valid || text.find('\0') != std::string::npos) std::abort();
        }
        at += 2;
        break;
      }
      case 10: {  // the history saved, as a pane's is at quit, and restored into a new pane
        const std::string saved = kel::serialise_scrollback(t.grid, size_t(arg) * 64 + 64);
        check_saved_text(saved, t.grid.columns);
        kel::Crosswords restored(t.grid.screen_lines, t.grid.columns, 0, 0, t.grid.history_size(), 1, kel::Listener());
        kel::Processor fresh;
        fresh.advance(restored, saved);
        check(restored);
        {
          // Into a pane of another width: text that names the width it was written at goes in at
          // that width and is reflowed.
          const size_t width = 1 + (t.grid.columns + 1 + arg % 16) % 40;
          const size_t written = kel::written_columns(saved);
          kel::Crosswords other(t.grid.screen_lines, written != 0 ? written : width, 0, 0, t.grid.history_size(), 1,
                                kel::Listener());
          kel::Processor fed;
          fed.advance(other, saved);
          other.resize(kel::WindowSize{uint16_t(t.grid.screen_lines), uint16_t(width)});
          check(other);
        }
        // Cells written without clustering come back clustered in a fresh terminal, where the
        // joiner of an emoji sequence joins it; the comparison holds where clustering never went off.
        if (!clustering_was_off) check_round_trip(t.grid);
        ++at;
        break;
      }
    }
    check(t);
    check_reclaim(t);
    if (!t.has(kel::TerminalMode::GraphemeCluster)) clustering_was_off = true;
  }
  return 0;
}
