// The real agent programs in real panes: what the core reports as the foreground process and
// which agent the detector names from it. The programs come from ORVANEL_AGENT_BIN_DIR (a
// folder holding `claude`, `codex` and `gemini`); without it the test is skipped. And what the
// detector makes of a restored pane, whose saved title and text an agent of the last run left.
#include <gtest/gtest.h>

#include <QFileInfo>

#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

#include "agents/agent_detector.hpp"
#include "agents/agent_event_hub.hpp"
#include "model/app_model.hpp"
#include "live_support.hpp"

namespace orvanel {
namespace {

using testing::LiveEnvironment;
using testing::PaneWindow;
using testing::waitFor;
using testing::waitForPrompt;

QString agentBinDir() { return qEnvironmentVariable("ORVANEL_AGENT_BIN_DIR"); }

TEST(AgentProgramsLive, EachAgentIsNamedFromItsForegroundProcess) {
  if (agentBinDir().isEmpty()) GTEST_SKIP() << "ORVANEL_AGENT_BIN_DIR is not set";
  LiveEnvironment::get();
  SurfaceRegistry registry;
  for (const QString& agent : {QStringLiteral("claude"), QStringLiteral("codex"), QStringLiteral("gemini")}) {
    SCOPED_TRACE(agent.toStdString());
    const QString program = agentBinDir() + QLatin1Char('/') + agent;
    if (!QFileInfo(program).isExecutable()) {
      ADD_FAILURE() << "missing " << program.toStdString();
      continue;
    }
    auto terminal = std::make_shared<TerminalItem>(QStringLiteral("T"));
    auto session = registry.session(terminal->panelIDs().at(0), terminal);
    PaneWindow window(session);
    ASSERT_TRUE(waitFor([&] { return session->surface() != nullptr; }));
    ASSERT_TRUE(waitForPrompt(*session));
    session->sendText((program + QStringLiteral("\n")).toUtf8());
    // Some agents leave again at once without an account or a network: watch while they run.
    QString exe;
    QStringList names;
    const AgentManifest* found = nullptr;
    waitFor([&] {
      const QString now = session->foregroundProcessName(true);
      if (now.isEmpty() || now == QLatin1String("bash")) return false;
      exe = now;
      names = session->foregroundProgramNames();
      found = AgentDetector::identify(AgentManifests::bundled(), names, QString());
      return found != nullptr;
    });
    std::cout << agent.toStdString() << ": executable \"" << exe.toStdString() << "\", names \""
              << names.join(QLatin1Char(',')).toStdString() << "\"\n";
    ASSERT_FALSE(exe.isEmpty()) << "the agent never became the foreground process";
    ASSERT_NE(found, nullptr) << names.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(found->id, agent);
    session->shutdown();
  }
}

// A shell in a real pane, and a detector that scans it when asked.
class ShellPane : public ::testing::Test {
 protected:
  // Starts the pane; a test may restore saved entries into `terminal_` first.
  void start() {
    session_ = LiveEnvironment::get().surfaces().session(pane_, terminal_);
    window_ = std::make_unique<PaneWindow>(session_);
    ASSERT_TRUE(waitFor([&] { return session_->surface() != nullptr; }));
    ASSERT_TRUE(waitForPrompt(*session_));
  }
  void TearDown() override {
    if (!session_) return;
    LiveEnvironment::get().surfaces().take(pane_);
    session_->shutdown();
    model_.setAgentInfo(std::nullopt, pane_);
  }
  AgentInfo scanned() {
    detector_.scan(session_);
    return model_.panelAgentStates().value(pane_);
  }

