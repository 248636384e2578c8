/*
 * Checks regex search over a terminal grid in three ways: small hand-written grids with known
 * matches, random grids compared with RE2 run on a text model, and searches done in slices while
 * the grid changes. Matches are pairs of cells, both inclusive, and lines below zero lie in the
 * history. The sliced tests pass a time budget of 0ns, which makes each step handle one logical
 * line, so the grid can be changed at an exact point of the search. The random tests use fixed
 * seeds.
 */
#include "vt/crosswords/search.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>

#include "selection/grid_fixture.hpp"
#include "vt/crosswords/text.hpp"

namespace kel {

// GoogleTest finds this by argument-dependent lookup, which ignores the unnamed namespace, so it
// has to be declared directly in kel.
void PrintTo(const SearchMatch& m, std::ostream* os) {
  *os << "(" << m.start.line << "," << m.start.column << ")-(" << m.end.line << "," << m.end.column << ")";
}

namespace {

using testing::make_grid;
using testing::RowSpec;
using namespace std::chrono_literals;

// A pattern that fails to compile marks the test failed but does not end it: the caller gets null
// and must check it before use.
std::shared_ptr<const RegexSearch> compile(std::string_view pattern) {
  std::string error;
  auto re = RegexSearch::compile(pattern, &error);
  EXPECT_TRUE(re) << pattern << ": " << error;
  return re;
}

// After a failed compile the result is an empty list; the failure is already recorded, so a case
// that expects no matches cannot pass by accident.
std::vector<SearchMatch> search(const Grid& g, std::string_view pattern, size_t max = 1000) {
  auto re = compile(pattern);
  if (!re) return {};
  return regex_search_all(g, re, max);
}

// The end cell is inclusive: m(0, 0, 0, 2) covers three cells.
SearchMatch m(Line l1, Column c1, Line l2, Column c2) { return SearchMatch{{l1, c1}, {l2, c2}}; }

struct SearchCase {
  const char* name;
  std::vector<RowSpec> rows;
  size_t columns;
  const char* pattern;
  // Compared as a whole vector, so order counts as well: from the top line down and left to right.
  std::vector<SearchMatch> expected;
};

TEST(SearchTest, EdgeCases) {
  const SearchCase cases[] = {
      {"lower-case pattern ignores case", {{U"Foo FOO foo"}}, 12, "foo", {m(0, 0, 0, 2), m(0, 4, 0, 6), m(0, 8, 0, 10)}},
      {"an upper-case letter makes it exact", {{U"Foo FOO foo"}}, 12, "Foo", {m(0, 0, 0, 2)}},
      {"an escape like \\W counts as upper case", {{U"a oo OO"}}, 12, "\\Woo", {m(0, 1, 0, 3)}},
      {"non-ASCII upper case counts", {{U"\u00e9 \u00c9"}}, 12, "\u00c9", {m(0, 2, 0, 2)}},
      {"non-ASCII lower case ignores case", {{U"\u00e9 \u00c9"}}, 12, "\u00e9", {m(0, 0, 0, 0), m(0, 2, 0, 2)}},
      {"a word split by a soft wrap is found", {{U"abcfo", true}, {U"obar"}}, 5, "foo", {m(0, 3, 1, 0)}},
      {"the same split by a hard line end is not", {{U"abcfo"}, {U"obar"}}, 5, "foo", {}},
      {"a space does not match an empty cell", {{U"a\u2400b"}}, 5, "a b", {}},
      {"an empty cell is U+0000", {{U"a\u2400b"}}, 5, "a\\x00b", {m(0, 0, 0, 2)}},
      {"double-width characters are seen once", {{U"x\u5b57\u5b57y"}}, 8, "\u5b57\u5b57y", {m(0, 1, 0, 5)}},
      {"a match starts on the wide cell", {{U"x\u5b57\u5b57y"}}, 8, "\u5b57y", {m(0, 3, 0, 5)}},
      {"combining sequence in order", {{U"ae\u0301b"}}, 6, "e\u0301b", {m(0, 1, 0, 2)}},
      {"a combining mark alone is found in its cell", {{U"ae\u0301b"}}, 6, "\\x{301}", {m(0, 1, 0, 1)}},
      {"the mark is between base and next cell", {{U"ae\u0301b"}}, 6, "eb", {}},
      {"match ending in the last cell", {{U"abcd"}, {U"x"}}, 4, "cd$", {m(0, 2, 0, 3)}},
      {"trailing empty cells end the line", {{U"ab"}}, 4, "b$", {}},
      {"^ at the start of every logical line", {{U"ab"}, {U"ab"}}, 2, "^a", {m(0, 0, 0, 0), m(1, 0, 1, 0)}},
      {"but not after a soft wrap", {{U"ab", true}, {U"ab"}}, 2, "^a", {m(0, 0, 0, 0)}},
      {"empty matches are not reported", {{U"xaax"}}, 4, "a*", {m(0, 1, 0, 2)}},
      {"dot does not run into the next line", {{U"ab"}, {U"cd"}}, 4, "b.*c", {}},
  };
  for (const auto& c : cases) {
    const Grid grid = make_grid(c.rows, c.rows.size(), c.columns);
    EXPECT_EQ(search(grid, c.pattern), c.expected) << c.name;
  }
}

// A cell with a background colour and no character reads as a space, unlike an empty cell, which a
// space in the pattern does not match.
TEST(SearchTest, ColourOnlyCellIsASpace) {
  Grid g = make_grid({{U"a"}}, 1, 5);
  g[0].store(1, Square::rgb_bg({9, 9, 9}));
  g[0].store(2, Square::character('b'));
  EXPECT_EQ(search(g, "a b"), std::vector{m(0, 0, 0, 2)});
}

// The wide character did not fit in column 3 of the first row, so that cell holds a leading spacer
// with the wrap mark and the character sits in columns 0-1 below. The match runs from c at (0,2)
// to x at (1,2).
TEST(SearchTest, WideCharacterMovedToTheNextLine) {
  Grid g = make_grid({{U"abc"}, {U"\u5b57x"}}, 2, 4);
  testing::set_leading_spacer(g, 0);
  EXPECT_EQ(search(g, "c\u5b57x"), std::vector{m(0, 2, 1, 2)});
  // Would match if the spacer added a character of its own between c and the wide character.
  EXPECT_EQ(search(g, "c.\u5b57"), std::vector<SearchMatch>{});
}

// Four rows on a two-line screen put the first two into the history as lines -2 and -1. The limit
// keeps the first matches from the top, so with 2 the one on the screen is dropped.
TEST(SearchTest, HistoryLinesAndTheMatchLimit) {
  const Grid g = make_grid({{U"ab ab"}, {U"x"}, {U"ab"}, {U""}}, 2, 6);
  ASSERT_EQ(g.history_size(), 2u);
  EXPECT_EQ(search(g, "ab"), (std::vector{m(-2, 0, -2, 1), m(-2, 3, -2, 4), m(0, 0, 0, 1)}));
  EXPECT_EQ(search(g, "ab", 2), (std::vector{m(-2, 0, -2, 1), m(-2, 3, -2, 4)}));
}

TEST(SearchTest, BadPatternsAreRejected) {
  std::string error;
  EXPECT_EQ(RegexSearch::compile("(abc", &error), nullptr);
  EXPECT_NE(error.find("missing )"), std::string::npos) << error;

  // 251 open groups are one too many; the 250 below are the deepest nesting still accepted.
  const std::string deep = std::string(251, '(') + "a" + std::string(251, ')');
  EXPECT_EQ(RegexSearch::compile(deep, &error), nullptr);
  EXPECT_NE(error.find("nesting limit"), std::string::npos) << error;
  const std::string allowed = std::string(250, '(') + "a" + std::string(250, ')');
  EXPECT_NE(RegexSearch::compile(allowed, &error), nullptr) << error;
  // Brackets inside classes and escapes do not nest.
  std::string flat;
  // Gives 600 opening brackets in all, far over the nesting limit if a plain count of "(" were
  // used.
  for (int i = 0; i < 300; ++i) flat += "[(]\\(";
  EXPECT_NE(RegexSearch::compile(flat, &error), nullptr) << error;

  // Over the program size limit.
  EXPECT_EQ(RegexSearch::compile("[\\p{L}\\p{N}]{1000}", &error), nullptr);
  EXPECT_NE(error.find("too large"), std::string::npos) << error;

  // The byte 0xFF cannot occur in UTF-8, so the pattern is refused before any text is searched.
  EXPECT_EQ(RegexSearch::compile("\xff", &error), nullptr);
}

// U+2160 and U+24B6 are upper case in Unicode without being in the upper-case letter category, so
// a test of that category alone would miss them. Letters in escapes and classes count too.
TEST(SearchTest, SmartCase) {
  const std::pair<const char*, bool> cases[] = {
      {"foo", false}, {"Foo", true}, {"\\W", true}, {"[A-Z]", true}, {"\u00e9t\u00e9", false},
      {"\u00c9t\u00e9", true}, {"\u2160", true}, {"\u24b6", true}, {"\u0394", true}, {"\u03b4", false},
  };
  for (const auto& [pattern, sensitive] : cases) {
    EXPECT_EQ(pattern_has_uppercase(pattern), sensitive) << pattern;
  }
}

// ---------------------------------------------------------------------------------------------
// Property: the matches are those of RE2 run over each logical line's text, built here
// independently, cell by cell, with where each character came from.

struct Built {
  Grid grid;
  // A run of rows joined by soft wraps, which is the unit a match may span.
  struct Logical {
    std::string text;
    std::vector<std::pair<size_t, Point>> origin;  // (first byte, cell) per contributing cell
  };
  std::vector<Logical> lines;
};

// Writes each cell twice, into the grid and into the text model, so that the expected text does
// not depend on the code under test. Needs at least one screen line and two columns, since a
// carried wide character takes two cells.
Built random_grid(std::mt19937& rng, size_t screen, size_t history, size_t columns) {
  auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
  const size_t total = screen + history;
  // The scrollback limit of 1000 is above any history asked for here (300 at most), so no row is
  // dropped and topmost_line() is the first one pushed.
  Built b{make_grid({}, screen, columns, 1000), {}};
  for (size_t i = 0; i < history; ++i) {
    // Push empty rows into the history; they are written below like the screen rows.
    b.grid.scroll_up(LineRange{0, Line(screen)}, 1);
  }
  Grid& g = b.grid;
  const Line top = g.topmost_line();
  bool continues = false;
  // Set when a wide character met the last column; the next row must then begin with it.
  bool wide_carried = false;
  for (size_t i = 0; i < total; ++i) {
    const Line line = top + Line(i);
    // Starts out true for the first row, so lines.back() below has an element.
    if (!continues) b.lines.emplace_back();
    auto& lg = b.lines.back();
    Column col = 0;
    if (wide_carried) {
      testing::put(g, line, 0, U"\u5b57");
      // The offset is taken before the text is appended, so it names the cell's first byte. The
      // other branches keep this order too.
      lg.origin.emplace_back(lg.text.size(), Point{line, 0});
      append_utf8(lg.text, U'\u5b57');
      col = 2;
      wide_carried = false;
    }
    for (; col < columns; ++col) {
      // Of twelve values, 0-5 give a letter, 6 an empty cell, 7 a colour-only cell, 8-9 a wide
      // character and 10-11 a letter with a combining mark.
      const uint32_t kind = pick(12);
      static const char32_t kLetters[] = {'a', 'b', 'A', 'B', ' ', '.', 'x'};
      if (kind < 6) {
        const char32_t c = kLetters[pick(7)];
        testing::put(g, line, col, std::u32string(1, c));
        lg.origin.emplace_back(lg.text.size(), Point{line, col});
        append_utf8(lg.text, c);
      } else if (kind == 6) {
        lg.origin.emplace_back(lg.text.size(), Point{line, col});
        lg.text.push_back('\0');
      } else if (kind == 7) {
        g[line].store(col, Square::palette_bg(uint8_t(pick(256))));
        lg.origin.emplace_back(lg.text.size(), Point{line, col});
        lg.text.push_back(' ');
      } else if (kind == 8 || kind == 9) {
        if (col + 1 < columns) {
          testing::put(g, line, col, U"\u5b57");
          lg.origin.emplace_back(lg.text.size(), Point{line, col});
          append_utf8(lg.text, U'\u5b57');
          // Steps over the spacer, which adds neither text nor an origin entry.
          ++col;
        } else if (i + 1 < total) {
          // The spacer adds nothing to the text either; the character is recorded in the next row,
          // at the cell where it really stands.
          testing::set_leading_spacer(g, line);
          wide_carried = true;
        } else {
          // Last column of the last row: there is no next row to carry the character to, so the
          // cell stays empty.
          lg.origin.emplace_back(lg.text.size(), Point{line, col});
          lg.text.push_back('\0');
        }
      } else {
        testing::put(g, line, col, U"e\u0301");
        // One entry covers both code points, so a match on the mark alone still maps to this cell.
        lg.origin.emplace_back(lg.text.size(), Point{line, col});
        append_utf8(lg.text, U'e');
        append_utf8(lg.text, U'\u0301');
      }
    }
    // A carried character forces the wrap. The last row does not continue, as both conditions need
    // a row after it.
    continues = wide_carried || (i + 1 < total && pick(3) == 0);
    if (continues) testing::set_wrapped(g, line);
  }
  return b;
}

std::vector<SearchMatch> oracle(const Built& b, const std::string& pattern) {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingUTF8);
  o.set_log_errors(false);
  // Looking at ASCII letters is enough here, because random_pattern writes its other characters as
  // lower-case hex escapes.
  o.set_case_sensitive(std::any_of(pattern.begin(), pattern.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
  const RE2 re(pattern, o);
  std::vector<SearchMatch> out;
  for (const auto& lg : b.lines) {
    // Finds the last entry that starts at or before the byte. With entries at 0, 1 and 4, byte 3
    // is inside the character that starts at 1. The first entry is at 0, so prev() has something
    // to step back to.
    auto cell_of = [&](size_t byte) {
      auto it = std::upper_bound(lg.origin.begin(), lg.origin.end(), byte,
                                 [](size_t v, const std::pair<size_t, Point>& e) { return v < e.first; });
      return std::prev(it)->second;
    };
    const re2::StringPiece text(lg.text);
    for (size_t pos = 0; pos <= lg.text.size();) {
      re2::StringPiece got;
      // The whole text is passed with a start offset, not a cut-off tail, so ^ and \b still see
      // what stands before pos.
      if (!re.Match(text, pos, lg.text.size(), RE2::UNANCHORED, &got, 1)) break;
      const size_t s = size_t(got.data() - lg.text.data());
      const size_t e = s + got.size();
      // Empty matches are not reported. The search moves on by one whole code point, skipping
      // UTF-8 continuation bytes, as otherwise it would stay at the same place for ever.
      if (got.empty()) {
        pos = e + 1;
        while (pos < lg.text.size() && (uint8_t(lg.text[pos]) & 0xC0) == 0x80) ++pos;
        continue;
      }
      // e is one past the match, so the byte before it gives the inclusive end cell.
      out.push_back(SearchMatch{cell_of(s), cell_of(e - 1)});
      pos = e;
    }
  }
  return out;
}

// Each piece is a valid pattern and none begins with a quantifier, so any sequence compiles.
// Alternation takes in its neighbours: "a", "B|x" and "b" together mean "aB" or "xb".
std::string random_pattern(std::mt19937& rng) {
  static const char* kPieces[] = {"a",     "b",    "ab",    "a+",   "[ab]+", "b.a",   "\\x{5b57}", "e\\x{301}",
                                  " ",     "\\x00", "^a",   "a$",   "(a|b)b", "A",    "[^ ]+",     "\\w+",
                                  ".",     "x?",    "\\bb",  "B|x", "\\s+",   "e",    "\\x{301}",  "[.]"};
  std::string p;
  const size_t n = 1 + rng() % 3;
  for (size_t i = 0; i < n; ++i) p += kPieces[rng() % std::size(kPieces)];
  return p;
}

TEST(SearchPropertyTest, AgreesWithRe2OverEachLogicalLine) {
  std::mt19937 rng(20240611);
  size_t total = 0;
  for (int round = 0; round < 300; ++round) {
    // One to five screen lines, up to seven in the history and two to seven columns: narrow rows
    // make wraps and carried wide characters frequent.
    const Built b = random_grid(rng, 1 + rng() % 5, rng() % 8, 2 + rng() % 6);
    for (int k = 0; k < 4; ++k) {
      const std::string pattern = random_pattern(rng);
      auto re = compile(pattern);
      ASSERT_TRUE(re);
      // One logical line per slice, to cross slice ends as often as possible.
      const auto got = regex_search_all(b.grid, re, 100000, {}, 0ns);
      ASSERT_EQ(got, oracle(b, pattern)) << "round " << round << " pattern " << pattern << "\n"
                                         << plain_text(b.grid, {});
      total += got.size();
    }
  }
  // Guards against 1200 comparisons that agree because both sides found next to nothing.
  EXPECT_GT(total, 2000u);
}

TEST(SearchSliceTest, SlicesGiveTheSameResultsAsOneSearch) {
  std::mt19937 rng(5);
  const Built b = random_grid(rng, 20, 300, 40);
  auto re = compile("a[ab]*b|\\x{5b57}.");
  const auto whole = regex_search_all(b.grid, re, 100000, {}, std::chrono::hours(1));
  size_t yields = 0;
  const auto sliced = regex_search_all(b.grid, re, 100000, [&] { ++yields; }, 0ns);
  EXPECT_EQ(sliced, whole);
  // The callback runs between slices, so n slices yield n - 1 times, and each slice took one
  // logical line.
  EXPECT_EQ(yields + 1, b.lines.size());
  EXPECT_FALSE(whole.empty());
}

TEST(SearchSliceTest, OutputBetweenSlicesIsFollowed) {
  // New output scrolls the text between two slices: lines already searched keep their matches
  // at their new place, and the new lines are searched too.
  Grid g = make_grid({{U"ab"}, {U"x"}, {U"ab"}, {U"x"}}, 4, 6, 100);
  SearchJob job(compile("ab"), 100);
  ASSERT_FALSE(job.step(g, 0ns));
  ASSERT_FALSE(job.step(g, 0ns));
  g.scroll_up(LineRange{0, 4}, 2);
  testing::put(g, 2, 0, U"zab");
  testing::put(g, 3, 0, U"ab");
  while (!job.step(g, 0ns)) {
  }
  const std::vector expected{m(-2, 0, -2, 1), m(0, 0, 0, 1), m(2, 1, 2, 2), m(3, 0, 3, 1)};
  EXPECT_EQ(job.matches(g), expected);
  // A fresh search of the final grid must agree with the job that ran across the change.
  EXPECT_EQ(job.matches(g), search(g, "ab"));
}

TEST(SearchSliceTest, LineThatBecameAWrapContinuationIsSearchedWhole) {
  Grid g = make_grid({{U"xxfo"}, {U""}}, 2, 4);
  SearchJob job(compile("foo"), 100);
  // This step searches "xxfo" by itself and finds nothing. Once the row wraps, the job has to go
  // back to it, since the match starts at (0,2).
  ASSERT_FALSE(job.step(g, 0ns));
  // The shell's output reaches the next line: the first row now wraps into it.
  testing::set_wrapped(g, 0);
  testing::put(g, 1, 0, U"obar");
  while (!job.step(g, 0ns)) {
  }
  EXPECT_EQ(job.matches(g), std::vector{m(0, 2, 1, 0)});
}

TEST(SearchSliceTest, TrimmedHistoryAndResize) {
  Grid g = make_grid({{U"ab"}, {U"ab"}, {U"ab"}}, 2, 4, 1);
  ASSERT_EQ(g.history_size(), 1u);
  SearchJob job(compile("ab"), 100);
  while (!job.step(g, 0ns)) {
  }
  ASSERT_EQ(job.matches(g).size(), 3u);
  // The oldest line leaves the history: its match is no longer reported.
  g.scroll_up(LineRange{0, 2}, 1);
  // No step runs after the scroll: matches() itself applies it, dropping the old line -1 and
  // moving the other two up by one.
  EXPECT_EQ(job.matches(g), (std::vector{m(-1, 0, -1, 1), m(0, 0, 0, 1)}));

  // A grid with other columns (a resize) starts the search over.
  SearchJob again(compile("ab"), 100);
  ASSERT_FALSE(again.step(g, 0ns));
  // Eight columns instead of four. The match found in the first step belongs to the old grid and
  // must not appear twice in the result.
  const Grid wider = make_grid({{U"ab"}, {U"cab"}}, 2, 8);
  while (!again.step(wider, 0ns)) {
  }
  EXPECT_EQ(again.matches(wider), (std::vector{m(0, 0, 0, 1), m(1, 1, 1, 2)}));
}

}  // namespace
}  // namespace kel
