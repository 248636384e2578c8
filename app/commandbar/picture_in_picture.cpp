#include "commandbar/picture_in_picture.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>
#include <QVBoxLayout>

#include <utility>

#include "model/app_model.hpp"
#include "pane/panel_session.hpp"
#include "platform/main_window_lookup.hpp"
#include "window/find_bar.hpp"

namespace orvanel {

namespace {

class PiPWindow final : public QWidget {
 public:
  explicit PiPWindow(std::function<void()> onClose)
      : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint), onClose_(std::move(onClose)) {
    setObjectName(QStringLiteral("pictureInPicture"));
    auto* fill = new QVBoxLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
  }

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->accept();
    if (auto run = std::exchange(onClose_, nullptr)) run();
  }

 private:
  std::function<void()> onClose_;
};

}  // namespace

PiPController::PiPController(AppModel& model, SurfaceRegistry& surfaces) : model_(model), surfaces_(surfaces) {}

PiPController::~PiPController() {
  for (const QUuid& id : windows_.keys()) finishBringBack(id);
}

QPoint PiPController::placement(const QRect& visible, const QSize& frame) {
  return {visible.x() + visible.width() - kEdgeInset - frame.width(),
          visible.y() + visible.height() - kEdgeInset - frame.height()};
}

void PiPController::popOut(const QUuid& panelID) {
  // A second request before the first window is up would orphan that window.
  if (windows_.contains(panelID) || model_.pipPanelIDs().contains(panelID)) return;
  if (!surfaces_.existingSession(panelID)) return;
  QSet<QUuid> away = model_.pipPanelIDs();
  away.insert(panelID);
  model_.setPipPanelIDs(away);
  QMetaObject::invokeMethod(this, [this, panelID] { present(panelID); }, Qt::QueuedConnection);
}

void PiPController::present(const QUuid& panelID) {
  auto session = surfaces_.existingSession(panelID);
  if (!session || !model_.pipPanelIDs().contains(panelID)) {
    forget(panelID);  // closed or brought back before its window came
    return;
  }
  // Its find bar stays with the window it was opened in: moving, the pane leaves it closed.
  if (model_.searchPanelID() == panelID) model_.endSearch();
  auto* window = new PiPWindow([this, panelID] { finishBringBack(panelID); });
  window->setWindowTitle(session->terminal->displayTitle());  // read once
  window->setMinimumSize(kMinimumSize);
  PanelHostView* host = session->hostView();
  host->setParent(nullptr);
  window->layout()->addWidget(host);
  host->show();
  window->resize(kContentSize);
  QScreen* screen = findMainWindow() ? findMainWindow()->screen() : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  window->show();
  if (screen) window->move(placement(screen->availableGeometry(), window->frameGeometry().size()));
  windows_.insert(panelID, window);
  // Searched from here, it is searched here: the tile it left holds only a placeholder.
  SearchBarView::follow(model_, window, panelID, true);
  window->raise();
  window->activateWindow();
  host->setFocus();
  session->syncSize();
}

void PiPController::bringBack(const QUuid& panelID) {
  if (windows_.value(panelID)) {
    finishBringBack(panelID);  // which hides it, once it has seen whether it had the keys
  } else {
    forget(panelID);
  }
}

void PiPController::finishBringBack(const QUuid& panelID) {
  bool hadKeys = false;
  if (QPointer<QWidget> window = windows_.take(panelID)) {
    hadKeys = window->isActiveWindow();
    if (model_.searchPanelID() == panelID) model_.endSearch();
    // The view goes back to its tile; the window goes without it.
    if (auto session = surfaces_.existingSession(panelID); session && session->hostView()) {
      session->hostView()->hide();
      session->hostView()->setParent(nullptr);
    }
    window->hide();
    window->deleteLater();
  }
  forget(panelID);
  // Without a window manager no window would have the keys once this one went: what was typed
  // next, and a second Super+W, reached nothing.
  if (!hadKeys) return;
  if (QWidget* main = findMainWindow(); main && main->isVisible()) main->activateWindow();
}

void PiPController::forget(const QUuid& panelID) {
  if (!model_.pipPanelIDs().contains(panelID)) return;
  QSet<QUuid> away = model_.pipPanelIDs();
  away.remove(panelID);
  model_.setPipPanelIDs(away);
}

}  // namespace orvanel
