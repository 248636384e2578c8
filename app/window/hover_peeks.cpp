#include "window/hover_peeks.hpp"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "model/app_model.hpp"
#include "pane/panel_session.hpp"
#include "window/chrome_theme.hpp"
#include "window/sidebar_view.hpp"
#include "window/window_chrome.hpp"

namespace orvanel {

namespace {

// A soft shadow: rounded rectangles growing by a point each, their alphas adding up to `opacity`
// under the shape and fading over `radius` points.
void paintShadow(QPainter& p, const QRectF& shape, double cornerRadius, double radius, QPointF offset, double opacity) {
  p.save();
  p.setPen(Qt::NoPen);
  const int steps = std::max(1, static_cast<int>(radius / 2));
  for (int i = steps; i >= 1; --i) {
    const double grow = radius * i / steps / 2;
    p.setBrush(QColor::fromRgbF(0, 0, 0, static_cast<float>(opacity / steps)));
    p.drawRoundedRect(shape.translated(offset).adjusted(-grow, -grow, grow, grow), cornerRadius + grow,
                      cornerRadius + grow);
  }
  p.restore();
}

}  // namespace

SidebarPeekPanel::SidebarPeekPanel(AppModel& model, SidebarView* sidebar, QWidget* parent)
    : QWidget(parent), model_(model), sidebar_(sidebar), lights_(new TrafficLights(this)),
      toggle_(new SidebarToggleButton(model, this)) {
  setAccessibleName(QStringLiteral("Sidebar Peek"));
  setMouseTracking(true);
  sidebar_->setParent(this);
  sidebar_->show();
  connect(&model_, &AppModel::chromeColorChanged, this, qOverload<>(&QWidget::update));
  connect(&model_, &AppModel::sidebarWidthChanged, this, [this] { resizeEvent(nullptr); });
}

QRect SidebarPeekPanel::panelRect() const {
  return QRect(kLeadingInset, kTopInset, static_cast<int>(model_.sidebarWidth()),
               std::max(0, height() - kTopInset - kBottomInset));
}

void SidebarPeekPanel::resizeEvent(QResizeEvent*) {
  const QRect panel = panelRect();
  sidebar_->setGeometry(panel);
  toggle_->move(panel.left() + 14 + TrafficLights::kWidth + 10, panel.top() + 12);
  lights_->move(panel.left() + 14, panel.top() + 12 + (SidebarToggleButton::kSide - TrafficLights::kDiameter) / 2);
  lights_->setWindow(window());
  lights_->raise();
  toggle_->raise();
}

void SidebarPeekPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF panel = panelRect();
  paintShadow(p, panel, kRadius, 22, QPointF(6, 0), 0.35);
  QPainterPath shape;
  shape.addRoundedRect(panel, kRadius, kRadius);
  p.fillPath(shape, model_.chromeColor());
  p.setClipPath(shape);
  ChromeTheme::paintGrain(p, panel.toAlignedRect(), 0.05);
}

void SidebarPeekPanel::left() {
  // A menu opened from a row, or a drag, takes the pointer without leaving the panel.
  if (QApplication::activePopupWidget() || model_.draggingTerminalID()) return;
  if (onLeft) onLeft();
}

void SidebarPeekPanel::leaveEvent(QEvent*) { left(); }

void SidebarPeekPanel::mouseMoveEvent(QMouseEvent* event) {
  // The shadow's room is no part of the panel.
  if (event->position().x() >= panelRect().right() + 1) left();
}

void SidebarPeekPanel::mousePressEvent(QMouseEvent* event) { event->accept(); }

// ---------------------------------------------------------------------------------------------

QPointF panePeekCentre(const QRectF& row, double contentHeight) {
  const double x = row.right() + 12 + PanePeekView::kWidth / 2.0;
  const double y = std::min(std::max(contentHeight - 120, 120.0), std::max(row.center().y(), 120.0));
  return {x, y};
}

