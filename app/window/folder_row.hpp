// A folder's 40-point sidebar row: its glyph in the space gradient, its name (edited inline), the
// count of blocked agents below it and a chevron. A click opens or closes the folder; a dragged
// terminal entering the row moves into the folder.
#pragma once

#include <QWidget>

#include <memory>

#include "window/terminal_row.hpp"

class QLineEdit;
class QMenu;

namespace orvanel {

class Folder;

class FolderRow final : public QWidget, public PressableRow {
 public:
  static constexpr int kHeight = 40;
  static inline const QColor kBadgeOrange = QColor::fromRgbF(1.0f, 0.62f, 0.16f);

  FolderRow(SidebarContext& context, std::shared_ptr<Folder> folder, int depth, QWidget* parent);
  const std::shared_ptr<Folder>& folder() const { return folder_; }
  bool isRenaming() const { return nameField_ != nullptr; }
  QLineEdit* nameField() const { return nameField_; }
  bool isDropTargeted() const { return dropTargeted_; }
  bool isHovered() const { return hovered_; }
  int blockedCount() const;
  // The context menu as it would open now.
  QMenu* buildMenu(QWidget* parent);
  // The colour picker's answer: a new index is taken, and the workspace is saved either way.
  void chooseColor(int index);

  // Opens or closes the folder; it selects nothing.
  void press() override;
  void beginRenaming(bool focusLater);
  // Return, Escape and the loss of focus all keep the text as typed.
  void commitRename();

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void contextMenuEvent(QContextMenuEvent*) override;
  void dragEnterEvent(QDragEnterEvent*) override;
  void dragMoveEvent(QDragMoveEvent*) override;
  void dragLeaveEvent(QDragLeaveEvent*) override;
  void dropEvent(QDropEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QRectF rowRect() const;
  QRect nameRect() const;
  void setDropTargeted(bool on);

  SidebarContext& context_;
  std::shared_ptr<Folder> folder_;
  int depth_;
  bool hovered_ = false;
  bool dropTargeted_ = false;
  QLineEdit* nameField_ = nullptr;
};

}  // namespace orvanel
