// OSC commands fed as bytes through the parser into a whole terminal: what each does to the
// terminal, which events it emits, what it logs, and how replies end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/terminal.hpp"
#include "support/log.hpp"
#include "vt/performer/osc_payloads.hpp"

namespace kel {
namespace {

using log::Level;
using log::LogCapture;
using test::TestTerminal;

constexpr std::string_view kBel = "\x07";
constexpr std::string_view kSt = "\x1b\\";

std::string osc(std::string_view text, std::string_view terminator = kBel) {
  return "\x1b]" + std::string(text) + std::string(terminator);
}

// The events recorded since the last call, one line each; clears them.
std::vector<std::string> take_events(TestTerminal& t) {
  std::vector<std::string> out;
  for (const auto& e : t.recorder.events) out.push_back(describe(e));
  t.recorder.clear();
  return out;
}

// A terminal that has been drawn once: no damage pending, so a redraw request shows.
struct Drawn : TestTerminal {
  Drawn() { term.damage.reset(); }
};

std::vector<std::string> warnings(const LogCapture& capture) {
  std::vector<std::string> out;
  for (const auto& line : capture.lines())
    if (line.level >= Level::warn) out.push_back(line.text);
  return out;
}

std::string unhandled(std::string_view shown) {
  return "[unhandled osc_dispatch]: [" + std::string(shown) + "] at line 1109";
}

TEST(OscDispatch, UnhandledCommandsAndFailedRowsWriteTheExactWarning) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"5;x", "['5'],['x'],"},
      {"0", "['0'],"},
      {"8;", "['8'],[],"},
      {"9", "['9'],"},
      {"13;x", "['1''3'],['x'],"},
      {"105", "['1''0''5'],"},
      {"12345;a", "['1''2''3''4''5'],['a'],"},
      {"52;c", "['5''2'],['c'],"},
      {"22;a;b", "['2''2'],['a'],['b'],"},
      {"777;notify;t", "['7''7''7'],['n''o''t''i''f''y'],['t'],"},
      {"777;note;t;b", "['7''7''7'],['n''o''t''e'],['t'],['b'],"},
      {"4;1;red", "['4'],['1'],['r''e''d'],"},
      {"4;1;rgb:ff/00/00;2", "['4'],['1'],['r''g''b'':''f''f''/''0''0''/''0''0'],['2'],"},
      {"10;?;?;?;?", "['1''0'],['?'],['?'],['?'],['?'],"},
      {"12;?;?", "['1''2'],['?'],['?'],"},
      {"50;CursorShape=9", "['5''0'],['C''u''r''s''o''r''S''h''a''p''e''=''9'],"},
      // Quote, backslash, DEL, invisible Latin-1 and a plain Latin-1 letter and double quote.
      {"5;'\\\x7f\xa0\xe9\xad\"", "['5'],['\\'''\\\\''\\u{7f}''\\u{a0}''\xc3\xa9''\\u{ad}''\"'],"},
  };
  for (const auto& c : cases) {
    TestTerminal t;
    LogCapture capture(Level::warn);
    t.feed(osc(c.text));
    EXPECT_EQ(warnings(capture), std::vector<std::string>{unhandled(c.shown)}) << c.text;
    EXPECT_TRUE(t.recorder.events.empty()) << c.text;
  }
}

TEST(OscDispatch, SilentlyIgnoredCommands) {
  const char* cases[] = {
      "",                      // empty command
      ";x",                    // empty parameter 0
      "7;relative/path",       // not a URL
      "7",                     // no URL at all
      "9;4",                   // progress without a state
      "9;4;5",                 // state out of range
      "9;9;relative/path",     // not an absolute path
      "133;D;0",               // prompt commands other than A and P
      "133",                   //
      "1337;CurrentDir=/tmp",  // neither a user variable nor a file
      "1337;SetUserVar=foo",   // no value
      "1337;SetUserVar==YmFy",  // empty name
      "1337;File=inline=0:AAAA",  // a file not marked for inline display
      "22;pointer",            // a known pointer shape is accepted and not used
      "104;x",                 // no index to reset
  };
  for (const char* text : cases) {
    TestTerminal t;
    LogCapture capture(Level::warn);
    t.feed(osc(text));
    EXPECT_TRUE(warnings(capture).empty()) << text << ": " << warnings(capture).front();
    EXPECT_TRUE(t.recorder.events.empty()) << text << ": " << take_events(t).front();
  }
}