std::optional<QImage> panePeekSnapshot(PanelSession& session) {
  const QWidget* view = session.surfaceView();
  if (!session.renderState() || !view || view->width() <= 1 || view->height() <= 1) return std::nullopt;
  // Drawn straight from the render state the pane keeps current: the pane's own widgets may sit
  // in no window at all, and touching them could bring them up as windows of their own.
  // A pane in no tile has no frame clock ticking for it: its render state is brought up to date here.
  session.tickForPicture();
  const qreal scale = view->devicePixelRatioF();
  QImage image(view->size() * scale, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  QPainter painter(&image);
  const QRectF bounds(QPointF(0, 0), view->size());
  session.drawSurface(painter, bounds, {bounds});
  return image;
}

PanePeekView::PanePeekView(AppModel& model, std::shared_ptr<PanelSession> session, QWidget* parent)
    : QWidget(parent), model_(model), session_(std::move(session)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedSize(kWidth + 2 * kShadowRoom, kHeight + 2 * kShadowRoom);
  refresh_.setInterval(kRefreshMs);
  refresh_.setTimerType(Qt::PreciseTimer);
  connect(&refresh_, &QTimer::timeout, this, [this] {
    refresh();
    if (onTick) onTick();
  });
  connect(&model_, &AppModel::borderColorChanged, this, qOverload<>(&QWidget::update));
  refresh();
  refresh_.start();
}

void PanePeekView::refresh() {
  const QWidget* view = session_->surfaceView();
  const auto seen = [&] {
    return Taken{session_->frameRequests(), view ? view->size() : QSize(), view ? view->devicePixelRatioF() : 0};
  };
  if (image_ && taken_ == seen()) return;
  image_ = panePeekSnapshot(*session_);
  // After the snapshot: the frame it asked for itself is in the count.
  taken_ = seen();
  update();
}

void PanePeekView::centreAt(QPointF centre) {
  move(qRound(centre.x() - kShadowRoom - kWidth / 2.0), qRound(centre.y() - kShadowRoom - kHeight / 2.0));
}

void PanePeekView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card = cardRect();
  const qreal scale = devicePixelRatioF();
  const auto layer = [&](QPixmap& pixmap, const auto& paint) {
    pixmap = QPixmap(size() * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter lp(&pixmap);
    lp.setRenderHint(QPainter::Antialiasing);
    paint(lp);
  };
  if (shadow_.isNull() || shadow_.devicePixelRatio() != scale) {
    layer(shadow_, [&](QPainter& lp) { paintShadow(lp, card, 10, 20, QPointF(0, 6), 0.4); });
  }
  p.drawPixmap(0, 0, shadow_);
  QPainterPath shape;
  shape.addRoundedRect(card, 10, 10);
  p.fillPath(shape, kFill);
  p.save();
  p.setClipPath(shape);
  if (image_ && !image_->isNull()) {
    // Scaled to cover the card, its aspect kept, the overflow cropped at the right and the bottom:
    // a terminal's text starts at the top left, and a crop around the middle took the first row,
    // all a fresh shell shows, off a pane taller than the card.
    const QSizeF size = QSizeF(image_->size()).scaled(card.size(), Qt::KeepAspectRatioByExpanding);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(card.topLeft(), size), *image_);
  } else {
    const QColor ink = ChromeTheme::faded(Qt::white, 0.4);
    const double top = card.center().y() - (22 + 6 + 14) / 2.0;
    ChromeTheme::paintIcon(p, QStringLiteral("terminal"), QRectF(card.left(), top, card.width(), 22), 22, ink);
    p.setFont(ChromeTheme::uiFont(11, QFont::Medium));
    p.setPen(ink);
    p.drawText(QRectF(card.left(), top + 22 + 6, card.width(), 14), Qt::AlignCenter, QStringLiteral("No output yet"));
  }
  p.restore();
  const QColor ink = ChromeTheme::faded(model_.borderColor(), 0.9);
  if (border_.isNull() || border_.devicePixelRatio() != scale || borderInk_ != ink) {
    borderInk_ = ink;
    layer(border_, [&](QPainter& lp) {
      QPainterPath border;
      border.addRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 9.5, 9.5);
      lp.strokePath(border, QPen(ink, 1));
    });
  }
  p.drawPixmap(0, 0, border_);
}

}  // namespace orvanel
