// The quick terminal and picture-in-picture as the model's floating panes, for as long as this
// object lives.
#pragma once

#include "commandbar/picture_in_picture.hpp"
#include "commandbar/quick_terminal.hpp"
#include "model/floating_panes.hpp"

namespace orvanel {

// The model must outlive this object, because the destructor and the teardown of pip_ still call
// it.
class FloatingWindows final : public FloatingPanes {
 public:
  FloatingWindows(AppModel& model, SurfaceRegistry& surfaces, bool withHotKey = true);
  ~FloatingWindows() override;

  QuickTerminalController& quick() { return quick_; }
  PiPController& pip() { return pip_; }

  void toggleQuickTerminal() override { quick_.toggle(); }
  void showQuickTerminal() override { quick_.show(); }
  bool quickTerminalIsKey() const override { return quick_.isKey(); }
  // Null until the quick terminal is first shown, and again once its session has closed.
  std::shared_ptr<TerminalItem> quickTerminal() const override { return quick_.terminal(); }
  bool handleClosedSession(const TerminalItem& terminal, const QUuid& panelID) override;
  void popOut(const QUuid& panelID) override;
  void bringBack(const QUuid& panelID) override { pip_.bringBack(panelID); }

 private:
  AppModel& model_;
  QuickTerminalController quick_;
  // Declared last, so destroyed first: panes that are away are handed back before quick_ tears
  // down its panel.
  PiPController pip_;
};

}  // namespace orvanel
