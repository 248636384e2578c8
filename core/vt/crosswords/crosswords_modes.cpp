// ANSI and DEC private modes: setting, resetting (with their side effects) and DECRQM reports.
#include <fmt/format.h>

#include "support/log.hpp"
#include "vt/crosswords/crosswords.hpp"

namespace kel {
namespace {

// Private modes without a name that still drive a bit of the mode word.
constexpr uint16_t kSixelDisplayMode = 80;
constexpr uint16_t kSixelPrivateColorRegistersMode = 1070;
constexpr uint16_t kSixelCursorRightMode = 8452;

// Second lookup for private mode numbers that m.named() does not know: set_private_mode and
// unset_private_mode call it only then. 8452, for example, gives SixelCursorRight, while an
// unlisted number gives nullopt, which both callers log and ignore.
std::optional<TerminalMode> sixel_mode_bit(uint16_t number) {
  switch (number) {
    case kSixelDisplayMode: return TerminalMode::SixelDisplay;
    case kSixelPrivateColorRegistersMode: return TerminalMode::SixelPrivateColorRegisters;
    case kSixelCursorRightMode: return TerminalMode::SixelCursorRight;
    default: return std::nullopt;
  }
}

}  // namespace

// SM
void Crosswords::set_mode(Mode m) {
  log::trace("Setting public mode: {}", m);
  const auto named = m.named();
  if (!named) {
    log::debug("Ignoring unknown mode {} in set_mode", m.number);
    return;
  }
  mode.insert(mode_bit(*named));
}

// RM
void Crosswords::unset_mode(Mode m) {
  const auto named = m.named();
  if (!named) {
    log::debug("Ignoring unknown mode {} in unset_mode", m.number);
    return;
  }
  mode.remove(mode_bit(*named));
  // Only leaving insert mode redraws everything; set_mode requests no damage for it. The old state
  // is not checked, so a repeated reset damages the screen again.
  if (*named == NamedMode::Insert) damage_full();
}

// Turns on one mouse-tracking mode; the four are exclusive.
void Crosswords::set_mouse_tracking(TerminalMode tracking) {
  // MouseTracking covers all four tracking modes, so it has to be cleared before the insert: the
  // other way round, the bit just set would be wiped too.
  mode.remove(TerminalMode::MouseTracking);
  mode.insert(tracking);
  emit(event::PointerStateChanged{});
}

// DECSET
void Crosswords::set_private_mode(PrivateMode m) {
  const auto named = m.named();
  if (!named) {
    if (const auto bit = sixel_mode_bit(m.number)) {
      mode.insert(*bit);
    } else {
      log::debug("Ignoring unknown mode {} in set_private_mode", m.number);
    }
    return;
  }
  log::trace("Setting private mode: {}", m);
  switch (*named) {
    // Set and reset both run deccolm(), and neither touches the mode word here.
    case NamedPrivateMode::ColumnMode: deccolm(); break;
    case NamedPrivateMode::ReportX10MouseClicks: set_mouse_tracking(TerminalMode::ReportX10MouseClicks); break;
    case NamedPrivateMode::ReportMouseClicks: set_mouse_tracking(TerminalMode::ReportMouseClicks); break;
    case NamedPrivateMode::ReportCellMouseMotion: set_mouse_tracking(TerminalMode::ReportCellMouseMotion); break;
    case NamedPrivateMode::ReportAllMouseMotion: set_mouse_tracking(TerminalMode::ReportAllMouseMotion); break;
    case NamedPrivateMode::BlinkingCursor:
      // Blinking is kept in its own field rather than in the mode word, which is why
      // report_private_mode passes it along separately.
      blinking_cursor = true;
      emit(event::CursorBlinkChanged{});
      break;
    // The two mouse encodings are exclusive as well.
    case NamedPrivateMode::Utf8Mouse:
      mode.remove(TerminalMode::SgrMouse);
      mode.insert(TerminalMode::Utf8Mouse);
      break;
    case NamedPrivateMode::SgrMouse:
      mode.remove(TerminalMode::Utf8Mouse);
      mode.insert(TerminalMode::SgrMouse);
      break;
    case NamedPrivateMode::SwapScreenAndSetRestoreCursor:
      // The same swap_alt() serves both directions, so the guard matters: without it, a second set
      // in a row would swap back to the main screen.
      if (!has(TerminalMode::AlternateScreen)) swap_alt();
      break;
    // The dispatcher keeps the synchronized-update state; nothing lives in the mode word.
    case NamedPrivateMode::SyncUpdate: break;
    default:
      // A named mode without a bit is passed over here without a log line.
      if (const auto bit = mode_bit(*named)) mode.insert(*bit);
      break;
  }
}

// DECRST
void Crosswords::unset_private_mode(PrivateMode m) {
  const auto named = m.named();
  if (!named) {
    if (const auto bit = sixel_mode_bit(m.number)) {
      // Only 1070 has this side effect; 80 and 8452 just lose their bit. It runs even when the bit
      // was already clear.
      if (m.number == kSixelPrivateColorRegistersMode) discard_shared_sixel_registers();
      mode.remove(*bit);
    } else {
      log::debug("Ignoring unknown mode {} in unset_private_mode", m.number);
    }
    return;
  }
  log::trace("Unsetting private mode: {}", m);
  switch (*named) {
    case NamedPrivateMode::ColumnMode: deccolm(); break;
    // Resetting any tracking mode turns mouse tracking off, whichever one was on.
    case NamedPrivateMode::ReportX10MouseClicks:
    case NamedPrivateMode::ReportMouseClicks:
    case NamedPrivateMode::ReportCellMouseMotion:
    case NamedPrivateMode::ReportAllMouseMotion:
      // With ReportAllMouseMotion on, for example, resetting ReportX10MouseClicks clears it as
      // well.
      mode.remove(TerminalMode::MouseTracking);
      emit(event::PointerStateChanged{});
      break;
    case NamedPrivateMode::BlinkingCursor:
      blinking_cursor = false;
      emit(event::CursorBlinkChanged{});
      break;
    case NamedPrivateMode::SwapScreenAndSetRestoreCursor:
      // Mirror of the guard in set_private_mode: a reset while the main screen is showing does
      // nothing.
      if (has(TerminalMode::AlternateScreen)) swap_alt();
      break;
    case NamedPrivateMode::SyncUpdate: break;
    default:
      if (const auto bit = mode_bit(*named)) mode.remove(*bit);
      break;
  }
}

// DECRQM
void Crosswords::report_mode(Mode m) {
  log::trace("Reporting mode {}", m);
  // The number is not checked first, so an unknown mode gets a reply too. Mode 4 with value 1 is
  // sent as ESC [ 4 ; 1 $ y.
  emit(event::WriteBack{fmt::format("\x1b[{};{}$y", m.number, report_mode_value(mode, m))});
}

// DECRQM ?
void Crosswords::report_private_mode(PrivateMode m) {
  // Being static, the throttle is shared by all terminals in the process. It concerns the log line
  // alone: the reply below is emitted for each request.
  static log::Throttle flood;
  flood.info("Reporting private mode {}", m);
  const uint8_t value = report_private_mode_value(mode, m, blinking_cursor);
  emit(event::WriteBack{fmt::format("\x1b[?{};{}$y", m.number, value)});
}

}  // namespace kel
