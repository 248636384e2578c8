/*
 * Checks the functions that turn the parameters of an OSC command into typed values, mainly
 * through tables that pair an input text with the result expected; an empty optional means that
 * the input yields nothing. Parsers that work on a parameter list get it from Osc, which splits
 * the text at each ";" and lends out views of its own copy. Parsers that take plain text, such as
 * those for colours, hyperlinks and directory URLs, are called directly. Tests about size caps and
 * foreign hosts open a LogCapture before the call, and its counts add up until the end of the
 * test.
 */
#include "vt/performer/osc_payloads.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/base64.hpp"
#include "support/log.hpp"

using namespace kel::osc;
using kel::ColorRgb;
using kel::log::Level;
using kel::log::LogCapture;

namespace {

// The command text of an OSC split at ";" the way the parser hands it over.
class Osc {
 public:
  // Keeps empty parts, so n semicolons give n + 1 parts: "7;;" becomes "7", "" and "", and an
  // empty text still gives one empty part. The parsers rely on this to tell a missing parameter
  // from an empty one.
  explicit Osc(std::string_view text) : text_(text) {
    size_t pos = 0;
    while (true) {
      const size_t semi = text_.find(';', pos);
      // In the last round semi is npos, and npos - pos is a huge unsigned count that substr cuts
      // down to what is left. After a trailing ";" pos equals the size, which substr still
      // accepts, giving an empty part. For "7;a" the rounds are (pos 0, semi 1) for "7" and (pos
      // 2, npos) for "a".
      parts_.emplace_back(std::string_view(text_).substr(pos, semi - pos));
      if (semi == std::string::npos) break;
      pos = semi + 1;
    }
  }
  // The views in parts_ point into this object's own text_. A copy would carry views of the
  // source's buffer and dangle once the source is gone. Deleting the copy operations also stops
  // the implicit moves.
  Osc(const Osc&) = delete;
  Osc& operator=(const Osc&) = delete;
  // Implicit, so that Osc(in) can stand directly as a parser's argument. Such a temporary lives to
  // the end of the full expression, so a result that is looked at in a later statement must own
  // its text.
  operator OscParams() const { return parts_; }

 private:
  // An own copy, because callers pass temporary strings that end before the parts are last read.
  // It must not change after the constructor has run.
  std::string text_;
  std::vector<std::string_view> parts_;
};

constexpr ColorRgb kBlack{0, 0, 0};
constexpr ColorRgb kWhite{255, 255, 255};
constexpr ColorRgb kRed{255, 0, 0};

// Host name sources handed to parse_current_directory, so that the results don't depend on the
// machine running the test: one names it "myhost", the other acts as if the name could not be
// read.
std::optional<std::string> fixed_host() { return std::string("myhost"); }
std::optional<std::string> unknown_host() { return std::nullopt; }

}  // namespace

// Leading zeros don't count against the range, so "0000255" is 255, while 256 is refused rather
// than wrapped or capped. The twenty nines don't fit in 64 bits either; a digit loop without a
// range check would wrap there.
TEST(OscText, DecimalByte) {
  const std::pair<const char*, std::optional<uint8_t>> cases[] = {
      {"0", 0},           {"255", 255},       {"0000255", 255}, {"007", 7},
      {"256", {}},        {"", {}},           {"+1", {}},       {"-1", {}},
      {" 1", {}},         {"1a", {}},         {"99999999999999999999", {}},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(parse_decimal_byte(in), out) << in;
}

// The number is the index of the first parameter to join. A start equal to the parameter count
// gives the empty string, and one beyond it gives nothing: "7" has one parameter, so 1 yields ""
// and 2 yields nullopt. Parameters before the start are not checked for UTF-8.
TEST(OscText, JoinParams) {
  const std::tuple<const char*, size_t, std::optional<std::string>> cases[] = {
      {"7;a;b", 1, "a;b"}, {"7", 1, ""},      {"7", 2, std::nullopt}, {"7;;", 1, ";"},
      {"7;a;\xff", 1, std::nullopt},  // one parameter that is not UTF-8 fails the whole join
      {"7;\xff;a", 2, "a"},
  };
  for (const auto& [in, start, out] : cases) EXPECT_EQ(join_params(Osc(in), start), out) << in;
}

// Unlike join_params, a bad parameter is dropped here and the others are still joined. "0;" sets
// an empty title, whereas "0" has no title parameter and gives no value. Only white space at the
// two ends is trimmed.
TEST(OscTitle, Forms) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"0;hello", "hello"},
      {"2;a;b", "a;b"},
      {"0;  hi \t", "hi"},
      {"0;\xc2\xa0x y\xe3\x80\x80", "x y"},  // Unicode white space (NBSP, ideographic space)
      {"0;", ""},
      {"0;ok;\xff;more", "ok;more"},         // a parameter that is not UTF-8 is skipped
      {"0;\xff", ""},
      {"0", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(parse_title(Osc(in)), out) << in;
}

