#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/terminal.hpp"
#include "print/print_util.hpp"
#include "support/log.hpp"
#include "vt/crosswords/text.hpp"

namespace kel {
namespace {

using test::row_tokens;
using test::TestTerminal;
using test::wide_invariant_violation;

std::vector<std::string> split_tokens(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string tok; in >> tok;) out.push_back(tok);
  return out;
}

enum Charset { kAscii, kG0Graphics, kG1Graphics };

struct PrintCase {
  const char* name;
  size_t cols;
  std::string prefill;  // printed from the home position first
  Point start;          // then the cursor goes here (pending wrap clear)
  std::string input;
  std::vector<std::string> rows;  // tokens of rows 0.. (see cell_token)
  Point cursor;
  bool pending = false;
  bool wrap = true;
  bool cluster = true;
  bool insert = false;
  Charset charset = kAscii;
};

void run_case(const PrintCase& c) {
  SCOPED_TRACE(c.name);
  TestTerminal t(4, c.cols);
  t.term.mode.set(TerminalMode::LineWrap, c.wrap);
  t.term.mode.set(TerminalMode::GraphemeCluster, c.cluster);
  // Charsets are designated through the API until ESC ( 0 is dispatched.
  if (c.charset == kG0Graphics) t.grid().cursor.charsets[0] = StandardCharset::SpecialCharacterAndLineDrawing;
  if (c.charset == kG1Graphics) t.grid().cursor.charsets[1] = StandardCharset::SpecialCharacterAndLineDrawing;
  t.feed(c.prefill);
  t.grid().cursor.point = c.start;
  t.grid().cursor.pending_wrap = false;
  t.term.mode.set(TerminalMode::Insert, c.insert);
  t.feed(c.input);
  for (size_t i = 0; i < c.rows.size(); ++i) {
    EXPECT_EQ(row_tokens(t.grid(), Line(i)), split_tokens(c.rows[i])) << "row " << i;
  }
  EXPECT_EQ(t.cursor(), c.cursor);
  EXPECT_EQ(t.grid().cursor.pending_wrap, c.pending);
  EXPECT_EQ(wide_invariant_violation(t.grid()), "");
}

TEST(Print, EdgeCases) {
  const PrintCase cases[] = {
      // Wrap and pending wrap.
      {"third character wraps", 6, "", {0, 4}, "abc", {". . . . a b|", "c"}, {1, 1}},
      {"filling the row leaves a pending wrap", 6, "", {0, 4}, "ab", {". . . . a b", ""}, {0, 5}, true},
      {"auto-wrap off overwrites the last column", 6, "", {0, 4}, "abc", {". . . . a c", ""}, {0, 5}, true,
       false},
      {"CR clears the pending wrap", 6, "", {0, 4}, "ab\rc", {"c . . . a b", ""}, {0, 1}},
      {"a lone character after a pending wrap wraps, also on a new row", 6, "", {0, 4}, "ab\x1b[Sc",
       {". . . . . .|", "c"}, {1, 1}},
      // Double-width characters.
      {"wide at the last column wraps with a leading spacer", 6, "", {0, 5}, "中", {". . . . . L|", "W:中 S"},
       {1, 2}},
      {"wide at the last column with auto-wrap off is dropped", 6, "", {0, 5}, "中", {"", ""}, {0, 5}, true, false},
      {"wide run fills pairs, then wraps", 5, "", {0, 0}, "中文字", {"W:中 S W:文 S L|", "W:字 S"}, {1, 2}},
      {"narrow over a right half empties the left half", 6, "中", {0, 1}, "x", {". x"}, {0, 2}},
      {"narrow over a left half frees the right half", 6, "中", {0, 0}, "x", {"x _"}, {0, 1}},
      {"wide over two halves of two characters", 6, "中文", {0, 1}, "字", {". W:字 S _"}, {0, 3}},
      {"overwriting a wrapped wide character frees the leading spacer", 6, "abcde中", {1, 0}, "x",
       {"a b c d e _|", "x _"}, {1, 1}},
      // Zero-width code points and clustering.
      {"combining mark joins, clustering on", 6, "", {0, 0}, "e\u0301x", {"e+U+0301 x"}, {0, 2}},
      {"combining mark joins, clustering off", 6, "", {0, 0}, "e\u0301x", {"e+U+0301 x"}, {0, 2}, false, true,
       false},
      {"lone combining mark at column 0 with clustering is dropped", 6, "", {0, 0}, "\u0301", {""}, {0, 0}},
      {"lone combining mark at column 0 without clustering joins the cell there", 6, "", {0, 0}, "\u0301",
       {".+U+0301"}, {0, 0}, false, true, false},
      {"combining mark after a pending wrap joins the last column", 3, "", {0, 0}, "abc\u0301",
       {"a b c+U+0301"}, {0, 2}, true},
      {"VS16 widens a text-default emoji", 6, "", {0, 0}, "\u2764\uFE0F", {"W:\u2764+U+FE0F S"}, {0, 2}},
      {"VS16 without clustering attaches and keeps the width", 6, "", {0, 0}, "\u2764\uFE0F",
       {"\u2764+U+FE0F"}, {0, 1}, false, true, false},
      {"VS15 narrows a wide emoji and steps back", 6, "", {0, 0}, "\u231A\uFE0E", {"\u231A+U+FE0E"}, {0, 1}},
      {"VS16 on a base without a variation sequence is dropped", 6, "", {0, 0}, "A\uFE0F", {"A"}, {0, 1}},
      {"VS16 on a plain letter without clustering is dropped", 6, "", {0, 0}, "A\uFE0F", {"A"}, {0, 1}, false,
       true, false},
      {"VS16 at the last column moves the emoji to the next line", 6, "", {0, 5}, "\u2764\uFE0F",
       {". . . . . L|", "W:\u2764+U+FE0F S"}, {1, 2}},
      {"VS16 at the last column without auto-wrap stays narrow", 6, "", {0, 5}, "\u2764\uFE0F",
       {". . . . . \u2764+U+FE0F"}, {0, 5}, true, false},
      {"ZWJ family is one wide cell", 6, "", {0, 0}, "👨\u200D👩\u200D👧",
       {"W:👨+U+200D+U+1F469+U+200D+U+1F467 S"}, {0, 2}},
      {"ZWJ sequence without clustering stays apart", 8, "", {0, 0}, "👨\u200D👩\u200D👧",
       {"W:👨+U+200D S W:👩+U+200D S W:👧 S"}, {0, 6}, false, true, false},
      {"a flag pair is one wide cell, a third indicator starts another", 6, "", {0, 0}, "🇩🇪🇫",
       {"W:🇩+U+1F1EA S 🇫"}, {0, 3}},
      {"a Devanagari conjunct is one wide cell", 6, "", {0, 0}, "क्ष", {"W:क+U+094D+U+0937 S"}, {0, 2}},
      {"skin tone modifier joins a wide emoji", 6, "", {0, 0}, "👍🏽!", {"W:👍+U+1F3FD S !"}, {0, 3}},
      // Insert mode.
      {"insert shifts the row right", 8, "abcdef", {0, 2}, "X", {"a b X c d e f"}, {0, 3}, false, true, true,
       true},
      {"insert loses the last cell at the right edge", 6, "abcdef", {0, 2}, "X", {"a b X c d e"}, {0, 3}, false,
       true, true, true},
      {"insert blanks a wide character pushed past the edge", 6, "abcd中", {0, 1}, "X", {"a X b c d"}, {0, 2},
       false, true, true, true},
      {"insert inside a wide character blanks it", 8, "a中bc", {0, 2}, "X", {"a . X . b c"}, {0, 3}, false, true,
       true, true},
      {"insert of a wide character shifts by two", 8, "abcd", {0, 1}, "中", {"a W:中 S b c d"}, {0, 3}, false, true,
       true, true},
      {"insert at a wrapped wide character frees the leading spacer", 6, "abcde中", {1, 0}, "X",
       {"a b c d e _|", "X W:中 S"}, {1, 1}, false, true, true, true},
      // Character sets.
      {"DEC special graphics in G0", 8, "", {0, 0}, "lqkxa_", {"┌ ─ ┐ │ ▒ _"}, {0, 6}, false, true, true, false,
       kG0Graphics},
      {"SO and SI switch to G1 and back", 8, "", {0, 0}, "\x0elqk\x0f" "ab", {"┌ ─ ┐ a b"}, {0, 5}, false, true,
       true, false, kG1Graphics},
      {"DEC graphics leave non-ASCII alone", 8, "", {0, 0}, "q中", {"─ W:中 S"}, {0, 3}, false, true, true, false,
       kG0Graphics},
      {"DEC graphics map a lone character", 8, "", {0, 0}, "x\x1b[0mq", {"│ ─"}, {0, 2}, false, true, true, false,
       kG0Graphics},
  };
  for (const auto& c : cases) run_case(c);
}

TEST(Print, AsciiRunAtEightyColumns) {
  TestTerminal t(3, 80);
  t.grid().cursor.point = {0, 78};
  t.feed("abc");
  EXPECT_TRUE(t.cell(0, 79).is_wrapped());
  EXPECT_EQ(t.cell(0, 79).codepoint(), U'b');
  EXPECT_EQ(t.cell(1, 0).codepoint(), U'c');
  EXPECT_EQ(t.cursor(), (Point{1, 1}));
}

// Where two rows differ beyond what the tokens show: style and extras ids, marks and the row's
// bookkeeping. Empty when they agree.
std::string row_difference(const Row& a, const Row& b) {
  for (size_t i = 0; i < a.cells.size(); ++i) {
    if (a.cells[i].bits != b.cells[i].bits) return fmt::format("col {}: {:X} vs {:X}", i, a.cells[i].bits, b.cells[i].bits);
  }
  if (a.occupied != b.occupied) return fmt::format("occupied {} vs {}", a.occupied, b.occupied);
  if (a.has_extras != b.has_extras || a.has_styles != b.has_styles || a.has_placeholders != b.has_placeholders) {
    return "row flags";
  }
  return {};
}

// The same for rows of grids whose tables may number the same records differently: a cell's
// extras are compared by what they hold.
std::string row_difference(const Grid& ga, const Grid& gb, Line l) {
  const Row &a = ga[l], &b = gb[l];
  for (size_t i = 0; i < a.cells.size(); ++i) {
    const Square x = a.cells[i], y = b.cells[i];
    const Extras* ex = x.is_char_cell() ? ga.extras.get(x.extras_id()) : nullptr;
    const Extras* ey = y.is_char_cell() ? gb.extras.get(y.extras_id()) : nullptr;
    // A link without an id gets one of its own in each terminal.
    const auto same = [](const Extras& p, const Extras& q) {
      if (p.zerowidth != q.zerowidth || !p.hyperlink != !q.hyperlink) return false;
      return !p.hyperlink || p.hyperlink->uri == q.hyperlink->uri;
    };
    const bool same_extras = ex && ey ? same(*ex, *ey) : !ex && !ey;
    if ((x.bits & ~Square::kExtrasMask) != (y.bits & ~Square::kExtrasMask) || !same_extras) {
      const auto text = [](const Extras* e) {
        if (!e) return std::string("none");
        std::string out = e->hyperlink ? e->hyperlink->uri : "";
        for (const char32_t c : e->zerowidth) out += fmt::format(" {:X}", uint32_t(c));
        return out;
      };
      return fmt::format("col {}: {:X} [{}] vs {:X} [{}]", i, x.bits, text(ex), y.bits, text(ey));
    }
  }
  if (a.occupied != b.occupied) return fmt::format("occupied {} vs {}", a.occupied, b.occupied);
  if (a.has_extras != b.has_extras || a.has_styles != b.has_styles || a.has_placeholders != b.has_placeholders) {
    return "row flags";
  }
  return {};
}

// Two terminals fed the same text two ways show the same screen: cursor, pending wrap, and the
// first four lines (from the top of the history) cell by cell.
void expect_same_screen(TestTerminal& a, TestTerminal& b, const std::string& where) {
  ASSERT_EQ(wide_invariant_violation(a.grid()), "") << where;
  ASSERT_EQ(a.cursor(), b.cursor()) << where;
  ASSERT_EQ(a.grid().cursor.pending_wrap, b.grid().cursor.pending_wrap) << where;
  for (Line l = a.grid().topmost_line(); l < 4; ++l) {
    ASSERT_EQ(row_tokens(a.grid(), l), row_tokens(b.grid(), l)) << where << " line " << l;
    ASSERT_EQ(row_difference(a.grid(), b.grid(), l), "") << where << " line " << l;
  }
}

// What is wrong with a row's style log, which must name the style ids of its cells in order while
// the row keeps it (the per-cell path ends the log; the run paths keep it). Empty when it holds.
std::string style_log_violation(const Row& row) {
  if (!row.styles_logged) return {};
  std::vector<uint16_t> ids;
  for (size_t i = 0; i < row.occupied; ++i) {
    const uint16_t id = row.cells[i].style_id();
    if (id != 0 && (ids.empty() || ids.back() != id)) ids.push_back(id);
  }
  const std::span<const uint16_t> logged = row.logged_styles();
  if (!std::equal(ids.begin(), ids.end(), logged.begin(), logged.end())) {
    return fmt::format("log {} vs cells {}", fmt::join(logged, " "), fmt::join(ids, " "));
  }
  return {};
}

// The vector stores end a run with a block that overlaps the one before it, and runs on fresh
// cells take their own paths by the pen and the style the row was cleared in: runs of every
// length, from several columns (the last one too), over older text, with each pen on rows cleared
// in each, must give exactly what input gives, the row's flags and damage included, and keep the
// row's style log true.
TEST(Print, AsciiRunsOfEveryLengthMatchInput) {
  std::string text;
  for (size_t i = 0; i < 90; ++i) text += char('!' + i % 94);
  // SGR and OSC 8 that set the pen: none, a style, a style and a link (an extras id).
  const std::string pens[] = {"\x1b[0m\x1b]8;;\x1b\\", "\x1b[1m\x1b]8;;\x1b\\",
                              "\x1b[1;31m\x1b]8;;https://example.com/\x1b\\"};
  for (const size_t cols : {80u, 23u}) {
    for (const std::string& clear_pen : {pens[0], pens[1]}) {
      for (const std::string& pen : pens) {
        TestTerminal bulk(2, cols, 0), one(2, cols, 0);
        const Grid& bulk_grid = bulk.term.grid;
        const Grid& one_grid = one.term.grid;
        for (size_t len = 1; len <= text.size(); ++len) {
          for (const size_t col : {size_t(0), size_t(3), cols - 17, cols - 1}) {
            for (auto* t : {&bulk, &one}) {
              // The line feed scrolls, which clears the new row in the clearing pen's style.
              t->feed(clear_pen);
              t->term.carriage_return();
              t->term.linefeed();
              t->grid().cursor.point.column = Column(col);
              t->feed(pen);
              t->term.damage.reset();
            }
            // The first run lands on a cleared row, the second on what the first wrote.
            for (const size_t at : {size_t(0), len / 2}) {
              const std::string_view run = std::string_view(text).substr(at, len - at);
              if (run.empty()) continue;
              bulk.term.print_ascii(run);
              for (const char ch : run) one.term.input(char32_t(ch));
              const std::string where = fmt::format("cols {} clear pen {} pen {} len {} col {} at {}", cols,
                                                    clear_pen.size(), pen.size(), len, col, at);
              ASSERT_EQ(bulk.cursor(), one.cursor()) << where;
              ASSERT_EQ(bulk_grid.cursor.pending_wrap, one_grid.cursor.pending_wrap) << where;
              for (Line l = 0; l < 2; ++l) {
                const Row& a = bulk_grid[l];
                const Row& b = one_grid[l];
                ASSERT_EQ(row_difference(a, b), "") << where << " line " << l;
                ASSERT_EQ(style_log_violation(a), "") << where << " line " << l;
                ASSERT_EQ(bulk.term.damage.lines[size_t(l)].damaged, one.term.damage.lines[size_t(l)].damaged)
                    << where << " line " << l;
              }
              for (auto* t : {&bulk, &one}) {
                t->term.carriage_return();
                t->grid().cursor.point.column = Column(col);
              }
            }
          }
        }
      }
    }
  }
}

TEST(Print, TemplateStyleAndRowFlags) {
  TestTerminal t(3, 10);
  t.feed("plain");
  EXPECT_FALSE(t.grid()[0].has_styles) << "default style must leave has_styles clear";
  EXPECT_EQ(t.cell(0, 0).style_id(), 0u);

  Style bold;
  bold.flags = 0x0002;
  t.grid().cursor.set_style(bold);
  t.feed("\r\nbold中");
  const uint16_t id = t.cell(1, 0).style_id();
  EXPECT_NE(id, 0u);
  EXPECT_TRUE(t.grid()[1].has_styles);
  EXPECT_EQ(t.cell(1, 4).style_id(), id);
  EXPECT_EQ(t.cell(1, 5).style_id(), id) << "the spacer carries the style";
  EXPECT_EQ(t.grid().styles.size(), 2u) << "interned once per change, not per character";
}

TEST(Print, PlaceholderMarksItsRow) {
  TestTerminal t(3, 4);
  t.grid().cursor.point = {0, 3};
  t.feed("a\U0010EEEE");
  EXPECT_FALSE(t.grid()[0].has_placeholders);
  EXPECT_TRUE(t.grid()[1].has_placeholders);
}

// A flood of combining marks on one cell must not grow without bound.
TEST(Print, ZeroWidthCodePointsPerCellAreCapped) {
  log::LogCapture capture(log::Level::warn);
  TestTerminal t(3, 10);
  std::string text = "a";
  for (int i = 0; i < 100; ++i) text += "\u0301";
  t.feed(text);
  const Extras* e = t.grid().extras.get(t.cell(0, 0).extras_id());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->zerowidth.size(), Grid::kMaxZerowidthPerCell);
  EXPECT_EQ(capture.count("zero-width", log::Level::warn), 1u);
  EXPECT_EQ(t.cursor(), (Point{0, 1}));
}

