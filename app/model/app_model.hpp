// The app's one workspace model: the sidebar tree, the selection, the settings, per-pane and
// per-terminal state, and the debounced save of the workspace. Main thread only. It sits below the
// views: panes reach it through the methods the pane layer calls, and it reaches live panes only
// through PaneSessions. Every observed property notifies through its NOTIFY signal.
#pragma once

#include <QColor>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QSettings>
#include <QElapsedTimer>
#include <QTimer>
#include <QUndoStack>
#include <QUuid>

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "appearance/app_icon.hpp"
#include "appearance/color_scheme.hpp"
#include "keys/key_sequence.hpp"
#include "model/keybindings.hpp"
#include "model/agent_info.hpp"
#include "model/floating_panes.hpp"
#include "model/image_peek_state.hpp"
#include "model/routing_rules.hpp"
#include "model/live_pane.hpp"
#include "model/session_store.hpp"
#include "platform/clock.hpp"
#include "model/sidebar.hpp"
#include "model/terminal_item.hpp"
#include "appearance/renderer_backend.hpp"

namespace orvanel {

// The last progress report of a terminal; never state 0 in the model.
struct TerminalProgress {
  int state = 0;
  int value = 0;
  bool operator==(const TerminalProgress&) const = default;
};

// A request to show the checkpoint fork sheet for a pane; `id` is new for every request.
struct CheckpointForkRequest {
  QUuid id;
  QUuid panelID;
  // The top-level folder the new terminal goes into; none for the top level.
  std::optional<QUuid> folderID;
  bool operator==(const CheckpointForkRequest&) const = default;
};

using OptionalID = std::optional<QUuid>;
using SidebarItems = std::vector<SidebarItem>;
using ProgressMap = QHash<QUuid, TerminalProgress>;
using ColorSchemes = std::vector<ColorScheme>;
using KeySequences = std::vector<KeySequence>;
using AgentStateMap = QHash<QUuid, AgentInfo>;
using Watchers = std::vector<Watcher>;
using OptionalScheme = std::optional<ColorScheme>;
using OptionalIndex = std::optional<int>;

class AppModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(SidebarItems items READ items WRITE setItems NOTIFY itemsChanged)
  Q_PROPERTY(OptionalID selectedTerminalID READ selectedTerminalID WRITE setSelectedTerminalID NOTIFY selectedTerminalIDChanged)
  Q_PROPERTY(bool isSidebarCollapsed READ isSidebarCollapsed WRITE setSidebarCollapsed NOTIFY isSidebarCollapsedChanged)
  Q_PROPERTY(double sidebarWidth READ sidebarWidth WRITE setSidebarWidth NOTIFY sidebarWidthChanged)
  Q_PROPERTY(OptionalID draggingTerminalID READ draggingTerminalID WRITE setDraggingTerminalID NOTIFY draggingTerminalIDChanged)
  Q_PROPERTY(OptionalID pendingRenameFolderID READ pendingRenameFolderID WRITE setPendingRenameFolderID NOTIFY pendingRenameFolderIDChanged)
  Q_PROPERTY(OptionalID peekedPanelID READ peekedPanelID WRITE setPeekedPanelID NOTIFY peekedPanelIDChanged)
  Q_PROPERTY(OptionalID peekedRowID READ peekedRowID WRITE setPeekedRowID NOTIFY peekedRowIDChanged)
  Q_PROPERTY(float fontSize READ fontSize WRITE setFontSize NOTIFY fontSizeChanged)
  Q_PROPERTY(QString fontFamily READ fontFamily WRITE setFontFamily NOTIFY fontFamilyChanged)
  Q_PROPERTY(QString fontFamilyBold READ fontFamilyBold WRITE setFontFamilyBold NOTIFY fontFamilyBoldChanged)
  Q_PROPERTY(QString fontFamilyItalic READ fontFamilyItalic WRITE setFontFamilyItalic NOTIFY fontFamilyItalicChanged)
  Q_PROPERTY(QString fontFamilyBoldItalic READ fontFamilyBoldItalic WRITE setFontFamilyBoldItalic NOTIFY fontFamilyBoldItalicChanged)
  Q_PROPERTY(QString fontFeatures READ fontFeatures WRITE setFontFeatures NOTIFY fontFeaturesChanged)
  Q_PROPERTY(QColor chromeColor READ chromeColor WRITE setChromeColor NOTIFY chromeColorChanged)
  Q_PROPERTY(QColor textColor READ textColor WRITE setTextColor NOTIFY textColorChanged)
  Q_PROPERTY(QColor selectionColor READ selectionColor WRITE setSelectionColor NOTIFY selectionColorChanged)
  Q_PROPERTY(QColor borderColor READ borderColor WRITE setBorderColor NOTIFY borderColorChanged)
  Q_PROPERTY(AppIcon appIcon READ appIcon NOTIFY appIconChanged)
  Q_PROPERTY(ColorScheme colorScheme READ colorScheme WRITE setColorScheme NOTIFY colorSchemeChanged)
  Q_PROPERTY(bool isCommandBarVisible READ isCommandBarVisible WRITE setCommandBarVisible NOTIFY isCommandBarVisibleChanged)
  Q_PROPERTY(bool isThemePickerVisible READ isThemePickerVisible WRITE setThemePickerVisible NOTIFY isThemePickerVisibleChanged)
  Q_PROPERTY(ColorSchemes userSchemes READ userSchemes WRITE setUserSchemes NOTIFY userSchemesChanged)
  Q_PROPERTY(KeySequences keySequences READ keySequences WRITE setKeySequences NOTIFY keySequencesChanged)
  Q_PROPERTY(RendererBackend rendererBackend READ rendererBackend NOTIFY rendererBackendChanged)
  Q_PROPERTY(bool cursorBlink READ cursorBlink NOTIFY cursorBlinkChanged)
  Q_PROPERTY(double cursorBlinkInterval READ cursorBlinkInterval NOTIFY cursorBlinkIntervalChanged)
  Q_PROPERTY(bool splitUsesCurrentPath READ splitUsesCurrentPath NOTIFY splitUsesCurrentPathChanged)
  Q_PROPERTY(bool copyOnSelect READ copyOnSelect NOTIFY copyOnSelectChanged)
  Q_PROPERTY(OptionalScheme themeStudioSeed READ themeStudioSeed WRITE setThemeStudioSeed NOTIFY themeStudioSeedChanged)
  Q_PROPERTY(ProgressMap terminalProgress READ terminalProgress WRITE setTerminalProgress NOTIFY terminalProgressChanged)
  Q_PROPERTY(OptionalID lastProgressTerminalID READ lastProgressTerminalID WRITE setLastProgressTerminalID NOTIFY lastProgressTerminalIDChanged)
  Q_PROPERTY(QString tabTitleTemplate READ tabTitleTemplate WRITE setTabTitleTemplate NOTIFY tabTitleTemplateChanged)
  Q_PROPERTY(PaneMap panelPrograms READ panelPrograms WRITE setPanelPrograms NOTIFY panelProgramsChanged)
  Q_PROPERTY(PaneMap panelPaths READ panelPaths WRITE setPanelPaths NOTIFY panelPathsChanged)
  Q_PROPERTY(bool needsAttentionFilter READ needsAttentionFilter WRITE setNeedsAttentionFilter NOTIFY needsAttentionFilterChanged)
  Q_PROPERTY(int worktreeCounter READ worktreeCounter WRITE setWorktreeCounter NOTIFY worktreeCounterChanged)
  Q_PROPERTY(AgentStateMap panelAgentStates READ panelAgentStates NOTIFY panelAgentStatesChanged)
  Q_PROPERTY(Watchers watchers READ watchers NOTIFY watchersChanged)
  Q_PROPERTY(bool canReopenClosed READ canReopenClosed NOTIFY canReopenClosedChanged)
  Q_PROPERTY(bool canRedoClose READ canRedoClose NOTIFY canRedoCloseChanged)
  Q_PROPERTY(OptionalID searchPanelID READ searchPanelID NOTIFY searchPanelIDChanged)
  Q_PROPERTY(int searchMatchCount READ searchMatchCount WRITE setSearchMatchCount NOTIFY searchMatchCountChanged)
  Q_PROPERTY(OptionalIndex searchMatchIndex READ searchMatchIndex WRITE setSearchMatchIndex NOTIFY searchMatchIndexChanged)
  Q_PROPERTY(bool searchPatternValid READ searchPatternValid WRITE setSearchPatternValid NOTIFY searchPatternValidChanged)
  Q_PROPERTY(bool searchMatchTruncated READ searchMatchTruncated WRITE setSearchMatchTruncated NOTIFY searchMatchTruncatedChanged)
  Q_PROPERTY(int searchFocusToken READ searchFocusToken NOTIFY searchFocusTokenChanged)

