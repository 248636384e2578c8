// Program entry: the model, the control socket, the process environment every shell inherits, the
// app shell (chords, menus, tray, quitting) and the main window.
#include <QApplication>
#include <QDir>
#include <QSettings>

#include <memory>

#include "agents/agent_services.hpp"
#include "agents/checkpoint_fork_sheet.hpp"
#include "agents/status_center.hpp"
#include "agents/worktree_landing.hpp"
#include "capi/kel.h"
#include "commandbar/command_bar.hpp"
#include "commandbar/floating_windows.hpp"
#include "control/control_methods.hpp"
#include "keys/command_chord_guard.hpp"
#include "keys/auto_repeat.hpp"
#include "keys/dead_key_guard.hpp"
#include "appearance/font_catalog.hpp"
#include "model/app_model.hpp"
#include "pane/panel_session.hpp"
#include "pane/workspace_bridge.hpp"
#include "platform/app_build.hpp"
#include "platform/termination_signal.hpp"
#include "platform/private_files.hpp"
#include "remote/remote_services.hpp"
#include "remote/update_settings.hpp"
#include "settings/settings_window.hpp"
#include "settings/theme_overlays.hpp"
#include "shell/app_shell.hpp"
#include "shell/session_bus.hpp"
#include "window/content_view.hpp"
#include "window/main_window.hpp"
#include "window/pane_grid.hpp"

int main(int argc, char** argv) {
  orvanel::adoptAccountHome();
  kel_prepare_process();
  {
    // A second launch hands its links to the running instance and ends. That needs no display,
    // and a link opened where there is none (a login over ssh) must not end in the display's abort.
    QCoreApplication handoff(argc, argv);
    switch (orvanel::RemoteServices::handOffToRunningInstance(QCoreApplication::arguments(),
                                                              orvanel::AppBuild::supportPath())) {
      case orvanel::LinkHandoff::Launch::Run: break;
      case orvanel::LinkHandoff::Launch::HandedOver: return 0;
      case orvanel::LinkHandoff::Launch::Failed: return 1;
    }
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Orvanel"));
  QApplication::setApplicationVersion(orvanel::AppBuild::shortVersion());
  orvanel::quitOnTerminationSignal();
  orvanel::leaveHangingSessionBusOff();

  // Before the settings are read, so that a family only the bundle ships counts as installed.
  orvanel::EmbeddedFonts::registerFonts(orvanel::AppBuild::resourcesPath());
  orvanel::ensurePrivateFile(orvanel::AppBuild::settingsPath());
  QSettings defaults(orvanel::AppBuild::settingsPath(), QSettings::IniFormat);
  if (const QString kept = orvanel::AppBuild::keepUnreadableSettings(defaults); !kept.isEmpty()) {
    qWarning("orvanel: %s has lines that do not read; they are left out when a setting is next stored, "
             "and the file as it was is kept as %s",
             qPrintable(defaults.fileName()), qPrintable(kept));
  }
  orvanel::SurfaceRegistry surfaces;
  orvanel::AppModel model(defaults, surfaces, orvanel::ensureSupportDirectory());
  orvanel::connectPanesToModel(model);
  orvanel::onDisplayConnectionLoss([&model] { model.willTerminate(); });
  orvanel::startControlServer(model, surfaces);
  orvanel::AgentServices agents(model, defaults);
  QDir::setCurrent(QDir::homePath());
  orvanel::prepareProcessEnvironment(orvanel::AppBuild::resourcesPath(), orvanel::AppBuild::shortVersion());

  // Before the shell's dispatcher: it sees only the chords the dispatcher left.
  orvanel::CommandChordGuard commandChords;
  orvanel::DeadKeyGuard deadKeys;
  orvanel::useDetectableAutoRepeat();
  orvanel::AppShell shell(model, defaults, agents.statusCenter());

  orvanel::FloatingWindows floating(model, surfaces);
  orvanel::MainWindow window(model, surfaces);
  window.content()->setOverlayContent(orvanel::ContentView::Overlay::commandBar, new orvanel::CommandBarView(model));
  orvanel::LandingSheets landing(model, &window);
  orvanel::CheckpointForkSheets forkSheets(model, &window);
  window.resize(960, 600);
  model.applyAppIcon();
  orvanel::RemoteServices remote(model, defaults, window, orvanel::AppBuild::supportPath(),
                                 orvanel::buildUpdateSettings());
  window.content()->setToggleAccessory(remote.updatePill());
  shell.setRemoteCommands({[&remote] { remote.checkForUpdates(); }, [&remote] { remote.checkForUpdatesUnasked(); },
                           [&remote] { remote.installCommandLineTool(); },
                           [&remote] { remote.autoInstallCommandLineTool(); }});
  // Made on first use, so start-up does not pay for the font list and the tabs.
  std::unique_ptr<orvanel::SettingsWindow> settings;
  shell.setShowSettings([&settings, &model] {
    if (!settings) settings = std::make_unique<orvanel::SettingsWindow>(model);
    settings->present();
  });
  // Owned by the window's content.
  new orvanel::ThemeOverlays(model, *window.content(), [&window] { window.paneGrid()->focusModelPane(); });
  shell.attachMainWindow(window);
  window.show();
  remote.start(QApplication::arguments());
  return app.exec();
}
