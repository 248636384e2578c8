// Closing terminals, and the close-undo stack that reopens closed panes and terminals and closes
// them again.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <algorithm>

#include "model/app_model.hpp"

namespace orvanel {

// One close on the stack. Its first redo is the close that already happened; undo reopens the
// item under new identifiers, and a later redo closes what undo made through the ordinary close
// path, whose fresh capture replaces the item.
class CloseCommand final : public QUndoCommand {
 public:
  // The text is set here and again in redo, because a redo can swap item_ for one of the other
  // kind.
  CloseCommand(AppModel& model, ClosedItem item) : model_(model), item_(std::move(item)) { name(); }

  void undo() override {
    // closeTerminal reads this flag and skips the worktree cleanup offer while it is set.
    model_.undoingClose_ = true;
    // The identifiers are kept because the reopened item has new ones, and redo can find it only
    // by them.
    reopened_ = std::holds_alternative<ClosedPane>(item_) ? model_.reopenPane(std::get<ClosedPane>(item_))
                                                          : model_.reopenTerminal(std::get<ClosedTerminal>(item_));
    model_.undoingClose_ = false;
  }

  void redo() override {
    if (!reopened_) return;  // pushed after the close itself
    // The flag changes the close path in two ways: closeTerminal removes a worktree terminal at
    // once instead of waiting for the cleanup, and registerReopen leaves the capture in
    // redoCapture_ instead of pushing. A push at this point would discard the undone entries, this
    // running one included.
    model_.redoingClose_ = true;
    model_.redoCapture_.reset();
    // When the terminal has gone since the undo, nothing is closed, redoCapture_ stays empty and
    // the entry becomes obsolete below.
    if (auto terminal = model_.terminalWithID(reopened_->terminalID)) {
      // Set only when undo put the pane back into an existing terminal. If reopenPane had to make
      // a terminal for it, that whole terminal is closed instead.
      if (reopened_->panelID) {
        model_.closePanel(*reopened_->panelID, *terminal);
      } else {
        model_.closeTerminal(terminal->id());
      }
    }
    model_.redoingClose_ = false;
    // These identifiers died with the close; the next undo fills in new ones.
    reopened_.reset();
    if (model_.redoCapture_) {
      // The kind can change: if the pane is now the only one in its terminal, closePanel closes
      // the terminal, so a "Close Pane" entry becomes a "Close Tab" entry.
      item_ = std::move(*model_.redoCapture_);
      model_.redoCapture_.reset();
      name();
    } else {
      // The undo stack deletes an obsolete command once its redo returns.
      setObsolete(true);  // nothing was closed: nothing is left to reopen
    }
  }

