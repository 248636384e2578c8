// The one funnel of pane agent states. What follows from a pane becoming blocked (notification,
// attention, status item) hangs off here.
#include "model/app_model.hpp"

namespace orvanel {

void AppModel::setAgentInfo(const std::optional<AgentInfo>& info, const QUuid& panelID) {
  const auto current = panelAgentStates_.constFind(panelID);
  if (info) {
    if (current != panelAgentStates_.cend() && *current == *info) return;
    panelAgentStates_.insert(panelID, *info);
  } else {
    if (current == panelAgentStates_.cend()) return;
    panelAgentStates_.remove(panelID);
  }
  emit panelAgentStatesChanged();
}

}  // namespace orvanel
