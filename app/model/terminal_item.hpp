// Workspace records: a terminal of the sidebar with its grid of panes, and the plain values its
// panes travel as.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace orvanel {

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

// The git worktree a terminal was made for.
struct WorktreeInfo {
  QString path;
  QString branch;
  QString repositoryPath;
  bool operator==(const WorktreeInfo&) const = default;
};

using PaneMap = QHash<QUuid, QString>;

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
  QString displayTitle() const;
  std::optional<GridPosition> position(const QUuid& pane) const;
  // Drops the pane and a column it leaves empty; refocuses a neighbour when it was focused.
  // The last pane is never removed.
  bool removePanel(const QUuid& pane);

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
