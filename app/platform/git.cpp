#include "platform/git.hpp"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTextBoundaryFinder>
#include <QThread>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace orvanel::Git {

namespace {

const QString kGitFailed = QStringLiteral("git failed");

QString trimmedText(const QByteArray& bytes) { return QString::fromUtf8(bytes).trimmed(); }

// Only ever ends in "main" or git's own name; kept as an argument, never an option.
QStringList withRange(const QString& target, const QString& branch) {
  return {QStringLiteral("--end-of-options"), target + QStringLiteral("...") + branch};
}

// The running children that quitting stops, by process id.
struct Stoppable {
  std::mutex lock;
  bool quitting = false;
  std::chrono::steady_clock::time_point quitAt;
  std::set<qint64> running;
  // Groups quitting told to stop, until they are seen gone or killed.
  std::set<pid_t> told;
};

// A member of the process group that has not ended. Members that ended and wait to be reaped by
// whoever adopted them do not count: where nothing reaps orphans they would wait for good.
bool groupRuns(pid_t group) {
  if (::kill(-group, 0) != 0 && errno == ESRCH) return false;
  DIR* proc = ::opendir("/proc");
  if (!proc) return true;
  bool runs = false;
  while (const dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    char path[300];
    std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char stat[512];
    const ssize_t n = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (n <= 0) continue;
    stat[n] = '\0';
    // "pid (comm) state ppid pgrp ...": comm may hold spaces and parentheses.
    const char* end = std::strrchr(stat, ')');
    char state = 0;
    int parent = 0, pgrp = 0;
    if (end && std::sscanf(end + 1, " %c %d %d", &state, &parent, &pgrp) == 3 && pgrp == group && state != 'Z' && state != 'X') {
      runs = true;
      break;
    }
  }
  ::closedir(proc);
  return runs;
}

// Under the lock.
void tellToStop(Stoppable& s, qint64 pid) {
  ::kill(-pid_t(pid), SIGTERM);
  s.told.insert(pid_t(pid));
}
Stoppable& stoppable() {
  static Stoppable s;
  return s;
}

// Holds a child in the list while it runs; false when the app is already quitting.
class StopOnQuit {
 public:
  explicit StopOnQuit(qint64 pid) : pid_(pid) {
    Stoppable& s = stoppable();
    std::lock_guard guard(s.lock);
    if (s.quitting) tellToStop(s, pid_);
    s.running.insert(pid_);
  }
  ~StopOnQuit() {
    Stoppable& s = stoppable();
    std::lock_guard guard(s.lock);
    s.running.erase(pid_);
  }
  StopOnQuit(const StopOnQuit&) = delete;
  StopOnQuit& operator=(const StopOnQuit&) = delete;

 private:
  qint64 pid_;
};

}  // namespace

void setQuitting(bool quitting) {
  Stoppable& s = stoppable();
  std::lock_guard guard(s.lock);
  s.quitting = quitting;
  // git removes what an unfinished worktree add made when it is told to stop. Each child leads a
  // group of its own: its hooks are told too, or they would go on changing the repository
  // after the app has gone.
  if (quitting) {
    s.quitAt = std::chrono::steady_clock::now();
    for (const qint64 pid : s.running) tellToStop(s, pid);
  } else {
    s.told.clear();
  }
}

bool quitting() {
  Stoppable& s = stoppable();
  std::lock_guard guard(s.lock);
  return s.quitting;
}

