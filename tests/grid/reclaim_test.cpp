#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <string>

#include "common/terminal.hpp"
#include "grid/alloc_counter.hpp"
#include "grid/grid_util.hpp"
#include "support/log.hpp"
#include "vt/crosswords/grid.hpp"
#include "vt/crosswords/text.hpp"

namespace kel {
namespace {

using test::put_text;

Style nth_style(uint32_t i) {
  Style s;
  s.fg = AnsiColor::Spec({uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)});
  return s;
}

Point nth_cell(const Grid& g, size_t i) { return {Line(i / g.columns), Column(i % g.columns)}; }

Hyperlink link(std::string id, std::string uri) {
  return std::make_shared<const HyperlinkInner>(HyperlinkInner{std::move(id), std::move(uri)});
}

// The ids a cell of a styled row or a cursor template holds.
std::set<uint16_t> held_ids(const Grid& g) {
  std::set<uint16_t> ids{g.cursor.template_cell.style_id(), g.saved_cursor.template_cell.style_id()};
  for (const Row& row : g.storage.slots) {
    if (!row.has_styles) continue;
    for (const Square c : row.cells) ids.insert(c.style_id());
  }
  ids.erase(0);
  return ids;
}

// The rows in use, oldest first. A slot out of use may keep cells whose records went: it is
// blanked before it comes back.
std::vector<std::reference_wrapper<const Row>> rows_in_use(const Grid& g) {
  std::vector<std::reference_wrapper<const Row>> rows;
  for (Line l = g.topmost_line(); l <= g.bottommost_line(); ++l) rows.emplace_back(g[l]);
  return rows;
}

// The ids the style table keeps.
std::set<uint16_t> live_ids(const Grid& g) {
  std::set<uint16_t> ids;
  for (size_t id = 1; id < g.styles.keys.size(); ++id) {
    if (!(g.styles.keys[id] == kVacantStyleKey)) ids.insert(uint16_t(id));
  }
  return ids;
}

TEST(GridStyles, DefaultStyleWritesIdZero) {
  Grid g(2, 10, 0);
  put_text(g, 0, 0, "plain");
  EXPECT_EQ(g[0].cells[0].style_id(), 0);
  EXPECT_FALSE(g[0].has_styles);
  EXPECT_EQ(g.styles.size(), 1u);

  g.cursor.set_style(nth_style(1));
  put_text(g, 1, 0, "x");
  EXPECT_NE(g[1].cells[0].style_id(), 0);
  EXPECT_TRUE(g[1].has_styles);
  EXPECT_FALSE(g.cursor.style_dirty);
}

TEST(GridStyles, ExhaustionWarnsThenReclaimGivesIdsAgain) {
  // One cell per style id, so that every id stays in use.
  Grid g(256, 256, 0);
  for (uint32_t i = 1; i <= 65534; ++i) {
    g.cursor.set_style(nth_style(i));
    const Point p = nth_cell(g, i);
    put_text(g, p.line, p.column, "s");
    ASSERT_EQ(g.cell(p).style_id(), i);
  }
  EXPECT_EQ(g.styles.size(), StyleSet::kMaxStyles);

  {
    log::LogCapture capture;
    g.cursor.set_style(nth_style(70000));
    put_text(g, 0, 0, "d");
    // The character is still written, with the default style.
    EXPECT_EQ(g.cell({0, 0}).codepoint(), U'd');
    EXPECT_EQ(g.cell({0, 0}).style_id(), 0);
    EXPECT_EQ(capture.count("falling back to default", log::Level::warn), 1u);
  }

  // Overwrite the upper half of the screen with default text; the crowded table reclaims by
  // itself once enough attempts failed, and the next new style gets an id.
  g.cursor.set_style(Style{});
  for (Line l = 0; l < 128; ++l) g[l].clear(Square{});
  log::LogCapture capture;
  uint16_t got = 0;
  int attempts = 0;
  while (got == 0 && attempts < 5000) {
    g.cursor.set_style(nth_style(100000 + attempts++));
    put_text(g, 200, 0, "n");
    got = g.cell({200, 0}).style_id();
  }
  EXPECT_NE(got, 0);
  EXPECT_LE(attempts, 4097);
  EXPECT_EQ(capture.count("falling back to default", log::Level::warn), size_t(attempts - 1));
  EXPECT_GE(g.styles.free.size(), 32000u);
}

// A reclaim that falls due waits for the next write, also when that write's style is one the
// table's cache already holds.
TEST(GridStyles, DueReclaimRunsBeforeAWriteInACachedStyle) {
  Grid g(1, 8, 0);
  const Style kept = nth_style(1);
  for (int i = 0; i < 2; ++i) {
    g.cursor.set_style(kept);
    put_text(g, 0, 0, "k");
  }
  for (uint32_t i = 2; !g.styles.should_reclaim(); ++i) {
    g.cursor.set_style(nth_style(i));
    put_text(g, 0, 1, "n");
  }
  log::LogCapture capture(log::Level::debug);
  g.cursor.set_style(kept);
  put_text(g, 0, 2, "k");
  EXPECT_EQ(capture.count("Reclaimed", log::Level::debug), 1u);
  EXPECT_FALSE(g.styles.should_reclaim());
  EXPECT_EQ(g.styles.get(g.cell({0, 2}).style_id()), kept);
  EXPECT_EQ(g.cell({0, 2}).style_id(), g.cell({0, 0}).style_id());
}

TEST(GridStyles, SweepKeepsCursorTemplatesAndShrinks) {
  Grid g(1, 20, 0);
  for (uint32_t i = 1; i <= 10; ++i) {
    g.cursor.set_style(nth_style(i));
    put_text(g, 0, Column(i), "x");
  }
  // Styles 6..10 are overwritten by default text; the cursor template still holds style 10,
  // the saved cursor style 8.
  g.saved_cursor.template_cell = g.saved_cursor.template_cell.with_style_id(8);
  g.cursor.pen = Style{}.key();
  for (Column c = 6; c <= 10; ++c) g[0].store(c, Square::character('y'));
  g.cursor.template_cell = g.cursor.template_cell.with_style_id(10);

  EXPECT_EQ(g.reclaim_styles(), 3u);
  EXPECT_EQ(g.styles.get(10), nth_style(10));
  EXPECT_EQ(g.styles.get(8), nth_style(8));
  EXPECT_EQ(g.styles.size(), 11u);
  EXPECT_EQ(g.styles.free, (std::vector<uint16_t>{6, 7, 9}));

  // Once the templates let go, the highest ids go and the table shrinks.
  g.cursor.template_cell = Square{};
  g.saved_cursor.template_cell = Square{};
  g.reclaim_styles();
  EXPECT_EQ(g.styles.size(), 6u);
  for (uint16_t id : g.styles.free) EXPECT_LT(id, 6u);
  EXPECT_EQ(g.styles.get(5), nth_style(5));
}

TEST(GridStyles, SweepSeesRowsInTheHistory) {
  Grid g(2, 4, 10);
  g.cursor.set_style(nth_style(1));
  put_text(g, 0, 0, "h");
  g.cursor.template_cell = Square{};
  g.cursor.pen = Style{}.key();
  g.scroll_up({0, 2}, 1);
  ASSERT_EQ(g[-1].cells[0].style_id(), 1);
  EXPECT_EQ(g.reclaim_styles(), 0u);
  EXPECT_EQ(g.styles.get(1), nth_style(1));
}

// A row cleared by a scroll and then only written by runs of text gives the sweep its ids from a
// log kept as it is written; every other write must make the sweep read the cells again.
TEST(GridStyles, SweepOfWrittenRowsKeepsExactlyTheIdsCellsHold) {
  const struct {
    const char* name;
    std::string input;
    uint16_t columns_after = 0;  // a resize to this width before the sweep
  } kCases[] = {
      {"gap keeps the fill of a styled scroll up to the row's end", "\x1b[38;2;1;2;3m\n\x1b[0m\x1b[5Cabcde"},
      {"run overwritten after a carriage return", "\n\x1b[38;2;1;2;4mabcdef\r\x1b[38;2;1;2;5mabcdef\x1b[0m"},
      {"wrap mark on a styled run", "\n\x1b[38;2;1;2;6mabcdefghij\x1b[38;2;1;2;7mk"},
      {"wide characters", "\n\x1b[38;2;1;2;8m\u4e16\u754c\x1b[0m ok"},
      {"last column rewritten without auto-wrap", "\n\x1b[?7l\x1b[38;2;1;2;9mabcdefghijkl\x1b[0mz\x1b[?7h"},
      {"erase to the end of the line", "\n\x1b[38;2;1;2;10mabcdef\x1b[0m\x1b[3D\x1b[K"},
      {"characters inserted", "\n\x1b[38;2;1;2;11mabc\x1b[0m\r\x1b[2@"},
      {"tab", "\n\x1b[38;2;1;2;12mab\x1b[0m\tc"},
      {"narrower screen", "\n\x1b[38;2;1;2;13mabcde\x1b[38;2;1;2;14mfghij\x1b[0m", 5},
      {"wider screen after a full row", "\x1b[38;2;1;2;15m\n\x1b[0mabcdefghij", 15},
  };
  for (const auto& c : kCases) {
    test::TestTerminal t(1, 10, 0);
    Grid& g = t.grid();
    // The first sweep counts every row afresh; logs count from the second on.
    g.reclaim_styles();
    t.feed(c.input);
    if (c.columns_after != 0) t.term.resize(WindowSize{1, c.columns_after, 0, 0});
    g.reclaim_styles();
    EXPECT_EQ(live_ids(g), held_ids(g)) << c.name;
  }
}

// More styles in one row than its log first has room for: the log grows mid-row, through the
// long print path, and loses none of them.
TEST(GridStyles, SweepOfARowWithManyStyleChangesKeepsThemAll) {
  test::TestTerminal t(1, 80, 0);
  Grid& g = t.grid();
  g.reclaim_styles();
  std::string out;
  for (int i = 1; i <= 30; ++i) out += "\x1b[38;2;1;4;" + std::to_string(i) + "mx\x1b[0m ";
  t.feed(out);
  g.reclaim_styles();
  EXPECT_EQ(live_ids(g), held_ids(g));
  EXPECT_EQ(held_ids(g).size(), 30u);
}

// Hundreds of ids, kept and freed in no order: the marks are built a word of ids at a time.
TEST(GridStyles, SweepOfManyScatteredStylesKeepsExactlyTheIdsCellsHold) {
  Grid g(40, 100, 0);
  std::mt19937 rng(5);
  uint32_t next = 1;
  for (int round = 0; round < 6; ++round) {
    for (int k = 0; k < 300 + round * 37; ++k) {
      g.cursor.set_style(nth_style(next++));
      put_text(g, Line(rng() % 40), Column(rng() % 100), "x");
    }
    for (int k = 0; k < 1500; ++k) g[Line(rng() % 40)].store(Column(rng() % 100), Square::character('y'));
    g.reclaim_styles();
    ASSERT_EQ(live_ids(g), held_ids(g)) << "round " << round;
  }
}

// A sweep reads again only the rows that changed since the last one. Whatever mix of writes,
// erases, insertions, scrolls, region scrolls, screen switches and resizes came between, the
// ids it leaves must be exactly those a cell of a styled row or a cursor template holds, also for
// rows whose writes it takes from their log instead of the cells.
TEST(GridStyles, SweepKeepsExactlyTheIdsCellsHold) {
  test::TestTerminal t(8, 24, 40);
  std::mt19937 rng(11);
  const char* const kOps[] = {"\r\n",      "\x1b[K",    "\x1b[1K",  "\x1b[J",    "\x1b[2J",   "\x1b[3@",
                              "\x1b[2P",   "\x1b[4X",   "\x1b[2L",  "\x1b[1M",   "\x1b[2S",   "\x1b[T",
                              "\x1b[3;6r", "\x1b[r",    "\x1bM",    "\n",        "\x1b" "7",  "\x1b" "8",
                              "\x1b[?1049h", "\x1b[?1049l", "\x1b[4h", "\x1b[4l", "\x1b[0m",  "\x1b[3J",
                              "\x1b[5C",  "\t",       "\u4e16\u754c", "\x1b[?7l", "\x1b[?7h"};
  for (int round = 0; round < 400; ++round) {
    std::string out;
    for (int k = 0; k < 12; ++k) {
      const unsigned r = rng() % 4;
      if (r == 0) {
        out += "\x1b[38;2;" + std::to_string(rng() % 8) + ";" + std::to_string(rng() % 8) + ";1m";
      } else if (r == 1) {
        out += "\x1b[" + std::to_string(1 + rng() % 8) + ";" + std::to_string(1 + rng() % 24) + "H";
      } else if (r == 2) {
        out += kOps[rng() % std::size(kOps)];
      }
      out += std::string(rng() % 30, char('a' + rng() % 26));
    }
    t.feed(out);
    if (round % 97 == 96) t.term.resize(WindowSize{uint16_t(6 + rng() % 6), uint16_t(16 + rng() % 16), 0, 0});
    if (round % 3 == 0) continue;  // some changes pile up over more than one pass
    Grid& g = t.grid();
    g.reclaim_styles();
    ASSERT_EQ(live_ids(g), held_ids(g)) << "round " << round;
  }
}

// How far the ring turns between two counts, as a share of its slots: both ways of counting and
// the switch between them.
constexpr struct {
  const char* name;
  double ring_share;
} kRingShares[] = {
    {"a few lines", 0.0},
    {"a quarter of the ring", 0.25},
    {"most of the ring", 0.9},
    {"twice the ring", 2.0},
};

// A count takes most rows afresh when most of the ring turned over since the last one, and the
// changed rows one by one otherwise; a logged row gives its log up as its ids. Whichever way the
// count before went, rows written, overwritten in place and recycled since leave exactly the ids
// their cells hold.
TEST(GridStyles, CountsOfFewOrMostRowsChangedKeepExactlyTheIdsCellsHold) {
  for (const auto& c : kRingShares) {
    test::TestTerminal t(4, 20, 200);
    Grid& g = t.grid();
    uint32_t next = 1;
    auto styled_lines = [&](size_t n) {
      std::string out;
      for (size_t i = 0; i < n; ++i, ++next) {
        out += "\x1b[38;2;" + std::to_string(next & 0xFF) + ";" + std::to_string(next >> 8 & 0xFF) +
               ";7mab\x1b[0m cd\x1b[48;5;" + std::to_string(next % 256) + "mef\x1b[0m\r\n";
      }
      t.feed(out);
    };
    styled_lines(400);
    g.reclaim_styles();
    const size_t slots = g.storage.slots.size();
    for (int round = 0; round < 4; ++round) {
      styled_lines(3 + size_t(c.ring_share * double(slots)));
      // Rows on the screen overwritten in place, some with styles the count before never saw.
      t.feed("\x1b[H\x1b[38;2;9;9;" + std::to_string(round) + "mxyz\x1b[2;5H\x1b[0mw\x1b[4;1H");
      g.reclaim_styles();
      ASSERT_EQ(live_ids(g), held_ids(g)) << c.name << ", round " << round;
      // Written again after the count: a row that gave up its log is read from its cells next time.
      t.feed("\x1b[3;1H\x1b[38;5;" + std::to_string(100 + round) + "mq\x1b[0m\x1b[4;1H");
    }
  }
}

TEST(GridStyles, ResolveRowStyles) {
  Grid g(1, 5, 0);
  std::vector<Style> out{nth_style(99)};
  g.resolve_row_styles(g[0], out);
  EXPECT_EQ(out, std::vector<Style>(5, Style{}));

  g.cursor.set_style(nth_style(3));
  put_text(g, 0, 1, "a");
  g[0].store(2, Square::palette_bg(4));
  g[0].store(3, Square::character('b', Width::Narrow, 999));  // out of range
  g.resolve_row_styles(g[0], out);
  EXPECT_EQ(out, (std::vector<Style>{Style{}, nth_style(3), Style{}, Style{}, Style{}}));
}

TEST(GridExtras, EqualCombiningAndLinkShareOneId) {
  Grid g(1, 10, 0);
  const uint16_t link_id = g.alloc_extras({{}, link("7", "https://example.org")});
  g.cursor.template_cell = g.cursor.template_cell.with_extras_id(link_id).with_hyperlink_mark(true);
  put_text(g, 0, 0, "e");
  // A second OSC 8 with the same id and URI makes a separate but equal record.
  g.cursor.template_cell =
      g.cursor.template_cell.with_extras_id(g.alloc_extras({{}, link("7", "https://example.org")}));
  EXPECT_EQ(g.cursor.template_cell.extras_id(), link_id);
  put_text(g, 0, 1, "e");
  ASSERT_TRUE(g.attach_zerowidth({0, 0}, 0x301));
  ASSERT_TRUE(g.attach_zerowidth({0, 1}, 0x301));
  const Square a = g.cell({0, 0});
  const Square b = g.cell({0, 1});
  EXPECT_EQ(a.extras_id(), b.extras_id());
  EXPECT_NE(a.extras_id(), link_id);
  EXPECT_TRUE(a.has_grapheme_mark());
  EXPECT_TRUE(a.has_hyperlink_mark());
  const Extras* e = g.extras.get(a.extras_id());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->zerowidth, std::vector<char32_t>{0x301});
  ASSERT_TRUE(e->hyperlink);
  EXPECT_EQ(e->hyperlink->uri, "https://example.org");
  EXPECT_TRUE(g[0].has_extras);
}

