// Private files of the app (the support directory and what it holds): a directory is 0700 and a
// file 0600 from the moment it exists, whatever the umask, so no other user ever gets a window in
// which to open them.
#pragma once

#include <QByteArray>
#include <QString>

namespace orvanel {

// Makes `path` a directory created with mode 0700 (missing parents get the usual mode); true
// when it is a directory afterwards. An existing directory is left as it is.
bool makePrivateDirectory(const QString& path);

// Replaces `path` with `bytes` atomically: a temporary file created 0600 in the same directory,
// written, flushed to disk and renamed over `path`. False, leaving `path` as it was, on failure.
bool writePrivateFile(const QString& path, const QByteArray& bytes);

}  // namespace orvanel
