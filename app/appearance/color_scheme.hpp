// A colour scheme: sixteen ANSI colours, foreground, background, cursor and selection colours,
// kept as the hex texts the settings store.
#pragma once

#include <QColor>
#include <QString>

#include <QByteArray>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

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
  // The built-in schemes in picker order; "Kel" first.
  static const std::vector<ColorScheme>& prebuilt();
};

// The stored form of the user's schemes: one JSON array of objects keyed by the field names.
// Reading fails as a whole when any element is malformed.
QByteArray encodeColorSchemes(const std::vector<ColorScheme>& list);
std::optional<std::vector<ColorScheme>> decodeColorSchemes(const QByteArray& data);

// Exactly six hex digits after trimming and one optional leading '#'; anything else gives none.
std::optional<QColor> colorFromHex(const QString& hex);
// Hex text of an sRGB colour, "#rrggbb".
QString hexString(const QColor& color);

// The app's own chrome colours.
namespace Theme {
inline QColor chrome() { return QColor::fromRgbF(0.973f, 0.557f, 0.569f); }
inline QColor accentBorder() { return QColor::fromRgbF(1.0f, 0.78f, 0.8f); }
}  // namespace Theme

// The icon variants, stored by their raw text.
enum class AppIcon { original, ultramarine, kel };
QString rawValue(AppIcon icon);
// Exactly one of the raw texts; anything else (also another letter case) gives none.
std::optional<AppIcon> appIconFromRaw(const QString& raw);

}  // namespace orvanel
