// Git worktrees with real git on throw-away repositories (a local bare repository as origin): the
// command layer, creation, the sidebar status, the landing sheet by merge or pull request with a
// stub gh, and the cleanup question on closing. Results are cross-checked with git's own view.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "agents/worktree_landing.hpp"
#include "agents_fakes.hpp"
#include "git_repos.hpp"
#include "model/app_model.hpp"
#include "platform/git.hpp"

namespace orvanel {
namespace {

using testing::commit;
using testing::git;
using testing::HeldConfig;
using testing::readAll;
using testing::Repos;
using testing::ScreenSessions;
using testing::write;

// A gh that writes its arguments and working directory next to itself and prints an address.
QString writeStubGh(const QString& dir, const QByteArray& output = "Creating pull request\nhttps://example.org/pr/7\n") {
  return testing::writeRecordingProgram(dir, QStringLiteral("gh"), output);
}

// ---------------------------------------------------------------------------------------------
// The command layer

TEST(GitCommands, SearchPathAndEnvironment) {
  struct Case {
    std::optional<QString> path;
    QString out;
  } cases[] = {
      {QStringLiteral("/usr/bin:/usr/local/bin"), QStringLiteral("/usr/bin:/usr/local/bin:/bin")},
      {std::nullopt, QStringLiteral("/usr/bin:/bin:/usr/local/bin")},
      // Empty and relative entries would find a git planted in the repository.
      {QStringLiteral("::.:bin:/opt/x:/opt/x"), QStringLiteral("/opt/x:/usr/local/bin:/usr/bin:/bin")},
  };
  for (const auto& c : cases) EXPECT_EQ(Git::composeSearchPath(c.path), c.out) << c.path.value_or("none").toStdString();

  QProcessEnvironment from;
  from.insert(QStringLiteral("HOME"), QStringLiteral("/home/t"));
  from.insert(QStringLiteral("SSH_AUTH_SOCK"), QStringLiteral("/run/agent"));
  from.insert(QStringLiteral("GIT_DIR"), QStringLiteral("/elsewhere/.git"));
  from.insert(QStringLiteral("GIT_WORK_TREE"), QStringLiteral("/elsewhere"));
  from.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral("/tmp/x.so"));
  const QProcessEnvironment env = Git::childEnvironment(from);
  EXPECT_EQ(env.value(QStringLiteral("HOME")), QStringLiteral("/home/t"));
  EXPECT_EQ(env.value(QStringLiteral("SSH_AUTH_SOCK")), QStringLiteral("/run/agent"));
  EXPECT_EQ(env.value(QStringLiteral("GIT_TERMINAL_PROMPT")), QStringLiteral("0"));
  for (const char* gone : {"GIT_DIR", "GIT_WORK_TREE", "LD_PRELOAD"}) EXPECT_FALSE(env.contains(QLatin1String(gone))) << gone;
}

TEST(GitCommands, CompactMessage) {
  QStringList ten;
  for (int i = 1; i <= 10; ++i) ten << QStringLiteral("line %1").arg(i);
  // Four characters of one letter with combining marks count as one each.
  const QString accented = QString(700, QLatin1Char('x')).replace(0, 1, QStringLiteral("e\u0301"));
  struct Case {
    QString in, out;
  } cases[] = {
      {ten.join('\n'), QStringLiteral("line 5\nline 6\nline 7\nline 8\nline 9\nline 10")},
      {QStringLiteral("Updating files:  50% (1/2)\rUpdating files: 100% (2/2), done.\n"), QStringLiteral("git failed")},
      {QString(700, QLatin1Char('x')), QString(600, QLatin1Char('x'))},
      {accented, QStringLiteral("e\u0301") + QString(599, QLatin1Char('x'))},
      {QString(), QStringLiteral("git failed")},
      {QStringLiteral("Preparing worktree (new branch 'a')\r\n\tfatal: a\u2028  b  \u0085c"), QStringLiteral("fatal: a\nb\nc")},
      {QStringLiteral("Receiving objects:  50% (1/2)\nfatal: x"), QStringLiteral("fatal: x")},
  };
  for (const auto& c : cases) EXPECT_EQ(Git::compactMessage(c.in), c.out) << c.in.left(60).toStdString();
}

TEST(GitCommands, NamesAndParsing) {
  const std::pair<QString, QString> slugs[] = {
      {"agent-3", "agent-3"},   {"Fix Login Page!", "fix-login-page"}, {"--Hello--", "hello"},
      {"feature/x", "feature-x"}, {"!!!", "agent"},                     {"..", "agent"},
      {".", "agent"},            {"a..b", "a..b"},
  };
  for (const auto& [in, out] : slugs) EXPECT_EQ(Git::slug(in), out) << in.toStdString();

  for (const char* ok : {"agent-1", "feature/x", "fix.login", "ünï"}) EXPECT_TRUE(Git::isSafeBranchName(QString::fromUtf8(ok))) << ok;
  for (const char* bad : {"", "-d", "--force", "a\nb", "a\x1b[31m", "a b", "a..b", "x.lock", "a~1", "HEAD", "a:b", "/a"}) {
    EXPECT_FALSE(Git::isSafeBranchName(QString::fromUtf8(bad))) << bad;
  }

  const std::pair<QString, Git::AheadBehind> counts[] = {
      {"3\t5", {5, 3}}, {"0\t0", {0, 0}}, {"7", {0, 0}}, {"1 2 3", {0, 0}}, {"x\t2\t4", {4, 2}}, {"", {0, 0}},
  };
  for (const auto& [in, out] : counts) EXPECT_EQ(Git::parseAheadBehind(in), out) << in.toStdString();

  const std::pair<QString, QString> urls[] = {
      {"Creating pull request\nhttps://example.org/o/r/pull/7\n", "https://example.org/o/r/pull/7"},
      {"http://h/1\nwarning: x", "http://h/1"},
      {"file:///etc/passwd", ""},
      {"javascript:alert(1)", ""},
      {"", ""},
  };
  for (const auto& [in, out] : urls) {
    const auto url = Git::pullRequestUrl(in);
    EXPECT_EQ(url ? url->toString() : QString(), out) << in.toStdString();
  }
}

TEST(GitCommands, RunJudgesExitAndOutput) {
  Repos r;
  const Git::Result missing = Git::run({"rev-parse", "--verify", "--quiet", "refs/heads/none"}, r.repo);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text, QStringLiteral("git failed"));  // exit 1, nothing on standard error
  const Git::Result clean = Git::run({"status", "--porcelain"}, r.repo);
  EXPECT_TRUE(clean.ok);
  EXPECT_EQ(clean.text, QString());
  const Git::Result bad = Git::run({"no-such-command"}, r.repo);
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(bad.text.contains(QStringLiteral("no-such-command"))) << bad.text.toStdString();
  EXPECT_FALSE(Git::run({"status"}, r.root.filePath(QStringLiteral("gone"))).ok);
  EXPECT_EQ(Git::topLevel(r.repo + QStringLiteral("/")), r.repo);
  EXPECT_FALSE(Git::topLevel(r.root.path()));

  // A child stopped for taking too long takes what it started with it, as git its hooks: also a
  // hook that ignores the request to stop while the child itself ends on it.
  const QString pidFile = r.root.filePath(QStringLiteral("pid"));
  for (const char* script : {"sleep 300 & echo $! > pid; wait", "(trap '' TERM; exec sleep 300) & echo $! > pid; wait"}) {
    SCOPED_TRACE(script);
    QFile::remove(pidFile);
    const Git::Result slow = Git::runProgram(QStringLiteral("/bin/sh"), {"-c", script}, r.root.path(), 1000);
    EXPECT_FALSE(slow.ok);
    EXPECT_TRUE(slow.text.contains(QStringLiteral("did not finish"))) << slow.text.toStdString();
    const QString grandchild = readAll(pidFile).trimmed();
    ASSERT_FALSE(grandchild.isEmpty());
    auto running = [&] {
      QFile stat(QStringLiteral("/proc/%1/stat").arg(grandchild));
      if (!stat.open(QIODevice::ReadOnly)) return false;
      const QByteArray fields = stat.readAll();
      return fields.mid(fields.lastIndexOf(')') + 2, 1) != "Z";
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return !running(); }, 20000)) << "sleep " << grandchild.toStdString() << " outlived its parent";
    if (running()) ::kill(grandchild.toInt(), SIGKILL);
  }
}