// Attaching remembers which record a (record, code point) pair led to. Once a sweep frees that
// record and its id is handed to another, the same pair must find its own record again.
TEST(Print, AttachAfterTheRecordsIdWasReused) {
  TestTerminal t(4, 10);
  t.feed("a\u0301a\u0301");  // the second finds the record the first made
  const uint16_t first = t.cell(0, 0).extras_id();
  ASSERT_NE(first, 0);
  ASSERT_EQ(t.cell(0, 1).extras_id(), first);
  t.feed("\x1b[Hzz");
  ASSERT_EQ(t.grid().reclaim_extras(), 1u);
  t.feed("\x1b[2;1Hb\u0302");
  ASSERT_EQ(t.cell(1, 0).extras_id(), first);  // the freed id, now another record
  t.feed("\x1b[3;1Hc\u0301\x1b[4;1Hd\u0302");
  EXPECT_EQ(t.row(1), "b\u0302");
  EXPECT_EQ(t.row(2), "c\u0301");
  EXPECT_EQ(t.row(3), "d\u0302");
  EXPECT_EQ(t.cell(3, 0).extras_id(), first);
}

TEST(Print, InvalidUtf8PrintsReplacement) {
  TestTerminal t(3, 10);
  t.feed("a\xC3(b");
  EXPECT_EQ(t.row(0), "a\uFFFD(b");
}

