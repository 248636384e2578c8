// Cost of encoding one key or mouse event (each keystroke and pointer move goes through these).
#include <benchmark/benchmark.h>

#include "capi/key_encode.hpp"
#include "capi/mouse_report.hpp"

namespace {

using namespace kel;

void BM_LegacyCharacter(benchmark::State& state) {
  key::KeyEvent e;
  e.codepoint = 'a';
  e.text = "a";
  key::KeyOptions o;
  // DoNotOptimize takes the encoded result, so the compiler cannot drop the call as unused.
  for (auto _ : state) benchmark::DoNotOptimize(key::encode(e, o));
}
BENCHMARK(BM_LegacyCharacter);

void BM_KittyCtrlArrowRelease(benchmark::State& state) {
  key::KeyEvent e;
  e.key = key::Key::Up;
  e.mods = key::kControl;
  e.action = key::KeyAction::Release;
  key::KeyOptions o;
  // Under the kitty protocol a release is reported only when event types are asked for, so the
  // second flag gives this event something to encode.
  o.kitty_flags = key::kKittyDisambiguate | key::kKittyReportEventTypes;
  for (auto _ : state) benchmark::DoNotOptimize(key::encode(e, o));
}
BENCHMARK(BM_KittyCtrlArrowRelease);

void BM_SgrMotion(benchmark::State& state) {
  MouseOptions o = MouseOptions::from_mode(TerminalMode::ReportAllMouseMotion | TerminalMode::SgrMouse, 50);
  uint16_t col = 0;
  // The column runs from 0 to 199 and starts over, so consecutive calls report different cells;
  // row 17 stays fixed.
  for (auto _ : state) benchmark::DoNotOptimize(encode_mouse_motion(o, col++ % 200, 17, kNoButton, 0));
}
BENCHMARK(BM_SgrMotion);

void BM_WheelFullScreen(benchmark::State& state) {
  MouseOptions o = MouseOptions::from_mode(TerminalMode::ReportMouseClicks | TerminalMode::SgrMouse, 50);
  // INT32_MIN is the most extreme negative delta a 32-bit integer can hold, and its magnitude does
  // not fit in one.
  for (auto _ : state) benchmark::DoNotOptimize(encode_scroll_wheel(o, INT32_MIN, 120, 40, 0));
}
BENCHMARK(BM_WheelFullScreen);

}  // namespace
BENCHMARK_MAIN();