  AppModel& model_ = LiveEnvironment::get().model();
  std::shared_ptr<TerminalItem> terminal_ = std::make_shared<TerminalItem>(QStringLiteral("T"));
  const QUuid pane_ = terminal_->panelIDs().at(0);
  std::shared_ptr<PanelSession> session_;
  std::unique_ptr<PaneWindow> window_;
  AgentDetector detector_{model_, AgentEventHub::shared()};
};

// A restored pane keeps the title its last program set and the text that program left on the
// screen. The program went with the run before: the shell there now is no agent, and was shown
// blocked, and announced, because the title still named one and the text still asked a question.
TEST_F(ShellPane, ATitleSavedByAnEarlierRunNamesNoAgent) {
  SavedPane saved;
  saved.title = QStringLiteral("claude");
  saved.scrollback = QStringLiteral(" Do you want to make this edit?\n \u276F 1. Yes\n   2. No\n");
  terminal_->restorePaneEntries(pane_, saved);
  start();
  ASSERT_TRUE(waitFor([&] { return testing::rowEqualTo(session_->visibleTextRows(), QStringLiteral("   2. No")) >= 0; }));
  EXPECT_TRUE(scanned().agentID.isEmpty());

  // The same title set by the pane's own program names the agent.
  ASSERT_TRUE(session_->sendText("printf '\\033]0;claude\\007'\n"));
  EXPECT_TRUE(waitFor([&] { return scanned().agentID == QLatin1String("claude"); }));
}

// An agent that exits, or dies, leaves its last title behind, and the shell that takes the pane
// back may set none. Read as the agent's still, the spinner left there kept the shell "working",
// and the question left on the screen kept it blocked, until the pane closed.
TEST_F(ShellPane, ATitleLeftByAProgramThatExitedNamesNoAgent) {
  start();
  // A Braille spinner and a space: the title of a working claude, from a program of its own.
  ASSERT_TRUE(session_->sendText("sh -c 'printf \"\\033]0;\\342\\240\\213 claude\\007\"; sleep 4'; echo done\n"));
  ASSERT_TRUE(waitFor([&] { return scanned() == AgentInfo{QStringLiteral("claude"), AgentState::working}; }, 3000));
  ASSERT_TRUE(waitFor([&] { return testing::rowEqualTo(session_->visibleTextRows(), QStringLiteral("done")) >= 0; }));
  EXPECT_TRUE(waitFor([&] { return scanned().agentID.isEmpty(); })) << "still " << scanned().agentID.toStdString();
}

// Whose a title is depends on who held the pane when it was printed, not when the app got to it.
// Each row's commands are typed at once and the app's thread is held up until the shell has moved
// on (a loaded machine): a title the shell's prompt set just before a command started was taken as
// that command's, and named no agent once the shell was back; a title an agent set just before it
// exited was taken as the shell's, and went on naming that agent. The printer waits a moment after
// its title: the pane's reader must have parsed it by then, which no thread held up can change.
TEST_F(ShellPane, ATitleBelongsToWhoeverHeldThePaneWhenItWasPrinted) {
  struct Case {
    const char* name;
    const char* typed;
    const char* heldUntil;  // a row of the core's screen; the app's thread waits for it
    const char* agent;      // named once the shell is back at its prompt
  };
  const Case cases[] = {
      {"the shell's prompt sets a title, then runs the command typed ahead",
       "PROMPT_COMMAND='printf \"\\033]0;claude notes\\007\"; read -t 0.2 < <(sleep 1)'\n"
       "sh -c 'echo started; sleep 1'; echo done\n",
       "started", "claude"},
      {"an agent titles itself and exits",
       "sh -c 'printf \"\\033]0;\\342\\240\\213 claude\\007\"; sleep 0.2'; echo done\n", "done", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    const auto coreShows = [&](const char* row) {
      char* text = kel_surface_dump(session_->surface());
      const bool found = text && QString::fromUtf8(text).split(QLatin1Char('\n')).contains(QLatin1String(row));
      kel_text_free(text);
      return found;
    };
    ASSERT_TRUE(session_->sendText(c.typed));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!coreShows(c.heldUntil) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(coreShows(c.heldUntil));
    ASSERT_TRUE(waitFor([&] { return testing::rowEqualTo(session_->visibleTextRows(), QStringLiteral("done")) >= 0; }));
    ASSERT_TRUE(waitFor([&] { return testing::rowEqualTo(session_->visibleTextRows(), QStringLiteral("$")) >= 0; }));
    QTest::qWait(AgentDetector::kThrottleMs + 100);
    EXPECT_EQ(scanned().agentID, QLatin1String(c.agent));
    TearDown();
    session_.reset();
    window_.reset();
  }
}

// A title names the program that set it, even when it only repeats the text already there, and a
// title restored from the stack names the program that pushed it. Each row's shell first titles
// itself and is seen naming claude; then a command of its own group runs. A program that set the
// title the shell's prompt had just set was taken as the shell, and named no agent while it ran; a
// shell title another program restored as it exited was taken as that program's, and named no
// agent once the shell was back.
TEST_F(ShellPane, ATitleIsThatOfTheProgramThatSetOrPushedIt) {
  struct Case {
    const char* name;
    const char* shellTitles;  // typed first; the shell then names claude
    const char* command;      // typed next
    const char* shows;        // a row of the screen after which the pane is looked at
  };
  const Case cases[] = {
      {"a program sets the title the shell's prompt just set",
       "PROMPT_COMMAND='printf \"\\033]0;claude notes\\007\"'\n",
       "sh -c 'printf \"\\033]0;claude notes\\007\"; echo started; sleep 5'\n", "started"},
      {"a program restores the shell's title as it exits",
       "printf '\\033]0;claude notes\\007'\n",
       "sh -c 'printf \"\\033[22t\\033]0;editing\\007\"; sleep 0.3; printf \"\\033[23t\"; sleep 0.3'; echo done\n",
       "done"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    ASSERT_TRUE(session_->sendText(c.shellTitles));
    ASSERT_TRUE(waitFor([&] { return scanned().agentID == QLatin1String("claude"); }));
    ASSERT_TRUE(session_->sendText(c.command));
    ASSERT_TRUE(waitFor([&] { return testing::rowEqualTo(session_->visibleTextRows(), QLatin1String(c.shows)) >= 0; }));
    QTest::qWait(AgentDetector::kThrottleMs + 100);  // past the shell's scan
    EXPECT_TRUE(waitFor([&] { return scanned().agentID == QLatin1String("claude"); }, 3000))
        << "named " << scanned().agentID.toStdString();
    TearDown();
    session_.reset();
    window_.reset();
  }
}

// Scrolled back, a pane shows what its agent printed before: an idle agent read as the question
// it once asked was shown blocked, and announced, while the user only read its history.
TEST_F(ShellPane, AScrolledBackPaneKeepsTheStateOfItsLiveScreen) {
  start();
  // The shell names claude in its title, and shows a question claude asked before, then more.
  ASSERT_TRUE(session_->sendText("seq 1 100; printf '\\033]0;claude\\007 Do you want to make this edit?\\n "
                                 "\\342\\235\\257 1. Yes\\n'\n"));
  // The title is the shell's own only if the shell still held the pane when it was parsed: the
  // next command waits until then.
  ASSERT_TRUE(waitFor([&] { return scanned().agentID == QLatin1String("claude"); }, 5000));
  ASSERT_TRUE(session_->sendText("seq 1 80\n"));
  ASSERT_TRUE(waitFor([&] { return testing::rowEqualTo(session_->visibleTextRows(), QStringLiteral("80")) >= 0; }));
  const AgentInfo idle{QStringLiteral("claude"), AgentState::idle};
  ASSERT_TRUE(waitFor([&] { return scanned() == idle; }, 5000)) << scanned().agentID.toStdString();

  // The question at the bottom of the view: below it came the command line, 80 numbers and the prompt.
  kel_surface_scroll(session_->surface(), 82);
  ASSERT_TRUE(waitFor([&] { return session_->visibleTextRows().value(session_->visibleTextRows().size() - 1) ==
                                   QStringLiteral(" \u276F 1. Yes"); }));
  ASSERT_TRUE(session_->showsHistory());
  QTest::qWait(AgentDetector::kThrottleMs + 100);
  EXPECT_EQ(scanned(), idle);
}

}  // namespace
}  // namespace orvanel