TEST(GridExtras, AttachNeedsACharacterCell) {
  Grid g(1, 4, 0);
  g[0].store(1, Square::rgb_bg({1, 2, 3}));
  EXPECT_FALSE(g.attach_zerowidth({0, 1}, 0x301));
  EXPECT_EQ(g.cell({0, 1}), Square::rgb_bg({1, 2, 3}));
  // An empty character cell takes the mark (the printer attaches at column 0 that way).
  EXPECT_TRUE(g.attach_zerowidth({0, 0}, 0x301));
  EXPECT_EQ(g[0].line_length(), 1u);
}

TEST(GridExtras, ZeroWidthCodePointsPerCellAreCapped) {
  // A program that streams combining marks must not grow one record without bound.
  Grid g(1, 4, 0);
  put_text(g, 0, 0, "a");
  log::LogCapture capture;
  size_t attached = 0;
  for (int i = 0; i < 100; ++i) attached += g.attach_zerowidth({0, 0}, 0x300 + char32_t(i % 16));
  EXPECT_EQ(attached, Grid::kMaxZerowidthPerCell);
  const Extras* e = g.extras.get(g.cell({0, 0}).extras_id());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->zerowidth.size(), Grid::kMaxZerowidthPerCell);
  EXPECT_EQ(capture.count("zero-width code points; dropping", log::Level::warn), 1u);
  EXPECT_EQ(g.zerowidth_dropped, 100u - Grid::kMaxZerowidthPerCell);
  // Other cells are not affected.
  put_text(g, 0, 1, "b");
  EXPECT_TRUE(g.attach_zerowidth({0, 1}, 0x301));
}

