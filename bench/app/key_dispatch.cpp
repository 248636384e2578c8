// A key press through the action table: the packed chord, the walk over the effective chords and
// the enabled test, alone and through Qt's event delivery with the application filter. Reports
// the heap allocations per key (malloc counted, so Qt's own buffers are seen too).
#include <QApplication>
#include <QKeyEvent>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>

#include "model/app_model.hpp"
#include "pane/panel_session.hpp"
#include "shell/action_dispatcher.hpp"

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

namespace {
std::atomic<size_t> g_mallocs{0};
}

extern "C" void* malloc(size_t n) {
  g_mallocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t size) {
  g_mallocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t n) {
  g_mallocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}

namespace {

using namespace orvanel;

class NoWindows final : public ActionHost {};

struct World {
  QTemporaryDir dir;
  QSettings settings{dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat};
  SurfaceRegistry surfaces;
  AppModel model{settings, surfaces, dir.filePath(QStringLiteral("support"))};
  NoWindows host;
  ActionDispatcher dispatcher{model, host};
  QWidget target;
  World() {
    // A user's bindings and sequences, so the walk is not over defaults alone.
    model.keybindings().set(Shortcut::parse(QStringLiteral("ctrl+opt+n")), *Actions::action(QStringLiteral("terminal.new")));
    for (const auto& p : KeySequence::presets()) {
      Shortcut chord{p.key, p.mods};
      model.addKeySequence({QUuid::createUuid(), chord, p.kind, p.value});
    }
    model.setItems({});  // no terminal: the pane actions are disabled and run nothing
    dispatcher.install();
  }
};

World& world() {
  static World w;
  return w;
}

void run(benchmark::State& state, Qt::Key key, Qt::KeyboardModifiers mods, const char* text, bool throughQt) {
  World& w = world();
  QKeyEvent event(QEvent::KeyPress, key, mods, QString::fromLatin1(text));
  size_t taken = 0;
  const size_t before = g_mallocs.load();
  for (auto _ : state) {
    if (throughQt) {
      QApplication::sendEvent(&w.target, &event);
      taken += event.isAccepted() ? 1 : 0;
    } else {
      taken += w.dispatcher.dispatch(event) ? 1 : 0;
    }
    benchmark::DoNotOptimize(taken);
  }
  state.counters["allocs_per_key"] =
      benchmark::Counter(static_cast<double>(g_mallocs.load() - before) / static_cast<double>(state.iterations()));
}

// A typed letter: no modifier, so no chord at all.
void BM_PlainKey(benchmark::State& s) { run(s, Qt::Key_A, Qt::NoModifier, "a", false); }
// A chord no action holds: the whole table is walked.
void BM_UnboundChord(benchmark::State& s) { run(s, Qt::Key_J, Qt::MetaModifier, "j", false); }
// The last action of the table (Super+9), enabled, selecting a space that is not there.
void BM_LastAction(benchmark::State& s) { run(s, Qt::Key_9, Qt::MetaModifier, "9", false); }
// Super+Shift+] (Qt names it "}"), disabled without spaces.
void BM_ShiftedSymbolChord(benchmark::State& s) { run(s, Qt::Key_BraceRight, Qt::MetaModifier | Qt::ShiftModifier, "}", false); }
// The same chords delivered by Qt to a widget, through the application filter.
void BM_DeliveredUnbound(benchmark::State& s) { run(s, Qt::Key_J, Qt::MetaModifier, "j", true); }
void BM_DeliveredAction(benchmark::State& s) { run(s, Qt::Key_9, Qt::MetaModifier, "9", true); }

// For comparison, and to show the counter counts: the chord as texts, which allocates.
void BM_ShortcutTextsFromEvent(benchmark::State& state) {
  QKeyEvent event(QEvent::KeyPress, Qt::Key_9, Qt::MetaModifier, QStringLiteral("9"));
  const size_t before = g_mallocs.load();
  for (auto _ : state) benchmark::DoNotOptimize(Shortcut::from(event));
  state.counters["allocs_per_key"] =
      benchmark::Counter(static_cast<double>(g_mallocs.load() - before) / static_cast<double>(state.iterations()));
}

BENCHMARK(BM_PlainKey);
BENCHMARK(BM_UnboundChord);
BENCHMARK(BM_LastAction);
BENCHMARK(BM_ShiftedSymbolChord);
BENCHMARK(BM_DeliveredUnbound);
BENCHMARK(BM_DeliveredAction);
BENCHMARK(BM_ShortcutTextsFromEvent);

}  // namespace
