// Modes and their DECRQM reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/terminal.hpp"
#include "support/log.hpp"

namespace kel {
namespace {

// Shortens the tables below; the number is looked up as a private mode, which is a separate set
// from the ANSI modes.
PrivateMode pm(uint16_t n) { return PrivateMode::from_number(n); }

// One step of a mode script: set (true) or reset (false) a private mode number.
struct Step {
  bool set;
  uint16_t number;
};

// Applies the steps in order to one terminal. The order matters, since a later mode can clear what
// an earlier one set.
void run(Crosswords& term, const std::vector<Step>& steps) {
  for (const Step s : steps) s.set ? term.set_private_mode(pm(s.number)) : term.unset_private_mode(pm(s.number));
}

// Setting one tracking mode replaces the one before, and resetting a mode of the group turns
// tracking off even if another one was on: 1003 set and then 1000 reset leaves none.
TEST(Modes, MouseTrackingModesAreExclusive) {
  struct Case {
    std::vector<Step> steps;
    TerminalMode tracking;  // the only tracking bit expected afterwards
  };
  const Case cases[] = {
      {{{true, 1000}}, TerminalMode::ReportMouseClicks},
      {{{true, 1000}, {true, 1003}}, TerminalMode::ReportAllMouseMotion},
      {{{true, 1000}, {true, 1003}, {false, 1000}}, TerminalMode{}},
      {{{true, 9}, {true, 1002}}, TerminalMode::ReportCellMouseMotion},
      {{{true, 1002}, {true, 9}}, TerminalMode::ReportX10MouseClicks},
      {{{true, 1003}, {false, 9}}, TerminalMode{}},
      {{{true, 1002}, {false, 1003}}, TerminalMode{}},
      {{{true, 1003}, {true, 1000}}, TerminalMode::ReportMouseClicks},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    test::TestTerminal t;
    run(t.term, cases[i].steps);
    // The whole group is masked out and compared, so a second tracking bit left behind fails the
    // case.
    EXPECT_EQ((t.term.mode & TerminalMode::MouseTracking), cases[i].tracking) << "case " << i;
    // One event is expected per step, including a reset of a mode that was not set: the script
    // 1000, 1003, reset 1000 gives three.
    EXPECT_EQ(t.recorder.count<event::PointerStateChanged>(), cases[i].steps.size()) << "case " << i;
  }
}

// The encodings replace each other when set, but a reset clears its own bit alone: 1006 set and
// then 1005 reset keeps SGR. This is where they differ from the tracking modes.
TEST(Modes, MouseEncodingsAreExclusive) {
  struct Case {
    std::vector<Step> steps;
    bool utf8;
    bool sgr;
  };
  const Case cases[] = {
      {{{true, 1005}}, true, false},
      {{{true, 1005}, {true, 1006}}, false, true},
      {{{true, 1005}, {true, 1006}, {false, 1006}}, false, false},
      {{{true, 1006}, {true, 1005}}, true, false},
      {{{true, 1006}, {false, 1005}}, false, true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    test::TestTerminal t;
    run(t.term, cases[i].steps);
    // Both bits are checked in each case. After 1005, 1006 and a reset of 1006 neither is left, so
    // the earlier encoding does not come back.
    EXPECT_EQ(t.term.has(TerminalMode::Utf8Mouse), cases[i].utf8) << "case " << i;
    EXPECT_EQ(t.term.has(TerminalMode::SgrMouse), cases[i].sgr) << "case " << i;
    // A change of encoding sends no pointer event, unlike a change of tracking.
    EXPECT_EQ(t.recorder.count<event::PointerStateChanged>(), 0u);
  }
}

TEST(Modes, PlainBitsSetAndReset) {
  struct Case {
    uint16_t number;
    TerminalMode bit;
  };
  const Case cases[] = {
      {1, TerminalMode::CursorKeys},         {6, TerminalMode::Origin},
      {7, TerminalMode::LineWrap},           {25, TerminalMode::ShowCursor},
      {1004, TerminalMode::ReportFocusInOut}, {1007, TerminalMode::AlternateScroll},
      {1042, TerminalMode::UrgencyHints},    {2004, TerminalMode::BracketedPaste},
      {2027, TerminalMode::GraphemeCluster}, {80, TerminalMode::SixelDisplay},
      {1070, TerminalMode::SixelPrivateColorRegisters}, {8452, TerminalMode::SixelCursorRight},
  };
  for (const Case c : cases) {
    test::TestTerminal t;
    // Some of these modes are on in a new terminal, such as 7, 25 and 2027, so the bit is first
    // brought to a known state.
    t.term.unset_private_mode(pm(c.number));
    EXPECT_FALSE(t.term.has(c.bit)) << c.number;
    const uint32_t without = t.term.mode.bits;
    t.term.set_private_mode(pm(c.number));
    // Comparing the whole word shows that the mode sets its own bit and disturbs no other.
    EXPECT_EQ(t.term.mode.bits, without | c.bit.bits) << c.number;
    EXPECT_TRUE(t.recorder.events.empty()) << c.number;
  }
}

TEST(Modes, AnsiModes) {
  test::TestTerminal t;
  t.term.set_mode(Mode::from_number(4));
  t.term.set_mode(Mode::from_number(20));
  EXPECT_TRUE(t.term.has(TerminalMode::Insert));
  EXPECT_TRUE(t.term.has(TerminalMode::LineFeedNewLine));

  // Leaving insert mode redraws once, and only when the damage was not already full.
  t.term.damage.reset();
  // The first reset leaves the damage full, so the second one adds no further redraw.
  t.term.unset_mode(Mode::from_number(4));
  t.term.unset_mode(Mode::from_number(4));
  EXPECT_FALSE(t.term.has(TerminalMode::Insert));
  EXPECT_EQ(t.recorder.count<event::Redraw>(), 1u);
  t.term.unset_mode(Mode::from_number(20));
  EXPECT_FALSE(t.term.has(TerminalMode::LineFeedNewLine));

  const uint32_t before = t.term.mode.bits;
  // Neither number is handled as an ANSI mode. Private mode 7 is line wrap, so a mix-up of the two
  // sets would change the word here.
  t.term.set_mode(Mode::from_number(3));
  t.term.unset_mode(Mode::from_number(7));
  EXPECT_EQ(t.term.mode.bits, before);
}

// Blinking is held in a field of its own, and both the set and the reset are announced to the
// listener.
TEST(Modes, BlinkingCursorEmitsChange) {
  test::TestTerminal t;
  t.term.set_private_mode(pm(12));
  EXPECT_TRUE(t.term.blinking_cursor);
  t.term.unset_private_mode(pm(12));
  EXPECT_FALSE(t.term.blinking_cursor);
  EXPECT_EQ(t.recorder.count<event::CursorBlinkChanged>(), 2u);
}

TEST(Modes, UnknownModesAreLoggedAndIgnored) {
  test::TestTerminal t;
  log::LogCapture capture;
  const uint32_t before = t.term.mode.bits;
  t.term.set_private_mode(pm(9999));
  // 47 has no handler here and counts as unknown; the alternate screen is reached through 1049.
  t.term.unset_private_mode(pm(47));
  t.term.set_mode(Mode::from_number(2));
  EXPECT_EQ(t.term.mode.bits, before);
  // The text names the function as well as the number, so a log line tells a set from a reset and
  // a private mode from an ANSI one.
  EXPECT_EQ(capture.count("Ignoring unknown mode 9999 in set_private_mode", log::Level::debug), 1u);
  EXPECT_EQ(capture.count("Ignoring unknown mode 47 in unset_private_mode", log::Level::debug), 1u);
  EXPECT_EQ(capture.count("Ignoring unknown mode 2 in set_mode", log::Level::debug), 1u);
}

TEST(Modes, SwapScreenOnlyOnChange) {
  test::TestTerminal t;
  // The main screen is already active, so the reset must not swap. An unconditional swap would
  // bring up the alternate screen.
  t.term.unset_private_mode(pm(1049));
  EXPECT_FALSE(t.term.has(TerminalMode::AlternateScreen));
  EXPECT_TRUE(t.recorder.events.empty());
  t.term.set_private_mode(pm(1049));
  // The damage is cleared after the real switch, so that a second swap would be seen as full
  // damage.
  t.term.damage.reset();
  t.term.set_private_mode(pm(1049));
  EXPECT_TRUE(t.term.has(TerminalMode::AlternateScreen));
  EXPECT_FALSE(t.term.damage.full);  // the second one did nothing
  t.term.unset_private_mode(pm(1049));
  EXPECT_FALSE(t.term.has(TerminalMode::AlternateScreen));
}

// In a reply the digit after the semicolon is 1 for set, 2 for reset and 0 for a mode that is not
// recognized. Modes 3 and 80 answer 0 although setting them has an effect.
TEST(Modes, DecrqmReplies) {
  struct Case {
    const char* name;
    // A plain function pointer, so a setup lambda must not capture anything; what it needs comes
    // through the argument.
    void (*setup)(Crosswords&);
    bool is_private;
    uint16_t number;
    const char* reply;
  };
  auto none = [](Crosswords&) {};
  const Case cases[] = {
      {"no parameter", none, false, 0, "\x1b[0;0$y"},
      {"replace mode", none, false, 4, "\x1b[4;2$y"},
      {"insert mode", [](Crosswords& c) { c.set_mode(Mode::from_number(4)); }, false, 4, "\x1b[4;1$y"},
      {"line feed mode", none, false, 20, "\x1b[20;2$y"},
      {"unknown ansi", none, false, 12, "\x1b[12;0$y"},
      {"sync update", none, true, 2026, "\x1b[?2026;2$y"},
      {"unknown 1001", none, true, 1001, "\x1b[?1001;0$y"},
      {"column mode", none, true, 3, "\x1b[?3;0$y"},
      {"blinking off", none, true, 12, "\x1b[?12;2$y"},
      {"blinking on", [](Crosswords& c) { c.set_private_mode(pm(12)); }, true, 12, "\x1b[?12;1$y"},
      {"sixel display set", [](Crosswords& c) { c.set_private_mode(pm(80)); }, true, 80, "\x1b[?80;0$y"},
      {"show cursor", none, true, 25, "\x1b[?25;1$y"},
      {"hidden cursor", [](Crosswords& c) { c.unset_private_mode(pm(25)); }, true, 25, "\x1b[?25;2$y"},
      {"line wrap", none, true, 7, "\x1b[?7;1$y"},
      {"main screen", none, true, 1049, "\x1b[?1049;2$y"},
      {"alternate screen", [](Crosswords& c) { c.set_private_mode(pm(1049)); }, true, 1049, "\x1b[?1049;1$y"},
      {"sgr mouse", [](Crosswords& c) { c.set_private_mode(pm(1006)); }, true, 1006, "\x1b[?1006;1$y"},
      {"utf8 mouse cleared by sgr",
       [](Crosswords& c) {
         // Sets both encodings, and the query then asks for the one that lost: 1005 must read as
         // reset.
         c.set_private_mode(pm(1005));
         c.set_private_mode(pm(1006));
       },
       true, 1005, "\x1b[?1005;2$y"},
      {"all motion", [](Crosswords& c) { c.set_private_mode(pm(1003)); }, true, 1003, "\x1b[?1003;1$y"},
      {"clicks after all motion",
       [](Crosswords& c) {
         // The same for tracking: 1003 displaces 1000, so the query for 1000 answers 2.
         c.set_private_mode(pm(1000));
         c.set_private_mode(pm(1003));
       },
       true, 1000, "\x1b[?1000;2$y"},
      {"grapheme cluster", none, true, 2027, "\x1b[?2027;1$y"},
      {"bracketed paste", none, true, 2004, "\x1b[?2004;2$y"},
  };
  for (const Case& c : cases) {
    test::TestTerminal t;
    c.setup(t.term);
    // The setup can send events of its own, such as the one for blinking. They are dropped so that
    // the case looks at the reply alone.
    t.recorder.clear();
    // The two reports differ in the '?' of the reply, and the same number can mean different modes
    // in the two sets.
    if (c.is_private) {
      t.term.report_private_mode(pm(c.number));
    } else {
      t.term.report_mode(Mode::from_number(c.number));
    }
    EXPECT_EQ(t.recorder.writeback, c.reply) << c.name;
  }
}

}  // namespace
}  // namespace kel
