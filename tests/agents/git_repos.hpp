// Throw-away git repositories for the worktree and fork tests, and programs that record how they
// were run. git runs here apart from the code under test, so its view cross-checks the results.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <variant>

#include "platform/git.hpp"

namespace orvanel::testing {

inline QString git(const QStringList& args, const QString& dir) {
  QProcess p;
  p.setWorkingDirectory(dir);
  p.start(QStringLiteral("git"), args);
  p.waitForFinished(20000);
  EXPECT_EQ(p.exitCode(), 0) << args.join(' ').toStdString() << ": " << p.readAllStandardError().toStdString();
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

inline void write(const QString& path, const QByteArray& text) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  f.write(text);
}

inline QString readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
}

inline void commit(const QString& dir, const QString& file, const QByteArray& text) {
  write(dir + QLatin1Char('/') + file, text);
  git({"add", file}, dir);
  git({"commit", "-q", "-m", "change " + file}, dir);
}

// A repository "app" on main with one commit, and a bare "origin.git" beside it.
struct Repos {
  Repos() {
    repo = root.filePath(QStringLiteral("app"));
    origin = root.filePath(QStringLiteral("origin.git"));
    QDir().mkpath(repo);
    git({"init", "-q", "-b", "main"}, repo);
    for (const auto& [key, value] : {std::pair{"user.name", "Tess"}, {"user.email", "tess@example.org"}, {"commit.gpgsign", "false"}}) {
      git({"config", key, value}, repo);
    }
    commit(repo, QStringLiteral("README"), "hello\n");
  }
  void addOrigin() {
    git({"init", "-q", "--bare", origin}, root.path());
    git({"remote", "add", "origin", origin}, repo);
  }
  WorktreeInfo worktree(const QString& name) {
    auto made = Git::addWorktree(repo, name);
    EXPECT_TRUE(std::holds_alternative<WorktreeInfo>(made)) << std::get<QString>(made).toStdString();
    return std::get<WorktreeInfo>(made);
  }
  // What a failed action must leave as it was.
  QString snapshot() const {
    return git({"status", "--porcelain"}, repo) + "|" + git({"rev-parse", "HEAD"}, repo) + "|" +
           git({"for-each-ref", "--format=%(refname) %(objectname)"}, repo) + "|" + git({"symbolic-ref", "HEAD"}, repo);
  }
  QTemporaryDir root;
  QString repo, origin;
};

// A program `name` in `dir` that writes its working directory to "cwd" and its arguments (one a
// line) to "argv" next to itself, then prints `output`. Each file appears whole, "argv" last, so
// that a test watching for it while the program runs reads both complete.
inline QString writeRecordingProgram(const QString& dir, const QString& name, const QByteArray& output) {
  const QString path = dir + QLatin1Char('/') + name;
  write(dir + QStringLiteral("/out"), output);
  write(path,
        "#!/bin/sh\nd=$(dirname \"$0\")\npwd > \"$d/cwd.part\" && mv \"$d/cwd.part\" \"$d/cwd\"\n"
        "printf '%s\\n' \"$@\" > \"$d/argv.part\" && mv \"$d/argv.part\" \"$d/argv\"\ncat \"$d/out\"\n");
  QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return path;
}

// Every git in the repository reads its configuration, and one part of it here is a pipe that
// blocks the reader until the test lets it through: a repository on a mount that does not
// answer, a git waiting on a lock. The pipe is swapped for an empty file to let them all go.
class HeldConfig {
 public:
  explicit HeldConfig(const QString& repository) : path_(dir_.filePath(QStringLiteral("held"))) {
    EXPECT_EQ(::mkfifo(path_.toUtf8().constData(), 0600), 0);
    git({"config", "include.path", path_}, repository);
  }
  ~HeldConfig() { release(); }
  // A git is stuck reading it.
  bool gitWaits() const {
    const int fd = ::open(path_.toUtf8().constData(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) return false;
    ::close(fd);  // the git reads an empty part and goes on
    return true;
  }
  void release() {
    if (released_) return;
    released_ = true;
    // The file first: a git that opens the pipe between the wake-up and the rename waits for a
    // writer that never comes, and writing a file in that gap made it wide.
    write(path_ + QStringLiteral(".file"), "");
    const int fd = ::open(path_.toUtf8().constData(), O_WRONLY | O_NONBLOCK);
    ::rename((path_ + QStringLiteral(".file")).toUtf8().constData(), path_.toUtf8().constData());
    if (fd >= 0) ::close(fd);
  }

 private:
  QTemporaryDir dir_;
  QString path_;
  bool released_ = false;
};

}  // namespace orvanel::testing
