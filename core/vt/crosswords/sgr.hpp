// Select Graphic Rendition: parameter groups of CSI ... m become attributes, which change the
// style the cursor writes into new cells. The style is interned lazily by the next write, so a
// burst of SGR changes costs one style-table probe, not one per attribute or per character.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "support/log.hpp"
#include "vt/crosswords/color.hpp"
#include "vt/crosswords/grid.hpp"
#include "vt/crosswords/style.hpp"

namespace kel {

// One SGR attribute. The order of the kinds is their numeric tag.
struct Attr {
  enum class Kind : uint8_t {
    Reset,
    Bold,
    Dim,
    Italic,
    Underline,
    DoubleUnderline,
    Undercurl,
    DottedUnderline,
    DashedUnderline,
    BlinkSlow,
    BlinkFast,
    Reverse,
    Hidden,
    Strike,
    CancelBold,
    CancelBoldDim,
    CancelItalic,
    CancelUnderline,
    CancelBlink,
    CancelReverse,
    CancelHidden,
    CancelStrike,
    Foreground,
    Background,
    UnderlineColor,
  };

  Kind kind = Kind::Reset;
  // The colour of Foreground, Background and UnderlineColor as its 32-bit key (AnsiColor::key());
  // 0 for none. One word, so attributes pass in registers on the hot path.
  uint32_t color_key = 0;

  static constexpr Attr of(Kind k) { return Attr{k, 0}; }
  static constexpr Attr foreground(AnsiColor c) { return Attr{Kind::Foreground, c.key()}; }
  static constexpr Attr background(AnsiColor c) { return Attr{Kind::Background, c.key()}; }
  static constexpr Attr underline_color(std::optional<AnsiColor> c) {
    return Attr{Kind::UnderlineColor, c ? c->key() : 0};
  }

  // The colour a key stands for; none for 0.
  static constexpr std::optional<AnsiColor> color_of(uint32_t key) {
    switch (key >> 24) {
      case 0x01:
      case 0x02:
      case 0x04: return AnsiColor::from_key(key);
      default: return std::nullopt;
    }
  }
  constexpr std::optional<AnsiColor> color() const { return color_of(color_key); }