 public:
  static constexpr int kSaveDelayMs = 2000;
  // The longest a change waits for its save while others keep putting it off: a pane whose title
  // never rests (an agent's spinner) would otherwise keep the session unsaved until quit.
  static constexpr int kSaveMaxDelayMs = 10000;
  static inline const QString kDefaultTabTitleTemplate = QStringLiteral("{{ relative_path }} - {{ title || program }}");
  static inline const QString kOldTabTitleTemplate = QStringLiteral("{{ title || program }}");
  static constexpr int kTitlePollMs = 1000;
  static constexpr int kWorktreeRefreshMs = 8000;
  static constexpr int kFullSweepEvery = 5;
  static constexpr int kCloseUndoLevels = 10;
  static inline const QString kNoRepositoryMessage = QStringLiteral(
      "No git repository found. Open a terminal in a repository first; the worktree is created from it.");

  // Reads the settings from `defaults`, restores the workspace from `supportDir` (none when it
  // is empty) or makes a first terminal, and saves there at quit and after each trigger.
  AppModel(QSettings& defaults, PaneSessions& surfaces, const QString& supportDir = {});
  ~AppModel() override;

  // The model while it exists. For code with no model of its own outside the pane layer.
  static AppModel* shared();

  // ---- properties
  const SidebarItems& items() const { return items_; }
  void setItems(SidebarItems v);  // every write is told
  const OptionalID& selectedTerminalID() const { return selectedTerminalID_; }
  void setSelectedTerminalID(const OptionalID& v);  // the selection rules run after every write
  bool isSidebarCollapsed() const { return isSidebarCollapsed_; }
  void setSidebarCollapsed(bool v) { assign(isSidebarCollapsed_, v, &AppModel::isSidebarCollapsedChanged); }
  double sidebarWidth() const { return sidebarWidth_; }
  void setSidebarWidth(double v) { assign(sidebarWidth_, v, &AppModel::sidebarWidthChanged); }
  const OptionalID& draggingTerminalID() const { return draggingTerminalID_; }
  void setDraggingTerminalID(const OptionalID& v) { assign(draggingTerminalID_, v, &AppModel::draggingTerminalIDChanged); }
  const OptionalID& pendingRenameFolderID() const { return pendingRenameFolderID_; }
  void setPendingRenameFolderID(const OptionalID& v) {
    assign(pendingRenameFolderID_, v, &AppModel::pendingRenameFolderIDChanged);
  }
  // The pane a sidebar row asks to preview, and that row (a terminal's or a pane's id).
  const OptionalID& peekedPanelID() const { return peekedPanelID_; }
  void setPeekedPanelID(const OptionalID& v) { assign(peekedPanelID_, v, &AppModel::peekedPanelIDChanged); }
  const OptionalID& peekedRowID() const { return peekedRowID_; }
  void setPeekedRowID(const OptionalID& v) { assign(peekedRowID_, v, &AppModel::peekedRowIDChanged); }
  float fontSize() const { return fontSize_; }
  void setFontSize(float v) { assign(fontSize_, v, &AppModel::fontSizeChanged); }
  const QString& fontFamily() const { return fontFamily_; }
  void setFontFamily(const QString& v) { assign(fontFamily_, v, &AppModel::fontFamilyChanged); }
  const QString& fontFamilyBold() const { return fontFamilyBold_; }
  void setFontFamilyBold(const QString& v) { assign(fontFamilyBold_, v, &AppModel::fontFamilyBoldChanged); }
  const QString& fontFamilyItalic() const { return fontFamilyItalic_; }
  void setFontFamilyItalic(const QString& v) { assign(fontFamilyItalic_, v, &AppModel::fontFamilyItalicChanged); }
  const QString& fontFamilyBoldItalic() const { return fontFamilyBoldItalic_; }
  void setFontFamilyBoldItalic(const QString& v) {
    assign(fontFamilyBoldItalic_, v, &AppModel::fontFamilyBoldItalicChanged);
  }
  const QString& fontFeatures() const { return fontFeatures_; }
  void setFontFeatures(const QString& v) { assign(fontFeatures_, v, &AppModel::fontFeaturesChanged); }
  const QColor& chromeColor() const { return chromeColor_; }
  void setChromeColor(const QColor& v) { assign(chromeColor_, v, &AppModel::chromeColorChanged); }
  const QColor& textColor() const { return textColor_; }
  void setTextColor(const QColor& v) { assign(textColor_, v, &AppModel::textColorChanged); }
  const QColor& selectionColor() const { return selectionColor_; }
  void setSelectionColor(const QColor& v) { assign(selectionColor_, v, &AppModel::selectionColorChanged); }
  const QColor& borderColor() const { return borderColor_; }
  void setBorderColor(const QColor& v) { assign(borderColor_, v, &AppModel::borderColorChanged); }
  AppIcon appIcon() const { return appIcon_; }
  const ColorScheme& colorScheme() const { return colorScheme_; }
  void setColorScheme(const ColorScheme& v) { assign(colorScheme_, v, &AppModel::colorSchemeChanged); }
  bool isCommandBarVisible() const { return isCommandBarVisible_; }
  void setCommandBarVisible(bool v) { assign(isCommandBarVisible_, v, &AppModel::isCommandBarVisibleChanged); }
  bool isThemePickerVisible() const { return isThemePickerVisible_; }
  void setThemePickerVisible(bool v) { assign(isThemePickerVisible_, v, &AppModel::isThemePickerVisibleChanged); }
  const ColorSchemes& userSchemes() const { return userSchemes_; }
  void setUserSchemes(const ColorSchemes& v) { assign(userSchemes_, v, &AppModel::userSchemesChanged); }
  const KeySequences& keySequences() const { return keySequences_; }
  void setKeySequences(const KeySequences& v) { assign(keySequences_, v, &AppModel::keySequencesChanged); }
  // Each change stores the whole list under "keySequences".
  void addKeySequence(const KeySequence& sequence);
  // Replaces the first sequence with the same id; an id not in the list changes and stores nothing.
  void updateKeySequence(const KeySequence& sequence);
  // Removes every sequence with the id; stores also when none was there.
  void deleteKeySequence(const KeySequence& sequence);
  // The first in list order.
  const KeySequence* matchingKeySequence(const Shortcut& chord) const;
  Keybindings& keybindings() { return keybindings_; }
  const Keybindings& keybindings() const { return keybindings_; }
  RendererBackend rendererBackend() const { return rendererBackend_; }
  bool cursorBlink() const { return cursorBlink_; }
  double cursorBlinkInterval() const { return cursorBlinkInterval_; }
  bool splitUsesCurrentPath() const { return splitUsesCurrentPath_; }
  bool copyOnSelect() const { return copyOnSelect_; }
  const OptionalScheme& themeStudioSeed() const { return themeStudioSeed_; }
  void setThemeStudioSeed(const OptionalScheme& v) { assign(themeStudioSeed_, v, &AppModel::themeStudioSeedChanged); }
  const ProgressMap& terminalProgress() const { return terminalProgress_; }
  void setTerminalProgress(const ProgressMap& v) { assign(terminalProgress_, v, &AppModel::terminalProgressChanged); }
  const OptionalID& lastProgressTerminalID() const { return lastProgressTerminalID_; }
  void setLastProgressTerminalID(const OptionalID& v) {
    assign(lastProgressTerminalID_, v, &AppModel::lastProgressTerminalIDChanged);
  }
  const QString& tabTitleTemplate() const { return tabTitleTemplate_; }
  void setTabTitleTemplate(const QString& v) { assign(tabTitleTemplate_, v, &AppModel::tabTitleTemplateChanged); }
  const PaneMap& panelPrograms() const { return panelPrograms_; }
  void setPanelPrograms(const PaneMap& v) { assign(panelPrograms_, v, &AppModel::panelProgramsChanged); }
  const PaneMap& panelPaths() const { return panelPaths_; }
  void setPanelPaths(const PaneMap& v) { assign(panelPaths_, v, &AppModel::panelPathsChanged); }
  bool needsAttentionFilter() const { return needsAttentionFilter_; }
  void setNeedsAttentionFilter(bool v) { assign(needsAttentionFilter_, v, &AppModel::needsAttentionFilterChanged); }
  int worktreeCounter() const { return worktreeCounter_; }
  void setWorktreeCounter(int v) { assign(worktreeCounter_, v, &AppModel::worktreeCounterChanged); }

