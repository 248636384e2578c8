#include "platform/app_build.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "platform/private_files.hpp"

#ifndef ORVANEL_APP_ID
#define ORVANEL_APP_ID "org.orvanel.app"
#endif
#ifndef ORVANEL_APP_VERSION
#define ORVANEL_APP_VERSION "{{version}}"
#endif

namespace orvanel {

namespace AppBuild {

bool isCanaryIdentifier(const QString& identifier) { return identifier.endsWith(QStringLiteral(".canary")); }

QString identifier() { return QStringLiteral(ORVANEL_APP_ID); }

bool isCanary() {
  static const bool canary = isCanaryIdentifier(identifier());
  return canary;
}

QString supportDirectory() {
  static const QString name = isCanary() ? QStringLiteral("orvanel-canary") : QStringLiteral("orvanel");
  return name;
}

QString urlScheme() { return supportDirectory(); }

QString desktopEntry() { return supportDirectory(); }

QString displayName() { return isCanary() ? QStringLiteral("Orvanel Canary") : QStringLiteral("Orvanel"); }

QString shortVersion() { return QStringLiteral(ORVANEL_APP_VERSION); }

QString supportPath() {
  QString base = qEnvironmentVariable("XDG_DATA_HOME");
  if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.local/share");
  const QString path = base + QLatin1Char('/') + supportDirectory();
  ensurePrivateDirectory(path);
  return path;
}

QString settingsPath() {
  QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
  return base + QLatin1Char('/') + supportDirectory() + QStringLiteral("/settings.ini");
}

QString resourcesPath() {
  const QString exeDir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
  if (exeDir.isEmpty()) return {};
  const QString candidate = QDir::cleanPath(exeDir + QStringLiteral("/../share/orvanel"));
  return QFileInfo(candidate).isDir() ? candidate : QString();
}

}  // namespace AppBuild

void prepareProcessEnvironment(const QString& resources, const QString& version) {
  if (!resources.isEmpty()) {
    const QString terminfo = resources + QStringLiteral("/terminfo");
    if (QFileInfo::exists(terminfo)) qputenv("TERMINFO", QFile::encodeName(terminfo));
  }
  qputenv("TERM_PROGRAM", "orvanel");
  if (!version.startsWith(QStringLiteral("{{"))) qputenv("TERM_PROGRAM_VERSION", version.toUtf8());
}

}  // namespace orvanel
