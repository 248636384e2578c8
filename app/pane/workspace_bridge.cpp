/*
 * Copies the model's font, colour and selection settings into the engine's shared fields, and
 * passes the engine's reports back to the model. Each group of settings is copied once at
 * connection time and again on the matching signal; fonts and schemes are then also pushed to the
 * panes already open. Screen changes, from present and later screens, all end in screensChanged().
 */
#include "pane/workspace_bridge.hpp"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include "model/app_model.hpp"
#include "pane/kel_engine.hpp"
#include "pane/panel_session.hpp"

namespace orvanel {

namespace {

void followScreen(AppModel& model, QScreen* screen) {
  // The model is captured by reference but is also the context object of each connection, so Qt
  // drops them when the model is destroyed. A screen's connections go with the screen as well.
  auto changed = [&model] { model.screensChanged(); };
  QObject::connect(screen, &QScreen::geometryChanged, &model, changed);
  QObject::connect(screen, &QScreen::physicalDotsPerInchChanged, &model, changed);
  QObject::connect(screen, &QScreen::logicalDotsPerInchChanged, &model, changed);
}

// The model's live panes as the pane layer's sessions.
std::vector<std::shared_ptr<PanelSession>> livePanes(const AppModel& model) {
  // A model whose surfaces are of another kind gives a null cast, and so an empty list.
  auto* registry = dynamic_cast<SurfaceRegistry*>(&model.surfaces());
  // The returned vector holds shared pointers, which keep the sessions alive while a caller loops
  // over them.
  return registry ? registry->sessions() : std::vector<std::shared_ptr<PanelSession>>{};
}

}  // namespace

void connectPanesToModel(AppModel& model) {
  auto fontDefaults = [&model] {
    KelEngine::fontSize = model.fontSize();
    KelEngine::fontFamily = model.fontFamily();
    KelEngine::fontFamilyBold = model.fontFamilyBold();
    KelEngine::fontFamilyItalic = model.fontFamilyItalic();
    KelEngine::fontFamilyBoldItalic = model.fontFamilyBoldItalic();
    KelEngine::fontFeatures = model.fontFeatures();
  };
  auto schemeDefaults = [&model] {
    KelEngine::colorScheme = model.colorScheme();
    KelEngine::applyToEngine(model.colorScheme());
  };
  auto selection = [&model] { KelEngine::copyOnSelect = model.copyOnSelect(); };
  // The signals report only later changes, so the present values are copied here.
  fontDefaults();
  schemeDefaults();
  selection();
  // Only the model's members push; a property assigned directly changes nothing else.
  QObject::connect(&model, &AppModel::fontsApplied, &model, [&model, fontDefaults] {
    // The engine's fields are set first: setFont receives only the size and main family, while the
    // bold and italic families and the features are held in those fields.
    fontDefaults();
    for (const auto& pane : livePanes(model)) pane->setFont(model.fontSize(), model.fontFamily());
  });
  QObject::connect(&model, &AppModel::colorSchemeApplied, &model, [&model, schemeDefaults] {
    schemeDefaults();
    for (const auto& pane : livePanes(model)) pane->setScheme(model.colorScheme());
  });
  // Blink timers belong to the GPU renderer; software-drawn panes keep a steady cursor.
  QObject::connect(&model, &AppModel::cursorBlinkApplied, &model, [&model] {
    for (const auto& pane : livePanes(model)) pane->blinkSettingsChanged();
  });
  QObject::connect(&model, &AppModel::copyOnSelectChanged, &model, selection);

  // The handlers are not Qt connections, so nothing removes them when the model goes. The QPointer
  // turns null then, and reports are dropped.
  QPointer<AppModel> weak(&model);
  KelEngine& engine = KelEngine::shared();
  // The handlers are assigned, so a second call with another model replaces those of the first.
  // They dereference session->terminal, which must be set before a session reports anything.
  engine.onTitle = [weak](const std::shared_ptr<PanelSession>& session, const QString& title) {
    if (weak) weak->paneTitleChanged(*session->terminal, session->panelID, title);
  };
  engine.onProgress = [weak](const std::shared_ptr<PanelSession>& session, int state, int value) {
    if (weak) weak->progressReported(session->terminal->id(), state, value);
  };
  engine.onCloseSurface = [weak](const std::shared_ptr<PanelSession>& session) {
    if (weak) weak->surfaceClosed(*session->terminal, session->panelID);
  };

  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    for (QScreen* screen : QGuiApplication::screens()) followScreen(model, screen);
    QObject::connect(app, &QGuiApplication::screenAdded, &model, [&model](QScreen* screen) {
      followScreen(model, screen);
      // The new screen is itself a change, before any of its own signals fire.
      model.screensChanged();
    });
    QObject::connect(app, &QGuiApplication::screenRemoved, &model, [&model] { model.screensChanged(); });
  }
}

}  // namespace orvanel
