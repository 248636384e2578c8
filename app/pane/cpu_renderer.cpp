#include "pane/cpu_renderer.hpp"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QMap>
#include <QPaintDevice>
#include <QSet>
#include <QTextLayout>

#include "pane/cell_art.hpp"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

namespace orvanel {

namespace {

// The placeholder character of virtual image placements: never drawn as text.
constexpr uint32_t kImagePlaceholder = 0x10EEEE;
constexpr double kDimAlpha = 0.6;
// Cursor shapes of the render state.
constexpr uint8_t kCursorUnderline = 1;
constexpr uint8_t kCursorBeam = 2;
constexpr uint8_t kCursorHidden = 3;

// Default_Ignorable_Code_Point of the Unicode data: format characters and fillers that shaping
// hides, so that a soft hyphen or a filler in a cell of its own draws nothing, as on the GPU path.
// The core's font library holds the same ranges; this library does not link the core, and a call
// through the C interface for every cell of a frame would cost more than the copy.
bool isDefaultIgnorable(uint32_t cp) {
  static constexpr std::pair<uint32_t, uint32_t> kRanges[] = {
      {0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x061C, 0x061C}, {0x115F, 0x1160}, {0x17B4, 0x17B5},
      {0x180B, 0x180F}, {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x206F}, {0x3164, 0x3164},
      {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF}, {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFF8}, {0x1BCA0, 0x1BCA3},
      {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF}};
  if (cp < 0xAD) return false;
  for (const auto& [lo, hi] : kRanges) {
    if (cp < lo) return false;
    if (cp <= hi) return true;
  }
  return false;
}

// Controls draw nothing: the cell a tab starts from holds U+0009, kept for copying.
inline bool isDrawable(uint32_t cp) {
  if (cp < 0x7F) return cp > 0x20;
  return cp != 0x7F && !(cp >= 0xD800 && cp <= 0xDFFF) && cp <= 0x10FFFF && cp != kImagePlaceholder &&
         !isDefaultIgnorable(cp);
}

// Box drawing, blocks, sextants, octants and the quarter blocks drawn as octant cells: the GPU
// path draws them from the core's sprites, which this path then draws too, so that the two
// cannot draw one line apart (cell art stands in when there is no sprite).
bool isSpriteArt(uint32_t cp) {
  return (cp >= 0x2500 && cp <= 0x259F) || (cp >= 0x1FB00 && cp <= 0x1FB3B) || (cp >= 0x1CD00 && cp <= 0x1CDE5) ||
         cp == 0x1CEA0 || cp == 0x1CEA3 || cp == 0x1CEA8 || cp == 0x1CEAB || cp == 0x1FBE6 || cp == 0x1FBE7;
}

// The vowels and final consonants of a Hangul syllable written in jamo: the terminal keeps them
// with its leading consonant, and shaping makes the syllable of all three.
bool isJamoTail(uint32_t cp) { return (cp >= 0x1160 && cp <= 0x11FF) || (cp >= 0xD7B0 && cp <= 0xD7FF); }

inline uint32_t packRgb(const SnapshotColor& c) { return (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b; }

QColor withDim(QColor color, bool dim) {
  if (dim) color.setAlphaF(kDimAlpha);
  return color;
}

int utf16(uint32_t cp, QChar out[2]) {
  if (cp < 0x10000) {
    out[0] = QChar(static_cast<char16_t>(cp));
    return 1;
  }
  out[0] = QChar(QChar::highSurrogate(cp));
  out[1] = QChar(QChar::lowSurrogate(cp));
  return 2;
}


// Emoji with no selector start at U+231A; ASCII digits and signs are emoji only with one.
bool mayBeEmoji(const SnapshotCell& cell) { return cell.codepoint >= 0x231A || (cell.style & kStyleMarks); }

bool isPrivateUse(uint32_t cp) { return (cp >= 0xE000 && cp <= 0xF8FF) || cp >= 0xF0000; }

// The face's own weight class, 400 when it does not say.
int faceWeight(const QRawFont& font) {
  const QByteArray os2 = font.fontTable("OS/2");
  return os2.size() >= 6 ? (uint8_t(os2[4]) << 8 | uint8_t(os2[5])) : 400;
}

// Qt draws the glyphs of a PostScript-outline face with its strokes darkened, well heavier than
// the GPU path's plain coverage of the same face (the CJK faces are such): text from one is
// filled from its outline instead, which covers what the GPU path does; an italic Qt makes up
// keeps its slant there. A bold Qt makes up from a lighter face is left to Qt.
bool fillFromOutline(const QRawFont& font, unsigned faceIndex) {
  const bool cff = !font.fontTable("CFF ").isEmpty() || !font.fontTable("CFF2").isEmpty();
  return cff && (!(faceIndex & 1) || faceWeight(font) >= 600);
}

// The ink of a sprite's coverage mask as rectangles of one coverage each: rows of equal runs
// merge, so a mosaic is a few fills.
std::vector<std::pair<QRect, uint8_t>> spriteInk(const uint8_t* mask, int w, int h) {
  std::vector<std::pair<QRect, uint8_t>> out;
  std::vector<size_t> open, next;  // rectangles that reach the row above, and this one
  for (int y = 0; y < h; ++y) {
    next.clear();
    const uint8_t* row = mask + size_t(y) * size_t(w);
    for (int x = 0; x < w;) {
      const uint8_t a = row[x];
      int end = x + 1;
      while (end < w && row[end] == a) ++end;
      if (a != 0) {
        const auto grown = std::find_if(open.begin(), open.end(), [&](size_t i) {
          return out[i].first.left() == x && out[i].first.width() == end - x && out[i].second == a;
        });
        if (grown != open.end()) {
          out[*grown].first.setHeight(out[*grown].first.height() + 1);
          next.push_back(*grown);
        } else {
          out.emplace_back(QRect(x, y, end - x, 1), a);
          next.push_back(out.size() - 1);
        }
      }
      x = end;
    }
    std::swap(open, next);
  }
  return out;
}


// As QTextLayout::glyphRuns gives them: the runs of one font and flags as one, which it finds
// by walking every line again for each call.
QList<QGlyphRun> mergedRuns(QList<QGlyphRun> runs) {
  if (runs.size() < 2) return runs;
  for (qsizetype i = 0; i < runs.size(); ++i) {
    for (qsizetype j = i + 1; j < runs.size();) {
      if (runs[j].rawFont() != runs[i].rawFont() || runs[j].flags() != runs[i].flags()) {
        ++j;
        continue;
      }
      runs[i].setGlyphIndexes(runs[i].glyphIndexes() + runs[j].glyphIndexes());
      runs[i].setPositions(runs[i].positions() + runs[j].positions());
      runs[i].setBoundingRect(runs[i].boundingRect().united(runs[j].boundingRect()));
      runs.remove(j);
    }
  }
  return runs;
}

// The runs of a line of `count` clusters laid out apart by " x ", cut at those: a range of a
// layout's glyphs is found by walking the line, and one walk a cluster cost as much as shaping
// them. False (and the ranges are asked for one by one) when the cut is not certain: a line
// with text drawn right to left, or a separator not found whole in `own`, the layout's font.
bool splitLine(const QList<QGlyphRun>& runs, const QRawFont& own, size_t count, std::vector<QList<QGlyphRun>>& out) {
  if (runs.isEmpty() || !own.isValid()) return false;
  quint32 sep[3] = {0, 0, 0};
  int n = 3;
  const QChar chars[3] = {QLatin1Char(' '), QLatin1Char('x'), QLatin1Char(' ')};
  if (!own.glyphIndexesForChars(chars, 3, sep, &n) || n != 3 || sep[0] == 0 || sep[1] == 0) return false;
  struct At {
    qsizetype run, index;
  };
  std::vector<At> glyphs;
  std::vector<QList<quint32>> ids(size_t(runs.size()));
  std::vector<QList<QPointF>> positions(size_t(runs.size()));
  std::vector<bool> ownFace(size_t(runs.size()));
  for (qsizetype r = 0; r < runs.size(); ++r) {
    if (runs[r].flags() & QGlyphRun::RightToLeft) return false;
    ids[size_t(r)] = runs[r].glyphIndexes();
    positions[size_t(r)] = runs[r].positions();
    ownFace[size_t(r)] = runs[r].rawFont() == own;
    for (qsizetype k = 0; k < ids[size_t(r)].size(); ++k) glyphs.push_back({r, k});
  }
  const auto isSep = [&](size_t at, int which) {
    return ownFace[size_t(glyphs[at].run)] && ids[size_t(glyphs[at].run)][glyphs[at].index] == sep[which];
  };
  out.assign(count, {});
  size_t cluster = 0, from = 0;
  const auto cut = [&](size_t to) {
    if (cluster >= count) return false;
    QList<QGlyphRun> parts;
    for (size_t k = from; k < to;) {
      const qsizetype run = glyphs[k].run;
      size_t end = k;
      while (end < to && glyphs[end].run == run) ++end;
      QList<quint32> some;
      QList<QPointF> places;
      some.reserve(qsizetype(end - k));
      places.reserve(qsizetype(end - k));
      for (; k < end; ++k) {
        some.push_back(ids[size_t(run)][glyphs[k].index]);
        places.push_back(positions[size_t(run)][glyphs[k].index]);
      }
      QGlyphRun part = runs[run];
      part.setGlyphIndexes(some);
      part.setPositions(places);
      parts.push_back(std::move(part));
    }
    out[cluster++] = mergedRuns(std::move(parts));
    return true;
  };
  for (size_t k = 0; k + 2 < glyphs.size(); ++k) {
    if (k < from || !isSep(k, 0) || !isSep(k + 1, 1) || !isSep(k + 2, 2)) continue;
    if (!cut(k)) return false;
    from = k + 3;
    k += 2;
  }
  return cut(glyphs.size()) && cluster == count;
}

// The first code points of `text`, as many as `out` holds, without the list toUcs4 allocates:
// asked of every cluster a frame shapes.
template <size_t N>
size_t codePoints(QStringView text, char32_t (&out)[N]) {
  size_t n = 0;
  for (qsizetype i = 0; i < text.size() && n < N; ++i) {
    char32_t c = text[i].unicode();
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(text[i], text[i + 1]);
      ++i;
    }
    out[n++] = c;
  }
  return n;
}

// Whether `cluster` is a letter `font` has with a combining mark it lacks: Qt takes such a mark
// from another font and sets it beside the letter. Only the blocks of combining marks, where
// none is a character shaping may drop (U+034F is).
bool lacksMark(const QRawFont& font, QStringView cluster) {
  if (!font.isValid() || cluster.size() < 2) return false;
  char32_t points[32];
  const size_t n = codePoints(cluster, points);
  bool first = true;
  for (const char32_t cp : std::span(points, n)) {
    if (first) {
      if (!font.supportsCharacter(uint32_t(cp))) return false;
      first = false;
      continue;
    }
    const bool combining = (cp >= 0x0300 && cp <= 0x036F && cp != 0x034F) || (cp >= 0x1AB0 && cp <= 0x1AFF) ||
                           (cp >= 0x1DC0 && cp <= 0x1DFF) || (cp >= 0x20D0 && cp <= 0x20FF) ||
                           (cp >= 0xFE20 && cp <= 0xFE2F);
    if (combining && !font.supportsCharacter(uint32_t(cp))) return true;
  }
  return false;
}

}  // namespace

const CPURenderer::IconGlyph* CPURenderer::iconFor(uint32_t codepoint) {
  auto it = iconCache_.constFind(codepoint);
  if (it == iconCache_.constEnd()) {
    std::optional<IconGlyph> found;
    QChar chars[2];
    const int n = utf16(codepoint, chars);
    for (const QRawFont* font : {&metrics.regular, &metrics.symbols}) {
      if (!font->isValid()) continue;
      quint32 glyphs[2] = {0, 0};
      int count = 2;
      if (!font->glyphIndexesForChars(chars, n, glyphs, &count) || count < 1 || glyphs[0] == 0) continue;
      // The outline's own box: the face's glyph metrics are rounded out to whole pixels, and a
      // glyph stretched onto its cell by them leaves a seam at the edges it should meet.
      QPainterPath outline = font->pathForGlyph(glyphs[0]);
      const QRectF box = outline.boundingRect();
      if (box.isEmpty()) continue;
      found = IconGlyph{font, glyphs[0], QRectF(box.left(), -box.bottom(), box.width(), box.height()),
                        std::move(outline)};
      break;
    }
    it = iconCache_.insert(codepoint, found);
  }
  return it->has_value() ? &**it : nullptr;
}

// Fits the icon into its cell (or two) through the core's table, else shrinks an oversized
// private-use icon; false leaves the cell to the plain glyph path.
bool CPURenderer::drawSymbol(QPainter& painter, uint32_t cp, int span, double x, double y0, const QColor& color) {
  const IconGlyph* icon = iconFor(cp);
  if (!icon) return false;
  const QRectF& b = icon->bounds;
  const double cw = metrics.cellWidth, ch = metrics.cellHeight;
  double t[4] = {0, 0, 0, 0};
  const bool fitted = symbolFit && symbolFit(cp, uint32_t(span), t, b.left(), (ch - metrics.ascent) + b.top(),
                                             b.width(), b.height(), cw, ch, metrics.iconHeightSingle);
  if (!fitted) {
    if (!isPrivateUse(cp)) return false;
    if (b.width() <= cw * span && b.height() <= ch) {
      // Fits as it is: the plain path cannot draw it when it comes from the symbols font.
      if (icon->font == &metrics.regular) return false;
      QGlyphRun one;
      one.setRawFont(*icon->font);
      one.setGlyphIndexes({icon->glyph});
      one.setPositions({QPointF(x, y0 + metrics.ascent)});
      painter.setPen(color);
      painter.drawGlyphRun(QPointF(0, 0), one);
      return true;
    }
    const double s = std::min(ch / b.height(), cw * span / b.width());
    t[0] = (cw * span - b.width() * s) / 2;
    t[1] = (ch - b.height() * s) / 2;
    t[2] = b.width() * s;
    t[3] = b.height() * s;
  }
  const double sx = t[2] / b.width(), sy = t[3] / b.height();
  // Filled as its outline: a glyph drawn under a scale is rasterised at the face's size and
  // stretched, which blurs the edges that were mapped onto the cell's.
  QTransform fit;
  fit.translate(x + t[0] - sx * b.left(), y0 + ch - t[1] + sy * b.top());
  fit.scale(sx, sy);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(fit.map(icon->outline), color);
  painter.restore();
  return true;
}

bool CPURenderer::drawArt(QPainter& painter, uint32_t cp, const QRectF& cell, const QColor& color) {
  CellArt art;
  if (!cellArt(cp, cell, art)) return false;
  QColor fill = color;
  fill.setAlphaF(fill.alphaF() * art.alpha);
  for (const QRectF& r : art.rects) painter.fillRect(r, fill);
  if (art.strokeWidth > 0) {
    painter.save();
    // The fills above are aliased, so a light line's edges round to whole device pixels; the
    // antialiased stroke would sit up to half a pixel off them, a grey smear that misses the
    // lines of the neighbouring cells. Move it onto the pixels those lines take.
    const QTransform& device = painter.deviceTransform();
    const double half = art.strokeWidth / 2;
    const QPointF edge = device.map(cell.center() - QPointF(half, half));
    const QPointF snapped(std::floor(edge.x() + 0.5), std::floor(edge.y() + 0.5));
    const QTransform back = device.inverted();
    const QPointF shift = back.map(snapped) - back.map(edge);
    // The ends, moved with it, would leave the cell's edge: run them a pixel on and clip.
    QPainterPath path = art.stroke;
    if (path.elementCount() > 1) {
      auto outward = [](QPointF end, QPointF inner) {
        const QPointF d = end - inner;
        const double length = std::hypot(d.x(), d.y());
        return length > 0 ? end + d / length : end;
      };
      QPainterPath extended(outward(path.elementAt(0), path.elementAt(1)));
      for (int i = 1; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.isCurveTo() && i + 2 < path.elementCount()) {
          extended.cubicTo(e, path.elementAt(i + 1), path.elementAt(i + 2));
          i += 2;
        } else {
          extended.lineTo(e);
        }
      }
      extended.lineTo(outward(path.currentPosition(), path.elementAt(path.elementCount() - 2)));
      path = extended;
    }
    painter.setClipRect(cell, Qt::IntersectClip);
    painter.translate(shift);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, art.strokeWidth, Qt::SolidLine, Qt::FlatCap));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.restore();
  }
  return true;
}

