// The panes that live outside the main window's grid: the quick terminal and panes popped out
// into their own windows. The window layer implements them and registers with the model, so the
// model's callers (actions, links, intents, agents, the pane's menu) reach them without views.
#pragma once

#include <QUuid>

#include <memory>

namespace orvanel {

class TerminalItem;

class FloatingPanes {
 public:
  virtual ~FloatingPanes() = default;
  // A shown quick terminal hides; otherwise it shows under the pointer.
  virtual void toggleQuickTerminal() = 0;
  virtual void showQuickTerminal() = 0;
  virtual bool quickTerminalIsKey() const = 0;
  // Its one terminal, none while it has no panel. Never in the sidebar tree.
  virtual std::shared_ptr<TerminalItem> quickTerminal() const = 0;
  // Offered each pane whose shell ended, first; true when it was the quick terminal's.
  virtual bool handleClosedSession(const TerminalItem& terminal, const QUuid& panelID) = 0;
  // Ignored for a pane without a live session, one already away and the quick terminal's own.
  virtual void popOut(const QUuid& panelID) = 0;
  virtual void bringBack(const QUuid& panelID) = 0;
};

}  // namespace orvanel
