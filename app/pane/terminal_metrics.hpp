// Cell geometry of a pane's font: the four faces the software renderer draws with, the size of
// one cell in points, the inset of the grid and the baseline.
#pragma once

#include <QFont>
#include <QRawFont>
#include <QString>

namespace orvanel {

struct TerminalMetrics {
  // Never fails: an unknown family falls back to "Menlo", then the system's monospaced font.
  TerminalMetrics(double fontSize, const QString& family);

  QRawFont regular;
  QRawFont bold;
  QRawFont italic;
  QRawFont boldItalic;
  // The embedded symbols font at the same size, where faces lack icons; invalid without it.
  QRawFont symbols;
  static inline QByteArray symbolsFontData;
  double cellWidth = 0;
  double cellHeight = 0;
  double padding = 6.0;
  double ascent = 0;
  double iconHeightSingle = 0;
  // The family the regular face came from, after fallback.
  QString family;
  // Whether the family asked for is installed; asking the font database is slow enough to matter
  // once per pane at every size step.
  bool familyFound = false;

  // Face by (style_flags >> 1) & 3: regular, bold, italic, bold italic.
  const QRawFont& face(unsigned index) const {
    switch (index & 3) {
      case 1: return bold;
      case 2: return italic;
      case 3: return boldItalic;
      default: return regular;
    }
  }

 private:
  void build(double fontSize, const QString& family);
};

// Columns (or rows) that fit `logical` points with `cell`-point cells and `padding` on both
// sides: 2 when the cell is not positive or fewer than 3 fit, at most 65535.
int gridCols(double logical, double cell, double padding);

}  // namespace orvanel
