#include "appearance/color_scheme.hpp"

namespace orvanel {

uint32_t ColorScheme::parse(const QString& hex) {
  QString text = hex.trimmed();
  if (text.startsWith(QLatin1Char('#'))) text.remove(0, 1);
  if (text.isEmpty()) return 0;
  bool ok = false;
  const qulonglong value = text.toULongLong(&ok, 16);
  return ok ? static_cast<uint32_t>(value) : 0;
}

const ColorScheme& ColorScheme::kel() {
  static const ColorScheme scheme{
      QStringLiteral("Kel"),
      true,
      {QStringLiteral("#393a3d"), QStringLiteral("#ff1261"), QStringLiteral("#2ad947"), QStringLiteral("#fcba28"),
       QStringLiteral("#2d9aff"), QStringLiteral("#dd30ff"), QStringLiteral("#17d5df"), QStringLiteral("#e7e7e7"),
       QStringLiteral("#6b6b6b"), QStringLiteral("#c55555"), QStringLiteral("#aac474"), QStringLiteral("#feca88"),
       QStringLiteral("#82b8c8"), QStringLiteral("#c28cb8"), QStringLiteral("#93d3c3"), QStringLiteral("#f8f8f8")},
      QStringLiteral("#ffffff"),
      QStringLiteral("#0f0d0e"),
      QStringLiteral("#f712ff"),
      QStringLiteral("#1c191a"),
      QStringLiteral("#44c9f0"),
      SchemeSource::builtin,
  };
  return scheme;
}

QColor ColorScheme::color(uint32_t packed) {
  return QColor::fromRgb((packed >> 16) & 0xff, (packed >> 8) & 0xff, packed & 0xff);
}

}  // namespace orvanel
