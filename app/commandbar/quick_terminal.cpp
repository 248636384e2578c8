/*
 * Shows one terminal pane in a small frameless window that the controller creates on first use and
 * afterwards only hides and shows. The hot key, the close button and loss of activation all lead
 * to the controller's toggle() or hide(). The pane's host view is only lent to the window: it must
 * be released before the window is destroyed, or Qt would delete it as a child. When the session
 * closes, panel and terminal are dropped together, and the next show() builds a new pair.
 */
#include "commandbar/quick_terminal.hpp"

#include <QAbstractButton>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWindow>

#include "model/app_model.hpp"
#include "pane/panel_session.hpp"
#include "platform/app_build.hpp"
#include "platform/main_window_lookup.hpp"
#include "window/chrome_theme.hpp"

namespace orvanel {

using ChromeTheme::faded;

namespace {

constexpr uint32_t kKeysymT = 0x74;

class CloseButton final : public QAbstractButton {
 public:
  CloseButton(QColor text, QWidget* parent) : QAbstractButton(parent), text_(text) {
    setFixedSize(18, 18);
    setAccessibleName(QStringLiteral("Close Quick Terminal"));
    // A click here must not take the keyboard focus from the pane.
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(0, 0, 0, hovered_ ? 0.12f : 0.0001f));
    p.drawRoundedRect(QRectF(rect()), 5, 5);
    ChromeTheme::paintIcon(p, QStringLiteral("xmark"), QRectF(rect()), 9, faded(text_, hovered_ ? 0.95 : 0.5));
  }
  void enterEvent(QEnterEvent*) override {
    hovered_ = true;
    update();
  }
  void leaveEvent(QEvent*) override {
    hovered_ = false;
    update();
  }

 private:
  QColor text_;
  bool hovered_ = false;
};

QPainterPath outline(const QRectF& rect) {
  QPainterPath path;
  path.addRoundedRect(rect, QuickTerminalView::kRadius, QuickTerminalView::kRadius);
  return path;
}

}  // namespace

QuickTerminalView::QuickTerminalView(PanelHostView* host, QColor chrome, QColor text, QColor border,
                                     std::function<void()> onClose)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      host_(host), chrome_(chrome), text_(text), border_(border), close_(new CloseButton(text, this)) {
  setObjectName(QStringLiteral("quickTerminal"));
  setWindowTitle(QuickTerminalController::kName);
  setAttribute(Qt::WA_TranslucentBackground);
  // close_ is stored as a plain QWidget, so the cast is needed to reach the clicked signal.
  connect(static_cast<QAbstractButton*>(close_), &QAbstractButton::clicked, this, [onClose] { onClose(); });
  host->setParent(this);
  resize(kWidth, kHeight);
  // Reparenting leaves a widget hidden, so it needs its own show().
  host->show();
}

PanelHostView* QuickTerminalView::host() const { return static_cast<PanelHostView*>(host_.data()); }

// Does nothing on a second call, or when the host view is already gone, since host_ is a QPointer.
void QuickTerminalView::releaseHost() {
  if (!host_) return;
  host_->hide();
  host_->setParent(nullptr);
  host_ = nullptr;
}

void QuickTerminalView::resizeEvent(QResizeEvent*) {
  // At the default size this puts the 18-pixel button at x = 760 - 12 - 18 = 730, y = (32 - 18) /
  // 2 = 7.
  close_->move(width() - 12 - close_->width(), (kHeaderHeight - close_->height()) / 2);
  // Leaves one pixel free at the left, right and bottom for the border; at 760 by 420 the pane
  // gets 758 by 387.
  if (host_) host_->setGeometry(1, kHeaderHeight, width() - 2, height() - kHeaderHeight - 1);
  // Without a compositor nothing is translucent: the window itself takes the rounded shape.
  setMask(QRegion(outline(QRectF(rect())).toFillPolygon().toPolygon()));
}

void QuickTerminalView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPainterPath shape = outline(QRectF(rect()));
  p.setClipPath(shape);
  p.fillRect(rect(), chrome_);
  ChromeTheme::paintGrain(p, QRect(0, 0, width(), kHeaderHeight), 0.05);
  // The clip is lifted so that it cannot trim the border drawn last.
  p.setClipping(false);
  ChromeTheme::paintIcon(p, QStringLiteral("bolt.fill"), QRectF(12, 0, 10, kHeaderHeight), 10, faded(text_, 0.55));
  p.setFont(ChromeTheme::uiFont(12, QFont::DemiBold));
  p.setPen(faded(text_, 0.75));
  p.drawText(QRect(12 + 10 + 8, 0, width(), kHeaderHeight), Qt::AlignVCenter | Qt::AlignLeft,
             QuickTerminalController::kName);
  p.setPen(QPen(faded(border_, 0.9), 1));
  p.setBrush(Qt::NoBrush);
  // The half-pixel inset centres the one-pixel pen on the outermost pixels instead of straddling
  // the window's edge.
  p.drawPath(outline(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5)));
}

