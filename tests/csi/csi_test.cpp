// CSI dispatch: cursor motion, tab stops, stacks, cursor style and the unhandled paths.
#include <gtest/gtest.h>

#include <string>

#include "common/terminal.hpp"
#include "support/log.hpp"
#include "vt/crosswords/crosswords.hpp"

namespace kel {
namespace {

using test::TestTerminal;

// Prefix of the warning for a dropped CSI sequence. LogCapture::count finds it inside the longer
// line, so a test can count drops without spelling out the parameters.
constexpr std::string_view kUnhandledCsi = "[csi_dispatch] params=";

// What a sequence that is dropped must leave alone.
struct Snapshot {
  // Zero-based, as are the expected positions further down; parameters in the sequences count from
  // 1.
  Point cursor;
  bool pending_wrap;
  StyleKey style;
  uint32_t mode;
  std::vector<bool> tabs;
  std::string title;
  // Only the depth is compared, so an entry replaced by another at the same depth would not show
  // here.
  size_t title_stack;
  // The whole array of slots is kept and not just the top, so a write to a slot that is not
  // current shows as well.
  std::array<uint8_t, 8> keyboard;
  uint8_t keyboard_index;
  CursorShape shape;
  bool blinking;
  uint8_t modify_other_keys;
  LineRange region;
  // Text as screen() gives it; the pen is covered by `style`, but the styles of cells already
  // written are not compared.
  std::string screen;
  bool operator==(const Snapshot&) const = default;
};

// The braces fill Snapshot by position, so a new field must be added at the same place in the
// struct and in this list. Several neighbours convert to each other silently, and a swapped pair
// could still compile.
Snapshot snapshot(const TestTerminal& t) {
  const Crosswords& c = t.term;
  return {c.grid.cursor.point, c.grid.cursor.pending_wrap, c.grid.cursor.pen, c.mode.bits, c.tabs,
          c.title, c.title_stack.size(), c.keyboard_mode_stack.modes, c.keyboard_mode_stack.index,
          c.cursor_shape, c.blinking_cursor, c.modify_other_keys, c.scroll_region, t.screen()};
}

// Writes the point directly: it is not clamped, is not shifted by origin mode, marks no damage and
// leaves pending_wrap as it was. Tests that need a clean damage record reset it after this call.
void put_cursor(TestTerminal& t, Line line, Column column) { t.term.grid.cursor.point = Point{line, column}; }

// `from` and `expected` are zero-based screen positions even in origin mode, while `bytes` holds
// one-based parameters: CSI 3;7 f is expected at {2, 6}.
struct MotionCase {
  const char* name;
  Point from;
  std::string_view bytes;
  Point expected;
};

// Each case on a fresh terminal, prepared by `setup`, from its own position.
template <size_t N, class Setup>
void expect_motions(const MotionCase (&cases)[N], Setup setup) {
  for (const auto& c : cases) {
    TestTerminal t;
    setup(t);
    // Placed after `setup`, so whatever that does to the cursor cannot change where the case
    // starts.
    put_cursor(t, c.from.line, c.from.column);
    t.feed(c.bytes);
    EXPECT_EQ(t.cursor(), c.expected) << c.name;
  }
}

TEST(CursorMotion, ClampsAndCounts) {
  const MotionCase cases[] = {
      {"CUP without parameters homes", {10, 10}, "\x1b[H", {0, 0}},
      {"CUP 0;0 homes", {10, 10}, "\x1b[0;0H", {0, 0}},
      {"CUP 1;1 homes", {10, 10}, "\x1b[1;1H", {0, 0}},
      {"CUP beyond the screen clamps", {0, 0}, "\x1b[999;999H", {23, 79}},
      {"HVP", {0, 0}, "\x1b[3;7f", {2, 6}},
      {"CUP with one parameter", {5, 5}, "\x1b[4H", {3, 0}},
      {"CUU past the top stops at line 0", {2, 4}, "\x1b[5A", {0, 4}},
      {"CUU 0 moves one", {2, 4}, "\x1b[0A", {1, 4}},
      {"CUD past the bottom stops at the last line", {20, 4}, "\x1b[5B", {23, 4}},
      {"VPR", {3, 4}, "\x1b[2e", {5, 4}},
      {"CUF clamps at the last column", {0, 70}, "\x1b[20C", {0, 79}},
      {"HPR", {0, 1}, "\x1b[3a", {0, 4}},
      {"CUB saturates at column 0", {0, 3}, "\x1b[9D", {0, 0}},
      {"CUB 65535", {0, 79}, "\x1b[65535D", {0, 0}},
      {"CNL", {3, 9}, "\x1b[2E", {5, 0}},
      {"CPL", {3, 9}, "\x1b[2F", {1, 0}},
      {"CPL past the top", {1, 9}, "\x1b[9F", {0, 0}},
      {"CHA", {3, 9}, "\x1b[5G", {3, 4}},
      {"HPA", {3, 9}, "\x1b[80`", {3, 79}},
      {"CHA beyond the line", {3, 9}, "\x1b[999G", {3, 79}},
      {"VPA", {3, 9}, "\x1b[7d", {6, 9}},
      {"VPA 0 is line 1", {3, 9}, "\x1b[0d", {0, 9}},
  };
  expect_motions(cases, [](TestTerminal&) {});
}

// Without origin mode the margins stop a cursor inside the region; one outside it goes on to the
// screen's edge (and one above the region stops at its bottom margin going down).
TEST(CursorMotion, RelativeMovesStopAtTheMarginsOfTheRegionTheyStartIn) {
  const MotionCase cases[] = {
      {"CUU inside stops at the top margin", {8, 2}, "\x1b[20A", {5, 2}},
      {"CUU on the top margin stays", {5, 2}, "\x1b[A", {5, 2}},
      {"CUU above the region goes to line 0", {3, 2}, "\x1b[9A", {0, 2}},
      {"CUD inside stops at the bottom margin", {8, 2}, "\x1b[99B", {19, 2}},
      {"CUD above the region stops at the bottom margin", {2, 2}, "\x1b[99B", {19, 2}},
      {"CUD below the region goes to the last line", {21, 2}, "\x1b[99B", {23, 2}},
      {"CUU below the region crosses it to its top margin", {22, 2}, "\x1b[99A", {5, 2}},
      {"CNL inside stops at the bottom margin", {8, 2}, "\x1b[99E", {19, 0}},
      {"CPL inside stops at the top margin", {8, 2}, "\x1b[99F", {5, 0}},
      {"VPR is not held by the margins", {8, 2}, "\x1b[99e", {23, 2}},
  };
  expect_motions(cases, [](TestTerminal& t) { t.term.scroll_region = LineRange{5, 20}; });
}

TEST(CursorMotion, OriginModeCountsFromTheRegionTop) {
  const MotionCase cases[] = {
      {"CUP homes to the region's top", {0, 0}, "\x1b[H", {5, 0}},
      {"CUU moves one line", {7, 3}, "\x1b[A", {6, 3}},
      {"CHA keeps the line", {7, 3}, "\x1b[3G", {7, 2}},
      {"CUD stops at the region's last line", {7, 3}, "\x1b[99B", {19, 3}},
      {"CUP beyond the region clamps to its last line", {7, 3}, "\x1b[99;1H", {19, 0}},
      {"CUP counts from the top", {7, 3}, "\x1b[3;4H", {7, 3}},
      {"VPA counts from the top", {7, 3}, "\x1b[2d", {6, 3}},
      {"CUU from below the top stops at the region's top", {6, 0}, "\x1b[20A", {5, 0}},
      {"CPL stops at the region's top", {6, 4}, "\x1b[9F", {5, 0}},
      {"CNL stops at the region's last line", {18, 4}, "\x1b[9E", {19, 0}},
  };
  expect_motions(cases, [](TestTerminal& t) {
    t.term.scroll_region = LineRange{5, 20};
    // With Origin set, put_cursor still takes screen lines, so `from` means the same here as in
    // the tables above.
    t.term.mode.insert(TerminalMode::Origin);
  });
}

TEST(CursorMotion, MovesClearThePendingWrapAndDamageBothLines) {
  // CSI C starts in the last column and cannot move, yet it must still clear the pending wrap and
  // damage its line.
  for (std::string_view seq : {"\x1b[H", "\x1b[C", "\x1b[D", "\x1b[A", "\x1b[5G", "\x1b[2d"}) {
    TestTerminal t;
    put_cursor(t, 4, 79);
    t.term.grid.cursor.pending_wrap = true;
    // Has to follow the set-up and come before the feed, or damage present from the start would
    // satisfy the check.
    t.term.damage.reset();
    t.feed(seq);
    EXPECT_FALSE(t.term.grid.cursor.pending_wrap) << escape_bytes(seq);
    EXPECT_TRUE(t.term.damage.lines[size_t(t.cursor().line)].damaged) << escape_bytes(seq);
  }
  TestTerminal t;
  put_cursor(t, 4, 0);
  t.term.damage.reset();
  t.feed("\x1b[10;1H");
  EXPECT_TRUE(t.term.damage.lines[4].damaged);
  EXPECT_TRUE(t.term.damage.lines[9].damaged);
}

TEST(TabStops, ForwardBackwardSetAndClear) {
  TestTerminal t;
  // Stops begin at multiples of 8. From column 0 one step gives 8, three more give 32, and one
  // back gives 24. Counts larger than the stops that remain end at column 0 or at the last column,
  // 79.
  t.feed("\x1b[I");
  EXPECT_EQ(t.cursor().column, 8u);
  t.feed("\x1b[3I");
  EXPECT_EQ(t.cursor().column, 32u);
  t.feed("\x1b[Z");
  EXPECT_EQ(t.cursor().column, 24u);
  t.feed("\x1b[99Z");
  EXPECT_EQ(t.cursor().column, 0u);
  t.feed("\x1b[99I");
  EXPECT_EQ(t.cursor().column, 79u);

  // HTS at column 5, then TBC 0 at column 8.
  t.feed("\x1b[1;6H\x1bH\x1b[1;9H\x1b[g\x1b[1;1H\x1b[I");
  // The feed set a stop at 5, cleared the one at 8 and went home, so the first tab now finds 5 and
  // the next passes over 8 to reach 16.
  EXPECT_EQ(t.cursor().column, 5u);
  t.feed("\x1b[I");
  EXPECT_EQ(t.cursor().column, 16u);
  EXPECT_FALSE(t.term.tabs[8]);
  EXPECT_TRUE(t.term.tabs[5]);
}

TEST(TabStops, WithNoStopsForwardGoesToTheLastColumnAndBackwardStays) {
  TestTerminal t;
  t.feed("\x1b[3g");
  // ASSERT ends the test at the first stop left over, since the moves below mean nothing unless
  // the line has none.
  for (size_t c = 0; c < 80; ++c) ASSERT_FALSE(t.term.tabs[c]);
  put_cursor(t, 2, 10);
  t.feed("\x1b[I");
  EXPECT_EQ(t.cursor(), (Point{2, 79}));
  put_cursor(t, 2, 10);
  t.feed("\x1b[Z");
  EXPECT_EQ(t.cursor(), (Point{2, 10}));
}

TEST(TabStops, TabMovesKeepThePendingWrap) {
  TestTerminal t;
  put_cursor(t, 0, 79);
  t.term.grid.cursor.pending_wrap = true;
  // Column 79 goes back to the stop at 72. The flag stays set even though the cursor has left the
  // last column, unlike after the CUB, CHA and CUP moves tested above.
  t.feed("\x1b[Z");
  EXPECT_EQ(t.cursor().column, 72u);
  EXPECT_TRUE(t.term.grid.cursor.pending_wrap);
}

// `flags` is the value expected once `bytes` have been fed, not a value to set.
struct KeyboardCase {
  std::string_view bytes;
  uint8_t flags;
};

// `>` pushes, `<` pops and `=` changes the current entry: mode 2 adds bits (1 | 2 = 3), mode 3
// removes them (3 without 1 = 2), and no mode or the unknown 9 replaces. Values are cut to five
// bits, so 63 becomes 31. Popping 0 counts as one pop, which takes the last row from 15 to 0.
TEST(KeyboardModeStack, Arithmetic) {
  // Each row runs on from the state the rows before it left.
  const KeyboardCase steps[] = {
      {"\x1b[>1u", 1},    {"\x1b[=2;2u", 3},  {"\x1b[=1;3u", 2}, {"\x1b[<u", 0},  {"\x1b[=5u", 5},
      {"\x1b[=3;9u", 3},  {"\x1b[>63u", 31},  {"\x1b[>4u", 4},   {"\x1b[<2u", 3}, {"\x1b[=255;1u", 31},
      {"\x1b[=16;3u", 15}, {"\x1b[<0u", 0},
  };
  TestTerminal t;
  for (const auto& s : steps) {
    t.feed(s.bytes);
    EXPECT_EQ(t.term.keyboard_mode_stack.top(), s.flags) << escape_bytes(s.bytes);
    // The current flags are held in the stack and again in the mode word; each push, pop or change
    // has to update both.
    EXPECT_EQ(t.term.mode.keyboard_flags(), s.flags) << escape_bytes(s.bytes);
  }
}

TEST(KeyboardModeStack, NinePushesAndPopsAndDeepPops) {
  TestTerminal t;
  // One push more than the eight slots. The ninth must still become current, and nine pops must
  // leave zero in each slot with no old value coming back.
  for (int i = 1; i <= 9; ++i) t.feed("\x1b[>" + std::to_string(i) + "u");
  EXPECT_EQ(t.term.mode.keyboard_flags(), 9);
  for (int i = 0; i < 9; ++i) t.feed("\x1b[<u");
  EXPECT_EQ(t.term.mode.keyboard_flags(), 0);
  for (uint8_t m : t.term.keyboard_mode_stack.modes) EXPECT_EQ(m, 0);

  // Eight pops against three pushes. Stepping back eight places round eight slots would end on the
  // slot it began from, so index 0 and cleared slots show that the stack is emptied instead.
  t.feed("\x1b[>1u\x1b[>2u\x1b[>3u\x1b[<8u");
  EXPECT_EQ(t.term.keyboard_mode_stack.index, 0);
  EXPECT_EQ(t.term.mode.bits & TerminalMode::KittyKeyboard.bits, 0u);
  for (uint8_t m : t.term.keyboard_mode_stack.modes) EXPECT_EQ(m, 0);
}

TEST(TitleStack, KeepsAtMostTheLimitAndPopsIntoTheTitle) {
  TestTerminal t;
  t.term.set_title("first");
  t.feed("\x1b[22t");
  t.term.set_title("later");
  std::string pushes;
  // With "first" already pushed, this makes one push more than the limit; the oldest entry is
  // dropped, not the newest.
  for (size_t i = 0; i < Crosswords::kMaxTitleStack; ++i) pushes += "\x1b[22t";
  t.feed(pushes);
  EXPECT_EQ(t.term.title_stack.size(), Crosswords::kMaxTitleStack);
  EXPECT_EQ(t.term.title_stack.front().text, "later");  // "first" was the oldest and went

  // The title must differ from the entry about to be popped, because setting an equal title with
  // the same owner emits no event.
  t.term.set_title("current");
  t.recorder.clear();
  t.feed("\x1b[23t");
  EXPECT_EQ(t.term.title, "later");
  EXPECT_EQ(t.recorder.count<event::Title>(), 1u);
  EXPECT_EQ(t.term.title_stack.size(), Crosswords::kMaxTitleStack - 1);

  TestTerminal empty;
  empty.term.set_title("kept");
  empty.recorder.clear();
  // Popping an empty stack keeps the title; it neither clears it nor emits an event.
  empty.feed("\x1b[23t");
  EXPECT_EQ(empty.term.title, "kept");
  EXPECT_TRUE(empty.recorder.events.empty());
}

TEST(CursorStyle, ShapesBlinkingAndDefault) {
  struct Case {
    std::string_view bytes;
    CursorShape shape;
    bool blinking;
  };
  // Odd numbers blink and the even ones after them are steady. 0 or no parameter goes back to the
  // default shape without blinking; those rows choose a beam first, so that there is something to
  // undo.
  const Case cases[] = {
      {"\x1b[1 q", CursorShape::Block, true},      {"\x1b[2 q", CursorShape::Block, false},
      {"\x1b[3 q", CursorShape::Underline, true},  {"\x1b[4 q", CursorShape::Underline, false},
      {"\x1b[5 q", CursorShape::Beam, true},       {"\x1b[6 q", CursorShape::Beam, false},
      {"\x1b[5 q\x1b[0 q", CursorShape::Underline, false}, {"\x1b[5 q\x1b[ q", CursorShape::Underline, false},
  };
  for (const auto& c : cases) {
    TestTerminal t;
    t.term.default_cursor_shape = CursorShape::Underline;
    // Blinking starts on, so the steady rows have a real change to make. The blinking rows change
    // nothing and must still send the event.
    t.term.blinking_cursor = true;
    t.feed(c.bytes);
    EXPECT_EQ(t.term.cursor_shape, c.shape) << escape_bytes(c.bytes);
    EXPECT_EQ(t.term.blinking_cursor, c.blinking) << escape_bytes(c.bytes);
    // At least one and not exactly one, because the last two rows feed two style sequences each.
    EXPECT_GE(t.recorder.count<event::CursorBlinkChanged>(), 1u);
  }
}

TEST(ModifyOtherKeys, LevelsAndRejects) {
  TestTerminal t;
  t.feed("\x1b[>4;2m");
  EXPECT_EQ(t.term.modify_other_keys, 2);
  t.feed("\x1b[>4;1m");
  EXPECT_EQ(t.term.modify_other_keys, 1);
  t.feed("\x1b[>4m");
  EXPECT_EQ(t.term.modify_other_keys, 0);
  // From here the sequences are refused: level 3, then resource 5. Each must warn once and leave
  // the level at the 0 that CSI >4m, with no level given, has just set.
  log::LogCapture log;
  t.feed("\x1b[>4;3m");
  EXPECT_EQ(log.count(kUnhandledCsi, log::Level::warn), 1u);
  log.clear();
  t.feed("\x1b[>5;1m");
  EXPECT_EQ(log.count(kUnhandledCsi, log::Level::warn), 1u);
  EXPECT_EQ(t.term.modify_other_keys, 0);
}

TEST(SaveRestore, RestoresPositionStyleCharsetsAndPendingWrap) {
  TestTerminal t;
  put_cursor(t, 3, 79);
  t.term.grid.cursor.pending_wrap = true;
  // The literal is split before 7 because a hex escape takes in each hex digit that follows:
  // "\x1b7" would be read as one character.
  t.feed("\x1b[1;31m\x1b(0\x1b" "7");
  // Changes what was saved, the pending wrap too since CUP clears it, so the checks after ESC 8
  // cannot pass on leftover state.
  t.feed("\x1b[0m\x1b(B\x1b[10;10H");
  EXPECT_EQ(t.term.grid.cursor.charsets[0], StandardCharset::Ascii);
  t.feed("\x1b" "8");
  EXPECT_EQ(t.cursor(), (Point{3, 79}));
  EXPECT_TRUE(t.term.grid.cursor.pending_wrap);
  EXPECT_EQ(t.term.grid.cursor.charsets[0], StandardCharset::SpecialCharacterAndLineDrawing);
  Style expected;
  expected.flags = style_flags::kBold;
  expected.fg = AnsiColor::Named(NamedColor::Red);
  EXPECT_EQ(t.term.grid.cursor.style(), expected);

  // CSI s / CSI u are the same pair.
  t.feed("\x1b[5;6H\x1b[s\x1b[H\x1b[u");
  // CSI 5;6 H is {4, 5}; the cursor went home between the save and the restore.
  EXPECT_EQ(t.cursor(), (Point{4, 5}));
}

TEST(Repeat, WithoutAPrecedingCharacterWarns) {
  TestTerminal t;
  log::LogCapture log;
  // Nothing has been printed on this terminal, so there is no character to repeat.
  t.feed("\x1b[3b");
  EXPECT_EQ(log.count("tried to repeat with no preceding char", log::Level::warn), 1u);
}

TEST(SynchronizedUpdate, LivesInTheProcessorNotTheModeWord) {
  TestTerminal t;
  const uint32_t before = t.term.mode.bits;
  log::LogCapture log;
  t.feed("\x1b[?2026h");
  // An open synchronized update shows only as a deadline in the processor; turning mode 2026 off
  // removes it.
  EXPECT_TRUE(t.processor.sync_deadline().has_value());
  EXPECT_EQ(log.count("Setting private mode: SyncUpdate"), 1u);
  t.feed("\x1b[?2026l");
  EXPECT_FALSE(t.processor.sync_deadline().has_value());
  EXPECT_EQ(t.term.mode.bits, before);
}

TEST(Unhandled, LogsOnceAndChangesNothing) {
  std::string too_many = "\x1b[";
  for (int i = 0; i < 33; ++i) too_many += "1;";
  // The last semicolon becomes the final byte, leaving 33 parameters. That is over the limit, so
  // the sequence is dropped whole, though a single 1 would have set bold.
  too_many.back() = 'm';
  // The array holds views, so `too_many` must be finished before this point and outlive the loop.
  const std::string_view cases[] = {
      "\x1b[4J",   "\x1b[3K",   "\x1b[?W",    "\x1b[1c",    "\x1b[p",     "\x1b[!p",   "\x1b[>1q",
      "\x1b[7 q",  "\x1b[5g",   "\x1b[99t",   "\x1b[3 k",   "\x1b[1;3 k", "\x1b[>4h",  "\x1b[!l",
      "\x1b[0\"q", "\x1b[N",    "\x1b[2O",    "\x1b[i",     "\x1b[?H",    "\x1b[ A",   "\x1b[#$!m",
      "\x1b[v",    "\x1b[>5m",  "\x1b[?1 u",  too_many,
  };
  for (std::string_view seq : cases) {
    TestTerminal t;
    // Away from the origin, so that a sequence wrongly taken for a move or a home shows in the
    // snapshot.
    put_cursor(t, 5, 5);
    t.term.set_title("t");
    const Snapshot before = snapshot(t);
    log::LogCapture log;
    t.feed(seq);
    EXPECT_EQ(log.count(kUnhandledCsi, log::Level::warn), 1u) << escape_bytes(seq);
    EXPECT_EQ(snapshot(t), before) << escape_bytes(seq);
  }
}

TEST(Unhandled, WarningCarriesTheSequence) {
  TestTerminal t;
  log::LogCapture log;
  // Intermediates are listed in the order they arrived, with the private marker `?` first and the
  // space after it. should_ignore=false tells a sequence nobody handles from one the parser cut
  // short.
  t.feed("\x1b[?7;1 q");
  EXPECT_EQ(log.count("[csi_dispatch] params=[7;1], intermediates=\"? \", should_ignore=false, action='q'",
                      log::Level::warn),
            1u);
  log.clear();
  t.feed("\x1b[4J");
  EXPECT_EQ(log.count("[csi_dispatch] params=[4], intermediates=\"\", should_ignore=false, action='J'",
                      log::Level::warn),
            1u);
}

TEST(Accepted, SilentRows) {
  // CSI ?5W asks for a tab stop at each eighth column, which a new terminal already has, so an
  // equal snapshot is right for it too.
  for (std::string_view seq : {"\x1b[?5W", "\x1b[1 k", "\x1b[2;2 k", "\x1b[ k"}) {
    TestTerminal t;
    const Snapshot before = snapshot(t);
    // Captures from warn upwards, so messages of a lower level do not fail the check for an empty
    // log.
    log::LogCapture log(log::Level::warn);
    t.feed(seq);
    EXPECT_TRUE(log.lines().empty()) << escape_bytes(seq);
    EXPECT_EQ(snapshot(t), before) << escape_bytes(seq);
  }
}

}  // namespace
}  // namespace kel

