// The small capsule in the main window that shows the updater's state and offers what fits it.
#pragma once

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
  UpdatePillView(Updater& updater, QWidget* parent);

 private:
  void refresh();
  Updater& updater_;
};

}  // namespace orvanel