bool CPURenderer::drawSprite(QPainter& painter, uint32_t cp, double x, double y0, double s, const QColor& color) {
  if (!spriteMask) return false;
  // The cell's device pixels, as the underlines take them, so that mosaics tile without seams.
  const long left = std::lround(x * s), top = std::lround(y0 * s);
  const long w = std::lround((x + metrics.cellWidth) * s) - left, h = std::lround((y0 + metrics.cellHeight) * s) - top;
  // The core draws no sprite past this side.
  constexpr long kMaxSide = 8192;
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return false;
  const quint64 key = quint64(cp) | quint64(w) << 21 | quint64(h) << 42;
  auto it = sprites_.constFind(key);
  if (it == sprites_.constEnd()) {
    std::vector<uint8_t> mask(size_t(w) * size_t(h));
    std::optional<std::vector<std::pair<QRect, uint8_t>>> ink;
    if (spriteMask(cp, uint32_t(w), uint32_t(h), mask.data(), mask.size())) ink = spriteInk(mask.data(), int(w), int(h));
    if (sprites_.size() >= kMaxCachedSprites) sprites_.clear();
    it = sprites_.insert(key, std::move(ink));
  }
  if (!it->has_value()) return false;
  const std::vector<std::pair<QRect, uint8_t>>& ink = **it;
  auto shade = [&](uint8_t alpha) {
    QColor fill = color;
    fill.setAlphaF(fill.alphaF() * float(alpha) / 255.0f);
    return fill;
  };
  if (ink.size() > kMaxSpriteFills) {
    const std::pair<quint64, QRgb> imageKey{key, color.rgba()};
    auto image = spriteImages_.constFind(imageKey);
    if (image == spriteImages_.constEnd()) {
      QImage made(int(w), int(h), QImage::Format_ARGB32_Premultiplied);
      made.fill(Qt::transparent);
      for (const auto& [r, alpha] : ink) {
        const QRgb p = qPremultiply(shade(alpha).rgba());
        for (int y = r.top(); y <= r.bottom(); ++y)
          std::fill_n(reinterpret_cast<QRgb*>(made.scanLine(y)) + r.left(), r.width(), p);
      }
      if (spriteImages_.size() >= kMaxSpriteImages) spriteImages_.clear();
      image = spriteImages_.insert(imageKey, std::move(made));
    }
    painter.drawImage(QRectF(left / s, top / s, w / s, h / s), *image);
    return true;
  }
  for (const auto& [r, alpha] : ink)
    painter.fillRect(QRectF((left + r.x()) / s, (top + r.y()) / s, r.width() / s, r.height() / s), shade(alpha));
  return true;
}

