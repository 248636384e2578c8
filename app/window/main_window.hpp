// The main window: a frameless window whose content draws its own chrome, sidebar and pane grid,
// with the app shell's menu bar.
#pragma once

#include <QMainWindow>
#include <QList>

#include <memory>

namespace orvanel {

class AppModel;
class ContentView;
class PaneGridView;
class SurfaceRegistry;
class TerminalItem;

class MainWindow final : public QMainWindow {
 public:
  static constexpr int kMinWidth = 640;
  static constexpr int kMinHeight = 400;

  MainWindow(AppModel& model, SurfaceRegistry& surfaces);
  ~MainWindow() override;
  PaneGridView* paneGrid() const;
  ContentView* content() const { return content_; }

 private:
  void followSelection();
  void refreshTitle();

  AppModel& model_;
  ContentView* content_;
  std::shared_ptr<TerminalItem> shown_;
  QList<QMetaObject::Connection> titleConnections_;
};

}  // namespace orvanel
