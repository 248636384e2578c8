// Serialised scrollback fed to a fresh terminal must give back every cell: its text, width,
// style, link and the soft wraps of its row. This is what a pane's saved scrollback relies on.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/terminal.hpp"
#include "serialise/random_output.hpp"
#include "vt/crosswords/text.hpp"

namespace kel {
namespace {

AnsiColor normal(AnsiColor c) {
  // The serialised form writes the 16 named ANSI colours as their palette numbers' SGR forms.
  if (c.kind == AnsiColor::Kind::Named && c.named < 16) return AnsiColor::Indexed(uint8_t(c.named));
  return c;
}

struct CellView {
  char32_t cp;
  Width width;
  Style style;
  std::u32string zerowidth;
  std::string link;
  bool operator==(const CellView&) const = default;
};

CellView view(const Grid& g, Square cell) {
  CellView v{cell.codepoint(), cell.width(), {}, {}, {}};
  if (v.cp == 0) v.cp = U' ';
  if (v.width == Width::LeadingWideSpacer) v.width = Width::Narrow;
  Style s = cell.is_char_cell() ? g.styles.get(cell.style_id()) : Style{};
  if (!cell.is_char_cell()) s.bg = cell.background();
  s.fg = normal(s.fg);
  s.bg = normal(s.bg);
  if (s.underline_color) s.underline_color = normal(*s.underline_color);
  v.style = s;
  if (const Extras* e = g.extras.get(cell.extras_id())) {
    v.zerowidth.assign(e->zerowidth.begin(), e->zerowidth.end());
    if (e->hyperlink) v.link = e->hyperlink->uri;
  }
  return v;
}

std::string describe(const CellView& v) {
  std::string out;
  utf8::append(out, v.cp);
  return out + " w=" + std::to_string(int(v.width)) + " fg=" + std::to_string(v.style.fg.key()) +
         " bg=" + std::to_string(v.style.bg.key()) + " flags=" + std::to_string(v.style.flags) +
         " link=" + v.link;
}

Line last_non_empty(const Grid& g) {
  for (Line l = Line(g.screen_lines) - 1; l > g.topmost_line(); --l) {
    if (g[l].line_length() > 0) return l;
  }
  return g.topmost_line();
}

TEST(SerialiseRoundTrip, FreshTerminalGetsBackEveryCell) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    std::mt19937 rng(seed);
    const size_t columns = 20 + rng() % 70;
    test::TestTerminal a(10, columns, 200);
    a.feed(test::random_output(rng, 6000));
    const std::string saved = serialise_scrollback(a.term.grid);

    test::TestTerminal b(10, columns, 400);
    b.feed(saved);

    const Grid& ga = a.term.grid;
    const Grid& gb = b.term.grid;
    const Line a_top = ga.topmost_line();
    const Line a_end = last_non_empty(ga);
    const Line b_top = gb.topmost_line();
    ASSERT_GE(last_non_empty(gb) - b_top, a_end - a_top) << "seed " << seed;
    for (Line i = 0; a_top + i <= a_end; ++i) {
      const Row& ra = ga[a_top + i];
      const Row& rb = gb[b_top + i];
      ASSERT_EQ(ra.is_soft_wrapped(), rb.is_soft_wrapped()) << "seed " << seed << " row " << i;
      for (size_t c = 0; c < columns; ++c) {
        const CellView va = view(ga, ra.cells[c]);
        const CellView vb = view(gb, rb.cells[c]);
        ASSERT_EQ(va, vb) << "seed " << seed << " row " << i << " column " << c << "\n  saved: " << describe(va)
                          << "\n  fed:   " << describe(vb);
      }
    }
  }
}

}  // namespace
}  // namespace kel
