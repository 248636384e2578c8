/*
 * Turns an icon choice into its raw text and into the picture shown for it. The same text forms
 * the PNG's name, so changing one of these strings changes both which texts are recognised and
 * which file is loaded. In a canary build even a null image goes on to the badge step, which finds
 * a base picture itself.
 */
#include "appearance/app_icon.hpp"

#include <QDir>
#include <QPainter>

namespace orvanel {

QString rawValue(AppIcon icon) {
  switch (icon) {
    case AppIcon::ultramarine: return QStringLiteral("ultramarine");
    case AppIcon::kel: return QStringLiteral("kel");
    case AppIcon::original: break;
  }
  return QStringLiteral("original");
}

std::optional<AppIcon> appIconFromRaw(const QString& raw) {
  for (AppIcon icon : kAllAppIcons) {
    if (raw == rawValue(icon)) return icon;
  }
  return std::nullopt;
}

QImage appIconImage(AppIcon icon, const QString& resources) {
  if (resources.isEmpty()) return {};
  return QImage(QDir(resources).filePath(QStringLiteral("icon-") + rawValue(icon) + QStringLiteral(".png")));
}

QImage badged(const QImage& image, const QString& resources) {
  constexpr int kFallbackSide = 256;
  QImage base = image.isNull() ? appIconImage(AppIcon::original, resources) : image;
  if (base.isNull()) {
    base = QImage(kFallbackSide, kFallbackSide, QImage::Format_ARGB32_Premultiplied);
    base.fill(Qt::transparent);
  }
  // QPainter cannot draw on indexed formats, which a PNG may load as. The caller's image stays
  // unchanged.
  QImage out = base.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // Sizes follow the width alone, so the disc stays round on an image that is not square. At 256
  // by 256 the diameter is 76.8 and the inset 20.48, which puts the disc's box at 158.72 on both
  // axes.
  const double w = out.width();
  const double diameter = 0.3 * w;
  const double inset = 0.08 * w;
  QPainter painter(&out);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(255, 204, 0));  // the system yellow
  painter.drawEllipse(QRectF(w - inset - diameter, out.height() - inset - diameter, diameter, diameter));
  return out;
}

QImage applicationIconImage(AppIcon icon, bool canary, const QString& resources) {
  const QImage chosen = icon == AppIcon::original ? QImage() : appIconImage(icon, resources);
  return canary ? badged(chosen, resources) : chosen;
}

}  // namespace orvanel
