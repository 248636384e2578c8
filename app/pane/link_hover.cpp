/*
 * Follows the pointer over a pane's links and runs the keyboard hints, using the links the pane's
 * session finds on screen. With the link modifier held, refreshHoveredLink looks up the link under
 * the pointer; a new one gets its underline and hand cursor at once, and a card with its address
 * when the timer runs out. hovered_ ties these together, and clearing it takes them all back.
 * Starting the hints ends the hover first, then handleHintKey feeds keys to the overlay until it
 * is hidden. The session is held weakly, so code that needs it locks it first and gives up when it
 * is gone.
 */
#include "pane/link_hover.hpp"

#include <QClipboard>
#include <QCursor>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "pane/kel_engine.hpp"
#include "pane/link_hints.hpp"
#include "pane/pane_keyboard.hpp"
#include "pane/panel_session.hpp"
#include "pane/surface_view.hpp"

namespace orvanel {

namespace {

QFont sized(QFont font, int pixels, QFont::Weight weight) {
  font.setPixelSize(pixels);
  font.setWeight(weight);
  return font;
}

QLabel* cardLabel(QWidget* parent, const QFont& font, const QColor& color) {
  auto* label = new QLabel(parent);
  label->setFont(font);
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, color);
  label->setPalette(p);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

// Draws the hovered link's underline over the surface.
class UnderlineLayer final : public QWidget {
 public:
  // Keeps only a reference: rectangles and colour are read at each paint, so a change of underline
  // needs no more than update().
  UnderlineLayer(QWidget* parent, const PaneLinks& links) : QWidget(parent), links_(links) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QColor color = ColorScheme::color(KelEngine::colorScheme.foreground);
    for (const QRectF& r : links_.underline()) p.fillRect(r, color);
  }

 private:
  const PaneLinks& links_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// LinkPeekView

LinkPeekView::LinkPeekView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setObjectName(QStringLiteral("linkPeek"));
  const QFont ui = QGuiApplication::font();
  host_ = cardLabel(this, sized(ui, 12, QFont::DemiBold), Qt::white);
  url_ = cardLabel(this, sized(QFontDatabase::systemFont(QFontDatabase::FixedFont), 11, QFont::Normal),
                   QColor::fromRgbF(1, 1, 1, 0.6f));
  caution_ = cardLabel(this, sized(ui, 11, QFont::Medium), QColor::fromRgbF(1.0f, 0.62f, 0.16f));
  hide();
}

// Fills the labels, then sizes the card to its widest text plus 10 points at each side. maxWidth
// is applied last and wins over kMinWidth, so a narrow pane gets a narrower card.
QSize LinkPeekView::present(const TerminalLink& link, double maxWidth) {
  const QString absolute = QString::fromUtf8(link.url.toEncoded());
  const QString host = link.url.host(QUrl::FullyEncoded);
  host_->setText(host.isEmpty() ? absolute : host);
  fullUrl_ = absolute;
  const std::optional<QString> caution = LinkSafety::caution(link.url);
  caution_->setText(caution.value_or(QString()));
  caution_->setVisible(caution.has_value());

  auto natural = [](const QLabel* l, const QString& text) { return QFontMetricsF(l->font()).horizontalAdvance(text); };
  double widest = std::max(natural(host_, host_->text()), natural(url_, absolute));
  if (caution) widest = std::max(widest, natural(caution_, *caution));
  const int width = static_cast<int>(std::ceil(std::min(std::max(widest + 20, double(kMinWidth)), maxWidth)));
  const int height = caution ? kHeightWithCaution : kHeight;
  const int inner = std::max(width - 20, 0);
  // Measured against the full address but shown shortened in the middle, so that its start and its
  // end stay readable.
  url_->setText(QFontMetricsF(url_->font()).elidedText(absolute, Qt::ElideMiddle, inner));

  int y = 7;
  for (QLabel* label : {host_, url_, caution_}) {
    // isHidden tells the label's own state; isVisible would be false for all of them while the
    // card is not yet shown. New labels also count as hidden before that first show, hence the
    // test for caution_ alone.
    if (label->isHidden() && label == caution_) continue;
    const int h = static_cast<int>(std::ceil(QFontMetricsF(label->font()).height()));
    label->setGeometry(10, y, inner, h);
    y += h + 2;
  }
  resize(width, height);
  return {width, height};
}

void LinkPeekView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath card;
  // Half a point inwards, so the 1 point outline falls inside the widget instead of being cut at
  // its edge.
  card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  p.fillPath(card, QColor::fromRgbF(0.11f, 0.10f, 0.11f));
  p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.12f), 1));
  p.drawPath(card);
}

