// The small capsule in the main window that shows the updater's state and offers what fits it.
#pragma once

#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QString>
#include <QToolButton>

#include <functional>
#include <vector>

#include "remote/updater.hpp"

namespace orvanel {

struct UpdatePill {
  struct Item {
    QString text;
    std::function<void(Updater&)> action;  // none: a line of text only
  };
  bool shown = false;
  QString symbol, text;
  std::vector<Item> items;

  static UpdatePill of(const UpdateState& state);
  static QString tooltip() { return QStringLiteral("Orvanel update"); }
};

class UpdatePillView final : public QToolButton {
 public:
  static constexpr int kFadeMs = 200;
  UpdatePillView(Updater& updater, QWidget* parent);

 private:
  void refresh();
  // Fades in when the state leaves idle or checking and out when it returns there.
  void fade(bool in);
  Updater& updater_;
  QGraphicsOpacityEffect* opacity_;
  QPropertyAnimation* fade_;
  bool shown_ = false;
};

}  // namespace orvanel
