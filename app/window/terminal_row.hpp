// The sidebar rows of a terminal: its 40-point row (icon, agent dot, title or branch chip,
// worktree status and watcher badges, pane count, land and close buttons, inline rename) and, while it is expanded with two or
// more panes, one 32-point row per pane.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "model/agent_info.hpp"
#include "window/pressable_row.hpp"

class QLineEdit;
class QMenu;
class QMimeData;

namespace orvanel {

class AgentStateDot;
class ProgressRingView;
class AppModel;
class TerminalItem;
class WatcherBadge;
class WorktreeStatusBadge;

// What every row needs besides the model: a way to hand the keyboard back to the focused pane, to
// make a pane's live session before it is previewed, and to run a row's drag once its event is over.
struct SidebarContext {
  AppModel& model;
  std::function<void()> refocusPane;
  std::function<void(const QUuid& panelID, const std::shared_ptr<TerminalItem>& terminal)> ensureSession = {};
  std::function<void(QMimeData* payload)> startDrag = {};
};

// How long the pointer rests on a row before its pane is previewed.
constexpr int kPeekDelayMs = 350;

// A square plain button drawing one of our icons; its fill is not quite transparent so the whole
// square takes clicks.
class IconButton final : public QAbstractButton {
 public:
  IconButton(const QString& icon, int side, int iconSize, double radius, QWidget* parent);
  std::function<QColor(bool hovered)> glyph;
  std::function<QColor(bool hovered)> fill;
  bool isHovered() const { return hovered_; }
  QSize sizeHint() const override { return size(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  QString icon_;
  int iconSize_;
  double radius_;
  bool hovered_ = false;
};

class TerminalRow final : public QWidget, public PressableRow {
 public:
  static constexpr int kHeight = 40;
  static constexpr int kInset = 11;
  static constexpr int kSpacing = 9;

  TerminalRow(SidebarContext& context, std::shared_ptr<TerminalItem> terminal, bool inWorktreeGroup, QWidget* parent);
  const std::shared_ptr<TerminalItem>& terminal() const { return terminal_; }
  bool isSelected() const;
  bool isHovered() const { return hovered_; }
  // The highest agent state of the terminal's panes; none when only unknown or no entries.
  std::optional<AgentState> agentState() const;
  // The text beside the icon (or the branch chip), empty when the row shows the chip alone.
  QString titleText() const;
  // The title as drawn, shortened to its room; its room, between the icon or dot and the badges.
  QString shownTitle() const;
  QRect titleArea() const { return titleRect_; }
  // The branch as the chip draws it, shortened only when the row has no room for it.
  QString chipText() const;
  bool isRenaming() const { return renameField_ != nullptr; }
  QLineEdit* renameField() const { return renameField_; }
  IconButton* closeButton() const { return close_; }
  IconButton* landButton() const { return land_; }
  IconButton* paneCountButton() const { return count_; }
  WorktreeStatusBadge* statusBadge() const { return status_; }
  // The context menu as it would open now.
  QMenu* buildMenu(QWidget* parent);
  AgentStateDot* agentDot() const { return dot_; }
  ProgressRingView* progressRing() const { return ring_; }
  WatcherBadge* watcherBadge() const { return watcher_; }

  // Selects the terminal; nothing while renaming.
  void press() override;
  void beginRenaming();
  void endRenaming(bool commit, bool refocus);
  void refresh();
  // What a drag starting on the row carries; none in attention mode or while renaming. A payload
  // marks the terminal as the one being dragged.
  QMimeData* dragPayload();
  // The pending preview request, started when the pointer enters the row.
  QTimer& peekTimer() { return peekTimer_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void contextMenuEvent(QContextMenuEvent*) override;
  void dragEnterEvent(QDragEnterEvent*) override;
  void dragMoveEvent(QDragMoveEvent*) override;
  void dropEvent(QDropEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void layoutParts();
  QColor base(double opacity = 1.0) const;
  void peek();
  void clearPeek();

  SidebarContext& context_;
  std::shared_ptr<TerminalItem> terminal_;
  bool inWorktreeGroup_;
  bool hovered_ = false;
  std::optional<QPoint> pressedAt_;
  bool dragging_ = false;
  QTimer peekTimer_;
  QString titleSeed_;
  QLineEdit* renameField_ = nullptr;
  AgentStateDot* dot_;
  WatcherBadge* watcher_;
  WorktreeStatusBadge* status_;
  ProgressRingView* ring_;
  IconButton* count_;
  IconButton* land_;
  IconButton* close_;
  QRect titleRect_;
  QRect chipRect_;
};

class PaneRow final : public QWidget, public PressableRow {
 public:
  static constexpr int kHeight = 32;
  static constexpr int kInset = 10;
  static constexpr int kSpacing = 8;

  PaneRow(SidebarContext& context, std::shared_ptr<TerminalItem> terminal, QUuid panelID, int index, QWidget* parent);
  const QUuid& panelID() const { return panelID_; }
  QTimer& peekTimer() { return peekTimer_; }
  bool isActive() const;
  QString titleText() const;
  IconButton* closeButton() const { return close_; }
  void refresh();
  // Selects the terminal and focuses the pane.
  void press() override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  SidebarContext& context_;
  std::shared_ptr<TerminalItem> terminal_;
  QUuid panelID_;
  int index_;
  bool hovered_ = false;
  IconButton* close_;
  QTimer peekTimer_;
};

// A terminal row over its pane rows; rows indent 18 points per depth, pane rows one depth more.
class TerminalGroup final : public QWidget {
 public:
  static constexpr int kIndent = 18;
  static constexpr int kSpacing = 3;
  TerminalGroup(SidebarContext& context, std::shared_ptr<TerminalItem> terminal, int depth, bool inWorktreeGroup,
                QWidget* parent);
  TerminalRow* row() const { return row_; }
  const QList<PaneRow*>& paneRows() const { return paneRows_; }

 private:
  void rebuildPaneRows();
  SidebarContext& context_;
  std::shared_ptr<TerminalItem> terminal_;
  int depth_;
  TerminalRow* row_;
  QList<PaneRow*> paneRows_;
};

}  // namespace orvanel
