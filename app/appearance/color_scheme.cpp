#include "appearance/color_scheme.hpp"

#include <QJsonArray>
#include <algorithm>
#include <cctype>
#include <QJsonDocument>
#include <QJsonObject>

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

// The rest of the built-in list arrives with the theme picker.
const std::vector<ColorScheme>& ColorScheme::prebuilt() {
  static const std::vector<ColorScheme> list{kel()};
  return list;
}

namespace {

const char* const kSources[] = {"builtin", "custom", "imported"};

QJsonObject schemeObject(const ColorScheme& s) {
  QJsonArray ansi;
  for (const QString& c : s.ansi) ansi.append(c);
  return QJsonObject{
      {QStringLiteral("name"), s.name},
      {QStringLiteral("isDark"), s.isDark},
      {QStringLiteral("ansi"), ansi},
      {QStringLiteral("foreground"), s.foreground},
      {QStringLiteral("background"), s.background},
      {QStringLiteral("cursor"), s.cursor},
      {QStringLiteral("selectionBackground"), s.selectionBackground},
      {QStringLiteral("selectionForeground"), s.selectionForeground},
      {QStringLiteral("source"), QLatin1String(kSources[static_cast<int>(s.source)])},
  };
}

std::optional<ColorScheme> schemeFrom(const QJsonValue& v) {
  if (!v.isObject()) return std::nullopt;
  const QJsonObject o = v.toObject();
  ColorScheme s;
  QString* const texts[] = {&s.name, &s.foreground, &s.background, &s.cursor, &s.selectionBackground,
                            &s.selectionForeground};
  const char* const keys[] = {"name", "foreground", "background", "cursor", "selectionBackground",
                              "selectionForeground"};
  for (size_t i = 0; i < std::size(keys); ++i) {
    const QJsonValue t = o.value(QLatin1String(keys[i]));
    if (!t.isString()) return std::nullopt;
    *texts[i] = t.toString();
  }
  const QJsonValue dark = o.value(QStringLiteral("isDark"));
  const QJsonValue ansi = o.value(QStringLiteral("ansi"));
  const QJsonValue source = o.value(QStringLiteral("source"));
  if (!dark.isBool() || !ansi.isArray() || ansi.toArray().size() != 16 || !source.isString()) return std::nullopt;
  s.isDark = dark.toBool();
  for (int i = 0; i < 16; ++i) {
    if (!ansi.toArray().at(i).isString()) return std::nullopt;
    s.ansi[static_cast<size_t>(i)] = ansi.toArray().at(i).toString();
  }
  const auto found = std::find(std::begin(kSources), std::end(kSources), source.toString().toStdString());
  if (found == std::end(kSources)) return std::nullopt;
  s.source = static_cast<SchemeSource>(found - std::begin(kSources));
  return s;
}

}  // namespace

QByteArray encodeColorSchemes(const std::vector<ColorScheme>& list) {
  QJsonArray array;
  for (const ColorScheme& s : list) array.append(schemeObject(s));
  return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<std::vector<ColorScheme>> decodeColorSchemes(const QByteArray& data) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
  if (error.error != QJsonParseError::NoError || !doc.isArray()) return std::nullopt;
  std::vector<ColorScheme> out;
  for (const QJsonValue& element : doc.array()) {
    auto s = schemeFrom(element);
    if (!s) return std::nullopt;
    out.push_back(std::move(*s));
  }
  return out;
}

std::optional<QColor> colorFromHex(const QString& hex) {
  QString text = hex.trimmed();
  if (text.startsWith(QLatin1Char('#'))) text.remove(0, 1);
  if (text.size() != 6) return std::nullopt;
  for (QChar c : text) {
    if (!isxdigit(c.unicode() < 0x80 ? c.toLatin1() : 'g')) return std::nullopt;  // no sign, no "0x"
  }
  return ColorScheme::color(text.toUInt(nullptr, 16));
}

QString hexString(const QColor& color) { return color.name(QColor::HexRgb); }

QString rawValue(AppIcon icon) {
  switch (icon) {
    case AppIcon::ultramarine: return QStringLiteral("ultramarine");
    case AppIcon::kel: return QStringLiteral("kel");
    case AppIcon::original: break;
  }
  return QStringLiteral("original");
}

std::optional<AppIcon> appIconFromRaw(const QString& raw) {
  for (AppIcon icon : {AppIcon::original, AppIcon::ultramarine, AppIcon::kel}) {
    if (raw == rawValue(icon)) return icon;
  }
  return std::nullopt;
}

}  // namespace orvanel
