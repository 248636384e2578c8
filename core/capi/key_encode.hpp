// Key events to the bytes a program asked for through its keyboard modes: the kitty keyboard
// protocol, xterm's modifyOtherKeys, and the legacy form (Alt as Meta, application cursor keys).
// Pure functions; the surface reads the options from the terminal and writes the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vt/crosswords/mode.hpp"

namespace kel::key {

enum class KeyAction : uint8_t { Press = 0, Repeat = 1, Release = 2 };

// Key kinds; the values are the interface's numbers.
enum class Key : uint8_t {
  Character = 0,  // `codepoint`
  Enter = 1,
  Tab = 2,
  Backspace = 3,
  Escape = 4,
  Up = 5,
  Down = 6,
  Left = 7,
  Right = 8,
  Home = 9,
  End = 10,
  PageUp = 11,
  PageDown = 12,
  Insert = 13,
  Delete = 14,
  Function = 15,  // `function_number`, 1 for F1
  Text = 16,      // carries only text (committed input-method text)
  CapsLock = 17,
  LeftShift = 18,
  RightShift = 19,
  LeftControl = 20,
  RightControl = 21,
  LeftOption = 22,
  RightOption = 23,
  LeftCommand = 24,
  RightCommand = 25,
};
inline constexpr uint32_t kMaxKey = 25;

// Modifier bits of `mods` (Option is Alt, Command is Super).
inline constexpr uint8_t kShift = 1;
inline constexpr uint8_t kControl = 2;
inline constexpr uint8_t kOption = 4;
inline constexpr uint8_t kCommand = 8;
inline constexpr uint8_t kModsMask = 0x0F;

// Kitty keyboard flags (top of the keyboard-mode stack). Only the first, second and fourth change
// the encoding.
inline constexpr uint8_t kKittyDisambiguate = 1;
inline constexpr uint8_t kKittyReportEventTypes = 2;
inline constexpr uint8_t kKittyReportAlternateKeys = 4;
inline constexpr uint8_t kKittyReportAllKeys = 8;
inline constexpr uint8_t kKittyReportAssociatedText = 16;

// One key event, already checked (see `key_event_from_raw`).
struct KeyEvent {
  KeyAction action = KeyAction::Press;
  Key key = Key::Character;
  uint32_t codepoint = 0;        // Key::Character
  uint8_t function_number = 0;   // Key::Function
  uint8_t mods = 0;              // low 4 bits used
  uint8_t consumed_mods = 0;     // removed from `mods` before encoding
  bool suppress = false;         // produces nothing
  std::string text;              // valid UTF-8; may be empty
};

// The interface record, field for field, as the app fills it.
struct RawKeyEvent {
  uint32_t action = 0;  // 0 press, 1 repeat, 2 release; anything else is a press
  uint32_t key = 0;     // 0..25
  uint32_t codepoint = 0;
  uint8_t function_number = 0;
  uint8_t mods = 0;
  uint8_t consumed_mods = 0;
  uint8_t suppress = 0;
  const char* text = nullptr;  // UTF-8, not necessarily NUL-terminated
  size_t text_len = 0;
};

// Checks and copies a raw record: none for a key above 25 or a character key whose code point is
// a surrogate or above U+10FFFF. Invalid UTF-8 in the text becomes U+FFFD.
std::optional<KeyEvent> key_event_from_raw(const RawKeyEvent& raw);

// What the encoder reads of the terminal and the surface at each key event.
struct KeyOptions {
  bool application_cursor = false;  // DECCKM
  uint8_t modify_other_keys = 0;    // XTMODKEYS level; 0 is off
  bool alt_is_meta = true;          // Option sends ESC before legacy keys
  uint8_t kitty_flags = 0;          // top of the keyboard-mode stack

  static KeyOptions from_terminal(TerminalMode mode, uint8_t modify_other_keys, bool alt_is_meta) {
    return {mode.contains(TerminalMode::CursorKeys), modify_other_keys, alt_is_meta, mode.keyboard_flags()};
  }
};

// The modifier parameter of CSI sequences: 1 + Shift + 2 Option + 4 Control + 8 Command.
constexpr unsigned modifier_param(uint8_t mods) {
  return 1 + ((mods & kShift) ? 1 : 0) + ((mods & kOption) ? 2 : 0) + ((mods & kControl) ? 4 : 0) +
         ((mods & kCommand) ? 8 : 0);
}

// The bytes for one key event; empty when the event produces nothing.
std::string encode(const KeyEvent& event, const KeyOptions& options);

// CSI number ; modifiers : event terminator. `mods` are the effective modifiers.
std::string encode_kitty(const KeyEvent& event, uint8_t mods, uint8_t kitty_flags);

// The traditional xterm bytes. `mods` are the effective modifiers (never Command).
std::string encode_legacy(const KeyEvent& event, uint8_t mods, const KeyOptions& options);

// Appends ";m" when modifiers are held or an event type is reported, then ":2" (repeat) or
// ":3" (release) when event types are reported.
void push_mods_and_event(std::string& out, uint8_t mods, KeyAction action, uint8_t kitty_flags);

// The C0 byte Control turns a character into, or none.
std::optional<uint8_t> ctrl_byte(uint32_t codepoint);

}  // namespace kel::key