bool endStoppedChildren() {
  Stoppable& s = stoppable();
  for (;;) {
    {
      std::lock_guard guard(s.lock);
      // A group is dropped as soon as it is seen empty, so that its number, free again, is never
      // signalled.
      std::erase_if(s.told, [](pid_t group) { return !groupRuns(group); });
      if (s.told.empty()) return true;
      if (std::chrono::steady_clock::now() >= s.quitAt + std::chrono::milliseconds(kQuitGraceMs)) {
        for (const pid_t group : s.told) ::kill(-group, SIGKILL);
        s.told.clear();
        return false;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

QString composeSearchPath(const std::optional<QString>& path) {
  const QString given = path.value_or(QStringLiteral("/usr/bin:/bin"));
  QStringList kept;
  for (const QString& dir : given.split(QLatin1Char(':'))) {
    if (dir.startsWith(QLatin1Char('/')) && !kept.contains(dir)) kept << dir;
  }
  for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin"}) {
    if (!kept.contains(QLatin1String(dir))) kept << QLatin1String(dir);
  }
  return kept.join(QLatin1Char(':'));
}

QProcessEnvironment childEnvironment(const QProcessEnvironment& from) {
  static const char* const kPassed[] = {
      "HOME", "USER", "LOGNAME", "TMPDIR", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "DISPLAY", "WAYLAND_DISPLAY",
      "DBUS_SESSION_BUS_ADDRESS", "SSH_AUTH_SOCK", "SSH_AGENT_PID", "SSH_ASKPASS", "GIT_ASKPASS", "GIT_SSH",
      "GIT_SSH_COMMAND", "GIT_CONFIG_GLOBAL", "GNUPGHOME", "GH_TOKEN", "GITHUB_TOKEN", "GH_HOST",
      "GH_ENTERPRISE_TOKEN", "GH_CONFIG_DIR", "http_proxy", "https_proxy", "no_proxy", "HTTP_PROXY",
      "HTTPS_PROXY", "NO_PROXY"};
  QProcessEnvironment env;
  for (const char* name : kPassed) {
    const QString key = QLatin1String(name);
    if (from.contains(key)) env.insert(key, from.value(key));
  }
  env.insert(QStringLiteral("PATH"), composeSearchPath(from.contains(QStringLiteral("PATH"))
                                                           ? std::optional(from.value(QStringLiteral("PATH")))
                                                           : std::nullopt));
  // Messages in one language, no prompt on a terminal, no editor, no lock taken just to read.
  env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
  env.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
  env.insert(QStringLiteral("GIT_MERGE_AUTOEDIT"), QStringLiteral("no"));
  env.insert(QStringLiteral("GIT_OPTIONAL_LOCKS"), QStringLiteral("0"));
  env.insert(QStringLiteral("GH_PROMPT_DISABLED"), QStringLiteral("1"));
  return env;
}

const QProcessEnvironment& environment() {
  static const QProcessEnvironment env = childEnvironment(QProcessEnvironment::systemEnvironment());
  return env;
}

Result runProgram(const QString& program, const QStringList& args, const QString& directory, int timeoutMs,
                  OnQuit onQuit) {
  if (!QFileInfo(directory).isDir()) return Result::failure(QStringLiteral("The folder %1 does not exist.").arg(directory));
  if (onQuit == OnQuit::stop) {
    Stoppable& s = stoppable();
    std::lock_guard guard(s.lock);
    if (s.quitting) return Result::failure(QStringLiteral("Orvanel is quitting."));
  }
  QProcess child;
  child.setProcessEnvironment(environment());
  child.setWorkingDirectory(directory);
  child.setStandardInputFile(QProcess::nullDevice());
  // A group of its own, so that a child stopped for taking too long takes its hooks with it.
  child.setChildProcessModifier([] { ::setpgid(0, 0); });
  child.start(program, args);
  if (!child.waitForStarted(timeoutMs)) return Result::failure(child.errorString());
  std::optional<StopOnQuit> listed;
  if (onQuit == OnQuit::stop) listed.emplace(child.processId());
  // waitForFinished drains both pipes as they fill.
  if (!child.waitForFinished(timeoutMs)) {
    // Asked first, so that git removes its lock files; a hook left running could still change
    // the repository, so whatever of the group is left after a second is killed, also when git
    // itself ended on the request. The group is signalled while the child is unreaped or while a
    // member lives, which keeps the group's number from going to another process.
    const pid_t group = pid_t(child.processId());
    ::kill(-group, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    const bool ended = child.waitForFinished(1000);
    while (ended && ::kill(-group, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(-group, SIGKILL);
    if (!ended) child.waitForFinished(1000);
    return Result::failure(QStringLiteral("%1 did not finish within %2 s.").arg(QFileInfo(program).fileName()).arg(timeoutMs / 1000));
  }
  if (child.exitStatus() != QProcess::NormalExit) return Result::failure(QStringLiteral("%1 crashed.").arg(QFileInfo(program).fileName()));
  const QString raw = QString::fromUtf8(child.readAllStandardOutput());
  const QString out = raw.trimmed();
  if (child.exitCode() != 0) {
    const QString err = trimmedText(child.readAllStandardError());
    return {false, err.isEmpty() ? kGitFailed : err, out, raw};
  }
  return {true, out, out, raw};
}

Result run(const QStringList& args, const QString& directory, int timeoutMs, OnQuit onQuit) {
  // git is looked up once on the children's own search path, not on the one the app was started
  // with; without one, env reports that it cannot find it.
  static const QString git = QStandardPaths::findExecutable(
      QStringLiteral("git"), environment().value(QStringLiteral("PATH")).split(QLatin1Char(':')));
  if (git.isEmpty()) {
    return runProgram(QStringLiteral("/usr/bin/env"), QStringList{QStringLiteral("git")} + args, directory, timeoutMs, onQuit);
  }
  return runProgram(git, args, directory, timeoutMs, onQuit);
}

QString compactMessage(const QString& text) {
  static const QRegularExpression lineBreak(QStringLiteral("\r\n|[\n\v\f\r\u0085\u2028\u2029]"));
  // Progress lines say nothing about what failed.
  static const QRegularExpression progress(QStringLiteral(R"(^(remote: )?[\w ]+:\s+\d{1,3}% )"));
  QStringList kept;
  for (const QString& raw : text.split(lineBreak, Qt::SkipEmptyParts)) {
    QString line = raw;
    while (!line.isEmpty() && (line.front() == QLatin1Char(' ') || line.front() == QLatin1Char('\t'))) line.remove(0, 1);
    while (!line.isEmpty() && (line.back() == QLatin1Char(' ') || line.back() == QLatin1Char('\t'))) line.chop(1);
    if (line.isEmpty() || line.startsWith(QLatin1String("Updating files:")) ||
        line.startsWith(QLatin1String("Checking out files:")) || line.startsWith(QLatin1String("Preparing worktree")) ||
        progress.match(line).hasMatch()) {
      continue;
    }
    kept << line;
  }
  if (kept.isEmpty()) return kGitFailed;
  if (kept.size() > 6) kept = kept.mid(kept.size() - 6);
  QString out = kept.join(QLatin1Char('\n'));
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, out);
  int count = 0;
  while (graphemes.toNextBoundary() >= 0) {
    if (++count == 600) {
      out.truncate(graphemes.position());
      break;
    }
  }
  out = out.trimmed();
  return out.isEmpty() ? kGitFailed : out;
}

bool isSafeBranchName(const QString& name) {
  if (name.isEmpty() || name.startsWith(QLatin1Char('-')) || name.startsWith(QLatin1Char('/')) ||
      name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1String(".lock")) ||
      name.contains(QLatin1String("..")) || name.contains(QLatin1String("@{")) || name.contains(QLatin1String("//")) ||
      name == QLatin1String("@") || name == QLatin1String("HEAD")) {
    return false;
  }
  for (const QChar c : name) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control || c.isSpace() ||
        QStringLiteral("~^:?*[\\").contains(c)) {
      return false;
    }
  }
  return true;
}

std::optional<QString> topLevel(const QString& directory) {
  if (directory.isEmpty() || !QFileInfo(directory).isDir()) return std::nullopt;
  const Result r = run({QStringLiteral("rev-parse"), QStringLiteral("--show-toplevel")}, directory);
  if (!r.ok) return std::nullopt;
  // Only git's line end goes: a folder named "app " is not the folder "app" beside it, and one
  // with a line break in its name is still the one line git prints.
  QString top = r.untrimmedOutput;
  if (top.endsWith(QLatin1Char('\n'))) top.chop(1);
  if (top.isEmpty() || !QFileInfo(top).isDir()) return std::nullopt;
  return top;
}

QString mainWorkingTree(const QString& top) {
  const Result r = run({QStringLiteral("worktree"), QStringLiteral("list"), QStringLiteral("--porcelain"), QStringLiteral("-z")}, top);
  if (!r.ok) return top;
  // The first record is the main working tree; its fields end in NUL and the record in another.
  const QStringList fields = r.untrimmedOutput.section(QString(2, QChar(0)), 0, 0).split(QChar(0));
  if (fields.isEmpty() || !fields.front().startsWith(QLatin1String("worktree ")) || fields.contains(QLatin1String("bare"))) return top;
  const QString main = fields.front().mid(9);
  return QFileInfo(main).isDir() ? main : top;
}

std::optional<QString> mainRepositoryOf(const QStringList& directories) {
  for (const QString& directory : directories) {
    if (auto top = topLevel(directory)) return mainWorkingTree(*top);
  }
  return std::nullopt;
}

QString slug(const QString& name) {
  static const QRegularExpression outside(QStringLiteral("[^a-z0-9._-]+"));
  QString s = name.toLower().replace(outside, QStringLiteral("-"));
  while (s.startsWith(QLatin1Char('-'))) s.remove(0, 1);
  while (s.endsWith(QLatin1Char('-'))) s.chop(1);
  // Dots alone would name the worktrees folder or its parent; other names git refuses fail in git.
  if (s.isEmpty() || s == QLatin1String(".") || s == QLatin1String("..")) return QStringLiteral("agent");
  return s;
}

std::variant<WorktreeInfo, QString> addWorktree(const QString& repository, const QString& name, int timeoutMs) {
  const QFileInfo repo(repository);
  if (!repo.isDir()) return QStringLiteral("The repository folder %1 does not exist.").arg(repository);
  const QString base = slug(name);
  const QString folder = repo.absolutePath() + QLatin1Char('/') + repo.fileName() + QStringLiteral("-worktrees");
  const bool folderWasThere = QFileInfo::exists(folder);
  QDir().mkpath(folder);  // a failure shows in git's message below
  // A failed add leaves no folder of its own behind; rmdir takes only an empty one.
  auto failed = [&](const QString& why) -> std::variant<WorktreeInfo, QString> {
    if (!folderWasThere) QDir().rmdir(folder);
    return why;
  };
  auto branchTaken = [&](const QString& branch) {
    return run({QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("--quiet"),
                QStringLiteral("refs/heads/") + branch},
               repository)
        .ok;
  };
  for (int attempt = 1; attempt <= 1000; ++attempt) {
    const QString branch = attempt == 1 ? base : QStringLiteral("%1-%2").arg(base).arg(attempt);
    const QString path = folder + QLatin1Char('/') + branch;
    if (QFileInfo::exists(path) || branchTaken(branch)) continue;
    if (!isSafeBranchName(branch)) return failed(QStringLiteral("%1 is not a usable branch name.").arg(branch));
    const Result r = run({QStringLiteral("worktree"), QStringLiteral("add"), QStringLiteral("--quiet"), QStringLiteral("-b"),
                          branch, QStringLiteral("--end-of-options"), path},
                         repository, timeoutMs, OnQuit::stop);
    if (!r.ok) {
      // git registers the worktree before its checkout hook runs: one stopped there (too slow, or
      // the app quitting) would be left checked out for the next add and the user's git to meet.
      // The folder was free before this add, so what is there now is this add's.
      if (QFileInfo::exists(path)) {
        run({QStringLiteral("worktree"), QStringLiteral("remove"), QStringLiteral("--force"), QStringLiteral("--force"),
             QStringLiteral("--end-of-options"), path},
            repository);
      }
      // git makes the branch before the working copy; a failed add would leave it to take the name.
      if (branchTaken(branch)) {
        run({QStringLiteral("branch"), QStringLiteral("-D"), QStringLiteral("--end-of-options"), branch}, repository);
      }
      return failed(r.text);
    }
    return WorktreeInfo{path, branch, repository};
  }
  return failed(QStringLiteral("No free worktree name for %1 beside %2.").arg(base, repository));
}

QString targetBranch(const QString& repository, OnQuit onQuit) {
  const Result r = run({QStringLiteral("rev-parse"), QStringLiteral("--abbrev-ref"), QStringLiteral("HEAD")}, repository,
                       kTimeoutMs, onQuit);
  return r.ok && !r.text.isEmpty() ? r.text : QStringLiteral("main");
}

AheadBehind parseAheadBehind(const QString& output) {
  std::vector<int> numbers;
  for (const QString& word : output.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
    bool ok = false;
    const int n = word.toInt(&ok, 10);
    if (ok) numbers.push_back(n);
  }
  if (numbers.size() != 2) return {};
  return {numbers[1], numbers[0]};
}

AheadBehind aheadBehind(const WorktreeInfo& worktree, const QString& target, OnQuit onQuit) {
  if (!isSafeBranchName(worktree.branch)) return {};
  const Result r = run(QStringList{QStringLiteral("rev-list"), QStringLiteral("--left-right"), QStringLiteral("--count")} +
                           withRange(target, worktree.branch),
                       worktree.repositoryPath, kTimeoutMs, onQuit);
  return r.ok ? parseAheadBehind(r.text) : AheadBehind{};
}

QString shortstat(const WorktreeInfo& worktree, const QString& target, OnQuit onQuit) {
  if (!isSafeBranchName(worktree.branch)) return {};
  const Result r = run(QStringList{QStringLiteral("diff"), QStringLiteral("--shortstat")} + withRange(target, worktree.branch),
                       worktree.repositoryPath, kTimeoutMs, onQuit);
  return r.ok ? r.text : QString();
}

bool isDirty(const QString& path, OnQuit onQuit) {
  const Result r = run({QStringLiteral("status"), QStringLiteral("--porcelain")}, path, kTimeoutMs, onQuit);
  return !r.ok || !r.text.isEmpty();
}

bool isClean(const QString& path) {
  const Result r = run({QStringLiteral("status"), QStringLiteral("--porcelain")}, path);
  return r.ok && r.text.isEmpty();
}

namespace {

// f(0) ... f(count - 1) on up to `width` threads, this one included.
template <typename F>
void inParallel(size_t count, int width, F f) {
  std::atomic<size_t> next{0};
  auto drain = [&] {
    for (size_t k; (k = next++) < count;) f(k);
  };
  std::vector<std::thread> helpers;
  for (int i = 1; i < width && size_t(i) < count; ++i) helpers.emplace_back(drain);
  drain();
  for (auto& t : helpers) t.join();
}

}  // namespace

QHash<QUuid, WorktreeStatus> statuses(const WorktreeList& worktrees) {
  // Each git is a process of its own: a few at a time keep a refresh of many worktrees short.
  const int width = std::clamp(QThread::idealThreadCount(), 1, 8);
  QStringList repositories;
  for (const auto& [id, info] : worktrees) {
    if (!repositories.contains(info.repositoryPath)) repositories << info.repositoryPath;
  }
  std::vector<QString> targets(size_t(repositories.size()));
  inParallel(targets.size(), width, [&](size_t k) { targets[k] = targetBranch(repositories[qsizetype(k)], OnQuit::stop); });
  std::vector<WorktreeStatus> found(worktrees.size());
  inParallel(worktrees.size(), width, [&](size_t k) {
    const WorktreeInfo& info = worktrees[k].second;
    const AheadBehind counts = aheadBehind(info, targets[size_t(repositories.indexOf(info.repositoryPath))], OnQuit::stop);
    // A worktree deleted behind the app's back has nothing uncommitted left.
    const bool dirty = QFileInfo::exists(info.path) && isDirty(info.path, OnQuit::stop);
    found[k] = WorktreeStatus{counts.ahead, counts.behind, dirty};
  });
  QHash<QUuid, WorktreeStatus> out;
  for (size_t k = 0; k < worktrees.size(); ++k) out.insert(worktrees[k].first, found[k]);
  return out;
}

WorktreeLandStatus landStatus(const WorktreeInfo& worktree) {
  WorktreeLandStatus s;
  s.target = targetBranch(worktree.repositoryPath, OnQuit::stop);
  const AheadBehind counts = aheadBehind(worktree, s.target, OnQuit::stop);
  s.ahead = counts.ahead;
  s.behind = counts.behind;
  s.shortstat = shortstat(worktree, s.target, OnQuit::stop);
  s.isDirty = isDirty(worktree.path, OnQuit::stop);
  const Result remotes = run({QStringLiteral("remote")}, worktree.repositoryPath, kTimeoutMs, OnQuit::stop);
  s.hasRemote = remotes.ok && !remotes.text.isEmpty();
  return s;
}

std::optional<QString> merge(const WorktreeInfo& worktree, const QString& expectedTarget, QString* hookUnfinished,
                             int timeoutMs) {
  if (!isSafeBranchName(worktree.branch)) return QStringLiteral("%1 is not a usable branch name.").arg(worktree.branch);
  const QString repo = worktree.repositoryPath;
  const Result tracked = run({QStringLiteral("status"), QStringLiteral("--porcelain"), QStringLiteral("--untracked-files=no")}, repo);
  if (!tracked.ok) return tracked.text;
  if (!tracked.text.isEmpty()) {
    return QStringLiteral("The repository at %1 has uncommitted changes — commit or stash them before merging.").arg(repo);
  }
  const QString target = targetBranch(repo);
  if (target != expectedTarget) {
    return QStringLiteral("The repository is now on %1, not %2 — reopen Land Worktree to merge into it.").arg(target, expectedTarget);
  }
  const Result head = run({QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("HEAD")}, repo);
  const Result tip = run({QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("--end-of-options"),
                          QStringLiteral("refs/heads/") + worktree.branch},
                         repo);
  // Stopped by quitting and undone below: a merge that ended during the exit would go on to
  // remove the worktree of a terminal the session file, already written, still holds.
  const Result merged = run({QStringLiteral("merge"), QStringLiteral("--no-ff"), QStringLiteral("--end-of-options"), worktree.branch},
                            repo, timeoutMs, OnQuit::stop);
  if (merged.ok) return std::nullopt;
  // git runs post-merge after the merge commit is made and the tree updated: stopped there, the
  // merge has gone through, and there is nothing to abort.
  if (head.ok && tip.ok) {
    const Result parents = run({QStringLiteral("rev-parse"), QStringLiteral("HEAD^1"), QStringLiteral("HEAD^2")}, repo);
    if (parents.ok && parents.text == head.text + QLatin1Char('\n') + tip.text) {
      // git forgets the merge in progress only after the hook: left, it refuses the next merge.
      run({QStringLiteral("merge"), QStringLiteral("--quit")}, repo);
      if (hookUnfinished) {
        *hookUnfinished = QStringLiteral("%1 was merged into %2, but git's post-merge hook did not finish: %3")
                              .arg(worktree.branch, target, merged.text);
      }
      return std::nullopt;
    }
  }
  const Result aborted = run({QStringLiteral("merge"), QStringLiteral("--abort")}, repo);
  // A merge stopped before it recorded itself (its hook hung, or it was killed) has nothing to
  // abort, yet left its result in the index and the tree: back to the commit it started from,
  // which had no changes of its own to keep.
  if (!aborted.ok && head.ok) {
    const Result now = run({QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("HEAD")}, repo);
    if (now.ok && now.text == head.text) run({QStringLiteral("reset"), QStringLiteral("--merge"), head.text}, repo);
  }
  // git tells of conflicts on standard output and may leave standard error empty.
  if (merged.text == kGitFailed && !merged.output.isEmpty()) return merged.output;
  return merged.text;
}

std::optional<QString> removeWorktree(const WorktreeInfo& worktree) {
  const Result r = run({QStringLiteral("worktree"), QStringLiteral("remove"), QStringLiteral("--end-of-options"), worktree.path},
                       worktree.repositoryPath);
  if (r.ok) return std::nullopt;
  return r.text;
}

std::optional<QString> deleteBranch(const WorktreeInfo& worktree) {
  if (!isSafeBranchName(worktree.branch)) return QStringLiteral("%1 is not a usable branch name.").arg(worktree.branch);
  const Result r = run({QStringLiteral("branch"), QStringLiteral("-d"), QStringLiteral("--end-of-options"), worktree.branch},
                       worktree.repositoryPath);
  if (r.ok) return std::nullopt;
  return r.text;
}

std::optional<QString> push(const WorktreeInfo& worktree) {
  if (!isSafeBranchName(worktree.branch)) return QStringLiteral("%1 is not a usable branch name.").arg(worktree.branch);
  const Result r = run({QStringLiteral("push"), QStringLiteral("--set-upstream"), QStringLiteral("--end-of-options"),
                        QStringLiteral("origin"), worktree.branch},
                       worktree.path, kNetworkTimeoutMs, OnQuit::stop);
  if (r.ok) return std::nullopt;
  return r.text;
}

QStringList defaultGhPaths() { return {QStringLiteral("/usr/local/bin/gh"), QStringLiteral("/usr/bin/gh")}; }

Result createPullRequest(const WorktreeInfo& worktree, const QStringList& ghPaths) {
  if (!isSafeBranchName(worktree.branch)) return Result::failure(QStringLiteral("%1 is not a usable branch name.").arg(worktree.branch));
  for (const QString& gh : ghPaths) {
    const QFileInfo file(gh);
    if (!file.isFile() || !file.isExecutable()) continue;
    return runProgram(gh, {QStringLiteral("pr"), QStringLiteral("create"), QStringLiteral("--head"), worktree.branch, QStringLiteral("--fill")},
                      worktree.path, kNetworkTimeoutMs, OnQuit::stop);
  }
  return Result::failure(kGhMissingMessage);
}

std::optional<QUrl> pullRequestUrl(const QString& output) {
  const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
    const QUrl url(line->trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http")) && !url.host().isEmpty()) {
      return url;
    }
  }
  return std::nullopt;
}

}  // namespace orvanel::Git