TEST(OscDispatch, LogsTheParametersAsBytesAndUnknownPointerShapesAtDebug) {
  TestTerminal t;
  LogCapture capture(Level::trace);
  t.feed(osc("22;nosuch", kSt));
  EXPECT_EQ(capture.count("[osc_dispatch] params=[[50, 50], [110, 111, 115, 117, 99, 104]] bell_terminated=false",
                          Level::debug),
            1u);
  EXPECT_EQ(capture.count("[osc 22] unrecognized cursor icon shape", Level::debug), 1u);
  EXPECT_TRUE(warnings(capture).empty());
}

TEST(OscDispatch, Titles) {
  struct Case {
    std::vector<std::string> texts;
    std::vector<std::string> events;
    std::string title;
  };
  const Case cases[] = {
      {{"0;hello"}, {"title hello"}, "hello"},
      {{"2;a;b"}, {"title a;b"}, "a;b"},
      {{"0;  padded \t"}, {"title padded"}, "padded"},
      {{"0;x", "2;x", "0; x "}, {"title x"}, "x"},  // a repeated title is told once
      {{"0;x", "0;"}, {"title x", "title "}, ""},
      {{"0;\xff;ok"}, {"title ok"}, "ok"},  // a parameter that is not UTF-8 is skipped
  };
  for (const auto& c : cases) {
    TestTerminal t;
    for (const auto& text : c.texts) t.feed(osc(text));
    EXPECT_EQ(take_events(t), c.events) << c.texts.front();
    EXPECT_EQ(t.term.title, c.title) << c.texts.front();
  }
}

TEST(OscDispatch, OverlongTitlesAreCutAtACharacterBoundary) {
  TestTerminal t;
  LogCapture capture(Level::warn);
  t.feed(osc("0;" + std::string(osc::kMaxTitleBytes + 100, 'a')));
  EXPECT_EQ(t.term.title.size(), osc::kMaxTitleBytes);
  // A title that reaches the terminal by another way (the title stack) is held to the same cap.
  std::string wide;
  while (wide.size() <= osc::kMaxTitleBytes) wide += "\xe2\x82\xac";  // 3-byte characters
  t.term.set_title(wide);
  EXPECT_EQ(t.term.title.size(), osc::kMaxTitleBytes / 3 * 3);
  EXPECT_EQ(t.term.title.substr(t.term.title.size() - 3), "\xe2\x82\xac");
  EXPECT_EQ(warnings(capture).size(), 2u);
}

ColorArray rgba(uint8_t r, uint8_t g, uint8_t b) {
  return {float(r / 255.0), float(g / 255.0), float(b / 255.0), 1.0f};
}

TEST(OscDispatch, ColourOverridesAreSetWithOneRedrawAndAChangeEventEach) {
  struct Case {
    std::vector<std::string> texts;  // each fed to a freshly drawn screen
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {{"4;1;rgb:ff/00/00"}, {"redraw", "color-changed 1 #ff0000"}},
      // Setting the colour an override already has marks nothing.
      {{"4;1;rgb:ff/00/00", "4;1;#ff0000"}, {"redraw", "color-changed 1 #ff0000", "color-changed 1 #ff0000"}},
      {{"4;1;#00ff00;2;rgb:0/0/f"}, {"redraw", "color-changed 1 #00ff00", "color-changed 2 #0000ff"}},
      {{"4;255;#123456"}, {"redraw", "color-changed 255 #123456"}},
      {{"10;#123456"}, {"redraw", "color-changed 256 #123456"}},
      {{"11;rgb:1e/1e/2e"}, {"redraw", "color-changed 257 #1e1e2e"}},
      // The cursor colour never redraws the screen.
      {{"12;rgb:ff/00/00"}, {"color-changed 258 #ff0000"}},
      {{"10;#111;#222;#333"},
       {"redraw", "color-changed 256 #101010", "color-changed 257 #202020", "color-changed 258 #303030"}},
      {{"11;#fff;#000"}, {"redraw", "color-changed 257 #f0f0f0", "color-changed 258 #000000"}},
  };
  for (const auto& c : cases) {
    Drawn t;
    std::vector<std::string> all;
    for (const auto& text : c.texts) {
      t.term.damage.reset();
      t.feed(osc(text));
      for (auto& e : take_events(t)) all.push_back(e);
    }
    EXPECT_EQ(all, c.events) << c.texts.front();
  }
}

