#include "agents/status_center.hpp"

#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "model/app_model.hpp"

namespace orvanel {

namespace {

// A figure with a raised hand and two waves beside it.
QIcon waveIcon() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor ink(255, 158, 41);
  p.setPen(Qt::NoPen);
  p.setBrush(ink);
  p.drawEllipse(QRectF(9, 4, 9, 9));
  p.drawRoundedRect(QRectF(6, 15, 15, 13), 5, 5);
  p.setPen(QPen(ink, 2.2, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  p.drawArc(QRectF(20, 6, 6, 10), -60 * 16, 120 * 16);
  p.drawArc(QRectF(21, 3, 10, 16), -60 * 16, 120 * 16);
  return QIcon(pixmap);
}

}  // namespace

StatusCenter::StatusCenter(AppModel& model, QObject* parent) : QObject(parent), model_(&model) {}

StatusCenter::~StatusCenter() = default;

QString StatusCenter::titleFor(int blocked) {
  if (blocked <= 0) return {};
  if (blocked == 1) return QStringLiteral(" needs you");
  return QStringLiteral(" %1 need you").arg(blocked);
}

void StatusCenter::update() {
  if (!model_) return;
  const int blocked = static_cast<int>(model_->blockedAgentTerminals().size()) + (model_->quickAgentBlocked() ? 1 : 0);
  title_ = titleFor(blocked);
  // The progress reports get their own item with the progress bar; until then none is shown.
  shown_ = blocked > 0;
  if (!shown_) {
    if (tray_) tray_->hide();
    return;
  }
  if (!tray_) {
    tray_ = new QSystemTrayIcon(waveIcon(), this);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) statusItemClicked();
    });
  }
  // Trays show no text beside the icon: the count goes into the tooltip.
  tray_->setToolTip(blocked == 1 ? QStringLiteral("1 needs you") : title_.trimmed());
  tray_->show();
}

void StatusCenter::statusItemClicked() {
  if (!model_) return;
  if (model_->jumpToFirstBlockedAgent()) return;
  if (const auto last = model_->lastProgressTerminalID()) model_->setSelectedTerminalID(*last);
}

}  // namespace orvanel
