/*
 * Turns a user's typed description of a key sequence into the bytes sent to the shell, shows those
 * bytes in readable form, and stores lists of sequences as JSON. The value is kept as typed and
 * decoded again on each request: the kind picks the escape or hex decoder and, for two kinds, a
 * fixed prefix, and both previews start from the resulting bytes. Bad escapes or hex digits never
 * raise an error, while a malformed stored list is refused as a whole. Matching a pressed chord is
 * a linear search over the decoded list.
 */
#include "keys/key_sequence.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QHash>
#include <QSet>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace orvanel {

namespace {

// User-perceived characters, so that an escape never splits one.
QStringList graphemes(const QString& text) {
  QStringList out;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype start = 0;
  while (finder.toNextBoundary() != -1) {
    const qsizetype end = finder.position();
    if (end > start) out << text.mid(start, end - start);
    start = end;
  }
  return out;
}

int hexDigit(const QString& c) {
  // A grapheme may hold several UTF-16 units, such as a digit with a combining mark; that is no
  // hex digit, and reading its first unit alone would drop the rest.
  if (c.size() != 1) return -1;
  const char16_t u = c.at(0).unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

// Two characters read as an unsigned byte in base 16: two digits, "+" and one digit, or "-0".
std::optional<uint8_t> parseHexPair(const QString& a, const QString& b) {
  const int hi = hexDigit(a);
  const int lo = hexDigit(b);
  if (hi >= 0 && lo >= 0) return static_cast<uint8_t>(hi * 16 + lo);
  if (a == QLatin1String("+") && lo >= 0) return static_cast<uint8_t>(lo);
  if (a == QLatin1String("-") && b == QLatin1String("0")) return 0;
  return std::nullopt;
}

}  // namespace

// These names are the stored form of a kind, so renaming one makes decodeKeySequences refuse every
// list saved with the old name.
QString sequenceKindRawValue(SequenceKind kind) {
  switch (kind) {
    case SequenceKind::text: return QStringLiteral("text");
    case SequenceKind::esc: return QStringLiteral("esc");
    case SequenceKind::hex: return QStringLiteral("hex");
    case SequenceKind::csi: return QStringLiteral("csi");
  }
  return {};
}

// Searches allSequenceKinds, so a new kind must be added there as well as to the switch above, or
// it could be written but not read back. The match is case-sensitive.
std::optional<SequenceKind> sequenceKindFromRawValue(const QString& raw) {
  for (SequenceKind kind : allSequenceKinds()) {
    if (sequenceKindRawValue(kind) == raw) return kind;
  }
  return std::nullopt;
}

const std::vector<SequenceKind>& allSequenceKinds() {
  static const std::vector<SequenceKind> kinds = {SequenceKind::text, SequenceKind::esc, SequenceKind::hex,
                                                  SequenceKind::csi};
  return kinds;
}

const std::vector<KeySequencePreset>& KeySequence::presets() {
  // The values are source text for bytes(), not finished bytes: "b" with kind esc becomes 1b 62,
  // and "0x02" with kind hex becomes the single byte 02. Modifiers use the names from
  // Shortcut::modNames, since Shortcut::code gives none for any other name.
  static const std::vector<KeySequencePreset> list = {
      {QStringLiteral("Cmd as Meta (word back)"), SequenceKind::esc, QStringLiteral("b"), {QStringLiteral("cmd")},
       QStringLiteral("b")},
      {QStringLiteral("Cmd as Meta (word fwd)"), SequenceKind::esc, QStringLiteral("f"), {QStringLiteral("cmd")},
       QStringLiteral("f")},
      {QStringLiteral("tmux prefix (Ctrl-B)"), SequenceKind::hex, QStringLiteral("0x02"),
       {QStringLiteral("opt"), QStringLiteral("cmd")}, QStringLiteral("p")},
      {QStringLiteral("Clear screen (Ctrl-L)"), SequenceKind::hex, QStringLiteral("0x0c"),
       {QStringLiteral("opt"), QStringLiteral("cmd")}, QStringLiteral("k")},
  };
  return list;
}

QByteArray KeySequence::bytes() const {
  switch (kind) {
    case SequenceKind::text: return decodeEscapes(value);
    case SequenceKind::esc: return QByteArray("\x1b") + decodeEscapes(value);
    case SequenceKind::hex: return decodeHex(value);
    // The value holds only what follows the introducer: "A" gives 1b 5b 41.
    case SequenceKind::csi: return QByteArray("\x1b[") + decodeEscapes(value);
  }
  return {};
}

QString KeySequence::hexPreview() const { return hexPreview(bytes()); }
QString KeySequence::gloss() const { return gloss(bytes()); }

QByteArray KeySequence::decodeEscapes(const QString& text) {
  const QStringList chars = graphemes(text);
  QByteArray out;
  qsizetype i = 0;
  while (i < chars.size()) {
    const QString& c = chars[i];
    // A backslash with nothing after it stands for itself. Past this test chars[i + 1] exists,
    // which the code below relies on.
    if (c != QLatin1String("\\") || i + 1 == chars.size()) {
      out += c.toUtf8();
      ++i;
      continue;
    }
    const QString& next = chars[i + 1];
    // "\0" is complete by itself and no octal prefix: "\033" gives 00 33 33, not an escape byte.
    // "\e" or "\x1b" gives that.
    static const QHash<QString, char> simple = {
        {QStringLiteral("n"), '\n'},   {QStringLiteral("r"), '\r'},  {QStringLiteral("t"), '\t'},
        {QStringLiteral("e"), '\x1b'}, {QStringLiteral("E"), '\x1b'}, {QStringLiteral("0"), '\0'},
        {QStringLiteral("a"), '\a'},   {QStringLiteral("b"), '\b'},  {QStringLiteral("f"), '\f'},
        {QStringLiteral("v"), '\v'},   {QStringLiteral("\\"), '\\'},
    };
    if (auto it = simple.constFind(next); it != simple.constEnd()) {
      out += *it;
      i += 2;
    } else if (next == QLatin1String("x") || next == QLatin1String("X")) {
      std::optional<uint8_t> byte;
      // Both digits must be present, so "\x4" at the end of the text fails this bound and comes
      // out as the three characters typed.
      if (i + 3 < chars.size()) byte = parseHexPair(chars[i + 2], chars[i + 3]);
      if (byte) {
        out += static_cast<char>(*byte);
        i += 4;
      } else {
        // Not an escape after all: the backslash stands, and the rest is copied as it is.
        out += '\\';
        // Steps over the backslash alone, so the characters after it go through the loop again and
        // a later escape still counts: "\x\n" gives a backslash, an x and a line feed.
        i += 1;
      }
    } else {
      // An unknown escape loses its backslash and keeps the character: "\q" gives "q".
      out += next.toUtf8();
      i += 2;
    }
  }
  return out;
}

QByteArray KeySequence::decodeHex(const QString& text) {
  QByteArray out;
  static const QRegularExpression separators(QStringLiteral("[ ,\\t\\n]"));
  for (const QString& token : text.split(separators, Qt::SkipEmptyParts)) {
    QStringList chars = graphemes(token);
    if (chars.size() >= 2) {
      const QString prefix = (chars[0] + chars[1]).toLower();
      // Removes one prefix per token, so "0x1b5b" is read as the pairs 1b and 5b. In "\x1b\x5b"
      // the second "\x" falls on a pair of its own, which does not parse and is skipped, and the
      // result is again 1b 5b.
      if (prefix == QLatin1String("0x") || prefix == QLatin1String("\\x")) chars = chars.mid(2);
    }
    // Takes whole pairs only: a last odd digit is dropped, so "0x1b5" gives 1b and a lone "a"
    // gives nothing. A pair that does not parse adds no byte, and reading goes on with the next
    // pair.
    for (qsizetype i = 0; i + 1 < chars.size(); i += 2) {
      if (auto byte = parseHexPair(chars[i], chars[i + 1])) out += static_cast<char>(*byte);
    }
  }
  return out;
}

QString KeySequence::hexPreview(const QByteArray& bytes) {
  QStringList parts;
  // The cast matters where char is signed: a byte such as ff would otherwise be widened as a
  // negative number and print more than two digits.
  for (char b : bytes) parts << QStringLiteral("%1").arg(static_cast<uint8_t>(b), 2, 16, QLatin1Char('0'));
  return parts.join(QLatin1Char(' '));
}

QString KeySequence::gloss(const QByteArray& bytes) {
  QStringList tokens;
  for (char ch : bytes) {
    const auto b = static_cast<uint8_t>(ch);
    switch (b) {
      // Inside the switch, continue moves on to the next byte of the loop, while break falls
      // through to the general cases below it.
      case 0x00: tokens << QStringLiteral("NUL"); continue;
      case 0x09: tokens << QStringLiteral("TAB"); continue;
      case 0x0A: tokens << QStringLiteral("LF"); continue;
      case 0x0D: tokens << QStringLiteral("CR"); continue;
      case 0x1B: tokens << QStringLiteral("ESC"); continue;
      default: break;
    }
    if (b >= 0x20 && b <= 0x7E) {
      const QChar c = QLatin1Char(static_cast<char>(b));
      // Short words stay readable: a printable byte joins a lone letter, digit or space before it.
      if (!tokens.isEmpty() && tokens.back().size() == 1) {
        const QChar last = tokens.back().at(0);
        const bool joinable = (last >= QLatin1Char('a') && last <= QLatin1Char('z')) ||
                              (last >= QLatin1Char('A') && last <= QLatin1Char('Z')) ||
                              (last >= QLatin1Char('0') && last <= QLatin1Char('9')) || last == QLatin1Char(' ');
        if (joinable) {
          tokens.back() += c;
          continue;
        }
      }
      tokens << QString(c);
    } else if (b < 0x20) {
      // Setting bit 0x40 gives the caret letter: 0x02 becomes 0x42, shown as "^B".
      tokens << QStringLiteral("^") + QLatin1Char(static_cast<char>(b | 0x40));
    } else {
      // Reached by 0x7f and above, so a non-ASCII character shows as its UTF-8 bytes: "é" reads
      // "\xc3 \xa9".
      tokens << QStringLiteral("\\x%1").arg(b, 2, 16, QLatin1Char('0'));
    }
  }
  return tokens.join(QLatin1Char(' '));
}

QByteArray encodeKeySequences(const std::vector<KeySequence>& list) {
  QJsonArray array;
  for (const KeySequence& s : list) {
    // The modifiers come from a QSet, whose order is not fixed, so equal lists can encode to
    // different bytes; compare the lists, not their encodings.
    array.append(QJsonObject{
        {QStringLiteral("id"), s.id.toString(QUuid::WithoutBraces).toUpper()},
        {QStringLiteral("shortcut"), s.shortcut.toRecord()},
        {QStringLiteral("kind"), sequenceKindRawValue(s.kind)},
        {QStringLiteral("value"), s.value},
    });
  }
  return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<std::vector<KeySequence>> decodeKeySequences(const QByteArray& data) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
  if (error.error != QJsonParseError::NoError || !doc.isArray()) return std::nullopt;
  std::vector<KeySequence> out;
  QSet<QUuid> ids;
  for (const QJsonValue& element : doc.array()) {
    if (!element.isObject()) return std::nullopt;
    const QJsonObject o = element.toObject();
    const QJsonValue id = o.value(QStringLiteral("id"));
    const QJsonValue kind = o.value(QStringLiteral("kind"));
    const QJsonValue value = o.value(QStringLiteral("value"));
    // A missing member reads as an undefined value, so these type checks refuse it too.
    if (!id.isString() || !kind.isString() || !value.isString()) return std::nullopt;
    KeySequence s;
    s.id = QUuid::fromString(id.toString());
    // fromString returns the null id both for text it cannot parse and for the all-zero id, so the
    // text itself tells the two apart.
    if (s.id.isNull() && id.toString() != QLatin1String("00000000-0000-0000-0000-000000000000")) return std::nullopt;
    auto shortcut = Shortcut::fromRecord(o.value(QStringLiteral("shortcut")));
    auto parsedKind = sequenceKindFromRawValue(kind.toString());
    if (!shortcut || !parsedKind) return std::nullopt;
    s.shortcut = *shortcut;
    s.kind = *parsedKind;
    s.value = value.toString();
    // An entry copied by hand to make a second sequence keeps the first one's id; as the same id
    // the settings row of the copy edited, and its remove button removed, the original too.
    if (ids.contains(s.id)) s.id = QUuid::createUuid();
    ids.insert(s.id);
    out.push_back(std::move(s));
  }
  return out;
}

// The result points into the list and is valid only while that list lives unchanged. Keys compare
// exactly, and Shortcut::from yields lower-case ones, so a stored key has to be lower-case to
// match a press.
const KeySequence* matchingKeySequence(const std::vector<KeySequence>& list, const Shortcut& chord) {
  for (const KeySequence& s : list) {
    if (s.shortcut == chord) return &s;
  }
  return nullptr;
}

}  // namespace orvanel
