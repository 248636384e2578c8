// The conversation transcripts the claude agent keeps in the home folder, one JSON object a line:
// where a pane's transcript lies, and its user prompts as checkpoints to fork from. Pure functions
// of their arguments and the file system; safe on any thread.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace orvanel {

// One user prompt of a transcript, as the checkpoint sheet lists it.
struct ForkCheckpoint {
  QUuid id;       // the row's identity, new on every read
  QString uuid;   // the prompt line's "uuid": what a fork refers to
  int ordinal = 0;
  QString preview;
};

namespace Transcripts {

// User-perceived characters.
inline constexpr int kMaxSessionIDLength = 128;
inline constexpr int kPreviewLength = 140;
// Transcripts grow with every tool output the agent sees; a file larger than this is treated as
// unreadable rather than walked through.
inline constexpr qint64 kMaxTranscriptBytes = qint64(512) << 20;

// Not empty, at most 128 characters, each a letter or a number of any script, "-" or "_": such an
// id can name a file and stand in a command line as it is.
bool isValidSessionID(const QString& id);
// The folder name the agent gives a working directory: every character other than an ASCII letter
// or digit becomes one "-".
QString projectSlug(const QString& path);
// "<home>/.claude/projects/<slug>/<id>.jsonl"; none for an invalid id or an empty directory.
std::optional<QString> transcriptPath(const QString& home, const QString& workingDirectory, const QString& sessionID);

// A transcript's lines one at a time, empty ones skipped. Reading fails for a file that does not
// open, is larger than `maxBytes` or is not UTF-8.
class LineReader {
 public:
  explicit LineReader(const QString& path, qint64 maxBytes = kMaxTranscriptBytes);
  // The next non-empty line without its line feed; none at the end or once reading failed.
  std::optional<QByteArray> next();
  bool failed() const { return failed_; }
  QString errorString() const { return error_; }

 private:
  QFile file_;
  qint64 maxBytes_;
  qint64 read_ = 0;
  bool failed_ = false;
  QString error_;
};

// The user prompts of a whole transcript text, in file order.
std::vector<ForkCheckpoint> parseCheckpoints(QByteArrayView text);
// The same, read from a file line by line; none when the file cannot be read.
std::optional<std::vector<ForkCheckpoint>> readCheckpoints(const QString& path, qint64 maxBytes = kMaxTranscriptBytes);

}  // namespace Transcripts
}  // namespace orvanel
