#include <gtest/gtest.h>

#include <random>

#include "selection/grid_fixture.hpp"
#include "support/log.hpp"
#include "vt/crosswords/text.hpp"

namespace kel {
namespace {

using testing::make_grid;
using testing::put;
namespace f = style_flags;

Style style(AnsiColor fg, AnsiColor bg, uint16_t flags = 0, std::optional<AnsiColor> ul = std::nullopt) {
  Style s;
  s.fg = fg;
  s.bg = bg;
  s.flags = flags;
  s.underline_color = ul;
  return s;
}

// The whole text begins and ends with a reset; rows are separated, not ended, by CR LF.
std::string framed(std::string_view rows) { return "\x1b[0m" + std::string(rows) + "\x1b[0m"; }

const AnsiColor kFg = AnsiColor::Named(NamedColor::Foreground);
const AnsiColor kBg = AnsiColor::Named(NamedColor::Background);

struct SgrCase {
  const char* name;
  Style style;
  const char* expected;
};

TEST(WriteSgrTest, ExactText) {
  const SgrCase cases[] = {
      {"default style", Style{}, "\x1b[0m"},
      {"bold, ANSI red on palette 236", style(AnsiColor::Named(NamedColor::Red), AnsiColor::Indexed(236), f::kBold),
       "\x1b[0;1;31;48;5;236m"},
      {"colour-only cell", style(kFg, AnsiColor::Spec({10, 20, 30})), "\x1b[0;48;2;10;20;30m"},
      {"curly underline in colour 196", style(kFg, kBg, f::kCurlyUnderline, AnsiColor::Indexed(196)),
       "\x1b[0;4:3m\x1b[58;5;196m"},
      {"named colours above 15 are not written",
       style(AnsiColor::Named(NamedColor::DimRed), AnsiColor::Named(NamedColor::Foreground)), "\x1b[0m"},
      {"bright colours use 90-97 and 100-107",
       style(AnsiColor::Named(NamedColor::LightRed), AnsiColor::Named(NamedColor::LightBlue)), "\x1b[0;91;104m"},
      {"black and white", style(AnsiColor::Named(NamedColor::Black), AnsiColor::Named(NamedColor::White)),
       "\x1b[0;30;47m"},
      {"attribute order; one underline and one blink kind",
       style(kFg, kBg,
             f::kStrikeout | f::kHidden | f::kReverse | f::kFastBlink | f::kSlowBlink | f::kDashedUnderline |
                 f::kUnderline | f::kItalic | f::kDim | f::kBold),
       "\x1b[0;1;2;3;4;5;7;8;9m"},
      {"double underline, fast blink", style(kFg, kBg, f::kDoubleUnderline | f::kFastBlink), "\x1b[0;4:2;6m"},
      {"dotted underline", style(kFg, kBg, f::kDottedUnderline), "\x1b[0;4:4m"},
      {"dashed underline", style(kFg, kBg, f::kDashedUnderline), "\x1b[0;4:5m"},
      {"direct foreground, palette 0 background", style(AnsiColor::Spec({0, 128, 255}), AnsiColor::Indexed(0)),
       "\x1b[0;38;2;0;128;255;48;5;0m"},
      {"underline colour from a named colour", style(kFg, kBg, f::kUnderline, AnsiColor::Named(NamedColor::Magenta)),
       "\x1b[0;4m\x1b[58;5;5m"},
      {"underline colour named above 255 is not written",
       style(kFg, kBg, f::kUnderline, AnsiColor::Named(NamedColor::Foreground)), "\x1b[0;4m"},
      {"direct underline colour", style(kFg, kBg, 0, AnsiColor::Spec({1, 2, 3})), "\x1b[0m\x1b[58;2;1;2;3m"},
  };
  for (const auto& c : cases) {
    std::string out;
    write_sgr(out, c.style);
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

Hyperlink link(std::string id, std::string uri) {
  return std::make_shared<const HyperlinkInner>(HyperlinkInner{std::move(id), std::move(uri)});
}

uint16_t link_extras(Grid& g, Hyperlink l) { return g.alloc_extras(Extras{{}, std::move(l)}); }

void put_linked(Grid& g, Line line, Column col, char32_t c, uint16_t extras_id) {
  g[line].store(col, Square::character(c).with_extras_id(extras_id).with_hyperlink_mark(true));
}

TEST(SerialiseTest, TextStylesAndRowEnds) {
  Grid g = make_grid({}, 4, 6);
  const uint16_t bold = g.styles.intern(style(kFg, kBg, f::kBold));
  put(g, 0, 0, U"a");
  put(g, 0, 1, U"b", bold);
  put(g, 2, 0, U"c");
  // Empty rows between text stay, empty rows at the end are not written; each line ends clean.
  EXPECT_EQ(serialise_scrollback(g), framed("a\x1b[0;1mb\x1b[0m\r\n\r\nc"));
}

TEST(SerialiseTest, EmptyGridWritesOnlyTheResets) {
  const Grid g = make_grid({}, 4, 6);
  EXPECT_EQ(serialise_scrollback(g), framed(""));
}

struct RowCase {
  const char* name;
  std::vector<testing::RowSpec> rows;
  size_t columns;
  const char* expected;
};

TEST(SerialiseTest, CellLayouts) {
  const RowCase cases[] = {
      {"empty cells between text are written as spaces", {{U"a\u2400\u2400b"}}, 6, "a  b"},
      {"soft wrap continues by printing", {{U"abc", true}, {U"de"}}, 3, "abcde"},
      {"a continued row that starts empty still wraps", {{U"abc", true}, {U"\u2400d"}}, 3, "abc d"},
      {"a soft-wrapped row ending empty prints its last cell", {{U"a\u2400\u2400", true}, {U"d"}}, 3, "a  d"},
      {"double-width characters", {{U"\u5b57a\u5b57"}}, 6, "\u5b57a\u5b57"},
      {"combining marks", {{U"e\u0301x"}}, 6, "e\u0301x"},
      {"tab, then a move to the next written cell", {{U"a\t\u2400\u2400\u2400\u2400\u2400\u2400b"}}, 10,
       "\x1b^columns=10\x1b\\a\t\x1b[9Gb"},
      {"tab right after a soft wrap", {{U"abc", true}, {U"\t\u2400x"}}, 3, "abc\t\tx"},
  };
  for (const auto& c : cases) {
    const Grid g = make_grid(c.rows, c.rows.size(), c.columns);
    EXPECT_EQ(serialise_scrollback(g), framed(c.expected)) << c.name;
  }
}

// Column moves put cells in place only at the width they were written at, which the text then
// names for the restore; a restore reads it only where the writer puts it, and whole.
TEST(SerialiseTest, TheWidthMarkIsReadOnlyWhole) {
  const struct {
    std::string_view text;
    size_t columns;
  } cases[] = {
      {"\x1b[0m\x1b^columns=80\x1b\\ab\x1b[0m", 80},
      {"\x1b^columns=65535\x1b\\", 65535},
      {"\x1b[0mab\x1b[0m", 0},
      {"\x1b[0m\x1b^columns=\x1b\\", 0},
      {"\x1b[0m\x1b^columns=0\x1b\\", 0},
      {"\x1b[0m\x1b^columns=65536\x1b\\", 0},
      {"\x1b[0m\x1b^columns=1234567\x1b\\", 0},
      {"\x1b[0m\x1b^columns=8x\x1b\\", 0},
      {"\x1b[0m\x1b^columns=80", 0},
      {"x\x1b^columns=80\x1b\\", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(written_columns(c.text), c.columns) << c.text;
  // Within the cap: the mark counts against it as the rest does.
  Grid g = make_grid({{U"a\t\u2400\u2400\u2400\u2400\u2400\u2400b"}, {U"a\t\u2400\u2400\u2400\u2400\u2400\u2400b"}}, 2, 10);
  const std::string whole = serialise_scrollback(g);
  ASSERT_EQ(written_columns(whole), 10u);
  const std::string cut = serialise_scrollback(g, whole.size() - 1);
  EXPECT_LE(cut.size(), whole.size() - 1);
  EXPECT_EQ(written_columns(cut), 10u);
}

TEST(SerialiseTest, LeadingSpacerIsLeftToThePrinter) {
  Grid g = make_grid({{U"abc"}, {U"\u5b57x"}}, 2, 4);
  testing::set_leading_spacer(g, 0);
  // The wide character is printed in the last column, where it does not fit and wraps.
  EXPECT_EQ(serialise_scrollback(g), framed("abc\u5b57x"));
}

TEST(SerialiseTest, BlanksWithABackground) {
  Grid g = make_grid({{U"ab"}}, 2, 10);
  // What erasing with a background leaves comes back as spaces in that background, one run per
  // background, where more of the row follows; at the end of a row, through ECH.
  g[0].store(2, Square::palette_bg(1));
  g[0].store(3, Square::palette_bg(1));
  g[0].store(4, Square::rgb_bg({1, 2, 3}));
  const uint16_t blue_bg = g.styles.intern(style(kFg, AnsiColor::Indexed(4)));
  g[0].store(5, Square::character(0, Width::Narrow, blue_bg));
  // A blank carrying more than a background comes back as a space in that style.
  const uint16_t underlined = g.styles.intern(style(kFg, kBg, f::kUnderline));
  g[0].store(6, Square::character(0, Width::Narrow, underlined));
  put(g, 0, 7, U"c");
  g[1].store(0, Square::character('d'));
  g[1].store(1, Square::palette_bg(1));
  g[1].store(2, Square::palette_bg(1));
  EXPECT_EQ(serialise_scrollback(g), framed("ab\x1b[0;48;5;1m  "
                                            "\x1b[0;48;2;1;2;3m "
                                            "\x1b[0;48;5;4m "
                                            "\x1b[0;4m \x1b[0mc\r\n"
                                            "d\x1b[0;48;5;1m\x1b[2X"));
}

TEST(SerialiseTest, LinksAreFramedAndKeptAcrossSoftWraps) {
  Grid g = make_grid({}, 3, 3);
  const uint16_t a = link_extras(g, link("x", "http://a"));
  const uint16_t b = link_extras(g, link("", "http://b"));
  put_linked(g, 0, 0, 'l', a);
  put_linked(g, 0, 1, 'i', a);
  put_linked(g, 0, 2, 'n', a);
  testing::set_wrapped(g, 0);
  put_linked(g, 1, 0, 'k', a);
  put(g, 1, 1, U"-");
  put_linked(g, 1, 2, 'q', b);
  EXPECT_EQ(serialise_scrollback(g),
            framed("\x1b]8;id=x;http://a\x1b\\link\x1b]8;;\x1b\\-\x1b]8;id=;http://b\x1b\\q\x1b]8;;\x1b\\"));
}

TEST(SerialiseTest, ControlsNeverLeaveTheirFields) {
  // A link and cell text holding escape sequences of their own, as a hostile program could
  // leave them: nothing but the link framing and the plain text may come out.
  Grid g = make_grid({}, 2, 8);
  const uint16_t evil = link_extras(g, link("i\x1b]52;c;d:x", "http://a/\x1b]52;c;Zm9v\x07;\xc2\x9b" "2Jb"));
  put_linked(g, 0, 0, 'x', evil);
  g[0].store(1, Square::character(0x1B));
  g[0].store(2, Square::character(0x9B));
  put(g, 0, 3, U"y");
  g.attach_zerowidth(Point{0, 3}, 0x07);
  g.attach_zerowidth(Point{0, 3}, 0x301);
  EXPECT_EQ(serialise_scrollback(g),
            framed("\x1b]8;id=i]52cdx;http://a/]52%3Bc%3BZm9v%3B2Jb\x1b\\x\x1b]8;;\x1b\\  y\u0301"));
}

// Checks that `s` holds only printable text, CR, LF, HT and the sequences the serialiser may
// write: CSI with digits, ';' and ':' ending in m, X or G, OSC 8 ending in ST, and at the start
// the mark of the width it was written at.
::testing::AssertionResult only_allowed_sequences(const std::string& s) {
  const std::u32string cps = decode_utf8(s);
  std::string again;
  for (char32_t c : cps) append_utf8(again, c);
  if (again != s) return ::testing::AssertionFailure() << "invalid UTF-8";
  // The mark is ASCII: its bytes are its code points.
  const size_t from = written_columns(s) != 0 ? s.find("\x1b\\") + 2 : 0;
  for (size_t i = from; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    if (c == '\r' || c == '\n' || c == '\t') continue;
    if ((c >= 0x80 && c <= 0x9F) || c == 0x7F) return ::testing::AssertionFailure() << "C1 or DEL at " << i;
    if (c >= 0x20) continue;
    if (c != 0x1B || i + 1 >= cps.size()) return ::testing::AssertionFailure() << "control at " << i;
    if (cps[i + 1] == '[') {
      size_t j = i + 2;
      while (j < cps.size() && ((cps[j] >= '0' && cps[j] <= '9') || cps[j] == ';' || cps[j] == ':')) ++j;
      if (j >= cps.size() || (cps[j] != 'm' && cps[j] != 'X' && cps[j] != 'G')) {
        return ::testing::AssertionFailure() << "bad CSI at " << i;
      }
      i = j;
    } else if (cps[i + 1] == ']') {
      if (cps.compare(i + 2, 2, U"8;") != 0) return ::testing::AssertionFailure() << "OSC other than 8 at " << i;
      size_t j = i + 4;
      int semicolons = 0;
      while (j < cps.size() && cps[j] >= 0x20) {
        if (cps[j] >= 0x7F && cps[j] <= 0x9F) return ::testing::AssertionFailure() << "C1 in OSC 8 at " << j;
        semicolons += cps[j++] == ';';
      }
      if (semicolons != 1 || j + 1 >= cps.size() || cps[j] != 0x1B || cps[j + 1] != '\\') {
        return ::testing::AssertionFailure() << "bad OSC 8 at " << i;
      }
      i = j + 1;
    } else {
      return ::testing::AssertionFailure() << "ESC " << char(cps[i + 1]) << " at " << i;
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(SerialiseTest, RandomCellsAndLinksNeverCarryOtherSequences) {
  std::mt19937 rng(7);
  auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
  auto random_bytes = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(char(pick(4) == 0 ? pick(0x40) : pick(256)));
    return s;
  };
  for (int round = 0; round < 200; ++round) {
    Grid g = make_grid({}, 6, 7);
    for (Line l = 0; l < 6; ++l) {
      for (Column c = 0; c < 7; ++c) {
        const uint32_t kind = pick(6);
        if (kind == 0) continue;
        char32_t cp = pick(3) == 0 ? pick(0x100) : pick(0x110000 + 0x100);
        if (kind == 1) {
          const uint16_t id = link_extras(g, link(random_bytes(pick(6)), random_bytes(1 + pick(12))));
          put_linked(g, l, c, cp, id);
        } else if (kind == 2) {
          g[l].store(c, Square::palette_bg(uint8_t(pick(256))));
        } else {
          g[l].store(c, Square::character(cp, Width::Narrow, g.styles.intern(style(kFg, AnsiColor::Indexed(uint8_t(pick(256))), uint16_t(pick(0x2000))))));
          if (kind == 3) g.attach_zerowidth(Point{l, c}, pick(0x200));
        }
      }
      if (pick(3) == 0) testing::set_wrapped(g, l);
    }
    const std::string out = serialise_scrollback(g);
    ASSERT_TRUE(only_allowed_sequences(out)) << "round " << round;
  }
}

TEST(SerialiseTest, OversizedOutputDropsTheOldestLines) {
  // Every cell switches between two links with long URIs: without a cap the file would grow
  // with the link length times the cell count.
  log::LogCapture capture;
  const size_t columns = 16;
  const size_t lines = 60;
  const size_t cap = 256 * 1024;
  Grid g = make_grid({}, lines, columns);
  const std::string long_uri = "http://x/" + std::string(1024, 'u');
  const uint16_t a = link_extras(g, link("a", long_uri));
  const uint16_t b = link_extras(g, link("b", long_uri));
  for (Line l = 0; l < Line(lines); ++l) {
    for (Column c = 0; c < columns; ++c) put_linked(g, l, c, 'a' + char(l % 26), (c % 2) ? a : b);
  }
  // The leading reset, and the closing one in place of the last row's CR LF.
  const size_t frame = 6;
  const size_t line_bytes = (serialise_scrollback(g, SIZE_MAX).size() - frame) / lines;
  // Well past twice the cap, so lines are also dropped while the output is built.
  ASSERT_GT(line_bytes * lines, 2 * cap);

  const std::string out = serialise_scrollback(g, cap);
  EXPECT_LE(out.size(), cap);
  EXPECT_GT(out.size(), cap - line_bytes);
  EXPECT_EQ(capture.count("Serialised scrollback exceeds", log::Level::warn), 1u);
  // Whole lines are dropped from the top: the newest is kept, and the output starts a line.
  const char last = char('a' + (lines - 1) % 26);
  EXPECT_EQ(out.substr(out.size() - 12), std::string(1, last) + "\x1b]8;;\x1b\\\x1b[0m");
  EXPECT_EQ(out.substr(0, 12), "\x1b[0m\x1b]8;id=b");
  EXPECT_EQ((out.size() - frame) % line_bytes, 0u);
}

}  // namespace
}  // namespace kel