  constexpr bool operator==(const Attr&) const = default;
};

namespace sgr_detail {
constexpr uint32_t named_key(uint32_t n) { return 0x01000000u | n; }
constexpr uint32_t indexed_key(uint32_t i) { return 0x02000000u | i; }
constexpr uint32_t rgb_key(uint32_t r, uint32_t g, uint32_t b) { return 0x04000000u | r << 16 | g << 8 | b; }
}  // namespace sgr_detail

std::string_view name(Attr::Kind kind);
std::string_view name(NamedColor color);

namespace sgr_detail {

// What an attribute without a colour does to a pen (a StyleKey): word = word & keep | set. A
// table of these leaves no branch on the attribute's kind.
struct PenEdit {
  uint64_t keep_lo = ~uint64_t(0);
  uint64_t set_lo = 0;
  uint64_t keep_hi = ~uint64_t(0);
  uint64_t set_hi = 0;
};

constexpr PenEdit flag_edit(uint16_t clear, uint16_t set) {
  return PenEdit{~uint64_t(0), 0, ~(uint64_t(clear | set) << 32), uint64_t(set) << 32};
}

// The underline kinds exclude each other, as do the blinks.
constexpr PenEdit pen_edit(Attr::Kind kind) {
  using K = Attr::Kind;
  namespace f = style_flags;
  switch (kind) {
    case K::Reset: return PenEdit{0, StyleSet::kDefaultKey.lo, 0, StyleSet::kDefaultKey.hi};
    case K::Bold: return flag_edit(0, f::kBold);
    case K::Dim: return flag_edit(0, f::kDim);
    case K::Italic: return flag_edit(0, f::kItalic);
    case K::Underline: return flag_edit(f::kAllUnderlines, f::kUnderline);
    case K::DoubleUnderline: return flag_edit(f::kAllUnderlines, f::kDoubleUnderline);
    case K::Undercurl: return flag_edit(f::kAllUnderlines, f::kCurlyUnderline);
    case K::DottedUnderline: return flag_edit(f::kAllUnderlines, f::kDottedUnderline);
    case K::DashedUnderline: return flag_edit(f::kAllUnderlines, f::kDashedUnderline);
    case K::BlinkSlow: return flag_edit(f::kAllBlinks, f::kSlowBlink);
    case K::BlinkFast: return flag_edit(f::kAllBlinks, f::kFastBlink);
    case K::Reverse: return flag_edit(0, f::kReverse);
    case K::Hidden: return flag_edit(0, f::kHidden);
    case K::Strike: return flag_edit(0, f::kStrikeout);
    case K::CancelBold: return flag_edit(f::kBold, 0);
    case K::CancelBoldDim: return flag_edit(f::kBold | f::kDim, 0);
    case K::CancelItalic: return flag_edit(f::kItalic, 0);
    case K::CancelUnderline: return flag_edit(f::kAllUnderlines, 0);
    case K::CancelBlink: return flag_edit(f::kAllBlinks, 0);
    case K::CancelReverse: return flag_edit(f::kReverse, 0);
    case K::CancelHidden: return flag_edit(f::kHidden, 0);
    case K::CancelStrike: return flag_edit(f::kStrikeout, 0);
    default: return PenEdit{};  // the colours carry a value
  }
}

// Every kind before the colours, by its tag.
inline constexpr auto kPenEdits = [] {
  std::array<PenEdit, size_t(Attr::Kind::Foreground)> edits{};
  for (size_t k = 0; k < edits.size(); ++k) edits[k] = pen_edit(Attr::Kind(k));
  return edits;
}();

inline void apply_edit(StyleKey& pen, const PenEdit& e) {
  pen.lo = (pen.lo & e.keep_lo) | e.set_lo;
  pen.hi = (pen.hi & e.keep_hi) | e.set_hi;
}

}  // namespace sgr_detail

// Applies one attribute to a pen, the key of the style it stands for (StyleKey's layout).
inline void apply_attr(StyleKey& pen, Attr attr) {
  using K = Attr::Kind;
  constexpr uint64_t kHigh = 0xFFFFFFFF00000000ull;
  switch (attr.kind) {
    case K::Foreground: pen.lo = (pen.lo & kHigh) | attr.color_key; break;
    case K::Background: pen.lo = (pen.lo & ~kHigh) | uint64_t(attr.color_key) << 32; break;
    case K::UnderlineColor:
      pen.hi = (pen.hi & kHigh) | (attr.color_key == 0 ? 0 : attr.color_key + Style::kUnderlineKeyOffset);
      break;
    default: sgr_detail::apply_edit(pen, sgr_detail::kPenEdits[size_t(attr.kind)]);
  }
}

// What Crosswords::terminal_attribute does to the cursor, without its trace line: the handler for
// when nobody traces.
struct PenWriter {
  Cursor& cursor;
  void terminal_attribute(Attr attr) {
    apply_attr(cursor.pen, attr);
    if (attr.kind == Attr::Kind::Reset) {
      // The default style is always id 0: the reset after each coloured run needs no probe.
      cursor.template_cell = cursor.template_cell.with_style_id(0);
      cursor.style_dirty = false;
    } else {
      cursor.style_dirty = true;
    }
  }
};

namespace sgr_detail {

// A colour key from the semicolon form (38;5;n / 38;2;r;g;b): `next()` hands over the value of
// each group after the introducer in turn, consuming it, and -1 past the last. Groups are consumed
// as they are read, also when the colour turns out bad (0).
template <class Next>
inline uint32_t semicolon_color(Next next) {
  const int32_t kind = next();
  if (kind == 5) {
    const uint32_t n = uint32_t(next());
    return n > 255 ? 0 : indexed_key(n);
  }
  if (kind == 2) {
    // Built as the channels arrive, so that no channel is held while the next is read.
    uint32_t key = rgb_key(0, 0, 0) >> 24;
    for (int i = 0; i < 3; ++i) {
      const uint32_t channel = uint32_t(next());  // -1 is out of range too
      if (channel > 255) return 0;
      key = key << 8 | channel;
    }
    return key;
  }
  return 0;
}

// A colour key from the colon form: 38:5:n, 38:2:r:g:b, or with a colour-space id 38:2:id:r:g:b;
// 0 when bad.
inline uint32_t colon_color(std::span<const uint16_t> group) {
  if (group.size() < 2) return 0;
  const size_t first = group.size() <= 5 ? 2 : 3;
  const uint16_t kind = group[1];
  if (kind == 5) {
    if (first >= group.size() || group[first] > 255) return 0;
    return indexed_key(group[first]);
  }
  if (kind == 2) {
    if (first + 3 > group.size()) return 0;
    const uint32_t r = group[first], g = group[first + 1], b = group[first + 2];
    if (r > 255 || g > 255 || b > 255) return 0;
    return rgb_key(r, g, b);
  }
  return 0;
}

// The attribute kind of a group of one value below 30; -1 for a value without a meaning.
inline constexpr int8_t kLowKinds[30] = {
    int8_t(Attr::Kind::Reset),         int8_t(Attr::Kind::Bold),          int8_t(Attr::Kind::Dim),
    int8_t(Attr::Kind::Italic),        int8_t(Attr::Kind::Underline),     int8_t(Attr::Kind::BlinkSlow),
    int8_t(Attr::Kind::BlinkFast),     int8_t(Attr::Kind::Reverse),       int8_t(Attr::Kind::Hidden),
    int8_t(Attr::Kind::Strike),        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    int8_t(Attr::Kind::CancelBold),    int8_t(Attr::Kind::CancelBoldDim), int8_t(Attr::Kind::CancelItalic),
    int8_t(Attr::Kind::CancelUnderline), int8_t(Attr::Kind::CancelBlink), -1,
    int8_t(Attr::Kind::CancelReverse), int8_t(Attr::Kind::CancelHidden),  int8_t(Attr::Kind::CancelStrike),
};

// The colour attribute an introducer (38, 48, 58) sets.
constexpr Attr::Kind color_kind(uint16_t introducer) {
  return introducer == 38 ? Attr::Kind::Foreground
         : introducer == 48 ? Attr::Kind::Background
                            : Attr::Kind::UnderlineColor;
}

inline Attr underline_style(std::span<const uint16_t> group) {
  using K = Attr::Kind;
  if (group.size() != 2) return Attr::of(K::Underline);
  switch (group[1]) {
    case 0: return Attr::of(K::CancelUnderline);
    case 2: return Attr::of(K::DoubleUnderline);
    case 3: return Attr::of(K::Undercurl);
    case 4: return Attr::of(K::DottedUnderline);
    case 5: return Attr::of(K::DashedUnderline);
    default: return Attr::of(K::Underline);
  }
}

// What a group of one value does to the pen: an edit (a reset also gives the template style id 0),
// the start of a colour read from the groups after it, or nothing known.
enum class Single : uint8_t { Edit, Reset, Colour, Bad };

// Every value with a meaning as a single group is below this.
inline constexpr uint32_t kSingleLimit = 108;

// Set in the pen by the table's reset and kept by every other edit, so that a loop learns whether
// a reset came without a flag of its own; stripped before the pen is stored. No style uses the bit.
inline constexpr uint64_t kResetMark = uint64_t(1) << 62;

struct SingleSgr {
  Single kind = Single::Bad;
  // For a colour, the keep masks leave room for its key: the low or high half of lo, or the low
  // half of hi.
  PenEdit edit;
};

constexpr SingleSgr single_sgr(uint32_t v) {
  constexpr uint64_t kHigh = 0xFFFFFFFF00000000ull;
  constexpr uint64_t kAll = ~uint64_t(0);
  const auto fg = [](uint32_t n) { return SingleSgr{Single::Edit, {kHigh, named_key(n), kAll, 0}}; };
  const auto bg = [](uint32_t n) { return SingleSgr{Single::Edit, {~kHigh, uint64_t(named_key(n)) << 32, kAll, 0}}; };
  if (v == 0) {
    PenEdit reset = pen_edit(Attr::Kind::Reset);
    reset.set_hi |= kResetMark;
    return {Single::Reset, reset};
  }
  if (v < 30) return kLowKinds[v] < 0 ? SingleSgr{} : SingleSgr{Single::Edit, pen_edit(Attr::Kind(kLowKinds[v]))};
  if (v <= 37) return fg(v - 30);
  if (v == 38) return {Single::Colour, {kHigh, 0, kAll, 0}};
  if (v == 39) return fg(uint32_t(NamedColor::Foreground));
  if (v <= 47) return bg(v - 40);
  if (v == 48) return {Single::Colour, {~kHigh, 0, kAll, 0}};
  if (v == 49) return bg(uint32_t(NamedColor::Background));
  if (v == 58) return {Single::Colour, {kAll, 0, kHigh, 0}};
  if (v == 59) return {Single::Edit, {kAll, 0, kHigh, 0}};
  if (v >= 90 && v <= 97) return fg(v - 90 + 8);
  if (v >= 100 && v < kSingleLimit) return bg(v - 100 + 8);
  return {};
}

// Indexed by the value, the last entry standing for every value from kSingleLimit on.
inline constexpr auto kSingleKinds = [] {
  std::array<Single, kSingleLimit + 1> kinds{};
  for (uint32_t v = 0; v < kinds.size(); ++v) kinds[v] = single_sgr(v).kind;
  return kinds;
}();
inline constexpr auto kSingleEdits = [] {
  std::array<PenEdit, kSingleLimit> edits{};
  for (uint32_t v = 0; v < edits.size(); ++v) edits[v] = single_sgr(v).edit;
  return edits;
}();

// A colour key put where `target` (the entry of 38, 48 or 58) keeps room for it, with no branch
// on which.
constexpr PenEdit color_edit(const PenEdit& target, uint32_t key) {
  return PenEdit{target.keep_lo, (uint64_t(key) * 0x100000001ull) & ~target.keep_lo, target.keep_hi,
                 uint64_t(key + Style::kUnderlineKeyOffset) & ~target.keep_hi};
}

// Applies to `pen` the group of one value `x`, a colour's values read by `next` as semicolon_color
// does; Bad, with the pen untouched, when the group is bad. An edit is applied from the table
// itself, so that the caller's loop holds no copy of it.
template <class Next>
[[gnu::always_inline]] inline Single single_group(uint32_t x, Next next, StyleKey& pen) {
  const Single kind = kSingleKinds[std::min(x, kSingleLimit)];
  if (kind == Single::Bad) return kind;
  const PenEdit& e = kSingleEdits[x];
  if (kind == Single::Colour) {
    const uint32_t key = semicolon_color(next);
    if (key == 0) return Single::Bad;
    apply_edit(pen, color_edit(e, key));
  } else {
    apply_edit(pen, e);
  }
  return kind;
}

}  // namespace sgr_detail

// sgr_to_pen for groups of one value each while every group is good: false at the first bad one
// (or at a value -2, one the caller could not read), with the cursor untouched, so that sgr_to_pen
// walks them again and logs. `next()` hands over the values in turn, and -1 past the last.
template <class Next>
[[gnu::always_inline]] inline bool sgr_to_pen_unlogged(Next next, Cursor& cursor) {
  using namespace sgr_detail;
  int32_t x = next();
  if (x < 0) return x == -1;  // no group: nothing changes
  // No flags carried through the loop: whether a reset came is kept in the pen (kResetMark), and
  // only the last group's kind decides the dirty flag.
  StyleKey pen = cursor.pen;
  Single kind;
  do {
    kind = single_group(uint32_t(x), next, pen);
    if (kind == Single::Bad) return false;
  } while ((x = next()) >= 0);
  if (x != -1) return false;
  const bool reset = (pen.hi & kResetMark) != 0;
  pen.hi &= ~kResetMark;
  cursor.pen = pen;
  if (reset) cursor.template_cell = cursor.template_cell.with_style_id(0);
  cursor.style_dirty = kind != Single::Reset;
  return true;
}

}  // namespace kel

