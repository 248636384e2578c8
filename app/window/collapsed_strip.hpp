// The collapsed sidebar: a 44-point column with one 30-point square per root entry of the tree
// (a root folder in its space gradient, a root terminal as a terminal glyph) and "New Terminal"
// at its foot. Entering it is what brings the floating sidebar in.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>

#include "model/sidebar.hpp"

class QScrollArea;
class QVBoxLayout;

namespace orvanel {

class AppModel;
class IconButton;

class StripItemView final : public QAbstractButton {
 public:
  static constexpr int kSide = 30;
  StripItemView(AppModel& model, SidebarItem item, int index, QWidget* parent);
  const SidebarItem& item() const { return item_; }
  int index() const { return index_; }
  bool isSelected() const;
  bool isHovered() const { return hovered_; }
  QSize sizeHint() const override { return {kSide, kSide}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  void refreshTooltip();
  AppModel& model_;
  SidebarItem item_;
  int index_;
  bool hovered_ = false;
};

class CollapsedSidebarStrip final : public QWidget {
 public:
  static constexpr int kWidth = 44;
  static constexpr int kTopSpacer = 52;
  static constexpr int kSpacing = 8;
  static constexpr int kBottomInset = 10;

  explicit CollapsedSidebarStrip(AppModel& model, QWidget* parent = nullptr);
  // Runs on the turn after the pointer enters the strip.
  std::function<void()> onEntered;
  // Builds the items from the model now; model changes ask for it on the next turn.
  void rebuild();
  QList<StripItemView*> items() const { return items_; }
  IconButton* newTerminalButton() const { return newTerminal_; }

 protected:
  void enterEvent(QEnterEvent*) override;
  void showEvent(QShowEvent*) override;

 private:
  void revealSelected();
  AppModel& model_;
  QScrollArea* scroll_;
  QWidget* list_;
  QVBoxLayout* column_;
  IconButton* newTerminal_;
  QList<StripItemView*> items_;
  bool rebuildPending_ = false;
};

}  // namespace orvanel
