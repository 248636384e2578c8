// The app's one workspace model: the sidebar's terminals, the selection, the settings panes read,
// and the registry of live pane sessions. Main thread only.
#pragma once

#include <QObject>
#include <QSettings>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "agents/agent_info.hpp"
#include "appearance/color_scheme.hpp"
#include "model/terminal_item.hpp"
#include "pane/panel_session.hpp"
#include "pane/renderer_backend.hpp"

namespace orvanel {

// One entry of the sidebar tree (folders arrive with the sidebar).
struct SidebarItem {
  std::shared_ptr<TerminalItem> terminal;
  bool operator==(const SidebarItem&) const = default;
};

class AppModel final : public QObject {
  Q_OBJECT
 public:
  // Reads the settings from `defaults`, hands fonts and colours to the engine, makes the first
  // terminal and installs the engine handlers.
  explicit AppModel(QSettings& defaults);
  ~AppModel() override;

  static AppModel* shared();

  const std::vector<SidebarItem>& items() const { return items_; }
  void setItems(std::vector<SidebarItem> items);  // every write is told
  const std::optional<QUuid>& selectedTerminalID() const { return selectedTerminalID_; }
  void setSelectedTerminalID(const std::optional<QUuid>& id);
  std::shared_ptr<TerminalItem> selectedTerminal() const;
  std::vector<std::shared_ptr<TerminalItem>> terminals() const;

  float fontSize = 13.0f;
  QString fontFamily = QStringLiteral("Cascadia Mono");
  QString fontFamilyBold;
  QString fontFamilyItalic;
  QString fontFamilyBoldItalic;
  QString fontFeatures;
  ColorScheme colorScheme = ColorScheme::kel();
  RendererBackend rendererBackend = RendererBackend::metal;
  bool cursorBlink = false;
  double cursorBlinkInterval = 0.53;
  bool splitUsesCurrentPath = true;
  bool copyOnSelect = false;
  SurfaceRegistry surfaces;

  // The live session of the selected terminal's focused pane; none before it has one.
  std::shared_ptr<PanelSession> focusedSession() const;
  // The focused pane's selected text onto the clipboard; without a selection nothing changes.
  void copySelection();

  // `prepare` sets what the new terminal's panes start with (directory, pending command) before
  // it is selected, since selecting shows its panes and may start them at once.
  std::shared_ptr<TerminalItem> createTerminal(const std::function<void(TerminalItem&)>& prepare = {});
  // Ends the pane's session; the last pane of a terminal closes the terminal.
  void closePanel(const QUuid& panelID, TerminalItem& terminal);
  void closeTerminal(TerminalItem& terminal);
  // Hangs up every live shell; the app is quitting.
  void willTerminate();

  // Splits the terminal's focused pane downwards or to the right; the new pane takes the focus
  // and, when splitUsesCurrentPath, starts where the old one is (app_model_split.cpp).
  void split(TerminalItem& terminal, bool down);

  // Agent state per pane, written only through setAgentInfo; none clears the pane's entry
  // (app_model_agents.cpp).
  const QHash<QUuid, AgentInfo>& panelAgentStates() const { return panelAgentStates_; }
  void setAgentInfo(const std::optional<AgentInfo>& info, const QUuid& panelID);

 signals:
  void itemsChanged();
  void selectedTerminalIDChanged();
  void panelAgentStatesChanged();

 private:
  void readSettings(QSettings& defaults);
  void installEngineHandlers();

  std::vector<SidebarItem> items_;
  std::optional<QUuid> selectedTerminalID_;
  int nextTerminalIndex_ = 1;
  QHash<QUuid, AgentInfo> panelAgentStates_;
};

}  // namespace orvanel