TEST(GridExtras, SweepKeepsCursorTemplateLinks) {
  Grid g(1, 4, 0);
  const uint16_t current = g.alloc_extras({{}, link("a", "https://a")});
  const uint16_t saved = g.alloc_extras({{}, link("b", "https://b")});
  const uint16_t dropped = g.alloc_extras({{}, link("c", "https://c")});
  g.cursor.template_cell = g.cursor.template_cell.with_extras_id(current);
  g.saved_cursor.template_cell = g.saved_cursor.template_cell.with_extras_id(saved);
  EXPECT_EQ(g.reclaim_extras(), 1u);
  EXPECT_NE(g.extras.get(current), nullptr);
  EXPECT_NE(g.extras.get(saved), nullptr);
  EXPECT_EQ(g.extras.get(dropped), nullptr);
}

TEST(GridExtras, FullTableDropsTheMarkThenRecoversAfterReclaim) {
  Grid g(256, 256, 0);
  for (uint32_t i = 0; i < 65534; ++i) {
    const Point p = nth_cell(g, i);
    g[p.line].store(p.column, Square::character('a'));
    ASSERT_TRUE(g.attach_zerowidth(p, char32_t(0x10000 + i))) << i;
  }
  EXPECT_EQ(g.extras.size(), ExtrasTable::kMaxSlots);

  const Point last = nth_cell(g, 65534);
  g[last.line].store(last.column, Square::character('z'));
  {
    log::LogCapture capture;
    EXPECT_FALSE(g.attach_zerowidth(last, 0x301));
    EXPECT_EQ(g.cell(last), Square::character('z'));
    EXPECT_EQ(capture.count("ExtrasTable hit u16::MAX slots; dropping new extras", log::Level::warn), 1u);
  }

  // The sweep that the first drop set off freed nothing: a flood of marks into the full table
  // must not sweep the whole grid again until lines have left or been rewritten.
  ASSERT_TRUE(g.extras.full_at_last_sweep);
  {
    log::LogCapture capture(log::Level::debug);
    for (int i = 0; i < 1024; ++i) g.attach_zerowidth(last, 0x302);
    EXPECT_EQ(capture.count("Reclaimed", log::Level::debug), 0u);
    EXPECT_EQ(g.cell(last), Square::character('z'));
    EXPECT_EQ(capture.count("ExtrasTable hit u16::MAX slots", log::Level::warn), 0u);
    EXPECT_EQ(g.extras.dropped.count, 1025u);
  }

  // Rewritten lines free their ids at the next sweep, which waits for a sixteenth of the ring
  // (16 lines at least) to have been rewritten or to have left.
  g.reset_region(0, 15);
  EXPECT_FALSE(g.attach_zerowidth(last, 0x301));
  g.reset_region(15, 16);
  EXPECT_TRUE(g.attach_zerowidth(last, 0x301));
  EXPECT_NE(g.cell(last).extras_id(), 0);
  EXPECT_GE(g.extras.free.size(), 2000u);
}

