#include "pane/restored_output.hpp"

#include <string_view>

namespace orvanel {

namespace {

constexpr char kEsc = '\x1b';

bool isC1After(const QByteArray& s, qsizetype i) {
  // U+0080..U+009F in UTF-8; a terminal may read them as 8-bit controls.
  return uint8_t(s[i]) == 0xC2 && i + 1 < s.size() && uint8_t(s[i + 1]) >= 0x80 && uint8_t(s[i + 1]) <= 0x9F;
}

// The end of a control string (OSC, DCS, SOS, PM, APC) whose body starts at `from`: `bodyEnd` is
// where the body stops, the return value where the text after it resumes. `terminated` tells
// whether BEL or ST ended it; anything else a terminal ends a string on (CAN, SUB, an ESC that
// starts another sequence, the end of the text) ends it too, unterminated.
qsizetype stringEnd(const QByteArray& s, qsizetype from, qsizetype& bodyEnd, bool& terminated) {
  for (qsizetype j = from; j < s.size(); ++j) {
    const char c = s[j];
    if (c == '\x07' || c == '\x18' || c == '\x1a') {
      bodyEnd = j;
      terminated = c == '\x07';
      return j + 1;
    }
    if (c == kEsc) {
      bodyEnd = j;
      terminated = j + 1 < s.size() && s[j + 1] == '\\';
      return terminated ? j + 2 : j;
    }
  }
  bodyEnd = s.size();
  terminated = false;
  return s.size();
}

// The mark naming the width the text was written at: "columns=" and digits, in a PM string.
bool isWidthMarkBody(std::string_view body) {
  constexpr std::string_view kName = "columns=";
  if (!body.starts_with(kName) || body.size() == kName.size() || body.size() > kName.size() + 5) return false;
  for (size_t k = kName.size(); k < body.size(); ++k) {
    if (body[k] < '0' || body[k] > '9') return false;
  }
  return true;
}

bool isPlainLinkBody(std::string_view body) {
  if (!body.starts_with("8;")) return false;
  for (size_t k = 0; k < body.size(); ++k) {
    const auto c = uint8_t(body[k]);
    if (c < 0x20 || c == 0x7F) return false;
    if (c == 0xC2 && k + 1 < body.size() && uint8_t(body[k + 1]) >= 0x80 && uint8_t(body[k + 1]) <= 0x9F) return false;
  }
  return true;
}

}  // namespace

QByteArray restorableOutput(const QByteArray& s) {
  QByteArray out;
  out.reserve(s.size());
  qsizetype i = 0;
  while (i < s.size()) {
    const auto c = uint8_t(s[i]);
    if (c == uint8_t(kEsc)) {
      if (i + 1 >= s.size()) break;
      const char kind = s[i + 1];
      if (kind == '[') {
        qsizetype j = i + 2;
        bool plainParams = true;
        while (j < s.size() && uint8_t(s[j]) >= 0x30 && uint8_t(s[j]) <= 0x3F) {
          const char p = s[j];
          plainParams = plainParams && ((p >= '0' && p <= '9') || p == ';' || p == ':');
          ++j;
        }
        bool intermediates = false;
        while (j < s.size() && uint8_t(s[j]) >= 0x20 && uint8_t(s[j]) <= 0x2F) {
          intermediates = true;
          ++j;
        }
        if (j < s.size() && uint8_t(s[j]) >= 0x40 && uint8_t(s[j]) <= 0x7E) {
          const char final = s[j];
          if (plainParams && !intermediates && (final == 'm' || final == 'G' || final == 'X')) {
            out.append(s.constData() + i, j + 1 - i);
          }
          i = j + 1;
        } else {
          i = j;  // cut short: what interrupted it is judged on its own
        }
        continue;
      }
      if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
        qsizetype bodyEnd = 0;
        bool terminated = false;
        const qsizetype next = stringEnd(s, i + 2, bodyEnd, terminated);
        const std::string_view body(s.constData() + i + 2, size_t(bodyEnd - i - 2));
        if ((kind == ']' && terminated && isPlainLinkBody(body)) || (kind == '^' && terminated && isWidthMarkBody(body))) {
          out.append(kEsc);
          out.append(kind);
          out.append(body.data(), qsizetype(body.size()));
          out.append("\x1b\\");
        }
        i = next;
        continue;
      }
      // Any other escape sequence: ESC, its intermediates and its final byte.
      qsizetype j = i + 1;
      while (j < s.size() && uint8_t(s[j]) >= 0x20 && uint8_t(s[j]) <= 0x2F) ++j;
      if (j < s.size() && uint8_t(s[j]) >= 0x30 && uint8_t(s[j]) <= 0x7E) ++j;
      i = j;
      continue;
    }
    if (c < 0x20 || c == 0x7F) {
      if (c == '\r' || c == '\n' || c == '\t') out.append(char(c));
      ++i;
      continue;
    }
    if (isC1After(s, i)) {
      i += 2;
      continue;
    }
    out.append(char(c));
    ++i;
  }
  return out;
}

