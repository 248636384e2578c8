// Serialised scrollback fed to a fresh terminal must give back every cell: its text, width,
// style, link and the soft wraps of its row. This is what a pane's saved scrollback relies on.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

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

// The text of each logical line (soft-wrapped rows joined), empty cells as spaces, trailing spaces
// dropped; empty lines at the end left out.
std::vector<std::string> logical_lines(const Grid& g) {
  std::vector<std::string> lines(1);
  for (Line l = g.topmost_line(); l < Line(g.screen_lines); ++l) {
    for (const Square cell : g[l].cells) {
      if (cell.width() == Width::WideSpacer || cell.width() == Width::LeadingWideSpacer) continue;
      const char32_t cp = cell.is_char_cell() ? cell.codepoint() : 0;
      utf8::append(lines.back(), cp == 0 ? U' ' : cp);
      if (const Extras* e = cell.is_char_cell() ? g.extras.get(cell.extras_id()) : nullptr) {
        for (char32_t z : e->zerowidth) utf8::append(lines.back(), z);
      }
    }
    if (!g[l].is_soft_wrapped()) {
      lines.back().erase(lines.back().find_last_not_of(' ') + 1);
      lines.emplace_back();
    }
  }
  lines.back().erase(lines.back().find_last_not_of(' ') + 1);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// A pane's saved text restored into a pane `columns` wide, as a new pane is given it: text that
// names the width it was written at goes in at that width and is then reflowed.
std::unique_ptr<test::TestTerminal> restored(std::string_view saved, size_t lines, size_t columns, size_t history) {
  const size_t written = written_columns(saved);
  auto t = std::make_unique<test::TestTerminal>(lines, written != 0 ? written : columns, history);
  t->feed(saved);
  if (t->term.grid.columns != columns) t->term.resize(WindowSize{uint16_t(lines), uint16_t(columns)});
  return t;
}

// Saved text is restored into a pane of whatever width the window now gives it, so a line must
// come back with its text in order at any width. Empty cells inside a line (left by cursor moves
// or erases) once went out as column numbers, which at another width put the rest of a wrapped
// line over its own beginning.
TEST(SerialiseRoundTrip, AnotherWidthGetsBackTheSameLines) {
  static const char* const kGaps[] = {"\x1b[3Cz", "a\x1b[9Cb", "\x1b[44m\x1b[4X\x1b[4C\x1b[0mq", "\x1b[41m\x1b[6X\x1b[0m",
                                      "\x1b[7m \x1b[27m\x1b[2C!"};
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    std::mt19937 rng(seed);
    const size_t columns = 8 + rng() % 60;
    test::TestTerminal a(10, columns, 300);
    std::string input;
    while (input.size() < 4000) {
      input += test::random_output(rng, 100);
      input += kGaps[rng() % std::size(kGaps)];
    }
    a.feed(input);
    const std::string saved = serialise_scrollback(a.term.grid);
    for (const size_t width : {columns / 2 + 3, columns + 1, 2 * columns + 5}) {
      // Fed in order, as a build that reads no width mark feeds it, and as a pane is restored.
      test::TestTerminal b(10, width, 5000);
      b.feed(saved);
      ASSERT_EQ(logical_lines(b.term.grid), logical_lines(a.term.grid))
          << "seed " << seed << ", saved at " << columns << " columns, fed at " << width;
      ASSERT_EQ(logical_lines(restored(saved, 10, width, 5000)->term.grid), logical_lines(a.term.grid))
          << "seed " << seed << ", saved at " << columns << " columns, restored at " << width;
    }
  }
}

// A double-width character that did not fit leaves a spacer at the end of its row; lines inserted
// or deleted below part the two. The spacer was still taken to stand for the character, and the
// rows after it came back one row higher, the blank that followed filling the spacer's place.
TEST(SerialiseRoundTrip, LeadingSpacerPartedFromItsCharacter) {
  for (const char* parting : {"\x1b[2;1H\x1b[4L", "\x1b[2;1H\x1b[M", "\x1b[2;6r\x1b[2;1H\x1b[2S\x1b[r"}) {
    test::TestTerminal a(9, 11, 100);
    a.feed(std::string("0123456789\u4e2d|") + "\x1b[7;1Hbelow");
    a.feed(parting);
    ASSERT_EQ(a.cell(0, 10).width(), Width::LeadingWideSpacer) << parting;
    ASSERT_NE(a.cell(1, 0).width(), Width::Wide) << parting;
    test::TestTerminal b(9, 11, 100);
    b.feed(serialise_scrollback(a.term.grid));
    EXPECT_EQ(b.screen(), a.screen()) << parting;
  }
}