bool CPURenderer::drawBoxArt(QPainter& painter, uint32_t cp, double x, double y0, double s, const QColor& color) {
  return (isSpriteArt(cp) && drawSprite(painter, cp, x, y0, s, color)) ||
         (cp >= 0x2500 && cp <= 0x259F && drawArt(painter, cp, QRectF(x, y0, metrics.cellWidth, metrics.cellHeight), color));
}

QImage sharedCrop(const QImage& source, const QRect& rect) {
  if (rect.isEmpty() || source.isNull()) return {};
  // Beyond the image a copy fills with zeros, which a view cannot.
  if (!source.rect().contains(rect) || source.depth() % 8 != 0) return source.copy(rect);
  auto* keep = new QImage(source);
  const uchar* first = keep->constBits() + qsizetype(rect.y()) * keep->bytesPerLine() +
                       qsizetype(rect.x()) * (keep->depth() / 8);
  return QImage(
      first, rect.width(), rect.height(), keep->bytesPerLine(), keep->format(),
      [](void* held) { delete static_cast<QImage*>(held); }, keep);
}

std::vector<CPURenderer::ResolvedKittyImage> CPURenderer::resolvedKittyImages(const RenderSource& state, double scale) {
  std::vector<ResolvedKittyImage> out;
  const size_t n = state.imageCount();
  if (n == 0) {
    kittyCache_.clear();
    return out;
  }
  const double s = scale <= 1 ? 1 : scale;
  for (size_t i = 0; i < n; ++i) {
    SnapshotPlacement p;
    if (!state.imagePlacement(i, p, float(metrics.cellWidth * s), float(metrics.cellHeight * s))) continue;
    uint32_t width = 0, height = 0;
    int64_t stamp = 0;
    if (!state.imageInfo(p.id, width, height, stamp) || width == 0 || height == 0) continue;
    auto cached = kittyCache_.find(p.id);
    if (cached == kittyCache_.end() || cached->stamp != stamp) {
      QImage image(int(width), int(height), QImage::Format_RGBA8888);
      if (image.isNull()) continue;
      const size_t bytes = size_t(width) * height * 4;
      std::vector<uint8_t> pixels(bytes, 0);
      if (state.imagePixels(p.id, pixels.data(), bytes) != bytes) continue;
      for (uint32_t row = 0; row < height; ++row) {
        std::memcpy(image.scanLine(int(row)), pixels.data() + size_t(row) * width * 4, size_t(width) * 4);
      }
      cached = kittyCache_.insert(p.id, KittyBitmap{stamp, std::move(image)});
    }
    QImage image = cached->image;
    if (p.srcX != 0 || p.srcY != 0 || p.srcW != 1 || p.srcH != 1) {
      const QRect crop(int(width * p.srcX), int(height * p.srcY), int(width * p.srcW), int(height * p.srcH));
      if (crop.isEmpty()) continue;
      image = sharedCrop(image, crop);
      if (image.isNull()) continue;
    }
    out.push_back({p.id, p.z, QRectF(metrics.padding + p.x / s, metrics.padding + p.y / s, p.w / s, p.h / s),
                   std::move(image)});
  }
  dropUnplacedBitmaps(out);
  return out;
}

qsizetype CPURenderer::cachedImageBytes() const {
  qsizetype bytes = 0;
  for (const KittyBitmap& bitmap : kittyCache_) bytes += bitmap.image.sizeInBytes();
  return bytes;
}

void CPURenderer::dropUnplacedBitmaps(const std::vector<ResolvedKittyImage>& placed) {
  // A program that shows image after image under fresh ids, one always on screen, would
  // otherwise keep a bitmap of every image it ever showed.
  QSet<uint32_t> shown;
  for (const ResolvedKittyImage& r : placed) shown.insert(r.imageID);
  qsizetype unplaced = 0;
  for (auto it = kittyCache_.cbegin(); it != kittyCache_.cend(); ++it) {
    if (!shown.contains(it.key())) unplaced += it->image.sizeInBytes();
  }
  if (unplaced <= kUnplacedBitmapBudget) return;
  kittyCache_.removeIf([&shown](const auto& entry) { return !shown.contains(entry.key()); });
}

void CPURenderer::drawKittyLayer(QPainter& painter, const std::vector<const ResolvedKittyImage*>& images) {
  if (images.empty()) return;
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  for (const ResolvedKittyImage* image : images) painter.drawImage(image->rect, image->image);
  painter.restore();
}

CPURenderer::CPURenderer(double fontSize, const QString& family, const ColorScheme& scheme)
    : metrics(fontSize, family) {
  setScheme(scheme);
}

uint32_t CPURenderer::pack(const QColor& color) {
  const QColor c = color.toRgb();
  if (!c.isValid()) return 0;
  auto channel = [](float v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
  return channel(c.redF()) << 16 | channel(c.greenF()) << 8 | channel(c.blueF());
}

void CPURenderer::setScheme(const ColorScheme& scheme) {
  defaultBackground = ColorScheme::color(scheme.background);
  defaultForeground = ColorScheme::color(scheme.foreground);
  selectionBackground = ColorScheme::color(scheme.selectionBackground);
  selectionForeground = ColorScheme::color(scheme.selectionForeground);
  cursorColor = ColorScheme::color(scheme.cursor);
  defaultBackgroundPacked = pack(defaultBackground);
  defaultForegroundPacked = pack(defaultForeground);
  selectionBackgroundPacked = pack(selectionBackground);
  selectionForegroundPacked = pack(selectionForeground);
}

void CPURenderer::setMetrics(TerminalMetrics m) {
  metrics = std::move(m);
  glyphCache_.clear();
  outlines_.clear();
  outlineFaces_.clear();
  fallbackFonts_.clear();
  clusterCache_.clear();
  emojiCache_.clear();
  emojiSprites_.clear();
  iconCache_.clear();
  emojiFamily_.reset();
  emojiScale_ = 1.0;
  emojiRaw_ = QRawFont();
  emojiCoverage_ = QRawFont();
  for (std::shared_ptr<FallbackFonts>& set : fallbackSets_) set.reset();
  clusterFaces_.clear();
}

// A colour the core could not resolve falls back to the theme's default rather than black.
uint32_t CPURenderer::background(const SnapshotCell& cell) const {
  const SnapshotColor& c = (cell.style & kStyleReverse) ? cell.fg : cell.bg;
  if (c.kind == SnapshotColor::kDefault) {
    return (cell.style & kStyleReverse) ? defaultForegroundPacked : defaultBackgroundPacked;
  }
  return packRgb(c);
}

uint32_t CPURenderer::foreground(const SnapshotCell& cell) const {
  const SnapshotColor& c = (cell.style & kStyleReverse) ? cell.bg : cell.fg;
  if (c.kind == SnapshotColor::kDefault) {
    return (cell.style & kStyleReverse) ? defaultBackgroundPacked : defaultForegroundPacked;
  }
  return packRgb(c);
}

bool CPURenderer::selected(const SnapshotSelection& sel, uint32_t row, uint32_t column) {
  if (!sel.active) return false;
  if (sel.block) {
    const auto [r0, r1] = std::minmax(sel.startRow, sel.endRow);
    const auto [c0, c1] = std::minmax(sel.startCol, sel.endCol);
    return row >= r0 && row <= r1 && column >= c0 && column <= c1;
  }
  uint32_t fr = sel.startRow, fc = sel.startCol, lr = sel.endRow, lc = sel.endCol;
  if (lr < fr || (lr == fr && lc < fc)) {
    std::swap(fr, lr);
    std::swap(fc, lc);
  }
  if (row < fr || row > lr) return false;
  if (row > fr && row < lr) return true;
  if (fr == lr) return column >= fc && column <= lc;
  if (row == fr) return column >= fc;
  return column <= lc;
}

CPURenderer::Glyph CPURenderer::glyphFor(uint32_t codepoint, unsigned faceIndex) {
  const quint64 key = quint64(codepoint) | (quint64(faceIndex & 3) << 32);
  auto it = glyphCache_.constFind(key);
  if (it != glyphCache_.constEnd()) return *it;
  QChar chars[2];
  const int n = utf16(codepoint, chars);
  quint32 glyphs[2] = {0, 0};
  int count = 2;
  Glyph found{&metrics.face(faceIndex), 0};
  if (found.font->glyphIndexesForChars(chars, n, glyphs, &count) && count >= 1) found.glyph = glyphs[0];
  if (found.glyph != 0) found.outline = fillsFromOutline(*found.font, faceIndex);
  if (found.glyph == 0) found = fallbackGlyph(chars, n, faceIndex);
  if (found.drawn()) {
    const QRectF box = found.font->boundingRect(found.glyph);
    found.inkTop = float(box.top());
    found.inkBottom = float(box.bottom());
  }
  glyphCache_.insert(key, found);
  return found;
}

// The pane's family in the face's size and style, for Qt to shape with and fall back from.
QFont CPURenderer::layoutFont(unsigned faceIndex) const {
  if (faceIndex == kEmojiFace) {
    QFont font(emojiFamily_.value_or(QString()));
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(metrics.regular.pixelSize()))));
    return font;
  }
  QFont font(metrics.family);
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(metrics.face(faceIndex).pixelSize()))));
  font.setBold(faceIndex & 1);
  font.setItalic(faceIndex & 2);
  return font;
}

