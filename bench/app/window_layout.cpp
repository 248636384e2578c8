// The main window with 100 terminals in the sidebar and 8 panes shown (real shells, off screen):
// - a window resize: the content, the sidebar and the tiles laid out (their painting apart);
// - a sidebar rebuild after the tree changed (two root terminals swapped), rows reused, laid out
//   (its painting apart).
#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "model/app_model.hpp"
#include "pane/panel_session.hpp"
#include "pane/workspace_bridge.hpp"
#include "platform/app_build.hpp"
#include "window/chrome_theme.hpp"
#include "window/content_view.hpp"
#include "window/main_window.hpp"
#include "window/pane_grid.hpp"
#include "window/sidebar_view.hpp"

namespace {

using namespace orvanel;

// One off-screen workspace shared by both benchmarks. The constructor's order matters: HOME and
// SHELL are set before any terminal is created, and the panes are connected to the model before
// the window shows them.
struct Window {
  Window() {
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("SHELL", "/bin/bash");
    prepareProcessEnvironment(AppBuild::resourcesPath(), AppBuild::shortVersion());
    settings = std::make_unique<QSettings>(home.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    settings->setValue(QStringLiteral("fontFamily"), QStringLiteral("DejaVu Sans Mono"));
    model = std::make_unique<AppModel>(*settings, surfaces);
    connectPanesToModel(*model);
    while (model->flattenedTerminals().size() < 100) model->createTerminal();
    // A folder and a worktree box among them, as a real sidebar has.
    auto folder = model->createFolder();
    for (int i = 0; i < 3; ++i) model->createTerminal(folder.get());
    auto shown = model->flattenedTerminals().front();
    // The split calls below act on the selected terminal, so it is selected first.
    model->setSelectedTerminalID(shown->id());
    // Three splits to the right turn the one pane into four columns.
    for (int i = 0; i < 3; ++i) model->splitRightInSelected();
    for (int i = 0; i < 4; ++i) {
      // A downward split needs its column's pane focused first. One split in each of the four
      // columns gives 4 + 4 = 8 panes.
      shown->setFocusedPanelID(shown->columns()[static_cast<size_t>(i)].panels[0].id);
      model->splitDownInSelected();
    }
    window = std::make_unique<MainWindow>(*model, surfaces);
    window->resize(1400, 900);
    window->show();
    settle();
  }
  ~Window() {
    for (const auto& t : model->flattenedTerminals()) model->closeTerminal(t->id());
  }
  // Five passes, because handling one event can post further ones. It does not wait for the shells
  // to print anything.
  static void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
  // Declaration order counts: members are destroyed in reverse, so the window goes before the
  // model, and the model before the surfaces and settings it was given by reference.
  QTemporaryDir home;
  std::unique_ptr<QSettings> settings;
  SurfaceRegistry surfaces;
  std::unique_ptr<AppModel> model;
  std::unique_ptr<MainWindow> window;
};

Window& window() {
  // Built on the first call, which must come after main has made the QApplication. It is never
  // deleted, so no widget is destroyed after that application has gone.
  static Window* w = new Window();
  return *w;
}

void BM_WindowResizeRelayout(benchmark::State& state) {
  Window& w = window();
  int step = 0;
  double paintMs = 0;
  for (auto _ : state) {
    // Even steps are large and odd ones small, so successive iterations change both width and
    // height.
    const bool large = step++ % 2 == 0;
    QElapsedTimer clock;
    clock.start();
    w.window->resize(large ? 1400 : 1280, large ? 900 : 820);
    // Delivers only the queued layout requests, to all receivers; other posted events wait until
    // the time has been taken.
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const qint64 laidOut = clock.nsecsElapsed();
    // Manual time is in seconds: 8,000,000 ns becomes 0.008, reported as 8 ms.
    state.SetIterationTime(static_cast<double>(laidOut) / 1e9);
    // Painting (the panes' text included) is counted apart from the layout.
    QApplication::sendPostedEvents();
    // Paints at once instead of queueing an update, so the cost falls inside this iteration's
    // paint share.
    w.window->repaint();
    paintMs += static_cast<double>(clock.nsecsElapsed() - laidOut) / 1e6;
  }
  state.counters["terminals"] = static_cast<double>(w.model->flattenedTerminals().size());
  state.counters["panes"] = static_cast<double>(w.window->paneGrid()->tiles().size());
  state.counters["paint_ms"] = paintMs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WindowResizeRelayout)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

// Uses the same window, so after the resize benchmark's 40 steps it starts at 1280 x 820.
void BM_SidebarRebuildAfterModelChange(benchmark::State& state) {
  Window& w = window();
  SidebarView* sidebar = w.window->content()->sidebar();
  double paintMs = 0;
  for (auto _ : state) {
    // A copy, changed before the clock starts. Swapping the same two places each time makes every
    // iteration a real change, and every second one restores the order.
    auto items = w.model->items();
    std::swap(items[1], items[2]);
    QElapsedTimer clock;
    clock.start();
    w.model->setItems(items);
    sidebar->rebuild();
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);  // the list's layout
    const qint64 rebuilt = clock.nsecsElapsed();
    state.SetIterationTime(static_cast<double>(rebuilt) / 1e9);
    QApplication::sendPostedEvents();
    sidebar->repaint();
    paintMs += static_cast<double>(clock.nsecsElapsed() - rebuilt) / 1e6;
  }
  state.counters["rows"] = static_cast<double>(sidebar->entries().size());
  state.counters["paint_ms"] = paintMs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SidebarRebuildAfterModelChange)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace

int main(int argc, char** argv) {
  // Must precede the QApplication, which picks its platform when constructed; a value already set
  // is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ChromeTheme::setStill(false);  // grain on, as a user sees it
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
