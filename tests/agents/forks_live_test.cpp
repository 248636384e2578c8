// Forks with real login shells on real ptys in the main window, on a real repository: the new
// terminal's pane runs the resume command through its shell (a stand-in `claude` first on the
// shells' search path records how it was run), or shows the source pane's scrollback.
#include <gtest/gtest.h>

#include "agents/agent_event_hub.hpp"
#include "agents/checkpoint_fork.hpp"
#include "git_repos.hpp"
#include "live_support.hpp"
#include "window/main_window.hpp"

namespace orvanel {
namespace {

using testing::LiveEnvironment;
using testing::readAll;
using testing::Repos;
using testing::rowEqualTo;
using testing::waitFor;
using testing::waitForPrompt;

class ForkLiveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    LiveEnvironment::get();
    // The stand-in goes first on the search path of every login shell started from now on.
    static QTemporaryDir bin;
    // The directory object is a function-local static, so the path stays valid until the process
    // ends and not just until this function returns.
    binDir = bin.path();
    testing::writeRecordingProgram(binDir, QStringLiteral("claude"), "stand-in claude ran\n");
    QFile profile(LiveEnvironment::get().home() + QStringLiteral("/.bash_profile"));
    ASSERT_TRUE(profile.open(QIODevice::Append));
    // The single quotes keep the directory literal, while "$PATH" is expanded by each login shell
    // as it starts, which puts binDir ahead of whatever the profile had set before.
    profile.write("PATH='" + QFile::encodeName(binDir) + "':\"$PATH\"\n");
  }
  void SetUp() override {
    // Qt by default quits the application once its last window closes, and the shared environment
    // has to outlast each test's window.
    qApp->setQuitOnLastWindowClosed(false);
    for (const auto& t : model().flattenedTerminals()) model().closeTerminal(t->id());
    model().closeUndoManager().clear();
    // The working directory is set before the window exists, so the pane's shell starts inside the
    // repository that the fork will branch from.
    source_ = model().createTerminal(nullptr, [&](TerminalItem& t) { t.setPanelWorkingDir(t.focusedPanelID(), repos_.repo); });
    window_ = std::make_unique<MainWindow>(model(), LiveEnvironment::get().surfaces());
    // Alerts are collected as text, so a test can stop on a failed fork and print the reason.
    model().showAlert = [this](const QString& m, const QString& t) { alerts_ << m + ": " + t; };
    model().confirmWorktreeRemoval = [](const WorktreeInfo&) { return false; };
    window_->resize(1000, 700);
    window_->show();
  }
  void TearDown() override {
    AgentEventHub::shared().forget(source_->focusedPanelID());
    model().setAgentInfo(std::nullopt, source_->focusedPanelID());
    for (const auto& t : model().flattenedTerminals()) model().closeTerminal(t->id());
    model().closeUndoManager().clear();
    window_.reset();
    // standInArguments takes the existence of this file as proof of a run, so a leftover would
    // pass for the next test's result.
    QFile::remove(binDir + QStringLiteral("/argv"));
  }
  static AppModel& model() { return LiveEnvironment::get().model(); }
  // Returns null if no session appears in time. It uses EXPECT because gtest's ASSERT macros need
  // a void function, so callers must check the result themselves.
  static std::shared_ptr<PanelSession> started(const QUuid& pane) {
    std::shared_ptr<PanelSession> s;
    EXPECT_TRUE(waitFor([&] { return (s = LiveEnvironment::get().surfaces().existingSession(pane)) && s->surface(); }));
    if (s) {
      EXPECT_TRUE(waitForPrompt(*s));
    }
    return s;
  }
  // No program is started in the source pane: the agent state and session ID are only registered
  // for it, and the fork picks its resume command from them.
  void runsClaude(const QString& session) {
    const QUuid pane = source_->focusedPanelID();
    model().setAgentInfo(AgentInfo{QStringLiteral("claude"), AgentState::idle}, pane);
    AgentEventHub::shared().resolvePanel(paneIdText(pane), session, std::nullopt, QStringLiteral("claude"), model(),
                                         LiveEnvironment::get().surfaces());
  }
  // What the stand-in recorded, once it ran.
  QStringList standInArguments() {
    const QString argv = binDir + QStringLiteral("/argv");
    // A timeout gives an empty list, so the caller's comparison fails.
    if (!waitFor([&] { return QFile::exists(argv); })) return {};
    return readAll(argv).split(QLatin1Char('\n'));
  }

  static inline QString binDir;
  Repos repos_;
  std::shared_ptr<TerminalItem> source_;
  std::unique_ptr<MainWindow> window_;
  QStringList alerts_;
};

