/*
 * Derives the app's names and paths from the identifier compiled in, keeps a copy of settings that
 * do not parse, and prepares the process environment. The canary test on the identifier picks the
 * folder name, which the link scheme, desktop entry and both paths reuse. Those paths fall back on
 * the home directory, so adoptAccountHome() has to run before they are asked for. Environment
 * changes reach only the child processes started afterwards.
 */
#include "platform/app_build.hpp"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include "platform/private_files.hpp"

#ifndef ORVANEL_APP_ID
// Used when the build defines no identifier; it lacks the canary ending, so such a build counts as
// release.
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
  // A relative value is ignored as if unset: "data" leads to ~/.local/share.
  if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.local/share");
  const QString path = base + QLatin1Char('/') + supportDirectory();
  ensurePrivateDirectory(path);
  return path;
}

// Unlike supportPath(), this creates no folder.
QString settingsPath() {
  QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
  return base + QLatin1Char('/') + supportDirectory() + QStringLiteral("/settings.ini");
}

QString keepUnreadableSettings(const QSettings& settings) {
  settings.allKeys();  // the file is read on first use, and only then is its status known
  // Only a parse failure calls for a copy; an access error returns empty here.
  if (settings.status() != QSettings::FormatError) return {};
  const QString path = settings.fileName();
  QFile in(path);
  if (!in.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = in.readAll();
  const QFileInfo info(path);
  const QString prefix = info.fileName() + QStringLiteral(".corrupt-");
  for (const QFileInfo& kept : QDir(info.absolutePath()).entryInfoList({prefix + QLatin1Char('*')}, QDir::Files)) {
    QFile copy(kept.filePath());
    // The sizes are compared first, so a copy of another length is never read.
    if (kept.size() == bytes.size() && copy.open(QIODevice::ReadOnly) && copy.readAll() == bytes) {
      return kept.filePath();
    }
  }
  const QString stem = path + QStringLiteral(".corrupt-") +
                       QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QString aside = stem;
  // exists() follows links and is false for a dangling one, hence the separate link check. A
  // second copy within the same second ends in "-2".
  for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n) {
    aside = stem + QLatin1Char('-') + QString::number(n);
  }
  return writeFileAtomically(aside, bytes) ? aside : QString();
}

QString resourcesPath() {
  // applicationDirPath() needs an application object; without one the result is empty.
  const QString exeDir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
  if (exeDir.isEmpty()) return {};
  // The ".." is resolved in the text: /usr/bin becomes /usr/share/orvanel.
  const QString candidate = QDir::cleanPath(exeDir + QStringLiteral("/../share/orvanel"));
  return QFileInfo(candidate).isDir() ? candidate : QString();
}

}  // namespace AppBuild

void adoptAccountHome() {
  if (!qEnvironmentVariableIsEmpty("HOME")) return;
  const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no figure to suggest.
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // ERANGE means the entry did not fit, so the buffer doubles and the lookup repeats, until the
  // buffer has reached 1 MiB. From 16384 bytes that takes six doublings.
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  // `found` stays null when the user has no entry or the lookup failed; HOME is then left as it
  // was, as it is for a home that is not absolute.
  if (!found || !found->pw_dir || found->pw_dir[0] != '/') return;
  // pw_dir points into `buffer`, so its text is copied out before the buffer goes.
  qputenv("HOME", QByteArray(found->pw_dir));
}

void prepareProcessEnvironment(const QString& resources, const QString& version) {
  if (!resources.isEmpty()) {
    const QString terminfo = resources + QStringLiteral("/terminfo");
    // Set only when the folder exists, since pointing at a missing one would replace a usable
    // inherited value.
    if (QFileInfo::exists(terminfo)) qputenv("TERMINFO", QFile::encodeName(terminfo));
  }
  qputenv("TERM_PROGRAM", "orvanel");
  // An unexpanded placeholder such as "{{version}}" is not exported.
  if (!version.startsWith(QStringLiteral("{{"))) qputenv("TERM_PROGRAM_VERSION", version.toUtf8());
}

}  // namespace orvanel
