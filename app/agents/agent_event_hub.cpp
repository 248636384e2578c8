/*
 * Ties hook events to panes and keeps the last state reported for each pane. An event first goes
 * through resolvePanel, which finds the pane and remembers the session; record then stores the
 * state under that pane, and the detector asks for it through reportedState when the screen gives
 * no state. Sessions are kept in maps in both directions, session to pane and pane to sessions, so
 * a change to one has to be carried into the other.
 */
#include "agents/agent_event_hub.hpp"

#include <QDir>
#include <QFileInfo>

#include "model/app_model.hpp"

namespace orvanel {

AgentEventHub& AgentEventHub::shared() {
  static AgentEventHub hub;
  return hub;
}

QString AgentEventHub::normalize(const QString& path) {
  if (path.isEmpty()) return path;
  // A directory that no longer exists has no canonical path; it is still compared by its text.
  const QString canonical = QFileInfo(path).canonicalFilePath();
  // Cleaning works on the text alone: "/gone/a/../b" becomes "/gone/b".
  return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

void AgentEventHub::remember(const QString& session, const QUuid& panelID) {
  if (session.size() > kMaxSessionLength) return;
  // A session that moves to another pane leaves the old pane's list first; otherwise an overflow
  // of that list would later delete the mapping that now points to the new pane.
  if (const auto before = sessionPanels_.constFind(session); before != sessionPanels_.cend() && *before != panelID) {
    if (auto it = paneSessions_.find(*before); it != paneSessions_.end()) it->removeOne(session);
  }
  sessionPanels_.insert(session, panelID);
  panelLatestSession_.insert(panelID, session);
  QStringList& sessions = paneSessions_[panelID];
  // Removing before appending moves a repeated session to the newest end without a duplicate. A
  // 17th distinct session then pushes out the oldest, and its mapping goes with it.
  sessions.removeOne(session);
  sessions.append(session);
  while (sessions.size() > kMaxSessionsPerPane) sessionPanels_.remove(sessions.takeFirst());
}

std::optional<QUuid> AgentEventHub::resolvePanel(const std::optional<QString>& panel,
                                                 const std::optional<QString>& session,
                                                 const std::optional<QString>& cwd, const QString& agent,
                                                 const AppModel& model, const PaneSessions& surfaces) {
  if (panel) {
    const QUuid id = QUuid::fromString(*panel);
    if (!id.isNull() && surfaces.existing(id)) {
      if (session) remember(*session, id);
      return id;
    }
  }
  if (session) {
    const auto known = sessionPanels_.constFind(*session);
    if (known != sessionPanels_.cend()) {
      if (surfaces.existing(*known)) return *known;
      // The mapped pane is gone, so the stale entry is dropped and the directory search below may
      // bind the session to another pane.
      sessionPanels_.remove(*session);
    }
  }
  if (!cwd) return std::nullopt;
  const QString wanted = normalize(*cwd);
  std::shared_ptr<LivePane> chosen;
  for (const auto& candidate : surfaces.all()) {
    const auto info = model.panelAgentStates().constFind(candidate->paneIdentifier());
    // The directory alone is not enough: the detector must already have set this agent on the
    // pane.
    if (info == model.panelAgentStates().cend() || info->agentID != agent) continue;
    if (normalize(candidate->workingDirectory().value_or(QString())) != wanted) continue;
    if (!chosen || candidate->lastOutputAt() > chosen->lastOutputAt()) chosen = candidate;
  }
  if (!chosen) return std::nullopt;
  if (session) remember(*session, chosen->paneIdentifier());
  return chosen->paneIdentifier();
}

void AgentEventHub::record(const QUuid& panelID, const AgentInfo& info, const QDateTime& at) {
  reported_.insert(panelID, Reported{info, at});
  if (recorded) recorded(panelID);
}

void AgentEventHub::sessionEnded(const QUuid& panelID, const std::optional<QString>& session) {
  reported_.remove(panelID);
  if (!session) return;
  // The list is looked up through the mapping, since the session may belong to a pane other than
  // panelID, and before the erase that invalidates the iterator.
  if (const auto it = sessionPanels_.constFind(*session); it != sessionPanels_.cend()) {
    if (auto list = paneSessions_.find(*it); list != paneSessions_.end()) list->removeOne(*session);
    sessionPanels_.erase(it);
  }
}

std::optional<AgentState> AgentEventHub::reportedState(const QUuid& panelID, const QString& agentID,
                                                       const QDateTime& now) const {
  const auto it = reported_.constFind(panelID);
  if (it == reported_.cend() || it->info.agentID != agentID) return std::nullopt;
  // A report 1799 whole seconds old still counts, one of 1800 does not.
  if (it->at.secsTo(now) >= kStalenessSeconds) return std::nullopt;
  return it->info.state;
}

std::optional<QString> AgentEventHub::sessionID(const QUuid& panelID) const {
  const auto it = panelLatestSession_.constFind(panelID);
  if (it == panelLatestSession_.cend()) return std::nullopt;
  return *it;
}

void AgentEventHub::forget(const QUuid& panelID) {
  reported_.remove(panelID);
  sessionPanels_.removeIf([&](const auto& entry) { return entry.value() == panelID; });
  panelLatestSession_.remove(panelID);
  paneSessions_.remove(panelID);
}

}  // namespace orvanel
