// One desktop notification per pane whose agent waits for the user, while the app is in the
// background: posted when the pane blocks, withdrawn 5 s after it unblocks unless it blocks again
// first, with a sound only when the pane had none for a minute. Main thread.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/clock.hpp"

namespace orvanel {

struct BlockedNotice {
  QUuid panelID;
  QString title;  // "<agent> needs you"
  QString body;   // Waiting in “<terminal>”
  bool sound = false;
  std::optional<QUuid> terminalID;  // none for the quick terminal's pane
  bool quick = false;
  bool operator==(const BlockedNotice&) const = default;
};

// Where notices are shown: the desktop's notification service, or a recorder in tests.
class NotificationSink {
 public:
  virtual ~NotificationSink() = default;
  // Asked once per run, at the first notice; `answer` may come later, on the main thread.
  virtual void requestAuthorization(std::function<void(bool granted)> answer) = 0;
  // Shows the notice, replacing the pane's earlier one.
  virtual void add(const BlockedNotice& notice) = 0;
  // Withdraws the pane's notice, shown or pending.
  virtual void remove(const QUuid& panelID) = 0;
};

class AgentNotifier {
 public:
  enum class AuthState { unknown, requesting, resolved };
  static constexpr qint64 kSoundGapMs = 60000;
  static constexpr int kGraceMs = 5000;

  AgentNotifier(NotificationSink& sink, Clock& clock, std::function<bool()> isEnabled,
                std::function<bool()> isAppActive);

  void postBlocked(const QString& agentID, const QString& terminalName, const QUuid& panelID,
                   const std::optional<QUuid>& terminalID);
  void clearBlocked(const QUuid& panelID);
  void forget(const QUuid& panelID);

  AuthState authState() const { return authState_; }
  size_t queuedCount() const { return queued_.size(); }

 private:
  NotificationSink& sink_;
  Clock& clock_;
  std::function<bool()> isEnabled_;
  std::function<bool()> isAppActive_;
  AuthState authState_ = AuthState::unknown;
  std::vector<BlockedNotice> queued_;
  QHash<QUuid, std::shared_ptr<Clock::Timer>> pendingClears_;
  QHash<QUuid, QDateTime> lastPostedAt_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orvanel
