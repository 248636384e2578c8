// Colour values shared by the whole core and the renderer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace kel {

// RGBA, each channel 0 to 1.
using ColorArray = std::array<float, 4>;

// Entries of the resolved palette: 256 indexed colours and the named colours 256 to 268.
inline constexpr size_t kColorCount = 269;

struct ColorRgb {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  constexpr bool operator==(const ColorRgb&) const = default;
};

// The value is also the entry's index in the resolved 269-entry palette.
enum class NamedColor : uint16_t {
  Black = 0,
  Red = 1,
  Green = 2,
  Yellow = 3,
  Blue = 4,
  Magenta = 5,
  Cyan = 6,
  White = 7,
  LightBlack = 8,
  LightRed = 9,
  LightGreen = 10,
  LightYellow = 11,
  LightBlue = 12,
  LightMagenta = 13,
  LightCyan = 14,
  LightWhite = 15,
  Foreground = 256,
  Background = 257,
  Cursor = 258,
  DimBlack = 259,
  DimRed = 260,
  DimGreen = 261,
  DimYellow = 262,
  DimBlue = 263,
  DimMagenta = 264,
  DimCyan = 265,
  DimWhite = 266,
  LightForeground = 267,
  DimForeground = 268,
};

// The colour a cell asks for: a named colour, a direct RGB colour or a palette index.
struct AnsiColor {
  enum class Kind : uint8_t { Named, Spec, Indexed };

  Kind kind = Kind::Named;
  uint8_t index = 0;                                 // Indexed
  uint16_t named = uint16_t(NamedColor::Foreground);  // Named
  ColorRgb rgb{};                                     // Spec

  static constexpr AnsiColor Named(NamedColor n) {
    AnsiColor c;
    c.kind = Kind::Named;
    c.named = uint16_t(n);
    return c;
  }
  static constexpr AnsiColor Spec(ColorRgb v) {
    AnsiColor c;
    c.kind = Kind::Spec;
    c.named = 0;
    c.rgb = v;
    return c;
  }
  static constexpr AnsiColor Indexed(uint8_t i) {
    AnsiColor c;
    c.kind = Kind::Indexed;
    c.named = 0;
    c.index = i;
    return c;
  }

  constexpr bool is_named() const { return kind == Kind::Named; }
  constexpr NamedColor as_named() const { return NamedColor(named); }

  // 32-bit interning key: named 0x01000000|n, palette 0x02000000|i, RGB 0x04000000|rrggbb.
  constexpr uint32_t key() const {
    switch (kind) {
      case Kind::Named: return 0x01000000u | named;
      case Kind::Indexed: return 0x02000000u | index;
      case Kind::Spec: return 0x04000000u | uint32_t(rgb.r) << 16 | uint32_t(rgb.g) << 8 | rgb.b;
    }
    return 0;
  }

  // The colour of a key key() gave; any other tag reads as an RGB colour. Without branches: a
  // stream of new styles mixes the kinds at random.
  static constexpr AnsiColor from_key(uint32_t key) {
    const uint32_t v = key & 0xFFFFFF;
    const uint32_t tag = key >> 24;
    AnsiColor c;
    c.kind = tag == 0x01 ? Kind::Named : tag == 0x02 ? Kind::Indexed : Kind::Spec;
    c.named = uint16_t(c.kind == Kind::Named ? v : 0);
    c.index = uint8_t(c.kind == Kind::Indexed ? v : 0);
    const uint32_t rgb = c.kind == Kind::Spec ? v : 0;
    c.rgb = ColorRgb{uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)};
    return c;
  }

  constexpr bool operator==(const AnsiColor& o) const { return key() == o.key(); }
};

}  // namespace kel

template <>
struct std::hash<kel::AnsiColor> {
  size_t operator()(const kel::AnsiColor& c) const noexcept { return std::hash<uint32_t>{}(c.key()); }
};
