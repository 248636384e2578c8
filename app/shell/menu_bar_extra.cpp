#include "shell/menu_bar_extra.hpp"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

#include "model/app_model.hpp"
#include "shell/action_dispatcher.hpp"

namespace orvanel {

namespace {

QIcon trayImage() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xf8, 0x8e, 0x91));
  p.drawRoundedRect(QRectF(2, 5, 28, 22), 4, 4);
  p.setPen(QPen(Qt::black, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPolyline(QPolygonF({QPointF(8, 11), QPointF(13, 16), QPointF(8, 21)}));
  p.drawLine(QPointF(15, 21), QPointF(23, 21));
  return QIcon(pixmap);
}

}  // namespace

MenuBarExtra::MenuBarExtra(ActionDispatcher& dispatcher, QObject* parent)
    : QObject(parent), dispatcher_(dispatcher), menu_(std::make_unique<QMenu>()), tray_(new QSystemTrayIcon(this)) {
  // The tray shows the app icon the user chose, as the windows do; the drawn mark stands in when
  // there is none.
  const auto followAppIcon = [this] {
    const QIcon chosen = QApplication::windowIcon();
    tray_->setIcon(chosen.isNull() ? trayImage() : chosen);
  };
  followAppIcon();
  connect(&dispatcher_.model(), &AppModel::appIconApplied, this, followAppIcon);
  tray_->setToolTip(QStringLiteral("Orvanel"));
  tray_->setContextMenu(menu_.get());
  rebuild();
  connect(&dispatcher_.model().keybindings(), &Keybindings::overridesChanged, this, [this] { rebuild(); });
  tray_->show();
}

MenuBarExtra::~MenuBarExtra() = default;

void MenuBarExtra::activateApp() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible() || w->inherits("QMenu")) continue;
    if (w->isMinimized()) w->showNormal();
    w->raise();
    w->activateWindow();
  }
}

void MenuBarExtra::rebuild() {
  menu_->clear();
  AppModel& model = dispatcher_.model();
  if (const TerminalAction* quick = Actions::action(QStringLiteral("terminal.quick"))) {
    const auto chord = model.keybindings().shortcut(*quick);
    menu_->addAction(QStringLiteral("Quick Terminal  ") + (chord ? chord->displayText() : QString()), this,
                     [this, quick] { quick->run(dispatcher_.model(), dispatcher_.host()); });
  }
  menu_->addAction(QStringLiteral("New Terminal"), this, [this] {
    dispatcher_.model().createTerminal();
    activateApp();
  });
  menu_->addSeparator();
  menu_->addAction(QStringLiteral("Show Orvanel"), this, [] { activateApp(); });
}

}  // namespace orvanel
