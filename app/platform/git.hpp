// The few git commands the workspace runs: always an argument list, never a shell; no prompt for
// credentials, no optional locks, and a time limit so a hung git cannot freeze the window for good.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace orvanel {

// The git worktree a terminal was made for.
struct WorktreeInfo {
  QString path;
  QString branch;
  QString repositoryPath;
  bool operator==(const WorktreeInfo&) const = default;
};

namespace Git {

inline constexpr int kTimeoutMs = 5000;

struct Result {
  bool ok = false;  // started, finished within the limit and exited 0
  QString output;   // standard output, then standard error
};

// `git <args>` in `directory`; a run past the limit is killed and fails.
Result run(const QStringList& args, const QString& directory, int timeoutMs = kTimeoutMs);

// The top-level directory of the repository holding `directory`, as git reports it.
std::optional<QString> topLevel(const QString& directory);

// A new branch and worktree named after `name` in a folder beside the repository
// ("<repository>-<name>"), with "-2", "-3"... added while the folder or the branch is taken.
// Fails with git's message, or with a description of what stood in the way.
std::variant<WorktreeInfo, QString> addWorktree(const QString& repository, const QString& name);

// True when git reports no change in the working copy at `path`.
bool isClean(const QString& path);

// Removes the worktree's working copy; its branch stays. The failure's message when it fails.
std::optional<QString> removeWorktree(const WorktreeInfo& worktree);

}  // namespace Git
}  // namespace orvanel
