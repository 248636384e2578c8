/*
 * Paints one chord as key caps and, while recording, filters the whole application's events to
 * catch the next one. Clicks and caught chords only call the handlers: the field changes neither
 * its shortcut nor its recording state by itself, so the owner has to answer with setShortcut()
 * and setRecording(). Recording is what the owner asked for, monitoring is whether the event
 * filter is installed; hiding the field ends the second but not the first, and showing it again
 * resumes.
 */
#include "settings/shortcut_field.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QToolButton>
#include <QWindow>

#include "settings/settings_style.hpp"

namespace orvanel {

namespace {
constexpr int kMinWidth = 96;
constexpr int kCapHeight = 20;
}  // namespace

ShortcutField::ShortcutField(Handlers handlers, QWidget* parent)
    : QWidget(parent), handlers_(std::move(handlers)), remove_(new QToolButton(this)) {
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  remove_->setText(QStringLiteral("\u2715"));
  remove_->setToolTip(QStringLiteral("Remove this shortcut"));
  remove_->setAccessibleName(QStringLiteral("Remove this shortcut"));
  remove_->setAutoRaise(true);
  remove_->setFocusPolicy(Qt::NoFocus);
  remove_->setFixedSize(16, 16);
  remove_->setFont(SettingsStyle::font(10));
  remove_->hide();
  connect(remove_, &QToolButton::clicked, this, [this] {
    if (handlers_.onClear) handlers_.onClear();
  });
  setFixedHeight(kCapHeight + 8);
}

ShortcutField::~ShortcutField() { stop(); }

QSize ShortcutField::sizeHint() const {
  const QFontMetrics m(SettingsStyle::font(11, QFont::DemiBold));
  return {std::max(kMinWidth, m.horizontalAdvance(shownText()) + 16 * 4 + 24), kCapHeight + 8};
}

QString ShortcutField::shownText() const {
  if (recording_) return QStringLiteral("Press keys");
  if (shortcut_) return shortcut_->displayText();
  return QStringLiteral("None");
}

void ShortcutField::setShortcut(const std::optional<Shortcut>& shortcut) {
  if (shortcut_ == shortcut) return;
  shortcut_ = shortcut;
  updateGeometry();
  refreshRemove();
  update();
}

void ShortcutField::setRecording(bool recording) {
  if (recording_ == recording) return;
  recording_ = recording;
  if (recording) {
    start();
  } else {
    stop();
  }
  refreshRemove();
  update();
}

void ShortcutField::start() {
  // A field set to record before it is shown gets here twice, from setRecording() and from
  // showEvent(). Without this stop() the first focus connection would be overwritten but stay
  // alive, and onCancel would run twice.
  stop();
  qApp->installEventFilter(this);
  monitoring_ = true;
  // Typing meant for another window must reach it: leaving the window ends the recording.
  focusWatch_ = connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focused) {
    // A null window means that no window of the app has the focus, as when another application
    // comes to the front; recording goes on then.
    if (!monitoring_ || !focused || focused == window()->windowHandle()) return;
    if (handlers_.onCancel) handlers_.onCancel();
  });
}

void ShortcutField::stop() {
  if (!monitoring_) return;
  qApp->removeEventFilter(this);
  disconnect(focusWatch_);
  monitoring_ = false;
}

void ShortcutField::showEvent(QShowEvent*) {
  if (recording_) start();
}

void ShortcutField::hideEvent(QHideEvent*) { stop(); }

namespace {
// The width the key caps take, drawn from the right edge.
double capsWidth(const Shortcut& s) {
  const QFontMetricsF m(SettingsStyle::font(11, QFont::DemiBold));
  double w = 0;
  // Must match the cap widths and gaps in paintEvent(), or the remove button lands on the caps.
  // Labels 7 and 30 wide take (18 + 4) + (40 + 4) = 66.
  for (const QString& cap : s.display()) w += std::max(18.0, m.horizontalAdvance(cap) + 10) + 4;
  return w;
}
}  // namespace

