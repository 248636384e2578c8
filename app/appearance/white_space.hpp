// Trimming as the settings do it: Unicode space separators and the tab, line breaks kept.
#pragma once

#include <QString>
#include <QStringView>

namespace orvanel {

inline bool isSpaceNotNewline(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

inline QStringView trimmedSpaces(QStringView text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isSpaceNotNewline(text[begin])) ++begin;
  while (end > begin && isSpaceNotNewline(text[end - 1])) --end;
  return text.mid(begin, end - begin);
}

inline QString trimmedSpaces(const QString& text) { return trimmedSpaces(QStringView(text)).toString(); }

}  // namespace orvanel