namespace {

// The text of one line and its styles apart; none when it holds any other sequence or control (a
// column move, say), whose text alone would not be what the line shows.
struct SplitLine {
  QByteArray text;
  QByteArray styles;
};

std::optional<SplitLine> splitLine(const QByteArray& line) {
  SplitLine out;
  qsizetype i = 0;
  while (i < line.size()) {
    const auto c = uint8_t(line[i]);
    if (c == uint8_t(kEsc) && i + 1 < line.size() && line[i + 1] == '[') {
      qsizetype j = i + 2;
      while (j < line.size() && ((line[j] >= '0' && line[j] <= '9') || line[j] == ';' || line[j] == ':')) ++j;
      if (j >= line.size() || line[j] != 'm') return std::nullopt;
      out.styles.append(line.mid(i, j + 1 - i));
      i = j + 1;
      continue;
    }
    // Links, and the width mark at the start of the text, show nothing either.
    if (c == uint8_t(kEsc) && i + 1 < line.size() && (line[i + 1] == ']' || line[i + 1] == '^')) {
      const qsizetype end = line.indexOf("\x1b\\", i + 2);
      if (end < 0) return std::nullopt;
      const std::string_view body(line.constData() + i + 2, size_t(end - i - 2));
      if (line[i + 1] == ']' ? !body.starts_with("8;") : !isWidthMarkBody(body)) return std::nullopt;
      out.styles.append(line.mid(i, end + 2 - i));
      i = end + 2;
      continue;
    }
    if (c < 0x20 || c == 0x7F) return std::nullopt;
    out.text.append(char(c));
    ++i;
  }
  return out;
}

QByteArray withoutTrailingSpaces(QByteArray s) {
  while (s.endsWith(' ')) s.chop(1);
  return s;
}

}  // namespace

std::optional<RestoredTail> restoredTail(const QByteArray& fed) {
  if (!fed.endsWith("\r\n") || fed.contains('\0')) return std::nullopt;
  const QByteArray body = fed.chopped(2);
  const qsizetype lastBreak = body.lastIndexOf('\n');
  const auto line = splitLine(body.mid(lastBreak + 1));
  if (!line || withoutTrailingSpaces(line->text).isEmpty()) return std::nullopt;
  return RestoredTail{body.count('\n'), withoutTrailingSpaces(line->text)};
}

QByteArray withoutRepeatedTail(const QByteArray& live, const RestoredTail& tail) {
  qsizetype start = 0;
  for (qsizetype k = 0; k < tail.breaks; ++k) {
    const qsizetype at = live.indexOf('\n', start);
    if (at < 0) return live;
    start = at + 1;
  }
  const qsizetype end = live.indexOf("\r\n", start);
  if (end < 0) return live;
  qsizetype nextEnd = live.indexOf("\r\n", end + 2);
  if (nextEnd < 0) nextEnd = live.size();
  // The old line is known by its text: a history cleared or cut at its top since leaves it alone.
  const auto old = splitLine(live.mid(start, end - start));
  if (!old || withoutTrailingSpaces(old->text) != tail.text) return live;
  // The text's last line ends in the closing reset, which is no part of what the line shows.
  QByteArray next = live.mid(end + 2, nextEnd - end - 2);
  if (nextEnd == live.size() && next.endsWith("\x1b[0m")) next.chop(4);
  const auto fresh = splitLine(next);
  if (!fresh || !fresh->text.startsWith(tail.text)) return live;
  return live.left(start) + old->styles + live.mid(end + 2);
}

QByteArray visibleCommand(const QString& command) {
  QString shown;
  shown.reserve(command.size());
  for (const QChar ch : command) {
    const char16_t u = ch.unicode();
    if (u == u'\n') {
      shown += QStringLiteral("\r\n");
    } else if (u == u'\t') {
      shown += ch;
    } else if (u < 0x20) {
      shown += QLatin1Char('^');
      shown += QChar(char16_t(u + 0x40));
    } else if (u == 0x7F) {
      shown += QStringLiteral("^?");
    } else if (u >= 0x80 && u <= 0x9F) {
      shown += QChar(QChar::ReplacementCharacter);
    } else {
      shown += ch;
    }
  }
  return shown.toUtf8();
}

}  // namespace orvanel
