/*
 * Paints icons into an in-memory pixmap; the terminal mark supplies just the painting callback and
 * leaves the setup to the shared helper.
 */
#include "platform/drawn_icon.hpp"

#include <QPainter>
#include <QPixmap>

namespace orvanel {

QIcon drawnIcon(const std::function<void(QPainter&)>& paint) {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  paint(p);
  // The painter must let go of the pixmap before the icon takes it.
  p.end();
  return QIcon(pixmap);
}

QIcon terminalMark(const QColor& window, const QColor& prompt) {
  return drawnIcon([&](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(window);
    p.drawRoundedRect(QRectF(2, 5, 28, 22), 4, 4);
    p.setPen(QPen(prompt, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(8, 11), QPointF(13, 16), QPointF(8, 21)}));
    p.drawLine(QPointF(15, 21), QPointF(23, 21));
  });
}

}  // namespace orvanel