TEST(GitCommands, AHookThatIgnoresTheStopGoesWithTheGitThatTimedOut) {
  Repos r;
  const QString pidFile = r.root.filePath(QStringLiteral("hook.pid"));
  const QString hook = r.repo + QStringLiteral("/.git/hooks/post-checkout");
  QFile f(hook);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QStringLiteral("#!/bin/sh\necho $$ > '%1'\ntrap '' TERM\nexec sleep 300\n").arg(pidFile).toUtf8());
  f.close();
  ASSERT_TRUE(f.setPermissions(f.permissions() | QFileDevice::ExeOwner));
  const Git::Result r1 = Git::run({"worktree", "add", "--quiet", "-b", "slow", r.root.filePath(QStringLiteral("slow"))}, r.repo, 5000);
  EXPECT_FALSE(r1.ok);
  const QString hookPid = readAll(pidFile).trimmed();
  ASSERT_FALSE(hookPid.isEmpty()) << "the hook never ran";
  auto running = [&] {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(hookPid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray fields = stat.readAll();
    return fields.mid(fields.lastIndexOf(')') + 2, 1) != "Z";
  };
  EXPECT_TRUE(QTest::qWaitFor([&] { return !running(); }, 20000)) << "the hook outlived git";
  if (running()) ::kill(hookPid.toInt(), SIGKILL);
}

