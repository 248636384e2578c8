// The workspace operations with real login shells on real ptys in the main window, headless:
// splits in the current directory, closes that reap the child, reopens with directory and text,
// shells that exit, floods of progress reports and titles, the title poll, and a worktree terminal
// in a real repository.
#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

#include "live_support.hpp"
#include "window/content_view.hpp"
#include "window/main_window.hpp"

namespace orvanel {
namespace {

using testing::LiveEnvironment;
using testing::rowEqualTo;
using testing::waitFor;
using testing::waitForPrompt;

QString git(const QStringList& args, const QString& dir) {
  QProcess p;
  p.setWorkingDirectory(dir);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* key : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) env.insert(QLatin1String(key), QStringLiteral("t"));
  for (const char* key : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) env.insert(QLatin1String(key), QStringLiteral("t@t"));
  p.setProcessEnvironment(env);
  p.start(QStringLiteral("git"), args);
  p.waitForFinished(10000);
  return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
}

class WorkspaceLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qApp->setQuitOnLastWindowClosed(false);
    for (const auto& t : model().flattenedTerminals()) model().closeTerminal(t->id());
    model().closeUndoManager().clear();
    terminal_ = model().createTerminal();
    window_ = std::make_unique<MainWindow>(model(), surfaces());
    window_->resize(1000, 700);
    window_->show();
    window_->activateWindow();
  }
  void TearDown() override {
    for (const auto& t : model().flattenedTerminals()) model().closeTerminal(t->id());
    model().closeUndoManager().clear();
    window_.reset();
  }
  static AppModel& model() { return LiveEnvironment::get().model(); }
  static SurfaceRegistry& surfaces() { return LiveEnvironment::get().surfaces(); }
  // The pane's session once its shell shows a prompt.
  static std::shared_ptr<PanelSession> started(const QUuid& pane) {
    std::shared_ptr<PanelSession> s;
    EXPECT_TRUE(waitFor([&] { return (s = surfaces().existingSession(pane)) && s->surface(); }));
    if (s) {
      EXPECT_TRUE(waitForPrompt(*s));
    }
    return s;
  }
  static bool shows(PanelSession& s, const QString& row) {
    if (waitFor([&] { return rowEqualTo(s.visibleTextRows(), row) >= 0; }, 10000)) return true;
    ADD_FAILURE() << "no row " << row.toStdString() << " in:\n" << s.visibleTextRows().join('\n').toStdString();
    return false;
  }
  static bool reaped(pid_t pid) {
    return waitFor([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, 1000);
  }

  std::shared_ptr<TerminalItem> terminal_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(WorkspaceLiveTest, SplitStartsWhereTheFocusedShellIsAndCloseReapsIt) {
  QTemporaryDir dir;
  auto first = started(terminal_->focusedPanelID());
  ASSERT_TRUE(first);
  first->sendText(("cd " + dir.path() + "\n").toUtf8());
  first->sendText("echo moved\n");
  ASSERT_TRUE(shows(*first, QStringLiteral("moved")));

  model().splitDownInSelected();
  const QUuid pane = terminal_->focusedPanelID();
  auto second = started(pane);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->hostView()->hasFocus());
  // Both panes are laid out and shown, the first one above the second.
  for (const auto& s : {first, second}) {
    EXPECT_TRUE(s->hostView()->isVisible() && s->surfaceView()->isVisible());
    EXPECT_EQ(s->surfaceView()->parentWidget(), s->hostView());
    EXPECT_EQ(s->hostView()->window(), window_.get());
    EXPECT_GT(s->surfaceView()->height(), 100);
  }
  second->sendText("pwd\n");
  EXPECT_TRUE(shows(*second, dir.path()));

  const pid_t pid = kel_surface_child_pid(second->surface());
  ASSERT_GT(pid, 0);
  model().closeFocusedPanel();
  EXPECT_EQ(surfaces().existingSession(pane), nullptr);
  EXPECT_TRUE(reaped(pid));
  EXPECT_EQ(terminal_->panels().size(), 1u);
  EXPECT_EQ(terminal_->focusedPanelID(), first->panelID);
}

