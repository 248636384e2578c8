// The one funnel of pane agent states, how they roll up to terminals and folders, and the output
// watchers' counts.
#include <QTextBoundaryFinder>

#include <algorithm>

#include "model/app_model.hpp"

namespace orvanel {

namespace {

// The first `count` user-perceived characters.
QString firstCharacters(const QString& text, int count) {
  // Grapheme boundaries keep a letter with its combining marks, or a surrogate pair, whole, where
  // cutting by QChar count could split them.
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int seen = 0;
  while (seen < count && finder.toNextBoundary() >= 0) ++seen;
  // A count of 2 on "abc" stops at position 2 and gives "ab". A count of 5 runs out of boundaries
  // with seen at 3, so the text comes back whole.
  return seen < count ? text : text.left(finder.position());
}

}  // namespace

// Stores the new info, or removes the entry when info is empty, and returns early if that changes
// nothing. The reactions for blocked work on the edge: they compare the state before and after, so
// a pane that stays blocked with other details is not announced again.
void AppModel::setAgentInfo(const std::optional<AgentInfo>& info, const QUuid& panelID) {
  const auto current = panelAgentStates_.constFind(panelID);
  const bool had = current != panelAgentStates_.cend();
  // Read before the map is changed, because insert and remove can invalidate the iterator.
  const bool wasBlocked = had && current->state == AgentState::blocked;
  if (info) {
    if (had && *current == *info) return;
    panelAgentStates_.insert(panelID, *info);
  } else {
    if (!had) return;
    panelAgentStates_.remove(panelID);
  }
  emit panelAgentStatesChanged();
  // The reactions are optional; the map and its signal are already up to date without them.
  if (!agentReactions_) return;

  const bool isBlocked = info && info->state == AgentState::blocked;
  if (wasBlocked && !isBlocked) agentReactions_->clearBlocked(panelID);
  if (!wasBlocked && isBlocked) {
    agentReactions_->haptic();
    if (!agentReactions_->isAppActive()) agentReactions_->requestAttention();
    // The quick terminal is outside the sidebar tree and is named as what it is.
    const auto quick = floatingPanes_ ? floatingPanes_->quickTerminal() : nullptr;
    const auto quickIDs = quick ? quick->panelIDs() : std::vector<QUuid>();
    const bool inQuick = std::find(quickIDs.begin(), quickIDs.end(), panelID) != quickIDs.end();
    // Posting needs a live pane. Without one, the haptic and the attention request above still
    // happen, but no message is posted.
    if (surfaces_.existing(panelID) && inQuick) {
      agentReactions_->postBlocked(info->agentID, QStringLiteral("Quick Terminal"), panelID, std::nullopt);
    } else if (surfaces_.existing(panelID)) {
      for (const auto& terminal : flattenedTerminals()) {
        const auto ids = terminal->panelIDs();
        // The message carries the title and id of the terminal that holds the pane, so the tree is
        // searched for it and the search ends at the first match.
        if (std::find(ids.begin(), ids.end(), panelID) == ids.end()) continue;
        agentReactions_->postBlocked(info->agentID, terminal->displayTitle(), panelID, terminal->id());
        break;
      }
    }
  }
  agentReactions_->refreshStatus();
}

// The largest state among the terminal's panes, in the order AgentState compares. Panes without an
// entry are skipped, and the result is empty when none has one. The first state found seeds the
// maximum through value_or.
std::optional<AgentState> AppModel::agentState(const TerminalItem& terminal) const {
  std::optional<AgentState> highest;
  for (const QUuid& id : terminal.panelIDs()) {
    const auto info = panelAgentStates_.constFind(id);
    if (info != panelAgentStates_.cend()) highest = std::max(highest.value_or(info->state), info->state);
  }
  return highest;
}

std::vector<std::shared_ptr<TerminalItem>> AppModel::blockedAgentTerminals() const {
  std::vector<std::shared_ptr<TerminalItem>> blocked;
  for (const auto& terminal : flattenedTerminals()) {
    if (agentState(*terminal) == AgentState::blocked) blocked.push_back(terminal);
  }
  return blocked;
}

// Counts terminals, not panes, through all nested folders: a terminal with two blocked panes adds
// one.
int AppModel::blockedCount(const Folder& folder) const {
  int count = 0;
  for (const auto& child : folder.children()) {
    if (child.folder) count += blockedCount(*child.folder);
    if (child.terminal && agentState(*child.terminal) == AgentState::blocked) ++count;
  }
  return count;
}

bool AppModel::quickAgentBlocked() const {
  const auto quick = floatingPanes_ ? floatingPanes_->quickTerminal() : nullptr;
  if (!quick) return false;
  for (const QUuid& id : quick->panelIDs()) {
    if (const auto it = panelAgentStates_.find(id); it != panelAgentStates_.end() && it->state == AgentState::blocked) {
      return true;
    }
  }
  return false;
}

// Terminals in the sidebar tree come first, in its flattened order; the quick terminal is shown
// only when none of them is blocked. Returns false when there was nowhere to jump.
bool AppModel::jumpToFirstBlockedAgent() {
  const auto blocked = blockedAgentTerminals();
  if (blocked.empty()) {
    if (!quickAgentBlocked()) return false;
    // floatingPanes_ needs no check here: quickAgentBlocked returns true only after reaching the
    // quick terminal through it.
    floatingPanes_->showQuickTerminal();
    return true;
  }
  if (agentReactions_) agentReactions_->revealMainWindow();
  setSelectedTerminalID(blocked.front()->id());
  return true;
}

// ---------------------------------------------------------------------------------------------
// Watchers

void AppModel::addWatcher(const QString& pattern, const QUuid& terminalID) {
  const QString trimmed = pattern.trimmed();
  if (trimmed.isEmpty()) return;
  Watcher w;
  w.id = QUuid::createUuid();
  w.terminalID = terminalID;
  // Cut after trimming, so that leading blanks do not use up the allowed length.
  w.pattern = firstCharacters(trimmed, Watcher::kMaxPatternLength);
  watchers_.push_back(std::move(w));
  emit watchersChanged();
}

void AppModel::removeWatcher(const QUuid& watcherID) {
  const auto gone = std::remove_if(watchers_.begin(), watchers_.end(), [&](const Watcher& w) { return w.id == watcherID; });
  if (gone == watchers_.end()) return;
  watchers_.erase(gone, watchers_.end());
  emit watchersChanged();
}

// Leaves lastFired alone, so the minimum interval still runs from the last counted hit.
void AppModel::clearWatcherHits(const QUuid& terminalID) {
  bool changed = false;
  for (Watcher& w : watchers_) {
    if (w.terminalID != terminalID || w.hits == 0) continue;
    w.hits = 0;
    changed = true;
  }
  if (changed) emit watchersChanged();
}

// Counts a hit unless the last counted one is less than kMinHitIntervalMs old. A dropped hit does
// not move lastFired, so steady output still counts once per interval instead of pushing the next
// hit away for ever. An unknown id is ignored, as the watcher may have been removed.
void AppModel::watcherFired(const QUuid& watcherID) {
  const auto it = std::find_if(watchers_.begin(), watchers_.end(), [&](const Watcher& w) { return w.id == watcherID; });
  if (it == watchers_.end()) return;
  const QDateTime now = clock_->now();
  if (it->lastFired && it->lastFired->msecsTo(now) < Watcher::kMinHitIntervalMs) return;
  ++it->hits;
  it->lastFired = now;
  emit watchersChanged();
  if (agentReactions_ && !agentReactions_->isAppActive()) agentReactions_->requestAttention();
}

}  // namespace orvanel