// The text laid out on one line in layoutFont(faceIndex): its glyph runs (from whichever fonts Qt
// falls back to) and the line's ascent, their baseline's distance from y = 0.
std::pair<QList<QGlyphRun>, double> CPURenderer::shapeLine(const QString& text, unsigned faceIndex) const {
  // Unhinted, as the GPU path rasterises: fontconfig's default hinting snaps the strokes of a CJK
  // face to whole pixels, which draws its text heavier than the same face there.
  QFont font = layoutFont(faceIndex);
  font.setHintingPreference(QFont::PreferNoHinting);
  QTextLayout layout(text, font);
  // Kept past endLayout, or glyphRuns shapes the whole text a second time.
  layout.setCacheEnabled(true);
  layout.beginLayout();
  const QTextLine line = layout.createLine();
  layout.endLayout();
  return {layout.glyphRuns(), line.isValid() ? line.ascent() : 0};
}

// CJK, emoji and other scripts the pane's faces lack come from the font the system picks for
// them, at the face's size; a character no font has is the regular face's missing glyph.
CPURenderer::Glyph CPURenderer::fallbackGlyph(const QChar* chars, int count, unsigned faceIndex) {
  const QRawFont& face = metrics.face(faceIndex);
  if (!face.isValid()) return {};
  const QList<QGlyphRun> runs = shapeLine(QString(chars, count), faceIndex).first;
  if (runs.size() != 1 || runs[0].glyphIndexes().size() != 1) return {};
  Glyph missing{&metrics.regular, 0};
  missing.missing = metrics.regular.isValid();
  if (missing.missing) missing.outline = fillsFromOutline(metrics.regular, 0);
  QRawFont raw = runs[0].rawFont();
  // For a script no installed font covers Qt shapes with its box stand-in, which is no font file:
  // it has no tables, and asking for its family crashes.
  if (!raw.isValid() || raw.fontTable("head").isEmpty() || runs[0].glyphIndexes()[0] == 0) return missing;
  const quint32 glyph = runs[0].glyphIndexes()[0];
  // One font for all the characters it serves, so that their glyphs batch into runs.
  for (const QRawFont& known : fallbackFonts_) {
    if (known.familyName() == raw.familyName() && known.styleName() == raw.styleName() &&
        known.weight() == raw.weight() && known.style() == raw.style()) {
      return {&known, glyph, fillsFromOutline(known, faceIndex)};
    }
  }
  raw.setPixelSize(face.pixelSize());
  fallbackFonts_.push_back(raw);
  return {&fallbackFonts_.back(), glyph, fillsFromOutline(fallbackFonts_.back(), faceIndex)};
}

bool CPURenderer::clusterFillsFromOutline(const QRawFont& font, unsigned faceIndex) {
  const QPair<QRawFont, bool> key(font, (faceIndex & 1) != 0);
  auto it = clusterFaces_.constFind(key);
  if (it == clusterFaces_.constEnd()) {
    if (clusterFaces_.size() >= 64) clusterFaces_.clear();
    it = clusterFaces_.insert(key, fillFromOutline(font, faceIndex));
  }
  return *it;
}

bool CPURenderer::fillsFromOutline(const QRawFont& font, unsigned faceIndex) {
  const QPair<const QRawFont*, bool> key(&font, (faceIndex & 1) != 0);
  auto it = outlineFaces_.constFind(key);
  if (it == outlineFaces_.constEnd()) it = outlineFaces_.insert(key, fillFromOutline(font, faceIndex));
  return *it;
}

const QString& CPURenderer::emojiFamily() {
  if (!emojiFamily_) {
    emojiFamily_.emplace();
    char path[4096];
    uint32_t index = 0;
    const QByteArray family = metrics.family.toUtf8();
    const size_t n = emojiFont ? emojiFont(family.constData(), path, sizeof path, &index) : 0;
    if (n > 0 && n < sizeof path) {
      const QString file = QString::fromUtf8(path, qsizetype(n));
      const QRawFont raw(file, metrics.regular.pixelSize());
      if (raw.isValid() && raw.fontTable("head").size() > 0) {
        QString name = raw.familyName();
        // Qt reads the same fontconfig; a font from elsewhere is added for the layouts to find.
        if (!QFontDatabase::hasFamily(name)) {
          const QStringList added = QFontDatabase::applicationFontFamilies(QFontDatabase::addApplicationFont(file));
          name = added.value(0);
        }
        *emojiFamily_ = name;
        emojiCoverage_ = raw;
        // Qt sizes a colour bitmap strike by its line height, the GPU path by its em, as an
        // outline is sized: the strike's glyphs are drawn that much larger to match.
        const QByteArray strikes = raw.fontTable("CBLC");
        if (strikes.size() >= 56) {
          const auto ascender = int8_t(strikes[8 + 16]), descender = int8_t(strikes[8 + 17]);
          const auto ppem = uint8_t(strikes[8 + 45]);
          if (ppem > 0 && ascender - descender > 0) emojiScale_ = double(ascender - descender) / ppem;
        }
      }
    }
  }
  return *emojiFamily_;
}

bool CPURenderer::emojiKey(const RenderSource& state, uint32_t row, uint32_t column, const SnapshotCell& cell,
                           QString& key) {
  constexpr size_t kMaxClusterPoints = 32;
  uint32_t points[kMaxClusterPoints] = {cell.codepoint};
  size_t n = 1;
  if (cell.style & kStyleMarks) n = std::clamp<size_t>(state.cluster(row, column, points, kMaxClusterPoints), 1, kMaxClusterPoints);
  points[0] = cell.codepoint;
  // The selector right after the base decides; one further on belongs to another character.
  const bool emoji = n > 1 && (points[1] == 0xFE0F || points[1] == 0xFE0E)
                         ? points[1] == 0xFE0F
                         : showsAsEmoji && showsAsEmoji(points[0]);
  if (!emoji || emojiFamily().isEmpty()) return false;
  QChar text[2 + 2 * kMaxClusterPoints] = {u'e', u':'};
  qsizetype length = 2;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t cp = points[i];
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp == 0xFE0F || cp == 0xFE0E) continue;
    // A mark the colour font lacks would take the sequence to another font, as an outline: it
    // is left out, as the GPU path leaves it.
    if (i > 0 && QChar::isMark(char32_t(cp)) && !emojiCoverage_.supportsCharacter(cp)) continue;
    length += utf16(cp, text + length);
  }
  // Copied over, not made anew: the cell's string keeps its buffer from frame to frame.
  key.setUnicode(text, length);
  return true;
}

const CPURenderer::ShapedCluster* CPURenderer::ShapedCache::find(const QString& key) {
  if (auto it = fresh_.constFind(key); it != fresh_.constEnd()) return &*it;
  auto old = aged_.find(key);
  if (old == aged_.end()) return nullptr;
  ShapedCluster shaped = std::move(*old);
  aged_.erase(old);
  makeRoom(1);
  return &*fresh_.insert(key, std::move(shaped));
}

void CPURenderer::ShapedCache::insert(const QString& key, ShapedCluster shaped) {
  makeRoom(1);
  fresh_.insert(key, std::move(shaped));
}

const CPURenderer::ShapedCluster* CPURenderer::shapedCluster(const QString& key, unsigned faceIndex) {
  ShapedCache& cache = cacheFor(faceIndex);
  const ShapedCluster* it = cache.find(key);
  if (!it) {
    shapeClusters(QStringList{key}, faceIndex);
    it = cache.find(key);
    if (!it) return nullptr;
  }
  return it->runs.isEmpty() ? nullptr : it;
}

// The sequence's glyph on the text's baseline, cut to the cells it takes as the GPU path's is.
bool CPURenderer::drawEmoji(QPainter& painter, const QString& key, double x, double y0, int span) {
  const ShapedCluster* it = shapedCluster(key, kEmojiFace);
  if (!it) return false;
  flushRun(painter);
  const QRectF cells(x, y0, metrics.cellWidth * span, metrics.cellHeight);
  const QPointF origin(x, y0 + metrics.ascent - it->ascent);
  // A sprite already cut to the cells needs no clip, which cost as much as copying the sprite.
  if (emojiSprites && drawEmojiSprite(painter, key, it->runs[0], origin, it->ascent, span, &cells)) return true;
  painter.save();
  painter.setClipRect(cells, Qt::IntersectClip);
  if (!emojiSprites || !drawEmojiSprite(painter, key, it->runs[0], origin, it->ascent, span, nullptr)) {
    painter.drawGlyphRun(origin, it->runs[0]);
  }
  painter.restore();
  return true;
}

