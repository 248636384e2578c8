#include "shell/app_shell.hpp"

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QSystemTrayIcon>

#include "agents/status_center.hpp"
#include "model/app_model.hpp"
#include "platform/app_build.hpp"
#include "platform/window_frame.hpp"

namespace orvanel {

namespace {

// Where the main window was and how large, as the desktop restores a window between runs.
constexpr QLatin1StringView kMainWindowFrameKey("mainWindowFrame");

}  // namespace

AppShell::AppShell(AppModel& model, QSettings& defaults, StatusCenter& status)
    : model_(model),
      defaults_(defaults),
      status_(status),
      host_(model),
      dispatcher_(model, host_),
      delegate_(defaults),
      extra_(dispatcher_),
      badge_(AppBuild::supportDirectory() + QStringLiteral(".desktop")),
      startup_(defaults, Clock::system(),
               StartupTask::Hooks{
                   [this] { model_.applyAppIcon(); },
                   [this] {
                     if (remote_.autoInstallCommandLineTool) remote_.autoInstallCommandLineTool();
                   },
                   [] {
                     const QString v = AppBuild::shortVersion();
                     return v.startsWith(QStringLiteral("{{")) ? std::nullopt : std::optional<QString>(v);
                   },
                   [this] {
                     if (remote_.checkForUpdatesUnasked) remote_.checkForUpdatesUnasked();
                   },
               }) {
  dispatcher_.install();
  status_.badgeChanged = [this](const std::optional<QString>& badge) { badge_.set(badge); };
  // With a tray to come back from, closing the main window keeps the app running; without one
  // nothing could bring it back, so the last window closing ends the app.
  QApplication::setQuitOnLastWindowClosed(!QSystemTrayIcon::isSystemTrayAvailable());
}

AppShell::~AppShell() { status_.badgeChanged = nullptr; }

void AppShell::attachMainWindow(QMainWindow& window) {
  menu_ = new MainMenu(*window.menuBar(), dispatcher_,
                       ShellCommands{remote_.checkForUpdates, remote_.installCommandLineTool,
                                     [this] {
                                       if (showSettings_) showSettings_();
                                     },
                                     [this] { delegate_.requestQuit(); }});
  mainWindow_ = &window;
  watchedWindow_ = &window;
  // Another object may come to live where the window was.
  connect(&window, &QObject::destroyed, this, [this] { watchedWindow_ = nullptr; });
  // A frame from a screen that is gone is moved onto one that is there.
  if (const QByteArray frame = defaults_.value(kMainWindowFrameKey).toByteArray(); !frame.isEmpty()) {
    restoreWindowFrame(window, frame);
  }
  window.installEventFilter(this);
  // A quit closes the windows on its way out, and that close must not ask again.
  QCoreApplication::instance()->installEventFilter(this);
  if (window.isVisible()) startup_.contentShown();
}

void AppShell::saveMainWindowFrame() {
  if (!mainWindow_) return;
  defaults_.setValue(kMainWindowFrameKey, mainWindow_->saveGeometry());
  defaults_.sync();
}

bool AppShell::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) quitting_ = true;
  if (watched == watchedWindow_) {
    // Without a tray nothing brings the window back: its closing ends the app, and a user's quit
    // asks first. Cancelled, the window stays.
    if (event->type() == QEvent::Close && QApplication::quitOnLastWindowClosed() && !quitting_) {
      event->ignore();
      delegate_.requestQuit();
      return true;
    }
    if (event->type() == QEvent::Show) startup_.contentShown();
    if (event->type() == QEvent::Hide) {
      // Every way out hides the window first: the close light, the Quit command, a signal.
      saveMainWindowFrame();
      startup_.contentHidden();
    }
  }
  return false;
}

}  // namespace orvanel
