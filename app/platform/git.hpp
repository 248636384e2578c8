// The git and gh commands the workspace runs. Always an argument list, never a shell; a small
// inherited environment with no prompt for credentials; standard input closed; a time limit so a
// hung child cannot hold its caller for good. Every call blocks its thread until the child ends:
// callers run them on worker threads (inBackground below), never on the main thread.
#pragma once

#include <QFuture>
#include <QHash>
#include <QProcessEnvironment>
#include <QPromise>
#include <QThreadPool>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace orvanel {

// The git worktree a terminal was made for.
struct WorktreeInfo {
  QString path;
  QString branch;
  QString repositoryPath;  // the main working tree
  bool operator==(const WorktreeInfo&) const = default;
};

// What the sidebar shows of a worktree: commits on its branch the target lacks, commits on the
// target it lacks, and uncommitted changes (or a state that could not be read).
struct WorktreeStatus {
  int ahead = 0;
  int behind = 0;
  bool dirty = false;
  bool operator==(const WorktreeStatus&) const = default;
  // Nothing ahead, behind or uncommitted: the sidebar shows no badge.
  bool isEmpty() const { return ahead == 0 && behind == 0 && !dirty; }
};

// What the landing sheet shows before merging or pushing.
struct WorktreeLandStatus {
  QString target;
  int ahead = 0;
  int behind = 0;
  QString shortstat;
  bool isDirty = true;
  bool hasRemote = false;
  bool operator==(const WorktreeLandStatus&) const = default;
};

