// The app process around the model: the chord dispatcher, the generated menu bar, the tray item,
// the status item's launcher badge, the quit confirmation and the main window's start-up task.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSettings>

#include <functional>
#include <memory>

#include "shell/action_dispatcher.hpp"
#include "shell/launcher_badge.hpp"
#include "shell/main_menu.hpp"
#include "shell/menu_bar_extra.hpp"
#include "shell/quit_panel.hpp"
#include "shell/shell_action_host.hpp"
#include "shell/startup_task.hpp"

class QMainWindow;
class QWidget;

namespace orvanel {

class AppModel;
class StatusCenter;

class AppShell final : public QObject {
  Q_OBJECT
 public:
  AppShell(AppModel& model, QSettings& defaults, StatusCenter& status);
  ~AppShell() override;

  // What updates and the command-line tool do; set before attachMainWindow. Unset, the menu
  // items and the start-up steps do nothing.
  struct RemoteCommands {
    std::function<void()> checkForUpdates;  // asked by the user
    std::function<void()> checkForUpdatesUnasked;
    std::function<void()> installCommandLineTool;
    std::function<void()> autoInstallCommandLineTool;
  };
  void setRemoteCommands(RemoteCommands commands) { remote_ = std::move(commands); }
  // What "Settings…" (cmd+,) does; unset, nothing.
  void setShowSettings(std::function<void()> show) { showSettings_ = std::move(show); }

  // The window named "main": its menu bar, and its start-up task on every showing.
  void attachMainWindow(QMainWindow& window);

  ActionDispatcher& dispatcher() { return dispatcher_; }
  AppDelegate& delegate() { return delegate_; }
  MainMenu* mainMenu() const { return menu_; }
  MenuBarExtra& menuBarExtra() { return extra_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void saveMainWindowFrame();

  AppModel& model_;
  QSettings& defaults_;
  StatusCenter& status_;
  ShellActionHost host_;
  ActionDispatcher dispatcher_;
  AppDelegate delegate_;
  MenuBarExtra extra_;
  LauncherBadge badge_;
  StartupTask startup_;
  RemoteCommands remote_;
  std::function<void()> showSettings_;
  MainMenu* menu_ = nullptr;
  // Told apart by address alone: the filters still see the window's events while it is torn
  // down, when it is a QMainWindow no longer and, last, not even a widget.
  const QObject* watchedWindow_ = nullptr;
  QPointer<QWidget> mainWindow_;
  bool quitting_ = false;
};

}  // namespace orvanel
