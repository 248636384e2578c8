// A colour scheme: sixteen ANSI colours, foreground, background, cursor and selection colours,
// kept as the hex texts the settings store.
#pragma once

#include <QColor>
#include <QString>

#include <array>
#include <cstdint>

namespace orvanel {

enum class SchemeSource { builtin, custom, imported };

struct ColorScheme {
  QString name;
  bool isDark = true;
  std::array<QString, 16> ansi;
  QString foreground;
  QString background;
  QString cursor;
  QString selectionBackground;
  QString selectionForeground;
  SchemeSource source = SchemeSource::builtin;

  bool operator==(const ColorScheme&) const = default;

  // Hex text to 0xRRGGBB: white space trimmed, one leading '#' dropped; 0 when empty or not hex.
  static uint32_t parse(const QString& hex);
  // The scheme "Kel", first of the prebuilt list.
  static const ColorScheme& kel();
  // An sRGB colour of the packed value, alpha 1.
  static QColor color(uint32_t packed);
  static QColor color(const QString& hex) { return color(parse(hex)); }
};

}  // namespace orvanel