// A sweep reads again only the rows changed since the last one. Whatever mix of marks, links,
// writes, erases, insertions, scrolls, screen switches and resizes came between, it must free
// exactly what a sweep that counts every row afresh frees, and never a record a cell holds.
TEST(GridExtras, SweepFreesExactlyWhatAFullCountFrees) {
  log::LogCapture quiet(log::Level::warn);
  test::TestTerminal t(8, 24, 40);
  t.term.mode.set(TerminalMode::GraphemeCluster, true);
  std::mt19937 rng(17);
  const char* const kOps[] = {"\r\n",     "\x1b[K",   "\x1b[1K",  "\x1b[J",      "\x1b[2J",      "\x1b[3@",
                              "\x1b[2P",   "\x1b[4X",  "\x1b[2L",  "\x1b[1M",     "\x1b[2S",      "\x1b[T",
                              "\x1b[3;6r", "\x1b[r",   "\x1bM",    "\n",          "\x1b[?1049h",  "\x1b[?1049l",
                              "\x1b[4h",   "\x1b[4l",  "\x1b[3J",  "\x1b[5C",     "\t",           "\u4e16",
                              "\x1b[?7l",  "\x1b[?7h", "\x1b]8;;https://a\x1b\\", "\x1b]8;;\x1b\\"};
  for (int round = 0; round < 400; ++round) {
    std::string out;
    for (int k = 0; k < 12; ++k) {
      const unsigned r = rng() % 4;
      if (r == 0) {
        out += "\x1b[" + std::to_string(1 + rng() % 8) + ";" + std::to_string(1 + rng() % 24) + "H";
      } else if (r == 1) {
        out += kOps[rng() % std::size(kOps)];
      }
      for (unsigned n = rng() % 12; n > 0; --n) {
        out += char('a' + rng() % 26);
        // Marks from a small set, so that records are shared between cells and rows.
        for (unsigned m = rng() % 4; m > 0; --m) utf8::append(out, char32_t(0x300 + rng() % 12));
        if (rng() % 16 == 0) out += "\U0001F1E9\U0001F1EA";
      }
    }
    t.feed(out);
    if (round % 97 == 96) t.term.resize(WindowSize{uint16_t(6 + rng() % 6), uint16_t(16 + rng() % 16), 0, 0});
    if (round % 3 == 0) continue;  // some changes pile up over more than one pass
    Grid& g = t.grid();
    Grid afresh = g;
    afresh.storage.extras_seen.clear();
    ASSERT_EQ(g.reclaim_extras(), afresh.reclaim_extras()) << "round " << round;
    for (size_t id = 1; id < g.extras.size(); ++id) {
      ASSERT_EQ(g.extras.holds(uint16_t(id)), afresh.extras.holds(uint16_t(id))) << "round " << round << " id " << id;
    }
    for (const Row& row : rows_in_use(g)) {
      for (const Square c : row.cells) {
        ASSERT_TRUE(c.extras_id() == 0 || g.extras.holds(c.extras_id())) << "round " << round;
      }
    }
  }
}

