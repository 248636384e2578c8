// The terminal's mode word and the ANSI / DEC private mode numbers that switch it, with the values
// DECRQM reports for them. Setting and resetting modes (with their side effects) is the terminal's.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <fmt/format.h>

namespace kel {

// One 32-bit word of switchable behaviours. Bits 16, 25, 26, 27 and 30 are never used.
struct TerminalMode {
  // Starts at zero, with every mode off; the state a new terminal begins with is `Initial`, which
  // has to be asked for.
  uint32_t bits = 0;

  constexpr TerminalMode() = default;
  // Explicit, so that a plain integer is never taken for a mode word by accident: DEC mode 25 is
  // bit 0 here, whereas the number 25 read as a word would be bits 0, 3 and 4.
  constexpr explicit TerminalMode(uint32_t b) : bits(b) {}

  // The constants are only declared here, because the class is still incomplete at this point and
  // a constexpr member of its own type could not be initialised. The inline constexpr definitions
  // below the class give them their bits, so a new mode needs a line in both places.
  static const TerminalMode ShowCursor;                  // ?25
  static const TerminalMode CursorKeys;                  // ?1 DECCKM
  static const TerminalMode KeypadApplication;           // ESC = / ESC >
  static const TerminalMode ReportMouseClicks;           // ?1000
  static const TerminalMode BracketedPaste;              // ?2004
  static const TerminalMode SgrMouse;                    // ?1006
  static const TerminalMode ReportAllMouseMotion;        // ?1003
  static const TerminalMode LineWrap;                    // ?7 DECAWM
  static const TerminalMode LineFeedNewLine;             // 20 LNM
  static const TerminalMode Origin;                      // ?6 DECOM
  static const TerminalMode Insert;                      // 4 IRM
  static const TerminalMode ReportFocusInOut;            // ?1004
  static const TerminalMode AlternateScreen;             // ?1049
  static const TerminalMode ReportCellMouseMotion;       // ?1002
  static const TerminalMode Utf8Mouse;                   // ?1005
  static const TerminalMode AlternateScroll;             // ?1007
  static const TerminalMode UrgencyHints;                // ?1042
  static const TerminalMode DisambiguateEscapeCodes;     // kitty keyboard flag 1
  static const TerminalMode ReportEventTypes;            // kitty keyboard flag 2
  static const TerminalMode ReportAlternateKeys;         // kitty keyboard flag 4
  static const TerminalMode ReportAllKeysAsEscapeCodes;  // kitty keyboard flag 8
  static const TerminalMode ReportAssociatedText;        // kitty keyboard flag 16
  static const TerminalMode ReportX10MouseClicks;        // ?9
  static const TerminalMode GraphemeCluster;             // ?2027
  static const TerminalMode SixelDisplay;                // ?80
  static const TerminalMode SixelPrivateColorRegisters;  // ?1070
  static const TerminalMode SixelCursorRight;            // ?8452

  // The four mouse-tracking modes; at most one of them is set.
  static const TerminalMode MouseTracking;
  // Bits 18-22: the low 5 bits of the top of the kitty keyboard-mode stack.
  static const TerminalMode KittyKeyboard;
  // An unsigned is a complete type, so this one can be constexpr in place. The five keyboard
  // constants and the `KittyKeyboard` mask write the same position out as 18 to 22, so they have
  // to move together with it.
  static constexpr unsigned kKittyKeyboardShift = 18;
  // A new terminal: ShowCursor, LineWrap, AlternateScroll, UrgencyHints, GraphemeCluster.
  static const TerminalMode Initial;

  // True only if all bits of `o` are set, and so also true for an empty `o`. For a group such as
  // `MouseTracking` this asks for all four modes at once; whether one of them is on is a question
  // for `intersects`.
  constexpr bool contains(TerminalMode o) const { return (bits & o.bits) == o.bits; }
  // True if one bit in common is enough, and so false for an empty `o`.
  constexpr bool intersects(TerminalMode o) const { return (bits & o.bits) != 0; }
  constexpr bool empty() const { return bits == 0; }
  constexpr void insert(TerminalMode o) { bits |= o.bits; }
  // Clears every bit of `o` whether set or not, so removing `MouseTracking` turns off whichever
  // tracking mode is on without knowing which.
  constexpr void remove(TerminalMode o) { bits &= ~o.bits; }
  constexpr void set(TerminalMode o, bool on) { on ? insert(o) : remove(o); }

