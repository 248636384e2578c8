// SGR: groups good and bad, colon and semicolon colour forms, underline styles, lazy interning.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/terminal.hpp"
#include "support/log.hpp"
#include "vt/config/colors/colors.hpp"
#include "vt/crosswords/crosswords.hpp"
#include "vt/crosswords/sgr.hpp"
#include "vt/performer/sgr_params.hpp"

namespace kel {
namespace {

using test::TestTerminal;
namespace f = style_flags;

constexpr std::string_view kBadGroup = "[csi_dispatch] params=";

AnsiColor named(NamedColor n) { return AnsiColor::Named(n); }

Style style(AnsiColor fg, AnsiColor bg = named(NamedColor::Background), uint16_t flags = 0,
            std::optional<AnsiColor> ul = std::nullopt) {
  Style s;
  s.fg = fg;
  s.bg = bg;
  s.flags = flags;
  s.underline_color = ul;
  return s;
}
Style flags(uint16_t bits) { return style(named(NamedColor::Foreground), named(NamedColor::Background), bits); }

struct SgrCase {
  std::string_view bytes;  // fed after "bold, italic, red on blue" when not from_default
  Style expected;
  size_t bad_groups = 0;
  bool from_default = true;
};

TEST(Sgr, GroupsGoodAndBad) {
  const Style base = style(named(NamedColor::Red), named(NamedColor::Blue), f::kBold | f::kItalic);
  const AnsiColor fg = named(NamedColor::Foreground);
  const SgrCase cases[] = {
      {"\x1b[m", Style{}, 0, false},
      {"\x1b[0m", Style{}, 0, false},
      {"\x1b[1;2;22m", flags(0)},
      {"\x1b[1;2;21m", flags(f::kDim)},
      {"\x1b[4:3m", flags(f::kCurlyUnderline)},
      {"\x1b[4:3m\x1b[4m", flags(f::kUnderline)},
      {"\x1b[4:3m\x1b[4:0m", flags(0)},
      {"\x1b[4:9m", flags(f::kUnderline)},
      {"\x1b[4:2m", flags(f::kDoubleUnderline)},
      {"\x1b[4:4m", flags(f::kDottedUnderline)},
      {"\x1b[4:5m\x1b[4:1m", flags(f::kUnderline)},
      {"\x1b[4:5m", flags(f::kDashedUnderline)},
      {"\x1b[4:1:2m", flags(f::kUnderline)},
      {"\x1b[4:3m\x1b[24m", flags(0)},
      {"\x1b[5;6m", flags(f::kFastBlink)},
      {"\x1b[6;5m", flags(f::kSlowBlink)},
      {"\x1b[5;6;25m", flags(0)},
      {"\x1b[7;8;9m", flags(f::kReverse | f::kHidden | f::kStrikeout)},
      {"\x1b[7;8;9;27;28;29m", flags(0)},
      {"\x1b[3;23m", flags(0)},
      {"\x1b[38;5;196m", style(AnsiColor::Indexed(196))},
      {"\x1b[38;5;256m", flags(0), 1},
      {"\x1b[38;2;10;20;30m", style(AnsiColor::Spec({10, 20, 30}))},
      {"\x1b[38:2:10:20:30m", style(AnsiColor::Spec({10, 20, 30}))},
      {"\x1b[38:2:0:10:20:30m", style(AnsiColor::Spec({10, 20, 30}))},
      {"\x1b[38:2:10:20m", flags(0), 1},
      {"\x1b[38:5:77m", style(AnsiColor::Indexed(77))},
      {"\x1b[38:5m", flags(0), 1},
      {"\x1b[38:5:300m", flags(0), 1},
      {"\x1b[38:7:1:2:3m", flags(0), 1},
      {"\x1b[48;2;1;2;3m", style(fg, AnsiColor::Spec({1, 2, 3}))},
      {"\x1b[48:5:17m", style(fg, AnsiColor::Indexed(17))},
      // Too few groups: bad, and what it consumed is not read again (1 would be bold).
      {"\x1b[38;2;10;1m", flags(0), 1},
      // A value out of range stops the colour there; the groups after it are read as themselves.
      {"\x1b[38;2;300;1;3m", flags(f::kBold | f::kItalic), 1},
      // An unknown kind consumes only itself.
      {"\x1b[38;7;1m", flags(f::kBold), 1},
      {"\x1b[38m", flags(0), 1},
      {"\x1b[58;5;4m", style(fg, named(NamedColor::Background), 0, AnsiColor::Indexed(4))},
      {"\x1b[58:2::1:2:3m", style(fg, named(NamedColor::Background), 0, AnsiColor::Spec({1, 2, 3}))},
      {"\x1b[58;5;4;59m", flags(0)},
      {"\x1b[91m", style(named(NamedColor::LightRed))},
      {"\x1b[37;47m", style(named(NamedColor::White), named(NamedColor::White))},
      {"\x1b[90;100m", style(named(NamedColor::LightBlack), named(NamedColor::LightBlack))},
      {"\x1b[97;107m", style(named(NamedColor::LightWhite), named(NamedColor::LightWhite))},
      {"\x1b[30;40m", style(named(NamedColor::Black), named(NamedColor::Black))},
      {"\x1b[53m", flags(0), 1},
      {"\x1b[26m", flags(0), 1},
      {"\x1b[1;53;3m", flags(f::kBold | f::kItalic), 1},
      {"\x1b[10;20;50;60;98;99;108m", flags(0), 7},
      {"\x1b[1:2m", flags(0), 1},
      // Starting from bold italic red on blue.
      {"\x1b[39;49m", flags(f::kBold | f::kItalic), 0, false},
      {"\x1b[22m", style(named(NamedColor::Red), named(NamedColor::Blue), f::kItalic), 0, false},
      {"\x1b[;4m", flags(f::kUnderline), 0, false},
  };
  for (const auto& c : cases) {
    TestTerminal t;
    if (!c.from_default) t.term.grid.cursor.set_style(base);
    log::LogCapture log;
    t.feed(c.bytes);
    EXPECT_EQ(t.term.grid.cursor.style(), c.expected) << escape_bytes(c.bytes);
    // However many groups are bad, one line: the warning is throttled.
    EXPECT_EQ(log.count(kBadGroup, log::Level::warn), std::min<size_t>(c.bad_groups, 1)) << escape_bytes(c.bytes);
    if (c.bad_groups == 0) {
      // Interned by the next write, except the default style, which needs no probe.
      EXPECT_TRUE(t.term.grid.cursor.style_dirty || c.expected.is_default()) << escape_bytes(c.bytes);
    }
    EXPECT_EQ(t.term.grid.styles.get(t.term.grid.template_bits().style_id()), c.expected) << escape_bytes(c.bytes);
  }
}

TEST(Sgr, BadGroupLogsTheWholeSequence) {
  TestTerminal t;
  log::LogCapture log;
  t.feed("\x1b[1;38;5;256m");
  EXPECT_EQ(log.count("[csi_dispatch] params=[1;38;5;256], intermediates=\"\", should_ignore=false, action='m'",
                      log::Level::warn),
            1u);
}

TEST(Sgr, TraceNamesTheAttribute) {
  TestTerminal t;
  log::LogCapture log;
  t.feed("\x1b[38;5;196;1;58:2::1:2:3;59m");
  EXPECT_EQ(log.count("Setting attribute: Foreground(Indexed(196))"), 1u);
  EXPECT_EQ(log.count("Setting attribute: Bold"), 1u);
  EXPECT_EQ(log.count("Setting attribute: UnderlineColor(Some(Spec(Rgb { r: 1, g: 2, b: 3 })))"), 1u);
  EXPECT_EQ(log.count("Setting attribute: UnderlineColor(None)"), 1u);
}

TEST(Sgr, InterningWaitsForTheNextWrite) {
  TestTerminal t;
  Grid& g = t.term.grid;
  t.feed("\x1b[1m\x1b[31m\x1b[4;44m");
  EXPECT_EQ(g.styles.size(), 1u);  // nothing interned yet
  EXPECT_EQ(g.cursor.template_cell.style_id(), 0);
  const Square bits = g.template_bits();
  EXPECT_EQ(g.styles.size(), 2u);
  EXPECT_NE(bits.style_id(), 0);
  EXPECT_FALSE(g.cursor.style_dirty);
  EXPECT_EQ(g.styles.get(bits.style_id()),
            style(named(NamedColor::Red), named(NamedColor::Blue), f::kBold | f::kUnderline));

  // Toggling back and forth finds the same entry again; nothing new is added.
  for (int i = 0; i < 100; ++i) {
    t.feed("\x1b[0m");
    g.template_bits();
    t.feed("\x1b[1;31;4;44m");
    EXPECT_EQ(g.template_bits().style_id(), bits.style_id());
  }
  EXPECT_EQ(g.styles.size(), 2u);
  EXPECT_EQ(g.styles.interned_since_sweep, 1u);
}

TEST(Sgr, IndexedColoursResolveThroughThePalette) {
  const List palette = List::from(Colors::defaults());
  struct Case {
    std::string_view bytes;
    ColorRgb rgb;
  };
  const Case cases[] = {
      {"\x1b[38;5;16m", {0, 0, 0}},        {"\x1b[38;5;196m", {255, 0, 0}},   {"\x1b[38;5;231m", {255, 255, 255}},
      {"\x1b[38;5;232m", {8, 8, 8}},       {"\x1b[38;5;255m", {238, 238, 238}}, {"\x1b[38;5;67m", {95, 135, 175}},
  };
  for (const auto& c : cases) {
    TestTerminal t;
    t.feed(c.bytes);
    const AnsiColor fg = t.term.grid.cursor.style().fg;
    ASSERT_EQ(fg.kind, AnsiColor::Kind::Indexed);
    EXPECT_EQ(to_rgb8(palette[fg.index]), c.rgb) << escape_bytes(c.bytes);
  }
  // The ANSI colours and their bright forms come from the theme.
  TestTerminal t;
  t.feed("\x1b[91m");
  const AnsiColor fg = t.term.grid.cursor.style().fg;
  EXPECT_EQ(to_rgb8(palette[fg.as_named()]), to_rgb8(Colors::defaults().light_red));
}

TEST(Sgr, ManyColourGroupsInOneSequence) {
  TestTerminal t;
  log::LogCapture log;
  t.feed("\x1b[38;2;1;2;3;48;2;4;5;6;58;2;7;8;9;1;3;4:3;7m");
  const Style expected = style(AnsiColor::Spec({1, 2, 3}), AnsiColor::Spec({4, 5, 6}),
                               f::kBold | f::kItalic | f::kCurlyUnderline | f::kReverse, AnsiColor::Spec({7, 8, 9}));
  EXPECT_EQ(t.term.grid.cursor.style(), expected);
  EXPECT_EQ(log.count(kBadGroup, log::Level::warn), 0u);
}

// Parameters written as in a sequence: ';' between groups, ':' inside one. Built into `params`,
// whose values past the new size keep what an earlier, longer list left there.
void build_params(Params& params, std::string_view text) {
  params.clear();
  uint16_t value = 0;
  for (char c : text) {
    if (c == ';' || c == ':') {
      c == ';' ? params.push(value) : params.extend(value);
      value = 0;
    } else {
      value = uint16_t(value * 10 + (c - '0'));
    }
  }
  params.push(value);
}

// What an SGR left on the cursor, and how many bad groups it logged.
struct PenOutcome {
  StyleKey pen;
  uint64_t template_bits = 0;
  bool dirty = false;
  size_t bad_groups = 0;
  bool operator==(const PenOutcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const PenOutcome& o) {
  return os << std::hex << o.pen.lo << "/" << o.pen.hi << " template " << o.template_bits << std::dec << " dirty "
            << o.dirty << " bad " << o.bad_groups;
}

// Bold italic red on blue, interned as id 7 and not dirty: every part an SGR can change.
Cursor styled_cursor() {
  Cursor c;
  c.pen = style(named(NamedColor::Red), named(NamedColor::Blue), f::kBold | f::kItalic).key();
  c.template_cell = Square().with_style_id(7);
  c.style_dirty = false;
  return c;
}

template <class Apply>
PenOutcome pen_outcome(Apply apply) {
  Cursor c = styled_cursor();
  log::LogCapture log(log::Level::warn);
  apply(c);
  return {c.pen, c.template_cell.bits, c.style_dirty, log.count(kBadGroup, log::Level::warn)};
}

// The pen walks against the attribute walk, which the trace path keeps: the same pen, template
// and dirty mark, the same bad groups logged. The walk for values without sub-parameters takes
// only sequences without a bad group, and leaves the cursor alone otherwise.
void expect_pen_walks_agree(const Params& params, const std::string& text) {
  const PenOutcome attrs = pen_outcome([&](Cursor& c) {
    PenWriter writer{c};
    attrs_from_sgr_parameters(params, writer);
  });
  EXPECT_EQ(pen_outcome([&](Cursor& c) { sgr_to_pen(params, c); }), attrs) << text;
  bool grouped = false;
  for (auto group : params) grouped |= group.size() != 1;
  if (grouped) return;
  bool taken = false;
  const PenOutcome ungrouped = pen_outcome([&](Cursor& c) {
    size_t i = 0;
    const auto next = [&]() -> int32_t { return i == params.size() ? -1 : params.values()[i++]; };
    taken = sgr_to_pen_unlogged(next, c);
  });
  EXPECT_EQ(taken, attrs.bad_groups == 0) << text;
  const PenOutcome untouched = pen_outcome([](Cursor&) {});
  EXPECT_EQ(ungrouped, taken ? attrs : untouched) << text;
}

TEST(Sgr, PenWalksMatchTheAttributeWalk) {
  std::vector<std::string> cases = {
      "38;5;0", "38;5;255", "48;5;17", "58;5;4", "38;2;0;0;0", "48;2;255;255;255", "58;2;1;2;3",
      "1;4;48;5;17", "0;7;38;2;1;2;3", "38;5;1;48;5;2;58;5;3;1", "38;2;1;2;3;48;2;4;5;6;59",
      // A reset first, last, or alone among others.
      "0;1", "1;0", "1;0;4", "0;38;5;1", "38;5;1;0", "0;0",
      // Bad colours, and which groups they take with them: an out-of-range value stops there, an
      // unknown kind takes only itself, a short one takes what is left.
      "38;5;256", "38;5;256;1", "38;2;300;1;3", "38;2;1;300;3;4", "38;2;1;2;256;4", "38;7;1", "38;5", "38",
      "38;2;1;2", "48;2", "58;2;1", "1;38;5", "38;65535;5;1", "38;2;65535;1;2;3", "1;53;3", "10;20;50;108;65535",
      // The introducers as colour values, and kinds without their values.
      "38;38;5;1", "38;5;38;1", "38;2;38;48;58;5", "48;5;5;5", "38;2;2;2;2;2",
      // Sub-parameters: underline styles, colon colours, and groups that take none.
      "4:3", "4:0;4:2", "4:1:2", "4:9", "38:2:1:2:3", "38:2:0:1:2:3", "58:5:9", "38:5:300", "38:2:1:2", "1:2",
      "38:7:1:2:3", "38;5:1;2", "38;2:1;2;3;4", "1;38:5:1;7",
  };
  for (uint32_t v = 0; v <= 110; ++v) cases.push_back(std::to_string(v));
  cases.push_back("65535");
  Params params;
  for (const std::string& c : cases) {
    build_params(params, c);
    expect_pen_walks_agree(params, c);
  }
}

// Random SGR parameters: the values the walks tell apart, and the colour introducers and kinds
// more often than by chance; some with ':' between values.
std::string random_sgr_params(std::mt19937& rng) {
  const uint32_t common[] = {0, 1, 2, 4, 5, 22, 38, 48, 58, 2, 5, 255, 256, 39, 59, 107, 108};
  const size_t count = 1 + rng() % 14;
  const bool colons = rng() % 4 == 0;
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    if (i != 0) text += colons && rng() % 3 == 0 ? ':' : ';';
    const uint32_t v = rng() % 3 == 0 ? uint32_t(rng() % 300) : common[rng() % std::size(common)];
    text += std::to_string(v);
  }
  return text;
}

TEST(Sgr, PenWalksMatchTheAttributeWalkOnRandomParameters) {
  std::mt19937 rng(2024);
  Params params;  // reused: stale values past the size must not count
  for (int round = 0; round < 20000; ++round) {
    const std::string text = random_sgr_params(rng);
    build_params(params, text);
    expect_pen_walks_agree(params, text);
  }
}

// Direct-colour groups, now and then one with a channel too long, too large or missing, or another
// group among them.
std::string random_direct_colours(std::mt19937& rng) {
  const auto channel = [&]() -> std::string {
    switch (rng() % 16) {
      case 0: return "";
      case 1: return std::to_string(256 + rng() % 800);
      case 2: return "00" + std::to_string(rng() % 100);
      default: return std::to_string(rng() % 256);
    }
  };
  std::string text = "\x1b[";
  for (size_t n = 1 + rng() % 8; n > 0; --n) {
    text += rng() % 12 == 0 ? "1;" : "";
    text += rng() % 2 == 0 ? "38;2;" : "48;2;";
    text += channel() + ";" + channel() + ";" + channel();
    if (n > 1) text += ';';
  }
  return text + "m";
}

// A sequence read whole by the window reader, with input to spare after it, must leave the cursor
// as the byte-at-a-time path does, logging the same.
TEST(Sgr, WholeSequenceReadMatchesByteAtATime) {
  std::vector<std::string> cases = {
      "\x1b[38;5;196m", "\x1b[1;4;48;5;17m", "\x1b[38;2;1;2;3m", "\x1b[0m", "\x1b[m", "\x1b[7m", "\x1b[1;0m",
      "\x1b[38;5;256m", "\x1b[38;2;300;1;3m", "\x1b[38;7;1m", "\x1b[53m", "\x1b[38;2;1;2m", "\x1b[22;39;49;59m",
      "\x1b[38;5;1;48;5;2;58;5;3;1m", "\x1b[97;107m", "\x1b[;;1m", "\x1b[38;;1m",
      // Fields too long for one word, first, inside a colour, and last.
      "\x1b[12345m", "\x1b[00001;1m", "\x1b[38;5;00255m", "\x1b[1;38;2;1;2;99999m",
      "\x1b[1;2;3;4;5;6;7;1234m", "\x1b[1;2;3;4;38;5;0255m", "\x1b[1;22;333;1000;1m",
      // The final byte at the last place whose values are read with the masks, and one past it.
      "\x1b[38;2;111;222;123;48;2;11;22;3m", "\x1b[38;2;111;222;123;48;2;11;22;33m",
      // Direct colours alone, read a group at a time: longer than the window, as many groups as
      // the parameters hold and one more, and groups the table refuses or reads otherwise.
      "\x1b[38;2;255;255;255;48;2;255;255;255m", "\x1b[48;2;0;0;0;38;2;9;99;199m",
      "\x1b[38;2;1;2;3;38;2;4;5;6;48;2;7;8;9;48;2;10;11;12;38;2;13;14;15;48;2;16;17;18m",
      "\x1b[38;2;1;2;3;38;2;4;5;6;48;2;7;8;9;48;2;10;11;12;38;2;13;14;15;48;2;16;17;18;38;2;1;1;1m",
      "\x1b[38;2;1;2;3;48;2;4;5;6;1m", "\x1b[38;2;1;2;3;48;5;4m", "\x1b[38;2;1;2;3;58;2;4;5;6m",
      "\x1b[38;2;256;0;0m", "\x1b[48;2;0;0;999m", "\x1b[38;2;0255;0;0m", "\x1b[38;2;1;2;0003m",
      "\x1b[38;2;;2;3m", "\x1b[38;2;1;;3m", "\x1b[38;2;1;2;m", "\x1b[38;2;1;2;3;m", "\x1b[38;2;1;2;3;;m",
      "\x1b[38;2;1:2;3m", "\x1b[38;2;1;2:3m", "\x1b[38;2;1;2;3:4m", "\x1b[38;2;1;2;3 m", "\x1b[38;2;1;2;3\x07m",
      "\x1b[38;2;1;2;3;48;2;4;5;6\x1bm", "\x1b[38;2;1;2;3;48;2;4;5m", "\x1b[28;2;1;2;3m", "\x1b[38;3;1;2;3m",
      "\x1b[38:2;1;2;3m", "\x1b[?38;2;1;2;3m", "\x1b[38;2;1;2;3H",
  };
  std::mt19937 rng(77);
  for (int round = 0; round < 2000; ++round) cases.push_back("\x1b[" + random_sgr_params(rng) + "m");
  for (int round = 0; round < 500; ++round) cases.push_back(random_direct_colours(rng));
  // Carriage returns: enough for the reader's window and nothing that writes.
  const std::string tail(48, '\r');
  for (const std::string& c : cases) {
    const std::string input = c + tail;
    const auto outcome = [&](bool whole) {
      test::TestTerminal t;
      t.term.grid.cursor.set_style(style(named(NamedColor::Red), named(NamedColor::Blue), f::kBold));
      t.term.grid.template_bits();
      log::LogCapture log(log::Level::warn);
      if (whole) {
        t.feed(input);
      } else {
        for (char b : input) t.feed(std::string_view(&b, 1));
      }
      const Cursor& cur = t.term.grid.cursor;
      return PenOutcome{cur.pen, cur.template_cell.bits, cur.style_dirty, log.count(kBadGroup, log::Level::warn)};
    };
    EXPECT_EQ(outcome(true), outcome(false)) << escape_bytes(c);
  }
}

// The reset and direct colours read before any parameter is stored, and sequences that start as a
// reset, must log at every level what the byte-at-a-time path logs and leave the same cursor: with
// debug logging on they are dispatched and logged as any other SGR.
TEST(Sgr, ResetReadWholeLogsAsByteAtATime) {
  const std::string_view cases[] = {
      "\x1b[0m", "\x1b[m", "\x1b[0m\x1b[m", "\x1b[01m", "\x1b[0;1m", "\x1b[0:3m", "\x1b[00m",
      "\x1b[?0m", "\x1b[0 m", "\x1b[mA", "\x1b[0mA",
      // Direct colours, read whole before any parameter is stored too.
      "\x1b[38;2;1;2;3mA", "\x1b[38;2;1;2;3;48;2;4;5;6m\xe2\x96\x80\x1b[48;2;7;8;9m",
  };
  const log::Level levels[] = {log::Level::trace, log::Level::debug, log::Level::info, log::Level::warn};
  const std::string tail(48, '\r');
  for (const log::Level level : levels) {
    for (const std::string_view c : cases) {
      const std::string input = std::string(c) + tail;
      const auto outcome = [&](bool whole) {
        test::TestTerminal t;
        t.term.grid.cursor.set_style(style(named(NamedColor::Red), named(NamedColor::Blue), f::kBold));
        t.term.grid.template_bits();
        log::LogCapture log(level);
        if (whole) {
          t.feed(input);
        } else {
          for (char b : input) t.feed(std::string_view(&b, 1));
        }
        const Cursor& cur = t.term.grid.cursor;
        std::vector<std::pair<log::Level, std::string>> lines;
        for (const auto& line : log.lines()) lines.emplace_back(line.level, line.text);
        return std::pair(PenOutcome{cur.pen, cur.template_cell.bits, cur.style_dirty, 0}, lines);
      };
      EXPECT_EQ(outcome(true), outcome(false)) << escape_bytes(c) << " at level " << int(level);
    }
  }
}

// Colour changes between single characters, as ANSI art and gradients write them: fed whole,
// split in two at every byte, and byte by byte, the cells must come out the same.
TEST(Sgr, ColourPerCellStreamsMatchWhenSplitAnywhere) {
  std::string input = "\x1b[38;2;1;2;3mx";
  const std::string_view cells[] = {
      "a", "\xe2\x96\x80", "\xe2\x94\x80x", "\xc3\xa9", "\xf0\x9f\x98\x80", "\xe4\xb8\x80", "\xed\xa0\x80",
      "\xe0\x80\x80", "\xe2\x96", "\xe2\x96\r", "\r\n", "\x7f", "\xe2\x96\x80\xe2\x96\x84", "\xcc\x81", " ", "",
  };
  std::mt19937 rng(5);
  const auto channel = [&] { return std::to_string(rng() % 256); };
  for (int i = 0; i < 300; ++i) {
    input += "\x1b[38;2;" + channel() + ";" + channel() + ";" + channel();
    if (rng() % 3 != 0) input += ";48;2;" + channel() + ";" + channel() + ";" + channel();
    input += "m";
    input += cells[rng() % std::size(cells)];
    if (i % 40 == 39) input += "\x1b[0m\r\n";
  }
  const auto screen = [](const std::vector<std::string_view>& chunks) {
    test::TestTerminal t(8, 20, 100);
    for (const std::string_view chunk : chunks) t.feed(chunk);
    std::vector<std::pair<uint64_t, StyleKey>> out;
    const Grid& g = t.term.grid;
    for (Line l = -Line(g.history_size()); l < Line(g.screen_lines); ++l) {
      for (const Square cell : g[l].cells) out.emplace_back(cell.bits, g.styles.get(cell.style_id()).key());
    }
    return std::pair(out, t.term.grid.cursor.point);
  };
  const std::string_view all(input);
  const auto whole = screen({all});
  for (size_t cut = 1; cut < all.size(); ++cut) {
    ASSERT_EQ(screen({all.substr(0, cut), all.substr(cut)}), whole) << "cut at " << cut;
  }
  std::vector<std::string_view> bytes;
  for (size_t i = 0; i < all.size(); ++i) bytes.push_back(all.substr(i, 1));
  EXPECT_EQ(screen(bytes), whole);
}

}  // namespace
}  // namespace kel
