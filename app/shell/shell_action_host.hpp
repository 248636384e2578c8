// The actions' reach into the windows of this app: the key window and the focused pane's paste.
// The quick terminal and picture-in-picture go through the model's floating panes, a fork through
// the agent forks, search and link hints through the focused pane.
#pragma once

#include "model/actions.hpp"

namespace orvanel {

class AppModel;

class ShellActionHost : public ActionHost {
 public:
  explicit ShellActionHost(AppModel& model) : model_(model) {}
  // The active window; the main window is the one named "main".
  KeyWindow keyWindow() const override;
  void closeKeyWindow() override;
  void paste() override;
  // The focused pane view of the active window, when that is not the main window.
  std::shared_ptr<LivePane> keyFloatingPane() const override;
  bool quickTerminalIsKey() const override;
  void toggleQuickTerminal() override;
  void popOut(const QUuid& panelID) override;
  void forkPane(const QUuid& panelID, Folder* rootFolder) override;
  bool hasSearchSession() const override;
  void beginSearch() override;
  void advanceSearch(int step) override;
  void startLinkHints() override;

 private:
  AppModel& model_;
};

}  // namespace orvanel
