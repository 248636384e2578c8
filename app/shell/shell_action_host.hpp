// The actions' reach into the windows of this app: the key window and the focused pane's paste.
// Features that arrive later (quick terminal, search, picture-in-picture, link hints, fork)
// override the rest.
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
  bool hasSearchSession() const override;
  void beginSearch() override;
  void advanceSearch(int step) override;
  void startLinkHints() override;

 private:
  AppModel& model_;
};

}  // namespace orvanel
