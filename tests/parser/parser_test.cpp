/*
 * Feeds byte strings to a `Parser` and compares the callbacks, written as text lines by a
 * `RecordingPerformer`, with the exact list expected. Most tests are tables of `Case` rows that
 * `run_cases` passes to `feed`, which builds a new parser and performer per row. State can
 * therefore carry over only inside a row, between its sequences or chunks. The cap tests set up a
 * log capture before parsing, and some drive the parser directly to inspect the performer between
 * calls. The last test exercises `Params` without a parser.
 */
#include "vt/performer/parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log.hpp"
#include "vt/performer/recording_performer.hpp"

namespace kel {
namespace {

using Lines = std::vector<std::string>;

// Each chunk is one `advance` call, so the vector's element boundaries are the splits under test.
// Nothing signals the end of input: a sequence left open yields just the callbacks made so far.
// Text printed over several calls is expected as one print line, as in the row "split, then carry
// onward".
Lines feed(const std::vector<std::string>& chunks, ParserLimits limits = {}) {
  Parser parser(limits);
  RecordingPerformer performer;
  for (const std::string& chunk : chunks) parser.advance(performer, chunk);
  return performer.lines;
}

// `expected` is the complete list in order, so an extra callback fails a row as surely as a
// missing one.
struct Case {
  const char* name;
  std::vector<std::string> chunks;
  Lines expected;
};

// EXPECT rather than ASSERT lets the remaining rows run after a failure; the name tells which row
// failed.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(feed(c.chunks), c.expected) << c.name;
  }
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(Parser, CsiParameters) {
  // 31 repeats plus the last "1" make 32 values, and 32 repeats make 33. Both expect the same 32
  // values back, the longer one with the ignoring flag added.
  std::string thirty_two = "\x1b[" + repeat("1;", 31) + "1m";
  std::string thirty_three = "\x1b[" + repeat("1;", 32) + "1m";
  std::string thirty_two_values = "[" + repeat("1;", 31) + "1]";
  // A colon keeps a value in the current group and a semicolon opens a new one. Values stop at
  // 65535, so 65536 reads as 65535. A private marker is reported in the same quoted field as
  // intermediates, which holds four: in " !\"#$" the "$" is dropped and sets ignoring. A malformed
  // sequence is swallowed through its final byte, so "\x1b[1?hx" prints just "x", whereas CAN ends
  // it at once and the "m" after it prints.
  run_cases({
      {"groups with sub-parameters", {"\x1b[38:2:255:0:0;1m"}, {"csi [38:2:255:0:0;1] \"\" m"}},
      {"no parameter is one 0", {"\x1b[m"}, {"csi [0] \"\" m"}},
      {"empty fields are 0", {"\x1b[;5H"}, {"csi [0;5] \"\" H"}},
      {"trailing colon opens an empty sub-parameter", {"\x1b[4:m"}, {"csi [4:0] \"\" m"}},
      {"value saturates", {"\x1b[99999999m"}, {"csi [65535] \"\" m"}},
      {"saturates at the boundary", {"\x1b[65535;65536m"}, {"csi [65535;65535] \"\" m"}},
      {"32 parameters fit", {thirty_two}, {"csi " + thirty_two_values + " \"\" m"}},
      {"33rd parameter sets ignoring", {thirty_three}, {"csi " + thirty_two_values + " \"\" m ignoring"}},
      {"private marker", {"\x1b[?2026h"}, {"csi [2026] \"?\" h"}},
      {"marker after a parameter is ignored", {"\x1b[1?hx"}, {"print \"x\""}},
      {"intermediate", {"\x1b[2 q"}, {"csi [2] \" \" q"}},
      {"fifth intermediate sets ignoring", {"\x1b[1 !\"#$p"}, {"csi [1] \" !\\\"#\" p ignoring"}},
      {"parameter after intermediate is ignored", {"\x1b[ 1px"}, {"print \"x\""}},
      {"C0 inside executes", {"\x1b[1\n2m"}, {"execute 0a", "csi [12] \"\" m"}},
      {"DEL inside is ignored", {"\x1b[1\x7f" "2m"}, {"csi [12] \"\" m"}},
      {"CAN aborts", {"\x1b[1\x18m"}, {"execute 18", "print \"m\""}},
      {"SUB aborts", {"\x1b[1\x1am"}, {"execute 1a", "print \"m\""}},
      {"ESC restarts", {"\x1b[1\x1b[2m"}, {"csi [2] \"\" m"}},
      // Nothing of one sequence may carry into the next.
      {"marker does not carry over", {"\x1b[?25h\x1b[1m"}, {"csi [25] \"?\" h", "csi [1] \"\" m"}},
      {"parameters do not carry over", {"\x1b[1;2:3m\x1b[4m"}, {"csi [1;2:3] \"\" m", "csi [4] \"\" m"}},
      {"ignoring does not carry over", {thirty_three + "\x1b[5m"}, {"csi " + thirty_two_values + " \"\" m ignoring", "csi [5] \"\" m"}},
      {"split sequence", {"\x1b[38;5", ";1m\x1b[2m"}, {"csi [38;5;1] \"\" m", "csi [2] \"\" m"}},
      {"high byte inside is ignored", {"\x1b[1\xc3" "2m"}, {"csi [12] \"\" m"}},
  });
}

TEST(Parser, EscSequences) {
  run_cases({
      {"designation", {"\x1b(B"}, {"esc \"(\" B"}},
      {"plain final", {"\x1b" "7"}, {"esc \"\" 7"}},
      {"string terminator alone", {"\x1b\\"}, {"esc \"\" \\"}},
      {"C0 inside executes", {"\x1b\x07" "c"}, {"execute 07", "esc \"\" c"}},
      {"ESC ESC", {"\x1b\x1b" "c"}, {"esc \"\" c"}},
      {"intermediate then digit", {"\x1b#8"}, {"esc \"#\" 8"}},
      {"CAN aborts", {"\x1b(\x18" "B"}, {"execute 18", "print \"B\""}},
  });
}

TEST(Parser, GroundText) {
  // One replacement stands for the longest valid start of a character: "\xe2\x82" before ESC gives
  // one, "\xc0\xaf" gives two. Stray bytes 80-9F execute as C1 controls while A0-BF print a
  // replacement, so "\xed\xa0\x80" gives two replacements and then execute 80.
  run_cases({
      {"controls between runs", {"a\tb\r\n"}, {"print \"a\"", "execute 09", "print \"b\"", "execute 0d", "execute 0a"}},
      {"DEL executes", {"\x7f"}, {"execute 7f"}},
      {"lone C1 byte executes", {"a\x85" "b"}, {"print \"a\"", "execute 85", "print \"b\""}},
      {"C1 encoded in UTF-8 executes", {"\xc2\x85"}, {"execute 85"}},
      {"two-byte", {"\xc3\xa9"}, {"print \"\\u{e9}\""}},
      {"CJK", {"\xe6\x97\xa5\xe6\x9c\xac\n"}, {"print \"\\u{65e5}\\u{672c}\"", "execute 0a"}},
      {"four-byte", {"\xf0\x9f\x98\x80"}, {"print \"\\u{1f600}\""}},
      {"split two-byte", {"\xc3", "\xa9"}, {"print \"\\u{e9}\""}},
      {"split lead then ASCII", {"\xc3", "A"}, {"print \"\\u{fffd}A\""}},
      {"split, then carry onward", {"\xc3", "\xa9" "A\xe2", "\x82\xac"}, {"print \"\\u{e9}A\\u{20ac}\""}},
      {"split four-byte over three calls", {"\xf0\x9f", "\x98", "\x80"}, {"print \"\\u{1f600}\""}},
      // The completed character must execute as it would unsplit, not print.
      {"split C1 in UTF-8", {"\xc2", "\x85"}, {"execute 85"}},
      {"split then ESC", {"\xe2\x82", "\x1b[m"}, {"print \"\\u{fffd}\"", "csi [0] \"\" m"}},
      {"bad continuation", {"\xc3\x28"}, {"print \"\\u{fffd}(\""}},
      {"truncated before ESC", {"\xe2\x82\x1b" "7"}, {"print \"\\u{fffd}\"", "esc \"\" 7"}},
      {"truncated four-byte then ASCII", {"\xf0\x9f\x98" "A"}, {"print \"\\u{fffd}A\""}},
      {"overlong", {"\xc0\xaf"}, {"print \"\\u{fffd}\\u{fffd}\""}},
      {"overlong three-byte", {"\xe0\x80\xaf"}, {"print \"\\u{fffd}\"", "execute 80", "print \"\\u{fffd}\""}},
      {"surrogate", {"\xed\xa0\x80"}, {"print \"\\u{fffd}\\u{fffd}\"", "execute 80"}},
      {"above U+10FFFF", {"\xf4\x90\x80\x80"}, {"print \"\\u{fffd}\"", "execute 90", "execute 80", "execute 80"}},
      {"byte FF", {"\xff" "a"}, {"print \"\\u{fffd}a\""}},
      {"stray continuation A0-BF", {"\xa0\xbf"}, {"print \"\\u{fffd}\\u{fffd}\""}},
      {"control inside decoded text", {"\xc3\xa9\n\xc3\xa9"}, {"print \"\\u{e9}\"", "execute 0a", "print \"\\u{e9}\""}},
  });
}

TEST(Parser, OscStrings) {
  std::string twenty = "\x1b]";
  // Numbers are joined by semicolons and the last is closed by BEL. Fields 17 to 20 are dropped,
  // not folded into the sixteenth.
  for (int i = 1; i <= 20; ++i) twenty += std::to_string(i) + (i < 20 ? ";" : "\x07");
  // ESC ends the string by itself and also starts an escape, so the osc line comes before the esc
  // line for the backslash. CAN and SUB dispatch what was collected, reported as st, and then
  // execute. 0x9C cannot end the string because it is also a valid UTF-8 continuation byte.
  run_cases({
      {"BEL terminated", {"\x1b]0;title\x07"}, {"osc [\"0\";\"title\"] bel"}},
      {"ST terminated", {"\x1b]0;title\x1b\\"}, {"osc [\"0\";\"title\"] st", "esc \"\" \\"}},
      {"empty", {"\x1b]\x07"}, {"osc [\"\"] bel"}},
      {"empty fields", {"\x1b];;\x07"}, {"osc [\"\";\"\";\"\"] bel"}},
      {"16 parameters at most",
       {twenty},
       {"osc [\"1\";\"2\";\"3\";\"4\";\"5\";\"6\";\"7\";\"8\";\"9\";\"10\";\"11\";\"12\";\"13\";\"14\";\"15\";\"16\"] bel"}},
      {"CAN dispatches then executes", {"\x1b]2;a\x18" "b"}, {"osc [\"2\";\"a\"] st", "execute 18", "print \"b\""}},
      {"SUB dispatches then executes", {"\x1b]2;a\x1a"}, {"osc [\"2\";\"a\"] st", "execute 1a"}},
      {"0x9C is payload", {"\x1b]0;a\x9c" "b\x07"}, {"osc [\"0\";\"a\\x9cb\"] bel"}},
      {"other C0 dropped", {"\x1b]0;a\x01\nb\x07"}, {"osc [\"0\";\"ab\"] bel"}},
      {"UTF-8 payload raw", {"\x1b]0;\xe6\x97\xa5\x07"}, {"osc [\"0\";\"\\xe6\\x97\\xa5\"] bel"}},
      {"split across calls", {"\x1b]0;ti", "tle", "\x07"}, {"osc [\"0\";\"title\"] bel"}},
      {"split ST", {"\x1b]0;t\x1b", "\\"}, {"osc [\"0\";\"t\"] st", "esc \"\" \\"}},
  });
}

TEST(Parser, OscSpillsToHeapIntact) {
  std::string payload;
  // The cycling letters make a lost, repeated or shifted block visible, which a single repeated
  // letter would hide.
  for (int i = 0; i < 3000; ++i) payload += static_cast<char>('a' + i % 26);
  Lines lines = feed({"\x1b]1337;File=" + payload + "\x07"});
  // ASSERT stops here on a wrong count, since `lines[0]` would be out of bounds on an empty list.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "osc [\"1337\";\"File=" + payload + "\"] bel");
  // And the inline buffer serves again after a spilled string.
  EXPECT_EQ(feed({"\x1b]1;" + payload + "\x07\x1b]2;x\x07"}).back(), "osc [\"2\";\"x\"] bel");
}

TEST(Parser, DcsStrings) {
  // Unlike in OSC, 0x9C ends the string here, and no esc line follows it. Payload C0 bytes are
  // passed on, but those in the header are ignored rather than executed as in a CSI. An empty
  // payload gives no put line. A malformed header suppresses hook, put and unhook, and the string
  // is still consumed to its terminator.
  run_cases({
      {"ST terminated", {"\x1bP+q544e\x1b\\"}, {"hook [0] \"+\" q", "put \"544e\"", "unhook", "esc \"\" \\"}},
      {"8-bit ST", {"\x1bP+q544e\x9c" "x"}, {"hook [0] \"+\" q", "put \"544e\"", "unhook", "print \"x\""}},
      {"parameters", {"\x1bP=1s\x1b\\"}, {"hook [1] \"=\" s", "unhook", "esc \"\" \\"}},
      {"CAN", {"\x1bPq#0\x18x"}, {"hook [0] \"\" q", "put \"#0\"", "unhook", "execute 18", "print \"x\""}},
      {"SUB", {"\x1bPq#0\x1ax"}, {"hook [0] \"\" q", "put \"#0\"", "unhook", "execute 1a", "print \"x\""}},
      {"DEL and high bytes dropped", {"\x1bPqa\x7f\xc3" "b\x1b\\"}, {"hook [0] \"\" q", "put \"ab\"", "unhook", "esc \"\" \\"}},
      {"C0 passed through", {"\x1bPqa\nb\x1b\\"}, {"hook [0] \"\" q", "put \"a\\x0ab\"", "unhook", "esc \"\" \\"}},
      {"C0 in header ignored", {"\x1bP1\n;2q\x1b\\"}, {"hook [1;2] \"\" q", "unhook", "esc \"\" \\"}},
      {"CAN in header aborts", {"\x1bP1\x18x"}, {"execute 18", "print \"x\""}},
      {"marker after parameter ignores the string", {"\x1bP1?qabc\x9c\x1b\\x"}, {"esc \"\" \\", "print \"x\""}},
      {"fifth intermediate", {"\x1bP !\"#$q\x1b\\"}, {"hook [0] \" !\\\"#\" q ignoring", "unhook", "esc \"\" \\"}},
  });
}

TEST(Parser, ApcAndSosPmStrings) {
  run_cases({
      {"APC ST", {"\x1b_Gabc\x1b\\"}, {"apc_start", "apc_end \"Gabc\"", "esc \"\" \\"}},
      {"APC BEL", {"\x1b_Gabc\x07x"}, {"apc_start", "apc_end \"Gabc\"", "print \"x\""}},
      {"APC SUB kept as last byte", {"\x1b_Gab\x1ax"}, {"apc_start", "apc_end \"Gab\\x1a\"", "execute 1a", "print \"x\""}},
      {"APC CAN kept as last byte", {"\x1b_Gab\x18"}, {"apc_start", "apc_end \"Gab\\x18\"", "execute 18"}},
      {"APC 0x9C is payload", {"\x1b_a\x9c" "b\x07"}, {"apc_start", "apc_end \"a\\x9cb\""}},
      {"APC other C0 dropped", {"\x1b_a\nb\x07"}, {"apc_start", "apc_end \"ab\""}},
      {"APC empty", {"\x1b_\x1b\\"}, {"apc_start", "apc_end \"\"", "esc \"\" \\"}},
      {"APC split", {"\x1b_G", "ab", "c\x07"}, {"apc_start", "apc_end \"Gabc\""}},
      {"SOS dropped", {"\x1bXabc\x1b\\x"}, {"esc \"\" \\", "print \"x\""}},
      {"PM BEL", {"\x1b^abc\x07x"}, {"print \"x\""}},
      {"SOS CAN", {"\x1bXab\x18" "c"}, {"execute 18", "print \"c\""}},
      {"SOS 0x9C is not a terminator", {"\x1bXa\x9c" "b\x07x"}, {"print \"x\""}},
  });
}

TEST(Parser, OscPastCapIsDroppedWhole) {
  log::LogCapture capture(log::Level::warn);
  ParserLimits limits{.max_osc_bytes = 16, .max_apc_bytes = 16};
  // The payload grows to 2, 12, then 22 bytes, passing the cap of 16 in the third chunk. The
  // fourth arrives when the string is already over, and must not log a second warning.
  std::vector<std::string> chunks = {"\x1b]0;", "0123456789", "0123456789", "0123456789\x07",
                                     "x\x1b]2;short\x07"};
  EXPECT_EQ(feed(chunks, limits), (Lines{"print \"x\"", "osc [\"2\";\"short\"] bel"}));
  EXPECT_EQ(capture.count("OSC string longer than 16 bytes dropped", log::Level::warn), 1u);
  // Cancelled past its cap: nothing dispatched, the CAN still executes.
  EXPECT_EQ(feed({"\x1b]0;" + repeat("a", 40) + "\x18" "b"}, limits), (Lines{"execute 18", "print \"b\""}));
}

TEST(Parser, ApcPastCapIsDroppedWhole) {
  log::LogCapture capture(log::Level::warn);
  ParserLimits limits{.max_osc_bytes = 16, .max_apc_bytes = 16};
  Parser parser(limits);
  RecordingPerformer performer;
  // "G" and ten letters make 11 bytes, under the cap; the next call brings 21 and passes it. The
  // parser is driven by hand so the buffer can be examined before the string ends.
  parser.advance(performer, "\x1b_G" + repeat("a", 10));
  parser.advance(performer, repeat("a", 10));
  // Zero capacity is stricter than an empty buffer: clearing alone would normally keep the
  // allocation.
  EXPECT_EQ(performer.apc_buffer().capacity(), 0u) << "an oversized payload must be released";
  parser.advance(performer, repeat("a", 10) + "\x1b\\x\x1b_Gok\x07");
  // The dropped string leaves an apc_start with no apc_end, so a performer cannot count on the two
  // being paired. The second APC shows that collection starts afresh.
  EXPECT_EQ(performer.lines, (Lines{"apc_start", "esc \"\" \\", "print \"x\"", "apc_start", "apc_end \"Gok\""}));
  EXPECT_EQ(capture.count("APC string longer than 16 bytes dropped", log::Level::warn), 1u);
}

TEST(Parser, DefaultOscCapHoldsExactlyItsSize) {
  log::LogCapture capture(log::Level::warn);
  // The cap counts field bytes but not the separator: the four digits of "1337" plus `kMaxOscBytes
  // - 4` letters fill it exactly. The later string has one letter more.
  const std::string at_cap = "\x1b]1337;" + std::string(kMaxOscBytes - 4, 'A') + "\x07";
  Parser parser;
  // Counting replaces recording, so a payload as large as the cap is not formatted into a line.
  struct Counter : RecordingPerformer {
    std::size_t dispatched = 0;
    void osc_dispatch(std::span<const std::string_view>, bool) { ++dispatched; }
  } performer;
  parser.advance(performer, at_cap);
  EXPECT_EQ(performer.dispatched, 1u);
  const std::string past_cap = "\x1b]1337;" + std::string(kMaxOscBytes - 3, 'A') + "\x07";
  parser.advance(performer, past_cap);
  EXPECT_EQ(performer.dispatched, 1u);
  EXPECT_EQ(capture.count("OSC string longer than", log::Level::warn), 1u);
}

TEST(Parser, LongNonAsciiTextIsDecodedAcrossPieceBoundaries) {
  // Pieces of decoded text end every 4096 bytes; a character cut there must survive, whatever
  // the ASCII prefix that shifts the boundary.
  const std::string euro = "\xe2\x82\xac";
  // With three-byte characters, 4096 bytes end one byte into a character for shift 0, between
  // characters for shift 1 and two bytes in for shift 2.
  for (int shift = 0; shift < 4; ++shift) {
    const std::string input = std::string(static_cast<std::size_t>(shift), 'a') + repeat(euro, 3000) + "\xf0\x9f\x98\x80";
    std::string expected = "print \"" + std::string(static_cast<std::size_t>(shift), 'a') + repeat("\\u{20ac}", 3000) + "\\u{1f600}\"";
    EXPECT_EQ(feed({input}), Lines{expected}) << shift;
  }
  // An ill-formed sequence straddling the boundary still gives one replacement.
  const std::string bad = "\xc3\xa9" + repeat("\xc3\xa9", 2046) + "\xe2\x82" "A";
  // 2047 two-byte characters fill 4094 bytes, so "\xe2\x82" takes the last two of the piece and
  // the "A" that proves it ill-formed is in the next.
  EXPECT_EQ(feed({bad}), Lines{"print \"" + repeat("\\u{e9}", 2047) + "\\u{fffd}A\""});
}

TEST(Params, IteratesGroupsAndFormats) {
  // `extend` adds a value and leaves its group open; `push` adds one and closes it. So 0 joins 38,
  // 2 and 255, and 1 forms a group alone.
  Params params;
  params.extend(38);
  params.extend(2);
  params.extend(255);
  params.push(0);
  params.push(1);
  std::vector<std::vector<std::uint16_t>> groups;
  // Groups are copied into vectors because `std::span` has no equality comparison.
  for (std::span<const std::uint16_t> group : params) groups.emplace_back(group.begin(), group.end());
  EXPECT_EQ(groups, (std::vector<std::vector<std::uint16_t>>{{38, 2, 255, 0}, {1}}));
  EXPECT_EQ(params.size(), 5u);
  EXPECT_EQ(params.group_count(), 2u);
  EXPECT_EQ(fmt::format("{}", params), "[38:2:255:0;1]");
  params.clear();
  EXPECT_EQ(params.to_string(), "[]");
  EXPECT_EQ(params.begin(), params.end());
}

}  // namespace
}  // namespace kel