  bool canReopenClosed() const { return canReopenClosed_; }
  bool canRedoClose() const { return canRedoClose_; }
  int nextFolderIndex() const { return nextFolderIndex_; }
  int titleSweepCounter() const { return titleSweepCounter_; }
  QUndoStack& closeUndoManager() { return closeUndoManager_; }

  PaneSessions& surfaces() const { return surfaces_; }
  QSettings& defaults() const { return defaults_; }

  // ---- appearance: each member writes its key at once, also for an unchanged value, and tells
  // the pane layer through the *Applied signals so the core, the engine defaults and every live
  // pane follow. Assigning a property above changes nothing else.
  static constexpr float kMinFontSize = 6.0f;
  static constexpr float kMaxFontSize = 72.0f;
  static constexpr double kMinBlinkInterval = 0.2;
  static constexpr double kMaxBlinkInterval = 2.0;
  static inline const QString kDefaultUserSchemeName = QStringLiteral("My Theme");
  // Size plus step, clamped to 6...72, then applyFont().
  void adjustFontSize(float step);
  // Pushes the six font settings to the engine defaults and every pane, then stores them.
  void applyFont();
  void setFontStyleFamilies(const QString& bold, const QString& italic, const QString& boldItalic);
  // False when some entry of the feature list, spaces removed, is "calt=0".
  bool ligaturesEnabled() const;
  void setLigaturesEnabled(bool enabled);
  void setAppIcon(AppIcon icon);
  // The chosen icon (badged in the canary build) becomes the application's icon, which every
  // window shows; appIconApplied() tells the rest.
  void applyAppIcon();
  // The four window colours back to their start values, their keys removed.
  void resetAppearance();
  // Current in the model, the core and every pane; stores nothing.
  void applyColorScheme(const ColorScheme& scheme);
  void setRendererBackend(RendererBackend backend);
  void setCursorBlink(bool on);
  void setCursorBlinkInterval(double seconds);
  void setSplitUsesCurrentPath(bool on);
  void setCopyOnSelect(bool on);
  // The scheme the stored "colorScheme" names now, else "Kel".
  ColorScheme persistedScheme() const;
  void openThemeStudio(const ColorScheme& scheme);
  // Stores the scheme among the user's (in place of `replacing` when that user scheme exists)
  // under a free name, and makes it current and stored.
  void saveUserScheme(const ColorScheme& scheme, const std::optional<QString>& replacing = std::nullopt);
  // `name`, or it followed by " 2", " 3"... : the first no prebuilt or user scheme has, with
  // `excluding` counted as free.
  QString uniqueSchemeName(const QString& name, const std::optional<QString>& excluding = std::nullopt) const;
  void persistUserSchemes();
  void deleteUserScheme(const ColorScheme& scheme);
  SessionStore& sessionStore() { return store_; }

