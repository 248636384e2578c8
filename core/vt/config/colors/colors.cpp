/*
 * Parses hexadecimal colour texts and resolves a theme into the palette. List::from runs
 * fill_named for the entries the theme decides, then fills 16 to 255 from the fixed formula. A dim
 * or light foreground entry the theme leaves out is derived by way of 8-bit channels: to_rgb8, mul
 * when it is dimmed, then from_rgb8. Derived entries therefore sit on whole 8-bit steps and have
 * alpha 1.
 */
#include "vt/config/colors/colors.hpp"

#include <algorithm>
#include <cmath>

#include "support/log.hpp"

namespace kel {

namespace {

struct RgbDebug {
  ColorRgb c;
};

}  // namespace
}  // namespace kel

// The specialisation has to stand outside kel, which is why the namespace is closed above and
// opened again below.
template <>
struct fmt::formatter<kel::RgbDebug> : fmt::formatter<std::string_view> {
  auto format(const kel::RgbDebug& d, fmt::format_context& ctx) const {
    return fmt::format_to(ctx.out(), "ColorRgb {{ r: {}, g: {}, b: {} }}", d.c.r, d.c.g, d.c.b);
  }
};

namespace kel {

// Characters are checked before the length, so "#12G" reports the invalid character, not the size.
// One leading '#' is dropped; "##12345" then still has six characters, and the search for '#'
// rejects it.
ColorBuilder::Result ColorBuilder::from_hex(std::string_view text, bool normalise) {
  for (char c : text) {
    if (c != '#' && hex_value(c) < 0) return {std::nullopt, kHexInvalidCharacter};
  }
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
  // After the check above only '#' can be a non-digit; one anywhere but the front is a size error.
  if ((digits.size() != 6 && digits.size() != 8) || digits.find('#') != std::string_view::npos) {
    return {std::nullopt, kHexInvalidSize};
  }
  auto pair = [&](size_t i) { return double(hex_value(digits[i]) * 16 + hex_value(digits[i + 1])); };
  ColorBuilder b;
  // Alpha is divided by 255 whatever `normalise` says: "80" gives 128 / 255, about 0.5.
  b.a = digits.size() == 8 ? pair(6) / 255.0 : 1.0;
  b.r = pair(0);
  b.g = pair(2);
  b.b = pair(4);
  if (normalise) {
    b.r /= 255.0;
    b.g /= 255.0;
    b.b /= 255.0;
  }
  return {b, {}};
}

// The cast only reuses the switch below, which picks an address and writes nothing.
const ColorArray* Colors::ansi(size_t i) const { return const_cast<Colors*>(this)->ansi(i); }

ColorArray* Colors::ansi(size_t i) {
  switch (i) {
    case 0: return &black;
    case 1: return &red;
    case 2: return &green;
    case 3: return &yellow;
    case 4: return &blue;
    case 5: return &magenta;
    case 6: return &cyan;
    case 7: return &white;
    case 8: return &light_black;
    case 9: return &light_red;
    case 10: return &light_green;
    case 11: return &light_yellow;
    case 12: return &light_blue;
    case 13: return &light_magenta;
    case 14: return &light_cyan;
    case 15: return &light_white;
    default: return nullptr;
  }
}

const std::optional<ColorArray>& Colors::dim(size_t i) const {
  // Static because a reference to it is returned and must outlive the call.
  static const std::optional<ColorArray> none;
  switch (i) {
    case 0: return dim_black;
    case 1: return dim_red;
    case 2: return dim_green;
    case 3: return dim_yellow;
    case 4: return dim_blue;
    case 5: return dim_magenta;
    case 6: return dim_cyan;
    case 7: return dim_white;
    default: return none;
  }
}

namespace {

// Out-of-range and NaN inputs land inside 0..255 instead of being undefined conversions.
uint8_t clamp_to_u8(float v) {
  // Written as a negation so that NaN, which fails every comparison, also returns 0.
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return uint8_t(v);
}

}  // namespace

// With factor 0.66, {57, 58, 61} becomes 37.62, 38.28, 40.26 and is cut to {37, 38, 40}.
ColorRgb mul(ColorRgb c, float factor) {
  ColorRgb out{clamp_to_u8(float(c.r) * factor), clamp_to_u8(float(c.g) * factor),
               clamp_to_u8(float(c.b) * factor)};
  log::trace("Scaling ColorRgb by {} from {} to {}", factor, RgbDebug{c}, RgbDebug{out});
  return out;
}

ColorRgb to_rgb8(const ColorArray& c) {
  return {clamp_to_u8(c[0] * 255.0f), clamp_to_u8(c[1] * 255.0f), clamp_to_u8(c[2] * 255.0f)};
}

ColorArray from_rgb8(ColorRgb c) { return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1.0f}; }

void List::fill_named(const Colors& colors) {
  // These must be filled first: the dim loop below reads entries 0 to 7.
  for (size_t i = 0; i < 16; ++i) entries[i] = *colors.ansi(i);
  entries[size_t(NamedColor::Foreground)] = colors.foreground;
  entries[size_t(NamedColor::Background)] = colors.background;
  for (size_t i = 0; i < 8; ++i) {
    const auto& explicit_dim = colors.dim(i);
    // Adding i relies on the Dim names following ANSI order: 259 + 1 is DimRed.
    entries[size_t(NamedColor::DimBlack) + i] =
        explicit_dim ? *explicit_dim : from_rgb8(mul(to_rgb8(entries[i]), kDimFactor));
  }
  entries[size_t(NamedColor::LightForeground)] =
      colors.light_foreground ? *colors.light_foreground : from_rgb8(to_rgb8(colors.foreground));
  entries[size_t(NamedColor::DimForeground)] =
      colors.dim_foreground ? *colors.dim_foreground : from_rgb8(mul(to_rgb8(colors.foreground), kDimFactor));
}

List List::from(const Colors& colors) {
  List list;
  list.fill_named(colors);
  // The counter is wider than uint8_t, which would wrap after 255 and never end the loop.
  for (unsigned i = 16; i < 256; ++i) list.entries[i] = from_rgb8(fixed_palette_rgb(uint8_t(i)));
  return list;
}

}  // namespace kel
