// Box-drawing and block characters drawn from geometry rather than a font, so lines meet across
// cells whatever font the pane uses.
#pragma once

#include <QPainterPath>
#include <QRect>
#include <QRectF>

#include <cstdint>
#include <vector>

namespace orvanel {

struct CellArt {
  std::vector<QRectF> rects;  // filled
  double alpha = 1.0;         // extra alpha of the fill (the shades)
  QPainterPath stroke;        // a rounded corner, stroked with a flat cap
  double strokeWidth = 0;
};

// False when the character is not drawn this way (it is then drawn as text).
bool cellArt(uint32_t codepoint, const QRectF& cell, CellArt& out);

enum class UnderlineKind : uint8_t { Single, Double, Dotted, Dashed, Curly };

// The ink of an underline in a w x h pixel cell with lines t pixels thick, in pixels from the
// cell's top left: the shapes and places the GPU path draws, so both renderers look alike.
void underlineRects(UnderlineKind kind, int w, int h, int t, std::vector<QRect>& out);

}  // namespace orvanel
