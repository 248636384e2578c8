/*
 * Turns a font size and family into the faces and cell size that a pane is laid out with, and
 * counts the cells that fit a length. The constructor first looks at a single process-wide entry
 * holding the last result, and runs build() only when size, family or symbols data differ. A
 * change in the font database empties that entry.
 */
#include "pane/terminal_metrics.hpp"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>

#include <cmath>
#include <optional>

namespace orvanel {

namespace {

QFont named(const QString& name) {
  QFont font(name);
  font.setStyleHint(QFont::Monospace);
  return font;
}

// Qt silently substitutes a family it does not know, so each name is confirmed in the database
// before it is used.
QFont pick(const QString& family, bool found) {
  if (found) return named(family);
  if (QFontDatabase::hasFamily(QStringLiteral("Menlo"))) return named(QStringLiteral("Menlo"));
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setWeight(QFont::Normal);
  font.setItalic(false);
  return font;
}

QRawFont rawFace(QFont font, double size, bool bold, bool italic) {
  font.setBold(bold);
  font.setItalic(italic);
  QRawFont raw = QRawFont::fromFont(font);
  // The size is set on the raw face, in pixels, because the QFont was never given one.
  raw.setPixelSize(size);
  return raw;
}

// The metrics last made. A font change gives every pane the same size and family, one after the
// other: each made its faces anew, and a burst of size steps over many panes froze the window.
// Faces are shared values, so a copy costs nothing.
struct LastMade {
  double size = 0;
  QString family;
  // Compared by address and length only; the bytes are not read through it.
  const char* symbols = nullptr;
  qsizetype symbolsSize = 0;
  std::optional<TerminalMetrics> metrics;
};

LastMade& lastMade() {
  static LastMade last;
  // This runs once, on the first call, so the application object has to exist by then for font
  // changes to empty the entry.
  static const bool watched = [] {
    // A font added or removed may change what a family name finds.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
      QObject::connect(app, &QGuiApplication::fontDatabaseChanged, app, [] { last.metrics.reset(); });
    }
    return true;
  }();
  (void)watched;
  return last;
}

}  // namespace

TerminalMetrics::TerminalMetrics(double fontSize, const QString& familyName) {
  LastMade& last = lastMade();
  if (last.metrics && last.size == fontSize && last.family == familyName &&
      last.symbols == symbolsFontData.constData() && last.symbolsSize == symbolsFontData.size()) {
    *this = *last.metrics;
    return;
  }
  build(fontSize, familyName);
  // Stored after build(), so that later copies are of finished metrics.
  last = LastMade{fontSize, familyName, symbolsFontData.constData(), symbolsFontData.size(), *this};
}

void TerminalMetrics::build(double fontSize, const QString& familyName) {
  familyFound = !familyName.isEmpty() && QFontDatabase::hasFamily(familyName);
  const QFont base = pick(familyName, familyFound);
  // QFontInfo names the family actually matched, which may differ from the one requested.
  family = QFontInfo(base).family();
  regular = rawFace(base, fontSize, false, false);
  bold = rawFace(base, fontSize, true, false);
  italic = rawFace(base, fontSize, false, true);
  boldItalic = rawFace(base, fontSize, true, true);
  if (!symbolsFontData.isEmpty()) symbols = QRawFont(symbolsFontData, fontSize);

  quint32 glyph = 0;
  int count = 1;
  const QChar m(u'M');
  double mWidth = 0;
  // `count` goes in as the room in `glyph` and comes back as the number of glyphs found.
  if (regular.glyphIndexesForChars(&m, 1, &glyph, &count) && count == 1) {
    const QList<QPointF> advances = regular.advancesForGlyphIndexes(QList<quint32>{glyph});
    if (!advances.isEmpty()) mWidth = advances.front().x();
  }
  // Without a usable advance for M, the average width stands in.
  if (mWidth <= 0) mWidth = regular.averageCharWidth();
  // Rounding up keeps the M inside whole-number cells: 7.8 becomes 8.
  cellWidth = std::ceil(mWidth);
  cellHeight = std::ceil(regular.ascent() + regular.descent() + regular.leading());
  ascent = regular.ascent();
  // A third of the way from cap height to cell height: a cell of 18 and a cap height of 9 give 12.
  iconHeightSingle = (cellHeight + 2 * regular.capHeight()) / 3;
}

// For 800 points, 8-point cells and padding of 6, (800 - 12) / 8 is 98.5, so 98 fit. The negated
// comparisons also send NaN to 2, and the upper limit is applied before the cast, which is
// undefined for a float that int cannot hold.
int gridCols(double logical, double cell, double padding) {
  if (!(cell > 0)) return 2;
  const float n = std::floor((static_cast<float>(logical) - 2.0f * static_cast<float>(padding)) / static_cast<float>(cell));
  if (!(n >= 3.0f)) return 2;
  return n > 65535.0f ? 65535 : static_cast<int>(n);
}

}  // namespace orvanel
