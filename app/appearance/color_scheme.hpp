// A colour scheme: sixteen ANSI colours, foreground, background, cursor and selection colours,
// kept as the hex texts they were given.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace orvanel {

enum class SchemeSource { builtin, custom, imported };

struct ColorScheme {
  QString name;  // also the scheme's identity
  bool isDark = true;
  std::array<QString, 16> ansi;
  QString foreground;
  QString background;
  QString cursor;
  QString selectionBackground;
  QString selectionForeground;
  SchemeSource source = SchemeSource::builtin;

  bool operator==(const ColorScheme&) const = default;
  const QString& id() const { return name; }

  // The lenient reader, used wherever a scheme colour is drawn or measured: 0xRRGGBB, and 0
  // (black) for anything it cannot read.
  static uint32_t parse(const QString& hex);
  // WCAG 2 relative luminance of the lenient reading, 0 to 1.
  static double relativeLuminance(const QString& hex);
  // The scheme "Kel", first of the prebuilt list and the default.
  static const ColorScheme& kel();
  // The built-in schemes in picker order; "Kel" first.
  static const std::vector<ColorScheme>& prebuilt();
  // An opaque sRGB colour of the packed value.
  static QColor color(uint32_t packed);
  static QColor color(const QString& hex) { return color(parse(hex)); }

  // The 57 bytes the core takes: RGB of ANSI 0-15, foreground, background, cursor, read leniently.
  using EngineColors = std::array<uint8_t, 57>;
  EngineColors engineColors() const;
};

// The stored text of a scheme's source, and back; none for any other text.
QString rawValue(SchemeSource source);
std::optional<SchemeSource> schemeSourceFromRaw(const QString& raw);

// The stored form of the user's schemes: one compact JSON array of objects keyed by field name.
QByteArray encodeColorSchemes(const std::vector<ColorScheme>& list);

// What a stored list gave: the records that decoded, in order, and whether anything was left
// behind (a malformed document or a record that failed).
struct DecodedSchemes {
  std::vector<ColorScheme> schemes;
  bool complete = true;
};
DecodedSchemes decodeColorSchemes(const QByteArray& data);

// The strict reader, used by views: exactly six hex digits after the trim and one leading '#';
// anything else gives none.
std::optional<QColor> colorFromHex(const QString& hex);
// "#RRGGBB" in upper case, each sRGB component times 255 truncated; empty for an invalid colour.
QString hexString(const QColor& color);
// "#rrggbb" in lower case, each sRGB component times 255 rounded; empty for an invalid colour.
QString kelHex(const QColor& color);

// The app's own chrome colours.
namespace Theme {
inline QColor chrome() { return QColor::fromRgbF(0.973f, 0.557f, 0.569f); }
inline QColor accentBorder() { return QColor::fromRgbF(1.0f, 0.78f, 0.8f); }
}  // namespace Theme

}  // namespace orvanel