// A process of that id that has not ended (a zombie has).
bool processRuns(const QString& pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (pid.isEmpty() || !stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray fields = stat.readAll();
  return fields.mid(fields.lastIndexOf(')') + 2, 1) != "Z";
}

// ---------------------------------------------------------------------------------------------
// Creation and status

TEST(Worktrees, CreationNamesThePathAndBranchAndSkipsTakenOnes) {
  Repos r;
  const QString folder = r.root.filePath(QStringLiteral("app-worktrees"));
  const WorktreeInfo first = r.worktree(QStringLiteral("agent-3"));
  EXPECT_EQ(first, (WorktreeInfo{folder + "/agent-3", "agent-3", r.repo}));
  QDir().mkpath(folder + "/fork-1");
  git({"branch", "fix-login-page"}, r.repo);
  EXPECT_EQ(r.worktree(QStringLiteral("fork-1")).branch, QStringLiteral("fork-1-2"));            // folder taken
  EXPECT_EQ(r.worktree(QStringLiteral("Fix Login Page!")).branch, QStringLiteral("fix-login-page-2"));  // branch taken
  EXPECT_EQ(r.worktree(QStringLiteral("!!")).path, folder + "/agent");

  const QString porcelain = git({"worktree", "list", "--porcelain"}, r.repo);
  for (const char* name : {"agent-3", "fork-1-2", "fix-login-page-2", "agent"}) {
    EXPECT_TRUE(porcelain.contains(QStringLiteral("worktree %1/%2\n").arg(folder, name))) << name;
    EXPECT_TRUE(porcelain.contains(QStringLiteral("branch refs/heads/%1").arg(name))) << name;
  }
  EXPECT_FALSE(porcelain.contains(QStringLiteral("refs/heads/fork-1\n")));
  // git's refusal comes back as its message.
  const QString plain = r.root.filePath(QStringLiteral("plain"));
  QDir().mkpath(plain);
  const auto failed = Git::addWorktree(plain, QStringLiteral("x"));
  ASSERT_TRUE(std::holds_alternative<QString>(failed));
  EXPECT_TRUE(std::get<QString>(failed).contains(QStringLiteral("not a git repository"))) << std::get<QString>(failed).toStdString();
}

// git registers the worktree and its branch before the checkout hook runs: an add stopped there
// left both behind, so the next add took "slow-2" and the user's git listed a stray worktree.
TEST(Worktrees, AnAddStoppedInItsCheckoutHookLeavesNothingBehind) {
  Repos r;
  const QString hook = r.repo + QStringLiteral("/.git/hooks/post-checkout");
  QDir().mkpath(QFileInfo(hook).path());
  write(hook, "#!/bin/sh\nexec sleep 300\n");
  QFile::setPermissions(hook, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const auto failed = Git::addWorktree(r.repo, QStringLiteral("slow"), 2000);
  ASSERT_TRUE(std::holds_alternative<QString>(failed));
  EXPECT_TRUE(std::get<QString>(failed).contains(QStringLiteral("did not finish"))) << std::get<QString>(failed).toStdString();
  const QString path = r.root.filePath(QStringLiteral("app-worktrees/slow"));
  EXPECT_FALSE(QFileInfo::exists(path));
  EXPECT_FALSE(QFileInfo::exists(r.root.filePath(QStringLiteral("app-worktrees")))) << "the add left its empty folder";
  EXPECT_EQ(git({"worktree", "list", "--porcelain"}, r.repo).count(QStringLiteral("worktree ")), 1);
  EXPECT_EQ(git({"branch", "--list", "slow"}, r.repo), QString());

  QFile::remove(hook);
  const auto made = Git::addWorktree(r.repo, QStringLiteral("slow"));
  ASSERT_TRUE(std::holds_alternative<WorktreeInfo>(made)) << std::get<QString>(made).toStdString();
  EXPECT_EQ(std::get<WorktreeInfo>(made).path, path);
}

// A failed add left an empty "<repository>-worktrees" beside the repository; only the folder it
// made itself, and only while it is empty, is taken away.
TEST(Worktrees, AFailedAddTakesAwayOnlyTheWorktreesFolderItMade) {
  QTemporaryDir root;
  const QString plain = root.filePath(QStringLiteral("plain"));  // no repository: git refuses the add
  const QString folder = plain + QStringLiteral("-worktrees");
  QDir().mkpath(plain);
  struct Case {
    const char* name;
    bool before;          // the folder was there before the add
    const char* holding;  // a file in it, or none
  } cases[] = {{"made by the add", false, nullptr}, {"there before, empty", true, nullptr}, {"there before, holding a file", true, "notes"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(folder).removeRecursively();
    if (c.before) QDir().mkpath(folder);
    if (c.holding) write(folder + QLatin1Char('/') + QLatin1String(c.holding), "kept\n");
    const auto failed = Git::addWorktree(plain, QStringLiteral("x"));
    ASSERT_TRUE(std::holds_alternative<QString>(failed));
    EXPECT_EQ(QFileInfo(folder).isDir(), c.before);
    if (c.holding) {
      EXPECT_EQ(readAll(folder + QLatin1Char('/') + QLatin1String(c.holding)), QStringLiteral("kept"));
    }
  }
}

// git makes the merge commit and updates the tree before it runs post-merge: a hook that hung
// until git was stopped left a merge that had gone through, reported as failed.
TEST(Worktrees, AMergeWhosePostMergeHookHangsHasGoneThrough) {
  Repos r;
  const WorktreeInfo w = r.worktree(QStringLiteral("w"));
  commit(w.path, QStringLiteral("feature"), "f\n");
  const QString before = git({"rev-parse", "HEAD"}, r.repo);
  const QString tip = git({"rev-parse", "w"}, r.repo);
  const QString pidFile = r.root.filePath(QStringLiteral("hook.pid"));
  const QString hook = r.repo + QStringLiteral("/.git/hooks/post-merge");
  write(hook, QStringLiteral("#!/bin/sh\necho $$ > '%1'\ntrap '' TERM\nexec sleep 300\n").arg(pidFile).toUtf8());
  QFile::setPermissions(hook, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QString unfinished;
  const auto failure = Git::merge(w, QStringLiteral("main"), &unfinished, 2000);
  EXPECT_FALSE(failure) << failure->toStdString();
  EXPECT_TRUE(unfinished.startsWith(QStringLiteral("w was merged into main, but git's post-merge hook did not finish")))
      << unfinished.toStdString();
  EXPECT_EQ(git({"rev-parse", "HEAD^1"}, r.repo), before);
  EXPECT_EQ(git({"rev-parse", "HEAD^2"}, r.repo), tip);
  EXPECT_EQ(git({"status", "--porcelain"}, r.repo), QString());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !processRuns(readAll(pidFile)); }, 20000)) << "the hook outlived git";

  EXPECT_FALSE(QFile::exists(r.repo + QStringLiteral("/.git/MERGE_HEAD"))) << "git still holds the merge as in progress";

  // The next merge goes through, and one that finishes says nothing more.
  QFile::remove(hook);
  const WorktreeInfo v = r.worktree(QStringLiteral("v"));
  commit(v.path, QStringLiteral("other"), "o\n");
  unfinished.clear();
  const auto second = Git::merge(v, QStringLiteral("main"), &unfinished);
  EXPECT_FALSE(second) << second->toStdString();
  EXPECT_EQ(unfinished, QString());
}

TEST(Worktrees, StatusesCountCommitsAndChanges) {
  Repos r;
  const WorktreeInfo a = r.worktree(QStringLiteral("a"));
  const WorktreeInfo b = r.worktree(QStringLiteral("b"));
  const WorktreeInfo gone = r.worktree(QStringLiteral("gone"));
  commit(a.path, QStringLiteral("one"), "1\n");
  commit(a.path, QStringLiteral("two"), "2\n");
  write(a.path + QStringLiteral("/untracked"), "u\n");
  commit(r.repo, QStringLiteral("main"), "m\n");
  commit(gone.path, QStringLiteral("g"), "g\n");
  QDir(gone.path).removeRecursively();
  const QUuid ia = QUuid::createUuid(), ib = QUuid::createUuid(), ig = QUuid::createUuid();
  const auto statuses = Git::statuses({{ia, a}, {ib, b}, {ig, gone}});
  EXPECT_EQ(statuses.value(ia), (WorktreeStatus{2, 1, true}));
  EXPECT_EQ(statuses.value(ib), (WorktreeStatus{0, 1, false}));
  EXPECT_EQ(statuses.value(ig), (WorktreeStatus{1, 1, false}));  // the folder is gone, the branch is not
  EXPECT_FALSE(statuses.value(ib).isEmpty());
  EXPECT_TRUE(WorktreeStatus{}.isEmpty());

  const WorktreeLandStatus land = Git::landStatus(a);
  EXPECT_EQ(land.target, QStringLiteral("main"));
  EXPECT_EQ(land.shortstat, QStringLiteral("2 files changed, 2 insertions(+)"));
  EXPECT_TRUE(land.isDirty);
  EXPECT_FALSE(land.hasRemote);

  git({"checkout", "-q", "--detach"}, r.repo);
  EXPECT_EQ(Git::targetBranch(r.repo), QStringLiteral("HEAD"));
  EXPECT_EQ(Git::targetBranch(r.root.path()), QStringLiteral("main"));
}

// ---------------------------------------------------------------------------------------------
// Merge, push and pull request at the command level

TEST(Worktrees, AFailingOrRefusedMergeLeavesTheRepositoryAsItWas) {
  Repos r;
  const WorktreeInfo w = r.worktree(QStringLiteral("w"));
  commit(w.path, QStringLiteral("README"), "from the worktree\n");
  commit(r.repo, QStringLiteral("README"), "from main\n");
  write(r.repo + QStringLiteral("/notes"), "untracked, kept\n");
  const QString before = r.snapshot();

  const auto conflict = Git::merge(w, QStringLiteral("main"));
  ASSERT_TRUE(conflict);
  EXPECT_TRUE(conflict->contains(QStringLiteral("CONFLICT"))) << conflict->toStdString();
  EXPECT_EQ(r.snapshot(), before);

  // Uncommitted changes in the main working tree: refused before git merges anything.
  write(r.repo + QStringLiteral("/README"), "edited\n");
  const QString edited = r.snapshot();
  const auto dirty = Git::merge(w, QStringLiteral("main"));
  ASSERT_TRUE(dirty);
  EXPECT_TRUE(dirty->contains(QStringLiteral("uncommitted changes"))) << dirty->toStdString();
  EXPECT_EQ(r.snapshot(), edited);
  git({"checkout", "--", "README"}, r.repo);

  // The main working tree moved to another branch since the sheet read it.
  const auto moved = Git::merge(w, QStringLiteral("release"));
  ASSERT_TRUE(moved);
  EXPECT_TRUE(moved->contains(QStringLiteral("now on main"))) << moved->toStdString();
  EXPECT_EQ(r.snapshot(), before);

  // A branch name that git would read as an option never reaches it.
  WorktreeInfo option = w;
  option.branch = QStringLiteral("--abort");
  EXPECT_TRUE(Git::merge(option, QStringLiteral("main")));
  EXPECT_TRUE(Git::push(option));
  EXPECT_TRUE(Git::deleteBranch(option));
  EXPECT_EQ(r.snapshot(), before);

  // A hook that refuses the merge commit, or one that hung until git was stopped: the latter
  // leaves no merge state to abort.
  const WorktreeInfo added = r.worktree(QStringLiteral("added"));
  commit(added.path, QStringLiteral("new-file"), "from the worktree\n");
  const QString unmerged = r.snapshot();
  const QString hook = r.repo + QStringLiteral("/.git/hooks/pre-merge-commit");
  for (const QByteArray body : {"exit 1", "kill -9 $PPID"}) {
    write(hook, "#!/bin/sh\n" + body + "\n");
    QFile::setPermissions(hook, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_TRUE(Git::merge(added, QStringLiteral("main"))) << body.toStdString();
    EXPECT_EQ(r.snapshot().toStdString(), unmerged.toStdString()) << body.toStdString();
    EXPECT_FALSE(QFile::exists(r.repo + QStringLiteral("/new-file"))) << body.toStdString();
  }
  QFile::remove(hook);

  // Refused before it starts, the merge leaves a file of the user's in its way untouched.
  write(r.repo + QStringLiteral("/new-file"), "the user's own\n");
  const QString inTheWay = r.snapshot();
  const auto refused = Git::merge(added, QStringLiteral("main"));
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->contains(QStringLiteral("would be overwritten"))) << refused->toStdString();
  EXPECT_EQ(r.snapshot().toStdString(), inTheWay.toStdString());
  EXPECT_EQ(readAll(r.repo + QStringLiteral("/new-file")), QStringLiteral("the user's own"));
}

TEST(Worktrees, PushThenPullRequestThroughTheFirstGhFound) {
  Repos r;
  r.addOrigin();
  const WorktreeInfo w = r.worktree(QStringLiteral("agent-1"));
  commit(w.path, QStringLiteral("feature"), "f\n");
  QTemporaryDir bin;
  const QString gh = writeStubGh(bin.path());

  // Without gh nothing is started.
  const Git::Result none = Git::createPullRequest(w, {bin.filePath(QStringLiteral("missing")), r.repo + "/README"});
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.text, Git::kGhMissingMessage);
  EXPECT_FALSE(QFile::exists(bin.filePath(QStringLiteral("argv"))));

  EXPECT_EQ(Git::push(w), std::nullopt);
  EXPECT_EQ(git({"rev-parse", "refs/heads/agent-1"}, r.origin), git({"rev-parse", "HEAD"}, w.path));
  EXPECT_EQ(git({"rev-parse", "--abbrev-ref", "agent-1@{upstream}"}, w.path), QStringLiteral("origin/agent-1"));
  const Git::Result pr = Git::createPullRequest(w, {bin.filePath(QStringLiteral("missing")), gh});
  ASSERT_TRUE(pr.ok) << pr.text.toStdString();
  EXPECT_EQ(Git::pullRequestUrl(pr.text), QUrl(QStringLiteral("https://example.org/pr/7")));
  EXPECT_EQ(readAll(bin.filePath(QStringLiteral("argv"))), QStringLiteral("pr\ncreate\n--head\nagent-1\n--fill"));
  EXPECT_EQ(readAll(bin.filePath(QStringLiteral("cwd"))), w.path);
}