 private:
  void name() {
    setText(std::holds_alternative<ClosedPane>(item_) ? QStringLiteral("Close Pane") : QStringLiteral("Close Tab"));
  }
  AppModel& model_;
  ClosedItem item_;
  std::optional<AppModel::Reopened> reopened_;
};

// Searches folders too, through the flattened list; the shared pointer keeps the terminal alive
// for the caller even after it leaves the tree.
std::shared_ptr<TerminalItem> AppModel::terminalWithID(const QUuid& id) const {
  for (const auto& t : flattenedTerminals()) {
    if (t->id() == id) return t;
  }
  return nullptr;
}

// Clears progress through the ordinary reporting path instead of erasing the entry here; a
// terminal without progress causes no report.
void AppModel::forgetProgress(const QUuid& terminalID) {
  if (terminalProgress_.contains(terminalID)) progressReported(terminalID, 0, 0);
}

// ---------------------------------------------------------------------------------------------
// Closing

void AppModel::closeTerminal(const QUuid& terminalIDRef) {
  // A copy: the caller may pass selectedTerminalID, which this changes.
  const QUuid terminalID = terminalIDRef;
  const auto terminal = terminalWithID(terminalID);
  if (!terminal) return;
  // Undo and redo skip the offer because CloseCommand::redo reads redoCapture_ as soon as this
  // call returns, so the removal has to finish within it. The callback holds the identifier, not
  // the terminal, and removeClosedTerminal looks it up again, doing nothing if it has gone by
  // then.
  if (terminal->worktree() && !undoingClose_ && !redoingClose_) {
    // git reads and removes the working copy on a worker thread: the terminal stays until then.
    offerWorktreeCleanup(*terminal, [this, terminalID] { removeClosedTerminal(terminalID); });
    return;
  }
  removeClosedTerminal(terminalID);
}

// The order matters: the closing signal and the capture come while the terminal is still in the
// tree and its sessions are alive, since the capture reads both. Only then is it taken out of the
// tree, its panes ended and the undo entry registered.
void AppModel::removeClosedTerminal(const QUuid& terminalID) {
  const auto before = flattenedTerminals();
  const auto found = std::find_if(before.begin(), before.end(), [&](const auto& t) { return t->id() == terminalID; });
  if (found == before.end()) return;
  const size_t position = static_cast<size_t>(found - before.begin());
  // An owning pointer, as the pane identifiers are still needed after the tree has let go of the
  // terminal.
  const std::shared_ptr<TerminalItem> terminal = *found;
  emit terminalClosing(terminalID);
  const ClosedTerminal closed = captureClosedTerminal(*terminal);
  // The removal is done on a copy, so setItems receives the finished tree in one step.
  auto items = items_;
  removeTerminal(terminalID, items);
  setItems(std::move(items));
  for (const QUuid& pane : terminal->panelIDs()) endPane(pane);
  forgetProgress(terminalID);
  registerReopen(closed);
  if (selectedTerminalID_ == terminalID) {
    const auto rest = flattenedTerminals();
    // Selects the terminal that moved into the freed position, or the last one. With A, B, C,
    // closing B (position 1) selects C; closing C (position 2) clamps to 1 and selects B.
    setSelectedTerminalID(rest.empty() ? OptionalID{} : OptionalID{rest[std::min(position, rest.size() - 1)]->id()});
  }
  scheduleSave();
}

namespace {
// The pane's directory and text from its live terminal, else from what the terminal still holds
// for it (a pane never shown since launch keeps its loaded text there).
SavedPane capturePane(const PaneSessions& surfaces, const TerminalItem& terminal, const QUuid& pane) {
  SavedPane saved;
  PaneCapture live;
  // Without a live session the capture stays empty, and both branches below fall back to the
  // terminal's own entries.
  if (auto session = surfaces.existing(pane)) live = session->capture();
  if (live.cwd) {
    saved.cwd = live.cwd;
    // Linux marks the directory of a shell whose folder was removed (a worktree cleaned up just
    // before this capture); the pane's directory is the path itself.
    static const QString kDeleted = QStringLiteral(" (deleted)");
    // The suffix is cut only when no such path exists, so a folder really named that way keeps its
    // name: "/w/feat (deleted)" becomes "/w/feat".
    if (saved.cwd->endsWith(kDeleted) && !QFileInfo::exists(*saved.cwd)) saved.cwd->chop(kDeleted.size());
  } else if (terminal.panelWorkingDirs().contains(pane)) {
    saved.cwd = terminal.panelWorkingDirs().value(pane);
  }
  // Empty live text counts as none, so it does not replace scrollback the terminal still holds.
  if (live.text && !live.text->isEmpty()) {
    saved.scrollback = QString::fromUtf8(*live.text);
  } else if (terminal.panelScrollback().contains(pane)) {
    saved.scrollback = terminal.panelScrollback().value(pane);
  }
  if (terminal.panelTitles().contains(pane)) saved.title = terminal.panelTitles().value(pane);
  saved.weight = terminal.weight(pane);
  return saved;
}
}  // namespace

// Has to run before the terminal leaves items_ and before its panes are ended, or the place in the
// tree and the live text are lost.
ClosedTerminal AppModel::captureClosedTerminal(const TerminalItem& terminal) const {
  ClosedTerminal closed;
  for (const auto& column : terminal.columns()) {
    auto& saved = closed.grid.emplace_back();
    for (const auto& panel : column.panels) saved.push_back(capturePane(surfaces_, terminal, panel.id));
  }
  closed.name = terminal.name();
  closed.customTitle = terminal.customTitle();
  closed.isExpanded = terminal.isExpanded();
  // Focus is saved as a grid position because the reopened panes get new identifiers.
  closed.focused = terminal.position(terminal.focusedPanelID());
  closed.worktree = terminal.worktree();
  // reopenTerminal uses this to find the watchers that still point at the closed terminal.
  closed.closedID = terminal.id();
  if (auto at = locate(terminal.id(), items_)) {
    closed.parentFolderID = at->parentFolderID;
    closed.index = at->index;
  } else {
    // Not found in the tree: it would reopen at the end of the top level, with no parent folder.
    closed.index = static_cast<int>(items_.size());
  }
  return closed;
}

// Called before the pane is removed, while its position and session can still be read; none when
// the terminal does not hold the pane.
std::optional<ClosedPane> AppModel::captureClosedPane(const QUuid& panelID, const TerminalItem& terminal) const {
  const auto pos = terminal.position(panelID);
  if (!pos) return std::nullopt;
  const SavedPane saved = capturePane(surfaces_, terminal, panelID);
  ClosedPane closed;
  closed.terminalID = terminal.id();
  closed.column = pos->column;
  closed.row = pos->row;
  // A column goes away with its only pane, so reopening has to insert a column again instead of a
  // row in whichever column now has that index.
  closed.wasOwnColumn = terminal.columns()[static_cast<size_t>(pos->column)].panels.size() == 1;
  closed.cwd = saved.cwd;
  closed.title = saved.title;
  closed.weight = saved.weight;
  closed.scrollback = saved.scrollback;
  return closed;
}

void AppModel::registerReopen(const ClosedItem& item) {
  if (redoingClose_) {
    redoCapture_ = item;  // the redo running now keeps it in its own entry
    return;
  }
  // The stack owns the command. Pushing calls its redo at once, which returns early because
  // reopened_ is still empty.
  closeUndoManager_.push(new CloseCommand(*this, item));
  refreshCloseUndoState();
}

// Has to follow each change to the stack; the signals fire only when a value really flips.
void AppModel::refreshCloseUndoState() {
  if (const bool can = closeUndoManager_.canUndo(); can != canReopenClosed_) {
    canReopenClosed_ = can;
    emit canReopenClosedChanged();
  }
  if (const bool can = closeUndoManager_.canRedo(); can != canRedoClose_) {
    canRedoClose_ = can;
    emit canRedoCloseChanged();
  }
}

// ---------------------------------------------------------------------------------------------
// Reopening

AppModel::Reopened AppModel::reopenPane(const ClosedPane& pane) {
  auto terminal = terminalWithID(pane.terminalID);
  // With no terminal left to return to, the pane gets one of its own at the end of the top level,
  // named after its title. The result then has no panelID, which makes a later redo close the
  // whole terminal.
  if (!terminal) {
    ClosedTerminal own;
    own.name = pane.title.value_or(QStringLiteral("Terminal"));
    own.focused = GridPosition{0, 0};
    own.grid = {{SavedPane{pane.cwd, pane.title, pane.weight, pane.scrollback}}};
    own.index = static_cast<int>(items_.size());
    return reopenTerminal(own);
  }
  const QUuid fresh = QUuid::createUuid();
  auto columns = terminal->columns();
  const size_t column = static_cast<size_t>(std::max(pane.column, 0));
  // The grid may have shrunk since the close, so positions are clamped: column 5 in a grid of two
  // is inserted at index 2, as the new last column.
  if (pane.wasOwnColumn || column >= columns.size()) {
    columns.insert(columns.begin() + static_cast<std::ptrdiff_t>(std::min(column, columns.size())),
                   PanelColumn{QUuid::createUuid(), {Panel{fresh}}});
  } else {
    auto& panels = columns[column].panels;
    panels.insert(panels.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(std::max(pane.row, 0), panels.size())),
                  Panel{fresh});
  }
  // The directory, title, weight and scrollback go in first, so they are in place when setColumns
  // brings the pane into the grid.
  terminal->restorePaneEntries(fresh, SavedPane{pane.cwd, pane.title, pane.weight, pane.scrollback});
  terminal->setColumns(std::move(columns));
  terminal->setFocusedPanelID(fresh);
  setSelectedTerminalID(terminal->id());
  scheduleSave();
  return Reopened{terminal->id(), fresh};
}

