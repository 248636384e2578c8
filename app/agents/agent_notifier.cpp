/*
 * Turns a pane's blocked and unblocked calls into notices handed to a sink. The first notice
 * starts an authorization request, and notices arriving before the answer wait in a queue.
 * Unblocking starts a timer for the pane, which a new block cancels. Forgetting a pane drops its
 * state at once.
 */
#include "agents/agent_notifier.hpp"

#include <algorithm>

namespace orvanel {

AgentNotifier::AgentNotifier(NotificationSink& sink, Clock& clock, std::function<bool()> isEnabled,
                             std::function<bool()> isAppActive)
    : sink_(sink), clock_(clock), isEnabled_(std::move(isEnabled)), isAppActive_(std::move(isAppActive)) {}

void AgentNotifier::postBlocked(const QString& agentID, const QString& terminalName, const QUuid& panelID,
                                const std::optional<QUuid>& terminalID) {
  // Blocked again within the grace period: the banner still up stays.
  if (pendingClears_.remove(panelID)) return;
  if (!isEnabled_() || isAppActive_()) return;

  const QDateTime now = clock_.now();
  const auto last = lastPostedAt_.constFind(panelID);
  BlockedNotice notice;
  notice.panelID = panelID;
  notice.title = agentID + QStringLiteral(" needs you");
  notice.body = QStringLiteral("Waiting in \u201C%1\u201D").arg(terminalName);
  // The gap runs from the pane's previous notice: 59999 ms later is silent, 60000 ms later sounds.
  // The iterator must be read before the insert below replaces that time.
  notice.sound = last == lastPostedAt_.cend() || last->msecsTo(now) >= kSoundGapMs;
  notice.terminalID = terminalID;
  notice.quick = !terminalID;
  lastPostedAt_.insert(panelID, now);

  switch (authState_) {
    case AuthState::unknown: {
      // State and queue are set before the request, so an answer that comes at once still finds
      // the notice.
      authState_ = AuthState::requesting;
      queued_.push_back(notice);
      std::weak_ptr<bool> alive = alive_;
      sink_.requestAuthorization([this, alive](bool granted) {
        if (alive.expired()) return;
        authState_ = AuthState::resolved;
        const auto taken = std::exchange(queued_, {});
        if (!granted) return;
        for (const BlockedNotice& n : taken) sink_.add(n);
      });
      break;
    }
    case AuthState::requesting:
      queued_.push_back(notice);
      break;
    case AuthState::resolved:
      sink_.add(notice);
      break;
  }
}

void AgentNotifier::clearBlocked(const QUuid& panelID) {
  std::erase_if(queued_, [&](const BlockedNotice& n) { return n.panelID == panelID; });
  // A repeated clear keeps the first timer, so the grace period is not extended.
  if (pendingClears_.contains(panelID)) return;
  std::weak_ptr<bool> alive = alive_;
  pendingClears_.insert(panelID, clock_.after(kGraceMs, [this, alive, panelID] {
                          if (alive.expired()) return;
                          // Holds the timer until this callback returns, although it has left the
                          // map.
                          const auto self = pendingClears_.take(panelID);
                          sink_.remove(panelID);
                        }));
}

// No grace period applies here, and with its time gone the pane's next notice sounds.
void AgentNotifier::forget(const QUuid& panelID) {
  pendingClears_.remove(panelID);
  lastPostedAt_.remove(panelID);
  std::erase_if(queued_, [&](const BlockedNotice& n) { return n.panelID == panelID; });
  sink_.remove(panelID);
}

}  // namespace orvanel