// A full history of letters with many marks, swept again and again: the rows a sweep counts
// again (those changed since the last) and whatever moves rows into the history or changes them
// there (a region scrolled at the top, a wide character cut under a leading spacer, the history
// cleared, a reflow to a width that is no multiple of four) leave the tally a full count gives.
TEST(GridExtras, SweepsOfAFullHistoryTallyAsAFullCount) {
  log::LogCapture quiet(log::Level::warn);
  const char* const kOps[] = {"\x1b[1;3r\x1b[3H\n\n\x1b[r", "\x1b[H\u4e16\x1b[6H", "\x1b[3J", "\x1b[2S", "\x1bM"};
  for (size_t op = 0; op <= std::size(kOps); ++op) {
    test::TestTerminal t(6, 20, 30);
    t.term.mode.set(TerminalMode::GraphemeCluster, true);
    std::mt19937 rng{uint32_t(op)};
    for (int round = 0; round < 60; ++round) {
      std::string out;
      for (int k = 0; k < 40; ++k) {
        out += char('a' + rng() % 26);
        // Marks from a wide set, so that the table gains records and sweeps them.
        for (unsigned m = rng() % 4; m > 0; --m) utf8::append(out, char32_t(0x300 + rng() % 0x70));
        // Wide characters that wrap early and leave leading spacers.
        if (rng() % 8 == 0) out += "\u4e16";
        if (rng() % 10 == 0) out += "\r\n";
      }
      if (op < std::size(kOps) && round % 5 == 4) out += kOps[op];
      t.feed(out);
      if (op == std::size(kOps) && round == 30) t.term.resize(WindowSize{5, 17, 0, 0});
      Grid& g = t.grid();
      if (round % 4 == 0) g.reclaim_extras();
      if (round % 4 != 3) continue;
      Grid afresh = g;
      afresh.storage.extras_seen.clear();
      ASSERT_EQ(g.reclaim_extras(), afresh.reclaim_extras()) << "op " << op << " round " << round;
      for (size_t id = 1; id < g.extras.size(); ++id) {
        ASSERT_EQ(g.extras.holds(uint16_t(id)), afresh.extras.holds(uint16_t(id))) << "op " << op << " id " << id;
      }
      for (const Row& row : rows_in_use(g)) {
        for (const Square c : row.cells) ASSERT_TRUE(c.extras_id() == 0 || g.extras.holds(c.extras_id())) << "op " << op;
      }
    }
  }
}

// The extras count, too, takes every row afresh when most of the ring turned over since the last
// one, and the changed rows one by one otherwise. Whichever way the count before went, rows
// written, overwritten in place and recycled since leave the table holding exactly what a count
// from nothing keeps.
TEST(GridExtras, CountsOfFewOrMostRowsChangedFreeWhatAFullCountFrees) {
  for (const auto& c : kRingShares) {
    test::TestTerminal t(4, 20, 200);
    t.term.mode.set(TerminalMode::GraphemeCluster, true);
    Grid& g = t.grid();
    uint32_t next = 0;
    // Marks that run through many pairs, so that lines leaving the history free records.
    auto marked_lines = [&](size_t n) {
      std::string out;
      for (size_t i = 0; i < n; ++i, ++next) {
        out += "ab";
        utf8::append(out, char32_t(0x300 + next % 0x70));
        utf8::append(out, char32_t(0x300 + next / 0x70 % 0x70));
        out += " cd\U0001F1E9\U0001F1EA\r\n";
      }
      t.feed(out);
    };
    marked_lines(400);
    g.reclaim_extras();
    const size_t slots = g.storage.slots.size();
    for (int round = 0; round < 4; ++round) {
      marked_lines(3 + size_t(c.ring_share * double(slots)));
      // Rows on the screen overwritten in place, one with a mark the count before never saw.
      t.feed("\x1b[Hx\u0370\x1b[2;2Hy\x1b[4;1H");
      Grid afresh = g;
      afresh.storage.extras_seen.clear();
      ASSERT_EQ(g.reclaim_extras(), afresh.reclaim_extras()) << c.name << ", round " << round;
      for (size_t id = 1; id < g.extras.size(); ++id) {
        ASSERT_EQ(g.extras.holds(uint16_t(id)), afresh.extras.holds(uint16_t(id))) << c.name << ", id " << id;
      }
      for (const Row& row : rows_in_use(g)) {
        for (const Square cell : row.cells) ASSERT_TRUE(cell.extras_id() == 0 || g.extras.holds(cell.extras_id())) << c.name;
      }
      // Marks attached after the count: the row is read from its cells next time.
      t.feed("\x1b[3;1Hq\u0301\x1b[4;1H");
    }
  }
}