  // ---- the tree
  std::vector<std::shared_ptr<TerminalItem>> flattenedTerminals() const { return terminalsIn(items_); }
  static std::vector<std::shared_ptr<TerminalItem>> terminals(const SidebarItems& list) { return terminalsIn(list); }
  // The first terminal in sidebar order with the selected id.
  std::shared_ptr<TerminalItem> selectedTerminal() const;
  // "Terminal N", appended to the folder (which opens) or to the root, and selected. `prepare`
  // sets what the new terminal's panes start with (directory, pending command) before it is
  // selected, since selecting shows its panes and may start them at once.
  std::shared_ptr<TerminalItem> createTerminal(Folder* folder = nullptr,
                                               const std::function<void(TerminalItem&)>& prepare = {});
  // An unnamed folder at the root end, marked for inline rename.
  std::shared_ptr<Folder> createFolder();
  // The root folder whose subtree holds the terminal.
  std::shared_ptr<Folder> rootFolder(const QUuid& terminalID) const;
  // Steps through the root entries that hold a terminal, wrapping at both ends.
  void selectAdjacentRootItem(int step);
  void selectRootItem(int index);
  // Brings the main window forward: reopenMainWindow when installed, else the window named "main".
  void revealMainWindow();
  std::function<void()> reopenMainWindow;
  std::shared_ptr<Folder> findOrCreateRootFolder(const QString& name);
  // The first root folder named `name` in any letter case; folders inside folders do not count.
  Folder* rootFolderNamed(const QString& name) const;
  void commitFolderName(Folder& folder);
  void commitTerminalTitle(TerminalItem& terminal, const QString& text);
  // Drag and drop of draggingTerminalID; none of them clears it.
  void moveDraggedTerminal(const QUuid& before);
  void moveDraggedIntoFolder(Folder& folder);
  void moveDraggedToRootEnd();
  // Shuts down every pane in the folder and drops it; nothing of it can be reopened.
  void deleteFolder(const Folder& folder);
  // A git worktree beside the repository of the selected (or the folder's) terminal, and a
  // terminal working in it, handed to `done`; none, after an alert, when the worktree cannot be
  // made. git finds the repository and checks the whole tree out on a worker thread; the
  // terminal is made after it, in the folder when it still exists, else at the top level.
  void createWorktreeTerminal(Folder* folder = nullptr, std::function<void(TerminalItem&)> prepare = {},
                              std::function<void(std::shared_ptr<TerminalItem>)> done = {});
  // Git::addWorktree on a worker thread, one at a time in the order asked, so that each reads
  // worktreeCounter as the one before left it and two never race for one name. `name` runs on
  // the main thread when the turn comes, `apply` there with the result; the next waits for it
  // (and for any alert it shows).
  using WorktreeMade = std::variant<WorktreeInfo, QString>;
  void addWorktreeInTurn(const QString& repository, std::function<QString()> name,
                         std::function<void(const WorktreeMade&)> apply);
  // The same with the repository found first, in the turn and on the worker thread; none makes
  // the turn fail with `noRepository`, before `name` runs.
  void addWorktreeInTurn(std::function<std::optional<QString>()> findRepository, std::function<QString()> name,
                         std::function<void(const WorktreeMade&)> apply, QString noRepository = kNoRepositoryMessage);
  // A worktree is being made, or waits its turn.
  bool makingWorktree() const { return !worktreeCreations_.empty(); }
  // The working directories of the live panes a worktree's repository is looked for in, in
  // order: the selected terminal's, then the folder's (or every) terminal's. Asks no git.
  QStringList worktreeSourceDirectories(const Folder* folder) const;
  // Git's text cut down for an alert: the last six meaningful lines, at most 600 characters.
  static QString compactGitMessage(const QString& text);
  // Asks whether to remove a clean worktree of the terminal and removes it on "Remove", git on a
  // worker thread; `then` runs after, when the terminal is still in the tree. Nothing when the
  // terminal's question is already on its way.
  void offerWorktreeCleanup(const TerminalItem& terminal, std::function<void()> then);
  // A worktree terminal asked to close waits for its cleanup question.
  bool isClosingWorktree(const QUuid& terminalID) const { return closingWorktrees_.contains(terminalID); }