TEST(OscDispatch, OverridesAreStoredAsFloatRgba) {
  Drawn t;
  t.feed(osc("4;1;rgb:ff/00/00")).feed(osc("11;#1e1e2e")).feed(osc("12;rgb:80/80/80"));
  EXPECT_EQ(t.term.colors[1], rgba(255, 0, 0));
  EXPECT_EQ(t.term.colors[kBackgroundIndex], rgba(0x1e, 0x1e, 0x2e));
  EXPECT_EQ(t.term.colors[kCursorColorIndex], rgba(128, 128, 128));
  EXPECT_FALSE(t.term.colors[0]);
  EXPECT_FALSE(t.term.colors[kForegroundIndex]);
  // The cursor colour left the screen undamaged.
  Drawn cursor_only;
  cursor_only.feed(osc("12;#fff"));
  EXPECT_FALSE(cursor_only.term.damage.full);
}

// The renderer turns an override back into bytes by multiplying by 255 and truncating: every byte
// set by a program must come back unchanged.
TEST(OscDispatch, EveryOverrideByteSurvivesTheWayBack) {
  TestTerminal t;
  for (int v = 0; v < 256; ++v) {
    t.feed(osc(fmt::format("11;rgb:{0:02x}/{0:02x}/{0:02x}", v)));
    const ColorArray c = t.term.colors[kBackgroundIndex].value();
    for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(int(c[ch] * 255.0f), v) << v;
  }
}

TEST(OscDispatch, DynamicColourResetsRedrawOnlyWhenAnOverrideGoes) {
  struct Case {
    std::string set;  // fed first, then the screen is drawn
    std::string reset;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"10;#fff", "110", {"redraw", "color-changed 256 none"}},
      {"", "110", {"color-changed 256 none"}},
      {"11;#fff", "111", {"redraw", "color-changed 257 none"}},
      {"10;#fff", "111", {"color-changed 257 none"}},  // another colour's override stays
      {"12;#fff", "112", {"color-changed 258 none"}},  // the cursor colour never redraws
      {"", "112", {"color-changed 258 none"}},
      {"10;#fff", "110;ignored", {"redraw", "color-changed 256 none"}},
  };
  for (const auto& c : cases) {
    Drawn t;
    if (!c.set.empty()) t.feed(osc(c.set));
    t.term.damage.reset();
    t.recorder.clear();
    t.feed(osc(c.reset));
    EXPECT_EQ(take_events(t), c.events) << c.set << " / " << c.reset;
  }
  Drawn t;
  t.feed(osc("10;#fff")).feed(osc("11;#fff")).feed(osc("12;#fff"));
  t.feed(osc("110")).feed(osc("111")).feed(osc("112"));
  for (size_t i = 0; i < kColorCount; ++i) EXPECT_FALSE(t.term.colors[i]) << i;
}

TEST(OscDispatch, PaletteResetAll) {
  Drawn t;
  t.feed(osc("4;1;#fff;7;#000")).feed(osc("10;#fff"));
  t.term.damage.reset();
  t.recorder.clear();
  t.feed(osc("104"));
  const auto events = take_events(t);
  ASSERT_EQ(events.size(), 257u);
  EXPECT_EQ(events[0], "color-changed 0 none");
  EXPECT_EQ(events[1], "redraw");  // at the first override that goes, and only there
  for (size_t i = 1; i < 256; ++i) EXPECT_EQ(events[i + 1], fmt::format("color-changed {} none", i));
  for (size_t i = 0; i < 256; ++i) EXPECT_FALSE(t.term.colors[i]) << i;
  EXPECT_TRUE(t.term.colors[kForegroundIndex]);  // the dynamic colours are not the palette's

  // Nothing to clear: the changes are still told, and nothing is redrawn.
  t.term.damage.reset();
  t.feed(osc("104", kSt));
  EXPECT_EQ(t.recorder.count<event::ColorChanged>(), 256u);
  EXPECT_EQ(t.recorder.count<event::Redraw>(), 0u);
}

TEST(OscDispatch, PaletteResetOfListedIndices) {
  struct Case {
    std::string text;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"104;3", {"redraw", "color-changed 3 none"}},
      {"104;x;3", {"redraw", "color-changed 3 none"}},
      {"104;3;300;5", {"redraw", "color-changed 3 none", "color-changed 5 none"}},
      {"104;5;4", {"color-changed 5 none", "color-changed 4 none"}},
      {"104;256", {}},  // above the palette: skipped
  };
  for (const auto& c : cases) {
    Drawn t;
    t.feed(osc("4;3;#fff"));
    t.term.damage.reset();
    t.recorder.clear();
    t.feed(osc(c.text));
    EXPECT_EQ(take_events(t), c.events) << c.text;
  }
  Drawn t;
  t.feed(osc("4;3;#fff"));
  t.recorder.clear();
  t.feed(osc("104;;7"));  // an empty first index resets every entry
  EXPECT_EQ(t.recorder.count<event::ColorChanged>(), 256u);
  EXPECT_FALSE(t.term.colors[3]);
}