// The run paths must give exactly what input gives code point by code point.
TEST(Print, RunPathsMatchInputOneByOne) {
  log::LogCapture quiet(log::Level::warn);  // the cap's warnings are expected here
  const std::vector<char32_t> pool = {
      U'a', U'b', U'~', U' ', 0xE9, 0xAD, 0x4E2D, 0x6587, 0x3000, 0xFF21, 0x0301, 0x0308, 0x200D, 0xFE0F,
      0xFE0E, 0x2764, 0x231A, 0x1F600, 0x1F468, 0x1F469, 0x1F3FD, 0x1F1E9, 0x1F1EA, 0x0915, 0x094D, 0x0937,
      0x093F, 0x0627, 0x064E, 0x1100, 0x1161, 0x11A8, 0x10EEEE, 0x200B, 0xE0001,
      // Pictographs of both widths and Hangul syllables, back to back in the lone-cluster runs.
      0x1F321, 0x1F44D, 0x1F9D1, 0xAC00, 0xAC01,
  };
  std::mt19937 rng(12345);
  for (const size_t cols : {1u, 2u, 3u, 5u, 37u}) {
    for (const bool cluster : {true, false}) {
      for (const bool wrap : {true, false}) {
        for (const bool decorated : {false, true}) {
          TestTerminal bulk(4, cols, 50);
          TestTerminal one(4, cols, 50);
          for (auto* t : {&bulk, &one}) {
            t->term.mode.set(TerminalMode::GraphemeCluster, cluster);
            t->term.mode.set(TerminalMode::LineWrap, wrap);
            // A style and a link: cells then carry ids from the template before any join.
            if (decorated) t->feed("\x1b[1;31m\x1b]8;;https://example.com/\x1b\\");
          }
          // Fixed runs first: clusters that reach the per-cell cap of zero-width code points.
          const std::u32string fixed[] = {
              U"e" + std::u32string(40, 0x0301) + U"x́",
              U"👨" + std::u32string(40, 0x200D) + U"👩",
              U"❤" + std::u32string(35, 0xFE0F) + U"🇩🇪🇩",
          };
          for (int round = 0; round < 300; ++round) {
            std::u32string run;
            if (size_t(round) < std::size(fixed)) {
              run = fixed[round];
            } else {
              const size_t len = 1 + rng() % 40;
              for (size_t i = 0; i < len; ++i) run += pool[rng() % pool.size()];
            }
            bulk.term.print_codepoints(std::span<const char32_t>(run.data(), run.size()));
            for (char32_t c : run) one.term.input(c);
            // Move around so runs land on old text, also on wide characters.
            const unsigned op = rng() % 6;
            for (auto* t : {&bulk, &one}) {
              if (op == 0) t->term.carriage_return();
              if (op == 1) t->term.linefeed();
              if (op == 2) t->term.backspace();
            }
            std::string hex;
            for (char32_t c : run) hex += fmt::format(" {:X}", uint32_t(c));
            const std::string where = fmt::format("cols {} cluster {} wrap {} decorated {} round {} op {} run{}", cols,
                                                  cluster, wrap, decorated, round, op, hex);
            ASSERT_NO_FATAL_FAILURE(expect_same_screen(bulk, one, where));
            for (size_t l = 0; l < 4; ++l) {
              ASSERT_EQ(bulk.term.damage.lines[l].damaged, one.term.damage.lines[l].damaged) << where << " line " << l;
            }
            bulk.term.damage.reset();
            one.term.damage.reset();
          }
          EXPECT_EQ(wide_invariant_violation(bulk.grid()), "") << cols;
        }
      }
    }
  }
}