// A tab in the continuation of a wrapped line reached a stop of that row; restored wider, the
// row starts elsewhere, and what followed the tab once went back over the line's beginning.
TEST(SerialiseRoundTrip, TabInsideAWrappedLineKeepsItsPlaceAtAnotherWidth) {
  test::TestTerminal a(5, 20, 100);
  a.feed(std::string(20, 'a') + "x\tq\r\n");
  const std::string saved = serialise_scrollback(a.term.grid);
  // The tab is still a tab and expands from where it now stands; what follows it comes after it.
  test::TestTerminal wide(5, 40, 100);
  wide.feed(saved);
  EXPECT_EQ(wide.row(0), std::string(20, 'a') + "x   q");
  EXPECT_EQ(wide.cell(0, 21).codepoint(), U'\t');
  test::TestTerminal narrow(5, 12, 100);
  narrow.feed(saved);
  EXPECT_EQ(narrow.screen(), std::string(12, 'a') + "\n" + std::string(8, 'a') + "x  q\n");
}

// A cell as the eye takes it: a double-width cell in brackets, an empty cell or a space as '.',
// each of a cell's marks after its character and a '+'.
std::string cell_layout(const Grid& g, Square cell) {
  const char32_t cp = cell.is_char_cell() ? cell.codepoint() : 0;
  std::string text;
  utf8::append(text, cp == 0 || cp == U' ' ? U'.' : cp);
  if (const Extras* e = cell.is_char_cell() ? g.extras.get(cell.extras_id()) : nullptr) {
    for (char32_t z : e->zerowidth) utf8::append(text += '+', z);
  }
  return cell.width() == Width::Wide ? "[" + text + "]" : text;
}

// A row's cells so, trailing empty cells left out.
std::string layout(const Grid& g, Line l) {
  std::string out;
  for (const Square cell : g[l].cells) {
    if (cell.width() != Width::WideSpacer) out += cell_layout(g, cell);
  }
  out.erase(out.find_last_not_of('.') + 1);
  return out;
}

