// Agent detection: one scan of a 200x50 pane (manifest rules over the bottom rows of a busy agent
// screen), and the whole app's processor time for 50 idle panes whose foreground program is an
// agent (a node script), over 10 s of real panes on the offscreen platform.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>

#include "agents/agent_detector.hpp"
#include "agents/agent_event_hub.hpp"
#include "agents/agent_services.hpp"
#include "agents_fakes.hpp"
#include "live_support.hpp"

namespace orvanel {
namespace {

QStringList agentScreen(int columns, int rows) {
  QStringList out;
  for (int r = 0; r < rows - 6; ++r) {
    out << QStringLiteral("  %1 edited src/module_%2.cpp with a change to the parser and its tests").arg(r).arg(r).leftJustified(columns, QLatin1Char(' ')).left(columns);
  }
  out << QString() << QStringLiteral("✻ Thinking… (12s · esc to interrupt)").leftJustified(columns).left(columns) << QString()
      << QStringLiteral("╭──────────────────────────────╮") << QStringLiteral("│ > write the benchmark        │")
      << QStringLiteral("╰──────────────────────────────╯");
  for (QString& row : out) {
    while (row.endsWith(QLatin1Char(' '))) row.chop(1);
  }
  return out;
}

void BM_DetectionScan200x50(benchmark::State& state) {
  testing::LiveEnvironment::get();
  testing::ManualClock clock;
  AgentEventHub hub;
  AgentDetector detector(testing::LiveEnvironment::get().model(), hub, clock,
                         []() -> const AgentManifestList& { return AgentManifests::bundled(); });
  auto pane = std::make_shared<testing::ScreenPane>();
  pane->process = QStringLiteral("claude");
  pane->paneTitle = QStringLiteral("✳ Benchmark");
  pane->rows = agentScreen(200, 50);
  for (auto _ : state) {
    clock.advance(AgentDetector::kThrottleMs);
    detector.scan(pane);
  }
  detector.forget(pane->id);
}
BENCHMARK(BM_DetectionScan200x50)->Unit(benchmark::kMicrosecond);

double cpuSeconds() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) + double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

// The app's processor time (every thread) while 50 agent panes sit idle for 10 s.
void BM_FiftyIdleAgentPanes(benchmark::State& state) {
  auto& env = testing::LiveEnvironment::get();
  QSettings defaults(env.home() + QStringLiteral("/bench.ini"), QSettings::IniFormat);
  AgentServices services(env.model(), defaults);
  // An agent as the npm packages ship them: a node script that greets and then waits.
  QTemporaryDir bin;
  const QString agent = bin.filePath(QStringLiteral("claude"));
  QFile script(agent);
  script.open(QIODevice::WriteOnly);
  script.write("#!/usr/bin/env node\nconsole.log('\u273b Welcome');\nsetInterval(() => {}, 1 << 30);\n");
  script.close();
  QFile::setPermissions(agent, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  std::vector<std::shared_ptr<TerminalItem>> terminals;
  std::vector<std::shared_ptr<PanelSession>> sessions;
  std::vector<std::unique_ptr<testing::PaneWindow>> windows;
  for (int i = 0; i < 50; ++i) {
    auto terminal = std::make_shared<TerminalItem>(QStringLiteral("T%1").arg(i));
    auto session = env.surfaces().session(terminal->panelIDs().at(0), terminal);
    windows.push_back(std::make_unique<testing::PaneWindow>(session, QSize(400, 300)));
    terminals.push_back(terminal);
    sessions.push_back(session);
  }
  for (auto& s : sessions) {
    testing::waitForPrompt(*s);
    s->sendText(QStringLiteral("clear; exec %1\n").arg(agent).toUtf8());
  }
  // Every pane named as claude, then quiet for a while so only idle work is left.
  testing::waitFor([&] {
    int named = 0;
    for (auto& s : sessions) named += env.model().panelAgentStates().contains(s->panelID);
    return named == int(sessions.size());
  }, 60000);
  QTest::qWait(3000);
  int identified = 0;
  for (auto& s : sessions) identified += env.model().panelAgentStates().contains(s->panelID);
  for (auto _ : state) {
    // An event loop of its own: QTest::qWait wakes every few milliseconds and would be measured.
    QEventLoop loop;
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    const double before = cpuSeconds();
    loop.exec();
    const double used = cpuSeconds() - before;
    state.SetIterationTime(10.0);
    state.counters["cpu_ms_per_10s"] = used * 1000.0;
    state.counters["core_percent"] = used / 10.0 * 100.0;
  }
  state.counters["panes_identified"] = identified;
  for (auto& s : sessions) s->shutdown();
}
BENCHMARK(BM_FiftyIdleAgentPanes)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace orvanel
