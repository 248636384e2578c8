// The agent features of the running app, wired together: detection on every drawn frame, the
// output watchers, blocked-agent notifications with their click, and the status item. Made once
// by main() after the model and the pane layer; lives as long as the model.
#pragma once

#include <QObject>
#include <QSettings>

#include <memory>

#include "model/agent_info.hpp"

namespace orvanel {

class AgentDetector;
class AgentNotifier;
class AppModel;
class DesktopNotifications;
class StatusCenter;
class WatcherScanner;
struct BlockedNotice;

class AgentServices final : public QObject, public AgentReactions {
  Q_OBJECT
 public:
  AgentServices(AppModel& model, QSettings& defaults);
  ~AgentServices() override;

  AgentDetector& detector() { return *detector_; }
  AgentNotifier& notifier() { return *notifier_; }
  DesktopNotifications& notifications() { return *notifications_; }
  StatusCenter& statusCenter() { return *status_; }
  WatcherScanner& watcherScanner() { return *watchers_; }

  // The notice's pane comes forward: its terminal selected in the main window, the pane focused.
  void open(const BlockedNotice& notice);

  // AgentReactions
  bool isAppActive() const override;
  void haptic() override {}
  void requestAttention() override;
  void postBlocked(const QString& agentID, const QString& terminalName, const QUuid& panelID,
                   const std::optional<QUuid>& terminalID) override;
  void clearBlocked(const QUuid& panelID) override;
  void refreshStatus() override;
  void revealMainWindow() override;

 private:
  AppModel& model_;
  QSettings& defaults_;
  std::unique_ptr<DesktopNotifications> notifications_;
  std::unique_ptr<AgentNotifier> notifier_;
  std::unique_ptr<AgentDetector> detector_;
  std::unique_ptr<WatcherScanner> watchers_;
  std::unique_ptr<StatusCenter> status_;
};

}  // namespace orvanel
