// The software renderer: paints a pane's snapshot with QPainter inside the pane's surface view.
// Only the rows under the rectangles being drawn are read and painted.
#pragma once

#include <QColor>
#include <QGlyphRun>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <deque>
#include <memory>
#include <optional>
#include <utility>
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

  // Bitmaps of images no placement shows are kept for their return up to this many bytes.
  static constexpr qsizetype kUnplacedBitmapBudget = qsizetype(64) << 20;

  struct ResolvedKittyImage {
    uint32_t imageID = 0;
    int32_t zIndex = 0;
    QRectF rect;  // view points
    QImage image;  // already cut to the placement's source rectangle
  };

  // The core's icon fit table; the app sets it, so this library needs nothing of the core.
  using SymbolFit = bool (*)(uint32_t, uint32_t, double*, double, double, double, double, double, double, double);
  static inline SymbolFit symbolFit = nullptr;
  // The core's colour emoji font (its file for a family) and which characters show as emoji
  // unasked, so that emoji come from the font the GPU path draws them from; the app sets them.
  using EmojiFont = size_t (*)(const char*, char*, size_t, uint32_t*);
  static inline EmojiFont emojiFont = nullptr;
  using ShowsAsEmoji = bool (*)(uint32_t);
  static inline ShowsAsEmoji showsAsEmoji = nullptr;
  // The core's built-in sprite of a code point as a coverage mask of a cell in pixels, for the
  // box drawing, blocks and mosaics, which the GPU path draws so; the app sets it.
  using SpriteMask = bool (*)(uint32_t, uint32_t, uint32_t, uint8_t*, size_t);
  static inline SpriteMask spriteMask = nullptr;
  // Emoji drawn from their sprites (below); off, each is drawn from its glyph, for a test to
  // compare the two.
  static inline bool emojiSprites = true;

  CPURenderer(double fontSize, const QString& family, const ColorScheme& scheme);

  void setScheme(const ColorScheme& scheme);
  void render(QPainter& painter, const RenderSource& state, const QRectF& dirty, const QVector<QRectF>& rects,
              bool focused);
  // Forgets the glyph lookups; the pane's font changed.
  void setMetrics(TerminalMetrics metrics);

  static uint32_t pack(const QColor& color);
  std::vector<ResolvedKittyImage> resolvedKittyImages(const RenderSource& state, double scale);
  // Bytes of the converted image bitmaps kept between frames.
  qsizetype cachedImageBytes() const;
  // Layouts made to shape letters with marks: one a frame whatever their number.
  uint64_t clusterLayouts() const { return clusterLayouts_; }
  qsizetype emojiSpriteCount() const { return emojiSprites_.size(); }
  // The view's points top ..< bottom that a change of `row` repaints: the ink it showed when last
  // drawn and the ink the snapshot now gives it. Stacked marks and deep descenders reach rows
  // past their own, which must be drawn, and wiped, whole.
  std::pair<double, double> inkSpan(const RenderSource& state, uint32_t row);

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

  struct IconGlyph {
    const QRawFont* font = nullptr;
    quint32 glyph = 0;
    QRectF bounds;  // y up from the baseline
    QPainterPath outline;  // y down from the baseline
  };
  struct KittyBitmap {
    int64_t stamp = 0;
    QImage image;
  };

  struct Glyph {
    const QRawFont* font = nullptr;
    quint32 glyph = 0;  // 0: nothing to draw
    bool outline = false;  // filled from its outline rather than drawn as text
    float inkTop = 0, inkBottom = 0;  // from the baseline, y down
    // No font has the character: the regular face's box for a missing glyph (its glyph 0), as
    // the GPU path draws it.
    bool missing = false;
    bool drawn() const { return glyph != 0 || missing; }
  };

  Glyph glyphFor(uint32_t codepoint, unsigned faceIndex);
  QFont layoutFont(unsigned faceIndex) const;
  std::pair<QList<QGlyphRun>, double> shapeLine(const QString& text, unsigned faceIndex) const;
  Glyph fallbackGlyph(const QChar* chars, int count, unsigned faceIndex);
  uint64_t clusterLayouts_ = 0;
  // Shaped as one from the colour emoji font, whatever the cell's face.
  static constexpr unsigned kEmojiFace = 4;
  const QString& emojiFamily();
  std::optional<QString> emojiFamily_;
  double emojiScale_ = 1.0;
  QRawFont emojiRaw_;
  // The colour font as opened, for the marks it has.
  QRawFont emojiCoverage_;
  // The cache's key of a cell that shows as emoji (its whole sequence, selectors left out).
  bool emojiKey(const RenderSource& state, uint32_t row, uint32_t column, const SnapshotCell& cell, QString& key);
  bool drawEmoji(QPainter& painter, const QString& key, double x, double y0, int span);
  bool clusterKey(const RenderSource& state, uint32_t row, uint32_t column, unsigned faceIndex, QString& key) const;
  void shapeClusters(const QStringList& keys, unsigned faceIndex);
  void shapeBatch(const QStringList& keys, unsigned faceIndex, const QFont& font, const QRawFont& own);
  // The family of the first of the face's fallback fonts that has every character of `cluster`;
  // empty when none has.
  QString fallbackFamily(QStringView cluster, unsigned faceIndex);
  struct FallbackFonts;
  std::shared_ptr<FallbackFonts> fallbackSets_[4];
  // Shapes, all at once, the clusters of the rows to draw that the cache lacks.
  void prepareClusters(const RenderSource& state, uint32_t cols, uint32_t lines);
  void shapeMissing(const QStringList* missing);
  // Adds the keys of the row's clusters that the cache lacks, by face, once each, and counts the
  // distinct clusters of letters and of emoji it shows (`distinct`, two counts).
  void collectMissing(const RenderSource& state, uint32_t row, const SnapshotCell* line, uint32_t cols,
                      QStringList* missing, QSet<QString>& seen, qsizetype* distinct);
  // The ink of a row's cells (view points top ..< bottom), the row's own when it has none.
  std::pair<double, double> measureInk(const RenderSource& state, uint32_t row, const SnapshotCell* line,
                                       uint32_t cols);
  // A letter with its combining marks, shaped as one; false when the cell has no marks to draw.
  bool drawCluster(QPainter& painter, const RenderSource& state, uint32_t row, uint32_t column, unsigned faceIndex,
                   QPointF baseline, const QColor& color);
  const IconGlyph* iconFor(uint32_t codepoint);
  bool drawSymbol(QPainter& painter, uint32_t codepoint, int span, double x, double y0, const QColor& color);
  bool drawArt(QPainter& painter, uint32_t codepoint, const QRectF& cell, const QColor& color);
  // The core's sprite of the character, on the device pixels of the cell at (x, y0); false when the
  // core has none.
  bool drawSprite(QPainter& painter, uint32_t codepoint, double x, double y0, double scale, const QColor& color);
  // Box drawing, blocks and mosaics from their sprite, else as cell art; false for any other.
  bool drawBoxArt(QPainter& painter, uint32_t codepoint, double x, double y0, double scale, const QColor& color);
  // Rectangles of one coverage each, in device pixels from the cell's top left, by code point and
  // cell size; none when the core has no sprite.
  static constexpr qsizetype kMaxCachedSprites = 1024;
  QHash<quint64, std::optional<std::vector<std::pair<QRect, uint8_t>>>> sprites_;
  // A sprite of many coverages (a diagonal, an arc) as an image in one colour, by the key above
  // and the colour: one copy a cell where a fill for each run of pixels cost ten times as much.
  static constexpr size_t kMaxSpriteFills = 8;
  // A few colours of every such sprite; an image of a large cell holds tens of kilobytes.
  static constexpr qsizetype kMaxSpriteImages = 256;
  QHash<std::pair<quint64, QRgb>, QImage> spriteImages_;
  void drawKittyLayer(QPainter& painter, const std::vector<const ResolvedKittyImage*>& images);
  void dropUnplacedBitmaps(const std::vector<ResolvedKittyImage>& placed);
  int lineThickness(double scale) const;
  // The cell's underline (of the kind its style asks) and strike-through, in `ink`.
  void fillUnderline(QPainter& painter, uint16_t style, uint32_t row, uint32_t column, double scale, const QColor& ink);
  void fillStrike(QPainter& painter, uint32_t row, uint32_t column, double scale, const QColor& ink);
  void drawUnderlines(QPainter& painter, const RenderSource& state, const SnapshotSelection& sel, uint32_t cols,
                      uint32_t lines, double scale);
  void flushRun(QPainter& painter);
  // The pen of `color` for a cluster, left as it is when the painter has it already: a pen made
  // anew for each cost a tenth of drawing its glyphs. Runs of text change colour too often for
  // the check to pay.
  void setInk(QPainter& painter, const QColor& color);
  QPen inkPen_;  // the pen last set
  void drawCursor(QPainter& painter, const RenderSource& state, uint32_t cols, uint32_t lines, bool focused);
  void drawPreedit(QPainter& painter, const RenderSource& state, uint32_t cols, uint32_t lines);
  static bool selected(const SnapshotSelection& sel, uint32_t row, uint32_t column);
  uint32_t background(const SnapshotCell& cell) const;
  uint32_t foreground(const SnapshotCell& cell) const;

  QHash<quint64, Glyph> glyphCache_;
  // Fonts the system fell back to for characters the faces lack; a deque keeps them in place.
  std::deque<QRawFont> fallbackFonts_;
  QHash<QPair<const QRawFont*, quint32>, QPainterPath> outlines_;
  // Whether a face's glyphs are filled from their outlines, by face and boldness asked for.
  QHash<QPair<const QRawFont*, bool>, bool> outlineFaces_;
  bool fillsFromOutline(const QRawFont& font, unsigned faceIndex);
  // The same, for the faces clusters are shaped in, which hold no place of their own.
  QHash<QPair<QRawFont, bool>, bool> clusterFaces_;
  bool clusterFillsFromOutline(const QRawFont& font, unsigned faceIndex);
  void drawOutline(QPainter& painter, const Glyph& glyph, QPointF baseline, const QColor& color);
  // Shaped clusters by face and text: glyph runs laid out with their baseline at y = ascent.
  struct ShapedCluster {
    QList<QGlyphRun> runs;
    double ascent = 0;
    double inkTop = 0, inkBottom = 0;  // from the baseline, y down
    QPainterPath outline;  // filled in place of the run when its face is filled from outlines
  };
  // A screen shows far fewer distinct clusters. Output that makes ever new ones fills it: the
  // full generation is kept as the older one and a new one begun, and what is asked for again
  // moves back, so that the clusters a flood repeats between its new ones are not shaped again
  // each time the new ones fill it. At most two generations' worth is held.
  static constexpr qsizetype kMaxCachedClusters = 4096;
  class ShapedCache {
   public:
    const ShapedCluster* find(const QString& key);
    bool contains(const QString& key) const { return fresh_.contains(key) || aged_.contains(key); }
    void insert(const QString& key, ShapedCluster shaped);
    // Room for `n` more in the fresh generation, the full one aged to make it.
    void makeRoom(qsizetype n) {
      if (fresh_.size() + n > kMaxCachedClusters) age();
    }
    void clear() {
      fresh_.clear();
      aged_.clear();
    }

   private:
    void age() {
      aged_ = std::move(fresh_);
      fresh_ = {};
    }
    QHash<QString, ShapedCluster> fresh_, aged_;
  };
  ShapedCache clusterCache_;
  // Emoji sequences apart: a screen shows few of them again and again, and each costs its bitmap
  // strike decoded to be shaped, where letters with marks that never repeat would evict them.
  ShapedCache emojiCache_;
  ShapedCache& cacheFor(unsigned faceIndex) { return faceIndex == kEmojiFace ? emojiCache_ : clusterCache_; }
  // The cached cluster of `key`, shaped now when missing; null when it cannot be drawn as one.
  const ShapedCluster* shapedCluster(const QString& key, unsigned faceIndex);
  // An emoji's glyph is its colour strike scaled down on every draw, which cost more than the
  // rest of a frame full of them: each is drawn once per cell size and position in its pixel
  // into a sprite, and the sprite copied after, which gives the same pixels.
  struct EmojiSpriteKey {
    QString text;
    double fx = 0, fy = 0;  // the glyph origin's fraction of a pixel
    int span = 1;
    double scale = 1;
    bool cut = false;  // to its cells, where no clip is needed
    bool operator==(const EmojiSpriteKey&) const = default;
  };
  friend size_t qHash(const EmojiSpriteKey& k, size_t seed) {
    return qHashMulti(seed, k.text, k.fx, k.fy, k.span, k.scale, k.cut);
  }
  struct EmojiSprite {
    QList<QImage> images;  // device pixels, one a glyph of the run, drawn in its order
    QPoint at;             // its top left from the origin's whole pixel, in device pixels
  };
  static constexpr qsizetype kMaxEmojiSprites = 2048;
  QHash<EmojiSpriteKey, EmojiSprite> emojiSprites_;
  // Draws the run from its sprite, made now when missing; false when the painter's transform
  // does not keep a sprite's pixels where the glyph's would fall. With `cut`, the sprite is cut
  // to those cells and the painter needs no clip; false when they do not lie on whole pixels.
  bool drawEmojiSprite(QPainter& painter, const QString& key, const QGlyphRun& run, QPointF origin, double ascent,
                       int span, const QRectF* cut);
  QHash<uint32_t, std::optional<IconGlyph>> iconCache_;
  QHash<uint32_t, KittyBitmap> kittyCache_;
  std::vector<SnapshotCell> cells_;
  std::vector<uint8_t> rowFlags_;
  // Per row, the ink it was last drawn with (view points top ..< bottom); empty before it was.
  std::vector<std::pair<double, double>> drawnInk_;
  std::vector<SnapshotCell> measured_;
  std::vector<QRect> underlineRects_;
  QString emojiKey_, clusterKey_;
  // Each cell's keys for the frame being drawn, asked for by several passes over its rows: made
  // anew each, they cost a tenth of a frame of emoji and letters with marks.
  struct CellKeys {
    uint64_t frame = 0;
    uint8_t emoji = 0, cluster = 0;  // 0 not asked this frame, 1 none, 2 the string below
    QString emojiKey, clusterKey;
  };
  std::vector<CellKeys> cellKeys_;
  uint64_t frame_ = 0;
  const RenderSource* framing_ = nullptr;  // the state being drawn, whose cells' keys are kept
  uint32_t framedColumns_ = 0;
  CellKeys* framedKeys(const RenderSource& state, uint32_t row, uint32_t column);
  // The cell's emoji or cluster key (as emojiKey and clusterKey), kept for the frame while one
  // is drawn; null when the cell has none.
  const QString* emojiKeyOf(const RenderSource& state, uint32_t row, uint32_t column, const SnapshotCell& cell);
  const QString* clusterKeyOf(const RenderSource& state, uint32_t row, uint32_t column, unsigned faceIndex);
  Run run_;
  QGlyphRun glyphRun_;
};

// The part `rect` of `source`, sharing its pixels (null when the part is empty). A program may
// place one image thousands of times, each cut a little differently: a copy per placement would
// ask for thousands of copies of the image.
QImage sharedCrop(const QImage& source, const QRect& rect);

}  // namespace orvanel