TEST(OscDispatch, ColourQueriesCarryAReplyThatEndsLikeTheRequest) {
  struct Case {
    std::string request;
    std::vector<size_t> indices;
    std::vector<std::string> replies;  // for the colour #1e1e2e
  };
  const std::string bel_request = osc("11;?");
  const Case cases[] = {
      {osc("11;?"), {257}, {"\x1b]11;rgb:1e1e/1e1e/2e2e\x07"}},
      {osc("11;?", kSt), {257}, {"\x1b]11;rgb:1e1e/1e1e/2e2e\x1b\\"}},
      {"\x1b]11;?\x18", {257}, {"\x1b]11;rgb:1e1e/1e1e/2e2e\x1b\\"}},  // cut short by CAN
      {"\x1b]11;?\x1a", {257}, {"\x1b]11;rgb:1e1e/1e1e/2e2e\x1b\\"}},  // cut short by SUB
      {osc("4;3;?"), {3}, {"\x1b]4;3;rgb:1e1e/1e1e/2e2e\x07"}},
      {osc("4;3;?;200;?", kSt), {3, 200},
       {"\x1b]4;3;rgb:1e1e/1e1e/2e2e\x1b\\", "\x1b]4;200;rgb:1e1e/1e1e/2e2e\x1b\\"}},
      {osc("10;?;?;?"), {256, 257, 258},
       {"\x1b]10;rgb:1e1e/1e1e/2e2e\x07", "\x1b]11;rgb:1e1e/1e1e/2e2e\x07", "\x1b]12;rgb:1e1e/1e1e/2e2e\x07"}},
      {osc("12;?"), {258}, {"\x1b]12;rgb:1e1e/1e1e/2e2e\x07"}},
  };
  for (const auto& c : cases) {
    TestTerminal t;
    t.feed(c.request);
    std::vector<size_t> indices;
    std::vector<std::string> replies;
    for (const auto& e : t.recorder.events) {
      if (const auto* q = std::get_if<event::ColorQuery>(&e)) {
        indices.push_back(q->index);
        replies.push_back((*q->format)(ColorRgb{0x1e, 0x1e, 0x2e}));
      }
    }
    EXPECT_EQ(indices, c.indices) << escape_bytes(c.request);
    EXPECT_EQ(replies, c.replies) << escape_bytes(c.request);
    EXPECT_TRUE(t.recorder.writeback.empty());  // the terminal itself never answers
  }
  // Queries and settings mix in one list, in order.
  Drawn t;
  t.feed(osc("4;1;#fff;1;?"));
  EXPECT_EQ(take_events(t), (std::vector<std::string>{"redraw", "color-changed 1 #f0f0f0", "color-query 1"}));
}

TEST(OscDispatch, ColourQueryRepliesOutliveTheTerminal) {
  std::shared_ptr<std::function<std::string(ColorRgb)>> format;
  {
    TestTerminal t;
    t.feed(osc("10;?"));
    format = std::get<event::ColorQuery>(t.recorder.events.at(0)).format;
  }
  EXPECT_EQ((*format)(ColorRgb{1, 2, 3}), "\x1b]10;rgb:0101/0202/0303\x07");
}

TEST(OscDispatch, ClipboardWrites) {
  struct Case {
    std::string text;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"52;c;aGVsbG8=", {"clipboard-store 0 hello"}},
      {"52;p;aGk=", {"clipboard-store 1 hi"}},
      {"52;s;aGk=", {"clipboard-store 1 hi"}},
      {"52;;aGk=", {"clipboard-store 0 hi"}},      // no letter is the clipboard
      {"52;cs;aGk=", {"clipboard-store 0 hi"}},    // the first letter decides
      {"52;c;", {"clipboard-store 0 "}},           // empty data stores the empty text
      {"52;c;aGk", {"clipboard-store 0 hi"}},      // padding is optional
      {"52;c;aG Vs\nbG8=", {"clipboard-store 0 hello"}},  // white space is ignored
      {"52;c;aGk=;extra", {"clipboard-store 0 hi"}},  // later parameters are ignored
      {"52;x;aGk=", {}},                           // no such clipboard
      {"52;c;!!!!", {}},                           // not base64
      {"52;c;/w==", {}},                           // not UTF-8
  };
  for (const auto& c : cases) {
    TestTerminal t;
    LogCapture capture(Level::warn);
    t.feed(osc(c.text));
    EXPECT_EQ(take_events(t), c.events) << c.text;
    EXPECT_TRUE(warnings(capture).empty()) << c.text;
  }
}