bool CPURenderer::drawEmojiSprite(QPainter& painter, const QString& key, const QGlyphRun& run, QPointF origin,
                                  double ascent, int span, const QRectF* cut) {
  // Whole device pixels apart from the glyph's own place, for any whole shift in points: an
  // identity world, a whole scale and a whole translation to the device.
  const QTransform device = painter.deviceTransform();
  const double s = device.m11();
  if (!painter.worldTransform().isIdentity() || device.type() > QTransform::TxScale || device.m22() != s || s < 1 ||
      s != std::floor(s) || device.dx() != std::floor(device.dx()) || device.dy() != std::floor(device.dy()) ||
      painter.compositionMode() != QPainter::CompositionMode_SourceOver || painter.opacity() != 1.0) {
    return false;
  }
  // Cut to the cells only where their edges fall on whole device pixels, as the clip's do.
  if (cut) {
    const QRectF onDevice = device.mapRect(*cut);
    for (const double edge : {onDevice.left(), onDevice.top(), onDevice.right(), onDevice.bottom()}) {
      if (edge != std::floor(edge)) return false;
    }
  }
  const QPointF whole(std::floor(origin.x()), std::floor(origin.y()));
  const QPointF fraction = origin - whole;
  const EmojiSpriteKey spriteKey{key, fraction.x(), fraction.y(), span, s, cut != nullptr};
  auto it = emojiSprites_.constFind(spriteKey);
  if (it == emojiSprites_.constEnd()) {
    // The cells the clip leaves, from the origin's whole pixel, and a pixel around them.
    const double cellsTop = fraction.y() + ascent - metrics.ascent;
    const double top = std::floor(cellsTop) - 1;
    const double bottom = std::ceil(cellsTop + metrics.cellHeight) + 1;
    const double right = std::ceil(fraction.x() + metrics.cellWidth * span) + 1;
    constexpr double left = -1;
    // The cells within the sprite, in its pixels, when it is cut to them.
    const QRect cells(int(std::lround((fraction.x() - left) * s)), int(std::lround((cellsTop - top) * s)),
                      int(std::lround(metrics.cellWidth * span * s)), int(std::lround(metrics.cellHeight * s)));
    // A glyph a sprite: a sequence the font has no glyph for lays its parts over one another,
    // and parts blended into one sprite first round their alpha apart from parts blended in turn.
    EmojiSprite sprite{{}, QPoint(int(left * s), int(top * s)) + (cut ? cells.topLeft() : QPoint())};
    const QList<quint32> glyphs = run.glyphIndexes();
    const QList<QPointF> positions = run.positions();
    for (qsizetype i = 0; i < glyphs.size(); ++i) {
      QImage image(int((right - left) * s), int((bottom - top) * s), QImage::Format_ARGB32_Premultiplied);
      if (image.isNull()) return false;
      image.fill(Qt::transparent);
      image.setDevicePixelRatio(s);
      QGlyphRun one = run;
      one.setGlyphIndexes({glyphs[i]});
      one.setPositions({positions.value(i)});
      {
        QPainter p(&image);
        p.setRenderHints(painter.renderHints());
        p.drawGlyphRun(fraction - QPointF(left, top), one);
      }
      image.setDevicePixelRatio(1);
      sprite.images.push_back(cut ? image.copy(cells) : std::move(image));
    }
    if (emojiSprites_.size() >= kMaxEmojiSprites) emojiSprites_.clear();
    it = emojiSprites_.insert(spriteKey, std::move(sprite));
  }
  // Copied in device pixels, where it lands on whole ones.
  if (s != 1) painter.setWorldTransform(QTransform::fromScale(1 / s, 1 / s));
  const QPointF at(whole.x() * s + it->at.x(), whole.y() * s + it->at.y());
  for (const QImage& image : it->images) painter.drawImage(at, image);
  if (s != 1) painter.setWorldTransform(QTransform());
  return true;
}

// The cache's key of the cell's cluster: its face and text; false when the cell holds no letter
// with marks, nor a syllable of jamo, that shaping places (emoji sequences draw as their base).
bool CPURenderer::clusterKey(const RenderSource& state, uint32_t row, uint32_t column, unsigned faceIndex,
                             QString& key) const {
  // Longer clusters are cut: they are stacks of marks, not text.
  constexpr size_t kMaxClusterPoints = 32;
  uint32_t points[kMaxClusterPoints];
  const size_t n = std::min(state.cluster(row, column, points, kMaxClusterPoints), kMaxClusterPoints);
  if (n < 2) return false;
  QChar text[2 + 2 * kMaxClusterPoints] = {QChar(u'0' + char16_t(faceIndex & 3)), u':'};
  qsizetype length = 2;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t cp = points[i];
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    // Only letters with combining marks: emoji sequences (joiners, selectors, modifiers, flags)
    // need the colour font's shaping, and draw as their base.
    const bool selector = (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF);
    if (i > 0 && !isJamoTail(cp) && (!QChar::isMark(cp) || selector)) return false;
    length += utf16(cp, text + length);
  }
  key.setUnicode(text, length);
  return true;
}

CPURenderer::CellKeys* CPURenderer::framedKeys(const RenderSource& state, uint32_t row, uint32_t column) {
  if (framing_ != &state || column >= framedColumns_ || size_t(row) * framedColumns_ + column >= cellKeys_.size()) {
    return nullptr;
  }
  CellKeys& keys = cellKeys_[size_t(row) * framedColumns_ + column];
  if (keys.frame != frame_) {
    keys.frame = frame_;
    keys.emoji = keys.cluster = 0;
  }
  return &keys;
}

const QString* CPURenderer::emojiKeyOf(const RenderSource& state, uint32_t row, uint32_t column,
                                       const SnapshotCell& cell) {
  CellKeys* keys = framedKeys(state, row, column);
  if (!keys) return emojiKey(state, row, column, cell, emojiKey_) ? &emojiKey_ : nullptr;
  if (keys->emoji == 0) keys->emoji = emojiKey(state, row, column, cell, keys->emojiKey) ? 2 : 1;
  return keys->emoji == 2 ? &keys->emojiKey : nullptr;
}

const QString* CPURenderer::clusterKeyOf(const RenderSource& state, uint32_t row, uint32_t column,
                                         unsigned faceIndex) {
  CellKeys* keys = framedKeys(state, row, column);
  if (!keys) return clusterKey(state, row, column, faceIndex, clusterKey_) ? &clusterKey_ : nullptr;
  if (keys->cluster == 0) keys->cluster = clusterKey(state, row, column, faceIndex, keys->clusterKey) ? 2 : 1;
  return keys->cluster == 2 ? &keys->clusterKey : nullptr;
}

// Lays out the clusters of `keys` (all of one face) on one line, a space between each, and
// caches each one's glyphs: one layout a frame, where one each cost most of a frame of output
// that keeps making new clusters.
void CPURenderer::shapeClusters(const QStringList& asked, unsigned faceIndex) {
  if (asked.isEmpty()) return;
  const qsizetype prefix = asked.front().indexOf(QLatin1Char(':')) + 1;
  const QFont font = layoutFont(faceIndex);
  const QRawFont own = QRawFont::fromFont(font, QFontDatabase::Latin);
  // A letter of the face with a mark it lacks cannot draw from the face: Qt would take the mark
  // from another font and set it beside the letter. The whole cluster comes from the first font
  // of the face's fallbacks that has all of it, laid out in that font alone; known from the
  // face's characters, without shaping it.
  QStringList keys;
  QMap<QString, QStringList> byFamily;
  for (const QString& key : asked) {
    const QStringView text = QStringView(key).mid(prefix);
    if (faceIndex == kEmojiFace || !lacksMark(own, text)) {
      keys.push_back(key);
    } else if (const QString family = fallbackFamily(text, faceIndex); !family.isEmpty()) {
      byFamily[family].push_back(key);
    } else {
      cacheFor(faceIndex).insert(key, ShapedCluster{});
    }
  }
  shapeBatch(keys, faceIndex, font, own);
  for (auto it = byFamily.cbegin(); it != byFamily.cend(); ++it) {
    QFont alone = font;
    alone.setFamilies({it.key()});
    alone.setStyleStrategy(QFont::NoFontMerging);
    // Kerning is between letters, which a cell keeps apart: a proportional face's pair tables
    // were most of the cost of shaping in it.
    alone.setKerning(false);
    shapeBatch(*it, faceIndex, alone, QRawFont::fromFont(alone, QFontDatabase::Latin));
  }
}

struct CPURenderer::FallbackFonts {
  FcFontSet* sorted = nullptr;
  std::vector<std::pair<QString, const FcCharSet*>> fonts;  // family and characters, colour fonts left out
  ~FallbackFonts() {
    if (sorted) FcFontSetDestroy(sorted);
  }
};

QString CPURenderer::fallbackFamily(QStringView cluster, unsigned faceIndex) {
  std::shared_ptr<FallbackFonts>& fallbacks = fallbackSets_[faceIndex & 3];
  if (!fallbacks) {
    // Fontconfig's fallbacks of the face, in its order: sorted once, then only their characters
    // are looked at.
    fallbacks = std::make_shared<FallbackFonts>();
    FcPattern* pattern = FcPatternCreate();
    const QByteArray family = metrics.family.toUtf8();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.constData()));
    FcPatternAddInteger(pattern, FC_WEIGHT, faceIndex & 1 ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, faceIndex & 2 ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    fallbacks->sorted = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
    FcPatternDestroy(pattern);
    for (int i = 0; fallbacks->sorted && i < fallbacks->sorted->nfont; ++i) {
      FcPattern* font = fallbacks->sorted->fonts[i];
      FcCharSet* charset = nullptr;
      FcBool color = FcFalse;
      FcChar8* name = nullptr;
      if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) == FcResultMatch &&
          !(FcPatternGetBool(font, FC_COLOR, 0, &color) == FcResultMatch && color) &&
          FcPatternGetString(font, FC_FAMILY, 0, &name) == FcResultMatch) {
        fallbacks->fonts.emplace_back(QString::fromUtf8(reinterpret_cast<const char*>(name)), charset);
      }
    }
  }
  char32_t points[32];
  const size_t n = codePoints(cluster, points);
  for (const auto& [family, charset] : fallbacks->fonts) {
    if (std::all_of(points, points + n, [&](char32_t cp) { return FcCharSetHasChar(charset, cp); })) return family;
  }
  return {};
}