// Cells the printer made in a way plain text fed to a fresh terminal would not: a cluster held
// narrow where it could not widen (a screen one column wide), a character printed beside a cell
// never written, which the saved text filled with a space the character then joined, and
// characters printed apart that join when printed in order (a cell written after the one right
// of it, the first of a row after the wrap). Each must come back in its place and at its width;
// of a cluster held narrow only what can stay narrow comes back, so the rest of the row keeps
// its place.
struct ApartCase {
  const char* name;
  size_t lines, columns, history;
  std::string_view output;
  WindowSize resized;  // rows 0: not resized
  Line row;            // counted from the oldest history row
  const char* live;
  const char* replayed;
};
using namespace std::string_view_literals;
const ApartCase kApartCases[] = {
    {"a flag held narrow on one column, reflowed wider", 9, 1, 20,
     "`\x04\0\0\x00" "0\xbd\U0001F1E9\U0001F1EA\xf1\x9f\x87\xa9\xf1\x03\0\0\0\0\0\0\0\0\xfc\xfc\x81"sv, {1, 13}, 0,
     "`0\uFFFD\U0001F1E9+\U0001F1EA\U0005F1E9\uFFFD\uFFFD\uFFFD", "`0\uFFFD\U0001F1E9\U0005F1E9\uFFFD\uFFFD\uFFFD"},
    {"a flag held narrow on one column in the line-drawing set, reflowed wider", 9, 1, 49,
     "\x1b(0\xbd\U0001F1E9\U0001F1EA\x87\n\n>"sv, {11, 16}, 0, "\uFFFD\U0001F1E9+\U0001F1EA", "\uFFFD\U0001F1E9"},
    {"a flag held narrow on one column stays whole there", 3, 1, 10, "\U0001F1E9\U0001F1EA\U0001F1E9"sv, {}, 0,
     "\U0001F1E9+\U0001F1EA", "\U0001F1E9+\U0001F1EA"},
    {"a flag held narrow, then a lone half beside it", 3, 1, 10, "\U0001F1E9\U0001F1EA\U0001F1E9"sv, {3, 8}, 0,
     "\U0001F1E9+\U0001F1EA\U0001F1E9", "\U0001F1E9\U0001F1E9"},
    {"a skin tone alone after a cell never written", 9, 8, 36, "\x1b[4h" "7\0\x0b\U0001F3FD"sv, {}, 1,
     ".[\U0001F3FD]", ".[\U0001F3FD]"},
    {"two lone halves of a flag, the left one written last", 3, 6, 0,
     "\x1b[2G\U0001F1EA\x1b[1G\U0001F1E9"sv, {}, 0, "\U0001F1E9\U0001F1EA", "\U0001F1E9\U0001F1EA"},
    {"a joiner, then the character after it written first", 3, 6, 0,
     "\x1b[3G\U0001F469\x1b[1G\U0001F468\u200D"sv, {}, 0, "[\U0001F468+\u200D][\U0001F469]",
     "[\U0001F468+\u200D][\U0001F469]"},
    {"a skin tone written over the first cell of a wrapped row", 3, 4, 0, "\x1b[4Gxy\x1b[2;1H\U0001F3FD"sv, {}, 1,
     "[\U0001F3FD]", "[\U0001F3FD]"},
    {"a skin tone that did not fit after cells never written", 3, 4, 0, "\x1b[4G\U0001F3FD"sv, {}, 1,
     "[\U0001F3FD]", "[\U0001F3FD]"},
    {"a character that did not fit, written before the joiner left of it", 3, 4, 0,
     "\x1b[4G\U0001F469\x1b[1;2H\U0001F468\u200D"sv, {}, 1, "[\U0001F469]", "[\U0001F469]"},
    {"two lone halves of a flag after a double-width character that did not fit above", 3, 4, 0,
     "abc\u4e2d\x1b[2;4H\U0001F1EA\x1b[2;3H\U0001F1E9"sv, {}, 1, "[\u4e2d]\U0001F1E9\U0001F1EA",
     "[\u4e2d]\U0001F1E9\U0001F1EA"},
    // Only printing wraps a row, and its last character printed sees the one before it: that
    // pair comes back joined, and the rows after it in their places.
    {"two lone halves of a flag ending a wrapped row", 3, 4, 0, "\x1b[4G\U0001F1EAx\x1b[1;3H\U0001F1E9"sv, {}, 0,
     "..\U0001F1E9\U0001F1EA", "..[\U0001F1E9+\U0001F1EA]"},
    {"a spacing mark ending a wrapped row after a double-width character", 3, 4, 0,
     "\x1b[4G\u0903xy\x1b[1;2H\u4e2d"sv, {}, 0, ".[\u4e2d]\u0903", ".[\u4e2d+\u0903]"},
    // The pair is printed again at the end to wrap: the last cell alone would land in the second
    // half of what it joined, and the next row would lose its first character.
    {"spacing marks printed apart, the last ending a wrapped row", 3, 4, 0,
     "\x1b[1;4H\u0903yz\x1b[1;3Hx\x1b[1;2H\u0903\x1b[1;1Hx"sv, {}, 0, "x\u0903x\u0903", "x\u0903[x+\u0903]"},
    {"spacing marks printed apart, the last ending a wrapped row after a double-width character", 3, 5, 0,
     "\x1b[1;5H\u0903yz\x1b[1;3H\u4e2d\x1b[1;2H\u0903\x1b[1;1Hx"sv, {}, 0, "x\u0903[\u4e2d]\u0903",
     "x\u0903[\u4e2d+\u0903]"},
    // A blank there, printed as a space, would be joined all the same: it is erased instead.
    {"a skin tone ending a wrapped row after a blank scrolled in with the pen's style", 3, 3, 10,
     "\x1b[3m\n\n\n\x1b[2G\U0001F3FDa"sv, {}, 3, ".[\U0001F3FD]", ".[\U0001F3FD]"},
    {"a skin tone ending a wrapped row after a space written later", 3, 3, 10,
     "\x1b[2G\U0001F3FDa\x1b[A\x1b[1G "sv, {}, 0, ".[\U0001F3FD]", ".[\U0001F3FD]"},
    {"a skin tone alone after blanks erased in a colour", 3, 8, 0, "\x1b[41m\x1b[3X\x1b[0m\x1b[4G\U0001F3FDx"sv, {}, 0,
     "...[\U0001F3FD]x", "...[\U0001F3FD]x"},
    // Pieces inside a line that wraps, which a pane of another width wraps elsewhere.
    {"two lone halves of a flag in the second row of a wrapped line", 3, 6, 0,
     "abcdefgh\x1b[4G\U0001F1EA\x1b[3G\U0001F1E9"sv, {}, 1, "gh\U0001F1E9\U0001F1EA", "gh\U0001F1E9\U0001F1EA"},
    {"a skin tone after a cell never written in the second row of a wrapped line", 3, 6, 0,
     "abcdefg\x1b[C\U0001F3FDx"sv, {}, 1, "g.[\U0001F3FD]x", "g.[\U0001F3FD]x"},
    {"a joiner, then the character after it written first, in the second row of a wrapped line", 3, 6, 0,
     "abcdefg\x1b[2;4H\U0001F469\x1b[2;2H\U0001F468\u200D"sv, {}, 1, "g[\U0001F468+\u200D][\U0001F469]",
     "g[\U0001F468+\u200D][\U0001F469]"},
    {"a tab, then text where a narrower pane has wrapped", 3, 12, 0, "ab\tcd"sv, {}, 0, "ab\t.....cd", "ab\t.....cd"},
};

