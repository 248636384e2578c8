// The model's side of git worktrees: the terminal made for a new worktree, the cleanup offer on
// closing one, the periodic status the sidebar shows and the terminal being landed.
#include "model/app_model.hpp"

namespace orvanel {

// The selected terminal leads, so its directories come first. It may turn up again in the rest, so
// directories can repeat. Panes that are not live or have no known directory add nothing.
QStringList AppModel::worktreeSourceDirectories(const Folder* folder) const {
  std::vector<std::shared_ptr<TerminalItem>> candidates;
  if (auto selected = selectedTerminal()) candidates.push_back(selected);
  const auto rest = folder ? terminalsIn(folder->children()) : flattenedTerminals();
  candidates.insert(candidates.end(), rest.begin(), rest.end());
  QStringList directories;
  for (const auto& terminal : candidates) {
    for (const QUuid& pane : terminal->panelIDs()) {
      auto live = surfaces_.existing(pane);
      if (!live) continue;
      if (auto cwd = live->workingDirectory(); cwd && !cwd->isEmpty()) directories << *cwd;
    }
  }
  return directories;
}

QString AppModel::compactGitMessage(const QString& text) { return Git::compactMessage(text); }

void AppModel::showWorktreeAlert(const QString& informative) {
  if (showAlert) {
    showAlert(QStringLiteral("Worktree"), compactGitMessage(informative));
  } else {
    qWarning("orvanel: worktree: %s", qPrintable(compactGitMessage(informative)));
  }
}

// Goes through the shared queue of worktree creations, then makes a terminal named after the
// branch, with its focused pane set to the worktree's path. If given, done is called once on each
// path: with the terminal, or with nullptr when no directory or repository was found or git
// failed. On success, prepare runs before it, while the terminal is being created.
void AppModel::createWorktreeTerminal(Folder* folder, std::function<void(TerminalItem&)> prepare,
                                      std::function<void(std::shared_ptr<TerminalItem>)> done) {
  const QStringList directories = worktreeSourceDirectories(folder);
  // A caller is told before the alert goes up: it would otherwise wait for whoever dismisses it.
  if (directories.isEmpty()) {
    if (done) done(nullptr);
    showWorktreeAlert(kNoRepositoryMessage);
    return;
  }
  // The folder is kept by id, not by pointer, because it may be deleted while git runs. It is
  // looked up again afterwards, and a folder that is gone gives createTerminal a null one.
  const std::optional<QUuid> folderID = folder ? std::optional(folder->id()) : std::nullopt;
  addWorktreeInTurn(
      // A pane in a linked worktree still means its repository: a worktree made from the linked
      // one would branch off that agent's work and land into its branch.
      [directories] { return Git::mainRepositoryOf(directories); },
      [this] {
        // Used up before git runs, so a failed attempt keeps its number.
        const QString name = QStringLiteral("agent-%1").arg(worktreeCounter_);
        setWorktreeCounter(worktreeCounter_ + 1);
        return name;
      },
      [this, folderID, prepare = std::move(prepare), done = std::move(done)](const WorktreeMade& made) {
        if (const auto* failure = std::get_if<QString>(&made)) {
          if (done) done(nullptr);
          showWorktreeAlert(*failure);
          return;
        }
        const WorktreeInfo worktree = std::get<WorktreeInfo>(made);
        const auto folder = folderID ? findFolder(*folderID, items()) : nullptr;
        // Set before the terminal is selected, which may start its pane at once.
        const auto terminal = createTerminal(folder.get(), [&](TerminalItem& t) {
          t.setName(worktree.branch);
          t.setWorktree(worktree);
          t.setPanelWorkingDir(t.focusedPanelID(), worktree.path);
          if (prepare) prepare(t);
        });
        scheduleSave();
        if (done) done(terminal);
      });
}

void AppModel::addWorktreeInTurn(const QString& repository, std::function<QString()> name,
                                 std::function<void(const WorktreeMade&)> apply) {
  addWorktreeInTurn([repository] { return std::optional(repository); }, std::move(name), std::move(apply));
}

// Queues one creation: find the repository, take a name, add the worktree, hand the outcome to
// apply. Creations run one after another, and each has to finish through endWorktreeTurn, or those
// behind it would wait for ever.
void AppModel::addWorktreeInTurn(std::function<std::optional<QString>()> findRepository, std::function<QString()> name,
                                 std::function<void(const WorktreeMade&)> apply, QString noRepository) {
  worktreeCreations_.push_back([this, findRepository = std::move(findRepository), name = std::move(name),
                                apply = std::move(apply), noRepository = std::move(noRepository)] {
    Git::inBackground(this, findRepository, [this, name, apply, noRepository](const std::optional<QString>& repository) {
      if (!repository) {
        endWorktreeTurn(apply, WorktreeMade{noRepository});
        return;
      }
      // name() is called in the capture, as this step is set up, and not inside the git work. It
      // is reached only with a repository at hand, so a failed lookup uses up no number.
      Git::inBackground(
          this, [repository = *repository, name = name()] { return Git::addWorktree(repository, name); },
          [this, apply](const WorktreeMade& made) { endWorktreeTurn(apply, made); });
    });
  });
  // The running creation stays at the front of the queue until it ends, so a size of 1 means
  // nothing else is running and this one may start. Otherwise endWorktreeTurn starts it later.
  if (worktreeCreations_.size() == 1) worktreeCreations_.front()();
}

void AppModel::endWorktreeTurn(const std::function<void(const WorktreeMade&)>& apply, const WorktreeMade& made) {
  // Called while the finished entry is still queued. If apply asks for another worktree, the size
  // is then 2, so that one is not started at once but by the lines below. Popping first would
  // start it twice.
  apply(made);
  worktreeCreations_.pop_front();
  if (!worktreeCreations_.empty()) worktreeCreations_.front()();
}

// Asks about removing the worktree of a terminal that is closing, then runs then. Does nothing for
// a terminal without a worktree, or while an earlier offer for the same one is open; then is not
// called in those cases.
void AppModel::offerWorktreeCleanup(const TerminalItem& terminal, std::function<void()> then) {
  if (!terminal.worktree() || closingWorktrees_.contains(terminal.id())) return;
  // The id and the worktree are copied because the terminal may be gone by the time git answers.
  const QUuid id = terminal.id();
  const WorktreeInfo worktree = *terminal.worktree();
  closingWorktrees_.insert(id);
  auto finish = [this, id, then = std::move(then)] {
    // Released before then runs, so that then may start a new offer for this terminal.
    closingWorktrees_.remove(id);
    if (then && terminalWithID(id)) then();
  };
  Git::inBackground(
      this, [path = worktree.path] { return Git::isClean(path); },
      [this, id, worktree, finish](bool clean) {
        // Gone another way meanwhile (its folder deleted): nothing to ask about.
        if (!terminalWithID(id)) {
          closingWorktrees_.remove(id);
          return;
        }
        // The user is asked only about a worktree git reports as clean. Unsaved work, no confirm
        // callback or a refusal all keep the worktree, and the closing goes on.
        if (!clean || !confirmWorktreeRemoval || !confirmWorktreeRemoval(worktree)) {
          finish();
          return;
        }
        Git::inBackground(
            this, [worktree] { return Git::removeWorktree(worktree); },
            [this, finish](const std::optional<QString>& failure) {
              // A failed removal is reported but does not stop the closing.
              if (failure) showWorktreeAlert(*failure);
              finish();
            });
      });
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
  // Statuses of terminals that are gone, or no longer have a worktree, are dropped before the
  // early return below, so the last one is cleared as well.
  for (auto it = worktreeStatuses_.begin(); it != worktreeStatuses_.end();) {
    if (live.contains(it.key())) {
      ++it;
      continue;
    }
    // Copied first, because erase invalidates the iterator that the key belongs to.
    const QUuid gone = it.key();
    it = worktreeStatuses_.erase(it);
    emit worktreeStatusChanged(gone);
  }
  if (worktrees.empty()) return;
  // Numbers this request so that a slow answer cannot overwrite a newer one: if request 5 starts
  // while 4 is still running, the result of 4 is dropped in applyWorktreeStatuses.
  const int generation = ++worktreeStatusGeneration_;
  Git::inBackground(
      this, [worktrees = std::move(worktrees)] { return Git::statuses(worktrees); },
      [this, generation](const QHash<QUuid, WorktreeStatus>& result) { applyWorktreeStatuses(generation, result); });
}

void AppModel::applyWorktreeStatuses(int generation, const QHash<QUuid, WorktreeStatus>& result) {
  if (generation != worktreeStatusGeneration_) return;
  // Signals only for statuses that are new or differ, so a periodic refresh without changes stays
  // quiet. Terminals missing from the result keep the status they had.
  for (auto it = result.cbegin(); it != result.cend(); ++it) {
    const auto stored = worktreeStatuses_.constFind(it.key());
    if (stored != worktreeStatuses_.cend() && *stored == it.value()) continue;
    worktreeStatuses_.insert(it.key(), it.value());
    emit worktreeStatusChanged(it.key());
  }
}

std::shared_ptr<TerminalItem> AppModel::landingTerminal() const {
  // Held by id and looked up on each call, so a terminal that has been closed gives nullptr.
  return landingTerminalID_ ? terminalWithID(*landingTerminalID_) : nullptr;
}

void AppModel::setLandingTerminal(const std::optional<QUuid>& terminalID) {
  assign(landingTerminalID_, terminalID, &AppModel::landingTerminalChanged);
}

}  // namespace orvanel
