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

// A folder's row: its gradient glyph, name and chevron; a click opens or closes it.
class FolderRow final : public QWidget {
 public:
  static constexpr int kHeight = 40;
  FolderRow(SidebarContext& context, std::shared_ptr<Folder> folder, int depth, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  SidebarContext& context_;
  std::shared_ptr<Folder> folder_;
  int depth_;
  bool hovered_ = false;
};

// "New Terminal" at the end of the tree; the fixed hint "⌘T" shows on hover.
class NewTerminalRow final : public QWidget {
 public:
  static constexpr int kHeight = 40;
  explicit NewTerminalRow(SidebarContext& context, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  SidebarContext& context_;
  bool hovered_ = false;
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

 private:
  void scheduleRebuild();
  void addLevel(const std::vector<SidebarItem>& level, int depth);
  template <typename W, typename... Args>
  W* reuse(const QString& key, Args&&... args);

  AppModel& model_;
  SidebarContext context_;
  QScrollArea* scroll_;
  QWidget* content_;
  QVBoxLayout* list_;
  QHash<QString, QWidget*> cache_;
  QHash<QString, QWidget*> used_;
  QList<QWidget*> order_;
  QList<QMetaObject::Connection> treeConnections_;
  QHash<QUuid, TerminalGroup*> groups_;
  bool rebuildPending_ = false;
};

}  // namespace orvanel
