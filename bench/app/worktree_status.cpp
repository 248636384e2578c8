// The periodic worktree status over 20 worktrees of one repository: the worker's git commands
// (wall time of the worker thread), and what the main thread does with the result.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include "agents_fakes.hpp"
#include "model/app_model.hpp"
#include "platform/git.hpp"

namespace orvanel {
namespace {

void git(const QStringList& args, const QString& dir) {
  QProcess p;
  p.setWorkingDirectory(dir);
  p.start(QStringLiteral("git"), args);
  p.waitForFinished(60000);
}

// A repository with 200 files and 20 worktrees, each with a commit of its own and half of them
// with an uncommitted change; main moves on after they branch.
struct TwentyWorktrees {
  TwentyWorktrees() {
    repo = root.filePath(QStringLiteral("repo"));
    QDir().mkpath(repo);
    git({"init", "-q", "-b", "main"}, repo);
    git({"config", "user.name", "Bench"}, repo);
    git({"config", "user.email", "bench@example.org"}, repo);
    for (int i = 0; i < 200; ++i) {
      QFile f(QStringLiteral("%1/file%2.txt").arg(repo).arg(i));
      f.open(QIODevice::WriteOnly);
      f.write(QByteArray(2000, 'a' + char(i % 26)));
    }
    git({"add", "."}, repo);
    git({"commit", "-q", "-m", "first"}, repo);
    for (int i = 0; i < 20; ++i) {
      const auto made = Git::addWorktree(repo, QStringLiteral("agent-%1").arg(i));
      const WorktreeInfo w = std::get<WorktreeInfo>(made);
      QFile f(w.path + QStringLiteral("/own.txt"));
      f.open(QIODevice::WriteOnly);
      f.write("own\n");
      f.close();
      git({"add", "own.txt"}, w.path);
      git({"commit", "-q", "-m", "own"}, w.path);
      if (i % 2) {
        QFile d(w.path + QStringLiteral("/file1.txt"));
        d.open(QIODevice::Append);
        d.write("dirty\n");
      }
      list.emplace_back(QUuid::createUuid(), w);
    }
    QFile m(repo + QStringLiteral("/main.txt"));
    m.open(QIODevice::WriteOnly);
    m.write("main\n");
    m.close();
    git({"add", "main.txt"}, repo);
    git({"commit", "-q", "-m", "main"}, repo);
  }
  QTemporaryDir root;
  QString repo;
  Git::WorktreeList list;
};

TwentyWorktrees& fixture() {
  static TwentyWorktrees* f = new TwentyWorktrees();
  return *f;
}

void BM_WorktreeStatusWorker20(benchmark::State& state) {
  const auto& list = fixture().list;
  for (auto _ : state) benchmark::DoNotOptimize(Git::statuses(list));
  state.counters["git_runs"] = double(1 + 2 * list.size());
}
BENCHMARK(BM_WorktreeStatusWorker20)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The main thread's share: comparing and storing 20 statuses that all changed.
void BM_WorktreeStatusApply20(benchmark::State& state) {
  QTemporaryDir home;
  QSettings settings(home.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
  testing::ScreenSessions sessions;
  AppModel model(settings, sessions, home.path());
  QHash<QUuid, WorktreeStatus> a, b;
  for (int i = 0; i < 20; ++i) {
    const QUuid id = QUuid::createUuid();
    a.insert(id, WorktreeStatus{i, 0, false});
    b.insert(id, WorktreeStatus{i, 1, true});
  }
  bool flip = false;
  for (auto _ : state) {
    model.applyWorktreeStatuses(model.worktreeStatusGeneration(), flip ? a : b);
    flip = !flip;
  }
}
BENCHMARK(BM_WorktreeStatusApply20)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvanel
