/*
 * Paints the small sidebar indicators and keeps their size and visibility in step with what they
 * show. AgentStateDot paints the working dot itself and leaves the blocked state to a child
 * PulsingDot. WatcherBadge reads the model afresh for its visibility, size, painting and menu,
 * while WorktreeStatusBadge draws the status last handed to it. The size hints and the paint code
 * use the same widths, so a change to one needs the matching change in the other.
 */
#include "agents/agent_indicators.hpp"

#include <QContextMenuEvent>
#include <QEasingCurve>
#include <QHelpEvent>
#include <QFontMetrics>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QSequentialAnimationGroup>
#include <QToolTip>
#include <QVariantAnimation>

#include <algorithm>

#include "model/app_model.hpp"

namespace orvanel {

namespace {

// The usual ease-in-ease-out curve.
QEasingCurve easeInOut() {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  // The two control points shape the curve; the last point has to be (1, 1), where an easing curve
  // ends.
  curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
  return curve;
}

// The offsets count from the origin, which suits a widget's own rect(). A 20 by 14 rectangle gives
// a circle of 14 at (3, 0).
QRectF centredCircle(const QRect& r) {
  const double side = std::min(r.width(), r.height());
  return QRectF((r.width() - side) / 2.0, (r.height() - side) / 2.0, side, side);
}

// Draws with the painter's current pen, whose colour also serves as the fill, so the caller sets
// the pen first.
void drawEye(QPainter& p, const QRectF& box, bool filled) {
  QPainterPath lids;
  const QPointF left(box.left(), box.center().y()), right(box.right(), box.center().y());
  lids.moveTo(left);
  // A quadratic curve rises only halfway to its control point, so the point lies outside the box.
  // For a box 8 high it is 6.8 from the centre line, and the lid peaks at 3.4, still inside the
  // box.
  lids.quadTo(QPointF(box.center().x(), box.top() - box.height() * 0.35), right);
  lids.quadTo(QPointF(box.center().x(), box.bottom() + box.height() * 0.35), left);
  const double pupil = box.height() * 0.42;
  const QRectF iris(box.center().x() - pupil / 2, box.center().y() - pupil / 2, pupil, pupil);
  if (filled) {
    // The hole is 1 larger than the iris on each side and the pupil drawn afterwards 0.8 smaller,
    // which leaves a clear ring between the pupil and the filled eye.
    QPainterPath eye = lids.subtracted([&] {
      QPainterPath hole;
      hole.addEllipse(iris.adjusted(-1, -1, 1, 1));
      return hole;
    }());
    p.fillPath(eye, p.pen().color());
    p.setBrush(p.pen().color());
    p.drawEllipse(iris.adjusted(0.8, 0.8, -0.8, -0.8));
  } else {
    p.setBrush(Qt::NoBrush);
    p.drawPath(lids);
    p.drawEllipse(iris);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

PulsingDot::PulsingDot(const QColor& color, QWidget* parent)
    : QWidget(parent), color_(color), pulse_(new QSequentialAnimationGroup(this)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // The two halves run one after the other, fading out and then in, so a full cycle takes 1400 ms.
  // Each half starts at the value where the other ends, which keeps the loop free of jumps.
  for (auto [from, to] : {std::pair{1.0, 0.3}, std::pair{0.3, 1.0}}) {
    auto* half = new QVariantAnimation(pulse_);
    half->setStartValue(from);
    half->setEndValue(to);
    half->setDuration(kHalfCycleMs);
    half->setEasingCurve(easeInOut());
    connect(half, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      opacity_ = v.toDouble();
      update();
    });
    pulse_->addAnimation(half);
  }
  // A loop count of -1 repeats until the group is destroyed with the widget that owns it.
  pulse_->setLoopCount(-1);
  pulse_->start();
}

void PulsingDot::setColor(const QColor& color) {
  color_ = color;
  update();
}

void PulsingDot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(opacity_);
  p.setPen(Qt::NoPen);
  p.setBrush(color_);
  p.drawEllipse(centredCircle(rect()));
}

// ---------------------------------------------------------------------------------------------

QColor AgentStateDot::workingColor() { return QColor::fromRgbF(0.27f, 0.79f, 0.94f, 0.75f); }
QColor AgentStateDot::blockedColor() { return QColor::fromRgbF(1.0f, 0.62f, 0.16f); }

AgentStateDot::AgentStateDot(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

void AgentStateDot::setState(AgentState state) {
  // Repeated reports of the same state stop here, so a pulse under way is not restarted. Past this
  // point pulse_ exists exactly while the state is blocked.
  if (state == state_) return;
  state_ = state;
  if (state == AgentState::blocked && !pulse_) {
    pulse_ = new PulsingDot(blockedColor(), this);
    // The new child missed the resize events that came before it, so it is placed by hand; the
    // handler does not use its event, hence the null.
    resizeEvent(nullptr);
    // A child added to a parent that is already visible stays hidden until it is shown.
    pulse_->show();
  } else if (state != AgentState::blocked && pulse_) {
    delete pulse_;
    pulse_ = nullptr;
  }
  update();
}

void AgentStateDot::resizeEvent(QResizeEvent*) {
  if (!pulse_) return;
  const int side = 7;
  pulse_->setGeometry((width() - side) / 2, (height() - side) / 2, side, side);
}

void AgentStateDot::paintEvent(QPaintEvent*) {
  // The blocked state is painted by the child, and the remaining states leave the widget empty.
  if (state_ != AgentState::working) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(workingColor());
  p.drawEllipse(QRectF((width() - 6) / 2.0, (height() - 6) / 2.0, 6, 6));
}

// ---------------------------------------------------------------------------------------------

WatcherBadge::WatcherBadge(AppModel& model, QUuid terminalID, QColor tint, QWidget* parent)
    : QWidget(parent), model_(model), terminalID_(terminalID), tint_(tint) {
  connect(&model_, &AppModel::watchersChanged, this, &WatcherBadge::refresh);
  refresh();
}

int WatcherBadge::total() const {
  int total = 0;
  for (const Watcher& w : model_.watchers()) {
    if (w.terminalID == terminalID_) total += w.hits;
  }
  return total;
}

void WatcherBadge::refresh() {
  const auto& all = model_.watchers();
  // Visibility depends on having a watcher, not on hits: a watcher with no hits yet still shows
  // its outlined eye.
  setVisible(std::any_of(all.begin(), all.end(), [&](const Watcher& w) { return w.terminalID == terminalID_; }));
  // The number is part of the size hint, so the layout has to ask again when the hits change, for
  // instance from 9 to 10.
  updateGeometry();
  update();
}

void WatcherBadge::setTint(const QColor& tint) {
  if (tint == tint_) return;
  tint_ = tint;
  update();
}

// Padding of 5, an eye of 13 and padding of 5 make 23 by 16 without hits. With hits, a gap of 3
// and the width of the number are added. The font must stay the one paintEvent uses.
QSize WatcherBadge::sizeHint() const {
  QFont font = this->font();
  font.setPixelSize(10);
  font.setBold(true);
  const int n = total();
  const int number = n > 0 ? 3 + QFontMetrics(font).horizontalAdvance(QString::number(n)) : 0;
  return {5 + 13 + number + 5, 2 + 12 + 2};
}

void WatcherBadge::paintEvent(QPaintEvent*) {
  const int n = total();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgbF(0, 0, 0, n > 0 ? 0.22f : 0.1f));
  p.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
  QColor ink = tint_;
  // Without hits the eye is drawn at half the tint's own opacity, so a tint that is already
  // translucent stays in proportion.
  if (n == 0) ink.setAlphaF(ink.alphaF() * 0.5f);
  p.setPen(QPen(ink, 1.3));
  drawEye(p, QRectF(5, height() / 2.0 - 4, 13, 8), n > 0);
  if (n > 0) {
    QFont font = this->font();
    font.setPixelSize(10);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRectF(5 + 13 + 3, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, QString::number(n));
  }
}

QMenu* WatcherBadge::buildMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  for (const Watcher& w : model_.watchers()) {
    if (w.terminalID != terminalID_) continue;
    // The action keeps the identifier rather than a reference to the watcher, because the model's
    // list may change while the menu is open.
    const QUuid id = w.id;
    // A pattern's "&" is no mnemonic.
    menu->addAction(QStringLiteral("Stop watching \u201C%1\u201D").arg(QString(w.pattern).replace(QLatin1Char('&'), QStringLiteral("&&"))), this,
                    [this, id] { model_.removeWatcher(id); });
  }
  if (total() > 0) {
    menu->addSeparator();
    menu->addAction(QStringLiteral("Clear Hits"), this, [this] { model_.clearWatcherHits(terminalID_); });
  }
  return menu;
}

void WatcherBadge::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = buildMenu(this);
  // popup() returns at once and each opening builds a new menu, so the menu has to delete itself
  // when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

// ---------------------------------------------------------------------------------------------

namespace {
constexpr int kArrowWidth = 7;  // an 8-point bold arrow
constexpr int kArrowGap = 1;
}  // namespace

WorktreeStatusBadge::WorktreeStatusBadge(QColor tint, QWidget* parent) : QWidget(parent), tint_(tint) {}

void WorktreeStatusBadge::setStatus(const WorktreeStatus& status) {
  if (status == status_) return;
  status_ = status;
  // A count that appears, vanishes or gains a digit changes the size hint, so the layout is told
  // as well as the painter.
  updateGeometry();
  update();
}

void WorktreeStatusBadge::setTint(const QColor& tint) {
  tint_ = tint;
  update();
}

QFont WorktreeStatusBadge::countFont() const {
  QFont font = this->font();
  font.setPixelSize(10);
  font.setWeight(QFont::DemiBold);
  return font;
}

// A count of zero gives no part: 3 ahead and 0 behind yields the single entry (true, "3"). Both
// the size hint and the painting walk this list, which keeps them in the same order.
QList<std::pair<bool, QString>> WorktreeStatusBadge::counts() const {
  QList<std::pair<bool, QString>> parts;
  if (status_.ahead >= 1) parts.push_back({true, QString::number(status_.ahead)});
  if (status_.behind >= 1) parts.push_back({false, QString::number(status_.behind)});
  return parts;
}

// Digits take the width of the widest one, so a count changing does not shift its neighbours.
int WorktreeStatusBadge::countWidth(const QString& text) const {
  const QFontMetrics metrics(countFont());
  int digit = 0;
  for (char c = '0'; c <= '9'; ++c) digit = std::max(digit, metrics.horizontalAdvance(QLatin1Char(c)));
  return digit * static_cast<int>(text.size());
}

QSize WorktreeStatusBadge::sizeHint() const {
  int width = 0;
  int parts = 0;
  for (const auto& [up, text] : counts()) {
    width += kArrowWidth + kArrowGap + countWidth(text);
    ++parts;
  }
  if (status_.dirty) {
    width += kDot;
    ++parts;
  }
  // Gaps fall only between parts, and the max keeps an empty status at width 0. With 12 ahead,
  // uncommitted changes and digits 6 wide, the sum is 8 + 12 for the count, 5 for the dot and 5
  // for one gap, 30 in all.
  return {width + std::max(0, parts - 1) * kGap, 14};
}

QRect WorktreeStatusBadge::dotRect() const {
  if (!status_.dirty) return {};
  // The dot is placed from the size hint and not from the actual width, so it stays right after
  // the counts when the layout makes the badge wider.
  return {sizeHint().width() - kDot, (height() - kDot) / 2, kDot, kDot};
}

bool WorktreeStatusBadge::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    // The target is larger than what is drawn: a dot of 5 by 5 answers within 9 by 13.
    if (dotRect().adjusted(-2, -4, 2, 4).contains(help->pos())) {
      QToolTip::showText(help->globalPos(), dirtyHelp(), this);
    } else {
      QToolTip::hideText();
    }
    return true;
  }
  return QWidget::event(event);
}

