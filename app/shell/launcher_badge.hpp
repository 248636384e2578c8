// The badge of the app's launcher icon (docks and task bars that follow the LauncherEntry
// convention): a count, a progress fraction or the urgent flag, sent as a D-Bus signal on the
// session bus. Nothing happens when no dock listens.
#pragma once

#include <QString>
#include <QVariantMap>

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
  // False when there is no session bus or the signal could not be sent.
  bool set(const std::optional<QString>& badge);

 private:
  QString appURI_;
};

}  // namespace orvanel
