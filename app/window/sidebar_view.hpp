// The expanded sidebar: the tree of folders and terminals (adjacent worktree terminals of one
// repository boxed together), or in attention mode the blocked terminals alone.
#pragma once

#include <QHash>
#include <QMouseEvent>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <variant>
#include <vector>

#include "model/sidebar.hpp"
#include "window/terminal_row.hpp"

class QScrollArea;
class QVBoxLayout;

namespace orvanel {

class AppModel;
class BottomBarView;

// One element of a sidebar level: a folder or terminal, or a box of two or more adjacent worktree
// terminals of one repository.
struct SidebarDisplayItem {
  std::variant<SidebarItem, std::vector<std::shared_ptr<TerminalItem>>> value;
  bool isWorktreeGroup() const { return value.index() == 1; }
  const SidebarItem& item() const { return std::get<0>(value); }
  const std::vector<std::shared_ptr<TerminalItem>>& worktreeGroup() const { return std::get<1>(value); }
  // A group is known by its first terminal.
  QUuid id() const;
};

// One level of the tree, grouped; it never looks into folders and never reorders.
std::vector<SidebarDisplayItem> displayItems(const std::vector<SidebarItem>& level);

// The last component of a repository path, a trailing slash ignored.
QString repositoryName(const QString& repositoryPath);

// A box of worktree terminals: a 22-point header (branch glyph, repository name, count) over their
// rows, 4 points inside a faint rounded background.
class WorktreeGroupBox final : public QWidget {
 public:
  static constexpr int kHeaderHeight = 22;
  static constexpr int kInset = 4;
  WorktreeGroupBox(SidebarContext& context, const std::vector<std::shared_ptr<TerminalItem>>& terminals, int depth,
                   QWidget* parent);
  QString headerTitle() const { return title_; }
  int count() const { return count_; }
  const QList<TerminalGroup*>& groups() const { return groups_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  SidebarContext& context_;
  QString title_;
  int count_;
  int depth_;
  QList<TerminalGroup*> groups_;
};

class SidebarView final : public QWidget {
 public:
  static constexpr int kTopSpacer = 52;
  static constexpr int kSideInset = 12;
  static constexpr int kBottomInset = 10;
  static constexpr int kRowSpacing = 3;

  SidebarView(AppModel& model, std::function<void()> refocusPane, QWidget* parent);
  ~SidebarView() override;
  // Builds the list from the model now; model changes ask for it on the next turn.
  void rebuild();
  // The terminal's row wherever it is shown (tree, box or attention list); none when not shown.
  TerminalGroup* groupOf(const QUuid& terminalID) const;
  QWidget* listContent() const { return content_; }
  // The widgets of the list in order, top to bottom (rows, folder rows, boxes, placeholder).
  QList<QWidget*> entries() const;
  BottomBarView* bottomBar() const { return bottomBar_; }
  // Makes a pane's live session before a terminal row previews it.
  void setSessionMaker(std::function<void(const QUuid&, const std::shared_ptr<TerminalItem>&)> maker) {
    context_.ensureSession = std::move(maker);
  }
  // The shown row of a terminal or a pane with this id; none when it is not on screen.
  QWidget* peekAnchor(const QUuid& rowID) const;
  // Whether a drag at `pos` is over the sidebar's free space (above or below the list, or under
  // its last row) rather than between or beside rows.
  bool isFreeSpace(const QPoint& pos) const;

 protected:
  void dragEnterEvent(QDragEnterEvent*) override;
  void dragMoveEvent(QDragMoveEvent*) override;
  void dragLeaveEvent(QDragLeaveEvent*) override;
  void dropEvent(QDropEvent*) override;

 private:
  void followDrag(QDropEvent* event, bool entered);
  void followPointer();
  void scheduleRebuild();
  void addLevel(const std::vector<SidebarItem>& level, int depth);
  template <typename W, typename... Args>
  W* reuse(const QString& key, Args&&... args);

  AppModel& model_;
  SidebarContext context_;
  QScrollArea* scroll_;
  QWidget* content_;
  QVBoxLayout* list_;
  BottomBarView* bottomBar_;
  bool overFreeSpace_ = false;
  QHash<QString, QWidget*> cache_;
  QHash<QString, QWidget*> used_;
  QList<QWidget*> order_;
  QList<QMetaObject::Connection> treeConnections_;
  QHash<QUuid, TerminalGroup*> groups_;
  bool rebuildPending_ = false;
};

}  // namespace orvanel