  // The kitty keyboard flags held in bits 18-22.
  constexpr uint8_t keyboard_flags() const { return uint8_t((bits >> kKittyKeyboardShift) & 0x1F); }
  // Replaces all five flags at once: the old ones are cleared first, since an OR alone could never
  // turn one off. Flags above 16 are masked away so that they cannot spill into bit 23, the X10
  // mouse mode. For example, flags 5 (1 and 4) give bits 18 and 20, or 0x00140000, and the rest of
  // the word stays as it was.
  constexpr void set_keyboard_flags(uint8_t flags) {
    bits = (bits & ~(0x1Fu << kKittyKeyboardShift)) | (uint32_t(flags & 0x1F) << kKittyKeyboardShift);
  }

  constexpr TerminalMode operator|(TerminalMode o) const { return TerminalMode(bits | o.bits); }
  constexpr TerminalMode operator&(TerminalMode o) const { return TerminalMode(bits & o.bits); }
  // Flips all 32 bits, the unused ones included, so the result serves as a mask for `&` or `&=`
  // rather than as a word to keep or compare.
  constexpr TerminalMode operator~() const { return TerminalMode(~bits); }
  constexpr TerminalMode& operator|=(TerminalMode o) { bits |= o.bits; return *this; }
  constexpr TerminalMode& operator&=(TerminalMode o) { bits &= o.bits; return *this; }
  // Compares the whole word, keyboard flags included, so two words that differ only in bits 18-22
  // are not equal.
  constexpr bool operator==(const TerminalMode&) const = default;
};

inline constexpr TerminalMode TerminalMode::ShowCursor{1u << 0};
inline constexpr TerminalMode TerminalMode::CursorKeys{1u << 1};
inline constexpr TerminalMode TerminalMode::KeypadApplication{1u << 2};
inline constexpr TerminalMode TerminalMode::ReportMouseClicks{1u << 3};
inline constexpr TerminalMode TerminalMode::BracketedPaste{1u << 4};
inline constexpr TerminalMode TerminalMode::SgrMouse{1u << 5};
inline constexpr TerminalMode TerminalMode::ReportAllMouseMotion{1u << 6};
inline constexpr TerminalMode TerminalMode::LineWrap{1u << 7};
inline constexpr TerminalMode TerminalMode::LineFeedNewLine{1u << 8};
inline constexpr TerminalMode TerminalMode::Origin{1u << 9};
inline constexpr TerminalMode TerminalMode::Insert{1u << 10};
inline constexpr TerminalMode TerminalMode::ReportFocusInOut{1u << 11};
inline constexpr TerminalMode TerminalMode::AlternateScreen{1u << 12};
inline constexpr TerminalMode TerminalMode::ReportCellMouseMotion{1u << 13};
inline constexpr TerminalMode TerminalMode::Utf8Mouse{1u << 14};
inline constexpr TerminalMode TerminalMode::AlternateScroll{1u << 15};
inline constexpr TerminalMode TerminalMode::UrgencyHints{1u << 17};
// The five keyboard flags keep the order of their protocol values: flag 1 << k is bit 18 + k.
// `keyboard_flags` and `set_keyboard_flags` shift them as one block and rely on that; flag 8, for
// instance, is k = 3 and so bit 21.
inline constexpr TerminalMode TerminalMode::DisambiguateEscapeCodes{1u << 18};
inline constexpr TerminalMode TerminalMode::ReportEventTypes{1u << 19};
inline constexpr TerminalMode TerminalMode::ReportAlternateKeys{1u << 20};
inline constexpr TerminalMode TerminalMode::ReportAllKeysAsEscapeCodes{1u << 21};
inline constexpr TerminalMode TerminalMode::ReportAssociatedText{1u << 22};
inline constexpr TerminalMode TerminalMode::ReportX10MouseClicks{1u << 23};
inline constexpr TerminalMode TerminalMode::GraphemeCluster{1u << 24};
inline constexpr TerminalMode TerminalMode::SixelDisplay{1u << 28};
inline constexpr TerminalMode TerminalMode::SixelPrivateColorRegisters{1u << 29};
inline constexpr TerminalMode TerminalMode::SixelCursorRight{1u << 31};
// Repeats the bits of `ReportMouseClicks` (3), `ReportAllMouseMotion` (6), `ReportCellMouseMotion`
// (13) and `ReportX10MouseClicks` (23). Nothing in `insert` or `set` keeps the four exclusive:
// whoever turns one on has to remove this mask first.
inline constexpr TerminalMode TerminalMode::MouseTracking{(1u << 3) | (1u << 6) | (1u << 13) | (1u << 23)};
inline constexpr TerminalMode TerminalMode::KittyKeyboard{0x1Fu << 18};
// Bits 0, 7, 15, 17 and 24: 0x1 + 0x80 + 0x8000 + 0x20000 + 0x1000000. Moving one of those five
// modes to another bit means changing this number too.
inline constexpr TerminalMode TerminalMode::Initial{0x01028081};

// ANSI modes (CSI Pm h / l); the value is the mode number.
enum class NamedMode : uint16_t {
  // A number added here must also go into `Mode::from_number` and `name`, and into `mode_bit`,
  // which takes everything but `Insert` for `LineFeedNewLine`.
  Insert = 4,
  LineFeedNewLine = 20,
};

// DEC private modes (CSI ? Pm h / l); the value is the mode number.
enum class NamedPrivateMode : uint16_t {
  CursorKeys = 1,
  ColumnMode = 3,
  Origin = 6,
  LineWrap = 7,
  ReportX10MouseClicks = 9,
  BlinkingCursor = 12,
  ShowCursor = 25,
  ReportMouseClicks = 1000,
  ReportCellMouseMotion = 1002,
  ReportAllMouseMotion = 1003,
  ReportFocusInOut = 1004,
  Utf8Mouse = 1005,
  SgrMouse = 1006,
  AlternateScroll = 1007,
  UrgencyHints = 1042,
  // The one enumerator whose bit has another name: `mode_bit` maps it to `AlternateScreen`.
  SwapScreenAndSetRestoreCursor = 1049,
  BracketedPaste = 2004,
  SyncUpdate = 2026,
  GraphemeCluster = 2027,
};

constexpr std::string_view name(NamedMode m) {
  switch (m) {
    case NamedMode::Insert: return "Insert";
    case NamedMode::LineFeedNewLine: return "LineFeedNewLine";
  }
  // Reached only by a value cast from a number that is no enumerator; the result is then an empty
  // view. With no default in the switch, a compiler can warn about an enumerator left out.
  return {};
}

constexpr std::string_view name(NamedPrivateMode m) {
  switch (m) {
    case NamedPrivateMode::CursorKeys: return "CursorKeys";
    case NamedPrivateMode::ColumnMode: return "ColumnMode";
    case NamedPrivateMode::Origin: return "Origin";
    case NamedPrivateMode::LineWrap: return "LineWrap";
    case NamedPrivateMode::ReportX10MouseClicks: return "ReportX10MouseClicks";
    case NamedPrivateMode::BlinkingCursor: return "BlinkingCursor";
    case NamedPrivateMode::ShowCursor: return "ShowCursor";
    case NamedPrivateMode::ReportMouseClicks: return "ReportMouseClicks";
    case NamedPrivateMode::ReportCellMouseMotion: return "ReportCellMouseMotion";
    case NamedPrivateMode::ReportAllMouseMotion: return "ReportAllMouseMotion";
    case NamedPrivateMode::ReportFocusInOut: return "ReportFocusInOut";
    case NamedPrivateMode::Utf8Mouse: return "Utf8Mouse";
    case NamedPrivateMode::SgrMouse: return "SgrMouse";
    case NamedPrivateMode::AlternateScroll: return "AlternateScroll";
    case NamedPrivateMode::UrgencyHints: return "UrgencyHints";
    case NamedPrivateMode::SwapScreenAndSetRestoreCursor: return "SwapScreenAndSetRestoreCursor";
    case NamedPrivateMode::BracketedPaste: return "BracketedPaste";
    case NamedPrivateMode::SyncUpdate: return "SyncUpdate";
    case NamedPrivateMode::GraphemeCluster: return "GraphemeCluster";
  }
  return {};
}

// `Named(NamedMode)` or `Unknown(number)`.
struct Mode {
  // When true, `number` must be the value of a `NamedMode`, because `named`, `report_mode_value`
  // and the formatter cast it back unchecked. `Named` and `from_number` keep to this; filling the
  // fields by hand may not.
  bool is_named = false;
  uint16_t number = 0;  // the mode number; for an unknown mode the number asked for

