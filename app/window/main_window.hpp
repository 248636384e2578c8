// The main window: for now it holds the pane grid of the selected terminal (the sidebar and the
// window chrome arrive later). Its menu bar is the app shell's.
#pragma once

#include <QMainWindow>
#include <QList>
#include <QPointer>

#include <memory>

namespace orvanel {

class AppModel;
class PanelHostView;
class SurfaceRegistry;
class TerminalItem;

// Columns of panes side by side, each column's panes stacked by weight. The keyboard focus
// follows the terminal's focused pane, and a pane focused by the pointer becomes it.
class PaneGridView final : public QWidget {
 public:
  PaneGridView(SurfaceRegistry& surfaces, QWidget* parent);
  void showTerminal(const std::shared_ptr<TerminalItem>& terminal);
  const std::shared_ptr<TerminalItem>& terminal() const { return terminal_; }

 private:
  void scheduleRebuild();
  void rebuild();
  void detachPanes();
  void focusModelPane();
  void takeFocusFrom(QWidget* now);

  SurfaceRegistry& surfaces_;
  std::shared_ptr<TerminalItem> terminal_;
  QMetaObject::Connection columnsConnection_;
  QMetaObject::Connection focusConnection_;
  QPointer<QWidget> content_;
  QList<QPointer<PanelHostView>> hosts_;
  bool rebuildPending_ = false;
};

class MainWindow final : public QMainWindow {
 public:
  static constexpr int kMinWidth = 640;
  static constexpr int kMinHeight = 400;

  MainWindow(AppModel& model, SurfaceRegistry& surfaces);
  ~MainWindow() override;
  PaneGridView* paneGrid() const { return grid_; }

 private:
  void followSelection();
  void refreshTitle();

  AppModel& model_;
  PaneGridView* grid_;
  std::shared_ptr<TerminalItem> shown_;
  QList<QMetaObject::Connection> titleConnections_;
  bool hadTerminal_ = false;
};

}  // namespace orvanel
