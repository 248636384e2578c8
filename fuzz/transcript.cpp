// An agent's transcript, which holds whatever the conversation did: its checkpoints read from the
// text and from a file line by line agree, and each session id a hook may name maps to a path
// inside the projects folder.
#include <QByteArray>
#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

#include "agents/transcripts.hpp"

namespace Transcripts = orvanel::Transcripts;

namespace {

bool sameCheckpoints(const std::vector<orvanel::ForkCheckpoint>& a, const std::vector<orvanel::ForkCheckpoint>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].uuid != b[i].uuid || a[i].ordinal != b[i].ordinal || a[i].preview != b[i].preview) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QTemporaryDir folder;
  const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

  const auto checkpoints = Transcripts::parseCheckpoints(text);
  for (size_t i = 0; i < checkpoints.size(); ++i) {
    if (checkpoints[i].ordinal != static_cast<int>(i) + 1) __builtin_trap();
    if (checkpoints[i].preview.isEmpty() || checkpoints[i].preview.contains(QLatin1Char('\n'))) __builtin_trap();
  }

  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString decoded = decoder.decode(text);
  const bool utf8 = !decoder.hasError();
  const QString path = folder.filePath(QStringLiteral("t.jsonl"));
  {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) __builtin_trap();
  }
  const auto read = Transcripts::readCheckpoints(path);
  if (read.has_value() != utf8) __builtin_trap();
  if (read && !sameCheckpoints(*read, checkpoints)) __builtin_trap();

  // Every line as a session id in a hook event; a valid one names a file in one folder.
  for (const QString& id : decoded.split(QLatin1Char('\n'))) {
    const auto where = Transcripts::transcriptPath(QStringLiteral("/h"), QStringLiteral("/w d"), id);
    if (where.has_value() != Transcripts::isValidSessionID(id)) __builtin_trap();
    if (where && (where->count(QLatin1Char('/')) != 5 || !where->startsWith(QStringLiteral("/h/.claude/projects/-w-d/"))))
      __builtin_trap();
  }
  return 0;
}
