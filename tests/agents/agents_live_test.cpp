// The real agent programs in real panes: what the core reports as the foreground process and
// which agent the detector names from it. The programs come from ORVANEL_AGENT_BIN_DIR (a
// folder holding `claude`, `codex` and `gemini`); without it the test is skipped.
#include <gtest/gtest.h>

#include <QFileInfo>

#include <iostream>

#include "agents/agent_detector.hpp"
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

}  // namespace
}  // namespace orvanel