  // What the sidebar shows of each worktree terminal: the last status read, by terminal id.
  // worktreeStatusChanged(id) tells of each entry added, changed or dropped; a row shows its
  // badge while worktreeStatus(id) holds a status that is not isEmpty().
  const QHash<QUuid, WorktreeStatus>& worktreeStatuses() const { return worktreeStatuses_; }
  std::optional<WorktreeStatus> worktreeStatus(const QUuid& terminalID) const;
  int worktreeStatusGeneration() const { return worktreeStatusGeneration_; }
  // Reads every worktree terminal's status with git on a worker thread; the result is applied
  // on the main thread unless a later refresh has started. Runs every 8 s while a window shows.
  void refreshWorktreeStatuses();
  // The main-thread half of a refresh: results of an older generation are dropped.
  void applyWorktreeStatuses(int generation, const QHash<QUuid, WorktreeStatus>& result);
  // The terminal whose landing sheet is up ("Land Worktree…" sets it; the sheet clears it).
  std::shared_ptr<TerminalItem> landingTerminal() const;
  void setLandingTerminal(const std::optional<QUuid>& terminalID);
  void landWorktree(const TerminalItem& terminal) { setLandingTerminal(terminal.id()); }
  // The pane whose checkpoint fork sheet is up ("Fork from Checkpoint…" sets it; the sheet clears it).
  const std::optional<CheckpointForkRequest>& checkpointFork() const { return checkpointFork_; }
  void setCheckpointFork(const std::optional<CheckpointForkRequest>& v) {
    assign(checkpointFork_, v, &AppModel::checkpointForkChanged);
  }
  // The warning alert "Worktree" with the text compacted; the log when no window shows alerts.
  void showWorktreeAlert(const QString& informative);

  // Tree walks over a list: depth first, the first match wins, an unmatched walk changes nothing.
  static std::shared_ptr<TerminalItem> extractTerminal(const QUuid& id, SidebarItems& list);
  static bool removeTerminal(const QUuid& id, SidebarItems& list);
  static bool removeFolder(const QUuid& id, SidebarItems& list);
  static bool isImmediatelyBefore(const QUuid& dragged, const QUuid& target, const SidebarItems& list);
  static bool insert(const std::shared_ptr<TerminalItem>& terminal, const QUuid& before, SidebarItems& list);
  static std::shared_ptr<Folder> findFolder(const QUuid& id, const SidebarItems& list);
  struct Location {
    std::optional<QUuid> parentFolderID;
    int index = 0;
  };
  static std::optional<Location> locate(const QUuid& terminalID, const SidebarItems& list);
  // Into the folder (anywhere in the tree) or the root list at a clamped index; the root end when
  // the folder is gone.
  void insert(const SidebarItem& item, const std::optional<QUuid>& folderID, int index);

  // What the window shows the user: a warning alert, and the question whether to remove a clean
  // worktree. Unset, alerts go to the log and worktrees are kept.
  std::function<void(const QString& message, const QString& informative)> showAlert;
  std::function<bool(const WorktreeInfo&)> confirmWorktreeRemoval;

