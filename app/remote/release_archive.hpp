// A release as it arrives: a gzip tarball of the install layout and a detached Ed25519
// signature of it. Checking, safe unpacking and the atomic swap of the install directory.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace orvanel::ReleaseArchive {

constexpr qint64 kMaxArchiveBytes = qint64(1) << 30;   // what a download may grow to
constexpr qint64 kMaxUnpackedBytes = qint64(4) << 30;  // what unpacking may write

// True when `signature` (64 bytes) signs the whole file for `publicKey` (32 bytes).
bool verifySignature(const QString& archive, const QByteArray& signature, const QByteArray& publicKey);

// Unpacks into `target` (an empty directory). Only regular files, directories and links that
// stay inside the target; an absolute name, a ".." piece or any other entry refuses the whole
// archive. Returns the reason on failure; `target` may then hold a partial tree.
std::optional<QString> unpack(const QString& archive, const QString& target);

// Swaps `fresh` into the place of `installed` in one rename; the old tree ends up at `fresh`.
// Both must be on one file system. Returns the error text on failure.
std::optional<QString> exchange(const QString& fresh, const QString& installed);

// Whether `prefix` holds nothing but an install of this app (bin/orvanel, bin/orvanel-cli,
// share/orvanel, share/applications, share/icons): a shared prefix such as /usr or /usr/local,
// or one a package manager owns, is never replaced.
bool isOwnInstall(const QString& prefix);

}  // namespace orvanel::ReleaseArchive
