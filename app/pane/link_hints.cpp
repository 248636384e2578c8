/*
 * Gives links short letter labels, narrows them down key by key and paints those still in play
 * over the dimmed pane. setHints starts a round by clearing the typed letters and the opened link.
 * accept then extends typed_, and paintEvent draws only the labels that begin with it. Hiding the
 * overlay and opening the link are left to the caller, which acts on the returned outcome.
 */
#include "pane/link_hints.hpp"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace orvanel {

namespace HintLabels {

// Labels of one call share one length, so none is the beginning of another: 27 links get "aa",
// "as" and so on, with "sa" for the last. Past 676 the list is shorter than `count`, so callers
// must go by its size.
QStringList labels(int count) {
  constexpr int kLetters = 26;
  QStringList out;
  if (count <= 0) return out;
  if (count <= kLetters) {
    for (int i = 0; i < count; ++i) out << QString(QLatin1Char(kAlphabet[i]));
    return out;
  }
  for (int a = 0; a < kLetters && out.size() < count; ++a) {
    for (int b = 0; b < kLetters && out.size() < count; ++b) {
      out << QString(QLatin1Char(kAlphabet[a])) + QLatin1Char(kAlphabet[b]);
    }
  }
  return out;
}

}  // namespace HintLabels

namespace {
QFont badgeFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(11);
  font.setBold(true);
  return font;
}
}  // namespace

HintOverlayView::HintOverlayView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setObjectName(QStringLiteral("linkHints"));
}

void HintOverlayView::setHints(std::vector<Hint> hints) {
  hints_ = std::move(hints);
  typed_.clear();
  opened_.reset();
  update();
}

// With "aa" and "as" on screen, "a" is pending and "s" then opens the second. A key that fits no
// label leaves typed_ as it was.
HintOverlayView::Outcome HintOverlayView::accept(const QString& key) {
  const QString candidate = typed_ + key.toLower();
  std::vector<const Hint*> remaining;
  for (const Hint& h : hints_) {
    if (h.label.startsWith(candidate)) remaining.push_back(&h);
  }
  if (remaining.empty()) return Outcome::dismissed;
  typed_ = candidate;
  update();
  const bool exact = std::any_of(remaining.begin(), remaining.end(), [&](const Hint* h) { return h->label == candidate; });
  if (exact && remaining.size() == 1) {
    // A copy, so the link stays readable until the next setHints.
    opened_ = remaining.front()->link;
    return Outcome::opened;
  }
  return Outcome::pending;
}

// The text gets 5 points at each side and 2 above and below. A cell at x 100 with text 14 wide
// gives a badge from 74 to 98; at x 10 it starts at 0 and covers the cell.
QRectF HintOverlayView::badgeRect(const QRectF& cell, QSizeF text) {
  const double w = text.width() + 10;
  const double h = text.height() + 4;
  return {std::max(cell.left() - w - 2, 0.0), cell.top(), w, h};
}

void HintOverlayView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.45f));
  const QFont font = badgeFont();
  const QFontMetricsF fm(font);
  p.setFont(font);
  const QColor badge = QColor::fromRgbF(0.97f, 0.79f, 0.28f);
  for (const Hint& h : hints_) {
    if (!h.label.startsWith(typed_)) continue;
    const QRectF box = badgeRect(h.rect, QSizeF(fm.horizontalAdvance(h.label), fm.height()));
    QPainterPath path;
    path.addRoundedRect(box, 4, 4);
    p.fillPath(path, badge);
    // drawText places the baseline, hence the ascent on top of the 2 points of padding.
    const QPointF origin(box.left() + 5, box.top() + 2 + fm.ascent());
    const QString done = h.label.left(typed_.size());
    p.setPen(QColor::fromRgbF(0, 0, 0, 0.35f));
    p.drawText(origin, done);
    p.setPen(Qt::black);
    p.drawText(origin + QPointF(fm.horizontalAdvance(done), 0), h.label.mid(typed_.size()));
  }
}

}  // namespace orvanel
