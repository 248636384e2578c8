// The process-wide colour theme that cell colours handed to the app are resolved against, and the
// conversion of a terminal colour into the interface's colour record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "vt/config/colors/colors.hpp"
#include "vt/crosswords/color.hpp"

namespace kel {

// The interface's colour record (field for field what the app receives).
struct KelColor {
  static constexpr uint8_t kNamed = 0;
  static constexpr uint8_t kPalette = 1;
  static constexpr uint8_t kRgb = 2;
  static constexpr uint8_t kDefault = 3;  // nothing resolved

  uint8_t kind = kDefault;
  uint16_t value = 0;  // the named-colour number (kNamed) or palette index (kPalette), else 0
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  constexpr bool operator==(const KelColor&) const = default;
};

// 19 RGB triples: ANSI 0-15, foreground, background, cursor.
inline constexpr size_t kThemeRgbBytes = 57;

// The default theme with the 19 colours of `rgb` (kThemeRgbBytes bytes) put in; every other entry
// keeps its default. Null gives the default theme.
Colors colors_from_rgb(const uint8_t* rgb);

// Replaces the process-wide theme with colors_from_rgb(rgb); null restores the defaults.
void set_theme_colors(const uint8_t* rgb);

// A copy of the current theme.
Colors theme_colors();

// Counts the theme's replacements, for those who keep colours resolved against it.
uint64_t theme_generation();

// A theme channel to a byte: clamped to 0..1, × 255, rounded half away from zero.
uint8_t round_channel(float c);
// r in bits 0-7, g in 8-15, b in 16-23 of the rounded channels.
uint32_t arr_rgb(const ColorArray& c);

// A terminal colour resolved against the theme.
KelColor color_to_c(AnsiColor color);

// Colour overrides set by escape sequences, indexed like the palette (0-255, then 256-268).
using ColorOverrides = std::span<const std::optional<ColorArray>, kColorCount>;

// An override of the colour when one is set (channels truncated), else color_to_c.
KelColor resolve_cell_color(AnsiColor color, ColorOverrides overrides);

}  // namespace kel