TEST(OscDispatch, ClipboardReadsCarryAReplyWithTheRequestsLetterAndTerminator) {
  struct Case {
    std::string request;
    uint8_t kind;
    std::string reply;  // for the text "hi"
  };
  const Case cases[] = {
      {osc("52;;?", kSt), 0, "\x1b]52;c;aGk=\x1b\\"},
      {osc("52;c;?"), 0, "\x1b]52;c;aGk=\x07"},
      {osc("52;s;?"), 1, "\x1b]52;s;aGk=\x07"},
      {osc("52;p;?", kSt), 1, "\x1b]52;p;aGk=\x1b\\"},
  };
  for (const auto& c : cases) {
    TestTerminal t;
    t.feed(c.request);
    ASSERT_EQ(t.recorder.events.size(), 1u) << escape_bytes(c.request);
    const auto& load = std::get<event::ClipboardLoad>(t.recorder.events[0]);
    EXPECT_EQ(load.kind, c.kind);
    EXPECT_EQ((*load.format)("hi"), c.reply);
    EXPECT_EQ((*load.format)(""), c.reply.substr(0, 7) + c.reply.substr(11));  // no data
  }
  TestTerminal t;
  t.feed(osc("52;x;?"));
  EXPECT_TRUE(t.recorder.events.empty());
}

const Extras* template_extras(const Grid& grid) {
  return grid.extras.get(grid.cursor.template_cell.extras_id());
}

TEST(OscDispatch, HyperlinksGoIntoTheCursorTemplate) {
  TestTerminal t;
  const Square& tmpl = t.grid().cursor.template_cell;
  t.feed(osc("8;id=a:foo=b;http://example.com/x"));
  ASSERT_TRUE(tmpl.has_hyperlink_mark());
  ASSERT_NE(template_extras(t.grid()), nullptr);
  const Hyperlink first = template_extras(t.grid())->hyperlink;
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id, "a");
  EXPECT_EQ(first->uri, "http://example.com/x");
  EXPECT_TRUE(template_extras(t.grid())->zerowidth.empty());

  // The same id and URI again share the extras record.
  const uint16_t id = tmpl.extras_id();
  t.feed(osc("8;id=a;http://example.com/x", kSt));
  EXPECT_EQ(tmpl.extras_id(), id);

  // Without an id each link gets a new generated one.
  t.feed(osc("8;foo=b;http://example.com/x"));
  const std::string generated = template_extras(t.grid())->hyperlink->id;
  EXPECT_TRUE(generated.ends_with("_kel")) << generated;
  EXPECT_NE(tmpl.extras_id(), id);
  t.feed(osc("8;;http://example.com/x"));
  EXPECT_NE(template_extras(t.grid())->hyperlink->id, generated);

  // An empty URI ends the link; later parameters are ignored.
  t.feed(osc("8;;;ignored"));
  EXPECT_FALSE(tmpl.has_hyperlink_mark());
  EXPECT_EQ(tmpl.extras_id(), 0);
  EXPECT_TRUE(t.recorder.events.empty());
}

TEST(OscDispatch, HyperlinkKeepsTheTemplateStyleAndClearsReservedBits) {
  TestTerminal t;
  Square& tmpl = t.grid().cursor.template_cell;
  tmpl = Square(tmpl.with_style_id(7).bits | uint64_t(7) << 27);
  t.feed(osc("8;;u"));
  EXPECT_EQ(tmpl.style_id(), 7);
  EXPECT_EQ(tmpl.bits & (uint64_t(7) << 27), 0u);
  tmpl = Square(tmpl.bits | uint64_t(7) << 27);
  t.feed(osc("8;;"));
  EXPECT_EQ(tmpl.bits, Square().with_style_id(7).bits);
}

TEST(OscDispatch, HyperlinkTouchesOnlyTheActiveCursor) {
  TestTerminal t;
  t.grid().saved_cursor.template_cell = Square().with_hyperlink_mark(true).with_extras_id(9);
  t.feed(osc("8;;u")).feed(osc("8;;"));
  EXPECT_EQ(t.grid().saved_cursor.template_cell, Square().with_hyperlink_mark(true).with_extras_id(9));
  EXPECT_EQ(t.term.other_grid.cursor.template_cell, Square());
}

