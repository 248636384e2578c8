// The software renderer: paints a pane's snapshot with QPainter inside the pane's surface view.
// Only the rows under the rectangles being drawn are read and painted.
#pragma once

#include <QColor>
#include <QGlyphRun>
#include <QHash>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <QVector>

#include <optional>
#include <vector>

#include "appearance/color_scheme.hpp"
#include "pane/render_source.hpp"
#include "pane/terminal_metrics.hpp"

namespace orvanel {

class CPURenderer {
 public:
  struct SearchSpan {
    int line = 0;
    int first = 0;  // both columns included
    int last = 0;
    bool focused = false;
  };

  CPURenderer(double fontSize, const QString& family, const ColorScheme& scheme);

  void setScheme(const ColorScheme& scheme);
  void render(QPainter& painter, const RenderSource& state, const QRectF& dirty, const QVector<QRectF>& rects,
              bool focused);
  // Forgets the glyph lookups; the pane's font changed.
  void setMetrics(TerminalMetrics metrics);

  static uint32_t pack(const QColor& color);

  TerminalMetrics metrics;
  std::optional<QString> preedit;
  std::vector<SearchSpan> searchSpans;

  QColor defaultBackground;
  QColor defaultForeground;
  QColor selectionBackground;
  QColor selectionForeground;
  QColor cursorColor;
  uint32_t defaultBackgroundPacked = 0;
  uint32_t defaultForegroundPacked = 0;
  uint32_t selectionBackgroundPacked = 0;
  uint32_t selectionForegroundPacked = 0;

 private:
  struct Run {
    const QRawFont* font = nullptr;
    uint32_t color = 0;
    bool dim = false;
    QVector<quint32> glyphs;
    QVector<QPointF> positions;
  };

  quint32 glyphFor(uint32_t codepoint, unsigned faceIndex);
  void flushRun(QPainter& painter);
  void drawCursor(QPainter& painter, const RenderSource& state, uint32_t cols, uint32_t lines, bool focused);
  void drawPreedit(QPainter& painter, const RenderSource& state, uint32_t cols, uint32_t lines);
  static bool selected(const SnapshotSelection& sel, uint32_t row, uint32_t column);
  uint32_t background(const SnapshotCell& cell) const;
  uint32_t foreground(const SnapshotCell& cell) const;

  QHash<quint64, quint32> glyphCache_;
  std::vector<SnapshotCell> cells_;
  std::vector<uint8_t> rowFlags_;
  Run run_;
  QGlyphRun glyphRun_;
};

}  // namespace orvanel
