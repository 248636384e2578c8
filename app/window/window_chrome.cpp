/*
 * Draws and drives the small controls of a window without a title bar, with QPainter instead of a
 * native style. Clicks on the circles act on the window handed to them, while the sidebar toggle
 * and the resize handle write to the shared AppModel. The toggle repaints when the model signals a
 * change, so a collapse made elsewhere shows up too. A resize runs from press through moves to
 * release: moves change the model's live width, and the release writes that width to the settings.
 */
#include "window/window_chrome.hpp"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

#include "model/app_model.hpp"
#include "window/chrome_theme.hpp"

namespace orvanel {

namespace {

class Light final : public QAbstractButton {
 public:
  Light(const QColor& color, const QString& label, QWidget* parent) : QAbstractButton(parent), color_(color) {
    setAccessibleName(label);
    setFixedSize(TrafficLights::kDiameter, TrafficLights::kDiameter);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(color_);
    p.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.15f), 0.5));
    // Insetting by half the 0.5 pen keeps the outline inside the widget: in a 12-point square the
    // ellipse is 11.5 wide and its stroke ends exactly at the edge.
    p.drawEllipse(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25));
  }

 private:
  QColor color_;
};

}  // namespace

TrafficLights::TrafficLights(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kSpacing);
  const struct {
    QColor color;
    const char* label;
    void (*act)(QWidget*);
  } lights[] = {
      {closeColor(), "Close", [](QWidget* w) { w->close(); }},
      {minimizeColor(), "Minimize", [](QWidget* w) { w->showMinimized(); }},
      {zoomColor(), "Zoom", [](QWidget* w) { w->isMaximized() ? w->showNormal() : w->showMaximized(); }},
  };
  for (int i = 0; i < 3; ++i) {
    lights_[i] = new Light(lights[i].color, QString::fromLatin1(lights[i].label), this);
    row->addWidget(lights_[i]);
    // The function pointer is captured by value because the lights array is gone once the
    // constructor returns.
    connect(lights_[i], &QAbstractButton::clicked, this, [this, act = lights[i].act] {
      // The QPointer turns null when the window is destroyed, so a late click does nothing.
      if (window_) act(window_);
    });
  }
  setFixedSize(kWidth, kDiameter);
}

// ---------------------------------------------------------------------------------------------

SidebarToggleButton::SidebarToggleButton(AppModel& model, QWidget* parent) : QAbstractButton(parent), model_(model) {
  setAccessibleName(QStringLiteral("Toggle Sidebar"));
  setFixedSize(kSide, kSide);
  setFocusPolicy(Qt::NoFocus);
  // The click only changes the model; the repaint comes back through the signal connected below.
  connect(this, &QAbstractButton::clicked, this, [this] { model_.setSidebarCollapsed(!model_.isSidebarCollapsed()); });
  connect(&model_, &AppModel::isSidebarCollapsedChanged, this, qOverload<>(&QWidget::update));
  connect(&model_, &AppModel::textColorChanged, this, qOverload<>(&QWidget::update));
}

QColor SidebarToggleButton::glyphColor() const {
  if (model_.isSidebarCollapsed()) return ChromeTheme::faded(Qt::white, hovered_ ? 1.0 : 0.65);
  return ChromeTheme::textAt(model_.textColor(), hovered_ ? 1.0 : 0.6);
}

QColor SidebarToggleButton::backgroundColor() const {
  // Not quite transparent, as the button keeps its whole square clickable.
  if (model_.isSidebarCollapsed()) return ChromeTheme::faded(Qt::white, hovered_ ? 0.16 : 0.0001);
  return ChromeTheme::faded(Qt::black, hovered_ ? 0.10 : 0.0001);
}

void SidebarToggleButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(backgroundColor());
  p.drawRoundedRect(QRectF(rect()), 7, 7);
  ChromeTheme::paintIcon(p, QStringLiteral("sidebar.left"), rect(), 15, glyphColor());
}