// ---------------------------------------------------------------------------------------------
// The model and the landing sheet

class LandingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings = std::make_unique<QSettings>(home.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    model = std::make_unique<AppModel>(*settings, sessions, home.path());
    model->isAppVisible = [] { return false; };
    model->confirmWorktreeRemoval = [this](const WorktreeInfo& w) {
      questions << LandWorktree::cleanupQuestion(w);
      return removeOnClose;
    };
    model->showAlert = [this](const QString& m, const QString& t) { questions << m + ": " + t; };
  }
  // A terminal whose pane works in the repository, then "New Agent in Worktree".
  std::shared_ptr<TerminalItem> worktreeTerminal() {
    auto pane = sessions.add(model->selectedTerminal()->focusedPanelID());
    pane->cwd = repos.repo;
    model->createWorktreeTerminal();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model->makingWorktree(); }, 20000));
    auto t = model->selectedTerminal();
    EXPECT_TRUE(t && t->worktree());
    return t;
  }
  // The repository's post-checkout hook, run by every checkout of a worktree.
  void installCheckoutHook(const QString& script) { installHook(QStringLiteral("post-checkout"), script); }
  void installHook(const QString& name, const QString& script) {
    const QString hook = repos.repo + QStringLiteral("/.git/hooks/") + name;
    QDir().mkpath(QFileInfo(hook).path());
    write(hook, script.toUtf8());
    QFile::setPermissions(hook, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  // A hook that writes its process id to `started`, then waits up to about a minute (longer than
  // a test waits for it to be stopped) for `release` to appear; `before` runs first.
  static QString waitingHook(const QString& started, const QString& release, const QString& before = {}) {
    return QStringLiteral("#!/bin/sh\n%1echo $$ > '%2'\ni=0\nwhile [ ! -e '%3' ] && [ $i -lt 1200 ]; do\n"
                          "  i=$((i + 1))\n  sleep 0.05\ndone\n")
        .arg(before, started, release);
  }
  // Ends the quitting a test started, and lets its hook go.
  struct Resume {
    QString release;
    ~Resume() {
      Git::setQuitting(false);
      if (!release.isEmpty()) write(release, "");
    }
  };
  // The close waits for git to read the worktree, and for the question.
  bool waitClosed(const QUuid& id) {
    return QTest::qWaitFor([&] {
      const auto all = model->flattenedTerminals();
      return std::none_of(all.begin(), all.end(), [&](const auto& t) { return t->id() == id; });
    }, 20000);
  }
  bool waitPhase(LandWorktree& c, LandWorktree::Phase p) {
    return QTest::qWaitFor([&] { return c.phase() == p; }, 20000);
  }

  Repos repos;
  QTemporaryDir home;
  std::unique_ptr<QSettings> settings;
  ScreenSessions sessions;
  std::unique_ptr<AppModel> model;
  QStringList questions;
  bool removeOnClose = false;
};

TEST_F(LandingTest, TheRefreshAppliesOnlyTheLatestGenerationAndOnlyChanges) {
  auto t = worktreeTerminal();
  ASSERT_EQ(t->worktree()->path, repos.root.filePath(QStringLiteral("app-worktrees/agent-1")));
  EXPECT_EQ(model->worktreeCounter(), 2);
  commit(t->worktree()->path, QStringLiteral("x"), "x\n");
  QSignalSpy changed(model.get(), &AppModel::worktreeStatusChanged);
  model->refreshWorktreeStatuses();
  const int first = model->worktreeStatusGeneration();
  model->refreshWorktreeStatuses();
  // The first refresh's answer arrives late: dropped.
  model->applyWorktreeStatuses(first, {{t->id(), WorktreeStatus{9, 9, true}}});
  EXPECT_FALSE(model->worktreeStatus(t->id()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->worktreeStatus(t->id()).has_value(); }, 20000));
  EXPECT_EQ(*model->worktreeStatus(t->id()), (WorktreeStatus{1, 0, false}));
  EXPECT_EQ(changed.count(), 1);
  model->applyWorktreeStatuses(model->worktreeStatusGeneration(), {{t->id(), WorktreeStatus{1, 0, false}}});
  EXPECT_EQ(changed.count(), 1);  // unchanged: no redraw

  // Without worktree terminals the stale entry goes and no generation starts.
  t->setWorktree(std::nullopt);
  const int generation = model->worktreeStatusGeneration();
  model->refreshWorktreeStatuses();
  EXPECT_TRUE(model->worktreeStatuses().isEmpty());
  EXPECT_EQ(model->worktreeStatusGeneration(), generation);
  EXPECT_EQ(changed.count(), 2);
}

// A checkout that takes its time (a big tree, a slow disk) must not hold the window: the call
// returns while git works, the event loop turns meanwhile, and the terminal comes after git.
// A post-checkout hook that waits for a word from the test stands in for the slow checkout.
TEST_F(LandingTest, AWorktreeIsCheckedOutWhileTheWindowGoesOnAnswering) {
  QTemporaryDir flags;
  const QString started = flags.filePath(QStringLiteral("started"));
  const QString release = flags.filePath(QStringLiteral("release"));
  const QString gaveUp = flags.filePath(QStringLiteral("gave-up"));
  installCheckoutHook(QStringLiteral("#!/bin/sh\n: > '%1'\ni=0\nwhile [ ! -e '%2' ]; do\n  i=$((i + 1))\n"
                                     "  if [ $i -gt 600 ]; then : > '%3'; exit 0; fi\n  sleep 0.05\ndone\n")
                          .arg(started, release, gaveUp));
  sessions.add(model->selectedTerminal()->focusedPanelID())->cwd = repos.repo;
  const auto before = model->selectedTerminal();
  struct Outcome {
    bool done = false;
    std::shared_ptr<TerminalItem> terminal;
  };
  auto outcome = std::make_shared<Outcome>();
  model->createWorktreeTerminal(nullptr, {}, [outcome](std::shared_ptr<TerminalItem> t) {
    outcome->terminal = std::move(t);
    outcome->done = true;
  });
  EXPECT_FALSE(QFile::exists(gaveUp)) << "the call waited for the checkout";
  EXPECT_FALSE(outcome->done);
  EXPECT_TRUE(model->makingWorktree());
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(started); }, 20000));
  EXPECT_EQ(model->worktreeCounter(), 2) << "the number is taken before git checks out";
  EXPECT_EQ(model->selectedTerminal(), before);
  write(release, "");
  ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->done; }, 30000));
  EXPECT_FALSE(QFile::exists(gaveUp));
  EXPECT_FALSE(model->makingWorktree());
  ASSERT_TRUE(outcome->terminal && outcome->terminal->worktree());
  EXPECT_EQ(outcome->terminal->worktree()->branch, QStringLiteral("agent-1"));
  EXPECT_EQ(model->selectedTerminal(), outcome->terminal);
  EXPECT_TRUE(questions.isEmpty()) << questions.join('\n').toStdString();
}

