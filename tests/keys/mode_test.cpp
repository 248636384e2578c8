/*
 * Pins down the terminal's mode word and the numbers programs use to set and query modes.
 * Compile-time checks and a bit table fix where each flag sits, and further tests cover the kitty
 * keyboard field packed into the same word. The rest goes from a mode number to its named or
 * unknown form, and from that and the current mode word to the value reported for a query.
 */
#include <gtest/gtest.h>

#include "vt/crosswords/mode.hpp"

namespace kel {
namespace {

// Checked at compile time, so a changed default stops the build instead of failing a test.
static_assert(TerminalMode::Initial ==
              (TerminalMode::ShowCursor | TerminalMode::LineWrap | TerminalMode::AlternateScroll |
               TerminalMode::UrgencyHints | TerminalMode::GraphemeCluster));
// The four mouse reporting modes together: 0x800000 for X10, 0x2000 for cell motion, 0x40 for all
// motion and 0x8 for clicks. The SGR and UTF-8 bits are left out, as they only select a format.
static_assert(TerminalMode::MouseTracking.bits == 0x00802048);
static_assert(TerminalMode::KittyKeyboard.bits == 0x007C0000);

TEST(TerminalMode, BitTable) {
  struct Case {
    TerminalMode flag;
    uint32_t value;
  };
  const Case cases[] = {
      {TerminalMode::ShowCursor, 0x1},
      {TerminalMode::CursorKeys, 0x2},
      {TerminalMode::KeypadApplication, 0x4},
      {TerminalMode::ReportMouseClicks, 0x8},
      {TerminalMode::BracketedPaste, 0x10},
      {TerminalMode::SgrMouse, 0x20},
      {TerminalMode::ReportAllMouseMotion, 0x40},
      {TerminalMode::LineWrap, 0x80},
      {TerminalMode::LineFeedNewLine, 0x100},
      {TerminalMode::Origin, 0x200},
      {TerminalMode::Insert, 0x400},
      {TerminalMode::ReportFocusInOut, 0x800},
      {TerminalMode::AlternateScreen, 0x1000},
      {TerminalMode::ReportCellMouseMotion, 0x2000},
      {TerminalMode::Utf8Mouse, 0x4000},
      {TerminalMode::AlternateScroll, 0x8000},
      {TerminalMode::UrgencyHints, 0x20000},
      {TerminalMode::DisambiguateEscapeCodes, 0x40000},
      {TerminalMode::ReportEventTypes, 0x80000},
      {TerminalMode::ReportAlternateKeys, 0x100000},
      {TerminalMode::ReportAllKeysAsEscapeCodes, 0x200000},
      {TerminalMode::ReportAssociatedText, 0x400000},
      {TerminalMode::ReportX10MouseClicks, 0x800000},
      {TerminalMode::GraphemeCluster, 0x1000000},
      {TerminalMode::SixelDisplay, 0x10000000},
      {TerminalMode::SixelPrivateColorRegisters, 0x20000000},
      {TerminalMode::SixelCursorRight, 0x80000000},
  };
  // Collects the bits seen so far. Testing each value against it before adding it catches two
  // flags sharing a bit, and its complement at the end must be exactly the unused bits.
  uint32_t all = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(c.flag.bits, c.value);
    EXPECT_EQ(all & c.value, 0u) << "bit used twice: " << c.value;
    all |= c.value;
  }
  // Bits 16, 25, 26, 27 and 30 stay unused.
  EXPECT_EQ(~all, (1u << 16) | (1u << 25) | (1u << 26) | (1u << 27) | (1u << 30));
}

TEST(TerminalMode, KeyboardFlagsLiveInBits18To22) {
  TerminalMode m = TerminalMode::Initial;
  m.set_keyboard_flags(0xFF);  // only the low 5 bits are kept
  EXPECT_EQ(m.keyboard_flags(), 0x1F);
  // With the keyboard field masked out the word is unchanged, so the three excess bits of 0xFF did
  // not spill into bit 23, X10 mouse clicks.
  EXPECT_EQ(m & ~TerminalMode::KittyKeyboard, TerminalMode::Initial);
  // Replaces the field rather than adding to it. Bits 0 and 3 land on bits 18 and 21, and the
  // event types flag left by the previous call must be gone.
  m.set_keyboard_flags(0b01001);
  EXPECT_TRUE(m.contains(TerminalMode::DisambiguateEscapeCodes | TerminalMode::ReportAllKeysAsEscapeCodes));
  EXPECT_FALSE(m.intersects(TerminalMode::ReportEventTypes));
  m.set_keyboard_flags(0);
  EXPECT_EQ(m, TerminalMode::Initial);
}

TEST(PrivateMode, NamedExactlyForTheNineteenNumbers) {
  int named = 0;
  // The counter is wider than the number it tests: a uint16_t would wrap from 0xFFFF to 0 and the
  // loop would never end.
  for (uint32_t n = 0; n <= 0xFFFF; ++n) {
    PrivateMode m = PrivateMode::from_number(uint16_t(n));
    EXPECT_EQ(m.number, n);
    if (m.is_named) {
      ++named;
      // The cast is valid only for named numbers, hence the check on is_named before it.
      EXPECT_FALSE(name(NamedPrivateMode(n)).empty()) << n;
    }
  }
  EXPECT_EQ(named, 19);
  for (uint16_t n : {1001, 1015, 47, 1047, 80, 1070, 8452}) EXPECT_FALSE(PrivateMode::from_number(n).is_named) << n;
  // ANSI modes have a numbering separate from the private ones, so the same number can mean
  // different things in the two.
  EXPECT_EQ(Mode::from_number(4), Mode::Named(NamedMode::Insert));
  EXPECT_EQ(Mode::from_number(20), Mode::Named(NamedMode::LineFeedNewLine));
  EXPECT_EQ(Mode::from_number(2), Mode::Unknown(2));
}

TEST(PrivateMode, DebugForms) {
  EXPECT_EQ(fmt::format("{}", PrivateMode::from_number(1006)), "Named(SgrMouse)");
  EXPECT_EQ(fmt::format("{}", PrivateMode::from_number(80)), "Unknown(80)");
  EXPECT_EQ(fmt::format("{}", PrivateMode::from_number(1049)), "Named(SwapScreenAndSetRestoreCursor)");
  EXPECT_EQ(fmt::format("{}", Mode::from_number(4)), "Named(Insert)");
  EXPECT_EQ(fmt::format("{}", Mode::from_number(0)), "Unknown(0)");
}

// The reported value is 0 for an unknown mode, 1 for set and 2 for reset.
TEST(Decrqm, ReportValues) {
  const TerminalMode initial = TerminalMode::Initial;
  struct Case {
    const char* what;
    TerminalMode mode;
    uint16_t number;
    // Passed beside the mode word because no bit there holds cursor blinking; only private mode 12
    // depends on it.
    bool blinking;
    uint8_t want;
  };
  const Case private_cases[] = {
      {"sync update always reset", initial, 2026, false, 2},
      {"unknown 1001", initial, 1001, false, 0},
      {"column mode", initial, 3, false, 0},
      {"blinking cursor on", initial, 12, true, 1},
      {"blinking cursor off", initial, 12, false, 2},
      {"sixel display bit set but unknown", initial | TerminalMode::SixelDisplay, 80, false, 0},
      {"show cursor", initial, 25, false, 1},
      {"bracketed paste off", initial, 2004, false, 2},
      {"1049 reports the alternate screen", initial | TerminalMode::AlternateScreen, 1049, false, 1},
      {"1049 on the main screen", initial, 1049, false, 2},
      {"sgr mouse", initial | TerminalMode::SgrMouse, 1006, false, 1},
      {"x10 mouse", initial | TerminalMode::ReportX10MouseClicks, 9, false, 1},
      {"grapheme cluster", initial, 2027, false, 1},
      {"cursor keys", TerminalMode{}, 1, false, 2},
  };
  for (const auto& c : private_cases) {
    EXPECT_EQ(report_private_mode_value(c.mode, PrivateMode::from_number(c.number), c.blinking), c.want) << c.what;
  }
  // Number 12 is unknown here although it is the blinking cursor among the private modes.
  const Case ansi_cases[] = {
      {"no parameter", initial, 0, false, 0},
      {"replace mode", initial, 4, false, 2},
      {"insert mode", initial | TerminalMode::Insert, 4, false, 1},
      {"line feed new line", initial | TerminalMode::LineFeedNewLine, 20, false, 1},
      {"unknown ansi", initial, 12, false, 0},
  };
  for (const auto& c : ansi_cases) {
    EXPECT_EQ(report_mode_value(c.mode, Mode::from_number(c.number)), c.want) << c.what;
  }
}

}  // namespace
}  // namespace kel