namespace Git {

inline constexpr int kTimeoutMs = 10000;
// Creating a worktree checks out the whole tree.
inline constexpr int kCheckoutTimeoutMs = 60000;
// Pushing and opening a pull request talk to a server.
inline constexpr int kNetworkTimeoutMs = 120000;

struct Result {
  bool ok = false;
  // Success: standard output, trimmed. Failure: what went wrong for the user to read: standard
  // error trimmed, "git failed" when it is empty, or why the child did not start or finish.
  QString text;
  // Standard output, trimmed, also on failure.
  QString output;
  // Standard output as printed: a path git prints may end in white space of its own.
  QString untrimmedOutput;
  static Result failure(const QString& why) { return {false, why, {}, {}}; }
};

// The search path children get: PATH ("/usr/bin:/bin" when unset) without empty and relative
// entries, which would run programs from the repository being worked on, followed by the usual
// program folders it lacks.
QString composeSearchPath(const std::optional<QString>& path);
// The variables git, its credential helpers and gh need, taken from `from`; nothing that could
// point git at another repository (GIT_DIR, GIT_WORK_TREE...).
QProcessEnvironment childEnvironment(const QProcessEnvironment& from);
// childEnvironment of this process, computed once.
const QProcessEnvironment& environment();

// Whether quitting may cut a child short rather than wait for it.
enum class OnQuit { wait, stop };

// `git <args>` in `directory`, looked up on the search path of environment().
Result run(const QStringList& args, const QString& directory, int timeoutMs = kTimeoutMs, OnQuit onQuit = OnQuit::wait);
// Any program by its full path, judged the same way.
Result runProgram(const QString& program, const QStringList& args, const QString& directory,
                  int timeoutMs = kTimeoutMs, OnQuit onQuit = OnQuit::wait);
// True: the running OnQuit::stop children get SIGTERM and later ones are not started, so that the
// app's exit, which waits for its worker threads, does not wait for them. False undoes it.
void setQuitting(bool quitting);
bool quitting();
// What is left of the groups quitting told to stop (a hook that ignores SIGTERM) is killed this
// long after it told them: the second the time limit gives them too.
inline constexpr int kQuitGraceMs = 1000;
// Waits until the groups quitting told to stop have ended or the grace is over, then kills what
// is left of them; nothing then goes on changing a repository after the app has gone. False when
// something had to be killed.
bool endStoppedChildren();

// Git's text cut down for an alert: the last six meaningful lines, at most 600 characters.
QString compactMessage(const QString& text);

// Branch names reach git as arguments: an empty name, one that git would read as an option or
// one holding control characters or what git refuses in a branch name is refused here.
bool isSafeBranchName(const QString& name);

// The top-level directory of the repository holding `directory`, as git reports it.
std::optional<QString> topLevel(const QString& directory);
// The main working tree of the repository whose working tree `top` is; `top` itself when it is
// the main one, or when that is bare or cannot be read.
QString mainWorkingTree(const QString& top);
// The main working tree of the first of `directories` that lies in a repository; none when none
// does.
std::optional<QString> mainRepositoryOf(const QStringList& directories);

// The name a worktree is asked for, made fit for a branch and a folder: lower case, runs of other
// characters than a-z 0-9 . _ - as one "-", no "-" at either end; "agent" when nothing is left.
QString slug(const QString& name);
// A new branch and worktree in "<parent>/<repository name>-worktrees/<slug>", with "-2", "-3"...
// added while the folder or the branch is taken. Fails with git's message, leaving no worktree
// or branch behind, nor the worktrees folder when this add made it and it is still empty.
std::variant<WorktreeInfo, QString> addWorktree(const QString& repository, const QString& name,
                                                int timeoutMs = kCheckoutTimeoutMs);

// The branch the main working tree is on; "main" when git cannot say.
QString targetBranch(const QString& repository, OnQuit onQuit = OnQuit::wait);
// `rev-list --left-right --count` output: behind then ahead; (0, 0) unless exactly two numbers.
struct AheadBehind {
  int ahead = 0;
  int behind = 0;
  bool operator==(const AheadBehind&) const = default;
};
AheadBehind parseAheadBehind(const QString& output);
AheadBehind aheadBehind(const WorktreeInfo& worktree, const QString& target, OnQuit onQuit = OnQuit::wait);
QString shortstat(const WorktreeInfo& worktree, const QString& target, OnQuit onQuit = OnQuit::wait);
// Uncommitted changes, untracked files included; a failure counts as dirty.
bool isDirty(const QString& path, OnQuit onQuit = OnQuit::wait);
// True only when git reads the working copy and reports nothing.
bool isClean(const QString& path);

// The status of each worktree, asking each repository for its target once; several gits at a time.
// Only read for showing, it is cut short by quitting, and so is landStatus: a repository whose
// git hangs (a mount that does not answer) held the exit for each git's time limit in turn.
using WorktreeList = std::vector<std::pair<QUuid, WorktreeInfo>>;
QHash<QUuid, WorktreeStatus> statuses(const WorktreeList& worktrees);
WorktreeLandStatus landStatus(const WorktreeInfo& worktree);

// Merges the branch into the main working tree with a merge commit. Refused while that tree has
// uncommitted changes to tracked files (an aborted merge could lose them) or is no longer on
// `expectedTarget`; a failing merge, or one stopped by quitting, is aborted. The failure's text,
// none on success. A merge whose commit was made before git was stopped (a post-merge hook that
// hung) succeeded: `hookUnfinished` then tells what did not finish.
std::optional<QString> merge(const WorktreeInfo& worktree, const QString& expectedTarget,
                             QString* hookUnfinished = nullptr, int timeoutMs = kCheckoutTimeoutMs);
// Removes the working copy; the branch stays.
std::optional<QString> removeWorktree(const WorktreeInfo& worktree);
std::optional<QString> deleteBranch(const WorktreeInfo& worktree);
// Pushing and opening a pull request are stopped by quitting: either may wait on the network
// (or a pre-push hook) for its whole time limit, and the exit, which waits for them, with it.
std::optional<QString> push(const WorktreeInfo& worktree);

// Where gh is looked for, in order; the search path is not used.
QStringList defaultGhPaths();
inline const QString kGhMissingMessage = QStringLiteral("GitHub CLI not found — install gh, or use Merge.");
// `gh pr create --head <branch> --fill` in the worktree with the first executable candidate.
Result createPullRequest(const WorktreeInfo& worktree, const QStringList& ghPaths = defaultGhPaths());
// The pull request's address in gh's output: the last line that is an http or https address.
std::optional<QUrl> pullRequestUrl(const QString& output);

// Runs `work` on a worker thread and hands its result to `apply` on `context`'s thread; nothing
// is applied once `context` is gone.
template <typename Work, typename Apply>
void inBackground(QObject* context, Work work, Apply apply) {
  using T = decltype(work());
  auto promise = std::make_shared<QPromise<T>>();
  promise->future().then(context, [apply = std::move(apply)](T result) mutable { apply(std::move(result)); });
  QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
    promise->start();
    promise->addResult(work());
    promise->finish();
  });
}

}  // namespace Git
}  // namespace orvanel
