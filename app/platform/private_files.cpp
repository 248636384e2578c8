#include "platform/private_files.hpp"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/app_build.hpp"

namespace orvanel {

namespace {

bool writeAll(int fd, const QByteArray& bytes) {
  const char* p = bytes.constData();
  qint64 left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= n;
  }
  return true;
}

}  // namespace

bool ensurePrivateDirectory(const QString& path) {
  const QString clean = QDir::cleanPath(path);
  struct stat st {};
  if (::stat(QFile::encodeName(clean).constData(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) errno = ENOTDIR;
    return S_ISDIR(st.st_mode);
  }
  const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
  if (slash > 0 && !ensurePrivateDirectory(clean.left(slash))) return false;
  // The mode given to mkdir can only lose bits to the umask: never wider than 0700.
  if (::mkdir(QFile::encodeName(clean).constData(), 0700) != 0 && errno != EEXIST) return false;
  return true;
}

bool ensurePrivateFile(const QString& path) {
  const QString clean = QDir::cleanPath(path);
  const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
  if (slash > 0 && !ensurePrivateDirectory(clean.left(slash))) return false;
  const QByteArray name = QFile::encodeName(clean);
  int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // Only the bits of others go: a file its owner made read-only stays so, and the app must not
  // start writing over settings that were meant to stay as they are.
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                  ((st.st_mode & 07077) == 0 || ::fchmod(fd, st.st_mode & 0700) == 0);
  ::close(fd);
  return ok;
}

QString ensureSupportDirectory() {
  const QString path = AppBuild::supportPath();
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) ? path : QString();
}

bool syncDirectory(const QString& dir) {
  const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool writeFileAtomically(const QString& path, const QByteArray& bytes, const QString& temp, bool syncFolder) {
  const QByteArray target = QFile::encodeName(path);
  const QByteArray tmp = QFile::encodeName(temp.isEmpty() ? path + QStringLiteral(".tmp") : temp);
  const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(tmp.constData(), target.constData()) == 0;
  if (!ok) {
    // The caller tells the user why: the clean-up must not put its own error in the place of it.
    const int error = errno;
    ::unlink(tmp.constData());
    errno = error;
    return false;
  }
  if (!syncFolder) return true;
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  return syncDirectory(slash > 0 ? path.left(slash) : QStringLiteral("."));
}

std::optional<QByteArray> readRegularFile(const QString& path, qint64 cap) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > cap) {
    ::close(fd);
    return std::nullopt;
  }
  QByteArray out;
  out.resize(static_cast<qsizetype>(st.st_size));
  qint64 got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, static_cast<size_t>(out.size() - got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  ::close(fd);
  // A file that grew while read is cut at the size it had; one that shrank at what was there.
  out.truncate(static_cast<qsizetype>(got));
  return out;
}

}  // namespace orvanel
