// The main window: for now it holds the pane grid of the selected terminal (the sidebar and the
// window chrome arrive later).
#pragma once

#include <QMainWindow>
#include <QPointer>

#include <memory>

namespace orvanel {

class AppModel;
class SurfaceRegistry;
class TerminalItem;

// Columns of panes side by side, each column's panes stacked by weight.
class PaneGridView final : public QWidget {
 public:
  PaneGridView(SurfaceRegistry& surfaces, QWidget* parent);
  void showTerminal(const std::shared_ptr<TerminalItem>& terminal);

 private:
  void rebuild();
  void detachPanes();

  SurfaceRegistry& surfaces_;
  std::shared_ptr<TerminalItem> terminal_;
  QMetaObject::Connection columnsConnection_;
  QPointer<QWidget> content_;
};

class MainWindow final : public QMainWindow {
 public:
  static constexpr int kMinWidth = 640;
  static constexpr int kMinHeight = 400;

  MainWindow(AppModel& model, SurfaceRegistry& surfaces);
  PaneGridView* paneGrid() const { return grid_; }

 private:
  AppModel& model_;
  PaneGridView* grid_;
};

}  // namespace orvanel
