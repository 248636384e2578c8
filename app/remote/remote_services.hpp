// What the app offers the desktop around it: links and intents over the session bus, the
// `orvanel` command in PATH, and updates with their pill in the main window.
#pragma once

#include <QSettings>
#include <QStringList>

#include <memory>

#include "remote/app_intents.hpp"
#include "remote/link_handoff.hpp"
#include "remote/updater.hpp"

class QMainWindow;

class QWidget;

namespace orvanel {

class AppModel;
class UpdatePillView;

class RemoteServices {
 public:
  // Before anything else starts: when another instance of this user runs, it takes the links
  // (or just comes to the front) and this launch should end.
  static LinkHandoff::Launch handOffToRunningInstance(const QStringList& arguments, const QString& supportPath);

  RemoteServices(AppModel& model, QSettings& defaults, QMainWindow& window, const QString& supportPath,
                 UpdateSettings update);
  // Once the main window is up: the links this launch was given. The one-time command install and
  // the day's update check are the app shell's start-up task, which calls the members below.
  void start(const QStringList& arguments);

  Updater& updater() { return updater_; }
  // The update pill, for the main window to place beside its sidebar toggle.
  QWidget* updatePill() const;
  // The menu commands "Check for Updates…" and "Install ‘orvanel’ Command in PATH…".
  void checkForUpdates() { updater_.check(true); }
  void installCommandLineTool();
  void autoInstallCommandLineTool();
  void checkForUpdatesUnasked() { updater_.check(false); }

 private:
  AppModel& model_;
  QSettings& defaults_;
  QMainWindow& window_;
  IntentsService intents_;
  LinkHandoff handoff_;
  Updater updater_;
  UpdatePillView* pill_;
};

}  // namespace orvanel
