#include "shell/launcher_badge.hpp"

#include <QDBusConnection>
#include <QDBusMessage>

namespace orvanel {

LauncherBadge::LauncherBadge(QString desktopFile) : appURI_(QStringLiteral("application://") + desktopFile) {}

QVariantMap LauncherBadge::propertiesFor(const std::optional<QString>& badge) {
  QVariantMap p{{QStringLiteral("count-visible"), false},
                {QStringLiteral("progress-visible"), false},
                {QStringLiteral("urgent"), false}};
  if (!badge) return p;
  if (*badge == QLatin1String("!")) {
    p[QStringLiteral("urgent")] = true;
  } else if (badge->endsWith(QLatin1Char('%'))) {
    p[QStringLiteral("progress")] = badge->chopped(1).toDouble() / 100.0;
    p[QStringLiteral("progress-visible")] = true;
  } else {
    bool ok = false;
    const qint64 n = badge->toLongLong(&ok);
    if (ok) {
      p[QStringLiteral("count")] = n;
      p[QStringLiteral("count-visible")] = true;
    }
  }
  return p;
}

bool LauncherBadge::set(const std::optional<QString>& badge) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                                                   QStringLiteral("Update"));
  signal << appURI_ << propertiesFor(badge);
  return bus.send(signal);
}

}  // namespace orvanel
