/*
 * Keeps one terminal's panes as columns of panels, with weight, title, directory and scrollback in
 * maps keyed by pane identifier. Splitting and removing work on a copy of the columns and hand it
 * to setColumns, so observers hear once of a finished grid. The focus moves after that, so that it
 * names a pane already in the grid. Directional moves go through PanelGrid::target, which searches
 * plain identifiers and weights and changes nothing itself.
 */
#include "model/terminal_item.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/app_model.hpp"
#include "model/tab_title.hpp"

namespace orvanel {

QString paneIdText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

namespace {
PanelColumn freshColumn() { return PanelColumn{QUuid::createUuid(), {Panel{QUuid::createUuid()}}}; }
}  // namespace

// Starts with one focused pane, so that front() on the columns and their panels is valid from the
// beginning.
TerminalItem::TerminalItem(const QString& name, QObject* parent) : QObject(parent), name_(name) {
  columns_.push_back(freshColumn());
  focusedPanelID_ = columns_.front().panels.front().id;
}

// Panes get fresh identifiers here, which is why the saved focus comes as a grid position and is
// turned into an identifier while the grid is rebuilt.
TerminalItem::TerminalItem(const QString& name, bool isExpanded, std::optional<GridPosition> focused,
                           const std::vector<std::vector<SavedPane>>& grid, QObject* parent)
    : QObject(parent), name_(name), isExpanded_(isExpanded) {
  std::optional<QUuid> remembered;
  for (size_t c = 0; c < grid.size(); ++c) {
    const auto& saved = grid[c];
    // A skipped column still counts in `c`, so `focused` is matched against the saved grid and not
    // against columns_. With saved columns {} and {a, b} and the focus at column 1, row 0, pane a
    // gets it although its column ends up at index 0.
    if (saved.empty()) continue;
    PanelColumn column{QUuid::createUuid(), {}};
    for (size_t r = 0; r < saved.size(); ++r) {
      const SavedPane& pane = saved[r];
      const QUuid id = QUuid::createUuid();
      column.panels.push_back(Panel{id});
      restorePaneEntries(id, pane);
      if (focused && focused->column == static_cast<int>(c) && focused->row == static_cast<int>(r)) remembered = id;
    }
    columns_.push_back(std::move(column));
  }
  // A grid without a single pane gets a fresh one, which the front() calls below rely on. A saved
  // focus that matches no pane falls back to the first.
  if (columns_.empty()) columns_.push_back(freshColumn());
  focusedPanelID_ = remembered.value_or(columns_.front().panels.front().id);
}

void TerminalItem::setName(const QString& v) {
  if (v == name_) return;
  name_ = v;
  emit nameChanged();
}

// Neither the focus nor the per-pane maps are adjusted here; a caller that adds or drops panes
// sees to them afterwards.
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

void TerminalItem::restorePaneEntries(const QUuid& pane, const SavedPane& saved) {
  // Stored directly and not through setWeight, so a saved 5.0 stays 5.0 instead of being cut to
  // 3.0.
  panelWeights_.insert(pane, saved.weight);
  emit panelWeightsChanged();
  if (saved.title) setPanelTitle(pane, *saved.title);
  if (saved.cwd) setPanelWorkingDir(pane, *saved.cwd);
  if (saved.scrollback) setPanelScrollback(pane, *saved.scrollback);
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

int TerminalItem::paneCount() const {
  int n = 0;
  for (const PanelColumn& column : columns_) n += static_cast<int>(column.panels.size());
  return n;
}

std::vector<QUuid> TerminalItem::panelIDs() const {
  std::vector<QUuid> out;
  for (const auto& panel : panels()) out.push_back(panel.id);
  return out;
}

QString TerminalItem::displayTitle() const {
  // A name pasted with a line break still shows on one line.
  if (customTitle_) return TabTitle::oneLine(*customTitle_);
  // Without a shared model there is no template to render, so the focused pane's title stands in,
  // or the terminal's name when that title is blank.
  if (const AppModel* model = AppModel::shared()) return model->tabTitle(*this, std::nullopt, std::nullopt);
  const QString title = panelTitles_.value(focusedPanelID_).trimmed();
  return title.isEmpty() ? name_ : title;
}

// The indices hold only until the grid next changes; removing a pane or inserting a column shifts
// those behind it.
std::optional<GridPosition> TerminalItem::position(const QUuid& pane) const {
  for (size_t c = 0; c < columns_.size(); ++c) {
    const auto& panels = columns_[c].panels;
    for (size_t r = 0; r < panels.size(); ++r) {
      if (panels[r].id == pane) return GridPosition{static_cast<int>(c), static_cast<int>(r)};
    }
  }
  return std::nullopt;
}

std::vector<std::vector<QUuid>> TerminalItem::grid() const {
  std::vector<std::vector<QUuid>> out;
  out.reserve(columns_.size());
  for (const auto& column : columns_) {
    std::vector<QUuid>& ids = out.emplace_back();
    for (const auto& panel : column.panels) ids.push_back(panel.id);
  }
  return out;
}

void TerminalItem::setWeight(double weight, const QUuid& pane) {
  // A weight of 0.1 is stored as 0.35 and one of 7 as 3.0.
  panelWeights_.insert(pane, weight <= kMinWeight ? kMinWeight : std::min(weight, kMaxWeight));
  emit panelWeightsChanged();
}

void TerminalItem::splitRight() {
  const QUuid fresh = QUuid::createUuid();
  const auto pos = position(focusedPanelID_);
  // With the focus in column 0 the new column goes to index 1; a focus found in no column puts it
  // at the right end. The new pane has no map entries yet and so weighs 1.0.
  const size_t at = pos ? static_cast<size_t>(pos->column) + 1 : columns_.size();
  auto columns = columns_;
  columns.insert(columns.begin() + static_cast<std::ptrdiff_t>(at), PanelColumn{QUuid::createUuid(), {Panel{fresh}}});
  setColumns(std::move(columns));
  setFocusedPanelID(fresh);
}

void TerminalItem::splitDown() {
  // There is no column to put a pane into, and splitRight makes one.
  if (columns_.empty()) {
    splitRight();
    return;
  }
  const QUuid fresh = QUuid::createUuid();
  auto columns = columns_;
  if (const auto pos = position(focusedPanelID_)) {
    auto& panels = columns[pos->column].panels;
    panels.insert(panels.begin() + pos->row + 1, Panel{fresh});
  } else {
    // The focused pane is not in the grid, so the new one goes to the bottom of the rightmost
    // column.
    columns.back().panels.push_back(Panel{fresh});
  }
  setColumns(std::move(columns));
  setFocusedPanelID(fresh);
}

bool TerminalItem::removePanel(const QUuid& pane) {
  const auto pos = position(pane);
  // False means the pane is not in this grid and nothing was changed or emitted.
  if (!pos) return false;
  auto columns = columns_;
  auto& column = columns[pos->column].panels;
  column.erase(column.begin() + pos->row);
  // `column` refers into `columns` and must not be used after this erase.
  if (column.empty()) columns.erase(columns.begin() + pos->column);
  setColumns(std::move(columns));
  // All four maps, so that split and close cycles leave nothing behind.
  if (panelWeights_.remove(pane)) emit panelWeightsChanged();
  if (panelTitles_.remove(pane)) emit panelTitlesChanged();
  if (panelWorkingDirs_.remove(pane)) emit panelWorkingDirsChanged();
  if (panelScrollback_.remove(pane)) emit panelScrollbackChanged();
  // columns_ is already the shrunk grid while `pos` is still the old place. Removing row 2 of
  // three panes leaves two, and min(2, 1) picks the new bottom one. If the whole column went,
  // index c now means the column that stood to its right.
  if (focusedPanelID_ == pane) {
    const size_t c = static_cast<size_t>(pos->column);
    if (c < columns_.size() && !columns_[c].panels.empty()) {
      const auto& panels = columns_[c].panels;
      setFocusedPanelID(panels[std::min<size_t>(pos->row, panels.size() - 1)].id);
    } else if (!columns_.empty() && !columns_.front().panels.empty()) {
      // Reached when the emptied column was the rightmost: the focus goes to the first pane of the
      // grid.
      setFocusedPanelID(columns_.front().panels.front().id);
    }
  }
  return true;
}

void TerminalItem::focusPanel(PanelDirection direction) {
  if (auto to = PanelGrid::target(focusedPanelID_, grid(), [this](const QUuid& p) { return weight(p); }, direction)) {
    setFocusedPanelID(*to);
  }
}

namespace PanelGrid {

namespace {
// Centre of pane `row` of a column as a share of the column's total weight.
double centre(const std::vector<QUuid>& column, size_t row, const std::function<double(const QUuid&)>& weight) {
  double total = 0;
  double above = 0;
  for (size_t k = 0; k < column.size(); ++k) {
    const double w = weight(column[k]);
    total += w;
    if (k < row) above += w;
  }
  // With weights 1, 1 and 2 the last pane's centre is (2 + 1) / 4 = 0.75. A total of zero would
  // divide by zero, so the middle stands in.
  return total > 0 ? (above + weight(column[row]) * 0.5) / total : 0.5;
}
}  // namespace

std::optional<QUuid> target(const QUuid& from, const std::vector<std::vector<QUuid>>& columns,
                            const std::function<double(const QUuid&)>& weight, PanelDirection direction) {
  std::optional<std::pair<size_t, size_t>> at;
  for (size_t c = 0; c < columns.size() && !at; ++c) {
    for (size_t r = 0; r < columns[c].size(); ++r) {
      if (columns[c][r] == from) {
        at = {c, r};
        break;
      }
    }
  }
  if (!at) return std::nullopt;
  const auto [c, r] = *at;
  switch (direction) {
    case PanelDirection::left:
    case PanelDirection::right: {
      const bool left = direction == PanelDirection::left;
      if (left ? c == 0 : c + 1 >= columns.size()) return std::nullopt;
      const auto& other = columns[left ? c - 1 : c + 1];
      if (other.empty()) return std::nullopt;
      // Centres are compared instead of row numbers because neighbouring columns may hold
      // different numbers of panes with different weights.
      const double u = centre(columns[c], r, weight);
      QUuid best = other.front();
      double bestDistance = std::numeric_limits<double>::infinity();
      for (size_t k = 0; k < other.size(); ++k) {
        const double d = std::abs(centre(other, k, weight) - u);
        // Strictly less, so the upper of two equally near panes wins: from a lone pane at 0.5 to
        // two equal ones at 0.25 and 0.75, both distances are 0.25 and the first stays.
        if (d < bestDistance) {
          bestDistance = d;
          best = other[k];
        }
      }
      return best;
    }
    case PanelDirection::up:
      return r > 0 ? std::optional<QUuid>(columns[c][r - 1]) : std::nullopt;
    case PanelDirection::down:
      return r + 1 < columns[c].size() ? std::optional<QUuid>(columns[c][r + 1]) : std::nullopt;
    case PanelDirection::next:
    case PanelDirection::previous: {
      // Columns laid end to end: next runs down a column and goes on at the top of the one to its
      // right.
      std::vector<QUuid> all;
      for (const auto& column : columns) all.insert(all.end(), column.begin(), column.end());
      const size_t n = all.size();
      if (n <= 1) return std::nullopt;
      const size_t i = static_cast<size_t>(std::find(all.begin(), all.end(), from) - all.begin());
      // Adding n before subtracting keeps the unsigned index from wrapping below zero: for i = 0
      // and n = 3, previous gives 2 % 3 = 2, the last pane.
      return all[direction == PanelDirection::next ? (i + 1) % n : (i + n - 1) % n];
    }
  }
  return std::nullopt;
}

}  // namespace PanelGrid

}  // namespace orvanel
