// The checkpoint fork sheet opened on a transcript of 200, 2,000 and 20,000 prompts (off screen):
// the time until the rows are shown, and the longest the main thread is held at once meanwhile
// and while the rest of the list is laid out.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "agents/agent_event_hub.hpp"
#include "agents/checkpoint_fork_sheet.hpp"
#include "agents/transcripts.hpp"
#include "agents_fakes.hpp"
#include "model/app_model.hpp"

namespace orvanel {
namespace {

struct Conversation {
  explicit Conversation(int prompts) {
    qputenv("HOME", QFile::encodeName(home.path()));
    settings = std::make_unique<QSettings>(home.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    model = std::make_unique<AppModel>(*settings, sessions, home.filePath(QStringLiteral("support")));
    pane = sessions.add(model->selectedTerminal()->focusedPanelID());
    pane->cwd = home.path();
    model->setAgentInfo(AgentInfo{QStringLiteral("claude"), AgentState::idle}, pane->id);
    AgentEventHub::shared().resolvePanel(paneIdText(pane->id), QStringLiteral("s1"), std::nullopt,
                                         QStringLiteral("claude"), *model, sessions);
    const QString dir = home.filePath(QStringLiteral(".claude/projects/") + Transcripts::projectSlug(home.path()));
    QDir().mkpath(dir);
    QFile f(dir + QStringLiteral("/s1.jsonl"));
    f.open(QIODevice::WriteOnly);
    for (int i = 1; i <= prompts; ++i) {
      // Every third prompt runs to two lines in the sheet.
      const QString tail = i % 3 ? QString() : QString(QStringLiteral(" and then some more words")).repeated(5);
      f.write(QStringLiteral(R"({"type":"user","uuid":"u%1","message":{"role":"user","content":"Prompt %1%2"}})")
                  .arg(i)
                  .arg(tail)
                  .toUtf8() +
              '\n');
    }
    window.resize(900, 600);
    window.show();
  }
  ~Conversation() { AgentEventHub::shared().forget(pane->id); }

  QTemporaryDir home;
  std::unique_ptr<QSettings> settings;
  testing::ScreenSessions sessions;
  std::unique_ptr<AppModel> model;
  std::shared_ptr<testing::ScreenPane> pane;
  QWidget window;
};

void BM_CheckpointSheetOpen(benchmark::State& state) {
  Conversation conversation(static_cast<int>(state.range(0)));
  CheckpointForkSheets sheets(*conversation.model, &conversation.window);
  double longest = 0;
  for (auto _ : state) {
    conversation.model->setCheckpointFork(
        CheckpointForkRequest{QUuid::createUuid(), conversation.pane->id, std::nullopt});
    CheckpointForkSheet* sheet = sheets.sheet();
    QElapsedTimer whole;
    whole.start();
    // The iteration: until the rows are shown. The hold: the longest pass until a second later,
    // by which time every row has been laid out.
    std::optional<qint64> shownAfter;
    QElapsedTimer since;
    while (!shownAfter || since.elapsed() < 1000) {
      QElapsedTimer pass;
      pass.start();
      QApplication::processEvents();
      longest = std::max(longest, pass.nsecsElapsed() / 1e6);
      if (!shownAfter && sheet->checkpoints().has_value()) {
        QApplication::processEvents();
        shownAfter = whole.nsecsElapsed();
        longest = std::max(longest, pass.nsecsElapsed() / 1e6);
        since.start();
      }
    }
    state.SetIterationTime(*shownAfter / 1e9);
    conversation.model->setCheckpointFork(std::nullopt);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  state.counters["longest_hold_ms"] = longest;
}
BENCHMARK(BM_CheckpointSheetOpen)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
}  // namespace orvanel
