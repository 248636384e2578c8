#include "model/app_model.hpp"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QPointer>

#include "control/control_methods.hpp"
#include "pane/kel_engine.hpp"

namespace orvanel {

namespace {
QPointer<AppModel> gShared;
}  // namespace

AppModel* AppModel::shared() { return gShared.data(); }

AppModel::AppModel(QSettings& defaults) {
  gShared = this;
  readSettings(defaults);
  KelEngine::colorScheme = colorScheme;
  KelEngine::applyToEngine(colorScheme);
  createTerminal();
  installEngineHandlers();
  connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &AppModel::willTerminate);
  startControlServer();
}

AppModel::~AppModel() {
  if (gShared == this) gShared = nullptr;
}

void AppModel::readSettings(QSettings& d) {
  // Settings 1 to 8.
  const QString family = d.value(QStringLiteral("fontFamily")).toString();
  if (!family.isEmpty()) {
    fontFamily = family;
  } else if (!QFontDatabase::hasFamily(fontFamily)) {
    fontFamily = QStringLiteral("Menlo");
  }
  const float size = d.value(QStringLiteral("fontSize"), 0.0f).toFloat();
  if (size >= 6.0f && size <= 72.0f) fontSize = size;
  fontFamilyBold = d.value(QStringLiteral("fontFamilyBold")).toString();
  fontFamilyItalic = d.value(QStringLiteral("fontFamilyItalic")).toString();
  fontFamilyBoldItalic = d.value(QStringLiteral("fontFamilyBoldItalic")).toString();
  fontFeatures = d.value(QStringLiteral("fontFeatures")).toString();

  KelEngine::fontSize = fontSize;
  KelEngine::fontFamily = fontFamily;
  KelEngine::fontFamilyBold = fontFamilyBold;
  KelEngine::fontFamilyItalic = fontFamilyItalic;
  KelEngine::fontFamilyBoldItalic = fontFamilyBoldItalic;
  KelEngine::fontFeatures = fontFeatures;

  // Settings 14 to 18; the others arrive with their settings pages.
  if (auto backend = rendererBackendFromRaw(d.value(QStringLiteral("rendererBackend")).toString())) {
    rendererBackend = *backend;
  }
  cursorBlink = d.value(QStringLiteral("cursorBlink"), false).toBool();
  if (d.contains(QStringLiteral("cursorBlinkInterval"))) {
    cursorBlinkInterval = std::clamp(d.value(QStringLiteral("cursorBlinkInterval")).toDouble(), 0.2, 2.0);
  }
  if (d.contains(QStringLiteral("splitUsesCurrentPath"))) {
    splitUsesCurrentPath = d.value(QStringLiteral("splitUsesCurrentPath")).toBool();
  }
  copyOnSelect = d.value(QStringLiteral("copyOnSelect"), false).toBool();
}

void AppModel::installEngineHandlers() {
  QPointer<AppModel> weak(this);
  KelEngine& engine = KelEngine::shared();
  engine.onTitle = [weak](const std::shared_ptr<PanelSession>& session, const QString& title) {
    if (!weak) return;
    session->terminal->setPanelTitle(session->panelID, title);
  };
  engine.onProgress = [](const std::shared_ptr<PanelSession>&, int, int) {};
  engine.onCloseSurface = [weak](const std::shared_ptr<PanelSession>& session) {
    if (!weak) return;
    weak->closePanel(session->panelID, *session->terminal);
  };
}

void AppModel::setItems(std::vector<SidebarItem> items) {
  items_ = std::move(items);
  emit itemsChanged();
}

void AppModel::setSelectedTerminalID(const std::optional<QUuid>& id) {
  if (id == selectedTerminalID_) return;
  selectedTerminalID_ = id;
  emit selectedTerminalIDChanged();
}

std::vector<std::shared_ptr<TerminalItem>> AppModel::terminals() const {
  std::vector<std::shared_ptr<TerminalItem>> out;
  for (const auto& item : items_) {
    if (item.terminal) out.push_back(item.terminal);
  }
  return out;
}

std::shared_ptr<TerminalItem> AppModel::selectedTerminal() const {
  if (!selectedTerminalID_) return nullptr;
  for (const auto& t : terminals()) {
    if (t->id() == *selectedTerminalID_) return t;
  }
  return nullptr;
}

std::shared_ptr<PanelSession> AppModel::focusedSession() const {
  auto terminal = selectedTerminal();
  return terminal ? surfaces.existingSession(terminal->focusedPanelID()) : nullptr;
}

void AppModel::copySelection() {
  auto session = focusedSession();
  if (session) session->copySelection();
}

std::shared_ptr<TerminalItem> AppModel::createTerminal(const std::function<void(TerminalItem&)>& prepare) {
  auto terminal = std::make_shared<TerminalItem>(QStringLiteral("Terminal %1").arg(nextTerminalIndex_++));
  if (prepare) prepare(*terminal);
  auto items = items_;
  items.push_back(SidebarItem{terminal});
  setItems(std::move(items));
  setSelectedTerminalID(terminal->id());
  return terminal;
}

void AppModel::closePanel(const QUuid& panelID, TerminalItem& terminal) {
  if (!terminal.position(panelID)) return;
  if (terminal.panels().size() <= 1) {
    closeTerminal(terminal);
    return;
  }
  if (auto session = surfaces.take(panelID)) session->shutdown();
  terminal.removePanel(panelID);
}

void AppModel::closeTerminal(TerminalItem& terminal) {
  for (const QUuid& id : terminal.panelIDs()) {
    if (auto session = surfaces.take(id)) session->shutdown();
  }
  auto items = items_;
  size_t index = items.size();
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].terminal.get() == &terminal) index = i;
  }
  if (index == items.size()) return;
  const bool wasSelected = selectedTerminalID_ == terminal.id();
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
  setItems(std::move(items));
  if (wasSelected) {
    const auto rest = terminals();
    if (rest.empty()) {
      setSelectedTerminalID(std::nullopt);
    } else {
      setSelectedTerminalID(rest[std::min(index, rest.size() - 1)]->id());
    }
  }
}

void AppModel::willTerminate() {
  for (const auto& session : KelEngine::shared().sessionsCopy()) {
    if (!session->surface()) continue;
    if (!kel_surface_hangup_child(session->surface())) {
      qWarning("orvanel: hangup_child failed for panel %s", qPrintable(paneIdText(session->panelID)));
    }
  }
}

}  // namespace orvanel
