// Blocked-agent notices as desktop notifications over D-Bus (org.freedesktop.Notifications on the
// session bus). The service's answer to GetCapabilities stands in for the user's permission; with
// no service the app logs once and carries on without notifications.
#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>

#include "agents/agent_notifier.hpp"

class QDBusPendingCallWatcher;

namespace orvanel {

class DesktopNotifications final : public QObject, public NotificationSink {
  Q_OBJECT
 public:
  // How long quitting waits for the server to take the last withdrawal.
  static constexpr int kQuitWaitMs = 1000;

  explicit DesktopNotifications(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
  // Withdraws every notice still shown: the panes, and the agents in them, go with the app.
  ~DesktopNotifications() override;

  void requestAuthorization(std::function<void(bool granted)> answer) override;
  void add(const BlockedNotice& notice) override;
  void remove(const QUuid& panelID) override;

  // A notice's default action or its "open" action was invoked.
  std::function<void(const BlockedNotice& notice)> clicked;

  // What the server draws as markup is escaped when it does markup at all.
  static QString bodyFor(const QString& body, bool serverDoesMarkup);

 private slots:
  void actionInvoked(uint id, const QString& action);
  void notificationClosed(uint id, uint reason);

 private:
  void unavailable(const QString& why);

  QDBusConnection bus_;
  bool markup_ = false;
  bool loggedUnavailable_ = false;
  QHash<QUuid, uint> ids_;             // the server's id of each pane's notice
  QHash<uint, BlockedNotice> notices_;  // and back
  QSet<QUuid> removedEarly_;           // withdrawn before the server answered Notify
  QHash<QUuid, int> inFlight_;         // Notify calls not answered yet
};

}  // namespace orvanel