// A directory whose name is not UTF-8 cannot be named as text, so its pane's directory is
// unknown: a split from it must not record the name with U+FFFD in place of the stray byte, a
// place that does not exist and that the new shell would silently not start in.
TEST_F(WorkspaceLiveTest, ASplitFromADirectoryNamedInAnotherEncodingRecordsNoMangledPath) {
  QTemporaryDir dir;
  const QByteArray odd = QFile::encodeName(dir.path()) + "/caf\xe9";
  ASSERT_EQ(::mkdir(odd.constData(), 0700), 0);
  auto first = started(terminal_->focusedPanelID());
  ASSERT_TRUE(first);
  first->sendText(("cd \"$(printf '%s/caf\\351' '" + dir.path() + "')\" && echo moved\n").toUtf8());
  ASSERT_TRUE(shows(*first, QStringLiteral("moved")));
  EXPECT_EQ(first->workingDirectory(), std::nullopt);
  EXPECT_EQ(first->capture().cwd, std::nullopt);

  model().splitDownInSelected();
  const QUuid pane = terminal_->focusedPanelID();
  EXPECT_FALSE(terminal_->panelWorkingDirs().contains(pane)) << terminal_->panelWorkingDirs().value(pane).toStdString();
  EXPECT_TRUE(started(pane));
  ::rmdir(odd.constData());
}

TEST_F(WorkspaceLiveTest, ReopenedPaneStartsInItsDirectoryBelowItsText) {
  QTemporaryDir dir;
  started(terminal_->focusedPanelID());
  model().splitRightInSelected();
  auto pane = started(terminal_->focusedPanelID());
  ASSERT_TRUE(pane);
  pane->sendText(("cd " + dir.path() + " && echo marker-42\n").toUtf8());
  ASSERT_TRUE(shows(*pane, QStringLiteral("marker-42")));
  model().closeFocusedPanel();
  ASSERT_TRUE(model().canReopenClosed());

  model().reopenClosed();
  ASSERT_EQ(terminal_->panels().size(), 2u);
  auto back = started(terminal_->focusedPanelID());
  ASSERT_TRUE(back);
  EXPECT_NE(back->panelID, pane->panelID);
  const QStringList rows = back->visibleTextRows();
  const int marker = rowEqualTo(rows, QStringLiteral("marker-42"));
  EXPECT_GE(marker, 0);
  back->sendText("pwd\n");
  EXPECT_TRUE(shows(*back, dir.path()));
  EXPECT_GT(rowEqualTo(back->visibleTextRows(), dir.path()), marker);

  model().redoClose();  // closes it again
  EXPECT_EQ(terminal_->panels().size(), 1u);
  EXPECT_TRUE(model().canReopenClosed());
}

// A pane saved in a directory that has gone since (a removed worktree, an empty entry) still gets
// its shell and its text; the shell starts at home.
TEST_F(WorkspaceLiveTest, APaneWhoseDirectoryIsGoneStartsAtHomeWithItsText) {
  QString gone;
  {
    QTemporaryDir dir;
    gone = dir.path();
  }
  for (const QString& saved : {gone, QString()}) {
    SCOPED_TRACE(saved.toStdString());
    auto terminal = model().createTerminal(nullptr, [&](TerminalItem& t) {
      t.setPanelWorkingDir(t.focusedPanelID(), saved);
      t.setPanelScrollback(t.focusedPanelID(), QStringLiteral("saved-before-restart"));
    });
    auto s = started(terminal->focusedPanelID());
    ASSERT_TRUE(s);
    EXPECT_GE(rowEqualTo(s->visibleTextRows(), QStringLiteral("saved-before-restart")), 0);
    s->sendText("pwd\n");
    EXPECT_TRUE(shows(*s, LiveEnvironment::get().home()));
  }
}