// Quitting while a slow post-checkout hook runs: the checkout is stopped, so the exit, which
// waits for the worker threads, is not held for as long as the hook takes.
// A hook that ignores the request to stop is killed a second later, before the exit ends: it went
// on changing the repository after the app had gone.
TEST_F(LandingTest, QuittingStopsAWorktreeStillCheckingOut) {
  sessions.add(model->selectedTerminal()->focusedPanelID())->cwd = repos.repo;
  for (const char* ignoring : {"", "trap '' TERM\n"}) {
    SCOPED_TRACE(ignoring);
    QTemporaryDir flags;
    const QString started = flags.filePath(QStringLiteral("started"));
    const QString release = flags.filePath(QStringLiteral("release"));
    installCheckoutHook(waitingHook(started, release, QLatin1String(ignoring)));
    Resume resume{release};
    bool done = false;
    model->createWorktreeTerminal(nullptr, {}, [&](const std::shared_ptr<TerminalItem>&) { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(started); }, 20000));
    QElapsedTimer quit;
    quit.start();
    model->willTerminate();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !processRuns(readAll(started)); }, 3000)) << "the hook outlived the exit";
    EXPECT_LT(quit.elapsed(), Git::kQuitGraceMs + 5000) << "the exit waited for the hook";
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 20000)) << "the checkout waited for its hook";
    EXPECT_EQ(git({"worktree", "list", "--porcelain"}, repos.repo).count(QStringLiteral("worktree ")), 1)
        << "the stopped checkout left its worktree";
    // Once quitting, a child that may be stopped is not started at all; the others still are.
    EXPECT_FALSE(Git::run({"worktree", "add", "-b", "late", "../late"}, repos.repo, Git::kTimeoutMs, Git::OnQuit::stop).ok);
    EXPECT_FALSE(QFileInfo::exists(repos.root.filePath(QStringLiteral("late"))));
    EXPECT_TRUE(Git::run({"status"}, repos.repo).ok) << "children that must finish still run";
  }
}

TEST_F(LandingTest, TheSelectedTerminalsRepositoryWins) {
  Repos other;
  auto inA = sessions.add(model->selectedTerminal()->focusedPanelID());
  inA->cwd = repos.repo;
  auto second = model->createTerminal();
  auto inB = sessions.add(second->focusedPanelID());
  inB->cwd = other.repo + QStringLiteral("/");
  sessions.add(QUuid::createUuid())->cwd = repos.root.path();  // no terminal's pane: not asked
  const QStringList directories = model->worktreeSourceDirectories(nullptr);
  EXPECT_EQ(directories, (QStringList{other.repo + "/", repos.repo, other.repo + "/"}));
  EXPECT_EQ(Git::mainRepositoryOf(directories), other.repo);
  EXPECT_EQ(Git::mainRepositoryOf({repos.root.path(), repos.repo}), repos.repo) << "the first in a repository";
  EXPECT_FALSE(Git::mainRepositoryOf({repos.root.path()}));
}

// The selected terminal works in an agent's worktree: the next agent still branches off the main
// working tree and lands there, and outlives the first one's landing.
TEST_F(LandingTest, AWorktreeAskedForFromAWorktreeIsMadeFromTheMainWorkingTree) {
  auto first = worktreeTerminal();
  const WorktreeInfo one = *first->worktree();
  commit(one.path, QStringLiteral("first"), "first agent\n");
  sessions.add(first->focusedPanelID())->cwd = one.path + QStringLiteral("/");
  EXPECT_EQ(Git::mainRepositoryOf(model->worktreeSourceDirectories(nullptr)), repos.repo);
  model->createWorktreeTerminal();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model->makingWorktree(); }, 20000));
  ASSERT_TRUE(questions.isEmpty()) << questions.join('\n').toStdString();
  const auto second = model->selectedTerminal();
  ASSERT_TRUE(second && second != first && second->worktree());
  const WorktreeInfo two = *second->worktree();
  EXPECT_EQ(two.repositoryPath, repos.repo);
  EXPECT_EQ(two.path, repos.root.filePath(QStringLiteral("app-worktrees/agent-2")));
  EXPECT_EQ(git({"rev-parse", "HEAD"}, two.path), git({"rev-parse", "main"}, repos.repo)) << "not the first agent's commit";
  ASSERT_FALSE(Git::merge(one, QStringLiteral("main")));
  Git::removeWorktree(one);
  commit(two.path, QStringLiteral("second"), "second agent\n");
  EXPECT_EQ(Git::landStatus(two).target, QStringLiteral("main"));
  EXPECT_EQ(Git::landStatus(two).ahead, 1);
  EXPECT_FALSE(Git::merge(two, QStringLiteral("main")));
  EXPECT_EQ(readAll(repos.repo + QStringLiteral("/second")), QStringLiteral("second agent"));

  // A linked worktree of a bare repository has no main working tree to go to.
  const QString bare = repos.root.filePath(QStringLiteral("bare.git"));
  git({"clone", "-q", "--bare", repos.repo, bare}, repos.root.path());
  const QString linked = repos.root.filePath(QStringLiteral("linked"));
  git({"worktree", "add", "-q", linked, "main"}, bare);
  EXPECT_EQ(Git::mainWorkingTree(linked), linked);
  EXPECT_EQ(Git::mainWorkingTree(repos.repo), repos.repo);
}

TEST_F(LandingTest, ARepositoryWhoseNameEndsInASpaceIsNotTheOneBesideIt) {
  const QString spaced = repos.repo + QStringLiteral(" ");
  QDir().mkpath(spaced + QStringLiteral("/sub"));
  git({"init", "-q", "-b", "main"}, spaced);
  git({"config", "user.name", "Tess"}, spaced);
  git({"config", "user.email", "tess@example.org"}, spaced);
  commit(spaced, QStringLiteral("README"), "spaced\n");
  auto pane = sessions.add(model->selectedTerminal()->focusedPanelID());
  pane->cwd = spaced + QStringLiteral("/sub");
  EXPECT_EQ(Git::topLevel(*pane->cwd), spaced);
  model->createWorktreeTerminal();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model->makingWorktree(); }, 20000));
  ASSERT_TRUE(questions.isEmpty()) << questions.join('\n').toStdString();
  const auto t = model->selectedTerminal();
  ASSERT_TRUE(t && t->worktree());
  EXPECT_EQ(t->worktree()->repositoryPath, spaced);
  EXPECT_EQ(t->worktree()->path, repos.root.filePath(QStringLiteral("app -worktrees/agent-1")));
  EXPECT_TRUE(git({"worktree", "list"}, spaced).contains(t->worktree()->path));
  EXPECT_EQ(git({"worktree", "list"}, repos.repo).count(QLatin1Char('\n')), 0) << "nothing added to the other repository";
}

// Names a shell, git's output or a path would trip over: each repository gets its worktree beside
// itself, git agrees, the new pane starts there and nothing in a name ever runs.
TEST_F(LandingTest, RepositoriesWithHostileNamesGetWorktreesBesideThemselves) {
  const QString names[] = {
      QStringLiteral("line\nbreak"),
      QStringLiteral("-dash"),
      QStringLiteral("q'uo\"te $(touch ran) `touch ran`; touch ran"),
      QStringLiteral("\u00FCn\u00EF \U0001F600 \u05E2\u05D1\u05E8\u05D9\u05EA"),
      QStringLiteral("%2e%2e%2F..%0a"),
  };
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    const QString repo = repos.root.filePath(name);
    QDir().mkpath(repo + QStringLiteral("/sub"));
    git({"init", "-q", "-b", "main"}, repo);
    git({"config", "user.name", "Tess"}, repo);
    git({"config", "user.email", "tess@example.org"}, repo);
    commit(repo, QStringLiteral("README"), "hostile\n");
    sessions.add(model->selectedTerminal()->focusedPanelID())->cwd = repo + QStringLiteral("/sub");
    EXPECT_EQ(Git::topLevel(repo + QStringLiteral("/sub")), repo);
    const int number = model->worktreeCounter();
    model->createWorktreeTerminal();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->makingWorktree(); }, 20000));
    ASSERT_TRUE(questions.isEmpty()) << questions.join('\n').toStdString();
    const auto t = model->selectedTerminal();
    ASSERT_TRUE(t && t->worktree());
    const QString path = repo + QStringLiteral("-worktrees/agent-%1").arg(number);
    EXPECT_EQ(t->worktree()->path, path);
    EXPECT_EQ(t->worktree()->repositoryPath, repo);
    EXPECT_EQ(t->panelWorkingDirs().value(t->focusedPanelID()), path);
    EXPECT_TRUE(git({"worktree", "list", "--porcelain", "-z"}, repo).contains(QStringLiteral("worktree ") + path + QChar(0)));
    EXPECT_TRUE(QFileInfo(path + QStringLiteral("/README")).isFile());
    // The next one, asked for from inside that worktree, still goes beside the repository.
    sessions.add(t->focusedPanelID())->cwd = path;
    model->createWorktreeTerminal();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->makingWorktree(); }, 20000));
    ASSERT_TRUE(questions.isEmpty()) << questions.join('\n').toStdString();
    ASSERT_TRUE(model->selectedTerminal()->worktree());
    EXPECT_EQ(model->selectedTerminal()->worktree()->repositoryPath, repo);
    EXPECT_EQ(model->selectedTerminal()->worktree()->path, repo + QStringLiteral("-worktrees/agent-%1").arg(number + 1));
  }
  for (const QString& dir : {repos.root.path(), home.path()}) {
    QDirIterator found(dir, {QStringLiteral("ran")}, QDir::Files, QDirIterator::Subdirectories);
    EXPECT_FALSE(found.hasNext()) << found.next().toStdString();
  }
}

