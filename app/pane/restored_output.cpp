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
        if (kind == ']' && terminated && isPlainLinkBody(body)) {
          out.append("\x1b]");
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