// Regression: with the extras table full the template got the link mark with no link behind it,
// so every cell written afterwards claimed a link that no reader could find.
TEST(OscDispatch, HyperlinkWithAFullExtrasTableIsDropped) {
  TestTerminal t;
  ExtrasTable& table = t.grid().extras;
  for (uint32_t i = 1; i <= 65534; ++i) ASSERT_EQ(table.alloc({{char32_t(0x10000 + i)}, nullptr}), i);
  table.allocs_since_sweep = 0;
  table.full_at_last_sweep = true;  // a sweep just ran and freed nothing
  LogCapture capture(Level::warn);
  t.feed(osc("8;;u"));
  EXPECT_EQ(t.grid().cursor.template_cell, Square());
  EXPECT_EQ(capture.count("ExtrasTable hit u16::MAX slots", Level::warn), 1u);
}

TEST(OscDispatch, WrittenCellsCarryTheLink) {
  TestTerminal t;
  t.feed(osc("8;id=x;http://a/") + "ab" + osc("8;;", kSt) + "cd" + osc("8;;http://b/") + "e");
  const Grid& g = t.grid();
  const auto link_of = [&](Column c) -> Hyperlink {
    const Square cell = t.cell(0, c);
    const Extras* extras = g.extras.get(cell.extras_id());
    EXPECT_EQ(cell.has_hyperlink_mark(), extras != nullptr && extras->hyperlink != nullptr) << c;
    return extras ? extras->hyperlink : nullptr;
  };
  ASSERT_TRUE(link_of(0));
  EXPECT_EQ(link_of(0)->uri, "http://a/");
  EXPECT_EQ(t.cell(0, 0).extras_id(), t.cell(0, 1).extras_id());
  EXPECT_FALSE(link_of(2));
  EXPECT_FALSE(link_of(3));
  ASSERT_TRUE(link_of(4));
  EXPECT_EQ(link_of(4)->uri, "http://b/");
  EXPECT_TRUE(g[0].has_extras);
  EXPECT_EQ(t.row(0), "abcde");
}

TEST(OscDispatch, ProgressAndNotifications) {
  struct Case {
    std::string text;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"9;4;1;50", {"progress 1 50"}},
      {"9;4;1;250", {"progress 1 100"}},  // capped
      {"9;4;1;300", {"progress 1"}},      // out of range: no value
      {"9;4;2;", {"progress 2"}},
      {"9;4;3;x", {"progress 3"}},
      {"9;4;0", {"progress 0"}},
      {"9;4;4;007", {"progress 4 7"}},
      {"9;hello;world", {"notify  | hello"}},
      {"9;\xff", {"notify  | "}},
      {"777;notify;Build;done;extra", {"notify Build | done"}},
      {"777;notify;\xff;body", {"notify  | body"}},
  };
  for (const auto& c : cases) {
    TestTerminal t;
    t.feed(osc(c.text));
    EXPECT_EQ(take_events(t), c.events) << c.text;
  }
}

std::string this_host() { return osc::system_host_name().value_or("localhost"); }

TEST(OscDispatch, WorkingDirectoryFromUrls) {
  struct Case {
    std::string text;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"7;file:///tmp/a", "/tmp/a"},
      {"7;FILE://LOCALHOST/tmp/a%20b?x=1", "/tmp/a b"},
      {"7;file://localhost./tmp/x#frag", "/tmp/x"},
      {"7;file:///tmp/%e2%82%ac%zz", "/tmp/\xe2\x82\xac%zz"},
      {"7;file:///tmp/a;b", "/tmp/a;b"},  // the parameters are one URL
      {"7;file://" + this_host() + "/srv", "/srv"},
      {"7;kitty-shell-cwd://localhost/a%20b", "/a%20b"},
      {"7;file:///tmp/%ff", std::nullopt},  // decodes to bytes that are not UTF-8
      {"7;file://localhost", std::nullopt},
      {"7;http://localhost/tmp", std::nullopt},
      {"9;9;/home/me", "/home/me"},
      {"9;9;\"C:\\Users\"", "C:\\Users"},
  };
  for (const auto& c : cases) {
    TestTerminal t;
    LogCapture capture(Level::warn);
    t.feed(osc(c.text));
    EXPECT_EQ(t.term.current_directory, c.path) << c.text;
    EXPECT_EQ(take_events(t), c.path ? std::vector<std::string>{"working-directory " + escape_bytes(*c.path)}
                                     : std::vector<std::string>{})
        << c.text;
    EXPECT_TRUE(warnings(capture).empty()) << c.text;
  }
}

