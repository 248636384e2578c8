/*
 * Turns raw numbers into agent states and states into names; a number outside the enum gives none,
 * not unknown.
 */
#include "model/agent_info.hpp"

namespace orvanel {

std::optional<AgentState> agentStateFromRaw(int raw) {
  // A state added after blocked needs this upper bound raised too.
  if (raw < 0 || raw > 3) return std::nullopt;
  return static_cast<AgentState>(raw);
}

QString agentStateName(AgentState state) {
  switch (state) {
    case AgentState::unknown: return QStringLiteral("unknown");
    case AgentState::idle: return QStringLiteral("idle");
    case AgentState::working: return QStringLiteral("working");
    case AgentState::blocked: return QStringLiteral("blocked");
  }
  return QStringLiteral("unknown");
}

}  // namespace orvanel