// Marked text into a full history sweeps every few thousand new records, each time counting the
// rows written since. Once every slot of the ring has held a line's ids, those counts and the
// sweeps after them allocate nothing: each allocated its working buffers, and a recycled slot
// that got more ids than it had room for grew to fit them.
TEST(GridExtras, ReclaimsOfAFullHistoryAllocateNothingOnceEverySlotHeldIds) {
  test::TestTerminal t(24, 80, 2000);
  t.term.mode.set(TerminalMode::GraphemeCluster, true);
  Grid& g = t.grid();
  std::mt19937 rng{7};
  // Lines of 16 to 24 letters with two marks each, nearly all new pairs.
  auto marked_lines = [&](size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
      for (unsigned k = 16 + rng() % 9; k > 0; --k) {
        out += char('a' + rng() % 26);
        utf8::append(out, char32_t(0x300 + rng() % 0x70));
        utf8::append(out, char32_t(0x300 + rng() % 0x70));
        out += ' ';
      }
      out += "\r\n";
    }
    t.feed(out);
  };
  // Through the whole ring twice, as the table grows to the size it keeps.
  marked_lines(4400);
  g.reclaim_extras();
  // A count after a ring that turned over keeps no row's ids; the first after fewer lines does.
  marked_lines(700);
  g.reclaim_extras();
  ASSERT_EQ(g.history_size(), 2000u);
  size_t allocations = 0;
  for (int round = 0; round < 6; ++round) {
    marked_lines(700);
    test::AllocationCount count;
    EXPECT_GT(g.reclaim_extras(), 0u);
    allocations += count.since();
  }
  EXPECT_EQ(allocations, 0u);
}

// A row's ids are read four cells at a time where the processor can, the rest one by one: at
// every width, with ids first, last and between, each character cell's id is kept, and the bits a colour-only cell holds where an id would be (an RGB background's
// blue, a palette cell's, tag 3's) never keep a record.
TEST(GridExtras, RowIdsAtEveryWidthAreTheCharacterCellsOwn) {
  const size_t kWidths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 15, 16, 17, 31, 32, 33, 64, 67};
  // What stands at column c: an id, a colour-only cell whose upper bits read as one, or a letter.
  enum Kind { kId, kRgb, kPalette, kTag3, kLetter };
  struct Pattern {
    const char* name;
    Kind (*at)(size_t c, size_t w);
  } const patterns[] = {
      {"ids everywhere", [](size_t, size_t) { return kId; }},
      {"the first only", [](size_t c, size_t) { return c == 0 ? kId : kRgb; }},
      {"the last only", [](size_t c, size_t w) { return c + 1 == w ? kId : kTag3; }},
      {"every third", [](size_t c, size_t) { return c % 3 == 0 ? kId : c % 3 == 1 ? kPalette : kLetter; }},
      {"all but the last", [](size_t c, size_t w) { return c + 1 == w ? kRgb : kId; }},
      // Cells 4k..4k+3 hold ids where the bits of k do: every choice among four, in turn.
      {"every choice of four", [](size_t c, size_t) { return (c / 4 >> c % 4 & 1) != 0 ? kId : kLetter; }},
  };
  for (const size_t w : kWidths) {
    for (const Pattern& p : patterns) {
      Grid g(1, w, 0);
      std::vector<uint16_t> ids;
      for (size_t c = 0; c < w; ++c) ids.push_back(g.alloc_extras({{char32_t(0x300 + c)}, {}}));
      std::vector<uint16_t> want;
      for (size_t c = 0; c < w; ++c) {
        const uint16_t id = ids[c];
        switch (p.at(c, w)) {
          case kId:
            g[0].store(c, Square::character('a', Width::Narrow, 0, id));
            want.push_back(id);
            break;
          case kRgb: g[0].store(c, Square::rgb_bg({1, 2, uint8_t(id)})); break;
          case kPalette: g[0].store(c, Square(Square::palette_bg(1).bits | uint64_t(id) << Square::kExtrasShift)); break;
          case kTag3: g[0].store(c, Square(uint64_t(3) << Square::kTagShift | uint64_t(id) << Square::kExtrasShift)); break;
          case kLetter: g[0].store(c, Square::character('b')); break;
        }
      }
      g.reclaim_extras();
      for (size_t c = 0; c < w; ++c) {
        const bool kept = std::find(want.begin(), want.end(), ids[c]) != want.end();
        EXPECT_EQ(g.extras.holds(ids[c]), kept) << p.name << ", width " << w << ", column " << c;
      }
    }
  }
}

// One record held by more cells than 16 bits can count, a link over the whole history, stays
// through sweeps that take only the rows changed since the last, as long as any slot of the ring
// holds it, and goes at the first sweep after its last row has been recycled; a resize between
// changes nothing of that.
TEST(GridExtras, ARecordHeldAcrossTheWholeHistoryLastsAsLongAsItsRows) {
  log::LogCapture quiet(log::Level::warn);
  for (const bool resize : {false, true}) {
    test::TestTerminal t(4, 80, 900);
    t.term.mode.set(TerminalMode::GraphemeCluster, true);
    std::string linked = "\x1b]8;;https://example.org/\x1b\\";
    for (int i = 0; i < 905; ++i) linked += std::string(80, 'a');
    t.feed(linked + "\x1b]8;;\x1b\\\r\n");
    Grid& g = t.grid();
    const uint16_t link_id = g[Line(-1)].cells[0].extras_id();
    ASSERT_NE(link_id, 0);
    size_t cells = 0;
    for (const Row& row : rows_in_use(g)) {
      for (const Square c : row.cells) cells += c.extras_id() == link_id;
    }
    ASSERT_GT(cells, 65535u);
    bool gone = false;
    uint32_t next = 0;
    for (int round = 0; round < 40; ++round) {
      // Lines of marks that churn the table, so that it sweeps on its own too.
      std::string out;
      for (int line = 0; line < 40; ++line, ++next) {
        for (uint32_t k = 0; k < 20; ++k) {
          out += 'x';
          utf8::append(out, char32_t(0x300 + (next * 20 + k) % 0x70));
          utf8::append(out, char32_t(0x300 + (next * 20 + k) / 0x70 % 0x70));
        }
        out += "\r\n";
      }
      t.feed(out);
      if (resize && round == 5) t.term.resize(WindowSize{5, 70, 0, 0});
      bool held = false;
      for (const Row& row : rows_in_use(g)) {
        for (const Square c : row.cells) held |= c.extras_id() == link_id;
      }
      g.reclaim_extras();
      ASSERT_EQ(g.extras.holds(link_id), held) << "resize " << resize << ", round " << round;
      if (held) {
        ASSERT_NE(g.extras.get(link_id)->hyperlink, nullptr);
      }
      gone |= !held;
    }
    EXPECT_TRUE(gone) << "resize " << resize;
  }
}

