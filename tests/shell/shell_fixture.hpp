// A workspace model over fake panes in a temporary support folder and settings file.
#pragma once

#include <QSettings>
#include <QTemporaryDir>

#include <memory>

#include "model/app_model.hpp"
#include "workspace_fakes.hpp"

namespace orvanel::testing {

struct ShellModel {
  QTemporaryDir dir;
  std::unique_ptr<QSettings> settings;
  FakeSessions sessions;
  std::unique_ptr<AppModel> model;

  ShellModel() { reopen(); }
  QString supportDir() const { return dir.filePath(QStringLiteral("support")); }
  QString keybindingsFile() const { return supportDir() + QStringLiteral("/keybindings.json"); }
  // A new model over the same files, as the next start of the app.
  void reopen() {
    model.reset();
    settings.reset();
    settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    model = std::make_unique<AppModel>(*settings, sessions, supportDir());
  }
  // No terminal and no folder left.
  void emptySidebar() {
    while (!model->flattenedTerminals().empty()) model->closeTerminal(model->flattenedTerminals().front()->id());
    model->setItems({});
  }
};

}  // namespace orvanel::testing
