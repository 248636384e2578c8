// Routing a new root terminal into a folder once its shell has reached a directory a rule names.
#include <QDir>

#include <algorithm>

#include "model/app_model.hpp"

namespace orvanel {

void AppModel::scheduleRouting(const TerminalItem& terminal) {
  if (routingRules_.empty()) return;
  const QUuid id = terminal.id();
  // Waits that have ended give their timers back here, outside any of those timers' own calls.
  std::erase_if(routingTimers_, [this](const auto& entry) { return !pendingRoutingIDs_.contains(entry.first); });
  pendingRoutingIDs_.insert(id, clock_->now());
  // A shell reaches its directory a moment after the terminal shows; try again over 30 s.
  auto& timers = routingTimers_[id];
  timers.clear();
  for (int ms : kRoutingAttemptsMs) timers.push_back(clock_->after(ms, [this, id] { attemptPendingRouting(id); }));
}

void AppModel::attemptPendingRouting(const QUuid& terminalID) {
  const auto since = pendingRoutingIDs_.constFind(terminalID);
  if (since == pendingRoutingIDs_.cend()) return;
  auto forget = [&] {
    pendingRoutingIDs_.remove(terminalID);
    // The timers stay until the next terminal's wait begins: one of them may be the one running now.
  };
  if (since->msecsTo(clock_->now()) >= kRoutingWindowMs) return forget();
  const auto atRoot = std::find_if(items_.begin(), items_.end(),
                                   [&](const SidebarItem& i) { return i.terminal && i.terminal->id() == terminalID; });
  if (atRoot == items_.end()) return forget();
  const std::shared_ptr<TerminalItem> terminal = atRoot->terminal;
  const auto pane = surfaces_.existing(terminal->focusedPanelID());
  if (!pane) return;
  const std::optional<QString> directory = pane->workingDirectory();
  if (!directory || directory->isEmpty()) return;
  const auto rule = RoutingRules::match(routingRules_, *directory, QDir::homePath());
  if (!rule) return;
  forget();
  const std::shared_ptr<Folder> folder = findOrCreateRootFolder(rule->folder);
  auto items = items_;
  auto moved = extractTerminal(terminalID, items);
  if (!moved) return;
  // Into the folder first: those who follow the top-level list (the window showing the selected
  // terminal) must find the terminal in the tree when the list changes.
  auto children = folder->children();
  children.push_back(SidebarItem::of(moved));
  folder->setChildren(std::move(children));
  setItems(std::move(items));
  folder->setExpanded(true);
  scheduleSave();
}

}  // namespace orvanel
