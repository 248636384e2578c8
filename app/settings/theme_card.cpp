/*
 * Paints a colour scheme as a small terminal and wraps that drawing in two widgets, a plain
 * preview and a clickable card. Both take their height from MiniTerminal::height() and draw
 * through MiniTerminal::paint(), so those two must agree on every gap. Each widget holds its own
 * copy of the scheme. The card also tracks hover, reporting it through a callback, and lays out
 * the name, tags and selection mark beside the miniature.
 */
#include "settings/theme_card.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "settings/settings_style.hpp"

namespace orvanel {

using SettingsStyle::drawn;
using SettingsStyle::white;

namespace MiniTerminal {

namespace {
// These set the layout for both height() and paint(). Sixteen swatches, each 8 wide with a gap of
// 1.5, take 152; the cursor gap of 3 and the cursor's 5 bring the strip to 160.
constexpr double kRowSpacing = 2;
constexpr double kStripGap = 1.5;
constexpr double kStripTop = 3;
constexpr QSizeF kSwatch{8, 6};
constexpr QSizeF kCursor{5, 9};
constexpr double kCursorGap = 3;

QFont textFont() { return SettingsStyle::monospace(9); }
}  // namespace

// Built once, on the first call, and the same table is returned from then on. paint() relies on
// that when it finds the third row by comparing addresses.
const std::vector<std::vector<MiniPiece>>& rows() {
  static const std::vector<std::vector<MiniPiece>> table{
      {{QStringLiteral("~/kel"), 4}, {QStringLiteral(" main"), 5}, {QStringLiteral(" \u276F"), 2},
       {QStringLiteral(" make orvanel"), std::nullopt}},
      {{QStringLiteral("assets"), 4}, {QStringLiteral("  bin"), 2}, {QStringLiteral("  src"), 6},
       {QStringLiteral("  README"), std::nullopt}},
      {{QStringLiteral("error:"), 1}, {QStringLiteral(" no tty "), std::nullopt}, {kSelectedPiece, std::nullopt}},
  };
  return table;
}

// Adds up the steps paint() takes. There are three row gaps for three rows because paint() adds
// one after the last row too, and the cursor counts as the strip's height because it is taller
// than a swatch. An inset of 9 and a line height of 11 give 18 + 33 + 6 + 3 + 9 = 69.
int height(double inset) {
  const QFontMetricsF m(textFont());
  return static_cast<int>(std::ceil(2 * inset + 3 * m.height() + 3 * kRowSpacing + kStripTop + kCursor.height()));
}

// The contents are not scaled to rect: what does not fit is clipped at the rounded edge. save()
// and restore() keep the clip, pen and font from reaching the caller's later drawing.
void paint(QPainter& p, const QRectF& rect, const ColorScheme& scheme, double inset, double radius) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(rect, radius, radius);
  p.fillPath(shape, drawn(scheme.background));
  p.setPen(QPen(white(0.08), 1));
  p.setBrush(Qt::NoBrush);
  // A pen 1 wide straddles its path, so moving the path in by half keeps the whole border inside
  // rect.
  p.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
  p.setClipPath(shape);

  const QFont font = textFont();
  const QFontMetricsF m(font);
  p.setFont(font);
  double y = rect.top() + inset;
  for (const auto& row : rows()) {
    double x = rect.left() + inset;
    for (const MiniPiece& piece : row) {
      const double w = m.horizontalAdvance(piece.text);
      QColor ink = piece.ansi ? drawn(scheme.ansi[static_cast<size_t>(*piece.ansi)]) : drawn(scheme.foreground);
      if (&row == &rows()[2] && piece.text == kSelectedPiece) {
        p.fillRect(QRectF(x, y, w, m.height()), drawn(scheme.selectionBackground));
        ink = drawn(scheme.selectionForeground);
      }
      p.setPen(ink);
      p.drawText(QPointF(x, y + m.ascent()), piece.text);
      x += w;
    }
    y += m.height() + kRowSpacing;
  }
  // The strip: sixteen swatches, then the cursor block, centred on one line.
  y += kStripTop;
  double x = rect.left() + inset;
  p.setPen(Qt::NoPen);
  for (const QString& hex : scheme.ansi) {
    p.setBrush(drawn(hex));
    p.drawRoundedRect(QRectF(QPointF(x, y + (kCursor.height() - kSwatch.height()) / 2), kSwatch), 1, 1);
    x += kSwatch.width() + kStripGap;
  }
  x += kCursorGap;
  p.setBrush(drawn(scheme.cursor));
  p.drawRoundedRect(QRectF(QPointF(x, y), kCursor), 1, 1);
  p.restore();
}

}  // namespace MiniTerminal

MiniTerminalPreview::MiniTerminalPreview(const ColorScheme& scheme, QWidget* parent) : QWidget(parent), scheme_(scheme) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(MiniTerminal::height(kInset));
}

// The height depends on the font and inset, not on the scheme, so a repaint is enough.
void MiniTerminalPreview::setScheme(const ColorScheme& scheme) {
  if (scheme_ == scheme) return;
  scheme_ = scheme;
  update();
}

QSize MiniTerminalPreview::sizeHint() const { return {218, MiniTerminal::height(kInset)}; }

void MiniTerminalPreview::paintEvent(QPaintEvent*) {
  QPainter p(this);
  MiniTerminal::paint(p, QRectF(rect()), scheme_, kInset, kRadius);
}

// ---------------------------------------------------------------------------------------------