TEST(SerialiseRoundTrip, CellsPrintedApartOrHeldNarrowKeepTheirPlace) {
  for (const ApartCase& c : kApartCases) {
    test::TestTerminal a(c.lines, c.columns, c.history);
    a.feed(c.output);
    if (c.resized.rows != 0) a.term.resize(c.resized);
    const Grid& ga = a.term.grid;
    ASSERT_EQ(layout(ga, ga.topmost_line() + c.row), c.live) << c.name;

    test::TestTerminal b(ga.screen_lines, ga.columns, ga.history_size() + ga.screen_lines);
    b.feed(serialise_scrollback(ga));
    const Grid& gb = b.term.grid;
    EXPECT_EQ(layout(gb, gb.topmost_line() + c.row), c.replayed) << c.name;
    for (Line i = 0; ga.topmost_line() + i < Line(ga.screen_lines); ++i) {
      if (i == c.row) continue;
      EXPECT_EQ(layout(gb, gb.topmost_line() + i), layout(ga, ga.topmost_line() + i)) << c.name << ", row " << i;
    }
  }
}


// Each logical line's cells as `layout` gives a row's, its rows run on: what reads the same
// however the line wraps.
std::vector<std::string> logical_layouts(const Grid& g) {
  std::vector<std::string> lines(1);
  for (Line l = g.topmost_line(); l < Line(g.screen_lines); ++l) {
    for (const Square cell : g[l].cells) {
      if (cell.width() != Width::WideSpacer && cell.width() != Width::LeadingWideSpacer) lines.back() += cell_layout(g, cell);
    }
    if (!g[l].is_soft_wrapped()) lines.emplace_back();
  }
  for (std::string& line : lines) line.erase(line.find_last_not_of('.') + 1);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Restored narrower or wider than the pane they were saved from, such rows came back misplaced:
// the column moves that put them in place name other cells once the line wraps elsewhere. They
// must come back as the pane itself shows them after the same resize (of whose history the
// restored one may keep more), and as they come back at the saved width.
TEST(SerialiseRoundTrip, CellsPrintedApartKeepTheirPlaceAtAnotherWidth) {
  for (const ApartCase& c : kApartCases) {
    const auto live_at = [&c](size_t width) {
      auto t = std::make_unique<test::TestTerminal>(c.lines, c.columns, c.history);
      t->feed(c.output);
      if (c.resized.rows != 0) t->term.resize(c.resized);
      if (width != 0) t->term.resize(WindowSize{uint16_t(t->term.grid.screen_lines), uint16_t(width)});
      return t;
    };
    const auto saved_from = live_at(0);
    const Grid& ga = saved_from->term.grid;
    const std::string saved = serialise_scrollback(ga);
    const size_t lines = ga.screen_lines, history = ga.history_size() + ga.screen_lines;
    const auto same_width = restored(saved, lines, ga.columns, history);
    // Where the restore at the saved width differs from the pane (a pair joined at a row's end, a
    // spacer that comes back as the blank it shows), the pane's reflow is no measure.
    bool comes_back_whole = true;
    const Grid& gs = same_width->term.grid;
    for (Line i = 0; ga.topmost_line() + i < Line(ga.screen_lines); ++i) {
      for (size_t col = 0; col < ga.columns; ++col) {
        const Square x = ga[ga.topmost_line() + i].cells[col], y = gs[gs.topmost_line() + i].cells[col];
        if (x.width() != y.width() || view(ga, x) != view(gs, y)) comes_back_whole = false;
      }
    }
    for (const size_t width : {ga.columns / 2 + 1, ga.columns - 1, ga.columns + 1, 2 * ga.columns + 3}) {
      if (width == 0 || width == ga.columns) continue;
      const auto back = restored(saved, lines, width, history);
      const std::vector<std::string> got = logical_layouts(back->term.grid);
      EXPECT_EQ(got, logical_layouts(same_width->term.grid)) << c.name << ", restored at " << width;
      if (!comes_back_whole) continue;
      const std::vector<std::string> shown = logical_layouts(live_at(width)->term.grid);
      ASSERT_LE(shown.size(), got.size()) << c.name << ", restored at " << width;
      EXPECT_EQ(std::vector<std::string>(got.end() - std::ptrdiff_t(shown.size()), got.end()), shown)
          << c.name << ", restored at " << width;
    }
  }
}

}  // namespace
}  // namespace kel
