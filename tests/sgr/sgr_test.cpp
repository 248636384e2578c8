// SGR: groups good and bad, colon and semicolon colour forms, underline styles, lazy interning.
#include <gtest/gtest.h>

#include <string>

#include "common/terminal.hpp"
#include "support/log.hpp"
#include "vt/config/colors/colors.hpp"
#include "vt/crosswords/crosswords.hpp"
#include "vt/crosswords/sgr.hpp"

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
    EXPECT_EQ(log.count(kBadGroup, log::Level::warn), c.bad_groups) << escape_bytes(c.bytes);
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

}  // namespace
}  // namespace kel