// ---------------------------------------------------------------------------------------------
// PaneLinks

PaneLinks::PaneLinks(PanelHostView* view) : QObject(view), view_(view) {
  peekTimer_.setSingleShot(true);
  peekTimer_.setInterval(kPeekDelayMs);
  connect(&peekTimer_, &QTimer::timeout, this, [this] {
    if (hovered_) showPeek(*hovered_);
  });
  // The underline layer and the hint overlay are plain children of the surface, in no layout, so
  // they learn of a new size only through this filter.
  view->surfaceView()->installEventFilter(this);
}

bool PaneLinks::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize && watched == view_->surfaceView()) {
    const QRect bounds = view_->surfaceView()->rect();
    if (layer_) layer_->setGeometry(bounds);
    if (hints_) hints_->setGeometry(bounds);
  }
  // Only watches: the surface still has to handle its own resize.
  return false;
}

// An empty list removes the underline; the layer itself stays for the next link.
void PaneLinks::setUnderline(std::vector<QRectF> rects) {
  underline_ = std::move(rects);
  QWidget* surface = view_->surfaceView();
  if (!layer_) {
    layer_ = new UnderlineLayer(surface, *this);
    layer_->setGeometry(surface->rect());
    layer_->show();
  }
  layer_->resize(surface->size());
  // A layer made just now lies on top of its siblings and would cover the badges.
  if (hints_) hints_->raise();
  layer_->update();
}

void PaneLinks::refreshHoveredLink(QPointF point, Qt::KeyboardModifiers mods) {
  auto session = view_->session.lock();
  if (!session || !(mods & kLinkModifier)) {
    clearHoveredLink();
    return;
  }
  // Kept for followText, which has to look again without a pointer event.
  hoverPoint_ = point;
  const std::optional<TerminalLink> found = session->link(point);
  // The comparison includes the runs: moving along one link changes nothing and does not restart
  // the timer, while the same address on another row counts as a new link.
  if (found == hovered_) return;
  hovered_ = found;
  hidePeek();
  if (!found) {
    setUnderline({});
    view_->setCursor(Qt::IBeamCursor);
    return;
  }
  setUnderline(session->underlineRects(*found));
  view_->setCursor(Qt::PointingHandCursor);
  schedulePeek();
}

void PaneLinks::clearHoveredLink() {
  // Comes before the early return, so the timer is stopped and the card hidden whether or not a
  // link is hovered.
  hidePeek();
  if (!hovered_) return;
  hovered_.reset();
  setUnderline({});
  view_->setCursor(Qt::IBeamCursor);
}

// Looks again under the resting pointer, taking the modifier as still held. For an unchanged link
// refreshHoveredLink returns early and misses a new cell size, so the rectangles are compared here
// as well.
void PaneLinks::followText() {
  if (!hovered_) return;
  refreshHoveredLink(hoverPoint_, kLinkModifier);
  auto session = view_->session.lock();
  // The call above may have found no link any more.
  if (!hovered_ || !session) return;
  // The same link in cells of a new size: the underline and the card move with the cells.
  std::vector<QRectF> rects = session->underlineRects(*hovered_);
  if (rects == underline_) return;
  setUnderline(std::move(rects));
  // A card still waiting for its timer needs no move, as showPeek places it by the cells of that
  // moment.
  if (peek_ && peek_->isVisible()) showPeek(*hovered_);
}

// True means that a link lay under the point, not that it was opened: the result of openIfAllowed
// is dropped.
bool PaneLinks::clickLink(QPointF point) {
  auto session = view_->session.lock();
  if (!session) return false;
  const std::optional<TerminalLink> link = session->link(point);
  if (!link) return false;
  UrlOpener::openIfAllowed(link->url);
  clearHoveredLink();
  return true;
}

void PaneLinks::openLinkFromMenu() {
  if (menuLink) UrlOpener::openIfAllowed(menuLink->url);
}