// Landing from a row's button or menu, the row's hover card was left drawn over the pane
// behind the sheet: the pointer never left the row, so nothing took the card down.
TEST_F(LandingTest, OpeningTheSheetTakesTheHoverCardDown) {
  auto t = worktreeTerminal();
  LandingSheets sheets(*model, nullptr);
  model->setPeekedPanelID(t->focusedPanelID());
  model->setPeekedRowID(t->id());
  model->landWorktree(*t);
  ASSERT_TRUE(sheets.sheet());
  EXPECT_FALSE(model->peekedPanelID());
  EXPECT_FALSE(model->peekedRowID());
}

TEST_F(LandingTest, MergeLandsTheBranchAndClosesTheTerminalWithoutAQuestion) {
  auto t = worktreeTerminal();
  const WorktreeInfo w = *t->worktree();
  commit(w.path, QStringLiteral("feature"), "f\n");
  commit(w.path, QStringLiteral("more"), "m\n");
  LandingSheets sheets(*model, nullptr);
  model->landWorktree(*t);
  ASSERT_TRUE(sheets.controller());
  LandWorktree& c = *sheets.controller();
  LandWorktreeSheet& sheet = *sheets.sheet();
  EXPECT_TRUE(sheet.shownTexts().contains(QStringLiteral("Reading the branch…")));
  ASSERT_TRUE(waitPhase(c, LandWorktree::Phase::ready));
  const QStringList texts = sheet.shownTexts();
  for (const QString& text : {QStringLiteral("Land agent-1"), QStringLiteral("agent-1  →  main"), QStringLiteral("2 ahead"),
                              QStringLiteral("2 files changed, 2 insertions(+)"), QStringLiteral("Merge into main"),
                              QStringLiteral("Cancel")}) {
    EXPECT_TRUE(texts.contains(text)) << text.toStdString() << " in " << texts.join(" | ").toStdString();
  }
  EXPECT_FALSE(texts.contains(QStringLiteral("Push & Open PR")));  // no remote
  // For looking at the sheet: ORVANEL_SHEET_PNG=<file>.
  if (const QString shot = qEnvironmentVariable("ORVANEL_SHEET_PNG"); !shot.isEmpty()) sheet.grab().save(shot);
  EXPECT_TRUE(sheet.mergeButton()->isEnabled());

  const int terminals = int(model->flattenedTerminals().size());
  sheet.mergeButton()->click();
  EXPECT_EQ(c.phaseText(), QStringLiteral("Merging…"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return int(model->flattenedTerminals().size()) == terminals - 1; }, 20000));
  EXPECT_TRUE(questions.isEmpty()) << questions.join('\n').toStdString();
  EXPECT_FALSE(model->landingTerminal());
  EXPECT_TRUE(model->isSavePending());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !sheets.sheet(); }, 5000));
  EXPECT_EQ(git({"log", "-1", "--format=%s", "main"}, repos.repo), QStringLiteral("Merge branch 'agent-1'"));
  EXPECT_EQ(git({"branch", "--list", "agent-1"}, repos.repo), QString());
  EXPECT_FALSE(git({"worktree", "list", "--porcelain"}, repos.repo).contains(w.path));
  EXPECT_EQ(git({"status", "--porcelain"}, repos.repo), QString());
}

// The merge commit is made before git runs post-merge: a hook that hung past the time limit left
// the merge in, while the sheet said it had failed and kept the worktree, its branch and terminal.
TEST_F(LandingTest, AMergeWhosePostMergeHookHangsLandsAndSaysSo) {
  auto t = worktreeTerminal();
  const WorktreeInfo w = *t->worktree();
  commit(w.path, QStringLiteral("feature"), "f\n");
  installHook(QStringLiteral("post-merge"), QStringLiteral("#!/bin/sh\nexec sleep 300\n"));
  LandingSheets sheets(*model, nullptr);
  model->landWorktree(*t);
  ASSERT_TRUE(sheets.controller());
  LandWorktree& c = *sheets.controller();
  c.mergeTimeoutMs = 2000;
  ASSERT_TRUE(waitPhase(c, LandWorktree::Phase::ready));
  // The alert is modal: the sheet, still saying "Merging…", stayed up behind it.
  const QPointer<LandWorktreeSheet> sheet = sheets.sheet();
  ASSERT_TRUE(sheet && sheet->isVisible());
  bool sheetShown = true;
  model->showAlert = [&](const QString& m, const QString& text) {
    questions << m + ": " + text;
    sheetShown = sheet && sheet->isVisible();
  };
  const int terminals = int(model->flattenedTerminals().size());
  sheet->mergeButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return int(model->flattenedTerminals().size()) == terminals - 1; }, 20000))
      << c.phaseText().toStdString();
  EXPECT_EQ(questions, QStringList{QStringLiteral("Worktree: agent-1 was merged into main, but git's post-merge hook did not "
                                                  "finish: git did not finish within 2 s.")});
  EXPECT_FALSE(sheetShown);
  EXPECT_TRUE(model->isSavePending());
  EXPECT_EQ(git({"log", "-1", "--format=%s", "main"}, repos.repo), QStringLiteral("Merge branch 'agent-1'"));
  EXPECT_EQ(git({"branch", "--list", "agent-1"}, repos.repo), QString());
  EXPECT_FALSE(git({"worktree", "list", "--porcelain"}, repos.repo).contains(w.path));
  EXPECT_FALSE(QFile::exists(repos.repo + QStringLiteral("/.git/MERGE_HEAD")));
}

// Quitting while a merge waits on its hook: the exit waited for it, up to git's time limit with no
// window on screen, and a merge that then went through removed the worktree of a terminal the
// session file, written at the start of the exit, still held. It is stopped and undone instead.
TEST_F(LandingTest, QuittingStopsAMergeInFlightAndLeavesTheWorktreeAsSaved) {
  auto t = worktreeTerminal();
  const WorktreeInfo w = *t->worktree();
  commit(w.path, QStringLiteral("feature"), "f\n");
  const QString before = git({"rev-parse", "HEAD"}, repos.repo);
  QTemporaryDir flags;
  const QString started = flags.filePath(QStringLiteral("started"));
  const QString release = flags.filePath(QStringLiteral("release"));
  installHook(QStringLiteral("pre-merge-commit"), waitingHook(started, release));
  Resume resume{release};
  LandingSheets sheets(*model, nullptr);
  model->landWorktree(*t);
  ASSERT_TRUE(sheets.controller());
  LandWorktree& c = *sheets.controller();
  ASSERT_TRUE(waitPhase(c, LandWorktree::Phase::ready));
  sheets.sheet()->mergeButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(started); }, 20000));
  model->willTerminate();
  EXPECT_TRUE(waitPhase(c, LandWorktree::Phase::failed)) << "the merge waited for its hook";
  EXPECT_EQ(git({"rev-parse", "HEAD"}, repos.repo), before);
  EXPECT_EQ(git({"status", "--porcelain"}, repos.repo), QString());
  EXPECT_TRUE(git({"worktree", "list", "--porcelain"}, repos.repo).contains(w.path));
  EXPECT_TRUE(git({"branch", "--list", w.branch}, repos.repo).endsWith(w.branch));
  EXPECT_EQ(t->worktree(), w);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !processRuns(readAll(started)); }, 20000)) << "the hook outlived the exit";
}

