// Picking a colour off the screen: the desktop portal's PickColor over D-Bus when a portal answers,
// else Qt's colour dialog, whose "Pick Screen Color" samples the screen.
#pragma once

#include <QColor>
#include <QObject>

#include <functional>
#include <optional>

class QWidget;

namespace orvanel {

class ColorSampler final : public QObject {
  Q_OBJECT
 public:
  using Done = std::function<void(std::optional<QColor>)>;
  explicit ColorSampler(QObject* parent = nullptr) : QObject(parent) {}
  // `done` runs once on the main thread: the picked colour, or none when the user dismissed the
  // sampler. Nothing runs when this object goes away first.
  void pick(QWidget* parent, Done done);

 private slots:
  void portalResponse(uint response, const QVariantMap& results);

 private:
  void pickWithDialog(QWidget* parent, Done done);
  Done pending_;
  QString requestPath_;
};

}  // namespace orvanel
