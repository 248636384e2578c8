// Key and mouse events with the terminal's modes, and the exact bytes the program receives.
#include <gtest/gtest.h>

#include <variant>

#include "capi/key_encode.hpp"
#include "capi/mouse_report.hpp"
#include "support/log.hpp"

namespace kel {
namespace {

using key::Key;
using key::KeyAction;
using key::KeyEvent;
using TM = TerminalMode;

// One-letter modifier bits, ORed together in the rows. Escape sequences carry them as one plus the
// bits: Shift alone gives 2, Option 3, Control 5, Command 9, and Control, Option and Shift
// together give 8.
constexpr uint8_t S = key::kShift, C = key::kControl, A = key::kOption, M = key::kCommand;

// ---- events ----
struct ButtonIn {
  // Counted from zero, while reports count from one: a press at 9,4 is reported in SGR form as
  // 10;5.
  uint16_t column, line;
  // 0 is left, 1 middle and 2 right. X10 mode reports nothing for button 3.
  uint8_t button;
  bool pressed;
  uint8_t mods;
};
struct MotionIn {
  uint16_t column, line;
  // The button held during the motion, or kNoButton for a hover. Button-motion mode reports only
  // the former, any-motion mode both.
  uint8_t button;
  uint8_t mods;
};
struct WheelIn {
  // Positive turns up and negative turns down, one report or arrow per unit. Zero produces
  // nothing.
  int32_t delta;
  uint16_t column, line;
  uint8_t mods;
};
using Event = std::variant<KeyEvent, ButtonIn, MotionIn, WheelIn>;

// Code point and text are set separately because the encoder chooses between them. With empty text
// the code point itself is sent as UTF-8, so ch(0xE9) gives C3 A9; with text given, plain typing
// sends the text.
KeyEvent ch(uint32_t cp, uint8_t mods = 0, const char* text = "", KeyAction action = KeyAction::Press) {
  KeyEvent e;
  e.key = Key::Character;
  e.codepoint = cp;
  e.mods = mods;
  e.text = text;
  e.action = action;
  return e;
}
// For keys that have no character; the code point and text keep the defaults of KeyEvent.
KeyEvent k(Key key, uint8_t mods = 0, KeyAction action = KeyAction::Press) {
  KeyEvent e;
  e.key = key;
  e.mods = mods;
  e.action = action;
  return e;
}
// The number is not checked here, so a row can ask for F0, which must produce nothing even when
// all keys are reported.
KeyEvent fn(uint8_t n, uint8_t mods = 0) {
  KeyEvent e = k(Key::Function, mods);
  e.function_number = n;
  return e;
}
// Carries neither a code point nor modifiers, so the text is all the encoder can send: even with
// the kitty flags on it goes out raw, and empty text gives no bytes.
KeyEvent text_only(const char* text, KeyAction action = KeyAction::Press) {
  KeyEvent e = k(Key::Text, 0, action);
  e.text = text;
  return e;
}
// Marks modifiers that already went into making the text. Control+a with Control consumed
// therefore sends "a" rather than the byte 01.
KeyEvent consumed(KeyEvent e, uint8_t consumed_mods) {
  e.consumed_mods = consumed_mods;
  return e;
}
KeyEvent suppressed(KeyEvent e) {
  // A suppressed event must yield no bytes even though its text and code point are intact.
  e.suppress = true;
  return e;
}
// The button comes first here, unlike in ButtonIn, so that rows testing only the button can leave
// out the position, which is then the top left cell.
ButtonIn press(uint8_t button, uint16_t col = 0, uint16_t line = 0, uint8_t mods = 0) {
  return {col, line, button, true, mods};
}
ButtonIn release(uint8_t button, uint16_t col = 0, uint16_t line = 0, uint8_t mods = 0) {
  return {col, line, button, false, mods};
}

// ---- modes ----
struct Modes {
  // Starts from the terminal's initial modes rather than from zero, so flags such as
  // AlternateScroll are already on.
  TerminalMode mode = TM::Initial;
  // 0 is off. Level 1 escapes only chords that have no classic form, level 2 also those that have
  // one, such as Control+a.
  uint8_t modify_other_keys = 0;
  bool alt_is_meta = true;
  // Screen height, which bounds how many times a single wheel event is repeated.
  uint16_t lines = 24;
};
Modes base() { return {}; }
Modes kitty(uint8_t flags) {
  Modes m;
  // Goes through the setter because the kitty flags are numbered from bit 0 but stored higher up
  // in the mode word; ORing them in directly would set unrelated modes.
  m.mode.set_keyboard_flags(flags);
  return m;
}
// Adds to the initial modes. As these include AlternateScroll, ALTSCREEN alone is enough to make
// the wheel send arrow keys; the row with alternate scroll off has to clear that bit by hand.
Modes with(TerminalMode bits) { return {TM::Initial | bits, 0, true, 24}; }
Modes mok(uint8_t level) { return {TM::Initial, level, true, 24}; }
Modes no_meta() { return {TM::Initial, 0, false, 24}; }
Modes lines(TerminalMode bits, uint16_t n) { return {TM::Initial | bits, 0, true, n}; }

// Renders whatever an event produces: bytes, or "<scroll N>" when the view scrolls instead.
std::string run(const Event& ev, const Modes& m) {
  // Mouse options are derived from the same mode word as the key options, so a row describes the
  // terminal's state once for whichever event it holds.
  const MouseOptions mo = MouseOptions::from_mode(m.mode, m.lines);
  // The lambda is instantiated once per alternative of Event, and each instance must return
  // std::string for std::visit to accept it.
  return std::visit(
      [&](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        // The branches must be if constexpr: a plain if would compile every branch for every type,
        // and KeyEvent has no column to read.
        if constexpr (std::is_same_v<T, KeyEvent>) {
          // Kitty sequences are CSI code;modifiers u, so Control+a is 97;5u. With event types on,
          // a repeat adds :2 and a release :3 to the modifiers, which are then written even when
          // none are held: 97;1:3u. Arrows and page keys keep their legacy shape with the same
          // fields, as in 1;5:2A. The modifyOtherKeys form puts the code last instead: 27;7;49~ is
          // Control+Option+1, with 7 = 1 + 4 + 2.
          return key::encode(e, key::KeyOptions::from_terminal(m.mode, m.modify_other_keys, m.alt_is_meta));
        } else if constexpr (std::is_same_v<T, ButtonIn>) {
          // The button code adds 8 for Option and 16 for Control, so both with the middle button
          // give 1 + 8 + 16 = 25. SGR marks a release by a final m and keeps the button. The
          // classic form has no such mark: it replaces the button by 3, so a right release with
          // Control is 32 + 3 + 16 = 0x33. X10 mode drops the modifiers and reports no releases.
          return encode_mouse_button(mo, e.column, e.line, e.button, e.pressed, e.mods);
        } else if constexpr (std::is_same_v<T, MotionIn>) {
          // Motion adds 32 to the button code, and a hover counts as button 3: a left drag is 32,
          // a hover 35, and a right drag with Control 32 + 2 + 16 = 50. In the classic form
          // another 32 is added to make a byte, so the left drag is 0x40.
          return encode_mouse_motion(mo, e.column, e.line, e.button, e.mods);
        } else {
          // Reached by elimination, so a type added to Event lands here unless it gets a branch of
          // its own. Wheel codes are 64 for up and 65 for down plus modifiers; unlike button
          // presses they keep these in X10 mode, so Option with wheel down is 65 + 8 = 73.
          WheelOutcome w = encode_scroll_wheel(mo, e.delta, e.column, e.line, e.mods);
          // The view scrolls when neither a mouse mode nor alternate scroll takes the wheel, or
          // when Shift is held. This count is not clamped, since it costs no output: INT32_MIN
          // comes back whole, with its sign.
          if (w.kind == WheelOutcome::Kind::ScrollView) return "<scroll " + std::to_string(w.scroll_lines) + ">";
          return w.bytes;
        }
      },
      ev);
}

// Builds the expected output of a wheel event of several steps, which is the same sequence n times
// over with nothing between.
std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Makes control bytes legible in failure messages: an up arrow shows as ESC[A and a NUL as <00>.
std::string printable(std::string_view s) {
  std::string out;
  // Read as unsigned so that bytes from 0x80 up compare as large values and print as two hex
  // digits; a signed char would turn them negative.
  for (unsigned char c : s) {
    if (c == 0x1b) out += "ESC";
    else if (c >= 0x20 && c < 0x7f) out += char(c);
    else out += fmt::format("<{:02x}>", c);
  }
  return out;
}

// These are the protocol's own flag bits, meant for kitty(), not for with(), which takes
// TerminalMode bits.
constexpr uint8_t DIS = key::kKittyDisambiguate, EVT = key::kKittyReportEventTypes,
                  ALL = key::kKittyReportAllKeys, ALT = key::kKittyReportAlternateKeys,
                  TXT = key::kKittyReportAssociatedText;
// The first four choose which events are reported; SGR and UTF8 choose only how a report is
// written and report nothing by themselves.
const TM X10 = TM::ReportX10MouseClicks, CLICKS = TM::ReportMouseClicks, CELL = TM::ReportCellMouseMotion,
         ANY = TM::ReportAllMouseMotion, SGR = TM::SgrMouse, UTF8 = TM::Utf8Mouse, ALTSCREEN = TM::AlternateScreen,
         DECCKM = TM::CursorKeys;

struct Row {
  // Shown through SCOPED_TRACE when the row fails, so it should single out the row.
  const char* what;
  Event event;
  Modes modes;
  // A std::string rather than a C string because some results contain a NUL: Control+space is one
  // zero byte, which a C string would cut to nothing.
  std::string expected;
};

// Each row runs independently through run(), which keeps no state, so rows can be added or moved
// freely. Where a hex escape is followed by a letter that is itself a hex digit, the literal is
// split in two, as in Option+b: otherwise the b would be read as part of the escape.
TEST(EncodeTable, KeysAndMouse) {
  // Classic coordinates are bytes of value 33 plus the position: column 221 gives 254, and column
  // 300 is capped at 255. With UTF-8 on they are encoded as code points: column 300 becomes 333,
  // sent as C5 8D, and column 95 becomes 128, the first to need two bytes. A sum of 0xD800 is a
  // surrogate, which UTF-8 cannot carry, so a space is sent. Column 65535 first saturates when
  // made one-based, then gains 32, giving 0x1001F.
  const Row rows[] = {
      // ---- letters and text ----
      {"letter", ch('a', 0, "a"), base(), "a"},
      {"letter without text sends its code point", ch(0xE9), base(), "\xC3\xA9"},
      {"shifted letter: the app passes the shifted character", ch('A', S, "A"), base(), "A"},
      {"text wins over the code point", ch('a', 0, "\xC3\xA4"), base(), "\xC3\xA4"},
      {"text-only key sends its text", text_only("\xE6\x97\xA5"), kitty(DIS | EVT | ALL), "\xE6\x97\xA5"},
      {"text-only key release", text_only("x", KeyAction::Release), kitty(EVT), ""},
      {"text-only key without text", text_only(""), base(), ""},
      {"suppressed", suppressed(ch('a', 0, "a")), base(), ""},
      {"repeat sends again", ch('a', 0, "a", KeyAction::Repeat), base(), "a"},
      {"release without event types", ch('a', 0, "a", KeyAction::Release), base(), ""},
      // ---- Control chords ----
      {"ctrl+a", ch('a', C), base(), "\x01"},
      {"ctrl+A", ch('A', C | S), base(), "\x01"},
      {"ctrl+space", ch(' ', C), base(), std::string(1, '\0')},
      {"ctrl+@", ch('@', C), base(), std::string(1, '\0')},
      {"ctrl+2", ch('2', C), base(), std::string(1, '\0')},
      {"ctrl+[", ch('[', C), base(), "\x1b"},
      {"ctrl+3", ch('3', C), base(), "\x1b"},
      {"ctrl+backslash", ch('\\', C), base(), "\x1c"},
      {"ctrl+]", ch(']', C), base(), "\x1d"},
      {"ctrl+^", ch('^', C), base(), "\x1e"},
      {"ctrl+/", ch('/', C), base(), "\x1f"},
      {"ctrl+_", ch('_', C), base(), "\x1f"},
      {"ctrl+8", ch('8', C), base(), "\x7f"},
      {"ctrl+?", ch('?', C), base(), "\x7f"},
      {"ctrl+1 has no control byte", ch('1', C), base(), ""},
      {"ctrl consumed by the text", consumed(ch('a', C, "a"), C), base(), "a"},
      // ---- Alt as Meta ----
      {"alt+b", ch('b', A, "b"), base(), "\x1b" "b"},
      {"alt+b sends the text given", ch('b', A, "\xE2\x88\xAB"), base(), "\x1b\xE2\x88\xAB"},
      {"alt+b without alt_is_meta", ch('b', A, "\xE2\x88\xAB"), no_meta(), "\xE2\x88\xAB"},
      {"ctrl+alt+a", ch('a', C | A), base(), "\x1b\x01"},
      {"ctrl+alt+1 sends no lone ESC", ch('1', C | A), base(), ""},
      {"alt+enter", k(Key::Enter, A), base(), "\x1b\r"},
      {"alt+tab", k(Key::Tab, A), base(), "\x1b\t"},
      {"alt+backspace", k(Key::Backspace, A), base(), "\x1b\x7f"},
      {"alt+escape", k(Key::Escape, A), base(), "\x1b\x1b"},
      {"alt+up is not prefixed", k(Key::Up, A), base(), "\x1b[1;3A"},
      // ---- Command ----
      {"cmd+c without kitty", ch('c', M, "c"), base(), ""},
      {"cmd+c with report all keys", ch('c', M, "c"), kitty(ALL), "\x1b[99;9u"},
      {"cmd+up", k(Key::Up, M), base(), ""},
      // ---- special keys ----
      {"enter", k(Key::Enter), base(), "\r"},
      {"ctrl+enter", k(Key::Enter, C), base(), "\r"},
      {"tab", k(Key::Tab), base(), "\t"},
      {"shift+tab", k(Key::Tab, S), base(), "\x1b[Z"},
      {"shift+alt+tab", k(Key::Tab, S | A), base(), "\x1b[Z"},
      {"backspace", k(Key::Backspace), base(), "\x7f"},
      {"escape", k(Key::Escape), base(), "\x1b"},
      {"page up", k(Key::PageUp), base(), "\x1b[5~"},
      {"page down", k(Key::PageDown), base(), "\x1b[6~"},
      {"insert", k(Key::Insert), base(), "\x1b[2~"},
      {"delete", k(Key::Delete), base(), "\x1b[3~"},
      {"shift+delete", k(Key::Delete, S), base(), "\x1b[3;2~"},
      {"ctrl+page up", k(Key::PageUp, C), base(), "\x1b[5;5~"},
      {"caps lock", k(Key::CapsLock), base(), ""},
      {"left shift", k(Key::LeftShift, S), base(), ""},
      // ---- function keys ----
      {"F1", fn(1), base(), "\x1bOP"},
      {"F4", fn(4), base(), "\x1bOS"},
      {"F1 ignores DECCKM", fn(1), with(DECCKM), "\x1bOP"},
      {"shift+F1", fn(1, S), base(), "\x1b[1;2P"},
      {"F5", fn(5), base(), "\x1b[15~"},
      {"F6", fn(6), base(), "\x1b[17~"},
      {"F8", fn(8), base(), "\x1b[19~"},
      {"F10", fn(10), base(), "\x1b[21~"},
      {"F11", fn(11), base(), "\x1b[23~"},
      {"F12", fn(12), base(), "\x1b[24~"},
      {"ctrl+F5", fn(5, C), base(), "\x1b[15;5~"},
      {"F13 legacy", fn(13), base(), ""},
      {"F0 is no key", fn(0), kitty(ALL), ""},
      // ---- arrows, normal and application cursor mode ----
      {"up", k(Key::Up), base(), "\x1b[A"},
      {"down", k(Key::Down), base(), "\x1b[B"},
      {"right", k(Key::Right), base(), "\x1b[C"},
      {"left", k(Key::Left), base(), "\x1b[D"},
      {"home", k(Key::Home), base(), "\x1b[H"},
      {"end", k(Key::End), base(), "\x1b[F"},
      {"up, DECCKM", k(Key::Up), with(DECCKM), "\x1bOA"},
      {"left, DECCKM", k(Key::Left), with(DECCKM), "\x1bOD"},
      {"home, DECCKM", k(Key::Home), with(DECCKM), "\x1bOH"},
      {"ctrl+up", k(Key::Up, C), base(), "\x1b[1;5A"},
      {"ctrl+up, DECCKM", k(Key::Up, C), with(DECCKM), "\x1b[1;5A"},
      {"shift+end", k(Key::End, S), base(), "\x1b[1;2F"},
      {"ctrl+alt+shift+right", k(Key::Right, C | A | S), base(), "\x1b[1;8C"},
      // ---- kitty keyboard flags ----
      {"ctrl+a, disambiguate", ch('a', C), kitty(DIS), "\x1b[97;5u"},
      {"alt+a, disambiguate", ch('a', A, "a"), kitty(DIS), "\x1b[97;3u"},
      {"plain a, disambiguate", ch('a', 0, "a"), kitty(DIS), "a"},
      {"shift+a, disambiguate stays text", ch('A', S, "A"), kitty(DIS), "A"},
      {"enter, disambiguate", k(Key::Enter), kitty(DIS), "\r"},
      {"escape, disambiguate", k(Key::Escape), kitty(DIS), "\x1b[27u"},
      {"ctrl+enter, disambiguate", k(Key::Enter, C), kitty(DIS), "\x1b[13;5u"},
      {"up, disambiguate stays legacy", k(Key::Up), kitty(DIS), "\x1b[A"},
      {"ctrl+up, report all", k(Key::Up, C), kitty(ALL), "\x1b[1;5A"},
      {"up, report all", k(Key::Up), kitty(ALL), "\x1b[A"},
      {"a, report all", ch('a', 0, "a"), kitty(ALL), "\x1b[97u"},
      {"code point not case folded", ch('A', S, "A"), kitty(ALL), "\x1b[65;2u"},
      {"tab, report all", k(Key::Tab), kitty(ALL), "\x1b[9u"},
      {"backspace, report all", k(Key::Backspace), kitty(ALL), "\x1b[127u"},
      {"page up, report all", k(Key::PageUp), kitty(ALL), "\x1b[5~"},
      {"ctrl+delete, report all", k(Key::Delete, C), kitty(ALL), "\x1b[3;5~"},
      {"F1, report all", fn(1), kitty(ALL), "\x1b[P"},
      {"shift+F2, report all", fn(2, S), kitty(ALL), "\x1b[1;2Q"},
      {"F12, report all", fn(12), kitty(ALL), "\x1b[24~"},
      {"F13, report all", fn(13), kitty(ALL), "\x1b[57376u"},
      {"caps lock, report all", k(Key::CapsLock), kitty(ALL), "\x1b[57358u"},
      {"left shift, report all", k(Key::LeftShift, S), kitty(ALL), "\x1b[57441;2u"},
      {"right control, report all", k(Key::RightControl), kitty(ALL), "\x1b[57448u"},
      {"left option, report all", k(Key::LeftOption), kitty(ALL), "\x1b[57443u"},
      {"right command, report all", k(Key::RightCommand), kitty(ALL), "\x1b[57450u"},
      {"right shift, disambiguate only", k(Key::RightShift), kitty(DIS), ""},
      {"a released, disambiguate+events", ch('a', 0, "a", KeyAction::Release), kitty(DIS | EVT), "\x1b[97;1:3u"},
      {"a repeated, events", ch('a', 0, "a", KeyAction::Repeat), kitty(EVT), "\x1b[97;1:2u"},
      {"a pressed, events only", ch('a', 0, "a"), kitty(EVT), "a"},
      {"ctrl+a pressed, events only", ch('a', C), kitty(EVT), "\x01"},
      {"escape released, disambiguate+events", k(Key::Escape, 0, KeyAction::Release), kitty(DIS | EVT),
       "\x1b[27;1:3u"},
      {"up released, events", k(Key::Up, 0, KeyAction::Release), kitty(EVT), "\x1b[1;1:3A"},
      {"ctrl+up repeated, events", k(Key::Up, C, KeyAction::Repeat), kitty(EVT), "\x1b[1;5:2A"},
      {"left shift released, events only", k(Key::LeftShift, 0, KeyAction::Release), kitty(EVT), ""},
      {"left shift released, events+all", k(Key::LeftShift, 0, KeyAction::Release), kitty(EVT | ALL),
       "\x1b[57441;1:3u"},
      {"alternate keys and text flags change nothing", ch('a', C), kitty(ALT | TXT), "\x01"},
      // ---- modifyOtherKeys ----
      {"ctrl+a, modifyOtherKeys 2", ch('a', C), mok(2), "\x1b[27;5;97~"},
      // Level 1 keeps the classic forms, so emacs (which asks for level 1) reads C-x and M-x.
      {"ctrl+a, modifyOtherKeys 1", ch('a', C), mok(1), "\x01"},
      {"ctrl+x, modifyOtherKeys 1", ch('x', C), mok(1), "\x18"},
      {"ctrl+space, modifyOtherKeys 1", ch(' ', C), mok(1), std::string(1, '\0')},
      {"ctrl+], modifyOtherKeys 1", ch(']', C), mok(1), "\x1d"},
      {"ctrl+1, modifyOtherKeys 1", ch('1', C), mok(1), "\x1b[27;5;49~"},
      {"ctrl+;, modifyOtherKeys 1", ch(';', C), mok(1), "\x1b[27;5;59~"},
      {"ctrl+alt+x, modifyOtherKeys 1", ch('x', C | A), mok(1), "\x1b\x18"},
      {"ctrl+alt+1, modifyOtherKeys 1", ch('1', C | A), mok(1), "\x1b[27;7;49~"},
      {"alt+x, modifyOtherKeys 1", ch('x', A, "x"), mok(1), "\x1bx"},
      {"alt+a, modifyOtherKeys 2", ch('a', A, "a"), mok(2), "\x1b[27;3;97~"},
      {"ctrl+1, modifyOtherKeys 2", ch('1', C), mok(2), "\x1b[27;5;49~"},
      {"shift+a, modifyOtherKeys 2", ch('A', S, "A"), mok(2), "A"},
      {"ctrl+enter, modifyOtherKeys 2", k(Key::Enter, C), mok(2), "\r"},
      {"kitty wins over modifyOtherKeys", ch('a', C), Modes{[] { TM t = TM::Initial; t.set_keyboard_flags(DIS); return t; }(), 2, true, 24}, "\x1b[97;5u"},
      // ---- mouse: no mode, Shift ----
      {"press without a mouse mode", press(0), base(), ""},
      {"shift+press in a mouse mode", press(0, 0, 0, S), with(CLICKS | SGR), ""},
      {"shift+motion in any-motion mode", MotionIn{0, 0, kNoButton, S}, with(ANY | SGR), ""},
      // ---- mouse: SGR ----
      {"left press, SGR", press(0), with(CLICKS | SGR), "\x1b[<0;1;1M"},
      {"left release, SGR", release(0), with(CLICKS | SGR), "\x1b[<0;1;1m"},
      {"right press at 9,4, SGR", press(2, 9, 4), with(CLICKS | SGR), "\x1b[<2;10;5M"},
      {"ctrl+alt+middle, SGR", press(1, 0, 0, C | A), with(CLICKS | SGR), "\x1b[<25;1;1M"},
      {"large coordinates, SGR", press(0, 300, 1000), with(CLICKS | SGR), "\x1b[<0;301;1001M"},
      {"coordinates saturate at 65535", press(0, 65535, 65534), with(CLICKS | SGR), "\x1b[<0;65535;65535M"},
      // ---- mouse: classic ----
      {"left press, classic", press(0), with(CLICKS), "\x1b[M\x20\x21\x21"},
      {"left release, classic", release(0), with(CLICKS), "\x1b[M\x23\x21\x21"},
      {"right release keeps low bits 3", release(2, 1, 2, C), with(CLICKS), "\x1b[M\x33\x22\x23"},
      {"column 222 is the last plain value", press(0, 221), with(CLICKS), "\x1b[M\x20\xfe\x21"},
      {"column 300 without UTF-8", press(0, 300), with(CLICKS), "\x1b[M\x20\xff\x21"},
      // ---- mouse: UTF-8 ----
      {"small coordinates, UTF-8", press(0, 93), with(CLICKS | UTF8), "\x1b[M\x20\x7e\x21"},
      {"column 300, UTF-8", press(0, 300), with(CLICKS | UTF8), "\x1b[M\x20\xc5\x8d\x21"},
      {"column 94, UTF-8: 127 is still one byte", press(0, 94), with(CLICKS | UTF8), "\x1b[M\x20\x7f\x21"},
      {"column 95, UTF-8", press(0, 95), with(CLICKS | UTF8), "\x1b[M\x20\xc2\x80\x21"},
      {"surrogate coordinate, UTF-8", press(0, 0xD800 - 33), with(CLICKS | UTF8), "\x1b[M\x20\x20\x21"},
      {"huge coordinate, UTF-8", press(0, 65535), with(CLICKS | UTF8), "\x1b[M\x20\xf0\x90\x80\x9f\x21"},
      // ---- mouse: X10 ----
      {"X10 press drops modifiers", press(0, 0, 0, C), with(X10 | SGR), "\x1b[<0;1;1M"},
      {"X10 release", release(0), with(X10), ""},
      {"X10 button 3", press(3), with(X10), ""},
      {"X10 motion", MotionIn{0, 0, 0, 0}, with(X10), ""},
      // ---- mouse: 1000, 1002, 1003 motion ----
      {"motion in click mode", MotionIn{0, 0, 0, 0}, with(CLICKS | SGR), ""},
      {"drag in button-motion mode", MotionIn{4, 2, 0, 0}, with(CELL | SGR), "\x1b[<32;5;3M"},
      {"hover in button-motion mode", MotionIn{4, 2, kNoButton, 0}, with(CELL | SGR), ""},
      {"hover in any-motion mode", MotionIn{4, 2, kNoButton, 0}, with(ANY | SGR), "\x1b[<35;5;3M"},
      {"ctrl+drag in any-motion mode", MotionIn{0, 0, 2, C}, with(ANY | SGR), "\x1b[<50;1;1M"},
      {"drag, classic", MotionIn{0, 0, 0, 0}, with(CELL), "\x1b[M\x40\x21\x21"},
      {"button press in button-motion mode", press(1), with(CELL), "\x1b[M\x21\x21\x21"},
      // ---- wheel ----
      {"wheel 0", WheelIn{0, 0, 0, 0}, with(CLICKS | SGR), ""},
      {"wheel up, SGR", WheelIn{1, 2, 3, 0}, with(CLICKS | SGR), "\x1b[<64;3;4M"},
      {"wheel down x2, SGR", WheelIn{-2, 0, 0, 0}, with(CLICKS | SGR), repeat("\x1b[<65;1;1M", 2)},
      {"ctrl+wheel up, classic", WheelIn{1, 0, 0, C}, with(CLICKS), "\x1b[M\x70\x21\x21"},
      {"alt+wheel down, SGR", WheelIn{-1, 0, 0, A}, with(X10 | SGR), "\x1b[<73;1;1M"},
      {"wheel +3, alternate scroll", WheelIn{3, 0, 0, 0}, with(ALTSCREEN), repeat("\x1b[A", 3)},
      {"wheel -2, alternate scroll, DECCKM", WheelIn{-2, 0, 0, 0}, with(ALTSCREEN | DECCKM), repeat("\x1bOB", 2)},
      {"wheel +3, alternate scroll with Shift", WheelIn{3, 0, 0, S}, with(ALTSCREEN), "<scroll 3>"},
      {"wheel +3 in a mouse mode with Shift", WheelIn{3, 0, 0, S}, with(CLICKS | ALTSCREEN), "<scroll 3>"},
      {"wheel on the main screen", WheelIn{-5, 0, 0, 0}, base(), "<scroll -5>"},
      {"wheel, alternate scroll off",
       WheelIn{1, 0, 0, 0}, Modes{(TM::Initial | ALTSCREEN) & ~TM::AlternateScroll, 0, true, 24}, "<scroll 1>"},
      // A huge delta is bounded by the screen height rather than allocating gigabytes.
      {"wheel INT32_MIN, clamped to the lines", WheelIn{INT32_MIN, 0, 0, 0}, lines(ALTSCREEN, 5),
       repeat("\x1b[B", 5)},
      {"wheel INT32_MAX reports, clamped", WheelIn{INT32_MAX, 0, 0, 0}, lines(CLICKS | SGR, 4),
       repeat("\x1b[<64;1;1M", 4)},
      {"wheel INT32_MIN scrolls the view", WheelIn{INT32_MIN, 0, 0, 0}, base(), "<scroll -2147483648>"},
  };
  for (const auto& r : rows) {
    // Names the row in any failure below; the trace ends with each pass of the loop.
    SCOPED_TRACE(r.what);
    std::string got = run(r.event, r.modes);
    // EXPECT rather than ASSERT, so one wrong row does not hide the results of those after it.
    EXPECT_EQ(printable(got), printable(r.expected));
  }
}

// A height of zero cannot serve as the bound, since it would swallow every wheel event, so
// kMaxWheelRepeats takes its place.
TEST(WheelClamp, UnknownScreenHeightUsesTheFixedCap) {
  // The alternate screen with the initial AlternateScroll and no mouse mode sends the wheel down
  // the arrow key path, where the repeats are clamped.
  MouseOptions o = MouseOptions::from_mode(TM::Initial | ALTSCREEN, 0);
  // Has to exist before the wheel call, or the message logged there would not be captured.
  log::LogCapture capture;
  WheelOutcome w = encode_scroll_wheel(o, 1'000'000, 0, 0, 0);
  EXPECT_EQ(w.bytes, repeat("\x1b[A", kMaxWheelRepeats));
  // The clamp is logged once per event, not once per dropped step.
  EXPECT_EQ(capture.count("clamped"), 1u);
}

// Raw records are checked before they become a KeyEvent. An unusable key or code point refuses the
// whole record, while odd actions, modifier bits and text bytes are repaired and the event is
// kept.
TEST(KeyEventFromRaw, ChecksTheRecord) {
  key::RawKeyEvent raw;
  // A key number outside the accepted ones; the other fields keep their defaults, so the key alone
  // causes the refusal.
  raw.key = 26;
  EXPECT_FALSE(key::key_event_from_raw(raw));
  // Key 0 is a character, the kind whose code point is checked. 0xD800 is a surrogate and so no
  // character.
  raw.key = 0;
  raw.codepoint = 0xD800;
  EXPECT_FALSE(key::key_event_from_raw(raw));
  // One past 0x10FFFF, the last Unicode code point.
  raw.codepoint = 0x110000;
  EXPECT_FALSE(key::key_event_from_raw(raw));
  raw.key = 1;  // the code point only matters for characters
  EXPECT_TRUE(key::key_event_from_raw(raw));

  // Clears what the refused records left behind, so the fields set next are the only ones in play.
  raw = {};
  raw.action = 7;  // unknown actions are presses
  raw.key = 0;
  raw.codepoint = 'x';
  // Only the low four bits, the known modifiers, survive: 0xF2 becomes 0x2 and, in the next field,
  // 0x31 becomes 0x1.
  raw.mods = 0xF2;
  raw.consumed_mods = 0x31;
  // Any value other than zero counts as true, not just 1.
  raw.suppress = 2;
  // Holds two kinds of bad UTF-8: FF, which can never occur in it, and E2 82, a three-byte
  // sequence cut off before its last byte.
  const char text[] = "x\xff" "y\xe2\x82";
  raw.text = text;
  // The length is passed explicitly; sizeof also counts the closing NUL, so 6 - 1 = 5 bytes are
  // given.
  raw.text_len = sizeof text - 1;
  auto e = key::key_event_from_raw(raw);
  // ASSERT stops the test here if the record was refused, since the lines below dereference the
  // result.
  ASSERT_TRUE(e);
  EXPECT_EQ(e->action, KeyAction::Press);
  EXPECT_EQ(e->mods, 0x2);
  EXPECT_EQ(e->consumed_mods, 0x1);
  EXPECT_TRUE(e->suppress);
  // Each bad stretch becomes one U+FFFD, written EF BF BD: one for FF and one for E2 82 together,
  // with x and y kept in place.
  EXPECT_EQ(e->text, "x\xEF\xBF\xBDy\xEF\xBF\xBD");
}

}  // namespace
}  // namespace kel