// Lays the clusters of `keys` out on one line in `font`, `own` its face, and caches them.
void CPURenderer::shapeBatch(const QStringList& keys, unsigned faceIndex, const QFont& font, const QRawFont& own) {
  if (keys.isEmpty()) return;
  const qsizetype prefix = keys.front().indexOf(QLatin1Char(':')) + 1;
  QString text;
  std::vector<std::pair<qsizetype, qsizetype>> spans;  // from, length in `text`
  spans.reserve(size_t(keys.size()));
  // A Latin letter between clusters, so that each meets on the line what it meets alone: a bracket
  // or a digit after a Hebrew or Arabic letter would otherwise take that letter's direction and
  // script, and draw mirrored or from another font.
  for (const QString& key : keys) {
    if (!text.isEmpty()) text.append(QLatin1String(" x "));
    spans.emplace_back(text.size(), key.size() - prefix);
    text.append(QStringView(key).mid(prefix));
  }
  QTextLayout layout(text, font);
  QTextOption option;
  option.setTextDirection(Qt::LeftToRight);
  layout.setTextOption(option);
  layout.setCacheEnabled(true);  // as in shapeLine: shaped once, not again for the runs
  layout.beginLayout();
  const QTextLine line = layout.createLine();
  layout.endLayout();
  ++clusterLayouts_;
  const double ascent = line.isValid() ? line.ascent() : 0;
  const QRawFont& face = metrics.face(faceIndex == kEmojiFace ? 0 : faceIndex);
  std::vector<QList<QGlyphRun>> split;
  const bool whole =
      line.isValid() && splitLine(line.glyphRuns(), own, spans.size(), split);
  for (size_t i = 0; i < spans.size(); ++i) {
    const QString& key = keys[qsizetype(i)];
    ShapedCache& cache = cacheFor(faceIndex);
    ShapedCluster shaped;
    shaped.runs = whole            ? std::move(split[i])
                  : line.isValid() ? mergedRuns(line.glyphRuns(int(spans[i].first), int(spans[i].second)))
                                   : QList<QGlyphRun>{};
    shaped.ascent = ascent;
    // Marks from another font than their letter's would sit beside it, not on it; an emoji the
    // colour font lacks is drawn as text.
    if (shaped.runs.size() != 1 || shaped.runs[0].glyphIndexes().isEmpty() ||
        shaped.runs[0].glyphIndexes().contains(0) ||
        (faceIndex == kEmojiFace && shaped.runs[0].rawFont().familyName() != *emojiFamily_)) {
      shaped.runs.clear();
    }
    for (QGlyphRun& run : shaped.runs) {
      QRawFont raw = run.rawFont();
      // The cluster starts at x = 0, wherever on the line it was laid out. A mark the font does
      // not attach to its letter lands after the letter's advance: it belongs over the letter,
      // as the GPU path draws it. Where its ink lies decides, not its origin: an attached mark
      // whose ink hangs left of its origin sits over the letter already.
      const QList<quint32> glyphs = run.glyphIndexes();
      QList<QPointF> at = run.positions();
      const double origin = at[0].x();
      for (QPointF& p : at) p.rx() -= origin;
      // Asking a bitmap font for an advance decodes the glyph's strike: only marks need it.
      const double advance = at.size() > 1 ? raw.advancesForGlyphIndexes(QList<quint32>{glyphs[0]}).value(0).x() : 0;
      const bool doubleMark = at.size() > 1 && std::any_of(key.begin(), key.end(), [](QChar c) {
        return (c.unicode() >= 0x035C && c.unicode() <= 0x0362) || c.unicode() == 0x1DCD || c.unicode() == 0x1DFC;
      });
      for (qsizetype k = 1; k < at.size() && advance > 0; ++k) {
        const QRectF box = raw.boundingRect(glyphs[k]);
        // A double mark reaches over this letter and the next: where the shaper puts it.
        if (doubleMark && box.width() > advance) continue;
        const double ink = at[k].x() + box.center().x();
        at[k].rx() -= advance * std::floor((ink + 0.01) / advance);
      }
      run.setPositions(at);
      run.setBoundingRect(QRectF());
      if (faceIndex == kEmojiFace) {
        // One sized font for every emoji, so that they share its glyph cache.
        if (!emojiRaw_.isValid()) {
          emojiRaw_ = raw;
          emojiRaw_.setPixelSize(face.pixelSize() * emojiScale_);
        }
        run.setRawFont(emojiRaw_);
        continue;
      }
      raw.setPixelSize(face.pixelSize());
      run.setRawFont(raw);
      const bool outline = clusterFillsFromOutline(raw, faceIndex);
      for (qsizetype k = 0; k < at.size(); ++k) {
        if (outline) shaped.outline.addPath(raw.pathForGlyph(glyphs[k]).translated(at[k]));
        const QRectF box = raw.boundingRect(glyphs[k]);
        if (box.isEmpty()) continue;
        shaped.inkTop = std::min(shaped.inkTop, at[k].y() - ascent + box.top());
        shaped.inkBottom = std::max(shaped.inkBottom, at[k].y() - ascent + box.bottom());
      }
    }
    cache.insert(keys[qsizetype(i)], std::move(shaped));
  }
}

void CPURenderer::collectMissing(const RenderSource& state, uint32_t row, const SnapshotCell* line, uint32_t cols,
                                 QStringList* missing, QSet<QString>& seen, qsizetype* distinct) {
  for (uint32_t k = 0; k < cols; ++k) {
    const SnapshotCell& cell = line[k];
    if ((cell.style & kStyleHidden) || !isDrawable(cell.codepoint)) continue;
    unsigned faceIndex = (cell.style >> 1) & 3;
    const QString* key = nullptr;
    if (mayBeEmoji(cell) && (key = emojiKeyOf(state, row, k, cell))) {
      faceIndex = kEmojiFace;
    } else if (!(cell.style & kStyleMarks) || !(key = clusterKeyOf(state, row, k, faceIndex))) {
      continue;
    }
    if (seen.contains(*key)) continue;
    seen.insert(*key);
    ++distinct[faceIndex == kEmojiFace];
    if (!cacheFor(faceIndex).contains(*key)) missing[faceIndex].push_back(*key);
  }
}

void CPURenderer::prepareClusters(const RenderSource& state, uint32_t cols, uint32_t lines) {
  QStringList missing[kEmojiFace + 1];
  QSet<QString> seen;
  qsizetype distinct[2] = {0, 0};  // letters, emoji
  for (uint32_t row = 0; row < lines; ++row) {
    if (rowFlags_[row]) collectMissing(state, row, &cells_[size_t(row) * cols], cols, missing, seen, distinct);
  }
  // The frame's clusters are made to fit the fresh generation together: aged twice within the
  // frame, it would lose the first of them before they are drawn. Past its size the rest are
  // shaped one by one as before.
  clusterCache_.makeRoom(distinct[0]);
  emojiCache_.makeRoom(distinct[1]);
  shapeMissing(missing);
}

void CPURenderer::shapeMissing(const QStringList* missing) {
  qsizetype room = kMaxCachedClusters;
  // A range of a layout's glyphs is found by walking the line: layouts of a few dozen keep that short.
  constexpr qsizetype kClustersPerLayout = 32;
  for (unsigned face = 0; face <= kEmojiFace; ++face) {
    if (face == kEmojiFace) room = kMaxCachedClusters;  // a cache of their own
    for (qsizetype i = 0; i < missing[face].size() && room > 0; i += kClustersPerLayout) {
      const QStringList batch = missing[face].mid(i, std::min(kClustersPerLayout, room));
      room -= batch.size();
      shapeClusters(batch, face);
    }
  }
}

std::pair<double, double> CPURenderer::measureInk(const RenderSource& state, uint32_t row, const SnapshotCell* line,
                                                  uint32_t cols) {
  const double y0 = metrics.padding + metrics.cellHeight * row;
  const double baseline = y0 + metrics.ascent;
  double top = y0, bottom = y0 + metrics.cellHeight;
  for (uint32_t k = 0; k < cols; ++k) {
    const SnapshotCell& cell = line[k];
    const uint32_t cp = cell.codepoint;
    // Emoji are cut to their cells, box art, blocks and mosaics fill theirs.
    if ((cell.style & kStyleHidden) || !isDrawable(cp) || isSpriteArt(cp)) continue;
    if (mayBeEmoji(cell) && emojiKeyOf(state, row, k, cell)) continue;
    const unsigned faceIndex = (cell.style >> 1) & 3;
    const QString* key = (cell.style & kStyleMarks) ? clusterKeyOf(state, row, k, faceIndex) : nullptr;
    if (key) {
      if (const ShapedCluster* shaped = shapedCluster(*key, faceIndex)) {
        top = std::min(top, baseline + shaped->inkTop);
        bottom = std::max(bottom, baseline + shaped->inkBottom);
        continue;
      }
    }
    const Glyph glyph = glyphFor(cp, faceIndex);
    if (!glyph.drawn()) continue;
    top = std::min(top, baseline + glyph.inkTop);
    bottom = std::max(bottom, baseline + glyph.inkBottom);
  }
  return {top, bottom};
}

