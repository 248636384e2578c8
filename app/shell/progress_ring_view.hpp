// A terminal's progress as a small ring: a faint track and an arc from the top, clockwise, red for
// an error; a spinner while the end is not known.
#pragma once

#include <QColor>
#include <QVariantAnimation>
#include <QWidget>

#include "model/app_model.hpp"

namespace orvanel {

class ProgressRingView final : public QWidget {
 public:
  static constexpr int kRingSize = 12;
  static constexpr int kSpinnerSize = 16;
  static constexpr int kAnimationMs = 200;

  ProgressRingView(TerminalProgress progress, QColor tint, QWidget* parent = nullptr);
  void setProgress(TerminalProgress progress);
  const TerminalProgress& progress() const { return progress_; }
  void setTint(QColor tint);
  const QColor& tint() const { return tint_; }
  // For tests and still pictures: no easing, no spinning.
  void finishAnimations();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TerminalProgress progress_;
  QColor tint_;
  double shown_ = 0;  // the value drawn, eased towards progress_.value
  QVariantAnimation ease_;
  QVariantAnimation spin_;
};

}  // namespace orvanel
