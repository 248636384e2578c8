#include "model/app_model.hpp"

#include "appearance/font_catalog.hpp"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QPointer>

#include "platform/app_visibility.hpp"

#include <algorithm>
#include <cmath>

namespace orvanel {

namespace {
QPointer<AppModel> gShared;

// Read as the platform reads a stored flag: true, yes or a non-zero number, else false, the
// case ignored. Anything else is no flag at all: QVariant took every other text for true.
std::optional<bool> storedFlag(const QVariant& value) {
  if (value.typeId() == QMetaType::Bool) return value.toBool();
  const QString text = value.toString().trimmed().toLower();
  if (text == QLatin1String("true") || text == QLatin1String("yes")) return true;
  if (text == QLatin1String("false") || text == QLatin1String("no")) return false;
  bool number = false;
  const double n = text.toDouble(&number);
  if (number && !std::isnan(n)) return n != 0;
  return std::nullopt;
}
}  // namespace

AppModel* AppModel::shared() { return gShared.data(); }

AppModel::AppModel(QSettings& defaults, PaneSessions& surfaces, const QString& supportDir)
    : defaults_(defaults),
      surfaces_(surfaces),
      store_(supportDir),
      keybindings_(supportDir.isEmpty() ? QString() : supportDir + QStringLiteral("/keybindings.json")) {
  gShared = this;
  closeUndoManager_.setUndoLimit(kCloseUndoLevels);
  connect(&closeUndoManager_, &QUndoStack::canUndoChanged, this, &AppModel::refreshCloseUndoState);
  connect(&closeUndoManager_, &QUndoStack::canRedoChanged, this, &AppModel::refreshCloseUndoState);
  readSettings(defaults);
  if (!supportDir.isEmpty()) routingRules_ = RoutingRules::load(supportDir);
  restoreWorkspace();
  if (auto* app = QCoreApplication::instance()) {
    connect(app, &QCoreApplication::aboutToQuit, this, &AppModel::willTerminate);
  }
  isAppVisible = [] { return AppVisibility::anyWindowVisible(); };
  titlePoll_.setTimerType(Qt::CoarseTimer);
  titlePoll_.setInterval(kTitlePollMs);
  connect(&titlePoll_, &QTimer::timeout, this, [this] {
    if (!isAppVisible || isAppVisible()) refreshPanelTitleState(false);
  });
  titlePoll_.start();
  worktreeRefresh_.setTimerType(Qt::CoarseTimer);
  worktreeRefresh_.setInterval(kWorktreeRefreshMs);
  connect(&worktreeRefresh_, &QTimer::timeout, this, [this] {
    if (!isAppVisible || isAppVisible()) refreshWorktreeStatuses();
  });
  worktreeRefresh_.start();
  refreshWorktreeStatuses();
}

AppModel::~AppModel() {
  if (gShared == this) gShared = nullptr;
}

void AppModel::readSettings(QSettings& d) {
  auto has = [&](const char* key) { return d.contains(QLatin1String(key)); };
  auto value = [&](const char* key) { return d.value(QLatin1String(key)); };
  // A value that is no flag counts as absent, and says so.
  auto flag = [&](const char* key) -> std::optional<bool> {
    if (!has(key)) return std::nullopt;
    const auto read = storedFlag(value(key));
    if (!read) qWarning("orvanel: the setting %s is not true or false; it is ignored", key);
    return read;
  };

  // 1 to 8, in the order they are read.
  if (const QString family = value("fontFamily").toString(); !family.isEmpty()) {
    setFontFamily(family);
  } else if (!FontCatalog::hasExactFamily(fontFamily_)) {
    setFontFamily(FontCatalog::systemMonospaceFamily());
  }
  if (const float size = value("fontSize").toFloat(); size >= 6.0f && size <= 72.0f) setFontSize(size);
  if (const double width = value("sidebarWidth").toDouble(); width >= 170 && width <= 400) setSidebarWidth(width);
  if (has("tabTitleTemplate")) {
    const QString stored = value("tabTitleTemplate").toString();
    setTabTitleTemplate(stored == kOldTabTitleTemplate ? kDefaultTabTitleTemplate : stored);
  }
  setFontFamilyBold(value("fontFamilyBold").toString());
  setFontFamilyItalic(value("fontFamilyItalic").toString());
  setFontFamilyBoldItalic(value("fontFamilyBoldItalic").toString());
  setFontFeatures(value("fontFeatures").toString());

  // 9 to 21.
  if (auto c = colorFromHex(value("chromeColor").toString())) setChromeColor(*c);
  if (auto c = colorFromHex(value("textColor").toString())) setTextColor(*c);
  if (auto c = colorFromHex(value("selectionColor").toString())) setSelectionColor(*c);
  if (auto c = colorFromHex(value("borderColor").toString())) setBorderColor(*c);
  // The storing setters of these would write back what is being read.
  if (auto icon = appIconFromRaw(value("appIcon").toString())) assign(appIcon_, *icon, &AppModel::appIconChanged);
  if (auto backend = rendererBackendFromRaw(value("rendererBackend").toString())) {
    assign(rendererBackend_, *backend, &AppModel::rendererBackendChanged);
  }
  assign(cursorBlink_, flag("cursorBlink").value_or(false), &AppModel::cursorBlinkChanged);
  // "nan" reads as a number that no clamp brings into range; it would stop the blink timer.
  const double interval = value("cursorBlinkInterval").toDouble();
  if (has("cursorBlinkInterval") && !std::isnan(interval)) {
    assign(cursorBlinkInterval_, std::clamp(interval, kMinBlinkInterval, kMaxBlinkInterval),
           &AppModel::cursorBlinkIntervalChanged);
  }
  if (const auto split = flag("splitUsesCurrentPath")) {
    assign(splitUsesCurrentPath_, *split, &AppModel::splitUsesCurrentPathChanged);
  }
  assign(copyOnSelect_, flag("copyOnSelect").value_or(false), &AppModel::copyOnSelectChanged);
  readUserSchemes(d);
  if (has("keySequences")) {
    if (auto sequences = decodeKeySequences(value("keySequences").toByteArray())) {
      setKeySequences(*sequences);
    } else {
      qWarning("orvanel: the stored key sequences do not read; none are used");
      keySequencesUnreadable_ = true;
    }
  }
  if (has("colorScheme")) {
    if (auto found = schemeNamed(value("colorScheme").toString())) setColorScheme(*found);
  }
}

void AppModel::restoreWorkspace() {
  if (auto restored = store_.load()) {
    setItems(std::move(*restored));
    const auto terminals = flattenedTerminals();
    setSelectedTerminalID(terminals.empty() ? OptionalID{} : OptionalID{terminals.front()->id()});
  } else {
    createTerminal();
    saveTimer_.reset();  // a fresh workspace holds nothing to keep yet
  }
}

// ---------------------------------------------------------------------------------------------
// Properties with rules of their own

void AppModel::setItems(SidebarItems v) {
  items_ = std::move(v);
  emit itemsChanged();
}

void AppModel::setSelectedTerminalID(const OptionalID& v) {
  assign(selectedTerminalID_, v, &AppModel::selectedTerminalIDChanged);
  if (auto searched = searchSession()) {
    auto owner = v ? terminalWithID(*v) : nullptr;
    const auto ids = owner ? owner->panelIDs() : std::vector<QUuid>{};
    if (std::find(ids.begin(), ids.end(), searched->paneIdentifier()) == ids.end()) dismissSearch();
  }
  if (needsAttentionFilter_ && v) {
    const auto blocked = blockedAgentTerminals();
    if (std::none_of(blocked.begin(), blocked.end(), [&](const auto& t) { return t->id() == *v; })) {
      setNeedsAttentionFilter(false);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The tree

std::shared_ptr<TerminalItem> AppModel::selectedTerminal() const {
  if (!selectedTerminalID_) return nullptr;
  for (const auto& t : flattenedTerminals()) {
    if (t->id() == *selectedTerminalID_) return t;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Engine reports

void AppModel::paneTitleChanged(TerminalItem& terminal, const QUuid& panelID, const QString& title) {
  terminal.setPanelTitle(panelID, title);
  attemptPendingRouting(terminal.id());
  scheduleSave();
}

void AppModel::progressReported(const QUuid& terminalID, int state, int value) {
  auto progress = terminalProgress_;
  if (state != 0) {
    progress.insert(terminalID, TerminalProgress{state, value});
    terminalProgress_ = std::move(progress);
    emit terminalProgressChanged();  // a change in place is always told
    setLastProgressTerminalID(terminalID);
  } else {
    progress.remove(terminalID);
    terminalProgress_ = std::move(progress);
    emit terminalProgressChanged();
    if (lastProgressTerminalID_ == terminalID) {
      // The first in sidebar order, so that the item shows the same terminal every run.
      OptionalID next;
      for (const auto& terminal : flattenedTerminals()) {
        if (terminalProgress_.contains(terminal->id())) {
          next = terminal->id();
          break;
        }
      }
      if (!next && !terminalProgress_.isEmpty()) next = terminalProgress_.begin().key();
      setLastProgressTerminalID(next);
    }
  }
  if (agentReactions_) agentReactions_->refreshStatus();
}

void AppModel::persistKeySequences() {
  if (keySequencesUnreadable_) {
    // A list kept aside before stays: it may be the one that held the user's sequences.
    QString aside = QStringLiteral("keySequences.unreadable");
    for (int n = 2; defaults_.contains(aside); ++n) aside = QStringLiteral("keySequences.unreadable-%1").arg(n);
    defaults_.setValue(aside, defaults_.value(QStringLiteral("keySequences")));
    keySequencesUnreadable_ = false;
  }
  defaults_.setValue(QStringLiteral("keySequences"), encodeKeySequences(keySequences_));
}

void AppModel::addKeySequence(const KeySequence& sequence) {
  auto list = keySequences_;
  list.push_back(sequence);
  setKeySequences(list);
  persistKeySequences();
}

void AppModel::updateKeySequence(const KeySequence& sequence) {
  auto list = keySequences_;
  const auto it = std::find_if(list.begin(), list.end(), [&](const KeySequence& s) { return s.id == sequence.id; });
  if (it == list.end()) return;
  *it = sequence;
  setKeySequences(list);
  persistKeySequences();
}

void AppModel::deleteKeySequence(const KeySequence& sequence) {
  auto list = keySequences_;
  std::erase_if(list, [&](const KeySequence& s) { return s.id == sequence.id; });
  setKeySequences(list);
  persistKeySequences();
}

const KeySequence* AppModel::matchingKeySequence(const Shortcut& chord) const {
  return orvanel::matchingKeySequence(keySequences_, chord);
}

void AppModel::surfaceClosed(TerminalItem& terminal, const QUuid& panelID) {
  const QUuid terminalID = terminal.id();  // the quick terminal's item may go with its session
  if (floatingPanes_ && floatingPanes_->handleClosedSession(terminal, panelID)) {
    // Its terminal is gone: a report it left would hold the status item and the badge for good.
    forgetProgress(terminalID);
    return;
  }
  closePanel(panelID, terminal);
}

void AppModel::screensChanged() {
  for (const auto& pane : surfaces_.all()) pane->rescaleToWindow();
}

// ---------------------------------------------------------------------------------------------
// Persistence

void AppModel::scheduleSave() {
  ++scheduledSaves_;
  if (!saveTimer_) savePendingSince_ = saveClock_->now();
  const qint64 left = kSaveMaxDelayMs - savePendingSince_.msecsTo(saveClock_->now());
  saveTimer_ = saveClock_->after(int(std::clamp<qint64>(left, 0, kSaveDelayMs)), [this] {
    saveTimer_.reset();
    store_.save(items_, &surfaces_);
  });
}

void AppModel::willTerminate() {
  saveTimer_.reset();
  // The exit waits for the worker threads: a worktree still checking out, or its hook, would hold
  // the process, and a new launch would hand over to it and show nothing.
  Git::setQuitting(true);
  // The text and directories are read from the live terminals, so before any hang-up.
  store_.saveNow(items_, &surfaces_);
  for (const auto& pane : surfaces_.all()) {
    if (!pane->hangupChild()) {
      qWarning("orvanel: hangup_child failed for panel %s", qPrintable(paneIdText(pane->paneIdentifier())));
    }
  }
  // A child that ignores the hang-up would outlive the app: the process ends right after this,
  // taking with it the reader threads that would have killed it.
  if (!surfaces_.finishChildren(kFinishChildrenMs)) qWarning("orvanel: a pane's child outlived the app");
  // Their grace ran from the start of the exit, beside the save and the hang-ups.
  if (!Git::endStoppedChildren()) qWarning("orvanel: a git hook that would not stop was killed");
}

bool agentNotificationsOn(const QSettings& defaults) {
  const QString text = defaults.value(QStringLiteral("agentNotifications")).toString().toLower();
  return !(text == QLatin1String("false") || text == QLatin1String("0") || text == QLatin1String("no"));
}

}  // namespace orvanel