// A push waits on the network, or here on a pre-push hook, for up to two minutes, and the exit
// waited for it with no window left on screen; it is stopped like a merge, and no pull request
// is asked for.
TEST_F(LandingTest, QuittingStopsAPushInFlight) {
  repos.addOrigin();
  auto t = worktreeTerminal();
  const WorktreeInfo w = *t->worktree();
  commit(w.path, QStringLiteral("feature"), "f\n");
  QTemporaryDir flags;
  const QString started = flags.filePath(QStringLiteral("started"));
  const QString release = flags.filePath(QStringLiteral("release"));
  installHook(QStringLiteral("pre-push"), waitingHook(started, release, QStringLiteral("trap '' TERM\n")));
  Resume resume{release};
  QTemporaryDir bin;
  writeStubGh(bin.path());
  LandWorktree c(*model, t, w);
  c.ghPaths = {bin.filePath(QStringLiteral("gh"))};
  c.openUrl = [](const QUrl&) {};
  c.start();
  ASSERT_TRUE(waitPhase(c, LandWorktree::Phase::ready));
  c.runPullRequest();
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(started) && !readAll(started).isEmpty(); }, 20000));
  model->willTerminate();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !processRuns(readAll(started)); }, 3000)) << "the hook outlived the exit";
  EXPECT_TRUE(QTest::qWaitFor([&] { return c.phase() == LandWorktree::Phase::failed; }, 10000)) << "the push held the exit";
  EXPECT_FALSE(QFile::exists(bin.filePath(QStringLiteral("argv")))) << "gh ran after the push was stopped";
  EXPECT_EQ(git({"ls-remote", "--heads", repos.origin}, repos.repo), QString());
}

// The sidebar's status and the landing sheet's only read: a repository whose git does not answer
// held the exit for each git's time limit in turn, half a minute for one worktree.
TEST_F(LandingTest, QuittingCutsAStatusReadShort) {
  const WorktreeInfo w = *worktreeTerminal()->worktree();
  HeldConfig held(repos.repo);
  Resume resume;
  auto refresh = std::async(std::launch::async, [&] { return Git::statuses({{QUuid::createUuid(), w}}); });
  auto land = std::async(std::launch::async, [&] { return Git::landStatus(w); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // both wait on git, or soon will
  model->willTerminate();
  EXPECT_EQ(refresh.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the refresh waited for git";
  EXPECT_EQ(land.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the sheet's read waited for git";
}

TEST_F(LandingTest, AnActionEndingAfterCancelLeavesTheSheetOfAnotherTerminal) {
  repos.addOrigin();
  auto merged = worktreeTerminal();
  auto pushed = worktreeTerminal();
  auto other = worktreeTerminal();
  commit(merged->worktree()->path, QStringLiteral("m"), "m\n");
  commit(pushed->worktree()->path, QStringLiteral("p"), "p\n");
  QTemporaryDir bin;
  writeStubGh(bin.path());
  LandWorktree merge(*model, merged, *merged->worktree());
  LandWorktree pr(*model, pushed, *pushed->worktree());
  pr.ghPaths = {bin.filePath(QStringLiteral("gh"))};
  pr.openUrl = [](const QUrl&) {};
  for (LandWorktree* c : {&merge, &pr}) {
    c->start();
    ASSERT_TRUE(waitPhase(*c, LandWorktree::Phase::ready));
  }
  // Both sheets were cancelled; the user then opened the third terminal's.
  model->setLandingTerminal(other->id());
  merge.runMerge();
  pr.runPullRequest();
  const int terminals = int(model->flattenedTerminals().size());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return int(model->flattenedTerminals().size()) == terminals - 1 && QFile::exists(bin.filePath("argv")); }, 20000));
  QTest::qWait(100);
  EXPECT_EQ(model->landingTerminal(), other);
}

TEST_F(LandingTest, MergingIntoADetachedHeadKeepsTheBranch) {
  auto t = worktreeTerminal();
  const WorktreeInfo w = *t->worktree();
  commit(w.path, QStringLiteral("feature"), "f\n");
  const QString work = git({"rev-parse", "agent-1"}, repos.repo);
  git({"checkout", "-q", "--detach"}, repos.repo);
  LandWorktree c(*model, t, w);
  c.start();
  ASSERT_TRUE(waitPhase(c, LandWorktree::Phase::ready));
  ASSERT_EQ(c.status()->target, QStringLiteral("HEAD"));
  const int terminals = int(model->flattenedTerminals().size());
  c.runMerge();
  ASSERT_TRUE(QTest::qWaitFor([&] { return int(model->flattenedTerminals().size()) == terminals - 1; }, 20000));
  EXPECT_EQ(git({"rev-parse", "HEAD^2"}, repos.repo), work);
  // Checking out main afterwards would leave the merge behind; the branch still names the work.
  EXPECT_EQ(git({"rev-parse", "agent-1"}, repos.repo), work);
  EXPECT_FALSE(git({"worktree", "list", "--porcelain"}, repos.repo).contains(w.path));
}

// Every text the sheet shows fits its label whole, wrapped where it is long.
void expectWholeTexts(const LandWorktreeSheet& sheet) {
  for (const QLabel* label : sheet.findChildren<QLabel*>()) {
    if (!label->isVisibleTo(&sheet) || label->text().isEmpty()) continue;
    const QRect needed = QFontMetrics(label->font())
                             .boundingRect(QRect(0, 0, label->contentsRect().width(), 1 << 20),
                                           label->wordWrap() ? Qt::TextWordWrap : 0, label->text());
    EXPECT_LE(needed.width(), label->contentsRect().width()) << label->text().toStdString();
    if (label->wordWrap()) {
      EXPECT_LE(label->heightForWidth(label->width()), label->height()) << label->text().toStdString();
    }
  }
}

TEST_F(LandingTest, AConflictShowsGitsMessageAndMergeCanBePressedAgain) {
  auto t = worktreeTerminal();
  const WorktreeInfo w = *t->worktree();
  commit(w.path, QStringLiteral("README"), "worktree\n");
  commit(repos.repo, QStringLiteral("README"), "main\n");
  const QString before = repos.snapshot();
  LandWorktree c(*model, t, w);
  LandWorktreeSheet sheet(c);
  sheet.show();
  c.start();
  ASSERT_TRUE(waitPhase(c, LandWorktree::Phase::ready));
  EXPECT_EQ(LandWorktree::commitsText(*c.status()), QStringLiteral("1 ahead, 1 behind"));
  // A change that inserts and deletes has the longest summary git writes.
  EXPECT_EQ(c.status()->shortstat, QStringLiteral("1 file changed, 1 insertion(+), 1 deletion(-)"));
  QApplication::processEvents();
  expectWholeTexts(sheet);
  c.runMerge();
  ASSERT_TRUE(waitPhase(c, LandWorktree::Phase::failed));
  EXPECT_TRUE(c.phaseText().contains(QStringLiteral("CONFLICT"))) << c.phaseText().toStdString();
  QApplication::processEvents();
  expectWholeTexts(sheet);
  EXPECT_EQ(repos.snapshot(), before);
  EXPECT_TRUE(c.canMerge());
  EXPECT_TRUE(t->worktree());
}

TEST_F(LandingTest, ButtonsFollowTheStatus) {
  repos.addOrigin();
  auto t = worktreeTerminal();
  const WorktreeInfo w = *t->worktree();
  struct Case {
    const char* what;
    std::function<void()> prepare;
    QString commits;
    bool merge, showsPr, pr, dirtyShown;
  } cases[] = {
      {"nothing on the branch", [] {}, "nothing to land", false, true, false, false},
      {"commits", [&] { commit(w.path, "f", "f\n"); }, "1 ahead", true, true, true, false},
      {"and uncommitted changes", [&] { write(w.path + "/f", "changed\n"); }, "1 ahead", false, true, true, true},
      {"and no remote", [&] { git({"remote", "remove", "origin"}, repos.repo); }, "1 ahead", false, false, false, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    k.prepare();
    LandWorktree c(*model, t, w);
    LandWorktreeSheet sheet(c);
    c.start();
    ASSERT_TRUE(waitPhase(c, LandWorktree::Phase::ready));
    EXPECT_EQ(LandWorktree::commitsText(*c.status()), k.commits);
    EXPECT_EQ(sheet.mergeButton()->isEnabled(), k.merge);
    EXPECT_EQ(sheet.pullRequestButton()->isVisibleTo(&sheet), k.showsPr);
    EXPECT_EQ(sheet.pullRequestButton()->isEnabled(), k.pr);
    EXPECT_EQ(sheet.shownTexts().contains(QStringLiteral("Push & Open PR")), k.showsPr);
    EXPECT_TRUE(QKeySequence::mnemonic(sheet.pullRequestButton()->text()).isEmpty()) << "the & is shown, not a shortcut mark";
    EXPECT_EQ(sheet.shownTexts().contains(QStringLiteral("\u26A0 ") + LandWorktree::dirtyWarning()), k.dirtyShown);
  }
  // An "&" in the target's name is shown, not taken for a shortcut mark.
  git({"branch", "-m", "main", "r&d"}, repos.repo);
  LandWorktree c(*model, t, w);
  LandWorktreeSheet sheet(c);
  c.start();
  ASSERT_TRUE(waitPhase(c, LandWorktree::Phase::ready));
  EXPECT_TRUE(sheet.shownTexts().contains(QStringLiteral("Merge into r&d"))) << sheet.shownTexts().join(" | ").toStdString();
  EXPECT_TRUE(QKeySequence::mnemonic(sheet.mergeButton()->text()).isEmpty());
}

TEST_F(LandingTest, PullRequestPushesOpensTheAddressAndKeepsTheTerminal) {
  repos.addOrigin();
  auto t = worktreeTerminal();
  const WorktreeInfo w = *t->worktree();
  commit(w.path, QStringLiteral("f"), "f\n");
  QTemporaryDir bin;
  std::vector<QUrl> opened;
  {  // no gh: the push happens, then the message
    LandWorktree c(*model, t, w);
    c.ghPaths = {bin.filePath(QStringLiteral("gh"))};
    c.start();
    ASSERT_TRUE(waitPhase(c, LandWorktree::Phase::ready));
    c.runPullRequest();
    EXPECT_EQ(c.phaseText(), QStringLiteral("Pushing…"));
    ASSERT_TRUE(waitPhase(c, LandWorktree::Phase::failed));
    EXPECT_EQ(c.phaseText(), Git::kGhMissingMessage);
    EXPECT_EQ(git({"branch", "--list", "agent-1"}, repos.origin), QStringLiteral("agent-1"));
  }
  // gh prints an address that is not a web address last: the https one is opened.
  writeStubGh(bin.path(), "https://example.org/pr/8\nfile:///etc/passwd\n");
  model->setLandingTerminal(t->id());
  LandWorktree c(*model, t, w);
  c.ghPaths = {bin.filePath(QStringLiteral("gh"))};
  c.openUrl = [&](const QUrl& url) { opened.push_back(url); };
  c.start();
  ASSERT_TRUE(waitPhase(c, LandWorktree::Phase::ready));
  c.runPullRequest();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.empty(); }, 20000));
  EXPECT_EQ(opened, std::vector<QUrl>{QUrl(QStringLiteral("https://example.org/pr/8"))});
  EXPECT_FALSE(model->landingTerminal());
  EXPECT_EQ(readAll(bin.filePath(QStringLiteral("cwd"))), w.path);
  EXPECT_TRUE(t->worktree());
  EXPECT_TRUE(QDir(w.path).exists());
}

