#include "shell/quit_panel.hpp"

#include <QApplication>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

namespace orvanel {

namespace {

constexpr int kPadding = 28;
constexpr int kIconSize = 64;
constexpr int kButtonHeight = 44;

// Inter when installed (the metrics the panel's sizes were made for), else the app's font.
QFont uiFont(int pixels, QFont::Weight weight) {
  QFont f = QApplication::font();
  f.setFamilies({QStringLiteral("Inter"), f.family()});
  f.setPixelSize(pixels);
  f.setWeight(weight);
  return f;
}

QColor white(double alpha) { return QColor::fromRgbF(1, 1, 1, static_cast<float>(alpha)); }

// The key cap beside a button title: a name ("ESC") or the return arrow.
QSize keycapSize(const QString& keycap) {
  if (keycap.isEmpty()) return {};
  if (keycap == QLatin1String("return")) return {12 + 12, 20};
  return {QFontMetrics(uiFont(11, QFont::Bold)).horizontalAdvance(keycap) + 12, 20};
}

void paintKeycap(QPainter& p, const QRect& r, const QString& keycap) {
  p.setPen(Qt::NoPen);
  p.setBrush(white(0.14));
  p.drawRoundedRect(r, 5, 5);
  p.setPen(QPen(white(0.8), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  if (keycap == QLatin1String("return")) {
    const QPointF c = QRectF(r).center();
    p.drawPolyline(QPolygonF({c + QPointF(4, -4), c + QPointF(4, 1), c + QPointF(-4, 1)}));
    p.drawPolyline(QPolygonF({c + QPointF(-2, -2), c + QPointF(-4, 1), c + QPointF(-2, 4)}));
    return;
  }
  p.setFont(uiFont(11, QFont::Bold));
  p.drawText(r, Qt::AlignCenter, keycap);
}

}  // namespace

DialogButton::DialogButton(const QString& title, QColor fill, QString keycap, QWidget* parent)
    : QAbstractButton(parent), fill_(fill), keycap_(std::move(keycap)) {
  setText(title);
  setFocusPolicy(Qt::NoFocus);  // the panel answers Escape and Return itself
  setAttribute(Qt::WA_Hover);
  setFixedSize(sizeHint());
}

void DialogButton::setFontPixels(int pixels) {
  fontPixels_ = pixels;
  setFixedSize(sizeHint());
  update();
}

QSize DialogButton::sizeHint() const {
  int w = QFontMetrics(uiFont(fontPixels_, QFont::DemiBold)).horizontalAdvance(text()) + 2 * 16;
  if (!keycap_.isEmpty()) w += 8 + keycapSize(keycap_).width();
  return {w, kButtonHeight};
}

void DialogButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void DialogButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void DialogButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QColor fill = fill_;
  if (hovered_) {
    // Brightened by 0.06 in each channel, as the fill's opacity stays.
    fill = QColor::fromRgbF(std::min(1.0f, fill.redF() + 0.06f), std::min(1.0f, fill.greenF() + 0.06f),
                            std::min(1.0f, fill.blueF() + 0.06f), fill.alphaF());
  }
  p.setPen(QPen(white(0.1), 1));
  p.setBrush(fill);
  p.drawRoundedRect(r, 11, 11);
  p.setPen(Qt::white);
  p.setFont(uiFont(fontPixels_, QFont::DemiBold));
  const int textWidth = p.fontMetrics().horizontalAdvance(text());
  const QRect textRect(16, 0, textWidth, height());
  p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text());
  if (!keycap_.isEmpty()) {
    const QSize k = keycapSize(keycap_);
    paintKeycap(p, QRect(textRect.right() + 1 + 8, (height() - k.height()) / 2, k.width(), k.height()), keycap_);
  }
}

// ---------------------------------------------------------------------------------------------

QuitPanel::QuitPanel(std::function<void()> quit, std::function<void()> quitAndDontAsk, std::function<void()> cancel)
    : QWidget(nullptr, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      onQuit_(std::move(quit)),
      onCancel_(std::move(cancel)) {
  setObjectName(QStringLiteral("quitPanel"));
  setWindowTitle(QStringLiteral("Quit Orvanel?"));
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_DeleteOnClose);
  setFixedSize(kWidth, kHeight);
  setFocusPolicy(Qt::StrongFocus);
  // Without a compositor nothing is translucent and the corners outside the rounding showed black:
  // the window itself takes the rounded shape.
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 22, 22);
  setMask(QRegion(shape.toFillPolygon().toPolygon()));

  dontAsk_ = new DialogButton(QStringLiteral("Quit, and don't ask again"), white(0.07), {}, this);
  cancel_ = new DialogButton(QStringLiteral("Cancel"), white(0.07), QStringLiteral("ESC"), this);
  quit_ = new DialogButton(QStringLiteral("Quit"), kQuitFill, QStringLiteral("return"), this);
  connect(dontAsk_, &QAbstractButton::clicked, this, std::move(quitAndDontAsk));
  connect(cancel_, &QAbstractButton::clicked, this, [this] { onCancel_(); });
  connect(quit_, &QAbstractButton::clicked, this, [this] { onQuit_(); });

