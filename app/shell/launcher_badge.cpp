/*
 * Turns a badge text into the property map of a D-Bus signal and sends it at a limited rate. A
 * call to set either sends at once and records the time, or leaves its text in pending_ for a
 * single-shot timer. When that timer fires it calls set again, so a delayed badge passes the same
 * rate check.
 */
#include "shell/launcher_badge.hpp"

#include <QDBusConnection>
#include <QDBusMessage>

namespace orvanel {

LauncherBadge::LauncherBadge(QString desktopFile) : appURI_(QStringLiteral("application://") + desktopFile) {
  clock_.start();
  later_.setSingleShot(true);
  // A single-shot timer is already inactive when it fires, so this call gets past the isActive
  // test in set.
  QObject::connect(&later_, &QTimer::timeout, [this] { set(pending_); });
}

QVariantMap LauncherBadge::propertiesFor(const std::optional<QString>& badge) {
  // The three flags are in every map, so a badge of one kind also switches off the others.
  QVariantMap p{{QStringLiteral("count-visible"), false},
                {QStringLiteral("progress-visible"), false},
                {QStringLiteral("urgent"), false}};
  if (!badge) return p;
  if (*badge == QLatin1String("!")) {
    p[QStringLiteral("urgent")] = true;
  } else if (badge->endsWith(QLatin1Char('%'))) {
    // "45%" gives 0.45.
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
  if (!QDBusConnection::sessionBus().isConnected()) return false;
  // Stored before the timer test, so a wait already running picks up the newest text.
  pending_ = badge;
  if (later_.isActive()) return true;
  const qint64 now = clock_.elapsed();
  while (!sentAt_.empty() && now - sentAt_.front() >= kWindowMs) sentAt_.pop_front();
  if (static_cast<int>(sentAt_.size()) >= kBurst) {
    // With sends at 0, 100, 200, 300 and 400 ms, a call at 450 waits 0 + 1000 - 450 = 550 ms, when
    // the oldest send leaves the window.
    later_.start(static_cast<int>(sentAt_.front() + kWindowMs - now));
    return true;
  }
  sentAt_.push_back(now);
  return send(badge);
}

bool LauncherBadge::send(const std::optional<QString>& badge) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                                                   QStringLiteral("Update"));
  signal << appURI_ << propertiesFor(badge);
  return bus.send(signal);
}

}  // namespace orvanel
