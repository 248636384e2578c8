#include "commandbar/picture_in_picture.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <utility>

#include "model/app_model.hpp"
#include "pane/panel_session.hpp"
#include "window/chrome_theme.hpp"

namespace orvanel {

using ChromeTheme::faded;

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

QWidget* mainWindow() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == QLatin1String("main")) return w;
  }
  return nullptr;
}

class CapsuleButton final : public QAbstractButton {
 public:
  CapsuleButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setFocusPolicy(Qt::NoFocus);
    const QFontMetrics metrics(ChromeTheme::uiFont(11, QFont::DemiBold));
    setFixedSize(metrics.horizontalAdvance(text) + 24, metrics.height() + 10);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(faded(Qt::white, 0.12));
    p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    p.setPen(faded(Qt::white, 0.85));
    p.setFont(ChromeTheme::uiFont(11, QFont::DemiBold));
    p.drawText(rect(), Qt::AlignCenter, text());
  }
};

constexpr int kIconSize = 26;
constexpr int kSpacing = 10;
constexpr int kTextHeight = 16;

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
  auto* window = new PiPWindow([this, panelID] { finishBringBack(panelID); });
  window->setWindowTitle(session->terminal->displayTitle());  // read once
  window->setMinimumSize(kMinimumSize);
  PanelHostView* host = session->hostView();
  host->setParent(nullptr);
  window->layout()->addWidget(host);
  host->show();
  window->resize(kContentSize);
  QScreen* screen = mainWindow() ? mainWindow()->screen() : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  window->show();
  if (screen) window->move(placement(screen->availableGeometry(), window->frameGeometry().size()));
  windows_.insert(panelID, window);
  window->raise();
  window->activateWindow();
  host->setFocus();
  session->syncSize();
}

void PiPController::bringBack(const QUuid& panelID) {
  if (QWidget* window = windows_.value(panelID)) {
    window->hide();
    finishBringBack(panelID);
  } else {
    forget(panelID);
  }
}

void PiPController::finishBringBack(const QUuid& panelID) {
  if (QPointer<QWidget> window = windows_.take(panelID)) {
    // The view goes back to its tile; the window goes without it.
    if (auto session = surfaces_.existingSession(panelID); session && session->hostView()) {
      session->hostView()->hide();
      session->hostView()->setParent(nullptr);
    }
    window->hide();
    window->deleteLater();
  }
  forget(panelID);
}

void PiPController::forget(const QUuid& panelID) {
  if (!model_.pipPanelIDs().contains(panelID)) return;
  QSet<QUuid> away = model_.pipPanelIDs();
  away.remove(panelID);
  model_.setPipPanelIDs(away);
}

// ---------------------------------------------------------------------------------------------

PiPPlaceholder::PiPPlaceholder(AppModel& model, const QUuid& panelID, QWidget* tile)
    : QWidget(tile), button_(new CapsuleButton(QStringLiteral("Bring Back"), this)) {
  setAccessibleName(QStringLiteral("In Picture in Picture"));
  connect(static_cast<QAbstractButton*>(button_), &QAbstractButton::clicked, this, [&model, panelID] {
    if (FloatingPanes* floating = model.floatingPanes()) floating->bringBack(panelID);
  });
  tile->installEventFilter(this);
  place();
  show();
}

void PiPPlaceholder::place() {
  setGeometry(parentWidget()->rect());
  const int column = kIconSize + kSpacing + kTextHeight + kSpacing + button_->height();
  button_->move((width() - button_->width()) / 2, (height() - column) / 2 + column - button_->height());
}

bool PiPPlaceholder::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) place();
  return false;
}

void PiPPlaceholder::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x0f, 0x0d, 0x0e));
  p.drawRoundedRect(QRectF(rect()), 12, 12);
  const int top = button_->y() - kSpacing - kTextHeight - kSpacing - kIconSize;
  ChromeTheme::paintIcon(p, QStringLiteral("pip.swap"), QRectF(0, top, width(), kIconSize), kIconSize,
                         faded(Qt::white, 0.35));
  p.setFont(ChromeTheme::uiFont(12, QFont::DemiBold));
  p.setPen(faded(Qt::white, 0.45));
  p.drawText(QRect(0, top + kIconSize + kSpacing, width(), kTextHeight), Qt::AlignCenter,
             QStringLiteral("In Picture in Picture"));
}

}  // namespace orvanel