  static constexpr Mode Named(NamedMode m) { return {true, uint16_t(m)}; }
  // Does not look at the number: `Unknown(4)` is not equal to `Named(NamedMode::Insert)` and
  // reports 0. Numbers from outside go through `from_number`.
  static constexpr Mode Unknown(uint16_t n) { return {false, n}; }
  // 4 and 20 are named, every other number unknown.
  static constexpr Mode from_number(uint16_t n) {
    return n == 4 || n == 20 ? Named(NamedMode(n)) : Unknown(n);
  }
  constexpr std::optional<NamedMode> named() const {
    return is_named ? std::optional<NamedMode>(NamedMode(number)) : std::nullopt;
  }
  constexpr bool operator==(const Mode&) const = default;
};

// `Named(NamedPrivateMode)` or `Unknown(number)`.
struct PrivateMode {
  bool is_named = false;
  uint16_t number = 0;

  static constexpr PrivateMode Named(NamedPrivateMode m) { return {true, uint16_t(m)}; }
  static constexpr PrivateMode Unknown(uint16_t n) { return {false, n}; }
  // Named exactly for the numbers of NamedPrivateMode; 1001, 1015, 47 and 1047 are unknown.
  static constexpr PrivateMode from_number(uint16_t n) {
    // This list repeats the values of `NamedPrivateMode` by hand. An enumerator missing here would
    // come out as unknown, and so report 0 even with a bit in `mode_bit`.
    switch (n) {
      case 1: case 3: case 6: case 7: case 9: case 12: case 25: case 1000: case 1002: case 1003:
      case 1004: case 1005: case 1006: case 1007: case 1042: case 1049: case 2004: case 2026: case 2027:
        return Named(NamedPrivateMode(n));
      default:
        return Unknown(n);
    }
  }
  constexpr std::optional<NamedPrivateMode> named() const {
    return is_named ? std::optional<NamedPrivateMode>(NamedPrivateMode(number)) : std::nullopt;
  }
  constexpr bool operator==(const PrivateMode&) const = default;
};

// The mode-word bit an ANSI mode sets and reports.
constexpr TerminalMode mode_bit(NamedMode m) {
  return m == NamedMode::Insert ? TerminalMode::Insert : TerminalMode::LineFeedNewLine;
}

// The mode-word bit a private mode sets and reports; none for ColumnMode, BlinkingCursor and
// SyncUpdate, whose state lives outside the word.
constexpr std::optional<TerminalMode> mode_bit(NamedPrivateMode m) {
  // Both the value a query reports and the bit to switch come from this one table. A mode without
  // a bit gives nullopt, which the caller has to test before use.
  switch (m) {
    case NamedPrivateMode::CursorKeys: return TerminalMode::CursorKeys;
    case NamedPrivateMode::Origin: return TerminalMode::Origin;
    case NamedPrivateMode::LineWrap: return TerminalMode::LineWrap;
    case NamedPrivateMode::ReportX10MouseClicks: return TerminalMode::ReportX10MouseClicks;
    case NamedPrivateMode::ShowCursor: return TerminalMode::ShowCursor;
    case NamedPrivateMode::ReportMouseClicks: return TerminalMode::ReportMouseClicks;
    case NamedPrivateMode::ReportCellMouseMotion: return TerminalMode::ReportCellMouseMotion;
    case NamedPrivateMode::ReportAllMouseMotion: return TerminalMode::ReportAllMouseMotion;
    case NamedPrivateMode::ReportFocusInOut: return TerminalMode::ReportFocusInOut;
    case NamedPrivateMode::Utf8Mouse: return TerminalMode::Utf8Mouse;
    case NamedPrivateMode::SgrMouse: return TerminalMode::SgrMouse;
    case NamedPrivateMode::AlternateScroll: return TerminalMode::AlternateScroll;
    case NamedPrivateMode::UrgencyHints: return TerminalMode::UrgencyHints;
    case NamedPrivateMode::SwapScreenAndSetRestoreCursor: return TerminalMode::AlternateScreen;
    case NamedPrivateMode::BracketedPaste: return TerminalMode::BracketedPaste;
    case NamedPrivateMode::GraphemeCluster: return TerminalMode::GraphemeCluster;
    case NamedPrivateMode::ColumnMode:
    case NamedPrivateMode::BlinkingCursor:
    case NamedPrivateMode::SyncUpdate: return std::nullopt;
  }
  return std::nullopt;
}

// DECRQM status values.
inline constexpr uint8_t kModeNotRecognized = 0;
inline constexpr uint8_t kModeSet = 1;
inline constexpr uint8_t kModeReset = 2;

// DECRQM value of an ANSI mode (CSI Ps $ p).
constexpr uint8_t report_mode_value(TerminalMode mode, Mode m) {
  if (!m.is_named) return kModeNotRecognized;
  // The cast is valid because unknown numbers have already returned. With `LineFeedNewLine` set,
  // mode 20 gives 1; without it, 2.
  return mode.contains(mode_bit(NamedMode(m.number))) ? kModeSet : kModeReset;
}

// DECRQM value of a private mode (CSI ? Ps $ p). Unknown numbers report 0 even when they drive a
// sixel bit (80, 1070, 8452); a synchronized update always reports reset.
constexpr uint8_t report_private_mode_value(TerminalMode mode, PrivateMode m, bool cursor_blinking) {
  if (!m.is_named) return kModeNotRecognized;
  switch (NamedPrivateMode(m.number)) {
    // Needs its own case: it has no bit, so the lookup below would answer 2 (reset) instead of 0.
    case NamedPrivateMode::ColumnMode: return kModeNotRecognized;
    case NamedPrivateMode::SyncUpdate: return kModeReset;
    // The blinking state is not in the word, so the caller passes it in.
    case NamedPrivateMode::BlinkingCursor: return cursor_blinking ? kModeSet : kModeReset;
    default: break;
  }
  auto bit = mode_bit(NamedPrivateMode(m.number));
  // `bit` is tested before it is read, so a mode without one reports reset. Example: 1049 maps to
  // bit 12, so a word holding 0x1000 gives 1 and any word without that bit gives 2.
  return bit && mode.contains(*bit) ? kModeSet : kModeReset;
}

}  // namespace kel

// Debug forms used in log texts: Named(SgrMouse), Unknown(80).
template <>
struct fmt::formatter<kel::Mode> : fmt::formatter<std::string_view> {
  // Only `parse` comes from the string_view base; this `format` hides the base's and writes its
  // text straight to the output.
  auto format(const kel::Mode& m, fmt::format_context& ctx) const {
    if (m.is_named) return fmt::format_to(ctx.out(), "Named({})", kel::name(kel::NamedMode(m.number)));
    return fmt::format_to(ctx.out(), "Unknown({})", m.number);
  }
};

template <>
struct fmt::formatter<kel::PrivateMode> : fmt::formatter<std::string_view> {
  // Same form as for `Mode`. A sixel mode such as 80 shows as a bare number even while its bit is
  // in use, since it is not in `NamedPrivateMode`.
  auto format(const kel::PrivateMode& m, fmt::format_context& ctx) const {
    if (m.is_named) return fmt::format_to(ctx.out(), "Named({})", kel::name(kel::NamedPrivateMode(m.number)));
    return fmt::format_to(ctx.out(), "Unknown({})", m.number);
  }
};
