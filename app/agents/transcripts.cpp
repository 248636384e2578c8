/*
 * Builds a transcript's path from a folder and an id, and turns a transcript's lines into fork
 * checkpoints. Both parsers hand lines in file order to a Collector: parseCheckpoints cuts them
 * out of bytes in memory, readCheckpoints pulls them from a LineReader, which checks size and
 * encoding. The Collector passes over a line that does not fit and goes on, while a LineReader
 * failure discards everything collected. Lengths and replacements go by grapheme through
 * forEachCharacter, not by UTF-16 unit.
 */
#include "agents/transcripts.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <unicode/uchar.h>

#include <algorithm>

namespace orvanel::Transcripts {

namespace {

// Calls `each` with every user-perceived character's text; stops when it returns false.
template <typename Each>
void forEachCharacter(const QString& text, Each each) {
  // The views handed to `each` point into `text`, so they must not outlive it. An empty text makes
  // no call at all.
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype start = 0;
  while (finder.toNextBoundary() >= 0) {
    const qsizetype end = finder.position();
    if (!each(QStringView(text).sliced(start, end - start))) return;
    start = end;
  }
}

char32_t firstCodePoint(QStringView character) {
  // A code point takes at most two UTF-16 units, so the first two are enough.
  const auto ucs4 = character.left(2).toUcs4();
  return ucs4.isEmpty() ? 0 : ucs4.front();
}

// An ASCII code point other than a letter, a digit, "-" or "_": shell syntax, a path separator or
// a control.
bool isOtherAscii(char32_t c) {
  return c < 0x80 && !(c >= U'a' && c <= U'z') && !(c >= U'A' && c <= U'Z') && !(c >= U'0' && c <= U'9') && c != U'-' &&
         c != U'_';
}

bool isLetterOrNumber(char32_t c) {
  // The numeric type takes in more than decimal digits: "½" passes too.
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) ||
         u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isUtf8(QByteArrayView bytes) {
  // Stateless makes a sequence cut off at the end an error instead of a remainder kept for the
  // next call.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // The decoding happens on conversion to QString, so hasError() must come after it, though the
  // text itself goes unused.
  const QString decoded = decoder.decode(bytes);
  return !decoder.hasError();
}

// The prompt a user line's "message" holds: its text content, or the text of the first text part
// of a content list made only of objects.
std::optional<QString> userText(const QJsonObject& message) {
  const QJsonValue content = message.value(QLatin1String("content"));
  if (content.isString()) return content.toString();
  if (!content.isArray()) return std::nullopt;
  const QJsonArray parts = content.toArray();
  // One part that is not an object rejects the whole list, even with a text part before it, hence
  // a pass of its own.
  for (const QJsonValue& part : parts) {
    if (!part.isObject()) return std::nullopt;
  }
  for (const QJsonValue& part : parts) {
    const QJsonObject object = part.toObject();
    if (object.value(QLatin1String("type")) != QJsonValue(QLatin1String("text"))) continue;
    const QJsonValue text = object.value(QLatin1String("text"));
    // The first text part decides: when its text is not a string, later parts are not tried.
    if (!text.isString()) return std::nullopt;
    return text.toString();
  }
  return std::nullopt;
}

QString preview(const QString& prompt) {
  static const QRegularExpression runs(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
  QString simplified = QString(prompt).replace(runs, QStringLiteral(" "));
  int count = 0;
  // Characters are counted, but the cut is in UTF-16 units: `at` adds up the units until character
  // 140, whose end becomes the cut. A shorter text keeps this initial value and stays whole.
  qsizetype cut = simplified.size();
  qsizetype at = 0;
  forEachCharacter(simplified, [&](QStringView character) {
    at += character.size();
    if (++count < kPreviewLength) return true;
    cut = at;
    return false;
  });
  simplified.truncate(cut);
  return simplified;
}

// Turns lines into checkpoints, numbering those that yield one.
class Collector {
 public:
  void add(QByteArrayView line) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return;
    const QJsonObject object = document.object();
    if (object.value(QLatin1String("type")) != QJsonValue(QLatin1String("user"))) return;
    const QJsonValue uuid = object.value(QLatin1String("uuid"));
    const QJsonValue message = object.value(QLatin1String("message"));
    if (!uuid.isString() || !message.isObject()) return;
    const auto text = userText(message.toObject());
    if (!text) return;
    // Trimmed before the tests below, so leading blanks cannot hide an empty prompt or a "<".
    const QString prompt = text->trimmed();
    if (prompt.isEmpty()) return;
    if (object.value(QLatin1String("isMeta")) == QJsonValue(true)) return;
    if (prompt == QLatin1String("[Request interrupted by user]") || prompt.startsWith(QLatin1Char('<'))) return;
    // Skipped lines take no number: when the first two user lines are dropped, the third gets
    // ordinal 1.
    result.push_back(ForkCheckpoint{QUuid::createUuid(), uuid.toString(), static_cast<int>(result.size()) + 1,
                                    preview(prompt)});
  }
  std::vector<ForkCheckpoint> result;
};

}  // namespace

bool isValidSessionID(const QString& id) {
  // The id follows "--resume" on the agent's command line: a leading "-" would make it an option.
  if (id.isEmpty() || id.startsWith(QLatin1Char('-'))) return false;
  // The walk makes no call for an empty id and would leave `valid` true, so the test above has to
  // come first.
  int count = 0;
  bool valid = true;
  forEachCharacter(id, [&](QStringView character) {
    const char32_t c = firstCodePoint(character);
    // The count goes up before the comparison: character 129 fails and ends the walk, so an
    // overlong id is not read to its end.
    valid = ++count <= kMaxSessionIDLength && (c == U'-' || c == U'_' || isLetterOrNumber(c));
    // A prepended letter makes one character of itself and the code point after it, whatever that is.
    const auto codePoints = character.toUcs4();
    valid = valid && std::none_of(codePoints.begin(), codePoints.end(), isOtherAscii);
    return valid;
  });
  return valid;
}

QString projectSlug(const QString& path) {
  QString slug;
  slug.reserve(path.size());
  forEachCharacter(path, [&](QStringView character) {
    const QChar c = character.front();
    // "/srv/my.app" becomes "-srv-my-app". The size test turns an "e" with a combining accent into
    // one "-" instead of keeping the "e".
    const bool asciiAlnum = character.size() == 1 && c.unicode() < 0x80 && (c.isLetter() || c.isDigit());
    slug += asciiAlnum ? c : QLatin1Char('-');
    return true;
  });
  return slug;
}

std::optional<QString> transcriptPath(const QString& home, const QString& workingDirectory, const QString& sessionID) {
  // The id goes into the path unescaped; the check keeps "/" and "." out of it, so it names a file
  // directly in the slug's folder.
  if (workingDirectory.isEmpty() || !isValidSessionID(sessionID)) return std::nullopt;
  return home + QStringLiteral("/.claude/projects/") + projectSlug(workingDirectory) + QLatin1Char('/') + sessionID +
         QStringLiteral(".jsonl");
}

LineReader::LineReader(const QString& path, qint64 maxBytes) : file_(path), maxBytes_(maxBytes) {
  if (!file_.open(QIODevice::ReadOnly)) {
    failed_ = true;
    error_ = file_.errorString();
  } else if (file_.size() > maxBytes_) {
    failed_ = true;
    // Shifting by 20 turns bytes into whole MB: the default limit reads as 512.
    error_ = QStringLiteral("the file is larger than %1 MB").arg(maxBytes_ >> 20);
  }
}

std::optional<QByteArray> LineReader::next() {
  while (!failed_) {
    QByteArray line = file_.readLine();
    // readLine() returns an empty array both at the end and on a read error; atEnd() tells them
    // apart.
    if (line.isEmpty()) {
      if (!file_.atEnd()) {
        failed_ = true;
        error_ = file_.errorString();
      }
      return std::nullopt;
    }
    // The agent may still be appending while the file is read.
    read_ += line.size();
    // The total includes line feeds and empty lines, so it is comparable with the file size
    // checked on opening.
    if (read_ > maxBytes_) {
      failed_ = true;
      error_ = QStringLiteral("the file is larger than %1 MB").arg(maxBytes_ >> 20);
      return std::nullopt;
    }
    if (line.endsWith('\n')) line.chop(1);
    if (line.isEmpty()) continue;
    if (!isUtf8(line)) {
      failed_ = true;
      error_ = QStringLiteral("the file is not UTF-8 text");
      return std::nullopt;
    }
    return line;
  }
  return std::nullopt;
}

std::vector<ForkCheckpoint> parseCheckpoints(QByteArrayView text) {
  Collector collector;
  while (!text.isEmpty()) {
    const qsizetype end = text.indexOf('\n');
    // A last line without a line feed still counts.
    const QByteArrayView line = end < 0 ? text : text.first(end);
    if (!line.isEmpty()) collector.add(line);
    text = end < 0 ? QByteArrayView() : text.sliced(end + 1);
  }
  // `result` is a member, not a local variable, so without the move the vector would be copied.
  return std::move(collector.result);
}

std::optional<std::vector<ForkCheckpoint>> readCheckpoints(const QString& path, qint64 maxBytes) {
  LineReader reader(path, maxBytes);
  Collector collector;
  while (auto line = reader.next()) collector.add(*line);
  // next() returns none both at the end and on failure, so only failed() shows whether the list is
  // complete.
  if (reader.failed()) return std::nullopt;
  return std::move(collector.result);
}

}  // namespace orvanel::Transcripts