TEST_F(ForkLiveTest, AClaudePaneForksIntoAWorktreeWhereItsConversationResumes) {
  ASSERT_TRUE(started(source_->focusedPanelID()));
  runsClaude(QStringLiteral("sess-1"));
  AgentForks::forkPane(model(), source_->focusedPanelID(), nullptr);
  // This wait also ends when making the worktree fails, hence the alert check straight after it.
  ASSERT_TRUE(waitFor([&] { return !model().makingWorktree(); }));
  ASSERT_TRUE(alerts_.isEmpty()) << alerts_.join('\n').toStdString();
  const auto fork = model().selectedTerminal();
  ASSERT_TRUE(fork && fork->worktree());
  const auto pane = started(fork->focusedPanelID());
  ASSERT_TRUE(pane);
  EXPECT_EQ(standInArguments(), (QStringList{"--resume", "sess-1", "--fork-session"}));
  EXPECT_EQ(readAll(binDir + QStringLiteral("/cwd")), fork->worktree()->path);
  // The shell stays once the agent is gone.
  EXPECT_TRUE(waitFor([&] { return rowEqualTo(pane->visibleTextRows(), QStringLiteral("stand-in claude ran")) >= 0; }));
}

TEST_F(ForkLiveTest, ACheckpointForkResumesTheCopyUnderItsNewID) {
  ASSERT_TRUE(started(source_->focusedPanelID()));
  runsClaude(QStringLiteral("sess-2"));
  const QString projects = LiveEnvironment::get().home() + QStringLiteral("/.claude/projects/") +
                           Transcripts::projectSlug(repos_.repo);
  QDir().mkpath(projects);
  testing::write(projects + QStringLiteral("/sess-2.jsonl"),
                 "{\"type\":\"user\",\"uuid\":\"p1\",\"sessionId\":\"sess-2\",\"message\":{\"content\":\"one\"}}\n"
                 "{\"type\":\"user\",\"uuid\":\"p2\",\"sessionId\":\"sess-2\",\"message\":{\"content\":\"two\"}}\n");
  // Taken before the fork, so that a higher value later can only come from this one.
  const int counter = model().worktreeCounter();
  AgentForks::forkFromCheckpoint(model(), source_->focusedPanelID(), ForkCheckpoint{QUuid::createUuid(), "p2", 2, {}},
                                 std::nullopt);
  ASSERT_TRUE(waitFor([&] { return model().worktreeCounter() > counter || !alerts_.isEmpty(); }));
  ASSERT_TRUE(alerts_.isEmpty()) << alerts_.join('\n').toStdString();
  const auto fork = model().selectedTerminal();
  ASSERT_TRUE(fork && fork->worktree());
  ASSERT_TRUE(started(fork->focusedPanelID()));
  const QStringList args = standInArguments();
  // Must be an ASSERT, since args[1] is indexed below. There is no --fork-session here, because
  // the copy already has an ID of its own.
  ASSERT_EQ(args.size(), 2) << args.join(' ').toStdString();
  EXPECT_EQ(args[0], QStringLiteral("--resume"));
  // Forking at p2 keeps only what came before it: the copy holds the p1 line alone, with sess-2
  // replaced by the new ID that also names the file.
  EXPECT_EQ(readAll(projects + QLatin1Char('/') + args[1] + QStringLiteral(".jsonl")),
            QStringLiteral("{\"type\":\"user\",\"uuid\":\"p1\",\"sessionId\":\"%1\",\"message\":{\"content\":\"one\"}}").arg(args[1]));
  EXPECT_EQ(readAll(binDir + QStringLiteral("/cwd")), fork->worktree()->path);
}

TEST_F(ForkLiveTest, AShellPaneForksWithItsScrollback) {
  const auto shell = started(source_->focusedPanelID());
  ASSERT_TRUE(shell);
  // The shell computes 42, so the typed command's own row never equals marker-42 and only the
  // output can match.
  shell->sendText("echo marker-$((6*7))\n");
  ASSERT_TRUE(waitFor([&] { return rowEqualTo(shell->visibleTextRows(), QStringLiteral("marker-42")) >= 0; }));
  AgentForks::forkPane(model(), source_->focusedPanelID(), nullptr);
  ASSERT_TRUE(waitFor([&] { return !model().makingWorktree(); }));
  ASSERT_TRUE(alerts_.isEmpty()) << alerts_.join('\n').toStdString();
  const auto fork = model().selectedTerminal();
  // If the source were still selected, its own marker-42 row would satisfy the scrollback check
  // below.
  ASSERT_NE(fork, source_);
  const auto pane = started(fork->focusedPanelID());
  ASSERT_TRUE(pane);
  EXPECT_GE(rowEqualTo(pane->visibleTextRows(), QStringLiteral("marker-42")), 0) << pane->visibleTextRows().join('\n').toStdString();
  pane->sendText("pwd\n");
  EXPECT_TRUE(waitFor([&] { return rowEqualTo(pane->visibleTextRows(), fork->worktree()->path) >= 0; }));
  // Checked after pwd has answered, when a resume command run at the shell's start would already
  // have left its record.
  EXPECT_FALSE(QFile::exists(binDir + QStringLiteral("/argv"))) << "no agent was started";
}

}  // namespace
}  // namespace orvanel