// Runs back to back, as the parser hands them over between controls: a run that starts at a
// pending wrap, fills a row to its end or goes on into the next (a recycled row once the history
// is full) must give what input gives, with and without auto-wrap, plain and in a style.
TEST(Print, AsciiRunsBackToBackMatchInput) {
  std::mt19937 rng(77);
  std::string text;
  for (size_t i = 0; i < 64; ++i) text += char('!' + rng() % 94);
  for (const bool wrap : {true, false}) {
    for (const bool styled : {false, true}) {
      TestTerminal bulk(3, 13, 4), one(3, 13, 4);
      for (auto* t : {&bulk, &one}) {
        t->term.mode.set(TerminalMode::LineWrap, wrap);
        if (styled) t->feed("\x1b[1;33m");
      }
      for (int round = 0; round < 400; ++round) {
        const std::string_view run = std::string_view(text).substr(rng() % 40, 1 + rng() % 24);
        bulk.term.print_ascii(run);
        for (const char ch : run) one.term.input(char32_t(ch));
        if (rng() % 5 == 0) {
          for (auto* t : {&bulk, &one}) t->term.carriage_return_linefeed();
        }
        const std::string where = fmt::format("wrap {} styled {} round {} run {}", wrap, styled, round, run);
        ASSERT_EQ(bulk.cursor(), one.cursor()) << where;
        ASSERT_EQ(bulk.grid().cursor.pending_wrap, one.grid().cursor.pending_wrap) << where;
        for (Line l = bulk.grid().topmost_line(); l < 3; ++l) {
          ASSERT_EQ(row_difference(bulk.grid()[l], one.grid()[l]), "") << where << " line " << l;
        }
      }
    }
  }
}

// Prints `run` into `bulk` as one run and into `one` character by character, and says where they
// then differ: the cursor, a row or a row's style log. Rows are read through the const grid: the
// mutable one ends the log of each row it hands out. Empty when they agree.
std::string print_both_difference(TestTerminal& bulk, TestTerminal& one, std::string_view run) {
  bulk.term.print_ascii(run);
  for (const char ch : run) one.term.input(char32_t(ch));
  const Grid& bulk_grid = bulk.term.grid;
  const Grid& one_grid = one.term.grid;
  if (bulk.cursor() != one.cursor() || bulk_grid.cursor.pending_wrap != one_grid.cursor.pending_wrap) return "cursor";
  for (Line l = bulk_grid.topmost_line(); l < Line(bulk_grid.screen_lines); ++l) {
    std::string diff = row_difference(bulk_grid[l], one_grid[l]);
    if (diff.empty()) diff = style_log_violation(bulk_grid[l]);
    if (!diff.empty()) return fmt::format("line {}: {}", l, diff);
  }
  return {};
}

// A run longer than the rest of the row wraps row by row while the next row is fresh: runs from
// any line and column, onto rows cleared and rows with text (in the middle of the screen, where
// the line feed scrolls nothing), with and without auto-wrap, in pens with and without ids, must
// give what input gives, the style logs included.
TEST(Print, WrappingAsciiRunsMatchInput) {
  std::mt19937 rng(31);
  std::string text;
  for (size_t i = 0; i < 40; ++i) text += char('!' + rng() % 94);
  const std::string pens[] = {"\x1b[0m", "\x1b[1;32m", "\x1b[44m", "\x1b[0m\x1b]8;;https://example.com/\x1b\\"};
  for (const bool wrap : {true, false}) {
    TestTerminal bulk(5, 11, 3), one(5, 11, 3);
    for (int round = 0; round < 600; ++round) {
      const Point at{Line(rng() % 5), Column(rng() % 11)};
      const std::string& clear_pen = pens[rng() % 3];
      const std::string& pen = pens[rng() % 4];
      const bool recycle = rng() % 4 == 0;
      const bool erase_below = rng() % 2 == 0;
      const std::string_view run = std::string_view(text).substr(rng() % 8, 2 + rng() % 30);
      for (auto* t : {&bulk, &one}) {
        t->term.mode.set(TerminalMode::LineWrap, true);
        if (recycle) t->feed(clear_pen + "\r\n");  // at the bottom, a row cleared in that pen
        t->feed(clear_pen);
        t->grid().cursor.point = at;
        t->grid().cursor.pending_wrap = false;
        if (erase_below) t->feed("\x1b[J");
        t->term.mode.set(TerminalMode::LineWrap, wrap);
        t->feed(pen);
      }
      const std::string where = fmt::format("wrap {} round {} at {},{} run {}", wrap, round, at.line, at.column, run);
      ASSERT_EQ(print_both_difference(bulk, one, run), "") << where;
    }
  }
}