// A repository whose git does not answer: asking for a worktree from inside an agent's worktree
// (which asks git for the repository and its main working tree) and closing a worktree terminal
// (which asks git whether it is clean and removes it) leave the window answering, and what the
// user sees keeps its order: the question before the close, the terminal after git.
TEST_F(LandingTest, AGitThatDoesNotAnswerHoldsNeitherTheNewWorktreeNorTheClose) {
  auto first = worktreeTerminal();
  const WorktreeInfo one = *first->worktree();
  sessions.add(first->focusedPanelID())->cwd = one.path;
  {
    HeldConfig held(repos.repo);
    bool done = false;
    std::shared_ptr<TerminalItem> made;
    model->createWorktreeTerminal(nullptr, {}, [&](std::shared_ptr<TerminalItem> t) {
      made = std::move(t);
      done = true;
    });
    // Each git the lookup runs waits once and is let through by the look.
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.gitWaits(); }, 20000)) << "git ran before the call returned";
    EXPECT_FALSE(done);
    EXPECT_EQ(model->worktreeCounter(), 2) << "no number taken before the repository is known";
    EXPECT_EQ(model->selectedTerminal(), first);
    held.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 30000));
    ASSERT_TRUE(questions.isEmpty()) << questions.join('\n').toStdString();
    ASSERT_TRUE(made && made->worktree());
    EXPECT_EQ(made->worktree()->repositoryPath, repos.repo);
    EXPECT_EQ(made->worktree()->branch, QStringLiteral("agent-2"));
  }
  {
    HeldConfig held(repos.repo);
    removeOnClose = true;
    model->closeTerminal(first->id());
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.gitWaits(); }, 20000)) << "git ran before the call returned";
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_TRUE(model->isClosingWorktree(first->id()));
    const auto all = model->flattenedTerminals();
    EXPECT_NE(std::find(all.begin(), all.end(), first), all.end()) << "the question comes before the close";
    held.release();
    ASSERT_TRUE(waitClosed(first->id()));
    EXPECT_EQ(questions, QStringList{QStringLiteral("Remove worktree agent-1?")});
    EXPECT_FALSE(QDir(one.path).exists());
    EXPECT_EQ(git({"branch", "--list", "agent-1"}, repos.repo), QStringLiteral("agent-1"));
    EXPECT_FALSE(model->isClosingWorktree(first->id()));
  }
}

TEST_F(LandingTest, ClosingACleanWorktreeTerminalAsksOnceAndNeverOnUndoOrRedo) {
  auto t = worktreeTerminal();
  const WorktreeInfo w = *t->worktree();
  removeOnClose = false;  // Keep
  model->closeTerminal(t->id());
  model->closeTerminal(t->id());  // pressed again while git reads the worktree
  ASSERT_TRUE(waitClosed(t->id()));
  EXPECT_EQ(questions, QStringList{QStringLiteral("Remove worktree agent-1?")});
  EXPECT_TRUE(QDir(w.path).exists());
  EXPECT_EQ(LandWorktree::cleanupDetail(w), w.path + "\n\nThe branch stays; only the working copy is removed.");
  model->reopenClosed();
  model->redoClose();
  EXPECT_EQ(questions.size(), 1);

  // Untracked files: no question.
  model->reopenClosed();
  auto back = model->selectedTerminal();
  ASSERT_TRUE(back && back->worktree());
  write(w.path + QStringLiteral("/scratch"), "s\n");
  model->closeTerminal(back->id());
  ASSERT_TRUE(waitClosed(back->id()));
  EXPECT_EQ(questions.size(), 1);
  QFile::remove(w.path + QStringLiteral("/scratch"));

  // Remove: the working copy goes, the branch stays.
  model->reopenClosed();
  back = model->selectedTerminal();
  removeOnClose = true;
  model->closeTerminal(back->id());
  ASSERT_TRUE(waitClosed(back->id()));
  EXPECT_EQ(questions.size(), 2);
  EXPECT_FALSE(QDir(w.path).exists());
  EXPECT_EQ(git({"branch", "--list", "agent-1"}, repos.repo), QStringLiteral("agent-1"));
}

}  // namespace
}  // namespace orvanel
