#include "shell/shell_action_host.hpp"

#include <QApplication>
#include <QWidget>

#include "agents/checkpoint_fork.hpp"
#include "model/app_model.hpp"
#include "pane/link_hover.hpp"
#include "pane/panel_session.hpp"

namespace orvanel {

KeyWindow ShellActionHost::keyWindow() const {
  const QWidget* window = QApplication::activeWindow();
  if (!window) return KeyWindow::none;
  return window->objectName() == QLatin1String("main") ? KeyWindow::main : KeyWindow::other;
}

void ShellActionHost::closeKeyWindow() {
  if (QWidget* window = QApplication::activeWindow()) window->close();
}

void ShellActionHost::paste() {
  auto session = std::dynamic_pointer_cast<PanelSession>(keyFloatingPane());
  if (!session) session = std::dynamic_pointer_cast<PanelSession>(model_.focusedSession());
  if (session) session->pasteFromClipboard();
}

std::shared_ptr<LivePane> ShellActionHost::keyFloatingPane() const {
  if (keyWindow() != KeyWindow::other) return nullptr;
  const QWidget* window = QApplication::activeWindow();
  for (QWidget* w = QApplication::focusWidget(); w && w->window() == window; w = w->parentWidget()) {
    if (auto* host = dynamic_cast<PanelHostView*>(w)) return host->session.lock();
  }
  return nullptr;
}

bool ShellActionHost::quickTerminalIsKey() const {
  return model_.floatingPanes() && model_.floatingPanes()->quickTerminalIsKey();
}

void ShellActionHost::toggleQuickTerminal() { model_.toggleQuickTerminal(); }

void ShellActionHost::popOut(const QUuid& panelID) { model_.popOut(panelID); }

void ShellActionHost::forkPane(const QUuid& panelID, Folder* rootFolder) {
  AgentForks::forkPane(model_, panelID, rootFolder);
}

bool ShellActionHost::hasSearchSession() const { return model_.searchSession() != nullptr; }

// The find bar opens where the keys are: in a popped-out pane's window on that pane. The quick
// terminal's pane has no find bar.
void ShellActionHost::beginSearch() {
  if (quickTerminalIsKey()) return;
  if (auto floating = keyFloatingPane()) {
    model_.beginSearch(floating->paneIdentifier());
  } else {
    model_.beginSearch();
  }
}

void ShellActionHost::advanceSearch(int step) { model_.advanceSearch(step); }

// Hints label the links of the pane the keys go to, a popped-out pane or the quick terminal
// included, as paste does.
void ShellActionHost::startLinkHints() {
  auto session = std::dynamic_pointer_cast<PanelSession>(keyFloatingPane());
  if (!session) session = std::dynamic_pointer_cast<PanelSession>(model_.focusedSession());
  if (session && session->hostView()) session->hostView()->links()->startLinkHints();
}

}  // namespace orvanel
