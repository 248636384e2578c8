/*
 * Creates owner-only directories and files by setting the mode at creation instead of tightening
 * it afterwards. The two functions share no state, but the file writer makes no folder, so the
 * target's directory must exist before it runs.
 */
#include "platform/support_dir.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace orvanel {

bool makePrivateDirectory(const QString& path) {
  const QString parent = QFileInfo(path).absolutePath();
  if (!QFileInfo(parent).isDir() && !QDir().mkpath(parent)) return false;
  const QByteArray native = QFile::encodeName(path);
  // The umask can only take bits away from 0700, never add any.
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return false;
  // EEXIST is also what mkdir reports for a plain file at this path, so the type decides.
  return QFileInfo(path).isDir();
}

bool writePrivateFile(const QString& path, const QByteArray& bytes) {
  QByteArray temp = QFile::encodeName(path) + ".XXXXXX";
  // mkostemp creates the file 0600.
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  for (qsizetype done = 0; ok && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += n;
  }
  ok = ok && ::fsync(fd) == 0;
  // Close stands first so that the descriptor is released even when an earlier step failed.
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.constData(), QFile::encodeName(path).constData()) == 0;
  if (!ok) ::unlink(temp.constData());
  return ok;
}

}  // namespace orvanel