void SidebarToggleButton::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void SidebarToggleButton::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

// ---------------------------------------------------------------------------------------------

double SidebarResizeHandle::dragWidth(double start, double dx) {
  // The translation is what is rounded (halves away from zero): -10.5 from 200 gives 189.
  const double w = start + std::round(dx);
  // From 200, a drag of -40 asks for 160 and gives 170; one of 250 asks for 450 and gives 400.
  if (w <= kMinWidth) return kMinWidth;
  return std::min(w, kMaxWidth);
}

SidebarResizeHandle::SidebarResizeHandle(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setCursor(Qt::SizeHorCursor);
  setAccessibleName(QStringLiteral("Resize Sidebar"));
}

void SidebarResizeHandle::paintEvent(QPaintEvent*) {
  if (!isActive()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // In a 9-point band the capsule starts at x = 3 and is 3 wide, leaving 3 points on either side.
  const QRectF capsule((width() - 3) / 2.0, kCapsuleInset, 3, height() - 2 * kCapsuleInset);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgbF(0, 0, 0, 0.25f));  // the shadow, radius 2
  p.drawRoundedRect(capsule.adjusted(-1, -1, 1, 1), 2.5, 2.5);
  p.setBrush(QColor::fromRgbF(1, 1, 1, 0.55f));
  p.drawRoundedRect(capsule, 1.5, 1.5);
}

void SidebarResizeHandle::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void SidebarResizeHandle::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

void SidebarResizeHandle::mousePressEvent(QMouseEvent* event) {
  // Global x is needed because the handle sits on the edge it moves, so local positions would
  // shift during the drag.
  if (event->button() == Qt::LeftButton) pressX_ = event->globalPosition().x();
}

void SidebarResizeHandle::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  const double dx = event->globalPosition().x() - pressX_;
  if (!widthAtDragStart_ && std::abs(dx) < 1) return;  // a drag begins after one point
  // The starting width is taken once and each move is measured from the press, so rounding never
  // adds up. Pressed at 500 with width 200, a move to 512.4 gives 212, and going back to 500 gives
  // 200 again.
  if (!widthAtDragStart_) widthAtDragStart_ = model_.sidebarWidth();
  model_.setSidebarWidth(dragWidth(*widthAtDragStart_, dx));  // an equal value tells nobody
}

void SidebarResizeHandle::mouseReleaseEvent(QMouseEvent*) {
  // Without a drag there is nothing to store, so a plain click leaves the settings untouched.
  if (!widthAtDragStart_) return;
  widthAtDragStart_.reset();
  storeWidth();
  // Ending the drag can make the handle inactive if the pointer has already left, and the capsule
  // must then be erased.
  update();
}

void SidebarResizeHandle::mouseDoubleClickEvent(QMouseEvent*) {
  model_.setSidebarWidth(kDefaultWidth);
  // Must follow the model update, since storeWidth reads the width back from the model.
  storeWidth();
}

void SidebarResizeHandle::storeWidth() { model_.defaults().setValue(QStringLiteral("sidebarWidth"), model_.sidebarWidth()); }

CapsuleButton::CapsuleButton(const QString& text, Look look, QWidget* parent) : QAbstractButton(parent), look_(look) {
  setText(text);
  setFocusPolicy(Qt::NoFocus);
  // Measures with the same font that paintEvent draws with. The size is fixed here, so a later
  // setText would not resize the button.
  const QFontMetrics metrics(ChromeTheme::uiFont(look.points, look.weight));
  setFixedSize(metrics.horizontalAdvance(text) + look.padWidth, metrics.height() + look.padHeight);
}

void CapsuleButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(ChromeTheme::faded(Qt::white, look_.fill));
  p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
  p.setPen(ChromeTheme::faded(Qt::white, look_.ink));
  p.setFont(ChromeTheme::uiFont(look_.points, look_.weight));
  p.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace orvanel
