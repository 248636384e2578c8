// The always-present tray item titled "Orvanel": the quick terminal (with its chord in the title),
// a new terminal, and bringing the app forward. Its items carry no shortcuts.
#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace orvanel {

class ActionDispatcher;

class MenuBarExtra final : public QObject {
  Q_OBJECT
 public:
  MenuBarExtra(ActionDispatcher& dispatcher, QObject* parent = nullptr);
  ~MenuBarExtra() override;

  QMenu* menu() const { return menu_.get(); }
  QSystemTrayIcon* trayIcon() const { return tray_; }
  // Brings the app's shown windows forward; a closed main window stays closed.
  static void activateApp();

 private:
  void rebuild();

  ActionDispatcher& dispatcher_;
  std::unique_ptr<QMenu> menu_;
  QSystemTrayIcon* tray_;
};

}  // namespace orvanel
