#include "model/terminal_item.hpp"

namespace orvanel {

QString paneIdText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

namespace {
PanelColumn freshColumn() { return PanelColumn{QUuid::createUuid(), {Panel{QUuid::createUuid()}}}; }
}  // namespace

TerminalItem::TerminalItem(const QString& name, QObject* parent) : QObject(parent), name_(name) {
  columns_.push_back(freshColumn());
  focusedPanelID_ = columns_.front().panels.front().id;
}

TerminalItem::TerminalItem(const QString& name, bool isExpanded, std::optional<GridPosition> focused,
                           const std::vector<std::vector<SavedPane>>& grid, QObject* parent)
    : QObject(parent), name_(name), isExpanded_(isExpanded) {
  std::optional<QUuid> remembered;
  for (size_t c = 0; c < grid.size(); ++c) {
    const auto& saved = grid[c];
    if (saved.empty()) continue;
    PanelColumn column{QUuid::createUuid(), {}};
    for (size_t r = 0; r < saved.size(); ++r) {
      const SavedPane& pane = saved[r];
      const QUuid id = QUuid::createUuid();
      column.panels.push_back(Panel{id});
      panelWeights_.insert(id, pane.weight);
      if (pane.title) panelTitles_.insert(id, *pane.title);
      if (pane.cwd) panelWorkingDirs_.insert(id, *pane.cwd);
      if (pane.scrollback) panelScrollback_.insert(id, *pane.scrollback);
      if (focused && focused->column == static_cast<int>(c) && focused->row == static_cast<int>(r)) remembered = id;
    }
    columns_.push_back(std::move(column));
  }
  if (columns_.empty()) columns_.push_back(freshColumn());
  focusedPanelID_ = remembered.value_or(columns_.front().panels.front().id);
}

void TerminalItem::setName(const QString& v) {
  if (v == name_) return;
  name_ = v;
  emit nameChanged();
}

void TerminalItem::setColumns(std::vector<PanelColumn> v) {
  columns_ = std::move(v);
  emit columnsChanged();
}

void TerminalItem::setFocusedPanelID(const QUuid& v) {
  if (v == focusedPanelID_) return;
  focusedPanelID_ = v;
  emit focusedPanelIDChanged();
}

void TerminalItem::setPanelTitle(const QUuid& pane, const QString& title) {
  panelTitles_.insert(pane, title);
  emit panelTitlesChanged();
}

void TerminalItem::setPanelWorkingDir(const QUuid& pane, const QString& dir) {
  panelWorkingDirs_.insert(pane, dir);
  emit panelWorkingDirsChanged();
}

void TerminalItem::setPanelScrollback(const QUuid& pane, const QString& text) {
  panelScrollback_.insert(pane, text);
  emit panelScrollbackChanged();
}

void TerminalItem::removePanelScrollback(const QUuid& pane) {
  panelScrollback_.remove(pane);
  emit panelScrollbackChanged();
}

void TerminalItem::setExpanded(bool v) {
  if (v == isExpanded_) return;
  isExpanded_ = v;
  emit isExpandedChanged();
}

void TerminalItem::setCustomTitle(const std::optional<QString>& v) {
  if (v == customTitle_) return;
  customTitle_ = v;
  emit customTitleChanged();
}

void TerminalItem::setWorktree(const std::optional<WorktreeInfo>& v) {
  if (v == worktree_) return;
  worktree_ = v;
  emit worktreeChanged();
}

std::vector<Panel> TerminalItem::panels() const {
  std::vector<Panel> out;
  for (const auto& column : columns_) out.insert(out.end(), column.panels.begin(), column.panels.end());
  return out;
}

std::vector<QUuid> TerminalItem::panelIDs() const {
  std::vector<QUuid> out;
  for (const auto& panel : panels()) out.push_back(panel.id);
  return out;
}

QString TerminalItem::displayTitle() const {
  if (customTitle_) return *customTitle_;
  const QString title = panelTitles_.value(focusedPanelID_).trimmed();
  return title.isEmpty() ? name_ : title;
}

std::optional<GridPosition> TerminalItem::position(const QUuid& pane) const {
  for (size_t c = 0; c < columns_.size(); ++c) {
    const auto& panels = columns_[c].panels;
    for (size_t r = 0; r < panels.size(); ++r) {
      if (panels[r].id == pane) return GridPosition{static_cast<int>(c), static_cast<int>(r)};
    }
  }
  return std::nullopt;
}

bool TerminalItem::removePanel(const QUuid& pane) {
  const auto pos = position(pane);
  if (!pos || panels().size() <= 1) return false;
  auto columns = columns_;
  auto& column = columns[pos->column].panels;
  column.erase(column.begin() + pos->row);
  QUuid next;
  if (column.empty()) {
    columns.erase(columns.begin() + pos->column);
    const size_t c = std::min<size_t>(pos->column, columns.size() - 1);
    next = columns[c].panels.front().id;
  } else {
    next = column[std::min<size_t>(pos->row, column.size() - 1)].id;
  }
  setColumns(std::move(columns));
  panelWeights_.remove(pane);
  if (focusedPanelID_ == pane) setFocusedPanelID(next);
  return true;
}

}  // namespace orvanel
