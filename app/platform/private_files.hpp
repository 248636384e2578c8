// Files only the user may read: folders 0700 from the moment they exist, files 0600, written so
// that a crash at any moment leaves either the old or the new content under the name.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace orvanel {

// $XDG_DATA_HOME/orvanel (default ~/.local/share/orvanel), made 0700 with any missing parents;
// empty when it cannot be made.
QString ensureSupportDirectory();
// The folder with any missing parents, each made 0700; an existing folder is left as it is.
bool ensurePrivateDirectory(const QString& path);
// The file and its folder made private before another writer (QSettings) first writes it: a
// missing file is made empty 0600 in a 0700 folder, an existing regular file loses the bits of
// group and others, its owner's kept (a rewrite through a save file keeps the mode it finds).
// False when neither can be done.
bool ensurePrivateFile(const QString& path);
// Writes `temp` (default: path + ".tmp"), syncs it, renames it over `path` and syncs the folder
// (unless the caller syncs it once for many files). On failure `path` keeps what it held, the
// temporary file is removed and errno tells why.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, const QString& temp = {},
                         bool syncFolder = true);
bool syncDirectory(const QString& dir);
// The whole file when it is a regular file (not a link, FIFO or device) of at most `cap` bytes.
std::optional<QByteArray> readRegularFile(const QString& path, qint64 cap);

}  // namespace orvanel