namespace kel {
namespace {

TEST(Repeat, PrintsTheLastCharacterWithTheCurrentStyle) {
  test::TestTerminal t;
  // Bold is switched on between the print and the repeat. The copies take the pen as it is now,
  // bold and still red, and not the style of the cell they repeat.
  t.feed("\x1b[31mx\x1b[1m\x1b[3b");
  EXPECT_EQ(t.row(0), "xxxx");
  EXPECT_EQ(t.cursor().column, 4u);
  const Style& first = t.term.grid.styles.get(t.cell(0, 0).style_id());
  const Style& repeated = t.term.grid.styles.get(t.cell(0, 3).style_id());
  EXPECT_EQ(first.flags, 0);
  EXPECT_EQ(repeated.flags, style_flags::kBold);
  EXPECT_EQ(repeated.fg, AnsiColor::Named(NamedColor::Red));

  // After a non-ASCII character; the count wraps lines like printing does.
  test::TestTerminal w(3, 5);
  // One character and six repeats make seven: five fill the first line and two wrap to the next.
  w.feed("\u00e9\x1b[6b");
  EXPECT_EQ(w.screen(), "\u00e9\u00e9\u00e9\u00e9\u00e9\n\u00e9\u00e9\n");
}

TEST(InsertLines, OnlyInsideTheRegion) {
  test::TestTerminal t(5, 4);
  t.feed("a\r\nb\r\nc\r\nd\r\ne\x1b[2;4r\x1b[1;1H\x1b[L\x1b[5;1H\x1b[2L");
  EXPECT_EQ(t.screen(), "a\nb\nc\nd\ne\n");
  t.feed("\x1b[3;1H\x1b[L");
  EXPECT_EQ(t.screen(), "a\nb\n\nc\ne\n");
}

}  // namespace
}  // namespace kel