  // ---- panes
  // Splits the focused pane; the new pane starts in its directory when splitUsesCurrentPath is on.
  void split(TerminalItem& terminal, bool down);
  void splitRightInSelected();
  void splitDownInSelected();
  // The live session of the selected terminal's focused pane; none before it has one.
  std::shared_ptr<LivePane> focusedSession() const;
  // The focused pane's selected text onto the clipboard; without a selection nothing changes.
  void copySelection();
  // Ends the pane's session and makes the close undoable; the last pane closes the terminal.
  void closePanel(const QUuid& panelID, TerminalItem& terminal);

  // ---- agents and watchers (app_model_agents.cpp)
  // What blocking, unblocking and watcher hits set off; none until the agents layer is up.
  void setAgentReactions(AgentReactions* reactions) { agentReactions_ = reactions; }
  void setClock(Clock& clock) { clock_ = &clock; }
  // Agent state per pane, written only through setAgentInfo; none clears the pane's entry. The
  // map changes before any reaction runs.
  const AgentStateMap& panelAgentStates() const { return panelAgentStates_; }
  void setAgentInfo(const std::optional<AgentInfo>& info, const QUuid& panelID);
  // The highest state among the terminal's panes that have one; none when no pane has.
  std::optional<AgentState> agentState(const TerminalItem& terminal) const;
  // Sidebar terminals whose highest pane state is blocked, in sidebar order (folders open or not).
  std::vector<std::shared_ptr<TerminalItem>> blockedAgentTerminals() const;
  // Some pane of the quick terminal is blocked.
  bool quickAgentBlocked() const;
  // Blocked terminals inside the folder at any depth.
  int blockedCount(const Folder& folder) const;
  // Selects the first blocked terminal with the main window in front; false when none is blocked.
  bool jumpToFirstBlockedAgent();

  const Watchers& watchers() const { return watchers_; }
  // The pattern trimmed and cut to its first 80 characters; an empty one adds nothing.
  void addWatcher(const QString& pattern, const QUuid& terminalID);
  void removeWatcher(const QUuid& watcherID);
  // Every watcher of the terminal back to 0 hits; when they last fired stays.
  void clearWatcherHits(const QUuid& terminalID);
  // One hit, unless the watcher fired less than 2 s ago; attention when the app is in the background.
  void watcherFired(const QUuid& watcherID);
  void closeFocusedPanel();
  void setPanelPath(const QString& path, const QUuid& panelID);
  // The terminal's title for the pane (the focused one by default) through tabTitleTemplate.
  QString tabTitle(const TerminalItem& terminal, const std::optional<QUuid>& panelID,
                   const std::optional<QString>& fallback) const;
  // One tick of the title poll: panes with output since their last poll, all panes every fifth
  // tick or when forced.
  void refreshPanelTitleState(bool force);
  // Whether an app window can be seen; the title poll acts only then.
  std::function<bool()> isAppVisible;

  // ---- floating panes: registered by the window layer; without it these do nothing.
  FloatingPanes* floatingPanes() const { return floatingPanes_; }
  void setFloatingPanes(FloatingPanes* panes) { floatingPanes_ = panes; }
  void toggleQuickTerminal() {
    if (floatingPanes_) floatingPanes_->toggleQuickTerminal();
  }
  // The pane into a floating window of its own; what the pane's context menu calls.
  void popOut(const QUuid& panelID) {
    if (floatingPanes_) floatingPanes_->popOut(panelID);
  }
  // Panes away from their tiles, from the pop-out request until they are back.
  const QSet<QUuid>& pipPanelIDs() const { return pipPanelIDs_; }
  void setPipPanelIDs(const QSet<QUuid>& v) { assign(pipPanelIDs_, v, &AppModel::pipPanelIDsChanged); }
  // ---- routing rules (routing.cpp)
  static constexpr std::array<int, 5> kRoutingAttemptsMs{2500, 6000, 12000, 20000, 30000};
  static constexpr int kRoutingWindowMs = 30000;
  // Read from routing.json once, while the model is made.
  const std::vector<RoutingRule>& routingRules() const { return routingRules_; }
  // Root terminals waiting for their shell's directory, with when the wait began; never saved.
  const QHash<QUuid, QDateTime>& pendingRoutingIDs() const { return pendingRoutingIDs_; }
  // A terminal made at the root waits up to 30 s and is tried at each of kRoutingAttemptsMs.
  void scheduleRouting(const TerminalItem& terminal);
  // Files a waiting terminal into the first matching rule's root folder once its focused pane has
  // a directory; also tried when one of its panes reports a title.
  void attemptPendingRouting(const QUuid& terminalID);

  // ---- the image viewer: open while set (the main window shows it over everything)
  const std::optional<ImagePeekState>& imagePeek() const { return imagePeek_; }
  void setImagePeek(const std::optional<ImagePeekState>& v) { assign(imagePeek_, v, &AppModel::imagePeekChanged); }

