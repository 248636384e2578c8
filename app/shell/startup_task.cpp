/*
 * Runs the optional start hooks, then holds the update check behind a timer in wait_; the timer
 * firing or the content being hidden clears wait_ and leads to the same check.
 */
#include "shell/startup_task.hpp"

namespace orvanel {

StartupTask::StartupTask(QSettings& defaults, Clock& clock, Hooks hooks, QObject* parent)
    : QObject(parent), defaults_(defaults), clock_(clock), hooks_(std::move(hooks)) {}

void StartupTask::contentShown() {
  if (hooks_.applyAppIcon) hooks_.applyAppIcon();
  if (!defaults_.value(QStringLiteral("didAutoInstallCLI")).toBool()) {
    // Stored before the attempt: a failing install is not tried again at the next start.
    defaults_.setValue(QStringLiteral("didAutoInstallCLI"), true);
    // Flushed before the hook runs, so a crash during the install still leaves the flag stored.
    defaults_.sync();
    if (hooks_.autoInstallCommandLineTool) hooks_.autoInstallCommandLineTool();
  }
  wait_ = clock_.after(kCheckDelayMs, [this] {
    wait_.reset();
    checkIfDue();
  });
}

void StartupTask::contentHidden() {
  if (!wait_) return;
  wait_.reset();
  checkIfDue();
}

void StartupTask::checkIfDue() {
  if (checkedThisLaunch_ || !hooks_.currentVersion || !hooks_.currentVersion()) return;
  // Set before the interval test, so a check found not yet due also uses up this run's one try.
  checkedThisLaunch_ = true;
  const double last = defaults_.value(QStringLiteral("lastUpdateCheck"), 0.0).toDouble();
  const double now = static_cast<double>(clock_.now().toMSecsSinceEpoch()) / 1000.0;
  // In seconds: with nothing stored, last is 0 and the check is due; at exactly 86400 it is not.
  if (now - last > kCheckIntervalSeconds && hooks_.checkForUpdates) hooks_.checkForUpdates();
}

}  // namespace orvanel