std::pair<double, double> CPURenderer::inkSpan(const RenderSource& state, uint32_t row) {
  const uint32_t cols = state.columns();
  const double y0 = metrics.padding + metrics.cellHeight * row;
  std::pair<double, double> span{y0, y0 + metrics.cellHeight};
  if (row < drawnInk_.size() && drawnInk_[row].first < drawnInk_[row].second) span = drawnInk_[row];
  if (row >= state.lines() || cols == 0) return span;
  measured_.resize(cols);
  for (uint32_t c = 0; c < cols; ++c) measured_[c] = state.cell(row, c);
  QStringList missing[kEmojiFace + 1];
  QSet<QString> seen;
  qsizetype distinct[2] = {0, 0};
  collectMissing(state, row, measured_.data(), cols, missing, seen, distinct);
  clusterCache_.makeRoom(distinct[0]);
  emojiCache_.makeRoom(distinct[1]);
  shapeMissing(missing);
  const auto [top, bottom] = measureInk(state, row, measured_.data(), cols);
  return {std::min(span.first, top), std::max(span.second, bottom)};
}

bool CPURenderer::drawCluster(QPainter& painter, const RenderSource& state, uint32_t row, uint32_t column,
                              unsigned faceIndex, QPointF baseline, const QColor& color) {
  const QString* key = clusterKeyOf(state, row, column, faceIndex);
  if (!key) return false;
  const ShapedCluster* it = shapedCluster(*key, faceIndex);
  if (!it) return false;
  flushRun(painter);
  const QPointF origin = baseline - QPointF(0, it->ascent);
  if (!it->outline.isEmpty()) {
    const bool antialiased = painter.testRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(origin);
    painter.fillPath(it->outline, color);
    painter.translate(-origin);
    painter.setRenderHint(QPainter::Antialiasing, antialiased);
    return true;
  }
  setInk(painter, color);
  painter.drawGlyphRun(origin, it->runs[0]);
  return true;
}

int CPURenderer::lineThickness(double s) const {
  return std::max(int(std::lround(0.075 * metrics.regular.pixelSize() * s)), 1);
}

// Each cell's line is laid out on the device pixels the cell covers, so that dots, dashes and
// waves repeat cell by cell as they do on the GPU path.
void CPURenderer::fillUnderline(QPainter& painter, uint16_t style, uint32_t row, uint32_t column, double s,
                                const QColor& ink) {
  const uint16_t u = style & kStyleAnyUnderline;
  if (u == 0) return;
  const UnderlineKind kind = (u & kStyleUnderline)         ? UnderlineKind::Single
                             : (u & kStyleDoubleUnderline) ? UnderlineKind::Double
                             : (u & kStyleCurlyUnderline)  ? UnderlineKind::Curly
                             : (u & kStyleDottedUnderline) ? UnderlineKind::Dotted
                                                           : UnderlineKind::Dashed;
  const double pad = metrics.padding, cw = metrics.cellWidth, ch = metrics.cellHeight;
  const long top = std::lround((pad + ch * row) * s);
  const int h = int(std::lround((pad + ch * (row + 1)) * s) - top);
  const long left = std::lround((pad + cw * column) * s);
  const int w = int(std::lround((pad + cw * (column + 1)) * s) - left);
  underlineRects(kind, w, h, lineThickness(s), underlineRects_);
  for (const QRect& r : underlineRects_) {
    painter.fillRect(QRectF((left + r.x()) / s, (top + r.y()) / s, r.width() / s, r.height() / s), ink);
  }
}

// As thick as an underline, its top (t + 1) / 2 device pixels above the middle of the cell.
void CPURenderer::fillStrike(QPainter& painter, uint32_t row, uint32_t column, double s, const QColor& ink) {
  const int t = lineThickness(s);
  const double y0 = metrics.padding + metrics.cellHeight * row, x = metrics.padding + metrics.cellWidth * column;
  const long top = std::lround(y0 * s);
  const int h = int(std::lround((y0 + metrics.cellHeight) * s) - top);
  const double strikeY = (top + h - (h / 2 + (t + 1) / 2)) / s;
  const long left = std::lround(x * s);
  const double w = (std::lround((x + metrics.cellWidth) * s) - left) / s;
  painter.fillRect(QRectF(left / s, strikeY, w, t / s), ink);
}

// Under the text, as the GPU path draws them, in its shapes.
void CPURenderer::drawUnderlines(QPainter& painter, const RenderSource& state, const SnapshotSelection& sel,
                                 uint32_t cols, uint32_t lines, double scale) {
  const double s = scale > 0 ? scale : 1;
  for (uint32_t row = 0; row < lines; ++row) {
    if (!rowFlags_[row]) continue;
    const SnapshotCell* line = &cells_[size_t(row) * cols];
    for (uint32_t k = 0; k < cols; ++k) {
      const SnapshotCell& cell = line[k];
      if ((cell.style & kStyleAnyUnderline) == 0 || (cell.style & kStyleHidden)) continue;
      uint32_t color = 0;
      if (selected(sel, row, k)) {
        color = selectionForegroundPacked;
      } else if (SnapshotColor own; (cell.style & kStyleUnderlineColor) &&
                                    (own = state.underlineColor(row, k)).kind != SnapshotColor::kDefault) {
        color = packRgb(own);
      } else {
        color = foreground(cell);
      }
      fillUnderline(painter, cell.style, row, k, s, withDim(ColorScheme::color(color), cell.style & kStyleDim));
    }
  }
}

void CPURenderer::drawOutline(QPainter& painter, const Glyph& glyph, QPointF baseline, const QColor& color) {
  const QPair<const QRawFont*, quint32> key(glyph.font, glyph.glyph);
  auto it = outlines_.constFind(key);
  if (it == outlines_.constEnd()) {
    if (outlines_.size() >= kMaxCachedClusters) outlines_.clear();
    it = outlines_.insert(key, glyph.font->pathForGlyph(glyph.glyph));
  }
  const bool antialiased = painter.testRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(baseline);
  painter.fillPath(*it, color);
  painter.translate(-baseline);
  painter.setRenderHint(QPainter::Antialiasing, antialiased);
}

void CPURenderer::setInk(QPainter& painter, const QColor& color) {
  if (inkPen_.color() == color && painter.pen() == inkPen_) return;
  painter.setPen(color);
  inkPen_ = painter.pen();
}

void CPURenderer::flushRun(QPainter& painter) {
  if (run_.font && !run_.glyphs.isEmpty()) {
    painter.setPen(withDim(ColorScheme::color(run_.color), run_.dim));
    glyphRun_.setRawFont(*run_.font);
    glyphRun_.setGlyphIndexes(run_.glyphs);
    glyphRun_.setPositions(run_.positions);
    painter.drawGlyphRun(QPointF(0, 0), glyphRun_);
    // Let go of the run's lists, or clearing them below makes new ones, grown glyph by glyph.
    glyphRun_.clear();
  }
  run_.glyphs.clear();
  run_.positions.clear();
  run_.font = nullptr;
}

