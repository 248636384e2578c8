// A real model over faked panes, its settings and support folder in a temporary home.
#pragma once

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "model/app_model.hpp"
#include "workspace_fakes.hpp"

namespace orvanel::testing {

struct SettingsFixture : ::testing::Test {
  SettingsFixture() {
    settings = std::make_unique<QSettings>(home.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    model = std::make_unique<AppModel>(*settings, sessions, home.path());
  }
  // What the settings file holds now, read by a fresh reader.
  QVariant stored(const QString& key) {
    settings->sync();
    return QSettings(home.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat).value(key);
  }
  static const ColorScheme& prebuilt(const QString& name) {
    for (const ColorScheme& s : ColorScheme::prebuilt())
      if (s.name == name) return s;
    ADD_FAILURE() << "no scheme " << name.toStdString();
    return ColorScheme::kel();
  }
  static void show(QWidget& w, QSize size) {
    w.resize(size);
    w.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
  }

  QTemporaryDir home;
  std::unique_ptr<QSettings> settings;
  FakeSessions sessions;
  std::unique_ptr<AppModel> model;
};

}  // namespace orvanel::testing
