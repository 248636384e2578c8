/*
 * Covers a tile with a dark rounded card on which an icon, a caption and a button are centred as
 * one column. The constructor sizes the card to the tile and shows it, and a filter on the tile
 * repeats the placement at each resize. Painting works back from the button's position, so the two
 * calculations must use the same constants.
 */
#include "window/pip_placeholder.hpp"

#include <QAbstractButton>
#include <QEvent>
#include <QPainter>

#include "model/app_model.hpp"
#include "window/chrome_theme.hpp"
#include "window/window_chrome.hpp"

namespace orvanel {

using ChromeTheme::faded;

namespace {

constexpr int kIconSize = 26;
constexpr int kSpacing = 10;
constexpr int kTextHeight = 16;

}  // namespace

PiPPlaceholder::PiPPlaceholder(AppModel& model, const QUuid& panelID, QWidget* tile)
    : QWidget(tile), button_(new CapsuleButton(QStringLiteral("Bring Back"), {11, QFont::DemiBold, 24, 10, 0.12, 0.85}, this)) {
  setAccessibleName(QStringLiteral("In Picture in Picture"));
  connect(static_cast<QAbstractButton*>(button_), &QAbstractButton::clicked, this, [&model, panelID] {
    if (FloatingPanes* floating = model.floatingPanes()) floating->bringBack(panelID);
  });
  tile->installEventFilter(this);
  place();
  show();
}

void PiPPlaceholder::place() {
  setGeometry(parentWidget()->rect());
  // With a button 24 high the column is 26 + 10 + 16 + 10 + 24 = 86; in a tile 286 high it starts
  // at 100 and the button's top lies at 162.
  const int column = kIconSize + kSpacing + kTextHeight + kSpacing + button_->height();
  button_->move((width() - button_->width()) / 2, (height() - column) / 2 + column - button_->height());
}

bool PiPPlaceholder::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) place();
  // False lets the tile still handle its own resize.
  return false;
}

void PiPPlaceholder::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x0f, 0x0d, 0x0e));
  p.drawRoundedRect(QRectF(rect()), 12, 12);
  const int top = button_->y() - kSpacing - kTextHeight - kSpacing - kIconSize;
  ChromeTheme::paintIcon(p, QStringLiteral("pip.swap"), QRectF(0, top, width(), kIconSize), kIconSize,
                         faded(Qt::white, 0.35));
  p.setFont(ChromeTheme::uiFont(12, QFont::DemiBold));
  p.setPen(faded(Qt::white, 0.45));
  p.drawText(QRect(0, top + kIconSize + kSpacing, width(), kTextHeight), Qt::AlignCenter,
             QStringLiteral("In Picture in Picture"));
}

}  // namespace orvanel