// Coloured words one after another fill a row's style log past its first sizes: words right
// after the written cells, after a gap, in the pen of the word before, on rows cleared in a
// style and on rows whose log has ended must give what input gives, the log naming the cells'
// styles in order.
TEST(Print, ColouredWordsKeepTheStyleLogTrue) {
  std::mt19937 rng(5);
  TestTerminal bulk(3, 80, 2), one(3, 80, 2);
  std::string pen;
  for (int round = 0; round < 3000; ++round) {
    const unsigned op = rng() % 16;
    std::string control;
    if (op == 0) control = "\r\n";
    if (op == 1) control = "\x1b[2C";  // a gap before the next word
    if (op == 2) control = "\r";       // over written cells: the log ends
    if (op == 3) control = "\x1b[44m\r\n\x1b[0m";  // a row cleared in a style
    if (op >= 4 && op < 13) pen = fmt::format("\x1b[38;5;{}m", rng() % 64);
    if (op == 13) pen = "\x1b[0m";
    const std::string word(1 + rng() % 4, char('a' + rng() % 26));
    for (auto* t : {&bulk, &one}) t->feed(control + pen);
    ASSERT_EQ(print_both_difference(bulk, one, word), "") << fmt::format("round {} op {} word {}", round, op, word);
  }
}

TEST(Print, AsciiRunMatchesInputOverWideCharacters) {
  for (const size_t cols : {1u, 4u, 7u}) {
    TestTerminal bulk(3, cols, 20), one(3, cols, 20);
    const std::string ascii = "hello, world ~ 0123456789";
    for (int round = 0; round < 40; ++round) {
      for (auto* t : {&bulk, &one}) {
        t->feed("中文\r");
        t->grid().cursor.point.column = Column(round % cols);
      }
      const std::string run = ascii.substr(0, 1 + round % ascii.size());
      bulk.term.print_ascii(run);
      for (char ch : run) one.term.input(char32_t(ch));
      ASSERT_EQ(bulk.cursor(), one.cursor()) << round;
      for (Line l = bulk.grid().topmost_line(); l < 3; ++l) {
        ASSERT_EQ(row_tokens(bulk.grid(), l), row_tokens(one.grid(), l)) << round << " line " << l;
      }
    }
  }
}

// Letters with combining marks go a cluster at a time, by a cache of whole clusters' records:
// text fed whole, split at every byte and code point by code point through input must give the
// same cells. The pieces start marks at the start of a row, after a double-width character and at
// the right edge, run past the three marks a cluster key holds, change the width (selectors, ZWJ
// sequences, flags), and records are swept and their ids reused between rounds.
// A join whose record the table lacks is made in the run loop only where the per-cell path makes
// it at once: when a sweep is due first, or no id is free, the join goes that path's way. The
// letters at a row's start (after a wrap) reach their marks without the loop's letter path.
TEST(Print, NewRecordsOfJoinsMatchInputNearASweepAndWhenFull) {
  log::LogCapture quiet(log::Level::warn);
  struct Case {
    const char* name;
    uint32_t allocs_left;  // new records before a sweep is due
    bool full;             // every id taken, and the last sweep left it so
  };
  const Case cases[] = {
      {"far from a sweep", 1000, false},
      {"sweep due before the first", 0, false},
      {"sweep due before the second", 1, false},
      {"sweep due midway", 5, false},
      {"full table", 1000, true},
  };
  const std::u32string text = U"abcde\u0301\u0302fghi\u0303\U0001F468\U0001F3FD\u200D\U0001F680jklm\u0304\u0305"
                              U"\U0001F1E9\U0001F1EAnopq\u0306";
  std::string utf8_text;
  for (const char32_t ch : text) utf8::append(utf8_text, ch);
  for (const Case& c : cases) {
    // The text also as bytes, which the terminal decodes as it prints them.
    TestTerminal bulk(3, 4, 0), one(3, 4, 0), bytes(3, 4, 0);
    for (auto* t : {&bulk, &one, &bytes}) {
      t->term.mode.set(TerminalMode::GraphemeCluster, true);
      ExtrasTable& x = t->grid().extras;
      if (c.full) {
        for (char32_t i = 0; x.has_room(); ++i) ASSERT_NE(x.alloc_appended(0, 0x10000 + i), 0);
        x.full_at_last_sweep = true;
      }
      x.allocs_since_sweep = x.sweep_threshold - c.allocs_left;
    }
    bulk.term.print_codepoints(std::span<const char32_t>(text.data(), text.size()));
    for (const char32_t ch : text) one.term.input(ch);
    bytes.feed(utf8_text);
    for (auto* t : {&bulk, &bytes}) {
      const ExtrasTable &a = t->grid().extras, &b = one.grid().extras;
      // A letter's marks written whole leave no records of its first marks behind.
      EXPECT_LE(a.allocs_since_sweep, b.allocs_since_sweep) << c.name;
      EXPECT_LE(a.live(), b.live()) << c.name;
      EXPECT_EQ(a.dropped.count, b.dropped.count) << c.name;
      if (c.full) {
        EXPECT_GT(a.dropped.count, 0u) << c.name;
      }
      EXPECT_EQ(t->cursor(), one.cursor()) << c.name;
      for (Line l = 0; l < 3; ++l) {
        EXPECT_EQ(row_tokens(t->grid(), l), row_tokens(one.grid(), l)) << c.name << " line " << l;
        EXPECT_EQ(row_difference(t->grid(), one.grid(), l), "") << c.name << " line " << l;
      }
    }
  }
}

// Code points one by one through input; the controls and escapes (each ended by D or m) through
// the parser.
void input_one_by_one(TestTerminal& one, const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const size_t len = std::max<size_t>(1, utf8::sequence_length(uint8_t(text[i])));
    if (uint8_t(text[i]) >= 0x80) {
      one.term.input(decode_utf8(text.substr(i, len))[0]);
    } else if (text[i] == '\x1b') {
      const size_t stop = text.find_first_of("Dm", i);
      one.feed(std::string_view(text).substr(i, stop + 1 - i));
      i = stop + 1;
      continue;
    } else if (uint8_t(text[i]) < 0x20) {
      one.feed(std::string_view(text).substr(i, 1));
    } else {
      one.term.input(char32_t(text[i]));
    }
    i += len;
  }
}

