// Fit rules for the icon glyphs of symbol fonts: per code point, how a glyph's box is moved and
// scaled into one cell, or two for icons that may be wide. Pure arithmetic on doubles.
#pragma once

#include <cstdint>
#include <optional>

namespace kel::fonts::nerd_font {

enum class HeightMode : uint8_t { Cell = 0, Icon = 1 };
enum class SizeMode : uint8_t { None = 0, Shrink = 1, Fit = 2, FitCell = 3, Stretch = 4 };
enum class Align : uint8_t { None = 0, Start = 1, End = 2, Center = 3, CenterFirstCell = 4 };

// x from the cell's left edge, y upwards.
struct GlyphBox {
  double width, height, x, y;
};

struct ConstraintMetrics {
  double cell_width;
  double cell_height;
  double cell_bottom;
  double icon_height;       // vertical room of a single-cell icon
  double icon_height_wide;  // vertical room of an icon using more than one cell
  uint32_t cell_width_px;
  uint32_t cell_height_px;
};

struct Constraint {
  std::optional<double> max_aspect;
  double pad_top = 0, pad_left = 0, pad_right = 0, pad_bottom = 0;
  // The glyph's box as a part of its icon set's common box.
  double rel_width = 1, rel_height = 1, rel_x = 0, rel_y = 0;
  HeightMode height = HeightMode::Cell;
  SizeMode size = SizeMode::None;
  Align align_vertical = Align::None;
  Align align_horizontal = Align::None;
  uint8_t max_span = 1;

  GlyphBox constrain(GlyphBox glyph, ConstraintMetrics metrics, uint8_t span) const;
  GlyphBox constrain_inner(GlyphBox glyph, const ConstraintMetrics& metrics, uint8_t span) const;
  // (fx, fy) for a group box of gw x gh over n cells.
  void scale_factors(double gw, double gh, uint32_t n, const ConstraintMetrics& metrics, double& fx,
                     double& fy) const;
};

std::optional<Constraint> get_constraint(uint32_t code_point);

}  // namespace kel::fonts::nerd_font