namespace {
// A directory inside a worktree that is gone, moved to the same place in its repository.
std::optional<QString> intoRepository(const std::optional<QString>& dir, const WorktreeInfo& worktree) {
  if (!dir) return dir;
  // The added slash keeps siblings out: "/w/feat2" is not inside "/w/feat".
  if (*dir != worktree.path && !dir->startsWith(worktree.path + QLatin1Char('/'))) return dir;
  // With worktree "/w/feat" and repository "/src/app", "/w/feat/lib" becomes "/src/app/lib". If
  // that is not a directory the repository root is used, and if that is missing too, none.
  const QString moved = worktree.repositoryPath + dir->mid(worktree.path.size());
  if (QFileInfo(moved).isDir()) return moved;
  if (QFileInfo(worktree.repositoryPath).isDir()) return worktree.repositoryPath;
  return std::nullopt;
}
}  // namespace

AppModel::Reopened AppModel::reopenTerminal(const ClosedTerminal& closed) {
  auto grid = closed.grid;
  // Checked at reopening, since the working copy may have been removed after the close.
  const bool worktreeLives = closed.worktree && QFileInfo(closed.worktree->path).exists();
  if (closed.worktree && !worktreeLives) {
    for (auto& column : grid) {
      for (auto& pane : column) pane.cwd = intoRepository(pane.cwd, *closed.worktree);
    }
  }
  auto terminal = std::make_shared<TerminalItem>(closed.name, closed.isExpanded, closed.focused, grid);
  terminal->setCustomTitle(closed.customTitle);
  // A terminal whose working copy is gone comes back as an ordinary one, so closing it again
  // offers no cleanup.
  if (worktreeLives) terminal->setWorktree(closed.worktree);
  insert(SidebarItem::of(terminal), closed.parentFolderID, closed.index);
  // The watchers the user set on it watch it again, with their hits.
  if (closed.closedID) {
    bool moved = false;
    for (Watcher& w : watchers_) {
      if (w.terminalID != *closed.closedID) continue;
      w.terminalID = terminal->id();
      moved = true;
    }
    // One signal after the loop, however many watchers moved.
    if (moved) emit watchersChanged();
  }
  setSelectedTerminalID(terminal->id());
  scheduleSave();
  return Reopened{terminal->id(), std::nullopt};
}

