// Saving the workspace: 20 panes, each a live terminal holding 10,000 full lines of coloured
// text, either after a change to the tree alone (the usual trigger: the text is as at the last
// save) or with new output in every pane since. Reports the whole save (capture on the main thread to the document on disk), the main
// thread's own share (the capture of the tree), and the longest gap its event loop saw meanwhile,
// measured by a 1 ms timer (on a busy machine that gap includes waiting for a core).
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "capi/kel.h"
#include "numbered_lines.hpp"
#include "model/session_store.hpp"
#include "pane/panel_session.hpp"

namespace {

using namespace orvanel;

constexpr int kPanes = 20;
constexpr int kLines = 10000;
constexpr uint16_t kColumns = 160;

// A core surface running `cat` with its scrollback filled, seen by the store as a live pane.
class FilledPane final : public LivePane {
 public:
  FilledPane(kel_engine_t* engine, const QUuid& id, bool coloured = true) : id_(id) {
    kel_surface_config_s config{};
    config.program = "/bin/cat";
    config.columns = kColumns;
    config.rows = 50;
    config.scrollback_lines = PanelSession::kScrollbackLines;
    surface_ = kel_surface_new(engine, &config);
    print(bench_inputs::numbered_word_lines(kColumns, coloured, 0, kLines + 50));
  }
  ~FilledPane() override { kel_surface_free(surface_); }
  void print(const std::string& text) {
    kel_surface_inject_output(surface_, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
  QUuid paneIdentifier() const override { return id_; }
  PaneCapture capture() const override { return captureSurface(surface_); }
  std::optional<QString> workingDirectory() const override { return std::nullopt; }
  std::optional<TitleState> pollTitleState(bool, bool) override { return std::nullopt; }
  bool copySelection() override { return false; }
  void shutdown() override {}
  bool hangupChild() override { return true; }
  void rescaleToWindow() override {}

 private:
  QUuid id_;
  kel_surface_t* surface_ = nullptr;
};

class Panes final : public PaneSessions {
 public:
  std::shared_ptr<LivePane> existing(const QUuid& id) const override { return panes.value(id); }
  std::shared_ptr<LivePane> take(const QUuid& id) override { return panes.take(id); }
  std::vector<std::shared_ptr<LivePane>> all() const override { return {panes.begin(), panes.end()}; }
  bool finishChildren(uint32_t) override { return true; }  // a save never ends children
  QHash<QUuid, std::shared_ptr<LivePane>> panes;
};

void BM_SaveTwentyFullPanes(benchmark::State& state) {
  kel_engine_callbacks_s callbacks{};
  kel_engine_t* engine = kel_engine_new(&callbacks);
  const bool changed = state.range(0) != 0;
  Panes live;
  std::vector<SidebarItem> items;
  for (int t = 0; t < kPanes / 2; ++t) {
    // Two panes side by side in each terminal.
    SavedPane pane;
    auto terminal = std::make_shared<TerminalItem>(QStringLiteral("T%1").arg(t), false, std::nullopt,
                                                   std::vector<std::vector<SavedPane>>{{pane}, {pane}});
    for (const QUuid& id : terminal->panelIDs()) live.panes.insert(id, std::make_shared<FilledPane>(engine, id));
    items.push_back(SidebarItem::of(terminal));
  }
  QTemporaryDir dir;
  SessionStore store(dir.filePath(QStringLiteral("orvanel")));

  double longestGapMs = 0;
  double longestWorkMs = 0;
  double totalMs = 0;
  int64_t bytes = 0;
  store.saveNow(items, &live);  // the files of an earlier save
  int round = 0;
  for (auto _ : state) {
    if (changed) {
      ++round;
      for (const auto& pane : live.panes) {
        std::static_pointer_cast<FilledPane>(pane)->print("new output " + std::to_string(round) + "\r\n");
      }
    }
    QEventLoop loop;
    QElapsedTimer sinceTick;
    double hold = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      hold = std::max(hold, sinceTick.nsecsElapsed() / 1e6);
      sinceTick.restart();
    });
    QObject::connect(&store, &SessionStore::saved, &loop, &QEventLoop::quit);
    QElapsedTimer whole;
    whole.start();
    ticker.start();
    sinceTick.start();
    store.save(items, &live);  // the main thread's share: the capture of the tree
    longestWorkMs = std::max(longestWorkMs, whole.nsecsElapsed() / 1e6);
    sinceTick.restart();
    loop.exec();
    totalMs += whole.nsecsElapsed() / 1e6;
    // A tick gap includes the timer's own 1 ms.
    longestGapMs = std::max(longestGapMs, hold - 1.0);
  }
  for (const QString& name : QDir(store.scrollbackDir()).entryList(QDir::Files)) {
    bytes += QFileInfo(store.scrollbackDir() + QLatin1Char('/') + name).size();
  }
  state.counters["save_ms"] = totalMs / static_cast<double>(state.iterations());
  state.counters["main_work_max_ms"] = longestWorkMs;
  state.counters["main_loop_gap_max_ms"] = longestGapMs;
  state.counters["scrollback_MB"] = static_cast<double>(bytes) / (1 << 20);
  live.panes.clear();
  kel_engine_free(engine);
}
BENCHMARK(BM_SaveTwentyFullPanes)
    ->ArgName("changed")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// One pane's share: the core serialises 10,000 full lines under the pane's lock, and the text
// crosses into the app; coloured (a colour per word) or plain. The CPU column is what it costs
// on an idle core.
void BM_CaptureOneFullPane(benchmark::State& state) {
  kel_engine_callbacks_s callbacks{};
  kel_engine_t* engine = kel_engine_new(&callbacks);
  {
    FilledPane pane(engine, QUuid::createUuid(), state.range(0) != 0);
    int64_t bytes = 0;
    for (auto _ : state) {
      const PaneCapture capture = pane.capture();
      bytes = capture.text ? capture.text->size() : 0;
    }
    state.counters["text_MB"] = static_cast<double>(bytes) / (1 << 20);
  }
  kel_engine_free(engine);
}
BENCHMARK(BM_CaptureOneFullPane)->ArgName("coloured")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
