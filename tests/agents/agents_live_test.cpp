// The real agent programs in real panes: what the core reports as the foreground process and
// which agent the detector names from it. The programs come from ORVANEL_AGENT_BIN_DIR (a
// folder holding `claude`, `codex` and `gemini`); without it the test is skipped. And what the
// detector makes of a restored pane, whose saved title and text an agent of the last run left.
#include <gtest/gtest.h>

#include <QFileInfo>

#include <iostream>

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

// A restored pane keeps the title its last program set and the text that program left on the
// screen. The program went with the run before: the shell there now is no agent, and was shown
// blocked, and announced, because the title still named one and the text still asked a question.
TEST(AgentRestoredPanes, ATitleSavedByAnEarlierRunNamesNoAgent) {
  AppModel& model = LiveEnvironment::get().model();
  auto terminal = std::make_shared<TerminalItem>(QStringLiteral("T"));
  const QUuid pane = terminal->panelIDs().at(0);
  SavedPane saved;
  saved.title = QStringLiteral("claude");
  saved.scrollback = QStringLiteral(" Do you want to make this edit?\n \u276F 1. Yes\n   2. No\n");
  terminal->restorePaneEntries(pane, saved);
  auto session = LiveEnvironment::get().surfaces().session(pane, terminal);
  PaneWindow window(session);
  ASSERT_TRUE(waitFor([&] { return session->surface() != nullptr; }));
  ASSERT_TRUE(waitForPrompt(*session));
  ASSERT_TRUE(waitFor([&] { return testing::rowEqualTo(session->visibleTextRows(), QStringLiteral("   2. No")) >= 0; }));
  AgentDetector detector(model, AgentEventHub::shared());
  detector.scan(session);
  EXPECT_FALSE(model.panelAgentStates().contains(pane));

  // The same title set by the pane's own program names the agent.
  ASSERT_TRUE(session->sendText("printf '\\033]0;claude\\007'\n"));
  EXPECT_TRUE(waitFor([&] {
    detector.scan(session);
    return model.panelAgentStates().value(pane).agentID == QLatin1String("claude");
  }));
  LiveEnvironment::get().surfaces().take(pane);
  session->shutdown();
  model.setAgentInfo(std::nullopt, pane);
}

// An agent that exits, or dies, leaves its last title behind, and the shell that takes the pane
// back may set none. Read as the agent's still, the spinner left there kept the shell "working",
// and the question left on the screen kept it blocked, until the pane closed.
TEST(AgentProgramsLive, ATitleLeftByAProgramThatExitedNamesNoAgent) {
  AppModel& model = LiveEnvironment::get().model();
  auto terminal = std::make_shared<TerminalItem>(QStringLiteral("T"));
  const QUuid pane = terminal->panelIDs().at(0);
  auto session = LiveEnvironment::get().surfaces().session(pane, terminal);
  PaneWindow window(session);
  ASSERT_TRUE(waitFor([&] { return session->surface() != nullptr; }));
  ASSERT_TRUE(waitForPrompt(*session));
  AgentDetector detector(model, AgentEventHub::shared());
  auto agentOf = [&] {
    detector.scan(session);
    return model.panelAgentStates().value(pane).agentID;
  };

  // A Braille spinner and a space: the title of a working claude, from a program of its own.
  ASSERT_TRUE(session->sendText("sh -c 'printf \"\\033]0;\\342\\240\\213 claude\\007\"; sleep 4'; echo done\n"));
  ASSERT_TRUE(waitFor([&] {
    detector.scan(session);
    return model.panelAgentStates().value(pane) == AgentInfo{QStringLiteral("claude"), AgentState::working};
  }, 3000));
  ASSERT_TRUE(waitFor([&] { return testing::rowEqualTo(session->visibleTextRows(), QStringLiteral("done")) >= 0; }));
  EXPECT_TRUE(waitFor([&] { return agentOf().isEmpty(); })) << "still " << agentOf().toStdString();

  LiveEnvironment::get().surfaces().take(pane);
  session->shutdown();
  model.setAgentInfo(std::nullopt, pane);
}

}  // namespace
}  // namespace orvanel
