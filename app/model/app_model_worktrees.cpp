// The model's side of git worktrees: the terminal made for a new worktree, the cleanup offer on
// closing one, the periodic status the sidebar shows and the terminal being landed.
#include "model/app_model.hpp"

namespace orvanel {

std::optional<QString> AppModel::repositoryForWorktree(const Folder* folder) const {
  std::vector<std::shared_ptr<TerminalItem>> candidates;
  if (auto selected = selectedTerminal()) candidates.push_back(selected);
  const auto rest = folder ? terminalsIn(folder->children()) : flattenedTerminals();
  candidates.insert(candidates.end(), rest.begin(), rest.end());
  for (const auto& terminal : candidates) {
    for (const QUuid& pane : terminal->panelIDs()) {
      auto live = surfaces_.existing(pane);
      if (!live) continue;
      if (auto cwd = live->workingDirectory()) {
        if (auto top = Git::topLevel(*cwd)) return top;
      }
    }
  }
  return std::nullopt;
}

QString AppModel::compactGitMessage(const QString& text) { return Git::compactMessage(text); }

void AppModel::showWorktreeAlert(const QString& informative) {
  if (showAlert) {
    showAlert(QStringLiteral("Worktree"), compactGitMessage(informative));
  } else {
    qWarning("orvanel: worktree: %s", qPrintable(compactGitMessage(informative)));
  }
}

std::shared_ptr<TerminalItem> AppModel::createWorktreeTerminal(Folder* folder,
                                                             const std::function<void(TerminalItem&)>& prepare) {
  const auto repository = repositoryForWorktree(folder);
  if (!repository) {
    showWorktreeAlert(kNoRepositoryMessage);
    return nullptr;
  }
  const QString name = QStringLiteral("agent-%1").arg(worktreeCounter_);
  setWorktreeCounter(worktreeCounter_ + 1);
  const auto made = Git::addWorktree(*repository, name);
  if (const auto* failure = std::get_if<QString>(&made)) {
    showWorktreeAlert(*failure);
    return nullptr;
  }
  const WorktreeInfo worktree = std::get<WorktreeInfo>(made);
  // Set before the terminal is selected, which may start its pane at once.
  const auto terminal = createTerminal(folder, [&](TerminalItem& t) {
    t.setName(worktree.branch);
    t.setWorktree(worktree);
    t.setPanelWorkingDir(t.focusedPanelID(), worktree.path);
    if (prepare) prepare(t);
  });
  scheduleSave();
  return terminal;
}

void AppModel::offerWorktreeCleanup(const TerminalItem& terminal) {
  const auto& worktree = terminal.worktree();
  if (!worktree || !Git::isClean(worktree->path)) return;
  if (!confirmWorktreeRemoval || !confirmWorktreeRemoval(*worktree)) return;
  if (auto failure = Git::removeWorktree(*worktree)) showWorktreeAlert(*failure);
}

std::optional<WorktreeStatus> AppModel::worktreeStatus(const QUuid& terminalID) const {
  const auto found = worktreeStatuses_.constFind(terminalID);
  if (found == worktreeStatuses_.cend()) return std::nullopt;
  return *found;
}

void AppModel::refreshWorktreeStatuses() {
  Git::WorktreeList worktrees;
  QSet<QUuid> live;
  for (const auto& terminal : flattenedTerminals()) {
    if (!terminal->worktree()) continue;
    worktrees.emplace_back(terminal->id(), *terminal->worktree());
    live.insert(terminal->id());
  }
  for (auto it = worktreeStatuses_.begin(); it != worktreeStatuses_.end();) {
    if (live.contains(it.key())) {
      ++it;
      continue;
    }
    const QUuid gone = it.key();
    it = worktreeStatuses_.erase(it);
    emit worktreeStatusChanged(gone);
  }
  if (worktrees.empty()) return;
  const int generation = ++worktreeStatusGeneration_;
  Git::inBackground(
      this, [worktrees = std::move(worktrees)] { return Git::statuses(worktrees); },
      [this, generation](const QHash<QUuid, WorktreeStatus>& result) { applyWorktreeStatuses(generation, result); });
}

void AppModel::applyWorktreeStatuses(int generation, const QHash<QUuid, WorktreeStatus>& result) {
  if (generation != worktreeStatusGeneration_) return;
  for (auto it = result.cbegin(); it != result.cend(); ++it) {
    const auto stored = worktreeStatuses_.constFind(it.key());
    if (stored != worktreeStatuses_.cend() && *stored == it.value()) continue;
    worktreeStatuses_.insert(it.key(), it.value());
    emit worktreeStatusChanged(it.key());
  }
}

std::shared_ptr<TerminalItem> AppModel::landingTerminal() const {
  return landingTerminalID_ ? terminalWithID(*landingTerminalID_) : nullptr;
}

void AppModel::setLandingTerminal(const std::optional<QUuid>& terminalID) {
  assign(landingTerminalID_, terminalID, &AppModel::landingTerminalChanged);
}

}  // namespace orvanel
