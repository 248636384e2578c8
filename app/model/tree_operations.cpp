// The sidebar tree: terminals and folders made, selected, renamed, moved and deleted, and the
// terminal made for a fresh git worktree.
#include <QApplication>
#include <QRegularExpression>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <functional>

#include "model/app_model.hpp"

namespace orvanel {

namespace {

// The sidebar draws folders with six gradients, picked by colour index.
constexpr int kFolderGradients = 6;

// Spaces and tabs only: a line break typed into a folder name stays.
QString trimSpacesAndTabs(const QString& text) {
  // The two ends close in and stop where they meet, so a text of blanks alone gives an empty
  // string.
  qsizetype begin = 0;
  qsizetype end = text.size();
  auto blank = [&](qsizetype i) { return text.at(i) == QLatin1Char(' ') || text.at(i) == QLatin1Char('\t'); };
  while (begin < end && blank(begin)) ++begin;
  while (end > begin && blank(end - 1)) --end;
  return text.mid(begin, end - begin);
}

// A folder is searched at every depth. The folder pointer is used unchecked, so an entry must have
// one of its two pointers set.
bool holdsTerminal(const SidebarItem& item, const QUuid& terminalID) {
  if (item.terminal) return item.terminal->id() == terminalID;
  for (const auto& t : terminalsIn(item.folder->children())) {
    if (t->id() == terminalID) return true;
  }
  return false;
}

// Walks the list and every folder below it, front to back and depth first, until `visit` returns
// true for an entry of some list. `visit` may change that list; a folder's changed children are
// written back.
bool walk(SidebarItems& list, const std::function<bool(SidebarItems&, size_t)>& visit) {
  for (size_t i = 0; i < list.size(); ++i) {
    // After a hit neither `i` nor `list` is used again at this level, which is what lets `visit`
    // erase or insert at that place.
    if (visit(list, i)) return true;
    if (list[i].folder) {
      // Works on a copy, as children() is read-only. Only the folders on the way to the hit are
      // written back, innermost first, so the others emit nothing.
      auto children = list[i].folder->children();
      if (walk(children, visit)) {
        list[i].folder->setChildren(std::move(children));
        return true;
      }
    }
  }
  return false;
}

// Matches folders by their own identifier as well as terminals, unlike holdsTerminal.
bool containsEntry(const QUuid& id, const SidebarItems& list) {
  for (const auto& item : list) {
    if (item.id() == id || (item.folder && containsEntry(id, item.folder->children()))) return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Making and selecting

std::shared_ptr<TerminalItem> AppModel::createTerminal(Folder* folder,
                                                      const std::function<void(TerminalItem&)>& prepare) {
  auto terminal = std::make_shared<TerminalItem>(QStringLiteral("Terminal %1").arg(nextTerminalIndex_++));
  // Runs before the terminal enters the tree, so whoever observes the tree meets it already
  // prepared.
  if (prepare) prepare(*terminal);
  if (folder) {
    auto children = folder->children();
    children.push_back(SidebarItem::of(terminal));
    folder->setChildren(std::move(children));
    // Opened so that the new entry, which is selected below, can be seen.
    folder->setExpanded(true);
  } else {
    auto items = items_;
    items.push_back(SidebarItem::of(terminal));
    setItems(std::move(items));
    scheduleRouting(*terminal);
  }
  // Selected only once it is in the tree, so that the selection does not name a terminal that
  // cannot be found there.
  setSelectedTerminalID(terminal->id());
  scheduleSave();
  return terminal;
}

namespace {
std::shared_ptr<Folder> newRootFolder(const SidebarItems& items, const QString& name) {
  // Only folders at the root are counted, not nested ones. The colours go round: the first folder
  // gets 0, the sixth 5 and the seventh 6 % 6 = 0 again.
  const auto folders = std::count_if(items.begin(), items.end(), [](const SidebarItem& i) { return i.folder != nullptr; });
  return std::make_shared<Folder>(name, static_cast<int>(folders % kFolderGradients));
}
}  // namespace

std::shared_ptr<Folder> AppModel::createFolder() {
  // The name stays empty until the rename ends; commitFolderName then puts a numbered one in place
  // of a blank.
  auto folder = newRootFolder(items_, QString());
  auto items = items_;
  items.push_back(SidebarItem::of(folder));
  setItems(std::move(items));
  setPendingRenameFolderID(folder->id());
  return folder;
}

// The first root folder whose name matches without regard to case is returned with its own
// spelling. A nested folder of that name does not count, so a second one can appear at the root.
std::shared_ptr<Folder> AppModel::findOrCreateRootFolder(const QString& name) {
  for (const auto& item : items_) {
    if (item.folder && item.folder->name().compare(name, Qt::CaseInsensitive) == 0) return item.folder;
  }
  auto folder = newRootFolder(items_, name);
  auto items = items_;
  items.push_back(SidebarItem::of(folder));
  setItems(std::move(items));
  return folder;
}

// The pointer is borrowed from the tree and must not be kept beyond the folder's removal.
Folder* AppModel::rootFolderNamed(const QString& name) const {
  const QString wanted = name.toLower();
  for (const auto& item : items_) {
    if (item.folder && item.folder->name().toLower() == wanted) return item.folder.get();
  }
  return nullptr;
}

// Gives the outermost folder, however deep the terminal lies in it; null for a terminal that
// stands at the root itself.
std::shared_ptr<Folder> AppModel::rootFolder(const QUuid& terminalID) const {
  for (const auto& item : items_) {
    if (item.folder && holdsTerminal(item, terminalID)) return item.folder;
  }
  return nullptr;
}

void AppModel::selectAdjacentRootItem(int step) {
  std::vector<int> candidates;
  for (size_t i = 0; i < items_.size(); ++i) {
    // Folders without a terminal are left out: selectRootItem would open one but leave the
    // selection where it was, and stepping would never get past it.
    if (items_[i].terminal || !terminalsIn(items_[i].folder->children()).empty()) candidates.push_back(static_cast<int>(i));
  }
  if (candidates.empty()) return;
  const auto current = std::find_if(candidates.begin(), candidates.end(), [&](int i) {
    return selectedTerminalID_ && holdsTerminal(items_[static_cast<size_t>(i)], *selectedTerminalID_);
  });
  // With nothing selected, or a selection outside the tree, either direction starts at the first
  // candidate.
  if (current == candidates.end()) {
    selectRootItem(candidates.front());
    return;
  }
  const int n = static_cast<int>(candidates.size());
  const int p = static_cast<int>(current - candidates.begin());
  // The remainder of a negative number is negative in C++, hence the second n: with n = 3, p = 0
  // and step = -1, -1 + 3 = 2 picks the last candidate.
  selectRootItem(candidates[static_cast<size_t>(((p + step) % n + n) % n)]);
}

void AppModel::selectRootItem(int index) {
  if (index < 0 || static_cast<size_t>(index) >= items_.size()) return;
  // A copy, whose shared pointer keeps the folder alive should a handler of the signals below
  // replace items_.
  const SidebarItem item = items_[static_cast<size_t>(index)];
  if (item.terminal) {
    setSelectedTerminalID(item.terminal->id());
    return;
  }
  item.folder->setExpanded(true);
  const auto inside = terminalsIn(item.folder->children());
  // An empty folder is opened, but the selection stays as it is.
  if (!inside.empty()) setSelectedTerminalID(inside.front()->id());
}

void AppModel::revealMainWindow() {
  // A hook that is set takes over entirely, and the search through the widgets is skipped.
  if (reopenMainWindow) {
    reopenMainWindow();
    return;
  }
  // Null without an application object or with one that has no widgets, where there is no window
  // to look for.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->objectName().contains(QLatin1String("main"))) continue;
    // "Hide" minimises: a shown, raised but still minimised window is not at the front. A
    // maximised or full-screen window stays so.
    if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
    return;
  }
}

// ---------------------------------------------------------------------------------------------
// Renames

void AppModel::commitFolderName(Folder& folder) {
  const QString name = trimSpacesAndTabs(folder.name());
  // The counter advances only when a number is handed out, so typed names leave no gaps.
  folder.setName(name.isEmpty() ? QStringLiteral("Folder %1").arg(nextFolderIndex_++) : name);
}

void AppModel::commitTerminalTitle(TerminalItem& terminal, const QString& text) {
  std::optional<QString> outcome;
  // Blank text, or text equal to what tabTitle gives, leaves `outcome` empty and so clears a
  // custom title; displayTitle then falls back to tabTitle.
  if (const QString typed = text.trimmed();
      !typed.isEmpty() && typed != tabTitle(terminal, std::nullopt, std::nullopt)) {
    outcome = typed;
  }
  if (outcome == terminal.customTitle()) return;
  terminal.setCustomTitle(outcome);
  scheduleSave();
}

// ---------------------------------------------------------------------------------------------
// Tree walks

std::shared_ptr<TerminalItem> AppModel::extractTerminal(const QUuid& id, SidebarItems& list) {
  // A copied root list still shares its folders with the live tree. A terminal inside a folder
  // therefore leaves that folder at once, while one at the root leaves only the caller's list
  // until that is passed to setItems.
  std::shared_ptr<TerminalItem> found;
  walk(list, [&](SidebarItems& l, size_t i) {
    if (!l[i].terminal || l[i].terminal->id() != id) return false;
    // Taken before the erase, which may drop the tree's last reference to the terminal.
    found = l[i].terminal;
    l.erase(l.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
  });
  return found;
}

bool AppModel::removeTerminal(const QUuid& id, SidebarItems& list) { return extractTerminal(id, list) != nullptr; }

// Everything inside goes with the folder; ending the panes is up to the caller, as deleteFolder
// does.
bool AppModel::removeFolder(const QUuid& id, SidebarItems& list) {
  return walk(list, [&](SidebarItems& l, size_t i) {
    if (!l[i].folder || l[i].folder->id() != id) return false;
    l.erase(l.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
  });
}

bool AppModel::isImmediatelyBefore(const QUuid& dragged, const QUuid& target, const SidebarItems& list) {
  for (size_t i = 0; i < list.size(); ++i) {
    // An entry at the front of its list has nothing before it, even when the dragged one stands
    // just before the enclosing folder.
    if (list[i].id() == target) return i > 0 && list[i - 1].id() == dragged;
    // Only the list holding the target answers.
    if (list[i].folder && containsEntry(target, list[i].folder->children())) {
      return isImmediatelyBefore(dragged, target, list[i].folder->children());
    }
  }
  return false;
}

// `before` may name a terminal or a folder. False means it was not found and nothing was inserted,
// so the caller must still place the terminal.
bool AppModel::insert(const std::shared_ptr<TerminalItem>& terminal, const QUuid& before, SidebarItems& list) {
  return walk(list, [&](SidebarItems& l, size_t i) {
    if (l[i].id() != before) return false;
    l.insert(l.begin() + static_cast<std::ptrdiff_t>(i), SidebarItem::of(terminal));
    return true;
  });
}

std::shared_ptr<Folder> AppModel::findFolder(const QUuid& id, const SidebarItems& list) {
  for (const auto& item : list) {
    if (!item.folder) continue;
    if (item.folder->id() == id) return item.folder;
    if (auto inside = findFolder(id, item.folder->children())) return inside;
  }
  return nullptr;
}

std::optional<AppModel::Location> AppModel::locate(const QUuid& terminalID, const SidebarItems& list) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].terminal && list[i].terminal->id() == terminalID) return Location{std::nullopt, static_cast<int>(i)};
  }
  for (const auto& item : list) {
    if (!item.folder) continue;
    if (auto inside = locate(terminalID, item.folder->children())) {
      // The list that holds the terminal answers without a parent, and the nearest folder fills
      // itself in; outer levels find it set. The third entry of B, itself inside A, gives B and
      // index 2.
      if (!inside->parentFolderID) inside->parentFolderID = item.folder->id();
      return inside;
    }
  }
  return std::nullopt;
}

void AppModel::insert(const SidebarItem& item, const std::optional<QUuid>& folderID, int index) {
  // Out-of-range positions are pulled in: -1 becomes 0, and 5 in a list of two becomes 2, the end.
  const size_t at = static_cast<size_t>(std::max(index, 0));
  std::shared_ptr<Folder> folder = folderID ? findFolder(*folderID, items_) : nullptr;
  if (folder) {
    auto children = folder->children();
    children.insert(children.begin() + static_cast<std::ptrdiff_t>(std::min(at, children.size())), item);
    folder->setChildren(std::move(children));
    return;
  }
  auto items = items_;
  // A folder that was asked for but is gone sends the item to the end of the root, as `index`
  // counted places in that folder's list.
  items.insert(folderID ? items.end() : items.begin() + static_cast<std::ptrdiff_t>(std::min(at, items.size())), item);
  setItems(std::move(items));
}

// ---------------------------------------------------------------------------------------------
// Drag and drop

void AppModel::moveDraggedTerminal(const QUuid& before) {
  if (!draggingTerminalID_ || *draggingTerminalID_ == before) return;
  // Already in place: without this, each repeated call during a drag would rewrite the lists and
  // schedule a save.
  if (isImmediatelyBefore(*draggingTerminalID_, before, items_)) return;
  auto items = items_;
  auto terminal = extractTerminal(*draggingTerminalID_, items);
  if (!terminal) return;
  // The terminal is out of its old list by now, so a target that is not found must not end the
  // move; the end of the root takes it instead of losing it.
  if (!insert(terminal, before, items)) items.push_back(SidebarItem::of(terminal));
  setItems(std::move(items));
  scheduleSave();
}

void AppModel::moveDraggedIntoFolder(Folder& folder) {
  if (!draggingTerminalID_) return;
  const auto& children = folder.children();
  // Only direct children count: a terminal in a subfolder is still moved up into this folder.
  if (std::any_of(children.begin(), children.end(), [&](const SidebarItem& i) { return i.id() == *draggingTerminalID_; })) {
    return;
  }
  auto items = items_;
  auto terminal = extractTerminal(*draggingTerminalID_, items);
  if (!terminal) return;
  setItems(std::move(items));
  // Read after the extraction, which writes this folder's list anew when the terminal came from a
  // subfolder. Until setChildren below, `terminal` is what keeps it alive outside the tree.
  auto moved = folder.children();
  moved.push_back(SidebarItem::of(terminal));
  folder.setChildren(std::move(moved));
  folder.setExpanded(true);
  scheduleSave();
}

void AppModel::moveDraggedToRootEnd() {
  if (!draggingTerminalID_) return;
  if (!items_.empty() && items_.back().id() == *draggingTerminalID_) return;
  auto items = items_;
  auto terminal = extractTerminal(*draggingTerminalID_, items);
  // An identifier that no longer names a terminal changes nothing and schedules no save.
  if (!terminal) return;
  items.push_back(SidebarItem::of(terminal));
  setItems(std::move(items));
  scheduleSave();
}

// ---------------------------------------------------------------------------------------------
// Deleting a folder

void AppModel::deleteFolder(const Folder& folder) {
  const auto keep = findFolder(folder.id(), items_);  // alive while its panes shut down
  // terminalsIn and panelIDs return their own lists, so changes to the tree while panes end do not
  // disturb these loops.
  for (const auto& terminal : terminalsIn(folder.children())) {
    for (const QUuid& pane : terminal->panelIDs()) endPane(pane);
    forgetProgress(terminal->id());
    // Cleared before the folder goes, so that the selection does not name a removed terminal; the
    // empty selection also tells the code below to choose another.
    if (selectedTerminalID_ == terminal->id()) setSelectedTerminalID(std::nullopt);
  }
  // Copied after the panes have ended, so that a change made to items_ meanwhile is not
  // overwritten.
  auto items = items_;
  removeFolder(folder.id(), items);
  setItems(std::move(items));
  if (!selectedTerminalID_) {
    const auto rest = flattenedTerminals();
    // The first terminal left in sidebar order; with none left the selection stays empty.
    if (!rest.empty()) setSelectedTerminalID(rest.front()->id());
  }
  scheduleSave();
}

}  // namespace orvanel
