// The colour theme (`Colors`) with its built-in defaults, the parser of hexadecimal colour texts
// and the resolved 269-entry palette (`List`) that cells and the renderer look colours up in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "support/hex.hpp"
#include "vt/crosswords/color.hpp"

namespace kel {

using ColorArrayF64 = std::array<double, 4>;
// Factor applied to a base colour to derive its dim variant when the theme gives none.
inline constexpr float kDimFactor = 0.66f;

// A parsed colour text. Channels are 0..1 when normalised, 0..255 otherwise; `a` is always 0..1.
struct ColorBuilder {
  double r = 0;
  double g = 0;
  double b = 0;
  double a = 1;

  struct Result;
  // Accepts an optional leading '#' followed by exactly 6 or 8 hex digits (RRGGBB or RRGGBBAA).
  static Result from_hex(std::string_view text, bool normalise);

  // Narrowed to 32-bit floats, for a normalised builder.
  constexpr ColorArray to_arr() const { return {float(r), float(g), float(b), float(a)}; }
  constexpr bool operator==(const ColorBuilder&) const = default;
};

struct ColorBuilder::Result {
  std::optional<ColorBuilder> color;
  std::string_view error;  // one of the texts below when `color` is absent
  explicit operator bool() const { return color.has_value(); }
};

inline constexpr std::string_view kHexInvalidCharacter = "Error: Character is not valid";
inline constexpr std::string_view kHexInvalidSize = "Error: Hex String size is not valid";
inline constexpr std::string_view kHexNotConvertible = "Error: Invalid string, not able to convert";

namespace detail {
// A fixed, valid "#RRGGBB" literal as normalised floats (double division, then narrowed), which is
// what from_hex gives for it; lets the defaults be constants.
constexpr ColorArray hex(std::string_view t) {
  auto pair = [&](size_t i) { return double(hex_value(t[i]) * 16 + hex_value(t[i + 1])) / 255.0; };
  return {float(pair(1)), float(pair(3)), float(pair(5)), 1.0f};
}
inline constexpr ColorArray kWhite{1.0f, 1.0f, 1.0f, 1.0f};
}  // namespace detail

// The theme. Field order is the order the theme travels in; the auxiliary colours are not read by
// the terminal core, they ride along for the renderer and the app.
struct Colors {
  ColorArray background = detail::hex("#0F0D0E");
  ColorArrayF64 background_f64{0x0F / 255.0, 0x0D / 255.0, 0x0E / 255.0, 1.0};
  ColorArray foreground = detail::kWhite;
  ColorArray blue = detail::hex("#2D9AFF");
  ColorArray green = detail::hex("#2AD947");
  ColorArray red = detail::hex("#FF1261");
  ColorArray yellow = detail::hex("#FCBA28");
  ColorArray auxiliary_1 = detail::kWhite;
  ColorArray cursor = detail::hex("#F712FF");
  ColorArray auxiliary_2 = detail::hex("#12D0FF");
  ColorArray black = detail::hex("#393A3D");
  ColorArray cyan = detail::hex("#17D5DF");
  ColorArray magenta = detail::hex("#DD30FF");
  ColorArray auxiliary_3 = detail::hex("#424040");
  ColorArray white = detail::hex("#E7E7E7");
  ColorArray light_black = detail::hex("#6B6B6B");
  ColorArray light_blue = detail::hex("#82B8C8");
  ColorArray light_cyan = detail::hex("#93D3C3");
  ColorArray light_green = detail::hex("#AAC474");
  ColorArray light_magenta = detail::hex("#C28CB8");
  ColorArray light_red = detail::hex("#C55555");
  ColorArray light_white = detail::hex("#F8F8F8");
  ColorArray light_yellow = detail::hex("#FECA88");
  ColorArray selection_background = detail::hex("#1C191A");
  ColorArray selection_foreground = detail::hex("#44C9F0");
  ColorArray auxiliary_4 = detail::hex("#292527");
  ColorArray auxiliary_5 = detail::hex("#44C9F0");
  ColorArray auxiliary_6 = detail::hex("#44C9F0");
  ColorArray auxiliary_7 = detail::kWhite;
  ColorArray auxiliary_8 = detail::hex("#E6A003");
  ColorArray auxiliary_9 = detail::kWhite;
  ColorArray auxiliary_10 = detail::hex("#181818");
  ColorArray auxiliary_11 = detail::hex("#F4BF75");
  std::optional<ColorArray> dim_black;
  std::optional<ColorArray> dim_blue;
  std::optional<ColorArray> dim_cyan;
  std::optional<ColorArray> dim_foreground;
  std::optional<ColorArray> dim_green;
  std::optional<ColorArray> dim_magenta;
  std::optional<ColorArray> dim_red;
  std::optional<ColorArray> dim_white;
  std::optional<ColorArray> dim_yellow;
  std::optional<ColorArray> light_foreground;

  // The built-in theme (the same as a value-initialised Colors).
  static constexpr Colors defaults() { return Colors{}; }

  // ANSI colour 0..15 (black .. light_white); nullptr for any other index.
  const ColorArray* ansi(size_t i) const;
  ColorArray* ansi(size_t i);
  // The explicit dim colour of ANSI colour 0..7, if the theme gives one.
  const std::optional<ColorArray>& dim(size_t i) const;

  bool operator==(const Colors&) const = default;
};

// Each channel × factor, limited to 0..255 and truncated.
ColorRgb mul(ColorRgb c, float factor);

// A float colour to 8 bits per channel: channel × 255 as f32, truncated toward zero, within 0..255.
ColorRgb to_rgb8(const ColorArray& c);
// Back to floats (channel / 255) with alpha 1.
ColorArray from_rgb8(ColorRgb c);

// The resolved palette: 0-15 ANSI, 16-231 the 6x6x6 cube, 232-255 the grey ramp, 256-268 the rest
// of NamedColor. Entry 258 (Cursor) is never filled: the cursor colour comes from elsewhere.
struct List {
  std::array<ColorArray, kColorCount> entries{};

  static List from(const Colors& colors);
  // First step of `from`: the entries that come from the theme (0-15, 256-268).
  void fill_named(const Colors& colors);

  const ColorArray& operator[](size_t i) const { return entries[i]; }
  ColorArray& operator[](size_t i) { return entries[i]; }
  const ColorArray& operator[](NamedColor n) const { return entries[size_t(n)]; }
  bool operator==(const List&) const = default;
};

// Channel level k (0..5) of the 256-colour cube: 0, 95, 135, 175, 215, 255.
constexpr uint8_t cube_level(unsigned k) { return k == 0 ? 0 : uint8_t(55 + 40 * k); }
// Palette index 16..255 as 8-bit RGB (cube or grey ramp); index < 16 has no fixed value.
constexpr ColorRgb fixed_palette_rgb(uint8_t index) {
  if (index >= 232) {
    uint8_t v = uint8_t(8 + 10 * (index - 232));
    return {v, v, v};
  }
  unsigned v = index >= 16 ? index - 16u : 0u;
  return {cube_level(v / 36), cube_level(v / 6 % 6), cube_level(v % 6)};
}

}  // namespace kel
