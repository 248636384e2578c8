#include "platform/git.hpp"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace orvanel::Git {

Result run(const QStringList& args, const QString& directory, int timeoutMs) {
  QProcess git;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
  env.insert(QStringLiteral("GIT_OPTIONAL_LOCKS"), QStringLiteral("0"));
  env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
  git.setProcessEnvironment(env);
  git.setWorkingDirectory(directory);
  git.setStandardInputFile(QProcess::nullDevice());
  git.start(QStringLiteral("git"), args);
  Result out;
  if (!git.waitForStarted(timeoutMs)) return out;
  if (!git.waitForFinished(timeoutMs)) {
    git.kill();
    git.waitForFinished(1000);
    out.output = QStringLiteral("git did not finish within %1 s").arg(timeoutMs / 1000);
    return out;
  }
  out.output = QString::fromUtf8(git.readAllStandardOutput()) + QString::fromUtf8(git.readAllStandardError());
  out.ok = git.exitStatus() == QProcess::NormalExit && git.exitCode() == 0;
  return out;
}

std::optional<QString> topLevel(const QString& directory) {
  if (directory.isEmpty() || !QFileInfo(directory).isDir()) return std::nullopt;
  const Result r = run({QStringLiteral("rev-parse"), QStringLiteral("--show-toplevel")}, directory);
  const QString top = r.output.trimmed();
  if (!r.ok || top.isEmpty() || top.contains(QLatin1Char('\n'))) return std::nullopt;
  return top;
}

std::variant<WorktreeInfo, QString> addWorktree(const QString& repository, const QString& name) {
  const QFileInfo repo(repository);
  if (!repo.isDir()) return QStringLiteral("The repository folder %1 does not exist.").arg(repository);
  const QDir parent = repo.absoluteDir();
  auto branchTaken = [&](const QString& branch) {
    return run({QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("--quiet"),
                QStringLiteral("refs/heads/") + branch},
               repository)
        .ok;
  };
  for (int attempt = 1; attempt <= 100; ++attempt) {
    const QString branch = attempt == 1 ? name : QStringLiteral("%1-%2").arg(name).arg(attempt);
    const QString path = parent.filePath(repo.fileName() + QLatin1Char('-') + branch);
    if (QFileInfo::exists(path) || branchTaken(branch)) continue;
    const Result r = run({QStringLiteral("worktree"), QStringLiteral("add"), QStringLiteral("-b"), branch, path}, repository);
    if (!r.ok) return r.output.trimmed().isEmpty() ? QStringLiteral("git worktree add failed") : r.output;
    return WorktreeInfo{path, branch, repository};
  }
  return QStringLiteral("No free worktree name for %1 beside %2.").arg(name, repository);
}

bool isClean(const QString& path) {
  if (!QFileInfo(path).isDir()) return false;
  const Result r = run({QStringLiteral("status"), QStringLiteral("--porcelain")}, path);
  return r.ok && r.output.trimmed().isEmpty();
}

std::optional<QString> removeWorktree(const WorktreeInfo& worktree) {
  const Result r = run({QStringLiteral("worktree"), QStringLiteral("remove"), worktree.path}, worktree.repositoryPath);
  if (r.ok) return std::nullopt;
  return r.output.trimmed().isEmpty() ? QStringLiteral("git worktree remove failed") : r.output;
}

}  // namespace orvanel::Git