TEST_F(WorkspaceLiveTest, ExitingShellsClosePaneThenTerminalAndTheWindowShowsItsEmptyState) {
  auto first = started(terminal_->focusedPanelID());
  model().splitRightInSelected();
  auto second = started(terminal_->focusedPanelID());
  ASSERT_TRUE(first && second);
  const pid_t pid = kel_surface_child_pid(second->surface());
  second->sendText("exit\n");
  ASSERT_TRUE(waitFor([&] { return terminal_->panels().size() == 1; }));
  EXPECT_TRUE(reaped(pid));
  EXPECT_EQ(terminal_->focusedPanelID(), first->panelID);
  EXPECT_TRUE(waitFor([&] { return first->hostView()->hasFocus(); }, 2000));
  EXPECT_TRUE(window_->isVisible());

  // Ctrl+D at the prompt of the last pane of the last terminal.
  QTest::keyClick(first->hostView(), Qt::Key_D, Qt::ControlModifier);
  ASSERT_TRUE(waitFor([&] { return model().flattenedTerminals().empty(); }));
  // Not findChild: the view has no meta-object of its own, so that would hand back any widget.
  EmptyStateView* empty = window_->content()->emptyState();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(waitFor([&] { return empty->isVisible(); }, 2000));
  QTest::qWait(300);  // a close would be queued behind the removal
  EXPECT_TRUE(window_->isVisible());
  EXPECT_TRUE(model().canReopenClosed());
}

// A program may report progress far faster than the window can follow. Queued one job per report,
// a few seconds of it kept the main thread busy for minutes and grew the app by gigabytes.
TEST_F(WorkspaceLiveTest, AFloodOfProgressReportsReachesTheModelAsItsLatestReport) {
  auto s = started(terminal_->focusedPanelID());
  ASSERT_TRUE(s);
  constexpr int kReports = 200000;
  int told = 0;
  QObject guard;
  QObject::connect(&model(), &AppModel::terminalProgressChanged, &guard, [&] { ++told; });
  s->sendText(QStringLiteral("yes $'\\e]9;4;1;7\\a' | head -n %1 | tr -d '\\n'; printf '\\e]9;4;2;42\\a'; echo flooded\n")
                  .arg(kReports)
                  .toUtf8());
  ASSERT_TRUE(shows(*s, QStringLiteral("flooded")));
  ASSERT_TRUE(waitFor([&] { return model().terminalProgress().value(terminal_->id()) == TerminalProgress{2, 42}; }, 10000));
  EXPECT_EQ(model().lastProgressTerminalID(), terminal_->id());
  EXPECT_LT(told, kReports / 10);
  std::printf("%d progress reports reached the model in %d changes\n", kReports + 1, told);

  s->sendText("printf '\\e]9;4;0\\a'; echo cleared\n");
  ASSERT_TRUE(shows(*s, QStringLiteral("cleared")));
  EXPECT_TRUE(waitFor([&] { return !model().terminalProgress().contains(terminal_->id()); }, 5000));
  EXPECT_EQ(model().lastProgressTerminalID(), std::nullopt);
}

// The same for titles, which a program may set in a loop as well.
TEST_F(WorkspaceLiveTest, AFloodOfTitlesReachesTheModelAsItsLatestTitle) {
  auto s = started(terminal_->focusedPanelID());
  ASSERT_TRUE(s);
  constexpr int kTitles = 100000;
  int told = 0;
  QObject guard;
  QObject::connect(terminal_.get(), &TerminalItem::panelTitlesChanged, &guard, [&] { ++told; });
  s->sendText(QStringLiteral("seq %1 | sed 's/.*/\\x1b]0;t&\\x07/' | tr -d '\\n'; printf '\\e]0;last\\a'; echo titled\n")
                  .arg(kTitles)
                  .toUtf8());
  ASSERT_TRUE(shows(*s, QStringLiteral("titled")));
  EXPECT_TRUE(waitFor([&] { return terminal_->panelTitles().value(s->panelID) == QLatin1String("last"); }, 10000));
  EXPECT_LT(told, kTitles / 10);
  std::printf("%d titles reached the model in %d changes\n", kTitles + 1, told);
}

TEST_F(WorkspaceLiveTest, TitlePollNamesTheForegroundProgram) {
  QDir(LiveEnvironment::get().home()).mkpath(QStringLiteral("x"));
  auto s = started(terminal_->focusedPanelID());
  ASSERT_TRUE(s);
  s->sendText("cd ~/x && echo ready\n");
  ASSERT_TRUE(shows(*s, QStringLiteral("ready")));
  QElapsedTimer clock;
  s->sendText("sleep 30\n");
  clock.start();
  // Output-driven ticks see it within a tick of its start; an idle pane waits for a full sweep.
  // Counted in the poll's own ticks from the moment sleep holds the terminal: a loaded machine
  // may take a while to start it, and fire the ticks late.
  ASSERT_TRUE(waitFor([&] {
    char* name = kel_surface_foreground_process_name(s->surface());
    const bool sleeping = name && QByteArray(name) == "sleep";
    kel_text_free(name);
    return sleeping;
  }));
  const int startTick = model().titleSweepCounter();
  ASSERT_TRUE(waitFor([&] { return model().panelPrograms().value(s->panelID) == QLatin1String("sleep"); }));
  EXPECT_LE(model().titleSweepCounter() - startTick, AppModel::kFullSweepEvery);
  std::printf("sleep seen by the title poll after %lld ms\n", static_cast<long long>(clock.elapsed()));
  EXPECT_EQ(terminal_->displayTitle(), QStringLiteral("~/x - sleep"));
  EXPECT_EQ(window_->windowTitle(), QStringLiteral("~/x - sleep \u2014 Orvanel"));
}

TEST_F(WorkspaceLiveTest, WorktreeTerminalInARealRepository) {
  QTemporaryDir root;
  const QString repo = root.filePath(QStringLiteral("repo"));
  QDir().mkpath(repo);
  git({"init", "-q", "-b", "main"}, repo);
  git({"commit", "-q", "--allow-empty", "-m", "first"}, repo);
  auto s = started(terminal_->focusedPanelID());
  ASSERT_TRUE(s);
  s->sendText(("cd " + repo + " && echo in-repo\n").toUtf8());
  ASSERT_TRUE(shows(*s, QStringLiteral("in-repo")));

  QStringList alerts;
  int asked = 0;
  model().showAlert = [&](const QString& m, const QString& text) { alerts << m + ": " + text; };
  model().confirmWorktreeRemoval = [&](const WorktreeInfo&) { return ++asked > 0; };
  const int counter = model().worktreeCounter();
  model().createWorktreeTerminal();
  ASSERT_TRUE(waitFor([&] { return !model().makingWorktree(); }));
  ASSERT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();
  EXPECT_EQ(model().worktreeCounter(), counter + 1);
  auto made = model().selectedTerminal();
  ASSERT_NE(made, terminal_);
  const QString branch = QStringLiteral("agent-%1").arg(counter);
  EXPECT_EQ(made->name(), branch);
  ASSERT_TRUE(made->worktree());
  const QString path = made->worktree()->path;
  EXPECT_EQ(path, root.filePath(QStringLiteral("repo-worktrees/") + branch));
  EXPECT_TRUE(git({"worktree", "list"}, repo).contains(path));
  auto inside = started(made->focusedPanelID());
  ASSERT_TRUE(inside);
  inside->sendText("pwd\n");
  EXPECT_TRUE(shows(*inside, path));

  model().closeTerminal(made->id());  // clean: offered, and removed
  ASSERT_TRUE(waitFor([&] { return !model().isClosingWorktree(made->id()); }));
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(git({"worktree", "list"}, repo).contains(path));
  EXPECT_FALSE(QFileInfo::exists(path));
  EXPECT_TRUE(git({"branch", "--list", branch}, repo).contains(branch));

  model().reopenClosed();  // the worktree is gone: the pane comes back in the repository
  auto back = model().selectedTerminal();
  EXPECT_FALSE(back->worktree());
  EXPECT_EQ(back->panelWorkingDirs().value(back->focusedPanelID()), repo);
  model().redoClose();  // a redo never offers the clean-up
  EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace orvanel
