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
#include "vt/crosswords/style.hpp"
#include "vt/performer/params.hpp"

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
  // Foreground and Background always carry a colour; UnderlineColor without one clears it.
  std::optional<AnsiColor> color;

  static constexpr Attr of(Kind k) { return Attr{k, std::nullopt}; }
  static constexpr Attr foreground(AnsiColor c) { return Attr{Kind::Foreground, c}; }
  static constexpr Attr background(AnsiColor c) { return Attr{Kind::Background, c}; }
  static constexpr Attr underline_color(std::optional<AnsiColor> c) { return Attr{Kind::UnderlineColor, c}; }

  constexpr bool operator==(const Attr& o) const { return kind == o.kind && color == o.color; }
};

std::string_view name(Attr::Kind kind);
std::string_view name(NamedColor color);

// Applies one attribute to a style. The underline kinds exclude each other, as do the blinks.
void apply_attr(Style& style, const Attr& attr);

namespace sgr_detail {

// Up to Params::kMaxParams groups, addressable by index so colour forms can consume followers.
struct Groups {
  std::array<std::span<const uint16_t>, Params::kMaxParams> items;
  size_t count = 0;
  explicit Groups(const Params& params) {
    for (auto group : params) items[count++] = group;
  }
};

// A colour from the semicolon form (38;5;n / 38;2;r;g;b) starting at group `at`, which holds
// the kind. Consumes groups as it reads them, also when the colour turns out bad.
inline std::optional<AnsiColor> semicolon_color(const Groups& g, size_t& at) {
  if (at >= g.count) return std::nullopt;
  const uint16_t kind = g.items[at++][0];
  if (kind == 5) {
    if (at >= g.count) return std::nullopt;
    const uint16_t n = g.items[at++][0];
    if (n > 255) return std::nullopt;
    return AnsiColor::Indexed(uint8_t(n));
  }
  if (kind == 2) {
    uint8_t rgb[3];
    for (uint8_t& channel : rgb) {
      if (at >= g.count) return std::nullopt;
      const uint16_t v = g.items[at++][0];
      if (v > 255) return std::nullopt;
      channel = uint8_t(v);
    }
    return AnsiColor::Spec(ColorRgb{rgb[0], rgb[1], rgb[2]});
  }
  return std::nullopt;
}

// A colour from the colon form: 38:5:n, 38:2:r:g:b, or with a colour-space id 38:2:id:r:g:b.
inline std::optional<AnsiColor> colon_color(std::span<const uint16_t> group) {
  if (group.size() < 2) return std::nullopt;
  const size_t first = group.size() <= 5 ? 2 : 3;
  const uint16_t kind = group[1];
  if (kind == 5) {
    if (first >= group.size() || group[first] > 255) return std::nullopt;
    return AnsiColor::Indexed(uint8_t(group[first]));
  }
  if (kind == 2) {
    if (first + 3 > group.size()) return std::nullopt;
    const uint16_t r = group[first], g = group[first + 1], b = group[first + 2];
    if (r > 255 || g > 255 || b > 255) return std::nullopt;
    return AnsiColor::Spec(ColorRgb{uint8_t(r), uint8_t(g), uint8_t(b)});
  }
  return std::nullopt;
}

// The attribute of a group of one value; none for a value without a meaning.
inline std::optional<Attr> single(uint16_t v) {
  using K = Attr::Kind;
  switch (v) {
    case 0: return Attr::of(K::Reset);
    case 1: return Attr::of(K::Bold);
    case 2: return Attr::of(K::Dim);
    case 3: return Attr::of(K::Italic);
    case 4: return Attr::of(K::Underline);
    case 5: return Attr::of(K::BlinkSlow);
    case 6: return Attr::of(K::BlinkFast);
    case 7: return Attr::of(K::Reverse);
    case 8: return Attr::of(K::Hidden);
    case 9: return Attr::of(K::Strike);
    case 21: return Attr::of(K::CancelBold);
    case 22: return Attr::of(K::CancelBoldDim);
    case 23: return Attr::of(K::CancelItalic);
    case 24: return Attr::of(K::CancelUnderline);
    case 25: return Attr::of(K::CancelBlink);
    case 27: return Attr::of(K::CancelReverse);
    case 28: return Attr::of(K::CancelHidden);
    case 29: return Attr::of(K::CancelStrike);
    case 39: return Attr::foreground(AnsiColor::Named(NamedColor::Foreground));
    case 49: return Attr::background(AnsiColor::Named(NamedColor::Background));
    case 59: return Attr::underline_color(std::nullopt);
    default: break;
  }
  if (v >= 30 && v <= 37) return Attr::foreground(AnsiColor::Named(NamedColor(v - 30)));
  if (v >= 40 && v <= 47) return Attr::background(AnsiColor::Named(NamedColor(v - 40)));
  if (v >= 90 && v <= 97) return Attr::foreground(AnsiColor::Named(NamedColor(v - 90 + 8)));
  if (v >= 100 && v <= 107) return Attr::background(AnsiColor::Named(NamedColor(v - 100 + 8)));
  return std::nullopt;
}

inline std::optional<Attr> with_color(uint16_t introducer, std::optional<AnsiColor> c) {
  if (!c) return std::nullopt;
  if (introducer == 38) return Attr::foreground(*c);
  if (introducer == 48) return Attr::background(*c);
  return Attr::underline_color(*c);
}

inline std::optional<Attr> underline_style(std::span<const uint16_t> group) {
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

void log_bad_group(const Params& params);

}  // namespace sgr_detail

// Walks every group of a CSI ... m sequence and hands each good one to
// `handler.terminal_attribute(Attr)` at once; a bad group is logged and skipped.
template <class Handler>
void attrs_from_sgr_parameters(const Params& params, Handler& handler) {
  using namespace sgr_detail;
  const Groups g(params);
  size_t at = 0;
  while (at < g.count) {
    const auto group = g.items[at++];
    const uint16_t first = group[0];
    std::optional<Attr> attr;
    if (group.size() == 1) {
      if (first == 38 || first == 48 || first == 58) {
        attr = with_color(first, semicolon_color(g, at));
      } else {
        attr = single(first);
      }
    } else if (first == 4) {
      attr = underline_style(group);
    } else if (first == 38 || first == 48 || first == 58) {
      attr = with_color(first, colon_color(group));
    }
    if (attr) {
      handler.terminal_attribute(*attr);
    } else {
      log_bad_group(params);
    }
  }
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
    if (a.kind == K::Foreground || a.kind == K::Background) {
      return fmt::format_to(ctx.out(), "{}({})", kel::name(a.kind), *a.color);
    }
    if (a.kind == K::UnderlineColor) {
      if (!a.color) return fmt::format_to(ctx.out(), "UnderlineColor(None)");
      return fmt::format_to(ctx.out(), "UnderlineColor(Some({}))", *a.color);
    }
    return fmt::format_to(ctx.out(), "{}", kel::name(a.kind));
  }
};