// An extras count stops at 65535, also in the pass that takes old ids out of the tally (cells
// that gain the id, below those that lose it, are counted first). Ids taken out of it later must
// not bring it to 0 while cells still hold the id, and once they no longer reach the cap it is
// exact again: the last holder gone, the id goes.
TEST(GridExtras, ACountThatSaturatesFreesNothingStillHeld) {
  Grid g(80, 1000, 0);
  const uint16_t id = g.alloc_extras({{}, link("a", "https://a")});
  const auto put = [&](size_t from, size_t n, uint16_t extras) {
    for (size_t i = from; i < from + n; ++i) {
      g[Line(i / 1000)].store(i % 1000, Square::character('a', Width::Narrow, 0, extras));
    }
  };
  const auto holders = [&] {
    size_t n = 0;
    for (const Row& row : rows_in_use(g)) {
      for (const Square c : row.cells) n += c.extras_id() == id;
    }
    return n;
  };
  struct Step {
    const char* name;
    std::function<void()> change;
  } const steps[] = {
      {"one short of the cap", [&] { put(0, 65534, id); }},
      {"two more on a lower line, the rest taken away", [&] {
         put(70000, 2, id);
         put(0, 65534, 0);
       }},
      {"far past the cap", [&] { put(0, 69000, id); }},
      {"all but one taken away", [&] {
         put(0, 69000, 0);
         put(70000, 1, 0);
       }},
      {"the last taken away", [&] { put(70001, 1, 0); }},
  };
  for (const Step& step : steps) {
    step.change();
    g.reclaim_extras();
    EXPECT_EQ(g.extras.holds(id), holders() != 0) << step.name;
  }
  EXPECT_FALSE(g.extras.holds(id));
}

// A count after the ring turned over marks what it finds and keeps no tally; the first after
// fewer lines counts from zero again. Sweeps in any order of the two (a ring turned over once or
// twice, a few lines, none), with rows overwritten in place on the screen, scrolled in a region,
// reflowed or cleared from the history between, a record shared by many rows, and a history of
// one line or none, free exactly what a count from nothing frees; a tally kept is that count's,
// id by id.
TEST(GridExtras, CountsAfterTheRingTurnedOverFreeWhatAFullCountFrees) {
  log::LogCapture quiet(log::Level::warn);
  struct Shape {
    uint16_t lines;
    size_t history;
  } const kShapes[] = {{5, 30}, {5, 1}, {5, 0}, {1, 12}, {1, 0}};
  const char* const kOps[] = {"\x1b[H\u0301q\u0302\x1b[5H", "\x1b[1;3r\x1b[3H\n\n\x1b[r\x1b[5H", "\x1b[3J",
                              "\x1b[2S",                      "\x1b[H\x1bM\x1b[5H",                "\x1b[2L\x1b[M"};
  // Lines between sweeps, as shares of the ring.
  const double kShares[] = {2.0, 0.1, 2.0, 1.2, 0.0, 3.0, 0.3, 0.8, 0.0, 1.0};
  for (const Shape& shape : kShapes) {
    test::TestTerminal t(shape.lines, 16, shape.history);
    t.term.mode.set(TerminalMode::GraphemeCluster, true);
    Grid& g = t.grid();
    std::mt19937 rng{uint32_t(shape.lines * 100 + shape.history)};
    for (int round = 0; round < 60; ++round) {
      const size_t lines = size_t(kShares[size_t(round) % std::size(kShares)] * double(g.storage.slots.size()));
      std::string out;
      for (size_t line = 0; line < lines + 1; ++line) {
        for (int k = 0; k < 10; ++k) {
          out += char('a' + rng() % 26);
          // Mostly new marks, and one record every few letters that many rows share.
          if (rng() % 3 == 0) {
            out += "\u0301";
          } else {
            for (unsigned m = 1 + rng() % 2; m > 0; --m) utf8::append(out, char32_t(0x300 + rng() % 0x70));
          }
        }
        if (line < lines) out += "\r\n";
      }
      if (round % 4 == 1) out += kOps[rng() % std::size(kOps)];
      t.feed(out);
      if (round == 30) t.term.resize(WindowSize{uint16_t(shape.lines + 1), 13, 0, 0});
      const std::string at = std::to_string(shape.lines) + "x" + std::to_string(shape.history) + " round " +
                             std::to_string(round);
      Grid afresh = g;
      afresh.storage.extras_seen.clear();
      ASSERT_EQ(g.reclaim_extras(), afresh.reclaim_extras()) << at;
      for (size_t id = 1; id < g.extras.size(); ++id) {
        ASSERT_EQ(g.extras.holds(uint16_t(id)), afresh.extras.holds(uint16_t(id))) << at << " id " << id;
        // The newest history line each id was seen on is that count's too, for ids the history holds.
        const auto in_history = [&](const Grid& x) { return int32_t(x.storage.extras_seen[id] - uint32_t(x.discarded_lines)) >= 0; };
        ASSERT_EQ(in_history(g), in_history(afresh)) << at << " id " << id;
        if (in_history(g)) {
          ASSERT_EQ(g.storage.extras_seen[id], afresh.storage.extras_seen[id]) << at << " id " << id;
        }
      }
      for (const Row& row : rows_in_use(g)) {
        for (const Square c : row.cells) ASSERT_TRUE(c.extras_id() == 0 || g.extras.holds(c.extras_id())) << at;
      }
    }
  }
}

