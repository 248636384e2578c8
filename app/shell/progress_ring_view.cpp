/*
 * Draws progress as a ring, or as a turning arc in state 3. Two animations drive repaints: ease_
 * moves shown_ towards the reported value, while spin_ supplies the spinner's angle. setProgress
 * picks which of them run, and paintEvent reads their results together with progress_ and tint_.
 */
#include "shell/progress_ring_view.hpp"

#include <QPainter>

namespace orvanel {

ProgressRingView::ProgressRingView(TerminalProgress progress, QColor tint, QWidget* parent)
    : QWidget(parent), progress_(progress), tint_(tint), shown_(progress.value) {
  ease_.setDuration(kAnimationMs);
  ease_.setEasingCurve(QEasingCurve::OutCubic);
  connect(&ease_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    shown_ = v.toDouble();
    update();
  });
  spin_.setStartValue(0.0);
  spin_.setEndValue(360.0);
  spin_.setDuration(1000);
  spin_.setLoopCount(-1);
  connect(&spin_, &QVariantAnimation::valueChanged, this, [this] { update(); });
  // progress_ already holds this value, so the call sets the size and may start the spinner, but
  // eases nothing.
  setProgress(progress);
  ease_.stop();
  shown_ = progress.value;
}

void ProgressRingView::setProgress(TerminalProgress progress) {
  const bool indeterminate = progress.state == 3;
  setFixedSize(indeterminate ? QSize(kSpinnerSize, kSpinnerSize) : QSize(kRingSize, kRingSize));
  if (indeterminate && spin_.state() != QAbstractAnimation::Running) spin_.start();
  if (!indeterminate) spin_.stop();
  if (progress.value != progress_.value) {
    ease_.stop();
    // Starts from what is drawn, so a change midway doesn't jump: at 45 on the way to 60, a report
    // of 80 eases from 45 to 80.
    ease_.setStartValue(shown_);
    ease_.setEndValue(static_cast<double>(progress.value));
    ease_.start();
  }
  progress_ = progress;
  update();
}

void ProgressRingView::setTint(QColor tint) {
  if (tint == tint_) return;
  tint_ = tint;
  update();
}

void ProgressRingView::finishAnimations() {
  ease_.stop();
  spin_.stop();
  shown_ = progress_.value;
  update();
}

void ProgressRingView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF circle = QRectF(rect()).adjusted(1, 1, -1, -1);  // the 2-px line inside the frame
  if (progress_.state == 3) {
    // A quarter arc going round, scaled like a small spinner.
    const QRectF small = QRectF(rect()).adjusted(3, 3, -3, -3);
    p.setPen(QPen(tint_, 1.6, Qt::SolidLine, Qt::RoundCap));
    // Qt measures from three o'clock, counter-clockwise, so subtracting turns the arc clockwise: 0
    // starts it at the top, 90 at three o'clock.
    const int start = static_cast<int>(90 - spin_.currentValue().toDouble());
    p.drawArc(small, start * 16, -270 * 16);
    return;
  }
  QColor track = tint_;
  track.setAlphaF(0.25f);
  p.setPen(QPen(track, 2, Qt::SolidLine, Qt::FlatCap));
  p.drawEllipse(circle);
  // Values outside 0 to 100 are clamped. For example, 25 gives 0.25, a span of 1440 sixteenths of
  // a degree.
  const double fraction = std::clamp(shown_ / 100.0, 0.0, 1.0);
  if (fraction <= 0) return;
  p.setPen(QPen(progress_.state == 2 ? QColor(Qt::red) : tint_, 2, Qt::SolidLine, Qt::RoundCap));
  // From the top, clockwise (Qt's angles turn counter-clockwise).
  p.drawArc(circle, 90 * 16, -static_cast<int>(std::lround(fraction * 360 * 16)));
}

}  // namespace orvanel