void ShortcutField::refreshRemove() {
  remove_->setVisible(hovered_ && shortcut_ && !recording_);
  // The 6 is the right margin paintEvent() leaves. In a field 160 wide, caps taking 66 give 160 -
  // 6 - 66 = 88, and the 16-wide button goes to 72.
  const int right = width() - 6 - (shortcut_ ? static_cast<int>(capsWidth(*shortcut_)) : 0);
  remove_->move(std::max(0, right - remove_->width()), (height() - remove_->height()) / 2);
}

void ShortcutField::enterEvent(QEnterEvent*) {
  hovered_ = true;
  refreshRemove();
}

void ShortcutField::leaveEvent(QEvent*) {
  hovered_ = false;
  refreshRemove();
}

// A new chord resizes the field after the button was placed for the old one.
void ShortcutField::resizeEvent(QResizeEvent*) { refreshRemove(); }

void ShortcutField::mousePressEvent(QMouseEvent*) {
  const auto& handler = recording_ ? handlers_.onCancel : handlers_.onStart;
  if (handler) handler();
}

bool ShortcutField::eventFilter(QObject* watched, QEvent* event) {
  if (!monitoring_) return false;
  // Qt sends this before the key press itself; once it is accepted, the key comes back as an
  // ordinary KeyPress, which is recorded below.
  if (event->type() == QEvent::ShortcutOverride) {
    // No shortcut of the app may act on a key while it is being recorded.
    event->accept();
    return true;
  }
  if (event->type() != QEvent::KeyPress) return false;
  Q_UNUSED(watched);
  const auto* key = static_cast<QKeyEvent*>(event);
  // Tested before the chord and without regard to modifiers, so Escape can never be recorded.
  if (key->key() == Qt::Key_Escape) {
    if (handlers_.onCancel) handlers_.onCancel();
  } else if (const auto chord = Shortcut::from(*key)) {
    if (handlers_.onRecord) handlers_.onRecord(*chord);
  }
  // A key that makes no chord is swallowed too, and recording goes on.
  return true;
}

void ShortcutField::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor ink = palette().color(QPalette::WindowText);
  if (recording_) {
    p.setPen(QPen(SettingsStyle::accent(), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
  }
  QRectF area = QRectF(rect()).adjusted(4, 4, -6, -4);
  if (recording_ || !shortcut_) {
    p.setFont(SettingsStyle::font(11, recording_ ? QFont::Medium : QFont::Normal));
    QColor c = ink;
    c.setAlphaF(recording_ ? 0.6f : 0.35f);
    p.setPen(c);
    p.drawText(area, Qt::AlignRight | Qt::AlignVCenter, shownText());
    return;
  }
  // Key caps from the right edge leftwards.
  const QFont capFont = SettingsStyle::font(11, QFont::DemiBold);
  const QFontMetricsF m(capFont);
  p.setFont(capFont);
  const QStringList caps = shortcut_->display();
  double right = area.right();
  // Walks the caps backwards so that they read in order from the left. In a field 160 wide the
  // last cap, 40 wide, spans 114 to 154, and an 18-wide one before it spans 92 to 110.
  for (auto it = caps.crbegin(); it != caps.crend(); ++it) {
    const double w = std::max(18.0, m.horizontalAdvance(*it) + 10);
    const QRectF cap(right - w, area.center().y() - kCapHeight / 2.0, w, kCapHeight);
    QColor fill = ink, edge = ink;
    fill.setAlphaF(0.08f);
    edge.setAlphaF(0.12f);
    p.setBrush(fill);
    p.setPen(QPen(edge, 1));
    // The half-point inset keeps the one-point border inside the cap.
    p.drawRoundedRect(cap.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    p.setPen(ink);
    p.drawText(cap, Qt::AlignCenter, *it);
    right = cap.left() - 4;
  }
}

}  // namespace orvanel
