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
  auto changed = [&model] { model.screensChanged(); };
  QObject::connect(screen, &QScreen::geometryChanged, &model, changed);
  QObject::connect(screen, &QScreen::physicalDotsPerInchChanged, &model, changed);
  QObject::connect(screen, &QScreen::logicalDotsPerInchChanged, &model, changed);
}

}  // namespace

void connectPanesToModel(AppModel& model) {
  auto fonts = [&model] {
    KelEngine::fontSize = model.fontSize();
    KelEngine::fontFamily = model.fontFamily();
    KelEngine::fontFamilyBold = model.fontFamilyBold();
    KelEngine::fontFamilyItalic = model.fontFamilyItalic();
    KelEngine::fontFamilyBoldItalic = model.fontFamilyBoldItalic();
    KelEngine::fontFeatures = model.fontFeatures();
  };
  auto scheme = [&model] {
    KelEngine::colorScheme = model.colorScheme();
    KelEngine::applyToEngine(model.colorScheme());
  };
  auto selection = [&model] { KelEngine::copyOnSelect = model.copyOnSelect(); };
  fonts();
  scheme();
  selection();
  for (auto signal : {&AppModel::fontSizeChanged, &AppModel::fontFamilyChanged, &AppModel::fontFamilyBoldChanged,
                      &AppModel::fontFamilyItalicChanged, &AppModel::fontFamilyBoldItalicChanged,
                      &AppModel::fontFeaturesChanged}) {
    QObject::connect(&model, signal, &model, fonts);
  }
  QObject::connect(&model, &AppModel::colorSchemeChanged, &model, scheme);
  QObject::connect(&model, &AppModel::copyOnSelectChanged, &model, selection);

  QPointer<AppModel> weak(&model);
  KelEngine& engine = KelEngine::shared();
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
      model.screensChanged();
    });
    QObject::connect(app, &QGuiApplication::screenRemoved, &model, [&model] { model.screensChanged(); });
  }
}

}  // namespace orvanel
