#include "model/tab_title.hpp"

#include <QDir>
#include <QStringList>

namespace orvanel::TabTitle {

const QStringList& variables() {
  static const QStringList list{QStringLiteral("title"), QStringLiteral("program"), QStringLiteral("relative_path"),
                                QStringLiteral("absolute_path")};
  return list;
}

QString displayName(const QString& variable) {
  if (variable == QLatin1String("title")) return QStringLiteral("Title");
  if (variable == QLatin1String("program")) return QStringLiteral("Program");
  if (variable == QLatin1String("relative_path") || variable == QLatin1String("path")) return QStringLiteral("Relative Path");
  if (variable == QLatin1String("absolute_path")) return QStringLiteral("Absolute Path");
  return variable;
}

QString shortenPath(const QString& path, const QString& home) {
  QString shown = path;
  if (!home.isEmpty() && home != QLatin1String("/")) {
    if (path == home) {
      shown = QStringLiteral("~");
    } else if (path.startsWith(home + QLatin1Char('/'))) {
      shown = QLatin1Char('~') + path.mid(home.size());
    }
  }
  const QStringList parts = shown.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  if (parts.size() >= 4) return QStringLiteral("\u2026/") + parts.mid(parts.size() - 3).join(QLatin1Char('/'));
  return shown;
}

namespace {

// The bidirectional embeddings, overrides and isolates (U+202A to U+202E, U+2066 to U+2069): one
// left open in a value turns the rest of the line around, so a title could show the directory
// after it reversed.
bool isDirectionalFormatting(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

}  // namespace

// A directory a program reports, a program's name or a pasted name may hold line breaks and other
// controls, which would break the one line a title is shown on. Text layout also breaks lines at
// the line and paragraph separators (U+2028, U+2029), which a title set by a program may carry.
QString oneLine(QString text) {
  for (QChar& c : text) {
    const QChar::Category category = c.category();
    if (category == QChar::Other_Control || category == QChar::Separator_Line ||
        category == QChar::Separator_Paragraph || isDirectionalFormatting(c)) {
      c = QChar::ReplacementCharacter;
    }
  }
  return text;
}

QString render(const QString& templateText, const QString& title, const QString& program, const QString& path) {
  const QString home = QDir::homePath();
  auto value = [&](const QString& name) -> QString {
    const QString key = name.trimmed().toLower();
    if (key == QLatin1String("title")) return oneLine(title);
    if (key == QLatin1String("program")) return oneLine(program);
    if (key == QLatin1String("absolute_path")) return oneLine(path);
    if (key == QLatin1String("relative_path") || key == QLatin1String("path")) return oneLine(shortenPath(path, home));
    return {};
  };
  QString out;
  qsizetype at = 0;
  while (at < templateText.size()) {
    const qsizetype open = templateText.indexOf(QLatin1String("{{"), at);
    if (open < 0) break;
    const qsizetype close = templateText.indexOf(QLatin1String("}}"), open + 2);
    if (close < 0) break;
    out += templateText.mid(at, open - at);
    for (const QString& alternative : templateText.mid(open + 2, close - open - 2).split(QLatin1String("||"))) {
      if (const QString v = value(alternative); !v.isEmpty()) {
        out += v;
        break;
      }
    }
    at = close + 2;
  }
  out += templateText.mid(at);
  return out;
}

}  // namespace orvanel::TabTitle
