/*
 * Turns a key event into the bytes sent to the program. A raw record is first checked and copied
 * into an event; encoding then drops what sends nothing, removes the consumed modifiers and picks
 * one of three forms: the kitty sequence, xterm's modifyOtherKeys sequence or the legacy bytes.
 * Lookups at the top name a key by tilde number or final letter for both the kitty and legacy
 * forms. No state is kept between calls, so the result depends on the event and the options alone.
 */
#include "capi/key_encode.hpp"

#include <fmt/format.h>

#include "support/utf8.hpp"

namespace kel::key {

namespace {

constexpr char kEsc = '\x1b';

bool is_scalar_value(uint32_t cp) { return cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF); }

void append_number(std::string& out, uint32_t n) { fmt::format_to(std::back_inserter(out), "{}", n); }

// Legacy and kitty share the numbers of the tilde keys.
std::optional<uint32_t> tilde_number(const KeyEvent& e) {
  switch (e.key) {
    case Key::PageUp: return 5;
    case Key::PageDown: return 6;
    case Key::Insert: return 2;
    case Key::Delete: return 3;
    case Key::Function: {
      static constexpr uint8_t kF5ToF12[] = {15, 17, 18, 19, 20, 21, 23, 24};
      // The range test keeps the index inside the eight entries: F5 takes slot 0 and gives 15, F11
      // takes slot 6 and gives 23.
      if (e.function_number >= 5 && e.function_number <= 12) return kF5ToF12[e.function_number - 5];
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

// Final letter of the cursor keys and of F1..F4 (which need no number without modifiers).
std::optional<char> letter_key(const KeyEvent& e) {
  switch (e.key) {
    case Key::Up: return 'A';
    case Key::Down: return 'B';
    case Key::Right: return 'C';
    case Key::Left: return 'D';
    case Key::Home: return 'H';
    case Key::End: return 'F';
    case Key::Function:
      if (e.function_number >= 1 && e.function_number <= 4) return char('P' + e.function_number - 1);
      return std::nullopt;
    default: return std::nullopt;
  }
}

bool is_cursor_key(Key k) {
  return k == Key::Up || k == Key::Down || k == Key::Left || k == Key::Right || k == Key::Home || k == Key::End;
}

// Kitty's "u" key numbers of the keys that have one (besides characters).
std::optional<uint32_t> kitty_u_number(const KeyEvent& e) {
  switch (e.key) {
    case Key::Character: return e.codepoint;
    case Key::Enter: return 13;
    case Key::Tab: return 9;
    case Key::Backspace: return 127;
    case Key::Escape: return 27;
    case Key::Function:
      // F13 gives 57363 + 13 = 57376. F1 to F12 never get this far, because encode_kitty tries the
      // other two lookups first.
      if (e.function_number >= 13) return 57363u + e.function_number;
      return std::nullopt;
    case Key::CapsLock: return 57358;
    case Key::LeftShift: return 57441;
    case Key::RightShift: return 57447;
    case Key::LeftControl: return 57442;
    case Key::RightControl: return 57448;
    case Key::LeftOption: return 57443;
    case Key::RightOption: return 57449;
    case Key::LeftCommand: return 57444;
    case Key::RightCommand: return 57450;
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<KeyEvent> key_event_from_raw(const RawKeyEvent& raw) {
  // Tested on the full 32-bit value before the cast to the 8-bit Key, where 256 would turn into 0
  // and pass as a character.
  if (raw.key > kMaxKey) return std::nullopt;
  if (raw.key == uint32_t(Key::Character) && !is_scalar_value(raw.codepoint)) return std::nullopt;
  KeyEvent e;
  e.action = raw.action == 1 ? KeyAction::Repeat : raw.action == 2 ? KeyAction::Release : KeyAction::Press;
  e.key = Key(raw.key);
  e.codepoint = raw.codepoint;
  e.function_number = raw.function_number;
  e.mods = raw.mods & kModsMask;
  e.consumed_mods = raw.consumed_mods & kModsMask;
  e.suppress = raw.suppress != 0;
  // The event owns its text, so it does not depend on the caller's buffer afterwards.
  if (raw.text && raw.text_len) e.text = utf8::to_lossy(std::string_view(raw.text, raw.text_len));
  return e;
}

std::optional<uint8_t> ctrl_byte(uint32_t c) {
  // Keeping the low five bits makes both cases agree: 'c' (0x63) and 'C' (0x43) give 0x03.
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return uint8_t(c & 0x1F);
  switch (c) {
    case ' ': case '2': case '@': return 0x00;
    case '3': case '[': return 0x1B;
    case '4': case '\\': return 0x1C;
    case '5': case ']': return 0x1D;
    case '6': case '^': return 0x1E;
    case '/': case '7': case '_': return 0x1F;
    case '8': case '?': return 0x7F;
    default: return std::nullopt;
  }
}

namespace {

// Level 1 of modifyOtherKeys changes only Control with a character that has no control code of
// its own, as xterm does: emacs asks for level 1 and still reads C-x as 0x18 and M-x as ESC x.
bool has_classic_control_code(uint32_t c) {
  // Narrower than ctrl_byte, which also maps digits, '/' and '?'. Control+2 is therefore an escape
  // sequence at level 1, but the byte 0x00 at level 0.
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  switch (c) {
    case ' ': case '@': case '[': case '\\': case ']': case '^': case '_': return true;
    default: return false;
  }
}

}  // namespace

void push_mods_and_event(std::string& out, uint8_t mods, KeyAction action, uint8_t kitty_flags) {
  const bool report_event = (kitty_flags & kKittyReportEventTypes) && action != KeyAction::Press;
  // An event type needs a modifier field in front of it, so a repeat with nothing held still
  // writes the parameter 1, giving ";1:2". A release with Control held gives ";5:3".
  if ((mods & kModsMask) || report_event) {
    out += ';';
    append_number(out, modifier_param(mods));
  }
  if (report_event) out += action == KeyAction::Repeat ? ":2" : ":3";
}

std::string encode_kitty(const KeyEvent& e, uint8_t mods, uint8_t kitty_flags) {
  std::optional<uint32_t> number;
  char terminator = 0;
  if (auto n = tilde_number(e)) {
    number = n;
    terminator = '~';
  } else if (auto letter = letter_key(e)) {
    terminator = *letter;
  } else if (auto u = kitty_u_number(e)) {
    number = u;
    terminator = 'u';
  } else {
    return {};  // F0 or a text-only key: nothing to name
  }
  std::string suffix;
  push_mods_and_event(suffix, mods, e.action, kitty_flags);
  std::string out{kEsc, '['};
  // Letter keys have no number; a 1 fills its place only when a suffix follows. Up gives ESC [ A,
  // Control+Up gives ESC [ 1 ; 5 A.
  if (number) {
    append_number(out, *number);
  } else if (!suffix.empty()) {
    out += '1';
  }
  out += suffix;
  out += terminator;
  return out;
}

std::string encode_legacy(const KeyEvent& e, uint8_t mods, const KeyOptions& options) {
  std::string out;
  const bool meta = (mods & kOption) && options.alt_is_meta;
  const auto with_meta = [&](std::string body) {
    // An empty body stays empty, so Option does not send a lone ESC for a Control combination that
    // has no byte.
    if (meta && !body.empty()) body.insert(body.begin(), kEsc);
    return body;
  };
  switch (e.key) {
    case Key::Character: {
      std::string body;
      if (mods & kControl) {
        if (auto b = ctrl_byte(e.codepoint)) body += char(*b);
      } else if (!e.text.empty()) {
        body = e.text;
      } else {
        utf8::append(body, is_scalar_value(e.codepoint) ? char32_t(e.codepoint) : U'\uFFFD');
      }
      return with_meta(std::move(body));
    }
    case Key::Enter: return with_meta("\r");
    case Key::Tab:
      if (mods & kShift) return "\x1b[Z";
      return with_meta("\t");
    case Key::Backspace: return with_meta("\x7f");
    case Key::Escape: return with_meta("\x1b");
    default: break;
  }
  if (auto letter = letter_key(e)) {
    // Any modifier forces the CSI form, whatever application_cursor says: plain F1 is ESC O P,
    // Shift+F1 is ESC [ 1 ; 2 P.
    if (mods) {
      out = "\x1b[1;";
      append_number(out, modifier_param(mods));
      out += *letter;
    } else {
      // Cursor keys follow DECCKM; F1..F4 are always SS3.
      const bool ss3 = !is_cursor_key(e.key) || options.application_cursor;
      out = {kEsc, ss3 ? 'O' : '[', *letter};
    }
    return out;
  }
  if (auto n = tilde_number(e)) {
    out = "\x1b[";
    append_number(out, *n);
    if (mods) {
      out += ';';
      append_number(out, modifier_param(mods));
    }
    out += '~';
    return out;
  }
  return out;  // F13 and above, Caps Lock and the modifier keys have no legacy form
}

std::string encode(const KeyEvent& e, const KeyOptions& options) {
  if (e.suppress) return {};
  // Committed text bypasses the modes and modifiers, and must leave here because encode_kitty has
  // no number for it.
  if (e.key == Key::Text) return e.action == KeyAction::Press ? e.text : std::string();

  const uint8_t flags = options.kitty_flags;
  const bool report_events = flags & kKittyReportEventTypes;
  const bool report_all = flags & kKittyReportAllKeys;
  // Only releases stop here; a repeat goes on and, without event reporting, is encoded just like a
  // press.
  if (e.action == KeyAction::Release && !report_events) return {};

  const uint8_t mods = e.mods & ~e.consumed_mods & kModsMask;
  // Relies on the enum order: the values after Text are Caps Lock and the modifier keys. A key
  // added there would also stay silent unless all keys are reported.
  if (uint32_t(e.key) > uint32_t(Key::Text)) return report_all ? encode_kitty(e, mods, flags) : std::string();

  const bool not_press = report_events && e.action != KeyAction::Press;
  const bool ctrl_or_alt = mods & (kControl | kOption);
  bool kitty = false;
  // Under disambiguation, plain typing and keys such as Enter keep their legacy bytes; Control,
  // Option, Escape, a reported repeat or release, or report-all switches to the kitty form.
  if (flags & kKittyDisambiguate) {
    kitty = ctrl_or_alt || report_all || not_press || e.key == Key::Escape;
  } else {
    kitty = not_press || report_all;
  }
  if (kitty) return encode_kitty(e, mods, flags);

  // Level 2 covers each character typed with Control or Option, level 1 only Control without a
  // classic code: Control+1 gives ESC [ 27 ; 5 ; 49 ~.
  const bool modify = options.modify_other_keys >= 2 ||
                      (options.modify_other_keys == 1 && (mods & kControl) && !has_classic_control_code(e.codepoint));
  if (ctrl_or_alt && e.key == Key::Character && modify) {
    std::string out = "\x1b[27;";
    append_number(out, modifier_param(mods));
    out += ';';
    append_number(out, e.codepoint);
    out += '~';
    return out;
  }
  // Without this exit a Command shortcut would reach encode_legacy, which ignores Command for
  // characters and would type the letter.
  if (mods & kCommand) return {};
  return encode_legacy(e, mods, options);
}

}  // namespace kel::key
