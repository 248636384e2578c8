// Links orvanel-cli, shipped beside the app, into a directory on the user's PATH as the command
// `orvanel`: silently once, and from the menu with an alert. No privilege escalation: only
// directories the user can write, and nothing that is not a link into a copy of the app is
// ever replaced.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace orvanel {

class CLIInstaller {
 public:
  struct Alert {
    bool warning = false;
    QString title, text;
  };

  // `tool` is the expected path of orvanel-cli, `candidates` the directories tried in order.
  CLIInstaller(QString tool, QStringList candidates, bool canary);
  // The app's own: orvanel-cli beside the running program, linked into ~/.local/bin.
  static CLIInstaller forThisApp();

  // The tool's path when it exists and is executable.
  std::optional<QString> cliPath() const;
  // Makes or keeps the link in one directory; true when it ends up correct.
  static bool link(const QString& cli, const QString& directory);
  bool autoInstall() const;
  std::optional<QString> installedLocation() const;
  // The menu command: the silent install, then the first candidate created when missing; the
  // outcome as the alert to show.
  Alert installInteractively() const;

  // The path in single quotes, each inner quote as '\''.
  static QString shellQuoted(const QString& path);

 private:
  QString tool_;
  QStringList candidates_;
  bool canary_;
};

}  // namespace orvanel
