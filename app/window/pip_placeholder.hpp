// What a tile shows while its pane floats in a window of its own: "In Picture in Picture" and a
// "Bring Back" button that returns the pane through the model's floating panes.
#pragma once

#include <QUuid>
#include <QWidget>

namespace orvanel {

class AppModel;

class PiPPlaceholder final : public QWidget {
 public:
  PiPPlaceholder(AppModel& model, const QUuid& panelID, QWidget* tile);
  QWidget* bringBackButton() const { return button_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();
  QWidget* button_;
};

}  // namespace orvanel
