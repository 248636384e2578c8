/*
 * Shows blocked agents and terminal progress as a tray icon with a tooltip and as a badge. update
 * reads the model afresh and takes the first case that applies: blocked agents, then the progress
 * of the model's last progress terminal, then nothing, which removes the icon. show and setBadge
 * carry out the choice. A click on the icon follows the same order, going to a blocked agent first
 * and else to the terminal with progress.
 */
#include "agents/status_center.hpp"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QSystemTrayIcon>
#include <QWidget>

#include <algorithm>

#include "model/app_model.hpp"
#include "model/floating_panes.hpp"
#include "platform/drawn_icon.hpp"

namespace orvanel {

namespace {

const QColor kOrange(255, 158, 41);

// A figure with a raised hand and two waves beside it.
QIcon waveIcon() {
  return drawnIcon([](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(kOrange);
    p.drawEllipse(QRectF(9, 4, 9, 9));
    p.drawRoundedRect(QRectF(6, 15, 15, 13), 5, 5);
    p.setPen(QPen(kOrange, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // QPainter counts angles in sixteenths of a degree, counterclockwise from three o'clock, so
    // this arc runs from 60 degrees below to 60 above and bulges to the right, away from the
    // figure.
    p.drawArc(QRectF(20, 6, 6, 10), -60 * 16, 120 * 16);
    p.drawArc(QRectF(21, 3, 10, 16), -60 * 16, 120 * 16);
  });
}

QIcon warningIcon() {
  return drawnIcon([](QPainter& p) {
    QPainterPath triangle;
    triangle.moveTo(16, 3);
    triangle.lineTo(30, 28);
    triangle.lineTo(2, 28);
    triangle.closeSubpath();
    p.fillPath(triangle, kOrange);
    p.fillRect(QRectF(14.5, 11, 3, 9), Qt::black);
    p.fillRect(QRectF(14.5, 22, 3, 3), Qt::black);
  });
}

// The symbol names serve only as keys here; one that matches neither test, such as
// "terminal.fill", gets the terminal mark.
QIcon iconFor(const QString& symbol) {
  if (symbol == QLatin1String("person.wave.2.fill")) return waveIcon();
  if (symbol == QLatin1String("exclamationmark.triangle.fill")) return warningIcon();
  return terminalMark(QColor(60, 60, 60), Qt::white);
}

}  // namespace

StatusCenter::StatusCenter(AppModel& model, QObject* parent) : QObject(parent), model_(&model) {}

StatusCenter::~StatusCenter() = default;

QString StatusCenter::titleFor(int blocked) {
  // The titles start with a space because show puts them after a colon: three blocked agents read
  // "Agents need you: 3 need you".
  if (blocked <= 0) return {};
  if (blocked == 1) return QStringLiteral(" needs you");
  return QStringLiteral(" %1 need you").arg(blocked);
}

void StatusCenter::update() {
  if (!model_) return;
  // The quick terminal's agent is counted apart: two blocked terminals and a blocked quick agent
  // make 3.
  const int blocked = static_cast<int>(model_->blockedAgentTerminals().size()) + (model_->quickAgentBlocked() ? 1 : 0);
  if (blocked > 0) {
    show(QStringLiteral("person.wave.2.fill"), QStringLiteral("Agents need you"), titleFor(blocked));
    setBadge(QString::number(blocked));
    return;
  }
  const auto& last = model_->lastProgressTerminalID();
  // No last terminal and a last terminal without a progress entry both end at constEnd, and so in
  // the idle case below.
  const auto progress = last ? model_->terminalProgress().constFind(*last) : model_->terminalProgress().constEnd();
  if (progress != model_->terminalProgress().constEnd()) {
    const int state = progress->state;
    const QString percent = QString::number(progress->value) + QLatin1Char('%');
    // State 3 shows an ellipsis and ignores the value. State 2 at 40 keeps " 40%" in the title,
    // while its badge is "!".
    const QString title = state == 3 ? QStringLiteral(" \u2026") : QString(QLatin1Char(' ') + percent);
    show(state == 2 ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("terminal.fill"),
         QStringLiteral("Terminal progress"), title);
    setBadge(state == 2 ? QStringLiteral("!") : state == 3 ? QStringLiteral("\u2026") : percent);
    return;
  }
  shown_ = false;
  title_.clear();
  symbol_.clear();
  description_.clear();
  // Removed, not hidden: the next thing to show makes a new item.
  delete tray_;
  tray_ = nullptr;
  setBadge(std::nullopt);
}

void StatusCenter::show(const QString& symbol, const QString& description, const QString& title) {
  shown_ = true;
  title_ = title;
  description_ = description;
  if (!tray_) {
    tray_ = new QSystemTrayIcon(this);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) statusItemClicked();
    });
  }
  // The icon is drawn again only when the symbol changes, so progress steps touch just the
  // tooltip; the null test covers a newly made item.
  if (symbol != symbol_ || tray_->icon().isNull()) tray_->setIcon(iconFor(symbol));
  symbol_ = symbol;
  tray_->setToolTip(description + QLatin1Char(':') + title);
  tray_->show();
}

void StatusCenter::setBadge(const std::optional<QString>& badge) {
  if (badge == badge_) return;
  // Stored before the callback, so a callback that leads back here with the same badge stops at
  // the test above.
  badge_ = badge;
  if (badgeChanged) badgeChanged(badge_);
}

void StatusCenter::statusItemClicked() {
  if (!model_) return;
  if (model_->jumpToFirstBlockedAgent()) return;
  const auto last = model_->lastProgressTerminalID();
  if (!last) return;
  // The quick terminal is no sidebar terminal: selecting it would leave the window with none.
  if (FloatingPanes* floating = model_->floatingPanes()) {
    if (const auto quick = floating->quickTerminal(); quick && quick->id() == *last) {
      floating->showQuickTerminal();
      return;
    }
  }
  const auto terminals = model_->flattenedTerminals();
  // Selected only if the id is still among the sidebar's terminals; otherwise the click leaves the
  // selection as it is.
  if (std::any_of(terminals.begin(), terminals.end(), [&](const auto& t) { return t->id() == *last; })) {
    model_->setSelectedTerminalID(*last);
  }
}

}  // namespace orvanel
