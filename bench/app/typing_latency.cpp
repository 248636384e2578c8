// Typing latency of a 200 x 50 pane with a real shell: from the key event to the end of the
// surface view's paint that shows its echo. The GPU renderer draws and reads back the frame in
// the frame tick, the software renderer draws in the paint itself. Keys come back to back (each
// frame waits for the frame clock's credit) or at a typist's pace of one per 100 ms.
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>

#include <benchmark/benchmark.h>

#include "live_support.hpp"
#include "pane/brightloom_renderer.hpp"

namespace orvanel {
namespace {

using testing::LiveEnvironment;
using testing::PaneWindow;

class PaintWatch final : public QObject {
 public:
  bool painted = false;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return false;
  }
};

void typingLatency(benchmark::State& state, RendererBackend backend, int pauseMs) {
  AppModel& model = LiveEnvironment::get().model();
  model.setRendererBackend(backend);
  auto terminal = model.createTerminal();
  auto session = LiveEnvironment::get().surfaces().session(terminal->panelIDs()[0], terminal);
  PaneWindow window(session, QSize(1600, 900));
  (void)QTest::qWaitForWindowExposed(window.window.get());
  testing::waitFor([&] { return session->surface() != nullptr; });
  const bool gpu = session->brightloomRenderer() != nullptr;
  if ((backend == RendererBackend::metal) != gpu) {
    state.SkipWithError("no GPU renderer here");
    session->shutdown();
    return;
  }
  // Exactly 200 x 50 cells.
  const PanelSession::CellSize cell = session->cellSize();
  window.window->resize(int(2 * cell.padding + 200 * cell.width + 1), int(2 * cell.padding + 50 * cell.height + 1));
  testing::waitFor([&] { return session->lastCols() == 200 && session->lastRows() == 50; });
  testing::waitForPrompt(*session);
  session->sendText("stty -icanon; cat > /dev/null\n");
  QTest::qWait(300);

  PaintWatch watch;
  session->surfaceView()->installEventFilter(&watch);
  KelEngine& engine = KelEngine::shared();
  auto before = engine.onFrame;
  int wanted = 0;
  bool shown = false;
  engine.onFrame = [&](PanelSession& s) {
    if (before) before(s);
    if (&s != session.get() || shown) return;
    int count = 0;
    for (const QString& row : s.visibleTextRows()) count += int(row.count(QLatin1Char('x')));
    if (count >= wanted) {
      shown = true;
      watch.painted = false;
    }
  };
  QWidget* host = session->hostView();
  int typed = 0;
  for (auto _ : state) {
    if (typed == 150) {
      // A fresh line keeps every echo on screen.
      session->sendText("\n");
      QTest::qWait(50);
      typed = 0;
    }
    if (pauseMs > 0) QTest::qWait(pauseMs);
    int onScreen = 0;
    for (const QString& row : session->visibleTextRows()) onScreen += int(row.count(QLatin1Char('x')));
    wanted = onScreen + 1;
    shown = false;
    QElapsedTimer clock;
    clock.start();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    QCoreApplication::sendEvent(host, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    QCoreApplication::sendEvent(host, &release);
    while (!shown || !watch.painted) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      if (clock.elapsed() > 2000) break;
    }
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    ++typed;
  }
  engine.onFrame = before;
  session->surfaceView()->removeEventFilter(&watch);
  session->shutdown();
}

BENCHMARK_CAPTURE(typingLatency, gpu, RendererBackend::metal, 0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK_CAPTURE(typingLatency, software, RendererBackend::cpu, 0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK_CAPTURE(typingLatency, gpu_paced, RendererBackend::metal, 100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK_CAPTURE(typingLatency, software_paced, RendererBackend::cpu, 100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace
}  // namespace orvanel

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