bool AppModel::editableTextHasFocus() {
  // Focus widgets exist only under a QApplication; with a plain core application, or none, the
  // answer is no.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
  QWidget* focus = QApplication::focusWidget();
  if (auto* line = qobject_cast<QLineEdit*>(focus)) return !line->isReadOnly();
  if (auto* text = qobject_cast<QTextEdit*>(focus)) return !text->isReadOnly();
  if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) return !plain->isReadOnly();
  return false;
}

// Returns whether an editable field has the focus, not whether anything was undone. A field with
// an empty history still takes the command, so the key never reopens a terminal while the user is
// typing.
bool AppModel::forwardTextUndo(bool redo) {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
  QWidget* focus = QApplication::focusWidget();
  if (!focus) return false;
  if (auto* line = qobject_cast<QLineEdit*>(focus); line && !line->isReadOnly()) {
    if (redo ? line->isRedoAvailable() : line->isUndoAvailable()) redo ? line->redo() : line->undo();
    return true;
  }
  if (auto* text = qobject_cast<QTextEdit*>(focus); text && !text->isReadOnly()) {
    redo ? text->redo() : text->undo();
    return true;
  }
  if (auto* plain = qobject_cast<QPlainTextEdit*>(focus); plain && !plain->isReadOnly()) {
    redo ? plain->redo() : plain->undo();
    return true;
  }
  return false;
}

void AppModel::reopenClosed() {
  if (forwardTextUndo(false)) return;
  // The field with the focus comes first; the stack moves only when forwardTextUndo declined.
  if (closeUndoManager_.canUndo()) closeUndoManager_.undo();
  refreshCloseUndoState();
}

void AppModel::redoClose() {
  if (forwardTextUndo(true)) return;
  if (closeUndoManager_.canRedo()) closeUndoManager_.redo();
  // Needed even after a redo that closed nothing, as dropping the obsolete entry changes what the
  // stack can do.
  refreshCloseUndoState();
}

}  // namespace orvanel
