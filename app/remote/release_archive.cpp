/*
 * Checks a downloaded release, unpacks it and swaps it with the installed tree. The tar reader
 * goes through the gzip stream in 512-byte blocks and acts on each header before it reads the
 * next, so a refusal can come after earlier entries are already on disk. Unpacking and swapping
 * look neither at the signature nor at what the install holds, so the caller has to check both
 * first.
 */
#include "remote/release_archive.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace orvanel::ReleaseArchive {

// The file is mapped because the check needs the whole message in one piece. A failure to open or
// map it gives the same false as a wrong signature.
bool verifySignature(const QString& archive, const QByteArray& signature, const QByteArray& publicKey) {
  // libsodium gets bare pointers and reads a fixed number of bytes from each, so a shorter array
  // would be read past its end.
  if (signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES) return false;
  if (sodium_init() < 0) return false;
  QFile file(archive);
  if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxArchiveBytes) return false;
  // An empty range cannot be mapped, so an empty file is checked as a message of length zero.
  if (file.size() == 0) {
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()), nullptr, 0,
                                       reinterpret_cast<const unsigned char*>(publicKey.constData())) == 0;
  }
  uchar* data = file.map(0, file.size());
  if (!data) return false;
  const bool ok = crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()), data,
                                              quint64(file.size()),
                                              reinterpret_cast<const unsigned char*>(publicKey.constData())) == 0;
  file.unmap(data);
  return ok;
}

namespace {

struct GzCloser {
  void operator()(gzFile f) const { gzclose(f); }
};
using Gz = std::unique_ptr<std::remove_pointer_t<gzFile>, GzCloser>;

// gzread may return fewer bytes than asked for, 0 at the end and -1 on error, hence the loop.
// Asking for 0 bytes succeeds.
bool readExactly(gzFile gz, char* out, qint64 n) {
  while (n > 0) {
    const int chunk = int(std::min<qint64>(n, 1 << 20));
    const int got = gzread(gz, out, unsigned(chunk));
    if (got <= 0) return false;
    out += got;
    n -= got;
  }
  return true;
}

// Reads up to the first NUL or the full width and skips spaces: "0000644" gives 6*64 + 4*8 + 4 =
// 420. A blank field is 0, and any other character gives -1. Twelve digits need 36 bits at most,
// so v cannot overflow.
qint64 octal(const char* field, int size) {
  qint64 v = 0;
  for (int i = 0; i < size && field[i]; ++i) {
    if (field[i] == ' ') continue;
    if (field[i] < '0' || field[i] > '7') return -1;
    v = v * 8 + (field[i] - '0');
  }
  return v;
}

// A name that fills its field has no NUL at the end, so the field size bounds the search.
QString fieldText(const char* field, int size) { return QString::fromUtf8(field, int(strnlen(field, size))); }

// The name relative to the target with "." pieces dropped; none when it is absolute or climbs.
std::optional<QString> safeRelative(const QString& name) {
  if (name.startsWith(QLatin1Char('/'))) return std::nullopt;
  QStringList kept;
  for (const QString& piece : name.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    if (piece == QLatin1String(".")) continue;
    if (piece == QLatin1String("..")) return std::nullopt;
    kept << piece;
  }
  // "./share//orvanel/" comes out as share/orvanel. "./" comes out as an empty string, which is
  // not the same as none: it stands for the target itself.
  return kept.join(QLatin1Char('/'));
}

// A link target, resolved from the link's own directory, must stay inside the target.
bool linkStaysInside(const QString& relativeLink, const QString& linkTarget) {
  if (linkTarget.isEmpty() || linkTarget.startsWith(QLatin1Char('/'))) return false;
  QStringList stack = relativeLink.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  // Drops the link's own name and leaves its directory. For share/icons/a the stack is share,
  // icons: "../../bin/x" empties it and goes on to bin/x, while a third ".." would find it empty
  // and be refused.
  stack.removeLast();
  for (const QString& piece : linkTarget.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    if (piece == QLatin1String(".")) continue;
    if (piece == QLatin1String("..")) {
      if (stack.isEmpty()) return false;
      stack.removeLast();
    } else {
      stack << piece;
    }
  }
  return true;
}

// Each piece of the path below the target must be a real directory, never a link, so that a
// link unpacked earlier cannot carry a later file outside.
bool parentsAreDirectories(const QString& target, const QString& relative) {
  QString path = target;
  const QStringList pieces = relative.split(QLatin1Char('/'));
  for (int i = 0; i + 1 < pieces.size(); ++i) {
    path += QLatin1Char('/') + pieces[i];
    struct stat st {};
    // lstat reports on a link itself, where stat would show the directory behind it. A missing
    // parent is made here, so folders need no entry of their own.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
      if (::mkdir(QFile::encodeName(path).constData(), 0755) != 0) return false;
      continue;
    }
    if (!S_ISDIR(st.st_mode)) return false;
  }
  return true;
}

