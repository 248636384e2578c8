// What makes new things in the sidebar, and the switch to the agents that need the user: the bar
// at the sidebar's foot, its square buttons and the "New Terminal" row at the end of the tree.
// Everything made here goes to the root of the tree.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include "window/terminal_row.hpp"

namespace orvanel {

class AppModel;

// A 26-point square plain button with a 13-point semibold glyph; `label` is only its accessible
// name (no text, no tooltip).
IconButton* makeBottomBarButton(AppModel& model, const QString& icon, const QString& label, QWidget* parent);

// The bell with the number of blocked agents (sidebar and quick terminal); a click switches the
// sidebar between the tree and the blocked terminals.
class NeedsAttentionButton final : public QAbstractButton {
 public:
  static constexpr int kSide = 26;
  static inline const QColor kOrange = QColor(255, 149, 0);
  explicit NeedsAttentionButton(AppModel& model, QWidget* parent = nullptr);
  int count() const;
  QString iconName() const;
  QColor foreground() const;
  // None while no fill shows.
  QColor background() const;
  bool isHovered() const { return hovered_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  void refresh();
  AppModel& model_;
  bool hovered_ = false;
};

class BottomBarView final : public QWidget {
 public:
  explicit BottomBarView(AppModel& model, QWidget* parent = nullptr);
  NeedsAttentionButton* attentionButton() const { return attention_; }
  IconButton* newFolderButton() const { return newFolder_; }
  IconButton* newTerminalButton() const { return newTerminal_; }

 private:
  NeedsAttentionButton* attention_;
  IconButton* newFolder_;
  IconButton* newTerminal_;
};

// "New Terminal" at the end of the tree; the fixed hint "⌘T" shows only under the pointer.
class NewTerminalRow final : public QWidget, public PressableRow {
 public:
  static constexpr int kHeight = 40;
  explicit NewTerminalRow(SidebarContext& context, QWidget* parent);
  double hintOpacity() const { return hovered_ ? 0.7 : 0.0; }
  void press() override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  SidebarContext& context_;
  bool hovered_ = false;
};

}  // namespace orvanel
