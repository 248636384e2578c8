// Mouse buttons, motion and wheel steps to the reports a program asked for (X10, 1000, 1002, 1003;
// SGR, UTF-8 or classic coordinates), or to cursor keys under alternate scroll. Pure functions.
#pragma once

#include <cstdint>
#include <string>

#include "vt/crosswords/mode.hpp"

namespace kel {

// Button numbers; `kNoButton` in motion means nothing is held.
inline constexpr uint8_t kMouseLeft = 0;
inline constexpr uint8_t kMouseMiddle = 1;
inline constexpr uint8_t kMouseRight = 2;
inline constexpr uint8_t kNoButton = 3;

// Wheel reports per event when the screen height is unknown, and the hard ceiling in any case: a
// wheel delta is an unchecked 32-bit value and each step becomes a report of up to ~20 bytes.
inline constexpr uint32_t kMaxWheelRepeats = 1000;

// What the mouse encoder reads of the terminal.
struct MouseOptions {
  bool x10 = false;                 // ?9
  bool clicks = false;              // ?1000
  bool button_motion = false;       // ?1002
  bool any_motion = false;          // ?1003
  bool sgr = false;                 // ?1006
  bool utf8 = false;                // ?1005
  bool alternate_scroll = false;    // ?1007
  bool alternate_screen = false;
  bool application_cursor = false;  // DECCKM
  uint16_t screen_lines = 0;        // bounds the reports of one wheel event

  static MouseOptions from_mode(TerminalMode mode, uint16_t screen_lines);
  bool tracking() const { return x10 || clicks || button_motion || any_motion; }
};

// One report of a button code at a 0-based cell. Coordinates become 1-based, saturating at 65535.
// SGR: ESC [< code ; x ; y M|m. Otherwise ESC [M and three bytes (release sets the low two bits of
// the code to 3); UTF-8 mode writes large coordinates as UTF-8.
std::string mouse_report(uint32_t code, uint32_t column, uint32_t line, bool pressed, bool sgr, bool utf8);
void append_mouse_report(std::string& out, uint32_t code, uint32_t column, uint32_t line, bool pressed, bool sgr,
                         bool utf8);

// A press or release; empty when it is not reported (Shift held, no mouse mode, X10 filtering).
// `mods` uses the key modifier bits (1 Shift, 2 Control, 4 Option, 8 Command).
std::string encode_mouse_button(const MouseOptions& options, uint16_t column, uint16_t line, uint8_t button,
                                bool pressed, uint8_t mods);

// Motion with `button` held (kNoButton for none); empty when not reported.
std::string encode_mouse_motion(const MouseOptions& options, uint16_t column, uint16_t line, uint8_t button,
                                uint8_t mods);

struct WheelOutcome {
  enum class Kind : uint8_t {
    None,        // delta 0
    Write,       // send `bytes` to the program
    ScrollView,  // scroll the view by `scroll_lines` (positive is up into the scrollback)
  };
  Kind kind = Kind::None;
  std::string bytes;
  int32_t scroll_lines = 0;
};

// A wheel step of `delta` lines (positive is up): mouse reports, alternate-scroll cursor keys, or
// view scrolling. Reports and cursor keys are repeated |delta| times, at most the screen's lines.
WheelOutcome encode_scroll_wheel(const MouseOptions& options, int32_t delta, uint16_t column, uint16_t line,
                                 uint8_t mods);

}  // namespace kel
