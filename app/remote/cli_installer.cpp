/*
 * Puts a symlink named orvanel, pointing at the bundled tool, into a candidate directory and
 * reports the outcome. Both the silent and the interactive install go through link(), which
 * decides whether an entry already there is kept, replaced or left alone. installedLocation()
 * reads the result back from the file system, so the object stores no install state. The
 * interactive install runs the silent one first and goes on to other attempts only when that
 * returns false.
 */
#include "remote/cli_installer.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include "platform/app_build.hpp"

namespace orvanel {

namespace {

const QString kCommand = QStringLiteral("orvanel");
const QString kToolName = QStringLiteral("orvanel-cli");

// Gives the link's text as stored, possibly relative, or an empty string when the path cannot be
// read as a link. readlink adds no terminating zero, so its return value sets the length.
QString readLink(const QString& path) {
  char buffer[4096];
  const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
  return n > 0 ? QFile::decodeName(QByteArray(buffer, n)) : QString();
}

// A relative target counts from the directory that holds the link: ../lib/orvanel-cli in
// /home/u/bin becomes /home/u/lib/orvanel-cli. cleanPath works on the text alone, so the target
// need not exist.
QString absoluteTarget(const QString& directory, const QString& target) {
  if (target.startsWith(QLatin1Char('/'))) return QDir::cleanPath(target);
  return QDir::cleanPath(directory + QLatin1Char('/') + target);
}

bool writableDirectory(const QString& path) {
  const QFileInfo info(path);
  return info.isDir() && ::access(QFile::encodeName(path).constData(), W_OK) == 0;
}

}  // namespace

CLIInstaller::CLIInstaller(QString tool, QStringList candidates, bool canary)
    : tool_(std::move(tool)), candidates_(std::move(candidates)), canary_(canary) {}

CLIInstaller CLIInstaller::forThisApp() {
  return CLIInstaller(QCoreApplication::applicationDirPath() + QLatin1Char('/') + kToolName,
                      {QDir::homePath() + QStringLiteral("/.local/bin")},
                      AppBuild::isCanary());
}

std::optional<QString> CLIInstaller::cliPath() const {
  const QFileInfo info(tool_);
  if (info.isFile() && info.isExecutable()) return tool_;
  return std::nullopt;
}

bool CLIInstaller::link(const QString& cli, const QString& directory) {
  const QString path = directory + QLatin1Char('/') + kCommand;
  const QFileInfo existing(path);
  // Asked before exists(), which follows the link and is false for a dangling one.
  if (existing.isSymLink()) {
    const QString target = absoluteTarget(directory, readLink(path));
    // Texts are compared, so `cli` must be an absolute, cleaned path to match.
    if (target == cli) return true;
    // Only a link into another copy of the app is ours to replace.
    if (QFileInfo(target).fileName() != kToolName) return false;
    // QFile::link does not overwrite, so the old link has to go first.
    QFile::remove(path);
  } else if (existing.exists()) {
    return false;
  }
  return QFile::link(cli, path);
}

bool CLIInstaller::autoInstall() const {
  if (canary_) return false;
  const auto cli = cliPath();
  if (!cli) return false;
  for (const QString& dir : candidates_) {
    if (writableDirectory(dir) && link(*cli, dir)) return true;
  }
  return false;
}

std::optional<QString> CLIInstaller::installedLocation() const {
  if (!cliPath()) return std::nullopt;
  for (const QString& dir : candidates_) {
    const QString path = dir + QLatin1Char('/') + kCommand;
    const QFileInfo info(path);
    // The whole path must match, not just the file name: a link into another copy of the app does
    // not count as installed.
    if (info.isSymLink() && absoluteTarget(dir, readLink(path)) == tool_) return path;
  }
  return std::nullopt;
}

QString CLIInstaller::shellQuoted(const QString& path) {
  QString inner = path;
  inner.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
  return QLatin1Char('\'') + inner + QLatin1Char('\'');
}

CLIInstaller::Alert CLIInstaller::installInteractively() const {
  const QString failed = QStringLiteral("Couldn't install");
  if (canary_) {
    return {true, failed,
            QStringLiteral("This is the canary build; it won't claim the `orvanel` command. Install from the release app.")};
  }
  const auto cli = cliPath();
  if (!cli) return {true, failed, QStringLiteral("The bundled CLI is missing.")};
  const QString installed = QStringLiteral("Command line tool installed");
  if (autoInstall()) {
    return {false, installed,
            QStringLiteral("`orvanel` is ready at ") + installedLocation().value_or(QStringLiteral("a directory on your PATH")) +
                QLatin1Char('.')};
  }
  // A correct link in a directory the user can no longer write is installed all the same.
  if (const auto at = installedLocation()) {
    return {false, installed, QStringLiteral("`orvanel` is ready at ") + *at + QLatin1Char('.')};
  }
  // The user's own bin directory may simply not exist yet.
  const QString home = candidates_.value(0);
  // Only a missing directory is created here; an existing one was already tried by autoInstall(),
  // so its failure leads to the manual instructions.
  if (!home.isEmpty() && !QFileInfo::exists(home) && QDir().mkpath(home) && link(*cli, home)) {
    return {false, installed, QStringLiteral("`orvanel` is ready at ") + home + QLatin1Char('/') + kCommand + QLatin1Char('.')};
  }
  return {true, failed,
          QStringLiteral("Could not install the command. You can link it by hand:\n\nln -sf ") + shellQuoted(*cli) +
              QStringLiteral(" ~/.local/bin/orvanel")};
}

}  // namespace orvanel
