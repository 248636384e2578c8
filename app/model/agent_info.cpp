#include "model/agent_info.hpp"

namespace orvanel {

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