TEST(OscTitle, LongTitleIsCutAtACharacterBoundaryWithAWarning) {
  LogCapture log(Level::warn);
  // The two-byte character starts on the last byte allowed and ends one past the cap. Cutting at
  // the cap would split it, so the result is one byte shorter than kMaxTitleBytes.
  std::string text = "0;" + std::string(kMaxTitleBytes - 1, 'a') + "\xc3\xa9" + "tail";
  const auto title = parse_title(Osc(text));
  ASSERT_TRUE(title);
  EXPECT_EQ(*title, std::string(kMaxTitleBytes - 1, 'a'));  // the two-byte character does not fit
  EXPECT_EQ(log.count("title", Level::warn), 1u);

  // A title of exactly the cap is neither cut nor reported, so the count below stays at the 1 from
  // the first title.
  const auto exact = parse_title(Osc("0;" + std::string(kMaxTitleBytes, 'b')));
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), kMaxTitleBytes);
  EXPECT_EQ(log.count("title", Level::warn), 1u);
}

// In the rgb: notation each part has one to four digits and is scaled by its own width, rounding
// down. 0x80 * 255 / 255 is 128, but 0x800 * 255 / 4095 and 0x8000 * 255 / 65535 are both about
// 127.5 and give 127.
TEST(OscColor, XParseColor) {
  // The # notation doesn't scale: the digits are shared out in three and each part is aligned to
  // the left. Hence "#fff" is 0xf0 = 240 per part where "rgb:f/f/f" is 255, and "#123456789" keeps
  // the top two digits of 123, 456 and 789. Two digits leave none per part, so "#ab" is refused.
  const std::pair<const char*, std::optional<ColorRgb>> cases[] = {
      {"rgb:0/0/0", kBlack},
      {"rgb:f/f/f", kWhite},
      {"rgb:ffff/ffff/ffff", kWhite},
      {"rgb:80/800/8000", ColorRgb{128, 127, 127}},  // scaled and truncated per width
      {"rgb:F/aA/Bb", ColorRgb{255, 170, 187}},
      {"rgb:ff/00/00", kRed},
      {"rgb:1/2", std::nullopt},
      {"rgb:1/2/3/4", std::nullopt},
      {"rgb:fffff/0/0", std::nullopt},
      {"rgb://0", std::nullopt},
      {"rgb:1/2/", std::nullopt},
      {"rgb:", std::nullopt},
      {"rgb:g/0/0", std::nullopt},
      {"rgb:+f/0/0", std::nullopt},  // no signs
      {"rgb:1/2/3 ", std::nullopt},
      {"RGB:1/2/3", std::nullopt},
      {"#000", kBlack},
      {"#000000000000", kBlack},
      {"#fff", ColorRgb{240, 240, 240}},
      {"#FFFFFF", kWhite},
      {"#123456", ColorRgb{0x12, 0x34, 0x56}},
      {"#1234", ColorRgb{0x10, 0x20, 0x34}},  // blue takes the remainder
      {"#123456789", ColorRgb{0x12, 0x45, 0x78}},
      {"#ffffffffffffffffffffffffffffffffffffffffffffffff", kWhite},  // 16 digits per part
      {"#fffffffffffffffffffffffffffffffffffffffffffffffffff", std::nullopt},  // 17 per part
      {"#ab", std::nullopt},
      {"#", std::nullopt},
      {"#12345g", std::nullopt},
      {"#+ff+ff+ff", std::nullopt},
      {"rgbi:1/0.5/0", std::nullopt},  // only the rgb: and # notations are accepted
      {"red", std::nullopt},
      {"", std::nullopt},
      {" #fff", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(xparse_color(in), out) << in;
}

// One part under the left-aligned rule of the # notation: "f" is 0xf0 and "8000" is 0x80. Sixteen
// digits fill 64 bits, and a seventeenth is refused.
TEST(OscColor, LegacyComponent) {
  const std::pair<const char*, std::optional<uint8_t>> cases[] = {
      {"f", 0xf0},  {"ff", 0xff}, {"fff", 0xff}, {"8000", 0x80}, {"0", 0},
      {"ffffffffffffffff", 0xff}, {"fffffffffffffffff", {}}, {"", {}}, {"x", {}},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(parse_legacy_color(in), out) << in;
}

// After the command number come pairs of index and colour. "?" in place of a colour gives an entry
// without one, which is_query reports. The result is all or nothing, so a caller never sees the
// valid part of a broken list.
TEST(OscColor, PaletteEntries) {
  using E = std::vector<PaletteEntry>;
  const std::pair<const char*, std::optional<E>> cases[] = {
      {"4;1;rgb:ff/00/00", E{{1, kRed}}},
      {"4;1;?;255;#fff", E{{1, std::nullopt}, {255, ColorRgb{240, 240, 240}}}},
      {"4;001;?", E{{1, std::nullopt}}},
      {"4;1;red", std::nullopt},                // colour names are not accepted
      {"4;1;rgb:ff/00/00;2", std::nullopt},     // an index without a colour rejects everything
      {"4;1;rgb:ff/00/00;2;bad", std::nullopt}, // one bad pair rejects everything
      {"4;256;?", std::nullopt},
      {"4;x;?", std::nullopt},
      {"4;;?", std::nullopt},
      {"4;1", std::nullopt},
      {"4", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(parse_palette_entries(Osc(in)), out) << in;
  EXPECT_TRUE(parse_palette_entries(Osc("4;1;?"))->front().is_query());
}

// Each entry holds the colour index, the OSC code it belongs to and the colour. The first value
// goes to the code of the command and each further one to the next code, with index = code + 246,
// so 10 is 256. A list that would run past 12 is refused whole: "11;?;?;?" would need a code 13.
TEST(OscColor, DynamicColors) {
  using E = std::vector<DynamicColorEntry>;
  const std::pair<const char*, std::optional<E>> cases[] = {
      {"10;?;?;?", E{{256, 10, std::nullopt}, {257, 11, std::nullopt}, {258, 12, std::nullopt}}},
      {"10;?;?;?;?", std::nullopt},
      {"11;#ffffff", E{{257, 11, kWhite}}},
      {"11;?;rgb:0/0/0", E{{257, 11, std::nullopt}, {258, 12, kBlack}}},
      {"11;?;?;?", std::nullopt},
      {"12;rgb:ff/00/00", E{{258, 12, kRed}}},
      {"12;?;?", std::nullopt},
      {"10;?;bogus", std::nullopt},  // one bad colour rejects everything
      {"10;", std::nullopt},         // an empty colour value is no colour
      {"10", std::nullopt},
      {"13;?", std::nullopt},
      {"9;?", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(parse_dynamic_colors(Osc(in)), out) << in;
}

// The flag means the whole palette; otherwise just the listed indices count. {true, {}} and
// {false, {}} must stay distinct, or "104;x" would wipe every colour. In "104;1;2;300;0;;007" the
// 300 exceeds a byte and the empty parameter isn't the first, so both are skipped and the rest
// keep their order.
TEST(OscColor, PaletteReset) {
  const std::pair<const char*, PaletteReset> cases[] = {
      {"104", {true, {}}},
      {"104;;3", {true, {}}},  // an empty first argument resets everything
      {"104;x;3", {false, {3}}},
      {"104;x", {false, {}}},  // nothing valid: nothing is reset
      {"104;1;2;300;0;;007", {false, {1, 2, 0, 7}}},
      {"104;3;", {false, {3}}},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(parse_palette_reset(Osc(in)), out) << in;
}

// Each byte is written twice to make 16 bits (0x1e becomes 1e1e, that is times 257), so
// xparse_color turns the reply back into the same byte. The caller supplies the prefix, with the
// palette index if there is one, and the terminator.
TEST(OscColor, ReplyFormat) {
  EXPECT_EQ(format_color_reply("11", ColorRgb{0x1e, 0x1e, 0x2e}, "\x07"), "\x1b]11;rgb:1e1e/1e1e/2e2e\x07");
  EXPECT_EQ(format_color_reply("4;200", ColorRgb{0xff, 0x00, 0xab}, "\x1b\\"),
            "\x1b]4;200;rgb:ffff/0000/abab\x1b\\");
}

// The parameters are key=value pairs separated by ":", and the key must be exactly "id". An id
// that isn't UTF-8 counts as none.
TEST(OscHyperlink, IdForms) {
  const std::string uri = "https://example.com/a";
  const std::pair<std::string_view, std::optional<std::string>> with_id[] = {
      {"id=a:foo=b", "a"},
      {"foo=b:id=c", "c"},
      {"id=a:id=b", "a"},  // the first id counts
      {"id=", ""},         // an empty id is still the sender's id
      {"id=\xc3\xa9", "\xc3\xa9"},
  };
  for (const auto& [params, id] : with_id) {
    const auto link = parse_hyperlink(params, uri);
    ASSERT_TRUE(link) << params;
    EXPECT_EQ(link->id, id) << params;
    EXPECT_EQ(link->uri, uri);
  }
  // Separate records that compare equal, so that the extras table can share one id for them.
  const auto a = parse_hyperlink("id=a", uri), b = parse_hyperlink("id=a", uri);
  // The first check compares the pointers, the second the records they point to.
  EXPECT_NE(a, b);
  EXPECT_EQ(*a, *b);
  // Without a usable id each link gets a fresh generated one.
  for (std::string_view params : {"", "foo=b", "ID=a", "xid=a", "id=\xff"}) {
    const auto a = parse_hyperlink(params, uri);
    const auto b = parse_hyperlink(params, uri);
    ASSERT_TRUE(a && b) << params;
    ASSERT_TRUE(a->id.ends_with("_kel")) << a->id;
    // stoul reads the leading digits and stops at "_kel". The two ids are compared with each
    // other, not with a fixed number, because earlier calls in the same process have already moved
    // the counter on.
    EXPECT_EQ(std::stoul(b->id), std::stoul(a->id) + 1) << params;
  }
}

TEST(OscHyperlink, NoLink) {
  EXPECT_EQ(parse_hyperlink("", ""), nullptr);  // an empty URI ends the link
  EXPECT_EQ(parse_hyperlink("id=a", ""), nullptr);
  EXPECT_EQ(parse_hyperlink("id=a", "http://x/\xff"), nullptr);
}

// Both caps are inclusive: a URI or id of exactly the cap makes a link, and one byte more makes
// none and logs a warning.
TEST(OscHyperlink, OversizedUriOrIdMakesNoLink) {
  LogCapture log(Level::warn);
  EXPECT_TRUE(parse_hyperlink("id=a", std::string(kMaxHyperlinkUriBytes, 'u')));
  EXPECT_TRUE(parse_hyperlink("id=" + std::string(kMaxHyperlinkIdBytes, 'i'), "http://x"));
  EXPECT_EQ(log.count("", Level::warn), 0u);
  EXPECT_EQ(parse_hyperlink("id=a", std::string(kMaxHyperlinkUriBytes + 1, 'u')), nullptr);
  EXPECT_EQ(parse_hyperlink("id=" + std::string(kMaxHyperlinkIdBytes + 1, 'i'), "http://x"), nullptr);
  EXPECT_EQ(log.count("OSC 8", Level::warn), 2u);
}

// The value is read as a decimal byte and then capped at 100: 250 fits a byte and becomes 100, but
// 300 doesn't and leaves the report without a value. The "4" and the state are matched as text, so
// "04" and "12" are refused, and states end at 4.
TEST(OscProgress, Values) {
  using P = ProgressReport;
  const std::pair<const char*, std::optional<P>> cases[] = {
      {"9;4;1;250", P{1, 100}},  // capped
      {"9;4;1;300", P{1, {}}},   // out of range: no value, report kept
      {"9;4;1;50", P{1, 50}},
      {"9;4;1;007", P{1, 7}},
      {"9;4;4;100", P{4, 100}},
      {"9;4;0", P{0, {}}},
      {"9;4;3;", P{3, {}}},
      {"9;4;2;abc", P{2, {}}},
      {"9;4;1;50;9", P{1, 50}},
      {"9;4;5", std::nullopt},
      {"9;4;12", std::nullopt},
      {"9;4;", std::nullopt},
      {"9;4", std::nullopt},
      {"9;5;1", std::nullopt},
      {"9;04;1", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(parse_progress_report(Osc(in)), out) << in;
}

// Only the first byte of the parameter after 133 selects the command, and case matters. For P, a
// later k=s or k=c in any position makes a continuation row; without one the row is a plain
// prompt.
TEST(OscSemanticPrompt, Marks) {
  const std::pair<const char*, std::optional<uint8_t>> cases[] = {
      {"133;A;anything", kPromptMarkPrompt},
      {"133;A", kPromptMarkPrompt},
      {"133;Aextra", kPromptMarkPrompt},
      {"133;P;k=s", kPromptMarkContinuation},
      {"133;P;k=c", kPromptMarkContinuation},
      {"133;P;x;k=s", kPromptMarkContinuation},
      {"133;P;k=i", kPromptMarkPrompt},
      {"133;P", kPromptMarkPrompt},
      {"133;D;0", std::nullopt},
      {"133;B", std::nullopt},
      {"133;C", std::nullopt},
      {"133;a", std::nullopt},
      {"133;", std::nullopt},
      {"133", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(parse_semantic_prompt(Osc(in)), out) << in;
}

// Scheme and host match without regard to case, and a final dot on the host is ignored. Under
// file: a query or fragment is dropped and percent escapes are decoded, so "/tmp/a%20b?x=1" gives
// "/tmp/a b". A URL needs both "//" and a path.
TEST(OscWorkingDirectory, FileAndKittyUrls) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"FILE://LOCALHOST/tmp/a%20b?x=1", "/tmp/a b"},
      {"file:///tmp", "/tmp"},
      {"file:///", "/"},
      {"file://localhost./tmp", "/tmp"},
      {"file://myhost/tmp", "/tmp"},
      {"file://MyHost./tmp", "/tmp"},
      {"file:///tmp#frag", "/tmp"},
      {"file:///a%41%2f", "/aA/"},
      {"file:///%E2%9C%93", "/\xe2\x9c\x93"},
      {"file:///a%2", "/a%2"},  // a "%" without two hex digits stays
      {"file:///a%zz%", "/a%zz%"},
      {"file:///a;b", "/a;b"},
      {"file:///%ff", std::nullopt},   // decodes to bytes that are not UTF-8
      {"file:///a%00b", std::nullopt}, // an embedded NUL would cut the path short
      {"kitty-shell-cwd://localhost/a%20b", "/a%20b"},  // taken as written
      {"Kitty-Shell-Cwd://myhost/a?b#c", "/a?b#c"},
      {"file://localhost", std::nullopt},
      {"file:/tmp", std::nullopt},
      {"http://localhost/tmp", std::nullopt},
      {"/tmp", std::nullopt},
      {"file:///tmp/\xff", std::nullopt},
  };
  LogCapture log(Level::warn);
  for (const auto& [in, out] : cases)
    EXPECT_EQ(parse_current_directory(in, fixed_host), out) << testing::PrintToString(std::string(in));
  // Malformed URLs are refused silently; the warning is kept for a foreign host.
  EXPECT_EQ(log.count("", Level::warn), 0u);
}

TEST(OscWorkingDirectory, ForeignHostIsIgnoredWithAWarning) {
  LogCapture log(Level::warn);
  EXPECT_EQ(parse_current_directory("file://otherhost./tmp", fixed_host), std::nullopt);
  // ASSERT, because the next line reads lines()[0]. The message shows the host as it was sent,
  // with its final dot.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].text, "ignoring OSC 7 for non-local host \"otherhost.\"");
  EXPECT_EQ(parse_current_directory("kitty-shell-cwd://otherhost/tmp", fixed_host), std::nullopt);
  // When this machine's name cannot be read, no host can be proven foreign.
  EXPECT_EQ(parse_current_directory("file://otherhost/tmp", unknown_host), "/tmp");
}

// Uses the real host name through the default second argument. Without a readable name a foreign
// host would be accepted, so the last check could not hold and the test is skipped.
TEST(OscWorkingDirectory, ThisMachinesNameIsLocal) {
  const auto name = system_host_name();
  if (!name) GTEST_SKIP() << "no host name";
  LogCapture log(Level::warn);
  EXPECT_EQ(parse_current_directory("file://" + *name + "/tmp"), "/tmp");
  EXPECT_EQ(parse_current_directory("file://not-" + *name + "/tmp"), std::nullopt);
}

// The parameters from the third on are joined again, so a path may contain ";", and one enclosing
// pair of quotes is removed. What is left must be absolute: a leading "/", or a letter, a colon
// and a slash or backslash. A lone quote must not serve as both the opening and the closing one.
TEST(OscWorkingDirectory, ConEmu) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"9;9;\"C:\\Users\"", "C:\\Users"},
      {"9;9;C:\\Users", "C:\\Users"},
      {"9;9;C:/x", "C:/x"},
      {"9;9;/tmp", "/tmp"},
      {"9;9;\"/tmp\"", "/tmp"},
      {"9;9;/a;b", "/a;b"},
      {"9;9;relative/path", std::nullopt},
      {"9;9;\"", std::nullopt},
      {"9;9;\"\"", std::nullopt},
      {"9;9;\"/tmp", std::nullopt},
      {"9;9;", std::nullopt},
      {"9;9;C:", std::nullopt},
      {"9;9;1:/x", std::nullopt},
      {"9;9;/a;\xff", std::nullopt},
      {"9;9", std::nullopt},
      {"9;8;/tmp", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(parse_conemu_working_directory(Osc(in)), out) << in;
}

TEST(OscShapes, CursorShape) {
  const std::pair<const char*, std::optional<CursorShape>> cases[] = {
      {"50;CursorShape=0", CursorShape::Block},
      {"50;CursorShape=1", CursorShape::Beam},
      {"50;CursorShape=2", CursorShape::Underline},
      {"50;CursorShape=12", CursorShape::Beam},  // bytes after the digit are ignored
      {"50;CursorShape=3", std::nullopt},
      {"50;CursorShape=", std::nullopt},
      {"50;cursorshape=1", std::nullopt},
      {"50", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(parse_cursor_shape(Osc(in)), out) << in;
}

TEST(OscShapes, PointerKeywords) {
  // Needs the enumerators to run without gaps from 0 to ZoomOut. A shape added after ZoomOut
  // escapes this loop unless the bound is moved.
  for (int i = 0; i <= int(PointerShape::ZoomOut); ++i) {
    const auto shape = PointerShape(i);
    EXPECT_EQ(parse_mouse_cursor_icon(pointer_shape_name(shape)), shape) << i;
  }
  // Fixed spellings, since the round trip above would also pass with a name that is misspelt the
  // same way in both directions.
  EXPECT_EQ(parse_mouse_cursor_icon("pointer"), PointerShape::Pointer);
  EXPECT_EQ(parse_mouse_cursor_icon("nwse-resize"), PointerShape::NwseResize);
  for (std::string_view bad : {"Pointer", "nosuch", "", "pointer ", "pointer\xff", "resize"})
    EXPECT_EQ(parse_mouse_cursor_icon(bad), std::nullopt) << bad;
}

// The name ends at the first "=" after "SetUserVar=", and all that follows in that parameter is
// base64. An empty value is valid, an empty name is not.
TEST(OscUserVar, Forms) {
  const std::pair<const char*, std::optional<UserVar>> cases[] = {
      {"1337;SetUserVar=foo=YmFy", UserVar{"foo", "bar"}},
      {"1337;SetUserVar=foo=YmFy;ignored", UserVar{"foo", "bar"}},
      {"1337;SetUserVar=foo=YmE", UserVar{"foo", "ba"}},  // padding optional
      {"1337;SetUserVar=foo=", UserVar{"foo", ""}},
      {"1337;SetUserVar=foo", std::nullopt},    // no second "="
      {"1337;SetUserVar==YmFy", std::nullopt},  // empty name
      {"1337;SetUserVar=", std::nullopt},
      {"1337;SetUserVar=foo=!!!!", std::nullopt},
      {"1337;SetUserVar=foo=/w==", std::nullopt},    // decodes to bytes that are not UTF-8
      {"1337;SetUserVar=a=b=YmFy", std::nullopt},    // "=" inside the base64
      {"1337;SetUserVar=\xff=YmFy", std::nullopt},
      {"1337;setuservar=foo=YmFy", std::nullopt},
      {"1337;File=inline=1:AAAA", std::nullopt},
      {"1337", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(parse_set_user_var(Osc(in)), out) << in;
}

// Looks for the exact prefix "File=" in the parameter after 1337. In the second row the ";" puts
// "inline=1:AAAA" into a parameter of its own, and the command is still recognised.
TEST(OscUserVar, FileRouting) {
  EXPECT_TRUE(is_iterm2_file(Osc("1337;File=inline=1:AAAA")));
  EXPECT_TRUE(is_iterm2_file(Osc("1337;File=name=eC5wbmc=;inline=1:AAAA")));
  EXPECT_FALSE(is_iterm2_file(Osc("1337;CurrentDir=/tmp")));
  EXPECT_FALSE(is_iterm2_file(Osc("1337;file=inline=1:AAAA")));
  EXPECT_FALSE(is_iterm2_file(Osc("1337;SetUserVar=foo=YmFy")));
  EXPECT_FALSE(is_iterm2_file(Osc("1337")));
}

TEST(OscUserVar, OversizedVariableIsRefusedWithAWarning) {
  LogCapture log(Level::warn);
  // The cap covers the name plus the decoded value, not the longer base64 text: 3 +
  // (kMaxUserVarBytes - 3) just fits, and one "x" more is refused.
  const std::string fits(kMaxUserVarBytes - 3, 'x');  // with the name "foo": exactly the cap
  const auto ok = parse_set_user_var(Osc("1337;SetUserVar=foo=" + kel::base64::encode(fits)));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->value, fits);
  EXPECT_EQ(log.count("", Level::warn), 0u);
  EXPECT_EQ(parse_set_user_var(Osc("1337;SetUserVar=foo=" + kel::base64::encode(fits + "x"))), std::nullopt);
  EXPECT_EQ(log.count("user variable", Level::warn), 1u);
  EXPECT_FALSE(user_var_fits(std::string(kMaxUserVarBytes + 1, 'n'), ""));
  EXPECT_TRUE(user_var_fits(std::string(kMaxUserVarBytes, 'n'), ""));
}

TEST(OscClipboard, RequestForms) {
  using R = ClipboardRequest;
  const std::pair<const char*, std::optional<R>> cases[] = {
      {"52;c;aGVsbG8=", R{'c', false, "aGVsbG8="}},
      {"52;;?", R{'c', true, "?"}},  // an empty selection means the clipboard
      {"52;p;?", R{'p', true, "?"}},
      {"52;s;aGk=", R{'s', false, "aGk="}},
      {"52;cs;aGk=;x", R{'c', false, "aGk="}},  // the first letter counts
      {"52;x;aGk=", R{'x', false, "aGk="}},
      {"52;c;", R{'c', false, ""}},
      {"52;c;??", R{'c', false, "??"}},
      {"52;c", std::nullopt},
      {"52", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(parse_clipboard_request(Osc(in)), out) << in;
}

TEST(OscClipboard, KindsDataAndReply) {
  EXPECT_EQ(clipboard_kind('c'), ClipboardKind::Clipboard);
  EXPECT_EQ(clipboard_kind('p'), ClipboardKind::Selection);
  EXPECT_EQ(clipboard_kind('s'), ClipboardKind::Selection);
  EXPECT_EQ(clipboard_kind('x'), std::nullopt);
  EXPECT_EQ(clipboard_kind('C'), std::nullopt);

  const std::pair<const char*, std::optional<std::string>> data[] = {
      {"aGVsbG8=", "hello"}, {"aGVsbG8", "hello"}, {"", ""},
      {"!!!!", std::nullopt}, {"/w==", std::nullopt},  // not base64; not UTF-8
  };
  for (const auto& [in, out] : data) EXPECT_EQ(decode_clipboard_data(in), out) << in;

  // The reply is built from the request's letter, not from the kind, because 'p' and 's' share one
  // kind and could not be told apart afterwards.
  EXPECT_EQ(format_clipboard_reply('s', "hi", "\x07"), "\x1b]52;s;aGk=\x07");
  EXPECT_EQ(format_clipboard_reply('c', "", "\x1b\\"), "\x1b]52;c;\x1b\\");
}

// A missing body gives no notification, while an empty one does. Bad text is emptied on its own,
// so a broken title doesn't cost the body.
TEST(OscNotify, Forms) {
  using N = Notification;
  const std::pair<const char*, std::optional<N>> cases[] = {
      {"777;notify;T;B", N{"T", "B"}},
      {"777;notify;T;B;extra", N{"T", "B"}},
      {"777;notify;\xff;B", N{"", "B"}},  // text that is not UTF-8 becomes empty
      {"777;notify;;", N{"", ""}},
      {"777;notify;T", std::nullopt},
      {"777;other;T;B", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(parse_notify(Osc(in)), out) << in;
  EXPECT_EQ(text_or_empty("hello"), "hello");
  // 0xc3 opens a two-byte character whose second byte is absent, so the text is not UTF-8.
  EXPECT_EQ(text_or_empty("\xc3"), "");
}