// Letters' marks in a full table, decoded as the terminal prints them: a mark whose record the
// table holds goes on, any other is dropped and the marks after it go on without it, on every
// letter of the text and not only the first that found no room, across rows, in a style and
// split anywhere, as input takes them one by one.
TEST(Print, MarksPastAFullTableMatchInputWholeAndSplit) {
  log::LogCapture quiet(log::Level::warn);
  const std::string text =
      "a\u0301\u0302\u0303b\u0302\u0301c\u0304de\u0301\u0303f\u0302g\u0303\u0301\u0302h\u0301i\u0302\u0302"
      "\r\nj\u0301\u0303\u0304kl\u0302\u0301m\u0301\u0303\x1b[1mn\u0301\u0302o\u0303\x1b[0mp\u0301q\u0302\u0303";
  const std::u32string marks[] = {U"\u0301", U"\u0301\u0303", U"\u0302", U"\u0303\u0301"};
  for (const size_t cols : {4u, 7u, 80u}) {
    TestTerminal whole(3, cols, 5), split(3, cols, 5), one(3, cols, 5);
    for (auto* t : {&whole, &split, &one}) {
      t->term.mode.set(TerminalMode::GraphemeCluster, true);
      ExtrasTable& x = t->grid().extras;
      for (const std::u32string& m : marks) {
        uint16_t id = 0;
        for (const char32_t c : m) ASSERT_NE(id = x.alloc_appended(id, c), 0);
      }
      for (char32_t i = 0; x.has_room(); ++i) ASSERT_NE(x.alloc_appended(0, 0x10000 + i), 0);
      x.full_at_last_sweep = true;
      x.allocs_since_sweep = 0;
      x.sweep_threshold = 1000000;
    }
    whole.feed(text);
    for (const char ch : text) split.feed(std::string_view(&ch, 1));
    input_one_by_one(one, text);
    EXPECT_GT(one.grid().extras.dropped.count, 0u) << cols;
    for (auto* t : {&whole, &split}) {
      EXPECT_EQ(t->grid().extras.dropped.count, one.grid().extras.dropped.count) << cols;
      EXPECT_EQ(t->cursor(), one.cursor()) << cols;
      for (Line l = -Line(one.grid().history_size()); l < 3; ++l) {
        EXPECT_EQ(row_tokens(t->grid(), l), row_tokens(one.grid(), l)) << cols << " line " << l;
        EXPECT_EQ(row_difference(t->grid(), one.grid(), l), "") << cols << " line " << l;
      }
    }
  }
}

// A cluster's joins are looked up whole, by their code points, and the answer is kept. Wherever
// a kept answer could be wrong (the cell cannot widen, its id was freed and handed to another
// record, another terminal's table, a link on the cell, a selector the base does not take,
// clustering off), the run must still give what input gives.
TEST(Print, WholeClusterJoinsMatchInputWhereAKeptAnswerCouldBeStale) {
  const std::u32string flag = U"\U0001F1E9\U0001F1EA", tone = U"\U0001F466\U0001F3FD",
                       zwj = U"\U0001F468\U0001F3FD\u200D\U0001F680";
  struct Step {
    std::string feed;    // bytes through the parser, to both terminals
    std::u32string run;  // then printed as one run, and code point by code point
    bool reclaim = false;
  };
  struct Case {
    const char* name;
    size_t columns;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"the same clusters twice", 20, {{"", flag + tone + zwj + U"a" + flag + tone + zwj}}},
      // A narrow base that a ZWJ sequence widens: with the base in the last column, the cell
      // moves to the next row.
      {"a join that widens the last column", 5,
       {{"", U"ab\u2764\u200D\U0001F525" + flag}, {"\r\n", U"abcd\u2764\u200D\U0001F525" + flag}}},
      {"joins over a wide character", 6, {{"", U"中中中"}, {"\r", U"a" + flag + U"b" + flag}}},
      {"the record freed and its id handed to another", 10,
       {{"", flag + zwj}, {"\x1b[H\x1b[2K", U"", true}, {"", U"x\u0301y\u0302"}, {"\r\n", zwj + flag}}},
      {"in a link", 10, {{"\x1b]8;;https://example.com/\x1b\\", flag + tone}, {"\x1b]8;;\x1b\\", flag + tone}}},
      {"selectors", 10, {{"", U"\u2764\uFE0Fa\uFE0F\U0001F600\uFE0E\u2764\uFE0F"}}},
      // A pair the cache knows, with the base at or next to the last column: a flag's first half
      // there cannot widen and goes on to the next row; an emoji and its tone just fit.
      {"known pairs at the edge", 5,
       {{"", flag + tone}, {"\r\n", U"abcd" + flag + U"x"}, {"\r\n", U"abc" + tone + flag + flag},
        {"\r\n", flag + U"ab" + flag + U"xyzw"}}},
      {"a known pair after a move", 6,
       {{"", flag + tone}, {"\x1b[1;4H", tone}, {"\x1b[2;1H", U"🇩🇪🇩" + tone}}},
      {"more joins than are looked up at once", 12,
       {{"", U"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466" + tone}}},
      {"clustering off", 10, {{"\x1b[?2027l", flag + tone + zwj}}},
  };
  for (const Case& c : cases) {
    // Another terminal first: its records take other ids than the ones below.
    TestTerminal other(3, c.columns, 0);
    other.feed("\u00e9\u0301");
    other.term.print_codepoints(std::span<const char32_t>(zwj.data(), zwj.size()));
    other.term.print_codepoints(std::span<const char32_t>(flag.data(), flag.size()));
    // The runs also as bytes, which the terminal decodes as it prints them.
    TestTerminal bulk(3, c.columns, 0), one(3, c.columns, 0), bytes(3, c.columns, 0);
    for (const Step& s : c.steps) {
      for (auto* t : {&bulk, &one, &bytes}) {
        t->feed(s.feed);
        if (s.reclaim) t->grid().reclaim_extras();
      }
      bulk.term.print_codepoints(std::span<const char32_t>(s.run.data(), s.run.size()));
      for (const char32_t ch : s.run) one.term.input(ch);
      std::string run;
      for (const char32_t ch : s.run) utf8::append(run, ch);
      bytes.feed(run);
    }
    for (auto* t : {&bulk, &bytes}) {
      EXPECT_EQ(t->cursor(), one.cursor()) << c.name;
      EXPECT_EQ(t->grid().cursor.pending_wrap, one.grid().cursor.pending_wrap) << c.name;
      EXPECT_EQ(wide_invariant_violation(t->grid()), "") << c.name;
      for (Line l = 0; l < 3; ++l) {
        EXPECT_EQ(row_tokens(t->grid(), l), row_tokens(one.grid(), l)) << c.name << " line " << l;
        EXPECT_EQ(row_difference(t->grid(), one.grid(), l), "") << c.name << " line " << l;
      }
    }
  }
  // A flag is two cells; with clustering on the pair joins into one.
  TestTerminal t(2, 10, 0);
  t.term.print_codepoints(std::span<const char32_t>(flag.data(), flag.size()));
  EXPECT_EQ(row_tokens(t.grid(), 0), (std::vector<std::string>{"W:\U0001F1E9+U+1F1EA", "S"}));
}