template <>
struct fmt::formatter<kel::AnsiColor> : fmt::formatter<std::string_view> {
  auto format(const kel::AnsiColor& c, fmt::format_context& ctx) const {
    switch (c.kind) {
      case kel::AnsiColor::Kind::Named: return fmt::format_to(ctx.out(), "Named({})", kel::name(c.as_named()));
      case kel::AnsiColor::Kind::Indexed: return fmt::format_to(ctx.out(), "Indexed({})", c.index);
      case kel::AnsiColor::Kind::Spec:
        return fmt::format_to(ctx.out(), "Spec(Rgb {{ r: {}, g: {}, b: {} }})", c.rgb.r, c.rgb.g, c.rgb.b);
    }
    return ctx.out();
  }
};

// Debug form used in the trace log: Bold, Foreground(Indexed(196)), UnderlineColor(None).
template <>
struct fmt::formatter<kel::Attr> : fmt::formatter<std::string_view> {
  auto format(const kel::Attr& a, fmt::format_context& ctx) const {
    using K = kel::Attr::Kind;
    const auto color = a.color();
    if (a.kind == K::Foreground || a.kind == K::Background) {
      return fmt::format_to(ctx.out(), "{}({})", kel::name(a.kind), *color);
    }
    if (a.kind == K::UnderlineColor) {
      if (!color) return fmt::format_to(ctx.out(), "UnderlineColor(None)");
      return fmt::format_to(ctx.out(), "UnderlineColor(Some({}))", *color);
    }
    return fmt::format_to(ctx.out(), "{}", kel::name(a.kind));
  }
};
