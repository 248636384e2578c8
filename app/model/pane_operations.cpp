// Operations on single panes: splitting, closing, the focused session, titles and the title poll.
#include "model/app_model.hpp"
#include "model/tab_title.hpp"

namespace orvanel {

void AppModel::split(TerminalItem& terminal, bool down) {
  std::optional<QString> dir;
  if (splitUsesCurrentPath_) {
    const QUuid focused = terminal.focusedPanelID();
    auto live = surfaces_.existing(focused);
    std::optional<QString> cwd = live ? live->workingDirectory() : std::nullopt;
    // A pane whose shell has not started (a restored terminal not shown yet) is where its shell
    // will start.
    if (!cwd && terminal.panelWorkingDirs().contains(focused)) cwd = terminal.panelWorkingDirs().value(focused);
    if (cwd && !cwd->isEmpty()) dir = cwd;
  }
  if (down) {
    terminal.splitDown();
  } else {
    terminal.splitRight();
  }
  if (dir) terminal.setPanelWorkingDir(terminal.focusedPanelID(), *dir);
  scheduleSave();
}

void AppModel::splitRightInSelected() {
  if (auto terminal = selectedTerminal()) split(*terminal, false);
}

void AppModel::splitDownInSelected() {
  if (auto terminal = selectedTerminal()) split(*terminal, true);
}

std::shared_ptr<LivePane> AppModel::focusedSession() const {
  auto terminal = selectedTerminal();
  return terminal ? surfaces_.existing(terminal->focusedPanelID()) : nullptr;
}

void AppModel::copySelection() {
  if (auto session = focusedSession()) session->copySelection();
}

void AppModel::endPane(const QUuid& panelID) {
  // A floating pane's window would otherwise stay, showing a dead view.
  if (floatingPanes_ && pipPanelIDs_.contains(panelID)) floatingPanes_->bringBack(panelID);
  if (auto session = surfaces_.take(panelID)) session->shutdown();
  if (panelPrograms_.remove(panelID)) emit panelProgramsChanged();
  if (panelPaths_.remove(panelID)) emit panelPathsChanged();
}

void AppModel::closePanel(const QUuid& panelIDRef, TerminalItem& terminal) {
  // The caller may pass the terminal's own focusedPanelID, which the removal changes.
  const QUuid panelID = panelIDRef;
  if (terminal.panels().size() < 2) {
    closeTerminal(terminal.id());
    return;
  }
  if (searchPanelID_ == panelID) dismissSearch();
  const auto closed = captureClosedPane(panelID, terminal);
  if (!terminal.removePanel(panelID)) return;
  endPane(panelID);
  if (closed) registerReopen(*closed);
  scheduleSave();
}

void AppModel::closeFocusedPanel() {
  if (auto terminal = selectedTerminal()) closePanel(terminal->focusedPanelID(), *terminal);
}

void AppModel::setPanelPath(const QString& path, const QUuid& panelID) {
  if (auto it = panelPaths_.constFind(panelID); it != panelPaths_.constEnd() && *it == path) return;
  panelPaths_.insert(panelID, path);
  emit panelPathsChanged();
}

QString AppModel::tabTitle(const TerminalItem& terminal, const std::optional<QUuid>& panelID,
                           const std::optional<QString>& fallback) const {
  const QUuid pane = panelID.value_or(terminal.focusedPanelID());
  const QString title = terminal.panelTitles().value(pane).trimmed();
  const QString program = panelPrograms_.value(pane);
  // Until the title poll finds its shell's directory (none before the shell starts), a pane is
  // where it was saved or is to start, as a save takes it: a restored pane shows the directory it
  // showed before the quit.
  QString path = panelPaths_.value(pane);
  if (path.isEmpty()) path = terminal.panelWorkingDirs().value(pane);
  const QString otherwise = fallback.value_or(terminal.name());
  if (title.isEmpty() && program.isEmpty() && path.isEmpty()) return otherwise;
  const QString rendered = TabTitle::render(tabTitleTemplate_, title, program, path).trimmed();
  return rendered.isEmpty() ? otherwise : rendered;
}

void AppModel::refreshPanelTitleState(bool force) {
  ++titleSweepCounter_;
  const bool fullSweep = force || titleSweepCounter_ % kFullSweepEvery == 0;
  // Placeholders take any letter case, {{ PATH }} too.
  const bool needsPath = tabTitleTemplate_.contains(QLatin1String("path"), Qt::CaseInsensitive);
  for (const auto& live : surfaces_.all()) {
    const auto state = live->pollTitleState(needsPath, fullSweep);
    if (!state) continue;
    const QUuid pane = live->paneIdentifier();
    if (auto it = panelPrograms_.constFind(pane); it == panelPrograms_.constEnd() || *it != state->program) {
      panelPrograms_.insert(pane, state->program);
      emit panelProgramsChanged();
    }
    if (state->path) setPanelPath(*state->path, pane);
  }
}

}  // namespace orvanel