void WorktreeStatusBadge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor ink = tint_;
  ink.setAlphaF(ink.alphaF() * 0.6f);
  const QFont font = countFont();
  const double mid = height() / 2.0;
  int x = 0;
  for (const auto& [up, text] : counts()) {
    const double cx = x + kArrowWidth / 2.0;
    const double tip = up ? mid - 4 : mid + 4;
    const double tail = up ? mid + 4 : mid - 4;
    // The barbs lie 3 back from the tip towards the tail. At height 14 an up arrow has its tip at
    // 3, barbs at 6 and tail at 11; a down arrow has its tip at 11 and barbs at 8.
    const double head = up ? 3 : -3;
    QPainterPath arrow;
    arrow.moveTo(cx, tail);
    arrow.lineTo(cx, tip);
    arrow.moveTo(cx - 3, tip + head);
    arrow.lineTo(cx, tip);
    arrow.lineTo(cx + 3, tip + head);
    p.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(arrow);
    x += kArrowWidth + kArrowGap;
    p.setFont(font);
    // Any one-character text gives the width of one digit cell, the measure the size hint
    // multiplies by the number of digits.
    const int cell = countWidth(QStringLiteral("0"));
    for (const QChar digit : text) {
      p.drawText(QRect(x, 0, cell, height()), Qt::AlignCenter, QString(digit));
      x += cell;
    }
    x += kGap;
  }
  if (status_.dirty) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(1.0f, 0.58f, 0.0f, 0.85f));  // the system orange
    p.drawEllipse(QRectF(dotRect()));
  }
}

}  // namespace orvanel