// PAX records "len key=value\n": only path and linkpath matter here.
void readPax(const QByteArray& data, QString& path, QString& linkPath) {
  qsizetype at = 0;
  while (at < data.size()) {
    const qsizetype space = data.indexOf(' ', at);
    if (space < 0) return;
    const qsizetype length = data.mid(at, space - at).toLongLong();
    if (length <= 0 || at + length > data.size()) return;
    // The length covers the whole record, with its own digits and the newline. "12 path=a/b\n" has
    // its space at 2, so 12 - 2 - 2 = 8 bytes from offset 3 give path=a/b.
    const QByteArray record = data.mid(space + 1, at + length - space - 2);
    const qsizetype eq = record.indexOf('=');
    if (eq > 0) {
      const QByteArray key = record.left(eq);
      if (key == "path") path = QString::fromUtf8(record.mid(eq + 1));
      if (key == "linkpath") linkPath = QString::fromUtf8(record.mid(eq + 1));
    }
    at += length;
  }
}

}  // namespace

std::optional<QString> unpack(const QString& archive, const QString& target) {
  Gz gz(gzopen(QFile::encodeName(archive).constData(), "rb"));
  if (!gz) return QStringLiteral("it cannot be opened");
  qint64 written = 0;
  QString longName, longLink;
  char header[512];
  for (;;) {
    if (!readExactly(gz.get(), header, 512)) return QStringLiteral("it ends early");
    // The first block of zeros is the only successful end; data that runs out before it is a
    // failure.
    if (std::all_of(header, header + 512, [](char c) { return c == 0; })) return std::nullopt;
    const qint64 size = octal(header + 124, 12);
    if (size < 0 || size > kMaxArchiveBytes * 8) return QStringLiteral("an entry has a bad size");
    const char type = header[156];
    // Content is stored in whole blocks: 513 bytes take 1024, 512 take 512 and 0 take none.
    const qint64 padded = (size + 511) / 512 * 512;

    if (type == 'x' || type == 'L' || type == 'K' || type == 'g') {
      if (size > (1 << 20)) return QStringLiteral("an extended header is too long");
      QByteArray data(padded, Qt::Uninitialized);
      if (!readExactly(gz.get(), data.data(), padded)) return QStringLiteral("it ends early");
      // The padding must not reach the parser. A 'g' header is read as well, only to get past it.
      data.truncate(size);
      if (type == 'x') readPax(data, longName, longLink);
      if (type == 'L') longName = QString::fromUtf8(data.constData(), int(strnlen(data.constData(), data.size())));
      if (type == 'K') longLink = QString::fromUtf8(data.constData(), int(strnlen(data.constData(), data.size())));
      continue;
    }

    QString name = longName;
    if (name.isEmpty()) {
      name = fieldText(header, 100);
      if (std::memcmp(header + 257, "ustar", 5) == 0) {
        const QString prefix = fieldText(header + 345, 155);
        if (!prefix.isEmpty()) name = prefix + QLatin1Char('/') + name;
      }
    }
    const QString linkName = longLink.isEmpty() ? fieldText(header + 157, 100) : longLink;
    // A long name or link target from an extended header holds for one entry only; left set, it
    // would rename the next one too.
    longName.clear();
    longLink.clear();

    const auto relative = safeRelative(name);
    if (!relative) return QStringLiteral("it names a path outside its folder: ") + name;
    const QString path = target + QLatin1Char('/') + *relative;
    const QByteArray native = QFile::encodeName(path);
    if (!relative->isEmpty() && !parentsAreDirectories(target, *relative)) {
      return QStringLiteral("it writes through a link: ") + name;
    }

    if (type == '5') {
      if (size != 0) return QStringLiteral("a folder entry has content");
      if (relative->isEmpty()) continue;
      struct stat st {};
      if (::lstat(native.constData(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return QStringLiteral("it replaces a file by a folder: ") + name;
      } else if (::mkdir(native.constData(), 0755) != 0) {
        return QStringLiteral("a folder cannot be made: ") + name;
      }
    } else if (type == '2') {
      if (size != 0 || relative->isEmpty()) return QStringLiteral("a link entry is malformed");
      if (!linkStaysInside(*relative, linkName)) return QStringLiteral("it has a link leaving its folder: ") + name;
      if (::symlink(QFile::encodeName(linkName).constData(), native.constData()) != 0) {
        return QStringLiteral("a link cannot be made: ") + name;
      }
    } else if (type == '0' || type == '\0') {
      if (relative->isEmpty()) return QStringLiteral("a file entry has no name");
      // Counted from the declared size before the file is created, so the limit trips before the
      // excess reaches the disk.
      written += size;
      if (written > kMaxUnpackedBytes) return QStringLiteral("it is too large");
      // Only the execute bits of the stored mode matter: 0744 has one and becomes 0755, 0640 has
      // none and becomes 0644.
      const mode_t mode = (octal(header + 100, 8) & 0111) ? 0755 : 0644;
      // O_EXCL and O_NOFOLLOW: an entry never writes over or through anything already there.
      const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      if (fd < 0) return QStringLiteral("a file cannot be written: ") + name;
      QByteArray chunk(1 << 20, Qt::Uninitialized);
      // left counts the stored bytes with their padding, content the real ones. For 700 bytes the
      // single pass reads 1024 and writes 700, which leaves the stream at the next header.
      qint64 left = padded, content = size;
      bool ok = true;
      while (ok && left > 0) {
        const qint64 n = std::min<qint64>(left, chunk.size());
        ok = readExactly(gz.get(), chunk.data(), n);
        const qint64 useful = std::min(n, content);
        if (ok && useful > 0) ok = ::write(fd, chunk.constData(), size_t(useful)) == useful;
        content -= useful;
        left -= n;
      }
      ::close(fd);
      if (!ok) return QStringLiteral("it ends early");
    } else {
      return QStringLiteral("it holds an entry of a kind releases never have: ") + name;
    }
  }
}

std::optional<QString> exchange(const QString& fresh, const QString& installed) {
  const QByteArray a = QFile::encodeName(fresh), b = QFile::encodeName(installed);
  // The flag makes the kernel swap the two names in one step, so the installed path is never
  // missing in between. Both paths must already exist.
  if (::syscall(SYS_renameat2, AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), 2 /* RENAME_EXCHANGE */) != 0) {
    return QString::fromLocal8Bit(std::strerror(errno));
  }
  return std::nullopt;
}

bool isOwnInstall(const QString& prefix) {
  auto onlyHolds = [](const QString& dir, const QStringList& allowed) {
    const QDir d(dir);
    if (!d.exists()) return false;
    // Hidden and system entries are listed too, so a single stray dotfile is enough to refuse.
    for (const QString& entry : d.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
      if (!allowed.contains(entry)) return false;
    }
    return true;
  };
  // The lists say what may be there, not what must be: a prefix without orvanel-cli passes, one
  // without an executable bin/orvanel does not.
  return onlyHolds(prefix, {QStringLiteral("bin"), QStringLiteral("share")}) &&
         onlyHolds(prefix + QStringLiteral("/bin"), {QStringLiteral("orvanel"), QStringLiteral("orvanel-cli")}) &&
         onlyHolds(prefix + QStringLiteral("/share"),
                   {QStringLiteral("orvanel"), QStringLiteral("applications"), QStringLiteral("icons")}) &&
         QFileInfo(prefix + QStringLiteral("/bin/orvanel")).isExecutable();
}

}  // namespace orvanel::ReleaseArchive