  // A wide fallback font would push the buttons over each other: their text shrinks to fit.
  constexpr int kSpacing = 10;
  const int room = kWidth - 2 * kPadding - 3 * kSpacing;
  for (int px = 14; px > 9 && dontAsk_->width() + cancel_->width() + quit_->width() > room; --px) {
    for (DialogButton* b : {dontAsk_, cancel_, quit_}) b->setFontPixels(px - 1);
  }

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(kSpacing);
  buttons->addWidget(dontAsk_);
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  buttons->addWidget(quit_);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->setSpacing(0);
  // The icon and the title are painted; this keeps their room.
  column->addSpacing(kIconSize + 18 + QFontMetrics(uiFont(24, QFont::Bold)).height());
  column->addStretch(1);
  column->addLayout(buttons);
}

void QuitPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(white(0.08), 1));
  p.setBrush(kBackground);
  p.drawRoundedRect(r, 22, 22);
  const QRect iconRect(kPadding, kPadding, kIconSize, kIconSize);
  const QIcon icon = QApplication::windowIcon();
  if (!icon.isNull()) icon.paint(&p, iconRect);
  p.setPen(Qt::white);
  p.setFont(uiFont(24, QFont::Bold));
  const QRect title(kPadding, iconRect.bottom() + 1 + 18, width() - 2 * kPadding, p.fontMetrics().height());
  p.drawText(title, Qt::AlignLeft | Qt::AlignTop, QStringLiteral("Quit Orvanel?"));
}

// The panel answers Escape and Return wherever the keyboard focus was in the app: without a
// window manager (or with one that refuses to move the focus) the panel would not become the key
// window. Only the app's own keys: the rest of the desktop keeps the keyboard.
void QuitPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  qApp->installEventFilter(this);
  QMetaObject::invokeMethod(this, [this] {
    if (isVisible()) activateWindow();
  }, Qt::QueuedConnection);
}

void QuitPanel::hideEvent(QHideEvent* event) {
  qApp->removeEventFilter(this);
  QWidget::hideEvent(event);
}

bool QuitPanel::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
  // An alert or a menu over the panel answers its own keys.
  if (QApplication::activePopupWidget()) return false;
  if (const QWidget* modal = QApplication::activeModalWidget(); modal && modal != this) return false;
  switch (static_cast<QKeyEvent*>(event)->key()) {
    case Qt::Key_Escape: onCancel_(); return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: onQuit_(); return true;
    default: return false;
  }
}

// ---------------------------------------------------------------------------------------------

AppDelegate::AppDelegate(QSettings& defaults, QObject* parent) : QObject(parent), defaults_(defaults) {
  replyToTerminate = [](bool quit) {
    if (quit) QCoreApplication::quit();
  };
}

AppDelegate::~AppDelegate() { delete quitPanel_.data(); }

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate() {
  if (defaults_.value(QStringLiteral("updaterRelaunch")).toBool()) {
    defaults_.remove(QStringLiteral("updaterRelaunch"));
    return TerminateReply::now;
  }
  if (defaults_.value(QStringLiteral("quitWithoutConfirming")).toBool()) return TerminateReply::now;
  showQuitPanel();
  return TerminateReply::later;
}

void AppDelegate::requestQuit() {
  if (applicationShouldTerminate() == TerminateReply::now) replyToTerminate(true);
}

void AppDelegate::answer(bool quit) {
  if (quitPanel_) {
    quitPanel_->hide();
    quitPanel_->deleteLater();
    quitPanel_.clear();
  }
  // Cancelled: the window that had the keyboard has it again, also one that left the screen
  // when the panel took the keyboard from it (the quick terminal hides as it loses it).
  if (!quit && activeBefore_) {
    if (activeBefore_->isHidden() && steppedAside_) activeBefore_->show();
    if (activeBefore_->isVisible()) {
      activeBefore_->raise();
      activeBefore_->activateWindow();
    }
  }
  if (activeBefore_) activeBefore_->removeEventFilter(this);
  steppedAside_ = false;
  if (replyToTerminate) replyToTerminate(quit);
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
  // Hidden while no other window of the app has had the keyboard since the panel came: it went
  // because of the panel, not because the user closed it or went elsewhere.
  if (watched == activeBefore_ && event->type() == QEvent::Hide && quitPanel_) {
    const QWidget* active = QApplication::activeWindow();
    steppedAside_ = !active || active == quitPanel_;
  }
  return false;
}

void AppDelegate::showQuitPanel() {
  if (quitPanel_) {
    quitPanel_->raise();
    quitPanel_->activateWindow();
    return;
  }
  activeBefore_ = QApplication::activeWindow();
  steppedAside_ = false;
  if (activeBefore_) activeBefore_->installEventFilter(this);
  QPointer<AppDelegate> self(this);
  auto panel = new QuitPanel(
      [self] { if (self) self->answer(true); },
      [self] {
        if (!self) return;
        self->defaults_.setValue(QStringLiteral("quitWithoutConfirming"), true);
        self->answer(true);
      },
      [self] { if (self) self->answer(false); });
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    panel->move(area.x() + (area.width() - QuitPanel::kWidth) / 2, area.y() + (area.height() - QuitPanel::kHeight) / 2);
  }
  quitPanel_ = panel;
  panel->show();
  panel->raise();
}

}  // namespace orvanel
