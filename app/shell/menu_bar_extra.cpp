/*
 * Keeps a tray icon and its menu in step with the app model. The constructor fills in both once,
 * then listens to the model: an applied app icon is copied to the tray, and changed key overrides
 * rebuild the menu. Items reach the model through dispatcher_ when triggered, so the dispatcher
 * must outlive this object.
 */
#include "shell/menu_bar_extra.hpp"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

#include "model/app_model.hpp"
#include "platform/drawn_icon.hpp"
#include "shell/action_dispatcher.hpp"

namespace orvanel {

MenuBarExtra::MenuBarExtra(ActionDispatcher& dispatcher, QObject* parent)
    : QObject(parent), dispatcher_(dispatcher), menu_(std::make_unique<QMenu>()), tray_(new QSystemTrayIcon(this)) {
  // The tray shows the app icon the user chose, as the windows do; the drawn mark stands in when
  // there is none.
  const auto followAppIcon = [this] {
    const QIcon chosen = QApplication::windowIcon();
    tray_->setIcon(chosen.isNull() ? terminalMark(QColor(0xf8, 0x8e, 0x91), Qt::black) : chosen);
  };
  followAppIcon();
  connect(&dispatcher_.model(), &AppModel::appIconApplied, this, followAppIcon);
  tray_->setToolTip(QStringLiteral("Orvanel"));
  // The tray doesn't take ownership of the menu; menu_ does.
  tray_->setContextMenu(menu_.get());
  rebuild();
  connect(&dispatcher_.model().keybindings(), &Keybindings::overridesChanged, this, [this] { rebuild(); });
  tray_->show();
}

// Defined here because the header only forward-declares QMenu, which unique_ptr needs complete to
// delete.
MenuBarExtra::~MenuBarExtra() = default;

void MenuBarExtra::activateApp() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible() || w->inherits("QMenu")) continue;
    // A minimized window still counts as visible to Qt, so it passes the check above.
    if (w->isMinimized()) w->showNormal();
    w->raise();
    w->activateWindow();
  }
}

void MenuBarExtra::rebuild() {
  // Also deletes the old items, so repeated rebuilds add no duplicates.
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