void CPURenderer::render(QPainter& painter, const RenderSource& state, const QRectF& dirty,
                         const QVector<QRectF>& rects, bool focused) {
  painter.fillRect(dirty, defaultBackground);
  const uint32_t cols = state.columns();
  const uint32_t lines = state.lines();
  if (cols == 0 || lines == 0) return;
  const double pad = metrics.padding;
  const double cw = metrics.cellWidth;
  const double ch = metrics.cellHeight;

  // Rows under the rectangles, widened by one row each way, and the rows whose ink reaches into
  // them from further away: the fill above wiped it there.
  rowFlags_.assign(lines, 0);
  if (cells_.size() != size_t(lines) * cols) {
    cells_.assign(size_t(lines) * cols, SnapshotCell{});
    drawnInk_.assign(lines, {0.0, 0.0});
  }
  bool anyRow = false;
  for (const QRectF& r : rects) {
    const long long first = std::max<long long>(static_cast<long long>(std::floor((r.top() - pad) / ch)) - 1, 0);
    const long long last = std::min<long long>(static_cast<long long>(std::floor((r.bottom() - pad - 0.5) / ch)) + 1,
                                               static_cast<long long>(lines) - 1);
    for (long long row = first; row <= last; ++row) {
      rowFlags_[row] = 1;
      anyRow = true;
    }
    for (uint32_t row = 0; row < lines; ++row) {
      const auto [top, bottom] = drawnInk_[row];
      if (top < bottom && top < r.bottom() && bottom > r.top()) rowFlags_[row] = 1, anyRow = true;
    }
  }
  if (!anyRow) return;

  const SnapshotSelection sel = state.selection();
  const double scale = painter.device() ? painter.device()->devicePixelRatioF() : 2.0;
  const std::vector<ResolvedKittyImage> images = resolvedKittyImages(state, scale);
  std::vector<const ResolvedKittyImage*> layers[3];
  for (const ResolvedKittyImage& image : images) {
    layers[image.zIndex < -1073741824 ? 0 : image.zIndex < 0 ? 1 : 2].push_back(&image);
  }
  drawKittyLayer(painter, layers[0]);
  for (uint32_t row = 0; row < lines; ++row) {
    if (!rowFlags_[row]) continue;
    SnapshotCell* out = &cells_[size_t(row) * cols];
    for (uint32_t c = 0; c < cols; ++c) out[c] = state.cell(row, c);
  }

  // Backgrounds: runs of one colour; the theme's background is already there.
  for (uint32_t row = 0; row < lines; ++row) {
    if (!rowFlags_[row]) continue;
    const SnapshotCell* line = &cells_[size_t(row) * cols];
    const double y = pad + ch * row;
    uint32_t start = 0;
    uint32_t runColor = 0;
    for (uint32_t c = 0; c <= cols; ++c) {
      uint32_t color = 0;
      if (c < cols) color = selected(sel, row, c) ? selectionBackgroundPacked : background(line[c]);
      if (c == 0) {
        runColor = color;
        continue;
      }
      if (c == cols || color != runColor) {
        if (runColor != defaultBackgroundPacked) {
          painter.fillRect(QRectF(pad + cw * start, y, cw * (c - start), ch), ColorScheme::color(runColor));
        }
        start = c;
        runColor = color;
      }
    }
  }

  drawKittyLayer(painter, layers[1]);

  for (const SearchSpan& span : searchSpans) {
    if (span.line < 0 || span.line >= static_cast<int>(lines)) continue;
    const QColor color = span.focused ? QColor::fromRgbF(1, 0.588f, 0.196f, 0.62f) : QColor::fromRgbF(1, 1, 0, 0.26f);
    painter.fillRect(QRectF(pad + cw * span.first, pad + ch * span.line, cw * (span.last - span.first + 1), ch), color);
  }

  drawUnderlines(painter, state, sel, cols, lines, scale);
  // The keys of the cells' clusters, made once for the frame's several passes over its rows.
  ++frame_;
  framing_ = &state;
  framedColumns_ = cols;
  if (cellKeys_.size() != size_t(lines) * cols) cellKeys_.assign(size_t(lines) * cols, CellKeys{});
  prepareClusters(state, cols, lines);
  for (uint32_t row = 0; row < lines; ++row) {
    if (rowFlags_[row]) drawnInk_[row] = measureInk(state, row, &cells_[size_t(row) * cols], cols);
  }

  // Text: glyphs of one colour, dim flag and face go out in one call.
  const double s = scale > 0 ? scale : 1;
  for (uint32_t row = 0; row < lines; ++row) {
    if (!rowFlags_[row]) continue;
    flushRun(painter);
    const SnapshotCell* line = &cells_[size_t(row) * cols];
    const double y0 = pad + ch * row;
    for (uint32_t k = 0; k < cols; ++k) {
      const SnapshotCell& cell = line[k];
      if (cell.style & kStyleHidden) continue;
      const uint32_t color = selected(sel, row, k) ? selectionForegroundPacked : foreground(cell);
      const bool dim = cell.style & kStyleDim;
      const double x = pad + cw * k;
      const uint32_t cp = cell.codepoint;
      auto decorate = [&] {
        if (!(cell.style & kStyleStrike)) return;
        flushRun(painter);
        fillStrike(painter, row, k, s, withDim(ColorScheme::color(color), dim));
      };
      if (!isDrawable(cp)) {
        // Nothing to draw, but a blank keeps its line: struck-through spaces, and the second cell
        // of a wide character, run the line on as the text around them does.
        if (cp == 0 || cp == 0x20 || isDefaultIgnorable(cp)) decorate();
        continue;
      }
      if (mayBeEmoji(cell)) {
        // In the cells the terminal laid it out in: a blank after a narrow one is a cell of its own.
        const int span = cell.width == kCellWide ? 2 : 1;
        const QString* key = emojiKeyOf(state, row, k, cell);
        if (key && drawEmoji(painter, *key, x, y0, span)) {
          decorate();
          continue;
        }
      }
      if (cp >= 0x2300) {
        flushRun(painter);
        const QColor ink = withDim(ColorScheme::color(color), dim);
        const bool spaceAfter = k + 1 < cols && (line[k + 1].codepoint == 0 || line[k + 1].codepoint == 0x20);
        if (drawBoxArt(painter, cp, x, y0, s, ink) || drawSymbol(painter, cp, spaceAfter ? 2 : 1, x, y0, ink)) {
          decorate();
          continue;
        }
      }
      const unsigned faceIndex = (cell.style >> 1) & 3;
      if (!(cell.style & kStyleMarks) ||
          !drawCluster(painter, state, row, k, faceIndex, QPointF(x, y0 + metrics.ascent),
                       withDim(ColorScheme::color(color), dim))) {
        const Glyph found = glyphFor(cp, faceIndex);
        const auto [font, glyph, outline, inkTop, inkBottom, missing] = found;
        if (!found.drawn()) continue;
        if (outline) {
          flushRun(painter);
          drawOutline(painter, found, QPointF(x, y0 + metrics.ascent), withDim(ColorScheme::color(color), dim));
          decorate();
          continue;
        }
        if (run_.font != font || run_.color != color || run_.dim != dim) {
          flushRun(painter);
          run_.font = font;
          run_.color = color;
          run_.dim = dim;
        }
        run_.glyphs.push_back(glyph);
        run_.positions.push_back(QPointF(x, y0 + metrics.ascent));
      }
      decorate();
    }
  }
  flushRun(painter);

  drawKittyLayer(painter, layers[2]);
  drawCursor(painter, state, cols, lines, focused);
  framing_ = nullptr;
  drawPreedit(painter, state, cols, lines);
}

void CPURenderer::drawCursor(QPainter& painter, const RenderSource& state, uint32_t cols, uint32_t lines,
                             bool focused) {
  // A program that hides the cursor (or the view scrolled back) shows none; DECSCUSR picks the shape.
  const uint8_t shape = state.cursorShape();
  if (shape == kCursorHidden) return;
  const uint32_t word = state.cursor();
  const uint32_t row = (word & 0xffff) + state.displayOffset();
  const uint32_t column = word >> 16;
  if (row >= lines || column >= cols) return;
  const double x = metrics.padding + metrics.cellWidth * column;
  const double y = metrics.padding + metrics.cellHeight * row;
  // On a wide character every shape but the beam covers both its cells, as the GPU path's do.
  const SnapshotCell cell = state.cell(row, column);
  const int span = cell.width == kCellWide && column + 1 < cols ? 2 : 1;
  const QRectF cellRect(x, y, metrics.cellWidth * span, metrics.cellHeight);
  if (focused && (shape == kCursorUnderline || shape == kCursorBeam)) {
    const double t = metrics.cellHeight < 32 ? 1.0 : 2.0;
    painter.fillRect(shape == kCursorBeam ? QRectF(x, y, t, metrics.cellHeight)
                                          : QRectF(x, y + metrics.cellHeight - t, cellRect.width(), t),
                     cursorColor);
    return;
  }
  if (!focused) {
    QColor stroke = cursorColor;
    stroke.setAlphaF(0.6f);
    painter.save();
    painter.setPen(QPen(stroke, 1.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(cellRect.adjusted(0.5, 0.5, -0.5, -0.5));
    painter.restore();
    return;
  }
  // What the block covers takes the background colour, text, marks and lines alike; an emoji
  // keeps its own colours, which the fill would otherwise hide under a flat silhouette. Hidden
  // text stays hidden.
  const uint32_t cp = cell.codepoint;
  painter.fillRect(cellRect, cursorColor);
  if (cell.style & kStyleHidden) return;
  const double s = painter.device() && painter.device()->devicePixelRatioF() > 0 ? painter.device()->devicePixelRatioF() : 1;
  for (int i = 0; i < span; ++i) {
    const uint16_t style = i == 0 ? cell.style : state.cell(row, column + i).style;
    fillUnderline(painter, style, row, column + i, s, defaultBackground);
    if (style & kStyleStrike) fillStrike(painter, row, column + i, s, defaultBackground);
  }
  if (!isDrawable(cp)) return;
  if (drawBoxArt(painter, cp, x, y, s, defaultBackground)) return;
  if (const QString* key = mayBeEmoji(cell) ? emojiKeyOf(state, row, column, cell) : nullptr;
      key && drawEmoji(painter, *key, x, y, span)) {
    return;
  }
  const unsigned faceIndex = (cell.style >> 1) & 3;
  const QPointF baseline(x, y + metrics.ascent);
  if ((cell.style & kStyleMarks) && drawCluster(painter, state, row, column, faceIndex, baseline, defaultBackground)) {
    return;
  }
  const Glyph glyph = glyphFor(cp, faceIndex);
  if (!glyph.drawn()) return;
  if (glyph.outline) {
    drawOutline(painter, glyph, baseline, defaultBackground);
    return;
  }
  QGlyphRun one;
  one.setRawFont(*glyph.font);
  one.setGlyphIndexes({glyph.glyph});
  one.setPositions({baseline});
  painter.setPen(defaultBackground);
  painter.drawGlyphRun(QPointF(0, 0), one);
}

void CPURenderer::drawPreedit(QPainter& painter, const RenderSource& state, uint32_t cols, uint32_t lines) {
  if (!preedit || preedit->isEmpty() || state.displayOffset() != 0) return;
  const uint32_t word = state.cursor();
  const uint32_t row = word & 0xffff;
  if (row >= lines) return;
  QFont font(metrics.family);
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(metrics.regular.pixelSize()))));
  const QFontMetricsF fm(font);
  const double w = std::max(fm.horizontalAdvance(*preedit), metrics.cellWidth);
  const double cursorX = metrics.padding + metrics.cellWidth * (word >> 16);
  const double right = metrics.padding + metrics.cellWidth * cols;
  const double boxX = cursorX + w <= right ? cursorX : std::max(right - w, metrics.padding);
  const double y = metrics.padding + metrics.cellHeight * row;
  painter.fillRect(QRectF(boxX, y, w, metrics.cellHeight), Qt::white);
  painter.save();
  painter.setFont(font);
  painter.setPen(defaultBackground);
  painter.drawText(QPointF(boxX, y + metrics.ascent), *preedit);
  const double thick = std::max(std::round(metrics.cellHeight * 0.1), 2.0);
  painter.fillRect(QRectF(boxX, y + metrics.ascent + thick, w, thick), cursorColor);
  painter.restore();
}

}  // namespace orvanel