namespace {
constexpr int kCardInset = 10;
constexpr int kCardSpacing = 12;
constexpr double kCardRadius = 12;
}  // namespace

ThemeCardView::ThemeCardView(const ColorScheme& scheme, bool isSelected, bool isCurrent, std::function<void()> action,
                             std::function<void(bool)> onHover, QWidget* parent)
    : QAbstractButton(parent), scheme_(scheme), isSelected_(isSelected), isCurrent_(isCurrent),
      onHover_(std::move(onHover)) {
  setText(scheme.name);
  setAccessibleName(scheme.name);
  setFocusPolicy(Qt::NoFocus);
  // Without tracking, move events come only while a button is held, and hover would not start.
  setMouseTracking(true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(sizeHint().height());
  connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
    if (action) action();
  });
}

void ThemeCardView::setSelected(bool selected) {
  if (isSelected_ == selected) return;
  isSelected_ = selected;
  update();
}

// paintEvent() recognises CURRENT by its text, so that word must stay the same in both places.
QStringList ThemeCardView::tags() const {
  QStringList out{scheme_.isDark ? QStringLiteral("Dark") : QStringLiteral("Light")};
  if (scheme_.source != SchemeSource::builtin) out << QStringLiteral("CUSTOM");
  if (isCurrent_) out << QStringLiteral("CURRENT");
  return out;
}

// The width is 20 + 210 + 12 + 200 = 442, the last 200 being room for the name and tags. The
// height leaves the miniature exactly what it needs once paintEvent() takes off the insets.
QSize ThemeCardView::sizeHint() const {
  return {kCardInset * 2 + kPreviewWidth + kCardSpacing + 200,
          kCardInset * 2 + MiniTerminal::height(kPreviewInset)};
}

// Clicks in the corners outside the rounded shape do not count.
bool ThemeCardView::hitButton(const QPoint& pos) const {
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), kCardRadius, kCardRadius);
  return shape.contains(pos);
}

// Reports hover once, until leaveEvent() resets it. The bounds check matters because a press held
// and dragged off the card still delivers moves here.
void ThemeCardView::mouseMoveEvent(QMouseEvent* event) {
  QAbstractButton::mouseMoveEvent(event);
  if (hovered_ || !rect().contains(event->position().toPoint())) return;
  hovered_ = true;
  if (onHover_) onHover_(true);
}

// Sends false only after a true was sent, so the callback sees them in pairs.
void ThemeCardView::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  if (!hovered_) return;
  hovered_ = false;
  if (onHover_) onHover_(false);
}

void ThemeCardView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(rect());
  p.setPen(Qt::NoPen);
  p.setBrush(white(isSelected_ ? 0.10 : 0.0001));
  p.drawRoundedRect(box, kCardRadius, kCardRadius);
  if (isSelected_) {
    p.setPen(QPen(white(0.25), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius - 0.5, kCardRadius - 0.5);
  }
  const QRectF preview(kCardInset, kCardInset, kPreviewWidth, height() - 2 * kCardInset);
  MiniTerminal::paint(p, preview, scheme_, kPreviewInset, kPreviewRadius);

  // The name and tags, vertically centred beside the preview.
  const double left = preview.right() + kCardSpacing;
  const double returnWidth = isSelected_ ? 22 : 0;
  // At a width of 442 the text starts at 232, leaving 200, or 178 when the return sign takes its
  // 22. A very narrow card gives 0 instead of a negative width.
  const double textWidth = std::max(0.0, width() - kCardInset - left - returnWidth);
  const QFont nameFont = SettingsStyle::font(14, QFont::DemiBold);
  const QFont tagFont = SettingsStyle::font(10, QFont::Bold);
  const QFontMetricsF nameMetrics(nameFont), tagMetrics(tagFont);
  const double tagHeight = tagMetrics.height() + 4;
  const double column = nameMetrics.height() + 3 + tagHeight;
  double y = (height() - column) / 2;
  p.setFont(nameFont);
  p.setPen(white(isSelected_ ? 1.0 : 0.85));
  p.drawText(QRectF(left, y, textWidth, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
             nameMetrics.elidedText(scheme_.name, Qt::ElideRight, textWidth));
  y += nameMetrics.height() + 3;
  double x = left;
  p.setFont(tagFont);
  for (const QString& tag : tags()) {
    const double w = tagMetrics.horizontalAdvance(tag);
    // CURRENT is bare accent text, and the other tags sit in a capsule 12 wider than their text. A
    // text width of 30 moves x on by 36 here and by 48 for a capsule.
    if (tag == QLatin1String("CURRENT")) {
      p.setPen(SettingsStyle::accent());
      p.drawText(QRectF(x, y, w + 1, tagHeight), Qt::AlignLeft | Qt::AlignVCenter, tag);
      x += w + 6;
      continue;
    }
    const QRectF capsule(x, y, w + 12, tagHeight);
    p.setPen(Qt::NoPen);
    p.setBrush(white(0.10));
    p.drawRoundedRect(capsule, tagHeight / 2, tagHeight / 2);
    p.setPen(white(0.45));
    p.drawText(capsule, Qt::AlignCenter, tag);
    x = capsule.right() + 6;
  }
  if (isSelected_) {
    p.setFont(SettingsStyle::font(10, QFont::DemiBold));
    p.setPen(white(0.55));
    p.drawText(QRectF(width() - kCardInset - returnWidth, 0, returnWidth, height()), Qt::AlignCenter,
               QStringLiteral("\u23CE"));
  }
}

}  // namespace orvanel