void PaneLinks::copyLinkFromMenu() {
  if (!menuLink) return;
  if (QClipboard* clipboard = QGuiApplication::clipboard()) {
    clipboard->clear();
    // Copies the encoded URL, not the text on screen, so a bare e-mail address found by LinkFinder
    // comes with "mailto:" in front.
    clipboard->setText(QString::fromUtf8(menuLink->url.toEncoded()));
  }
}

void PaneLinks::schedulePeek() { peekTimer_.start(); }

void PaneLinks::hidePeek() {
  peekTimer_.stop();
  if (peek_) peek_->hide();
}

void PaneLinks::showPeek(const TerminalLink& link) {
  if (link != hovered_) return;
  auto session = view_->session.lock();
  if (!session) return;
  const std::vector<QRectF> rects = session->underlineRects(link);
  if (rects.empty()) return;
  QWidget* surface = view_->surfaceView();
  if (!peek_) peek_ = new LinkPeekView(surface);
  // The 16 points are the 8 that peekOrigin keeps free at each side: on a surface 400 wide the
  // card is at most 384 and then sits at x 8.
  const QSize size = peek_->present(link, surface->width() - 16);
  // The first run places the card, so for a link wrapped over two rows it is set by the upper one.
  const QPointF origin = peekOrigin(rects.front(), QSizeF(size), QRectF(surface->rect()));
  peek_->move(origin.toPoint());
  peek_->show();
  peek_->raise();
}

// isVisible also needs the parents to be visible, so hints in a pane that is itself hidden do not
// count as active.
bool PaneLinks::hintsActive() const { return hints_ && hints_->isVisible(); }

void PaneLinks::startLinkHints() {
  auto session = view_->session.lock();
  if (!session) return;
  const std::vector<TerminalLink>& links = session->visibleLinks();
  if (links.empty()) return;
  clearHoveredLink();
  const QStringList labels = HintLabels::labels(static_cast<int>(links.size()));
  const auto g = session->linkGeometry();
  std::vector<HintOverlayView::Hint> hints;
  // Runs over the labels, which may be fewer than the links. Without a geometry no hint is made
  // and the overlay stays as it is.
  for (qsizetype i = 0; g && i < labels.size(); ++i) {
    const TerminalLink& link = links[static_cast<size_t>(i)];
    if (link.runs.empty()) continue;
    const TerminalLink::Run& run = link.runs.front();
    // With padding 4 and cells of 8 by 16, a run at row 2, column 5 gives a cell at x 44, y 36.
    const QRectF cell(g->padding + g->cellWidth * run.begin, g->padding + g->cellHeight * run.row, g->cellWidth,
                      g->cellHeight);
    hints.push_back({labels[i], cell, link});
  }
  if (hints.empty()) return;
  QWidget* surface = view_->surfaceView();
  if (!hints_) hints_ = new HintOverlayView(surface);
  hints_->setGeometry(surface->rect());
  hints_->setHints(std::move(hints));
  hints_->show();
  hints_->raise();
  // The letters are read by handleHintKey, not by the overlay, so the focus goes to the pane's
  // view.
  if (view_->window()) view_->setFocus(Qt::OtherFocusReason);
}

// True means the key is used up. While hints are up that holds for every key, including one that
// only dismisses them.
bool PaneLinks::handleHintKey(QKeyEvent* event) {
  if (!hintsActive()) return false;
  // Modifier keys alone carry no letter and leave the hints up; so does switching the keyboard
  // layout, which typing a label from a layout of another script takes.
  switch (event->key()) {
    case Qt::Key_Shift: case Qt::Key_Control: case Qt::Key_Alt: case Qt::Key_Meta: case Qt::Key_Super_L:
    case Qt::Key_Super_R: case Qt::Key_CapsLock: case Qt::Key_AltGr: return true;
    default: break;
  }
  if (switchesKeyboardLayout(*event)) return true;
  // Keys that produce no text, such as the arrows, end the hints just as Escape does.
  if (event->key() == Qt::Key_Escape || event->text().isEmpty()) {
    hints_->hide();
    return true;
  }
  switch (hints_->accept(event->text().left(1))) {
    case HintOverlayView::Outcome::opened:
      hints_->hide();
      // accept sets openedLink before it returns `opened`, so it can be read here without a check.
      UrlOpener::openIfAllowed(hints_->openedLink()->url);
      return true;
    case HintOverlayView::Outcome::pending: return true;
    case HintOverlayView::Outcome::dismissed:
      hints_->hide();
      return true;
  }
  return true;
}

}  // namespace orvanel
