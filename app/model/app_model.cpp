#include "model/app_model.hpp"

#include "appearance/font_catalog.hpp"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QPointer>

#include <algorithm>

namespace orvanel {

namespace {
QPointer<AppModel> gShared;

// Terminals with a blocked agent; the agent features fill it.
QSet<QUuid> blockedAgentTerminals() { return {}; }
}  // namespace

AppModel* AppModel::shared() { return gShared.data(); }

AppModel::AppModel(QSettings& defaults, PaneSessions& surfaces, const QString& supportDir)
    : defaults_(defaults), surfaces_(surfaces), store_(supportDir) {
  gShared = this;
  saveTimer_.setSingleShot(true);
  saveTimer_.setTimerType(Qt::PreciseTimer);
  saveTimer_.setInterval(kSaveDelayMs);
  connect(&saveTimer_, &QTimer::timeout, this, [this] { store_.save(items_, &surfaces_); });
  readSettings(defaults);
  restoreWorkspace();
  if (auto* app = QCoreApplication::instance()) {
    connect(app, &QCoreApplication::aboutToQuit, this, &AppModel::willTerminate);
  }
}

AppModel::~AppModel() {
  if (gShared == this) gShared = nullptr;
}

void AppModel::readSettings(QSettings& d) {
  auto has = [&](const char* key) { return d.contains(QLatin1String(key)); };
  auto value = [&](const char* key) { return d.value(QLatin1String(key)); };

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
  assign(cursorBlink_, value("cursorBlink").toBool(), &AppModel::cursorBlinkChanged);
  if (has("cursorBlinkInterval")) {
    assign(cursorBlinkInterval_, std::clamp(value("cursorBlinkInterval").toDouble(), kMinBlinkInterval, kMaxBlinkInterval),
           &AppModel::cursorBlinkIntervalChanged);
  }
  if (has("splitUsesCurrentPath")) {
    assign(splitUsesCurrentPath_, value("splitUsesCurrentPath").toBool(), &AppModel::splitUsesCurrentPathChanged);
  }
  assign(copyOnSelect_, value("copyOnSelect").toBool(), &AppModel::copyOnSelectChanged);
  readUserSchemes(d);
  if (has("keySequences")) {
    if (auto sequences = decodeKeySequences(value("keySequences").toByteArray())) setKeySequences(*sequences);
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
  // The open search is dismissed here once in-pane search exists.
  if (needsAttentionFilter_ && v && !blockedAgentTerminals().contains(*v)) setNeedsAttentionFilter(false);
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

std::shared_ptr<TerminalItem> AppModel::createTerminal(Folder* folder) {
  auto terminal = std::make_shared<TerminalItem>(QStringLiteral("Terminal %1").arg(nextTerminalIndex_++));
  if (folder) {
    auto children = folder->children();
    children.push_back(SidebarItem::of(terminal));
    folder->setChildren(std::move(children));
    folder->setExpanded(true);
  } else {
    auto items = items_;
    items.push_back(SidebarItem::of(terminal));
    setItems(std::move(items));
    // Routing files the new root terminal into a folder once routing rules exist.
  }
  setSelectedTerminalID(terminal->id());
  return terminal;
}

// ---------------------------------------------------------------------------------------------
// Panes

std::shared_ptr<LivePane> AppModel::focusedSession() const {
  auto terminal = selectedTerminal();
  return terminal ? surfaces_.existing(terminal->focusedPanelID()) : nullptr;
}

void AppModel::copySelection() {
  if (auto session = focusedSession()) session->copySelection();
}

void AppModel::closePanel(const QUuid& panelID, TerminalItem& terminal) {
  if (!terminal.position(panelID)) return;
  if (terminal.panels().size() <= 1) {
    closeTerminal(terminal);
    return;
  }
  if (auto session = surfaces_.take(panelID)) session->shutdown();
  terminal.removePanel(panelID);
}

namespace {
// Removes the terminal from the list or a folder below it; the index it had in its list.
std::optional<size_t> removeTerminal(std::vector<SidebarItem>& list, const TerminalItem& terminal) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].terminal.get() == &terminal) {
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
      return i;
    }
    if (list[i].folder) {
      auto children = list[i].folder->children();
      if (auto at = removeTerminal(children, terminal)) {
        list[i].folder->setChildren(std::move(children));
        return at;
      }
    }
  }
  return std::nullopt;
}
}  // namespace

void AppModel::closeTerminal(TerminalItem& terminal) {
  for (const QUuid& id : terminal.panelIDs()) {
    if (auto session = surfaces_.take(id)) session->shutdown();
  }
  const auto before = flattenedTerminals();
  const auto index = std::find_if(before.begin(), before.end(), [&](const auto& t) { return t.get() == &terminal; });
  if (index == before.end()) return;
  const size_t position = static_cast<size_t>(index - before.begin());
  const bool wasSelected = selectedTerminalID_ == terminal.id();
  const std::shared_ptr<TerminalItem> keep = *index;  // alive until the selection moved on
  auto items = items_;
  removeTerminal(items, terminal);
  setItems(std::move(items));
  if (wasSelected) {
    const auto rest = flattenedTerminals();
    setSelectedTerminalID(rest.empty() ? OptionalID{} : OptionalID{rest[std::min(position, rest.size() - 1)]->id()});
  }
}

// ---------------------------------------------------------------------------------------------
// Engine reports

void AppModel::paneTitleChanged(TerminalItem& terminal, const QUuid& panelID, const QString& title) {
  terminal.setPanelTitle(panelID, title);
  // A terminal waiting to be routed is tried again here once routing rules exist.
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
      setLastProgressTerminalID(terminalProgress_.isEmpty() ? OptionalID{} : OptionalID{terminalProgress_.begin().key()});
    }
  }
  // The status item is redrawn here once it exists.
}

void AppModel::surfaceClosed(TerminalItem& terminal, const QUuid& panelID) {
  // The quick terminal takes its own pane's exit first once it exists.
  closePanel(panelID, terminal);
}

void AppModel::screensChanged() {
  for (const auto& pane : surfaces_.all()) pane->rescaleToWindow();
}

// ---------------------------------------------------------------------------------------------
// Persistence

void AppModel::scheduleSave() { saveTimer_.start(); }

void AppModel::willTerminate() {
  saveTimer_.stop();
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
}

}  // namespace orvanel
