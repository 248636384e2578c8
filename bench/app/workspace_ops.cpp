// Pane operations with real login shells in the main window (off screen):
// - a split until the new pane's shell shows its prompt, and the part of it until the shell runs;
// - the title poll over 50 idle panes: the CPU time of the main thread per tick, for the ticks that
//   ask only panes with new output and for the full sweep of every fifth tick, and the share of
//   one core the poll costs at one tick per second.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <ctime>

#include "model/app_model.hpp"
#include "pane/panel_session.hpp"
#include "pane/workspace_bridge.hpp"
#include "platform/app_build.hpp"
#include "window/main_window.hpp"

namespace {

using namespace orvanel;

// A quiet bash in a home of its own, so that every prompt is "$ ".
struct Workspace {
  Workspace() {
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("SHELL", "/bin/bash");
    for (const char* name : {"/.bash_profile", "/.bashrc"}) {
      QFile f(home.path() + QLatin1String(name));
      f.open(QIODevice::WriteOnly);
      f.write("PS1='$ '\nunset PROMPT_COMMAND\nHISTFILE=/dev/null\n");
    }
    prepareProcessEnvironment(AppBuild::resourcesPath(), AppBuild::shortVersion());
    settings = std::make_unique<QSettings>(home.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    settings->setValue(QStringLiteral("fontFamily"), QStringLiteral("DejaVu Sans Mono"));
    model = std::make_unique<AppModel>(*settings, surfaces);
    connectPanesToModel(*model);
    window = std::make_unique<MainWindow>(*model, surfaces);
    window->resize(1600, 1000);
    window->show();
  }
  ~Workspace() {
    for (const auto& t : model->flattenedTerminals()) model->closeTerminal(t->id());
  }
  bool prompted(const QUuid& pane, int timeoutMs = 20000) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
      if (auto s = surfaces.existingSession(pane); s && s->surface()) {
        for (const QString& row : s->visibleTextRows()) {
          if (row.endsWith(QLatin1Char('$'))) return true;
        }
      }
      QApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return false;
  }
  QTemporaryDir home;
  std::unique_ptr<QSettings> settings;
  SurfaceRegistry surfaces;
  std::unique_ptr<AppModel> model;
  std::unique_ptr<MainWindow> window;
};

double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void BM_SplitUntilPrompt(benchmark::State& state) {
  Workspace w;
  auto terminal = w.model->selectedTerminal();
  if (!w.prompted(terminal->focusedPanelID())) state.SkipWithError("no first prompt");
  double worst = 0;
  double spawnMs = 0;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    w.model->splitRightInSelected();
    const QUuid pane = terminal->focusedPanelID();
    // The part spent before the shell runs: layout, the pane's start, the pty and the fork.
    while (!(w.surfaces.existingSession(pane) && w.surfaces.existingSession(pane)->surface())) {
      QApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    spawnMs += static_cast<double>(clock.nsecsElapsed()) / 1e6;
    if (!w.prompted(pane)) state.SkipWithError("no prompt in the new pane");
    const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    state.SetIterationTime(ms / 1e3);
    worst = std::max(worst, ms);
    state.PauseTiming();
    w.model->closeFocusedPanel();
    QApplication::processEvents();
    state.ResumeTiming();
  }
  state.counters["worst_ms"] = worst;
  state.counters["until_shell_runs_ms"] = spawnMs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SplitUntilPrompt)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

void BM_TitlePollFiftyIdlePanes(benchmark::State& state) {
  Workspace w;
  auto terminal = w.model->selectedTerminal();
  w.model->isAppVisible = [] { return false; };  // only the ticks measured here
  for (int column = 0; column < 5; ++column) {
    if (column > 0) w.model->split(*terminal, false);
    for (int row = 1; row < 10; ++row) w.model->split(*terminal, true);
  }
  for (const QUuid& pane : terminal->panelIDs()) {
    if (!w.prompted(pane)) state.SkipWithError("a pane gave no prompt");
  }
  QApplication::processEvents();
  w.model->refreshPanelTitleState(true);  // everyone polled once: all idle from here
  double idleMs = 0;
  double sweepMs = 0;
  int idleTicks = 0;
  int sweeps = 0;
  for (auto _ : state) {
    for (int tick = 0; tick < 5; ++tick) {
      const bool sweep = (w.model->titleSweepCounter() + 1) % AppModel::kFullSweepEvery == 0;
      const double before = threadCpuMs();
      w.model->refreshPanelTitleState(false);
      const double spent = threadCpuMs() - before;
      (sweep ? sweepMs : idleMs) += spent;
      ++(sweep ? sweeps : idleTicks);
    }
  }
  const double idle = idleTicks ? idleMs / idleTicks : 0;
  const double sweep = sweeps ? sweepMs / sweeps : 0;
  state.counters["panes"] = static_cast<double>(terminal->panels().size());
  state.counters["idle_tick_ms"] = idle;
  state.counters["sweep_tick_ms"] = sweep;
  // One tick a second, one in five a full sweep.
  state.counters["core_percent"] = (4 * idle + sweep) / 5 / AppModel::kTitlePollMs * 100;
}
BENCHMARK(BM_TitlePollFiftyIdlePanes)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