  // ---- closing and reopening
  // A worktree terminal closes once its cleanup question is answered (offerWorktreeCleanup).
  void closeTerminal(const QUuid& terminalID);
  void closeTerminal(const TerminalItem& terminal) { closeTerminal(terminal.id()); }
  ClosedTerminal captureClosedTerminal(const TerminalItem& terminal) const;
  std::optional<ClosedPane> captureClosedPane(const QUuid& panelID, const TerminalItem& terminal) const;
  void registerReopen(const ClosedItem& item);
  void refreshCloseUndoState();
  // The new terminal's identifier, and the new pane's when it came back into its terminal.
  struct Reopened {
    QUuid terminalID;
    std::optional<QUuid> panelID;
  };
  Reopened reopenPane(const ClosedPane& pane);
  Reopened reopenTerminal(const ClosedTerminal& closed);
  // A focused editable text field undoes (or redoes) its typing instead; true when one took it.
  bool forwardTextUndo(bool redo);
  // Whether forwardTextUndo would take the command now.
  static bool editableTextHasFocus();
  // The reopen and redo commands of the menus.
  void reopenClosed();
  void redoClose();

  // ---- what the engine reports, on the main thread
  void paneTitleChanged(TerminalItem& terminal, const QUuid& panelID, const QString& title);
  void progressReported(const QUuid& terminalID, int state, int value);
  void surfaceClosed(TerminalItem& terminal, const QUuid& panelID);
  // The screens changed: every live pane takes its window's scale again.
  void screensChanged();

  // ---- in-pane search (app_model_search.cpp): the pane whose find bar is open and a mirror of
  // its results, which the pane pushes
  const OptionalID& searchPanelID() const { return searchPanelID_; }
  int searchMatchCount() const { return searchMatchCount_; }
  void setSearchMatchCount(int v) { assign(searchMatchCount_, v, &AppModel::searchMatchCountChanged); }
  const OptionalIndex& searchMatchIndex() const { return searchMatchIndex_; }
  void setSearchMatchIndex(const OptionalIndex& v) { assign(searchMatchIndex_, v, &AppModel::searchMatchIndexChanged); }
  bool searchPatternValid() const { return searchPatternValid_; }
  void setSearchPatternValid(bool v) { assign(searchPatternValid_, v, &AppModel::searchPatternValidChanged); }
  bool searchMatchTruncated() const { return searchMatchTruncated_; }
  void setSearchMatchTruncated(bool v) { assign(searchMatchTruncated_, v, &AppModel::searchMatchTruncatedChanged); }
  int searchFocusToken() const { return searchFocusToken_; }
  // Looked up, never made.
  std::shared_ptr<LivePane> searchSession() const;
  // Opens the find bar on the selected terminal's focused pane, or refocuses it.
  void beginSearch();
  // The same on the given pane (a popped-out one that has the keyboard).
  void beginSearch(const QUuid& panelID);
  // The query taken literally; empty clears.
  void runSearch(const QString& query);
  // Closes the bar and gives the keyboard back to the pane.
  void endSearch();
  // Steps the search pane's focus (+1 or -1) and mirrors it.
  void advanceSearch(int delta);
  // Every character of the query stands for itself in the core's pattern syntax.
  static QString escapeSearchQuery(const QString& query);

  // ---- persistence
  // A save two seconds from now, replacing one asked for earlier that has not run.
  void scheduleSave();
  bool isSavePending() const { return saveTimer_ != nullptr; }
  // Apart from the clock of watchers and routing, so that a test of those sees no save timer.
  void setSaveClock(Clock& clock) { saveClock_ = &clock; }
  // How many saves were asked for since start.
  int scheduledSaveCount() const { return scheduledSaves_; }
  // Saves at once, hangs up every live shell, then waits up to kFinishChildrenMs for every pane's
  // child to be gone, killing those that ignore the hang-up; the app is quitting.
  void willTerminate();
  static constexpr uint32_t kFinishChildrenMs = 1000;

 signals:
  void itemsChanged();
  void selectedTerminalIDChanged();
  void isSidebarCollapsedChanged();
  void sidebarWidthChanged();
  void draggingTerminalIDChanged();
  void pendingRenameFolderIDChanged();
  void peekedPanelIDChanged();
  void peekedRowIDChanged();
  void fontSizeChanged();
  void fontFamilyChanged();
  void fontFamilyBoldChanged();
  void fontFamilyItalicChanged();
  void fontFamilyBoldItalicChanged();
  void fontFeaturesChanged();
  void chromeColorChanged();
  void textColorChanged();
  void selectionColorChanged();
  void borderColorChanged();
  void appIconChanged();
  void colorSchemeChanged();
  void isCommandBarVisibleChanged();
  void isThemePickerVisibleChanged();
  void userSchemesChanged();
  void keySequencesChanged();
  void rendererBackendChanged();
  void cursorBlinkChanged();
  void cursorBlinkIntervalChanged();
  void splitUsesCurrentPathChanged();
  void copyOnSelectChanged();
  void terminalProgressChanged();
  void lastProgressTerminalIDChanged();
  void tabTitleTemplateChanged();
  void panelProgramsChanged();
  void panelPathsChanged();
  void needsAttentionFilterChanged();
  void worktreeCounterChanged();
  void worktreeStatusChanged(const QUuid& terminalID);
  void landingTerminalChanged();
  void checkpointForkChanged();
  void panelAgentStatesChanged();
  void watchersChanged();
  void imagePeekChanged();
  void canReopenClosedChanged();
  void canRedoCloseChanged();
  void themeStudioSeedChanged();
  void pipPanelIDsChanged();
  void searchPanelIDChanged();
  void searchMatchCountChanged();
  void searchMatchIndexChanged();
  void searchPatternValidChanged();
  void searchMatchTruncatedChanged();
  void searchFocusTokenChanged();  // told on every request, also for the same pane
  // Told after every appearance member, also when nothing changed.
  void fontsApplied();
  void colorSchemeApplied();
  void cursorBlinkApplied();
  void appIconApplied();
  // Before a closed terminal is taken for reopening: an edit of its title still in a field goes in.
  void terminalClosing(const QUuid& terminalID);