// A report of a directory whose name is not UTF-8 cannot be kept, but it says the shell has left
// the one before: that is forgotten, so that nothing opens there in its place.
// The kitty scheme writes the path as it is, and a shell may write it so after file:// too.
TEST(OscDispatch, WorkingDirectoryNamedInAnotherEncodingForgetsTheOneBefore) {
  for (const char* report : {"7;file:///tmp/caf%e9", "7;kitty-shell-cwd://localhost/tmp/caf\xe9",
                             "7;file:///tmp/caf\xe9", "7;file://localhost/tmp/caf\xe9\xff"}) {
    TestTerminal t;
    t.feed(osc("7;file:///tmp"));
    t.recorder.clear();
    t.feed(osc(report));
    EXPECT_EQ(t.term.current_directory, std::nullopt) << report;
    EXPECT_TRUE(t.recorder.events.empty()) << report;
  }
  // Not this machine's, or only a query that is not UTF-8: nothing said of this shell's directory.
  for (const char* report : {"7;kitty-shell-cwd://some-other-host.invalid/tmp/caf\xe9", "7;file:///tmp/a?q=\xe9"}) {
    log::LogCapture quiet(log::Level::warn);
    TestTerminal t;
    t.feed(osc("7;file:///tmp"));
    t.feed(osc(report));
    EXPECT_EQ(t.term.current_directory, "/tmp") << report;
  }
  TestTerminal t;
  t.feed(osc("7;file:///tmp"));
  t.feed(osc("7;file:///tmp/caf%e9"));
  EXPECT_EQ(t.term.current_directory, std::nullopt);
  t.feed(osc("7;file:///tmp/caf%c3%a9"));
  EXPECT_EQ(t.term.current_directory, "/tmp/caf\xc3\xa9");
  // Malformed reports still change nothing.
  for (const char* text : {"7;file://localhost", "7;http://localhost/x", "7;file:///tmp/a%00b"}) {
    t.feed(osc(text));
    EXPECT_EQ(t.term.current_directory, "/tmp/caf\xc3\xa9") << text;
  }
}

TEST(OscDispatch, WorkingDirectoryFromAnotherHostIsIgnoredWithAWarning) {
  TestTerminal t;
  t.feed(osc("7;file:///tmp"));
  t.recorder.clear();
  LogCapture capture(Level::warn);
  t.feed(osc("7;file://not-this-machine.invalid./etc"));
  EXPECT_EQ(warnings(capture),
            std::vector<std::string>{"ignoring OSC 7 for non-local host \"not-this-machine.invalid.\""});
  EXPECT_EQ(t.term.current_directory, "/tmp");
  EXPECT_TRUE(t.recorder.events.empty());
}

// A path no system call takes is dropped, by either sequence; the directory before it stays.
TEST(OscDispatch, WorkingDirectoryLongerThanAnyPathIsIgnored) {
  const std::string longest = "/" + std::string(osc::kMaxDirectoryBytes - 1, 'a');
  for (const std::string prefix : {"7;file://", "9;9;"}) {
    TestTerminal t;
    t.feed(osc("7;file:///tmp"));
    t.feed(osc(prefix + longest));
    EXPECT_EQ(t.term.current_directory, longest) << prefix;
    t.recorder.clear();
    LogCapture capture(Level::warn);
    // The long one first: reading it can take past a second in a sanitizer build, and the two
    // warnings must fall within one.
    t.feed(osc(prefix + "/" + std::string(8u << 20, 'b')));
    t.feed(osc(prefix + longest + "a"));
    EXPECT_EQ(t.term.current_directory, longest) << prefix;
    EXPECT_TRUE(t.recorder.events.empty()) << prefix;
    EXPECT_LE(warnings(capture).size(), 1u) << prefix;  // a flood is told once a second at most
  }
}

TEST(OscDispatch, TheSameDirectoryIsToldOnce) {
  TestTerminal t;
  const char* sequence[] = {"7;file:///tmp/a", "7;file:///tmp/a/", "7;file:///tmp//a/.", "9;9;/tmp/./a",
                            "7;file:///tmp/b", "7;file:///tmp/a/..", "7;file:///tmp/a/.."};
  for (const char* text : sequence) t.feed(osc(text));
  EXPECT_EQ(take_events(t), (std::vector<std::string>{"working-directory /tmp/a", "working-directory /tmp/b",
                                                      "working-directory /tmp/a/.."}));
  EXPECT_EQ(t.term.current_directory, "/tmp/a/..");
}

