// What runs each time the main window's content is shown: the app icon, the one-time install of
// the command-line tool, and, five seconds later (or at once when the window goes away first),
// the automatic update check, at most once per run and once a day.
#pragma once

#include <QObject>
#include <QSettings>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "platform/clock.hpp"

namespace orvanel {

class StartupTask final : public QObject {
  Q_OBJECT
 public:
  static constexpr int kCheckDelayMs = 5000;
  static constexpr double kCheckIntervalSeconds = 86400;

  struct Hooks {
    std::function<void()> applyAppIcon;
    std::function<void()> autoInstallCommandLineTool;  // its result is ignored
    // None in a development build: no automatic check.
    std::function<std::optional<QString>()> currentVersion;
    std::function<void()> checkForUpdates;  // not asked by the user
  };

  StartupTask(QSettings& defaults, Clock& clock, Hooks hooks, QObject* parent = nullptr);

  void contentShown();
  // The wait ends now: the check runs at once when it is due.
  void contentHidden();
  bool checkedThisLaunch() const { return checkedThisLaunch_; }

 private:
  void checkIfDue();

  QSettings& defaults_;
  Clock& clock_;
  Hooks hooks_;
  std::unique_ptr<Clock::Timer> wait_;
  bool checkedThisLaunch_ = false;
};

}  // namespace orvanel