bool QuickTerminalView::event(QEvent* event) {
  switch (event->type()) {
    // Clicking anywhere else hides it; its shell keeps running.
    case QEvent::WindowDeactivate:
      // Empty until the controller sets it, which happens after construction.
      if (onDeactivate_) onDeactivate_();
      break;
    // The background moves the panel.
    case QEvent::MouseButtonPress:
      // Only presses that no child widget has accepted arrive here. The native window handle does
      // not exist before the window is first created.
      if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && windowHandle()) {
        windowHandle()->startSystemMove();
        return true;
      }
      break;
    default: break;
  }
  return QWidget::event(event);
}

// ---------------------------------------------------------------------------------------------

QuickTerminalController::QuickTerminalController(AppModel& model, SurfaceRegistry& surfaces, bool withHotKey)
    : model_(model), surfaces_(surfaces) {
  if (!withHotKey) return;
  unsigned modifiers = GlobalHotKey::alt | GlobalHotKey::super;
  // The extra modifier makes a different chord, so both builds can hold their grabs at the same
  // time.
  if (AppBuild::isCanary()) modifiers |= GlobalHotKey::control;
  hotKey_ = std::make_unique<GlobalHotKey>(kKeysymT, modifiers, this, [this] { toggle(); });
}

QuickTerminalController::~QuickTerminalController() {
  // The grab ends first, so no key press can reach a controller that is being torn down.
  hotKey_.reset();
  if (panel_) {
    panel_->releaseHost();
    delete panel_.data();
  }
}

// A 760-wide panel on a 1920 by 1080 area at the origin lands at x = 580, y = 130 (129.6 rounded).
QPoint QuickTerminalController::placement(const QRect& visible, const QSize& size) {
  return {visible.x() + (visible.width() - size.width()) / 2,
          visible.y() + qRound(kTopShare * visible.height())};
}

// panel_ and terminal_ are created together here and cleared together in handleClosedSession(), so
// an existing panel keeps its running shell.
QuickTerminalView* QuickTerminalController::ensurePanel() {
  if (panel_) return panel_;
  terminal_ = std::make_shared<TerminalItem>(kName);
  auto session = surfaces_.session(terminal_->focusedPanelID(), terminal_);
  // The colours are taken once, now.
  panel_ = new QuickTerminalView(session->hostView(), model_.chromeColor(), ChromeTheme::textAt(model_.textColor()),
                                 model_.borderColor(), [this] { hide(); });
  panel_->onDeactivate_ = [this] { hide(); };
  return panel_;
}

void QuickTerminalController::show() {
  QuickTerminalView* panel = ensurePanel();
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  // Placed anew every time, also after the user moved it.
  if (screen) panel->move(placement(screen->availableGeometry(), panel->size()));
  // Hiding the app minimises its windows; show() alone would leave this one minimised.
  panel->setWindowState(panel->windowState() & ~Qt::WindowMinimized);
  panel->show();
  panel->raise();
  panel->activateWindow();
  if (PanelHostView* host = panel->host()) host->setFocus();
}

void QuickTerminalController::hide() {
  if (!panel_) return;
  // Read before hiding, because a hidden window no longer counts as the active one.
  const bool hadKeys = panel_->isActiveWindow();
  panel_->hide();
  // Without a window manager nothing would take the keyboard over: the pane under the pointer
  // still got the keys, but with no active window the menu's chords (Super+Q) were dead.
  if (!hadKeys) return;
  if (QWidget* main = findMainWindow(); main && main->isVisible()) main->activateWindow();
}

void QuickTerminalController::toggle() {
  if (isVisible()) {
    hide();
  } else {
    show();
  }
}

bool QuickTerminalController::isKey() const { return panel_ && panel_->isActiveWindow(); }
// A panel minimised with the rest of the app is not on screen: the toggle shows it.
bool QuickTerminalController::isVisible() const { return panel_ && panel_->isVisible() && !panel_->isMinimized(); }

// Compares by address: any terminal but our own is refused with false and left untouched.
bool QuickTerminalController::handleClosedSession(const TerminalItem& terminal, const QUuid& panelID) {
  if (!terminal_ || terminal_.get() != &terminal) return false;
  model_.setAgentInfo(std::nullopt, panelID);
  if (auto session = surfaces_.take(panelID)) session->shutdown();
  if (panel_) {
    // Runs while panel_ is still set, since hide() returns early without it and would not pass the
    // keyboard to the main window.
    hide();
    panel_->releaseHost();
    // Deferred, so an event handler of the panel that is still running does not lose its object.
    panel_->deleteLater();
  }
  // Until the deferred deletion runs, the QPointer would still find the old panel, and
  // ensurePanel() would return it without a pane.
  panel_ = nullptr;
  // `terminal` refers to this same object, which may be destroyed here, so it must not be read
  // afterwards.
  terminal_.reset();
  return true;
}

}  // namespace orvanel
