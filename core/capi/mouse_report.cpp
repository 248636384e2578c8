/*
 * Turns mouse buttons, motion and wheel steps into bytes for the program, or into a request to
 * scroll the view. The options are a snapshot of the terminal's mode bits; each encoder uses them
 * to decide whether the event is reported, then builds a button code from the button, motion and
 * modifier bits. One shared writer formats that code and the cell, so the coordinate rules live in
 * a single place.
 */
#include "capi/mouse_report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "capi/key_encode.hpp"
#include "support/log.hpp"
#include "support/utf8.hpp"

namespace kel {

namespace {

constexpr uint32_t kWheelUp = 64;
constexpr uint32_t kWheelDown = 65;
constexpr uint32_t kMotion = 32;

// Modifier bits of a mouse report's button code.
uint32_t mods_code(uint8_t mods) {
  // Shift has no bit here because the encoders stop, or scroll the view, before a Shift event gets
  // a code.
  return ((mods & key::kOption) ? 8u : 0u) + ((mods & key::kControl) ? 16u : 0u);
}

void append_classic_coordinate(std::string& out, uint32_t v, bool utf8_mode) {
  if (!utf8_mode) {
    // One byte holds at most 255: column 222 is sent as 254, and 223 and beyond all become 255.
    out += char(v < 223 ? v + 32 : 255);
    return;
  }
  uint32_t cp = v + 32;
  if (v < 95) {
    out += char(cp);
  } else if (cp >= 0xD800 && cp <= 0xDFFF) {
    out += ' ';
  } else {
    utf8::append(out, char32_t(cp));
  }
}

}  // namespace

MouseOptions MouseOptions::from_mode(TerminalMode mode, uint16_t screen_lines) {
  MouseOptions o;
  o.x10 = mode.contains(TerminalMode::ReportX10MouseClicks);
  o.clicks = mode.contains(TerminalMode::ReportMouseClicks);
  o.button_motion = mode.contains(TerminalMode::ReportCellMouseMotion);
  o.any_motion = mode.contains(TerminalMode::ReportAllMouseMotion);
  o.sgr = mode.contains(TerminalMode::SgrMouse);
  o.utf8 = mode.contains(TerminalMode::Utf8Mouse);
  o.alternate_scroll = mode.contains(TerminalMode::AlternateScroll);
  o.alternate_screen = mode.contains(TerminalMode::AlternateScreen);
  o.application_cursor = mode.contains(TerminalMode::CursorKeys);
  o.screen_lines = screen_lines;
  return o;
}

void append_mouse_report(std::string& out, uint32_t code, uint32_t column, uint32_t line, bool pressed, bool sgr,
                         bool utf8) {
  // Clamping before the addition keeps the largest 32-bit column from wrapping round to 0.
  const uint32_t x = std::min<uint32_t>(column, 65534) + 1;
  const uint32_t y = std::min<uint32_t>(line, 65534) + 1;
  if (sgr) {
    fmt::format_to(std::back_inserter(out), "\x1b[<{};{};{}{}", code, x, y, pressed ? 'M' : 'm');
    return;
  }
  // The classic form cannot say which button was released: a left press is 0 + 32 = 32, and any
  // plain left, middle or right release is 3 + 32 = 35. SGR keeps the button and ends in 'm'
  // instead.
  const uint32_t button = (pressed ? code : (code | 3)) + 32;
  out += "\x1b[M";
  out += char(std::min<uint32_t>(button, 255));
  append_classic_coordinate(out, x, utf8);
  append_classic_coordinate(out, y, utf8);
}

std::string mouse_report(uint32_t code, uint32_t column, uint32_t line, bool pressed, bool sgr, bool utf8) {
  std::string out;
  append_mouse_report(out, code, column, line, pressed, sgr, utf8);
  return out;
}

std::string encode_mouse_button(const MouseOptions& o, uint16_t column, uint16_t line, uint8_t button, bool pressed,
                                uint8_t mods) {
  mods &= key::kModsMask;
  if ((mods & key::kShift) || !o.tracking()) return {};
  uint32_t code = button;
  // X10 mode reports only presses of the three main buttons and leaves the modifier bits out, even
  // if another mouse mode is also set.
  if (o.x10) {
    if (!pressed || button > kMouseRight) return {};
  } else {
    code += mods_code(mods);
  }
  return mouse_report(code, column, line, pressed, o.sgr, o.utf8);
}

std::string encode_mouse_motion(const MouseOptions& o, uint16_t column, uint16_t line, uint8_t button,
                                uint8_t mods) {
  mods &= key::kModsMask;
  if (mods & key::kShift) return {};
  // kNoButton is above kMouseRight, so motion with nothing held passes only under any_motion.
  if (!(o.any_motion || (o.button_motion && button <= kMouseRight))) return {};
  // Dragging left with Control held gives 0 + 32 + 16 = 48.
  const uint32_t code = std::min<uint32_t>(button + kMotion, 255) + mods_code(mods);
  return mouse_report(code, column, line, true, o.sgr, o.utf8);
}

WheelOutcome encode_scroll_wheel(const MouseOptions& o, int32_t delta, uint16_t column, uint16_t line,
                                 uint8_t mods) {
  WheelOutcome result;
  if (delta == 0) return result;
  mods &= key::kModsMask;
  const bool shift = mods & key::kShift;

  // |INT32_MIN| does not fit in 32 bits, and each repetition costs bytes: bound the count.
  const uint64_t steps = uint64_t(std::abs(int64_t(delta)));
  // On a 24-line screen a delta of 50 gives 24 repetitions; with an unknown height the ceiling
  // alone applies.
  const uint64_t limit =
      o.screen_lines == 0 ? kMaxWheelRepeats : std::min<uint64_t>(o.screen_lines, kMaxWheelRepeats);
  const uint64_t n = std::min(steps, limit);
  if (n < steps) log::debug("wheel delta {} clamped to {} steps", delta, n);

  // Tracking is tested before alternate scroll, so a program that asked for mouse reports gets
  // them on the alternate screen too.
  if (o.tracking() && !shift) {
    const uint32_t code = (delta > 0 ? kWheelUp : kWheelDown) + mods_code(mods);
    result.kind = WheelOutcome::Kind::Write;
    for (uint64_t i = 0; i < n; ++i) append_mouse_report(result.bytes, code, column, line, true, o.sgr, o.utf8);
    return result;
  }
  if (!shift && o.alternate_screen && o.alternate_scroll) {
    const char* seq = delta > 0 ? (o.application_cursor ? "\x1bOA" : "\x1b[A")
                                : (o.application_cursor ? "\x1bOB" : "\x1b[B");
    result.kind = WheelOutcome::Kind::Write;
    result.bytes.reserve(n * 3);
    for (uint64_t i = 0; i < n; ++i) result.bytes += seq;
    return result;
  }
  result.kind = WheelOutcome::Kind::ScrollView;
  // The clamp bounds only the repeated bytes; the view receives the whole signed delta.
  result.scroll_lines = delta;
  return result;
}

}  // namespace kel