TEST(Print, LettersWithMarksMatchInputWholeAndSplit) {
  log::LogCapture quiet(log::Level::warn);
  const std::vector<std::string> pieces = {
      "a", "b", "z", " ", "\u00e9", "\u03b1", "\u0416", "\u0301", "\u0301", "\u0308", "\u0323", "\u0300",
      "\u0483", "\u1ab0", "\u20d7", "\u200c", "\u0301\u0308\u0323\u0300\u0301", "\ufe0f", "\ufe0e", "\u200d",
      "\u4e2d", "\u2764", "\U0001F44D", "\U0001F3FD", "\U0001F1E9\U0001F1EA", "\u0915\u094d", "\u1100",
      "\r\n", "\r", "\x1b[2D", "\x1b[1;31m", "\x1b[0m",
  };
  std::mt19937 rng(2024);
  for (const size_t cols : {1u, 2u, 5u, 13u, 80u}) {
    for (const bool wrap : {true, false}) {
      TestTerminal whole(4, cols, 3), split(4, cols, 3), one(4, cols, 3);
      for (auto* t : {&whole, &split, &one}) {
        t->term.mode.set(TerminalMode::GraphemeCluster, true);
        t->term.mode.set(TerminalMode::LineWrap, wrap);
      }
      for (int round = 0; round < 40; ++round) {
        // Mostly letters and marks, so that clusters repeat and are found in the cache.
        std::string text;
        for (size_t i = 0, n = 20 + rng() % 200; i < n; ++i) {
          const size_t k = rng() % 4 != 0 ? rng() % 16 : rng() % pieces.size();
          text += pieces[k];
        }
        whole.feed(text);
        for (const char ch : text) split.feed(std::string_view(&ch, 1));
        input_one_by_one(one, text);
        for (auto* other : {&split, &one}) {
          const std::string where = fmt::format("cols {} wrap {} round {} {}", cols, wrap, round,
                                                other == &split ? "split" : "one by one");
          ASSERT_EQ(whole.cursor(), other->cursor()) << where;
          ASSERT_EQ(whole.grid().cursor.pending_wrap, other->grid().cursor.pending_wrap) << where;
          for (Line l = whole.grid().topmost_line(); l < 4; ++l) {
            ASSERT_EQ(row_tokens(whole.grid(), l), row_tokens(other->grid(), l)) << where << " line " << l;
            ASSERT_EQ(row_difference(whole.grid(), other->grid(), l), "") << where << " line " << l;
          }
        }
        ASSERT_EQ(wide_invariant_violation(whole.grid()), "") << cols;
        // Every few rounds the screen is cleared and the records swept: ids come back for others.
        if (round % 5 == 4) {
          for (auto* t : {&whole, &split, &one}) {
            t->feed("\x1b[2J\x1b[3J\x1b[H");
            t->grid().reclaim_extras();
          }
        }
      }
    }
  }
}

// REP goes through the run paths: it must leave what printing the character that many times one
// by one leaves, for every kind of character, in every mode that changes printing, from a pending
// wrap, over old text and past the end of the history.
TEST(Print, RepeatMatchesInputOneByOne) {
  log::LogCapture quiet(log::Level::warn);
  const char32_t chars[] = {U'x', U' ', U'~', 0xE9, 0x4E2D, 0x0301, 0x200D, 0x1F600, 0x1F3FD, 0x1F1E9, 0xFE0F, 0x0915};
  const uint16_t counts[] = {0, 1, 2, 7, 13, 1023, 1024, 1025, 4000};
  for (const char32_t c : chars) {
    for (const uint16_t count : counts) {
      for (int mode = 0; mode < 5; ++mode) {
        TestTerminal rep(4, 13, 6), one(4, 13, 6);
        for (auto* t : {&rep, &one}) {
          t->feed("ab\xe4\xb8\xad" "cdefghijklmnopq\x1b[1;3H");
          if (mode == 1) t->term.mode.set(TerminalMode::LineWrap, false);
          if (mode == 2) t->term.mode.set(TerminalMode::Insert, true);
          if (mode == 3) t->feed("\x1b(0\x1b[1;31m");
          if (mode == 4) t->term.mode.set(TerminalMode::GraphemeCluster, false);
          t->term.input(c);
        }
        rep.term.repeat_preceding_char(c, count);
        for (uint32_t i = 0; i < count; ++i) one.term.input(c);
        const std::string where = fmt::format("U+{:X} x{} mode {}", uint32_t(c), count, mode);
        ASSERT_NO_FATAL_FAILURE(expect_same_screen(rep, one, where));
      }
    }
  }
}

// Marks of the combining block are looked up ahead of their letters once the table's index has
// outgrown the caches. Text of every length, ending anywhere in a letter's marks, four marks and
// more, marks after other marks and after no letter: the cells are those of a small table.
TEST(Print, LettersWithMarksIntoALargeIndexAreWrittenAsIntoASmallOne) {
  log::LogCapture quiet(log::Level::warn);
  const std::vector<std::string> pieces = {"a", "q", " ", "\u0301", "\u0308", "\u036f", "\u0300", "\u0483",
                                           "\u4e2d", "\U0001F44D", "\u200d", "\ufe0f", "\r\n", "\x1b[1;31m"};
  TestTerminal large(4, 13, 3), small(4, 13, 3);
  for (auto* t : {&large, &small}) t->term.mode.set(TerminalMode::GraphemeCluster, true);
  ExtrasTable& x = large.grid().extras;
  for (uint64_t k = 1; x.marks_index_cold() == false; ++k) ASSERT_NE(x.alloc_marks((0x0400 + k % 0x100) | (k / 0x100) << 16), 0);
  // The index keeps its size when its records go.
  large.grid().reclaim_extras();
  ASSERT_TRUE(x.marks_index_cold());
  ASSERT_FALSE(small.grid().extras.marks_index_cold());
  std::mt19937 rng(77);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    for (size_t i = 0, n = 1 + rng() % 40; i < n; ++i) text += pieces[rng() % 3 != 0 ? 3 + rng() % 4 : rng() % pieces.size()];
    for (auto* t : {&large, &small}) t->feed(text);
    ASSERT_EQ(large.cursor(), small.cursor()) << round;
    for (Line l = large.grid().topmost_line(); l < 4; ++l) {
      ASSERT_EQ(row_tokens(large.grid(), l), row_tokens(small.grid(), l)) << round << " line " << l;
    }
  }
}

