// The badge of the app's launcher icon (docks and task bars that follow the LauncherEntry
// convention): a count, a progress fraction or the urgent flag, sent as a D-Bus signal on the
// session bus. Nothing happens when no dock listens.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <deque>
#include <optional>

namespace orvanel {

class LauncherBadge {
 public:
  static constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";
  static constexpr const char* kPath = "/org/orvanel/LauncherEntry";

  // `desktopFile` names the app's .desktop file ("orvanel.desktop").
  explicit LauncherBadge(QString desktopFile);

  // "n" → count n; "v%" → progress v/100; "!" → urgent; "…" → progress without a known end
  // (nothing numeric to show); none → everything off.
  static QVariantMap propertiesFor(const std::optional<QString>& badge);
  // False when there is no session bus or the signal could not be sent. A program in a pane can
  // report progress thousands of times a second: past kBurst signals within kWindowMs the badge
  // goes out once the window has room, then with its latest value.
  bool set(const std::optional<QString>& badge);

  static constexpr int kBurst = 5;
  static constexpr int kWindowMs = 1000;

 private:
  bool send(const std::optional<QString>& badge);

  QString appURI_;
  QElapsedTimer clock_;
  std::deque<qint64> sentAt_;
  std::optional<QString> pending_;
  QTimer later_;
};

}  // namespace orvanel
