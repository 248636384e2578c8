#include "appearance/kel_theme.hpp"

#include <QHash>

#include <algorithm>

namespace orvanel::KelTheme {

namespace {

// Theme files come from other programs and hand edits, so the reader is not a TOML parser: it
// takes invalid TOML such as `background = #1e1e2e # dark`, never unquotes a key, and skips a
// line it cannot read instead of failing the file.

const char* const kBaseKeys[] = {"background", "foreground", "cursor", "selection-background", "selection-foreground"};
const char* const kAnsiKeys[] = {"black",       "red",           "green",       "yellow",
                                 "blue",        "magenta",       "cyan",        "white",
                                 "light-black", "light-red",     "light-green", "light-yellow",
                                 "light-blue",  "light-magenta", "light-cyan",  "light-white"};

bool isSpaceOrTab(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

QStringView trimSpacesAndTabs(QStringView text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isSpaceOrTab(text[begin])) ++begin;
  while (end > begin && isSpaceOrTab(text[end - 1])) --end;
  return text.mid(begin, end - begin);
}

bool isLineBreak(QChar c) {
  switch (c.unicode()) {
    case u'\n':
    case u'\r':
    case u'\v':
    case u'\f':
    case 0x85:
    case 0x2028:
    case 0x2029: return true;
    default: return false;
  }
}

// CR LF counts as one break; the empty line it would leave is skipped anyway.
QList<QStringView> splitLines(QStringView text) {
  QList<QStringView> lines;
  qsizetype start = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (!isLineBreak(text[i])) continue;
    lines.push_back(text.mid(start, i - start));
    if (text[i] == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) ++i;
    start = i + 1;
  }
  lines.push_back(text.mid(start));
  return lines;
}

bool isHexDigit(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

// One value text to "#rrggbb", or none.
std::optional<QString> normalizedHex(QStringView value) {
  QStringView text = trimSpacesAndTabs(value);
  if (!text.isEmpty() && (text[0] == QLatin1Char('\'') || text[0] == QLatin1Char('"'))) {
    const QChar quote = text[0];
    text = text.mid(1);
    const qsizetype close = text.indexOf(quote);
    if (close >= 0) text = text.first(close);
  } else {
    qsizetype end = 0;
    while (end < text.size() && !text[end].isSpace()) ++end;
    text = text.first(end);
    // An inline comment written without a space before it.
    if (const qsizetype hash = text.indexOf(QLatin1Char('#'), 1); hash > 0) text = text.first(hash);
    text = trimSpacesAndTabs(text);
  }
  if (text.startsWith(QLatin1Char('#'))) text = text.mid(1);
  if (text.size() != 6 || !std::all_of(text.begin(), text.end(), isHexDigit)) return std::nullopt;
  return QLatin1Char('#') + text.toString().toLower();
}

// Lower-case key to normalised colour, for key lines before any header or under [colors].
QHash<QString, QString> colorTable(const QString& source) {
  QStringView text(source);
  if (text.startsWith(QChar(0xFEFF))) text = text.mid(1);
  QHash<QString, QString> table;
  QStringView current;
  bool sawHeader = false;
  for (QStringView raw : splitLines(text)) {
    const QStringView line = raw.trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    if (line.startsWith(QLatin1Char('['))) {
      const qsizetype close = line.indexOf(QLatin1Char(']'));
      current = close < 0 ? QStringView() : trimSpacesAndTabs(line.mid(1, close - 1));
      sawHeader = true;
      continue;
    }
    if (sawHeader && current != QLatin1String("colors")) continue;
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (equals < 0) continue;
    const QString key = trimSpacesAndTabs(line.first(equals)).toString().toLower();
    if (auto color = normalizedHex(line.mid(equals + 1))) table.insert(key, *color);
  }
  return table;
}

// What would end a line or a TOML text early: line breaks of either kind, other control
// characters (TOML allows only the tab), and in a colour the closing quote.
bool breaksTheLine(QChar c) {
  return isLineBreak(c) || (c.unicode() < 0x20 && c != QLatin1Char('\t')) || c.unicode() == 0x7f;
}

// The written form of a stored colour: one leading '#' dropped, upper case, '#' in front. It is
// not checked, only kept from breaking the file.
QString up(const QString& stored) {
  const QStringView body = stored.startsWith(QLatin1Char('#')) ? QStringView(stored).mid(1) : QStringView(stored);
  QString out = body.toString().toUpper();
  out.removeIf([](QChar c) { return breaksTheLine(c) || c == QLatin1Char('\''); });
  return QLatin1Char('#') + out;
}

// The name on the comment line stays on that line.
QString commentText(QString name) {
  std::replace_if(name.begin(), name.end(), breaksTheLine, QLatin1Char(' '));
  return name;
}

}  // namespace

const QStringList& recognizedKeys() {
  static const QStringList keys = [] {
    QStringList out;
    for (const char* k : kBaseKeys) out << QLatin1String(k);
    for (const char* k : kAnsiKeys) out << QLatin1String(k);
    return out;
  }();
  return keys;
}

std::optional<ColorScheme> parse(const QString& text, const QString& name) {
  const QHash<QString, QString> table = colorTable(text);
  const QStringList& keys = recognizedKeys();
  if (std::none_of(keys.begin(), keys.end(), [&](const QString& k) { return table.contains(k); })) return std::nullopt;

  const ColorScheme& fallback = ColorScheme::kel();
  ColorScheme s;
  s.name = name;
  for (size_t i = 0; i < 16; ++i) s.ansi[i] = table.value(QLatin1String(kAnsiKeys[i]), fallback.ansi[i]);
  s.background = table.value(QStringLiteral("background"), fallback.background);
  s.foreground = table.value(QStringLiteral("foreground"), fallback.foreground);
  s.cursor = table.value(QStringLiteral("cursor"), fallback.cursor);
  s.selectionBackground = table.value(QStringLiteral("selection-background"), fallback.selectionBackground);
  s.selectionForeground = table.value(QStringLiteral("selection-foreground"), fallback.selectionForeground);
  s.isDark = ColorScheme::relativeLuminance(s.background) < 0.5;
  s.source = SchemeSource::imported;
  return s;
}

QString exportScheme(const ColorScheme& s) {
  QString out =
      QStringLiteral("# ") + commentText(s.name) + QStringLiteral(" \u2014 exported from Orvanel\n[colors]\n");
  auto line = [&](const char* key, const QString& color) {
    out += QLatin1String(key).toString().leftJustified(20, QLatin1Char(' ')) + QStringLiteral(" = '") + up(color) +
           QStringLiteral("'\n");
  };
  const QString* base[] = {&s.background, &s.foreground, &s.cursor, &s.selectionBackground, &s.selectionForeground};
  for (size_t i = 0; i < 5; ++i) line(kBaseKeys[i], *base[i]);
  for (size_t i = 0; i < 16; ++i) line(kAnsiKeys[i], s.ansi[i]);
  return out;
}

}  // namespace orvanel::KelTheme