// The terminal decodes text itself where it can: whatever mix of characters, malformed bytes,
// controls and mode changes arrives, and however the reads cut it (mid-character, between a letter
// and its marks, within a ZWJ sequence), the screen must be what the same bytes give one at a time,
// where each character reaches the terminal decoded by the parser.
TEST(Print, TextDecodedByTheTerminalMatchesBytesOneAtATime) {
  log::LogCapture quiet(log::Level::warn);
  const std::vector<std::string> pieces = {
      // Words and letters under marks of the block, its last (U+036F) and the letter after it.
      "a", "q", " ", "~", "word ", "\u0301", "\u0300", "\u0340", "\u036f", "\u0370", "\u0301\u0308\u0323\u0300",
      // Marks of other blocks, letters of two bytes, a C1 control in UTF-8.
      "\u0483", "\u20d7", "\u00e9", "\u00ad", "\u0416", "\xc2\x85",
      // Emoji with tones, a ZWJ sequence, flags and a lone regional indicator, selectors.
      "\U0001F466\U0001F3FD", "\U0001F468\U0001F3FB\u200d\U0001F4BB", "\U0001F468\u200d\u2695", "\U0001F1E9\U0001F1EA",
      "\U0001F1E6", "\u2764\ufe0f", "\u2764", "\ufe0f", "\ufe0e", "\u200d", "\U0001F3FD", "\u4e2d", "\u0915\u094d",
      // After a tone, a character whose first two bytes are a ZWJ's.
      "\U0001F466\U0001F3FD\u2020",
      // A tone or a flag's half after a pair, and after a letter of four bytes that takes none.
      "\U0001F466\U0001F3FD\U0001F3FE", "\U0001F1E9\U0001F1EA\U0001F1EB", "\U00010400\U0001F3FD",
      // Beyond the flat tables: a tag, the image placeholder, planes 2 and 4.
      "\U000E0001", "\U0010EEEE", "\U00020000", "\U00040000",
      // Malformed: a lone lead byte, a cut character, a surrogate, past U+10FFFF, overlong, 0xFF,
      // four-byte forms with a stray byte in each place, an overlong one.
      "\xcc", "\xe4\xb8", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc0\xaf", "\xff", "\xf0\x9f\x41\x80",
      "\xf0\x9f\x98\x41", "\xf0\x41\x98\x80", "\xf8\x9f\x98\x80", "\xf0\x8f\xbf\xbf",
      // Controls, moves, a colour, a link, REP, insert mode, auto-wrap, the DEC graphics set.
      "\r\n", "\r", "\b", "\x1b[3D", "\x1b[2;4H", "\x1b[31m", "\x1b[0m", "\x1b]8;;x\x1b\\", "\x1b]8;;\x1b\\", "\x1b[2b",
      "\x1b[4h", "\x1b[4l", "\x1b[?7l", "\x1b[?7h", "\x1b(0", "\x1b(B",
  };
  std::mt19937 rng(4242);
  for (const size_t cols : {2u, 3u, 7u, 80u}) {
    TestTerminal whole(4, cols, 3), chunks(4, cols, 3), bytes(4, cols, 3);
    for (auto* t : {&whole, &chunks, &bytes}) t->term.mode.set(TerminalMode::GraphemeCluster, true);
    for (int round = 0; round < 150; ++round) {
      // Mostly the text of the first two dozen pieces, so that records repeat and rows fill.
      std::string text;
      for (size_t i = 0, n = 10 + rng() % 120; i < n; ++i) text += pieces[rng() % 3 != 0 ? rng() % 24 : rng() % pieces.size()];
      whole.feed(text);
      for (size_t at = 0; at < text.size();) {
        const size_t k = std::min<size_t>(1 + rng() % 9, text.size() - at);
        chunks.feed(std::string_view(text).substr(at, k));
        at += k;
      }
      for (const char ch : text) bytes.feed(std::string_view(&ch, 1));
      ASSERT_NO_FATAL_FAILURE(expect_same_screen(whole, bytes, fmt::format("cols {} round {} whole", cols, round)));
      ASSERT_NO_FATAL_FAILURE(expect_same_screen(chunks, bytes, fmt::format("cols {} round {} chunks", cols, round)));
      if (round % 10 == 9) {
        for (auto* t : {&whole, &chunks, &bytes}) {
          t->feed("\x1b[2J\x1b[3J\x1b[H");
          t->grid().reclaim_extras();
        }
      }
    }
  }
}

// Where the terminal's own decoding meets an edge: the same bytes in one read and one at a time.
TEST(Print, TextDecodedByTheTerminalAtItsEdges) {
  struct Case {
    const char* name;
    size_t cols;
    std::string before;  // fed one byte at a time
    std::string text;    // fed in one read
  };
  const Case cases[] = {
      {"marks on a letter printed before", 10, "ab", "\u0301\u0308cd"},
      {"marks on a letter in a colour", 10, "\x1b[31ma\x1b[0m", "\u0301b"},
      {"a mark after a change of pen", 10, "a\x1b[32m", "\u0301\x1b[33mb"},
      {"marks on a letter at a pending wrap", 3, "abc", "\u0301\u0308d"},
      {"a letter at a pending wrap", 3, "abc", "d\u0301"},
      {"four marks, one more than a key", 10, "", "e\u0301\u0302\u0303\u0304f"},
      {"a mark past the block", 10, "", "e\u0370\u0301"},
      {"an emoji at the last column", 5, "abcd", "\U0001F600x"},
      {"a tone after the row wrapped", 4, "", "abc\U0001F466\U0001F3FDz"},
      {"a flag's halves across a wrap", 3, "", "ab\U0001F1E9\U0001F1EAc"},
      {"over a double-width character", 6, "\u4e2d\u4e2d\u4e2d\r", "a\u0301b\U0001F466\U0001F3FD"},
      {"a join at the row's start", 4, "ab\r\n", "\u0301x"},
      {"a C1 control between letters", 10, "", "a\xc2\x85" "b"},
      {"a character cut by the read", 10, "", "a\u0301\xe4\xb8"},
      // A read that starts within a cluster of the read before: its joins, then letters and marks.
      {"a read that starts with a flag's second half", 10, "x\U0001F1E9", "\U0001F1EAa\u0301\u0302b\U0001F466\U0001F3FD"},
      {"a read that starts with a tone that widens the last column", 5, "abcd\U0001F466", "\U0001F3FDe\u0301f"},
      {"a read that starts with marks on a double-width character", 6, "\u4e2d", "\u0301\u0302b\u0303c"},
      {"a read that starts with a mark after a blank cell", 10, "\x1b[3C", "\u0301\u200da\u0302"},
      {"a read that starts with a flag's half, then a pictograph", 10, "x\U0001F1E9", "\U0001F1EA\U0001F466\U0001F3FDa"},
      {"a flag's half at the edge, then a pictograph and its tone", 5, "abcd", "\U0001F1E9\U0001F1EA\U0001F466\U0001F3FDb"},
      {"a read that starts with a ZWJ sequence's rest at a wrap", 3, "ab\U0001F468", "\u200d\U0001F680cd\u0301e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestTerminal whole(4, c.cols, 2), bytes(4, c.cols, 2);
    for (auto* t : {&whole, &bytes}) {
      t->term.mode.set(TerminalMode::GraphemeCluster, true);
      for (const char ch : c.before) t->feed(std::string_view(&ch, 1));
    }
    whole.feed(c.text);
    for (const char ch : c.text) bytes.feed(std::string_view(&ch, 1));
    ASSERT_NO_FATAL_FAILURE(expect_same_screen(whole, bytes, c.name));
  }
}

}  // namespace
}  // namespace kel