// What every cell of a grid in use shows, line by line: its character, its zero-width code points
// and its link. A record freed while a cell holds it shows up here as missing marks, or as
// another record's once the id is taken again.
std::vector<std::string> shown_text(const Grid& g) {
  std::vector<std::string> lines;
  for (Line l = g.topmost_line(); l <= g.bottommost_line(); ++l) {
    std::string out;
    for (const Square c : g[l].cells) {
      utf8::append(out, c.codepoint() == 0 ? U' ' : c.codepoint());
      const uint16_t id = c.extras_id();
      if (id == 0) continue;
      const Extras* extras = g.extras.get(id);
      if (extras == nullptr) {
        out += "<freed>";
        continue;
      }
      for (const char32_t z : extras->zerowidth) utf8::append(out, z);
      if (extras->hyperlink) out += "<" + extras->hyperlink->uri + ">";
    }
    lines.push_back(std::move(out));
  }
  return lines;
}

// Random prints of marked letters, emoji and links mixed with line feeds, scrolls and scroll
// regions (one at the top, whose lines enter the history while those below stay), insertions and deletions of lines and characters, repeats, erases (with a link open),
// saved and restored cursors, the alternate screen and resizes: a terminal that reclaims after
// every step shows, on both screens, exactly what one whose tables never free shows.
TEST(GridExtras, ReclaimsAmidAnyEditsFreeNoRecordACellShows) {
  log::LogCapture quiet(log::Level::warn);
  for (const uint32_t seed : {1u, 2u, 3u}) {
    test::TestTerminal t(6, 20, 30), ref(6, 20, 30);
    for (auto* x : {&t, &ref}) x->term.mode.set(TerminalMode::GraphemeCluster, true);
    // The reference's tables never sweep: the test makes fewer records than they hold.
    for (Grid* g : {&ref.term.grid, &ref.term.other_grid}) g->extras.sweep_threshold = UINT32_MAX;
    const char* const kOps[] = {"\r\n",      "\n",        "\x1b[2S",   "\x1b[T",      "\x1b[2;5r", "\x1b[1;4r", "\x1b[r",
                                "\x1bM",     "\x1b[2L",   "\x1b[M",    "\x1b[3@",     "\x1b[2P",   "\x1b[4X",
                                "\x1b[K",    "\x1b[1K",   "\x1b[J",    "\x1b[1J",     "\x1b[3b",   "\x1b" "7",
                                "\x1b" "8",  "\x1b[?1049h", "\x1b[?1049l", "\x1b[?1047h", "\x1b[?1047l",
                                "\x1b[3J",   "\x1b[4h",   "\x1b[4l",   "\x1b#8",      "\t",        "\u4e16",
                                "\x1b]8;;https://a\x1b\\", "\x1b]8;;\x1b\\"};
    std::mt19937 rng(seed);
    uint32_t link = 0;
    for (int step = 0; step < 1500; ++step) {
      std::string out;
      for (int k = 0; k < 6; ++k) {
        switch (rng() % 5) {
          case 0: out += "\x1b[" + std::to_string(1 + rng() % 6) + ";" + std::to_string(1 + rng() % 20) + "H"; break;
          case 1: out += kOps[rng() % std::size(kOps)]; break;
          case 2: out += "\x1b]8;;https://l/" + std::to_string(link++ % 200) + "\x1b\\"; break;
          default: break;
        }
        for (unsigned n = rng() % 8; n > 0; --n) {
          out += char('a' + rng() % 26);
          // Mostly new records, so that freed ids are soon taken again.
          for (unsigned m = rng() % 3; m > 0; --m) utf8::append(out, char32_t(0x300 + rng() % 0x70));
          if (rng() % 12 == 0) out += "\U0001F466\U0001F3FD";
        }
      }
      for (auto* x : {&t, &ref}) x->feed(out);
      if (step % 211 == 210) {
        const WindowSize size{uint16_t(4 + rng() % 5), uint16_t(12 + rng() % 14), 0, 0};
        for (auto* x : {&t, &ref}) x->term.resize(size);
      }
      for (Grid* g : {&t.term.grid, &t.term.other_grid}) g->reclaim_extras();
      ASSERT_EQ(shown_text(t.term.grid), shown_text(ref.term.grid)) << "seed " << seed << " step " << step;
      ASSERT_EQ(shown_text(t.term.other_grid), shown_text(ref.term.other_grid)) << "seed " << seed << " step " << step;
    }
    ASSERT_LT(ref.term.grid.extras.live(), ExtrasTable::kMaxSlots - ExtrasTable::kFewFree);
  }
}

// With every id taken, letters with marks that have no record yet land as code points fed one by
// one land: the marks are dropped the same way, and the letters are still written.
TEST(GridExtras, MarksIntoAFullTableLandAsOneByOne) {
  log::LogCapture quiet(log::Level::warn);
  test::TestTerminal whole(2, 20, 0), one(2, 20, 0);
  for (auto* t : {&whole, &one}) {
    t->term.mode.set(TerminalMode::GraphemeCluster, true);
    Grid big(256, 256, 0);
    for (uint32_t i = 0; i < 65534; ++i) {
      const Point p = nth_cell(big, i);
      big[p.line].store(p.column, Square::character('a'));
      ASSERT_TRUE(big.attach_zerowidth(p, char32_t(0x10000 + i)));
    }
    // The table is full and every record is held, by cells of another grid.
    t->grid().extras = big.extras;
    t->grid().extras.full_at_last_sweep = true;
    t->grid().extras.resume_at = UINT64_MAX;
    t->grid().extras.allocs_since_sweep = 0;
  }
  std::string text;
  for (int i = 0; i < 12; ++i) {
    text += char('a' + i);
    for (int m = 0; m <= i % 3; ++m) utf8::append(text, char32_t(0x300 + i + m));
  }
  whole.feed(text);
  for (const char32_t c : decode_utf8(text)) one.term.input(c);
  EXPECT_EQ(whole.row(0), one.row(0));
  EXPECT_EQ(whole.row(0).substr(0, 12), "abcdefghijkl");
}

}  // namespace
}  // namespace kel
