// Workspace records: a terminal of the sidebar with its grid of panes, and the plain values its
// panes travel as.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "platform/git.hpp"

namespace orvanel {

// A focus move within a terminal's pane grid.
enum class PanelDirection { left, right, up, down, next, previous };

struct Panel {
  QUuid id;
  bool operator==(const Panel&) const = default;
};

struct PanelColumn {
  QUuid id;
  std::vector<Panel> panels;
  bool operator==(const PanelColumn&) const = default;
};

struct SavedPane {
  std::optional<QString> cwd;
  std::optional<QString> title;
  double weight = 1.0;
  std::optional<QString> scrollback;
};

struct GridPosition {
  int column = 0;
  int row = 0;
  bool operator==(const GridPosition&) const = default;
};

using PaneMap = QHash<QUuid, QString>;

// A closed pane as the close-undo stack keeps it.
struct ClosedPane {
  QUuid terminalID;
  int column = 0;
  int row = 0;
  bool wasOwnColumn = false;
  std::optional<QString> cwd;
  std::optional<QString> title;
  double weight = 1.0;
  std::optional<QString> scrollback;
};

// A closed terminal as the close-undo stack keeps it, with its place in the sidebar tree.
struct ClosedTerminal {
  QString name;
  std::optional<QString> customTitle;
  bool isExpanded = false;
  std::optional<GridPosition> focused;
  std::vector<std::vector<SavedPane>> grid;
  std::optional<WorktreeInfo> worktree;
  std::optional<QUuid> parentFolderID;
  int index = 0;
  // The terminal as it was known when it closed: its watchers follow it to its new identifier.
  std::optional<QUuid> closedID;
};

using ClosedItem = std::variant<ClosedPane, ClosedTerminal>;

// The focus search over a grid of pane identifiers, kept apart from the terminal so that it can be
// asked about any grid.
namespace PanelGrid {
// The pane to focus when moving from `from` in `direction`; none when there is no such pane.
// left/right pick the pane of the neighbouring column whose weighted centre is nearest to that of
// `from` (the topmost of equally near ones); up/down stay in the column; next/previous wrap.
std::optional<QUuid> target(const QUuid& from, const std::vector<std::vector<QUuid>>& columns,
                            const std::function<double(const QUuid&)>& weight, PanelDirection direction);
}  // namespace PanelGrid

// A pane identifier in the text form shells and control requests see.
QString paneIdText(const QUuid& id);

class TerminalItem final : public QObject {
  Q_OBJECT
 public:
  explicit TerminalItem(const QString& name, QObject* parent = nullptr);
  TerminalItem(const QString& name, bool isExpanded, std::optional<GridPosition> focused,
               const std::vector<std::vector<SavedPane>>& grid, QObject* parent = nullptr);

  const QUuid& id() const { return id_; }
  const QDateTime& createdAt() const { return createdAt_; }

  const QString& name() const { return name_; }
  void setName(const QString& v);
  const std::vector<PanelColumn>& columns() const { return columns_; }
  void setColumns(std::vector<PanelColumn> v);  // every write is told
  const QUuid& focusedPanelID() const { return focusedPanelID_; }
  void setFocusedPanelID(const QUuid& v);
  const QHash<QUuid, double>& panelWeights() const { return panelWeights_; }
  const PaneMap& panelTitles() const { return panelTitles_; }
  void setPanelTitle(const QUuid& pane, const QString& title);
  const PaneMap& panelWorkingDirs() const { return panelWorkingDirs_; }
  void setPanelWorkingDir(const QUuid& pane, const QString& dir);
  const PaneMap& panelScrollback() const { return panelScrollback_; }
  void setPanelScrollback(const QUuid& pane, const QString& text);
  void removePanelScrollback(const QUuid& pane);
  // The saved pane's weight as it is, and its directory, title and text where present.
  void restorePaneEntries(const QUuid& pane, const SavedPane& saved);
  // Weights set here are kept within kMinWeight..kMaxWeight; observers are told on every call.
  void setWeight(double weight, const QUuid& pane);
  static constexpr double kMinWeight = 0.35;
  static constexpr double kMaxWeight = 3.0;
  // A pane's weight as stored, unclamped; 1.0 without an entry.
  double weight(const QUuid& pane) const { return panelWeights_.value(pane, 1.0); }
  bool isExpanded() const { return isExpanded_; }
  void setExpanded(bool v);
  // Not observed: a write tells nobody.
  std::optional<QString> pendingCommand;
  const std::optional<QString>& customTitle() const { return customTitle_; }
  void setCustomTitle(const std::optional<QString>& v);
  const std::optional<WorktreeInfo>& worktree() const { return worktree_; }
  void setWorktree(const std::optional<WorktreeInfo>& v);

  std::vector<Panel> panels() const;
  std::vector<QUuid> panelIDs() const;
  int paneCount() const;
  QString displayTitle() const;
  std::optional<GridPosition> position(const QUuid& pane) const;
  // The pane identifiers column by column, each column top to bottom.
  std::vector<std::vector<QUuid>> grid() const;
  // A new pane in a new column right of the focused pane's column; it takes the focus.
  void splitRight();
  // A new pane directly below the focused pane; it takes the focus.
  void splitDown();
  // Drops the pane, its per-pane entries and a column it leaves empty; a removed focused pane
  // hands the focus to its neighbour below (or the pane now at its place). The caller closes the
  // terminal rather than removing its last pane.
  bool removePanel(const QUuid& pane);
  void focusPanel(PanelDirection direction);

 signals:
  void nameChanged();
  void columnsChanged();
  void focusedPanelIDChanged();
  void panelWeightsChanged();
  void panelTitlesChanged();
  void panelWorkingDirsChanged();
  void panelScrollbackChanged();
  void isExpandedChanged();
  void customTitleChanged();
  void worktreeChanged();

 private:
  QUuid id_ = QUuid::createUuid();
  QDateTime createdAt_ = QDateTime::currentDateTime();
  QString name_;
  std::vector<PanelColumn> columns_;
  QUuid focusedPanelID_;
  QHash<QUuid, double> panelWeights_;
  PaneMap panelTitles_;
  PaneMap panelWorkingDirs_;
  PaneMap panelScrollback_;
  bool isExpanded_ = false;
  std::optional<QString> customTitle_;
  std::optional<WorktreeInfo> worktree_;
};

}  // namespace orvanel
