#include "platform/window_frame.hpp"

#include <QDataStream>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <optional>

namespace orvanel {

namespace {

struct SavedPlace {
  QRect frame;
  QRect geometry;
};

// The frame and the window's own rectangle, from the layout QWidget::saveGeometry writes (the
// rectangle itself only from version 3 on, Qt 5.14 and later).
std::optional<SavedPlace> savedPlace(const QByteArray& saved) {
  constexpr quint32 kMagic = 0x1D9D0CB;
  QDataStream in(saved);
  in.setVersion(QDataStream::Qt_4_0);
  quint32 magic = 0;
  quint16 major = 0;
  quint16 minor = 0;
  in >> magic >> major >> minor;
  if (magic != kMagic || major < 3) return std::nullopt;
  SavedPlace place;
  QRect normal;
  qint32 screen = 0;
  quint8 maximized = 0;
  quint8 fullScreen = 0;
  qint32 screenWidth = 0;
  in >> place.frame >> normal >> screen >> maximized >> fullScreen >> screenWidth >> place.geometry;
  if (in.status() != QDataStream::Ok || maximized || fullScreen || !place.geometry.isValid()) return std::nullopt;
  return place;
}

}  // namespace

bool restoreWindowFrame(QWidget& window, const QByteArray& saved) {
  if (!window.restoreGeometry(saved)) return false;
  const auto place = savedPlace(saved);
  if (!place) return true;
  // A frame wholly on a screen has its title bar, if any, on it: nothing to make room for.
  for (const QScreen* screen : QGuiApplication::screens()) {
    if (screen->availableGeometry().contains(place->frame)) {
      window.setGeometry(place->geometry);
      break;
    }
  }
  return true;
}

}  // namespace orvanel