TEST(OscDispatch, PromptMarksGoOnTheCursorsRow) {
  struct Case {
    std::string text;
    uint8_t mark;
  };
  const Case cases[] = {
      {"133;A", osc::kPromptMarkPrompt},
      {"133;A;cl=m;aid=1", osc::kPromptMarkPrompt},
      {"133;P;k=s", osc::kPromptMarkContinuation},
      {"133;P;k=c", osc::kPromptMarkContinuation},
      {"133;P;k=i", osc::kPromptMarkPrompt},
      {"133;B", osc::kPromptMarkNone},
      {"133;C", osc::kPromptMarkNone},
  };
  for (const auto& c : cases) {
    TestTerminal t(10, 20, 100);
    t.feed(std::string(12, '\n'));  // three lines into the history
    t.feed("\x1b[6;5H");
    ASSERT_EQ(t.cursor(), (Point{5, 4}));
    t.feed(osc(c.text));
    for (Line l = -3; l < 10; ++l) EXPECT_EQ(t.grid()[l].prompt_mark, l == 5 ? c.mark : 0) << c.text << " line " << l;
    EXPECT_TRUE(t.recorder.events.empty());
  }
  // A shell session: each prompt row is marked, its output rows are not, and the marks scroll
  // into the history with their rows.
  TestTerminal session(3, 20, 100);
  for (int i = 0; i < 3; ++i) {
    session.feed(osc("133;A") + "$ ls" + osc("133;B") + "\r\n" + osc("133;C") + "out\r\n" + osc("133;D;0"));
  }
  session.feed(osc("133;A") + "$ ");
  const Grid& g = session.grid();
  ASSERT_EQ(g.history_size(), 4u);
  for (Line l = -4; l < 3; ++l) {
    EXPECT_EQ(g[l].prompt_mark, (l + 4) % 2 == 0 ? osc::kPromptMarkPrompt : osc::kPromptMarkNone) << l;
  }
  EXPECT_EQ(session.row(2), "$");

  // A later mark on the same row replaces the earlier one.
  TestTerminal t;
  t.feed(osc("133;P;k=s")).feed(osc("133;A"));
  EXPECT_EQ(t.grid()[0].prompt_mark, osc::kPromptMarkPrompt);
}

TEST(OscDispatch, CursorShapeFromOsc50) {
  struct Case {
    std::string text;
    CursorShape shape;
  };
  const Case cases[] = {
      {"50;CursorShape=0", CursorShape::Block},
      {"50;CursorShape=1", CursorShape::Beam},
      {"50;CursorShape=12", CursorShape::Beam},
      {"50;CursorShape=2", CursorShape::Underline},
  };
  for (const auto& c : cases) {
    TestTerminal t;
    t.term.cursor_shape = CursorShape::Underline;
    if (c.shape == CursorShape::Underline) t.term.cursor_shape = CursorShape::Block;
    t.feed(osc(c.text));
    EXPECT_EQ(t.term.cursor_shape, c.shape) << c.text;
    EXPECT_TRUE(t.recorder.events.empty()) << c.text;
  }
}

TEST(OscDispatch, UserVariables) {
  TestTerminal t;
  t.feed(osc("1337;SetUserVar=foo=YmFy"));
  t.feed(osc("1337;SetUserVar=empty="));
  t.feed(osc("1337;SetUserVar=x=YQ==", kSt));
  t.feed(osc("1337;SetUserVar=x=Yg=="));  // replaces
  t.feed(osc("1337;SetUserVar=bad=/w=="));  // not UTF-8
  EXPECT_EQ(t.term.user_vars,
            (std::map<std::string, std::string>{{"empty", ""}, {"foo", "bar"}, {"x", "b"}}));
  EXPECT_TRUE(t.recorder.events.empty());
}

TEST(OscDispatch, UserVariableCountIsCapped) {
  TestTerminal t;
  for (size_t i = 0; i < osc::kMaxUserVars; ++i) t.feed(osc(fmt::format("1337;SetUserVar=v{}=YQ==", i)));
  ASSERT_EQ(t.term.user_vars.size(), osc::kMaxUserVars);

  LogCapture capture(Level::warn);
  t.feed(osc("1337;SetUserVar=one-too-many=YQ=="));
  EXPECT_EQ(t.term.user_vars.size(), osc::kMaxUserVars);
  EXPECT_FALSE(t.term.user_vars.contains("one-too-many"));
  EXPECT_EQ(warnings(capture), std::vector<std::string>{fmt::format(
                                   "ignoring user variable \"one-too-many\": the terminal already holds {}",
                                   osc::kMaxUserVars)});
  // Names already held can still change.
  t.feed(osc("1337;SetUserVar=v0=Yg=="));
  EXPECT_EQ(t.term.user_vars.at("v0"), "b");
}

TEST(OscDispatch, EveryCommandLeavesTheParserReadyForText) {
  TestTerminal t;
  t.feed(osc("0;t") + "a" + osc("5;x", kSt) + "b" + "\x1b]52;c;?\x18" + "c" + osc("104") + "d");
  EXPECT_EQ(t.row(0), "abcd");
}

}  // namespace
}  // namespace kel
