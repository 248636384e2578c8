// A pane's agent: which manifest recognised it and the state it is in.
#pragma once

#include <QString>

namespace orvanel {

// Ordered by urgency: a terminal shows the highest state of its panes.
enum class AgentState { unknown, idle, working, blocked };

// "unknown", "idle", "working", "blocked": the names states travel as.
QString agentStateName(AgentState state);

struct AgentInfo {
  QString agentID;
  AgentState state = AgentState::unknown;
  bool operator==(const AgentInfo&) const = default;
};

}  // namespace orvanel