 private:
  // Equal values tell nobody.
  template <typename T>
  void assign(T& field, const T& value, void (AppModel::*changed)()) {
    if (field == value) return;
    field = value;
    emit(this->*changed)();
  }
  friend class CloseCommand;
  void readSettings(QSettings& defaults);
  // Removes the pane's live session and its entries in panelPrograms and panelPaths.
  void endPane(const QUuid& panelID);
  void forgetProgress(const QUuid& terminalID);
  // closeTerminal after the cleanup question: the terminal goes, when it is still there.
  void removeClosedTerminal(const QUuid& terminalID);
  // Hands a worktree turn's result to `apply` and starts the next turn.
  void endWorktreeTurn(const std::function<void(const WorktreeMade&)>& apply, const WorktreeMade& made);
  std::shared_ptr<TerminalItem> terminalWithID(const QUuid& id) const;
  void readUserSchemes(QSettings& defaults);
  // The first scheme of that name in the prebuilt list followed by the user's.
  std::optional<ColorScheme> schemeNamed(const QString& name) const;
  void restoreWorkspace();
  void persistKeySequences();
  // Clears the pane's search and resets the search properties.
  void dismissSearch();
  void resetSearchMirror();

  SidebarItems items_;
  OptionalID selectedTerminalID_;
  bool isSidebarCollapsed_ = false;
  double sidebarWidth_ = 200;
  OptionalID draggingTerminalID_;
  OptionalID pendingRenameFolderID_;
  OptionalID peekedPanelID_;
  OptionalID peekedRowID_;
  float fontSize_ = 13.0f;
  QString fontFamily_ = QStringLiteral("Cascadia Mono");
  QString fontFamilyBold_;
  QString fontFamilyItalic_;
  QString fontFamilyBoldItalic_;
  QString fontFeatures_;
  QColor chromeColor_ = Theme::chrome();
  QColor textColor_ = Qt::black;
  QColor selectionColor_ = Qt::white;
  QColor borderColor_ = Theme::accentBorder();
  AppIcon appIcon_ = AppIcon::original;
  ColorScheme colorScheme_ = ColorScheme::kel();
  bool isCommandBarVisible_ = false;
  bool isThemePickerVisible_ = false;
  ColorSchemes userSchemes_;
  KeySequences keySequences_;
  // The stored list did not read: it is kept under "keySequences.unreadable" before it is replaced.
  bool keySequencesUnreadable_ = false;
  RendererBackend rendererBackend_ = RendererBackend::metal;
  bool cursorBlink_ = false;
  double cursorBlinkInterval_ = 0.53;
  bool splitUsesCurrentPath_ = true;
  bool copyOnSelect_ = false;
  ProgressMap terminalProgress_;
  OptionalID lastProgressTerminalID_;
  QString tabTitleTemplate_ = kDefaultTabTitleTemplate;
  PaneMap panelPrograms_;
  PaneMap panelPaths_;
  bool needsAttentionFilter_ = false;
  int worktreeCounter_ = 1;
  std::deque<std::function<void()>> worktreeCreations_;
  QSet<QUuid> closingWorktrees_;
  QHash<QUuid, WorktreeStatus> worktreeStatuses_;
  int worktreeStatusGeneration_ = 0;
  OptionalID landingTerminalID_;
  std::optional<CheckpointForkRequest> checkpointFork_;
  QTimer worktreeRefresh_;
  OptionalScheme themeStudioSeed_;
  QSet<QUuid> pipPanelIDs_;
  FloatingPanes* floatingPanes_ = nullptr;
  int nextTerminalIndex_ = 1;
  AgentStateMap panelAgentStates_;
  Watchers watchers_;
  std::vector<RoutingRule> routingRules_;
  QHash<QUuid, QDateTime> pendingRoutingIDs_;
  std::map<QUuid, std::vector<std::unique_ptr<Clock::Timer>>> routingTimers_;
  std::optional<ImagePeekState> imagePeek_;
  AgentReactions* agentReactions_ = nullptr;
  Clock* clock_ = &Clock::system();
  int nextFolderIndex_ = 1;
  bool canReopenClosed_ = false;
  bool canRedoClose_ = false;
  int titleSweepCounter_ = 0;
  QUndoStack closeUndoManager_;
  // Set while the undo stack runs a redo: the close it runs hands its capture here instead of
  // pushing a new entry.
  bool redoingClose_ = false;
  bool undoingClose_ = false;
  std::optional<ClosedItem> redoCapture_;

  OptionalID searchPanelID_;
  int searchMatchCount_ = 0;
  OptionalIndex searchMatchIndex_;
  bool searchPatternValid_ = true;
  bool searchMatchTruncated_ = false;
  int searchFocusToken_ = 0;

  QSettings& defaults_;
  PaneSessions& surfaces_;
  SessionStore store_;
  Keybindings keybindings_;
  Clock* saveClock_ = &Clock::system();
  std::unique_ptr<Clock::Timer> saveTimer_;
  QDateTime savePendingSince_;
  int scheduledSaves_ = 0;
  QTimer titlePoll_;
};

// "agentNotifications" as the notifier and its check box read it: on when absent or when not a
// boolean; off for "false", "0" or "no" in any letter case.
bool agentNotificationsOn(const QSettings& defaults);

}  // namespace orvanel
