// The app's one workspace model: the sidebar's terminals, the selection, the settings panes read,
// and the registry of live pane sessions. Main thread only.
#pragma once

#include <QObject>
#include <QSettings>
#include <QUuid>

#include <memory>
#include <optional>
#include <vector>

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

  std::shared_ptr<TerminalItem> createTerminal();
  // Ends the pane's session; the last pane of a terminal closes the terminal.
  void closePanel(const QUuid& panelID, TerminalItem& terminal);
  void closeTerminal(TerminalItem& terminal);
  // Hangs up every live shell, then waits up to kFinishChildrenMs for every pane's child to be
  // gone, killing those that ignore the hang-up; the app is quitting.
  void willTerminate();
  static constexpr uint32_t kFinishChildrenMs = 1000;

 signals:
  void itemsChanged();
  void selectedTerminalIDChanged();

 private:
  void readSettings(QSettings& defaults);
  void installEngineHandlers();

  std::vector<SidebarItem> items_;
  std::optional<QUuid> selectedTerminalID_;
  int nextTerminalIndex_ = 1;
};

}  // namespace orvanel
