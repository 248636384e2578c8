// What the model keeps about agents: a pane's agent and its state, the output watchers of
// terminals, and what the app does when an agent becomes blocked or unblocked.
#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace orvanel {

// Ordered by urgency: a terminal shows the highest state of its panes.
enum class AgentState { unknown = 0, idle = 1, working = 2, blocked = 3 };

// None outside 0 to 3.
std::optional<AgentState> agentStateFromRaw(int raw);
// "unknown", "idle", "working", "blocked": the names states travel as.
QString agentStateName(AgentState state);

struct AgentInfo {
  QString agentID;
  AgentState state = AgentState::unknown;
  bool operator==(const AgentInfo&) const = default;
};

// A pattern counted whenever a new or changed screen row of one of the terminal's panes holds it.
struct Watcher {
  QUuid id;
  QUuid terminalID;
  QString pattern;  // trimmed, at most kMaxPatternLength characters, never empty
  int hits = 0;
  std::optional<QDateTime> lastFired;
  bool operator==(const Watcher&) const = default;

  static constexpr int kMaxPatternLength = 80;
  // Hits closer together than this count once.
  static constexpr qint64 kMinHitIntervalMs = 2000;
};

// What follows from a pane becoming blocked or unblocked, and from a watcher's hit; the agents
// layer supplies it, tests record it.
class AgentReactions {
 public:
  virtual ~AgentReactions() = default;
  virtual bool isAppActive() const = 0;
  virtual void haptic() = 0;
  // The informational kind: a short bounce of the window's entry.
  virtual void requestAttention() = 0;
  // `terminalID` is none for a pane of the quick terminal.
  virtual void postBlocked(const QString& agentID, const QString& terminalName, const QUuid& panelID,
                           const std::optional<QUuid>& terminalID) = 0;
  virtual void clearBlocked(const QUuid& panelID) = 0;
  virtual void refreshStatus() = 0;
  // Brings the app and its main window to the front.
  virtual void revealMainWindow() = 0;
};

}  // namespace orvanel
