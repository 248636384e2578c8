// What agents' hooks have told the app: the last reported state per pane and which hook session
// runs in which pane. Main thread only; nothing is saved across launches.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>

#include "model/agent_info.hpp"
#include "model/live_pane.hpp"

namespace orvanel {

class AppModel;

class AgentEventHub {
 public:
  // A report older than this no longer counts.
  static constexpr qint64 kStalenessSeconds = 1800;
  // Sessions remembered per pane, the latest ones: a hook that names a fresh session with every
  // event would otherwise grow the map for as long as its pane lives.
  static constexpr qsizetype kMaxSessionsPerPane = 16;
  // An agent's session id is a short token; a longer text (a request may carry megabytes of it)
  // is not remembered.
  static constexpr qsizetype kMaxSessionLength = 1024;

  struct Reported {
    AgentInfo info;
    QDateTime at;
  };

  static AgentEventHub& shared();

  // The pane an event is about: a complete pane identifier of a live pane, else a session seen
  // before whose pane is still live, else the live pane in the event's directory that already
  // runs that agent (the one with the latest output). Records the session against the pane.
  std::optional<QUuid> resolvePanel(const std::optional<QString>& panel, const std::optional<QString>& session,
                                    const std::optional<QString>& cwd, const QString& agent, const AppModel& model,
                                    const PaneSessions& surfaces);
  void record(const QUuid& panelID, const AgentInfo& info, const QDateTime& at);
  // Told of each report once it is stored.
  std::function<void(const QUuid&)> recorded;
  // A hook session ended: the pane's report goes, and the session's mapping when one is named.
  void sessionEnded(const QUuid& panelID, const std::optional<QString>& session);
  std::optional<AgentState> reportedState(const QUuid& panelID, const QString& agentID, const QDateTime& now) const;
  std::optional<QString> sessionID(const QUuid& panelID) const;
  void forget(const QUuid& panelID);

  // Symbolic links resolved and the path standardised; the empty text stays empty.
  static QString normalize(const QString& path);

 private:
  void remember(const QString& session, const QUuid& panelID);

  QHash<QUuid, Reported> reported_;
  QHash<QString, QUuid> sessionPanels_;
  QHash<QUuid, QString> panelLatestSession_;
  QHash<QUuid, QStringList> paneSessions_;  // each pane's remembered sessions, oldest first
};

}  // namespace orvanel
