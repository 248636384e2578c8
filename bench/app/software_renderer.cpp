// One frame of a full 200x50 pane of coloured text drawn by the software renderer, one of a
// 200x50 pane of boxes, and frames of an 80x24 pane during a flood of clusters.
//
// Under callgrind the flood counts its timed frames only (what a frame costs once the emoji it
// keeps showing are known), for a figure a shared machine cannot blur:
//
//   valgrind --tool=callgrind --toggle-collect='orvanel::CPURenderer::render*' \
//     build/bin/bench_software_renderer --benchmark_filter=NewClusters --benchmark_min_time=0.2
//
// then divide the total by render's call count.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <random>
#include <vector>

#include "../../tests/app/fake_source.hpp"
#include "appearance/color_scheme.hpp"
#include "pane/cpu_renderer.hpp"
#include "pane/pane_symbols.hpp"

namespace {

using orvanel::CPURenderer;
using orvanel::SnapshotCell;
using orvanel::testing::FakeSource;

// Words of six letters, each word in its own colour, every third word on a coloured background,
// some bold: about the worst a colourful `ls` or a syntax-highlighted diff gives.
FakeSource colouredScreen(uint32_t cols, uint32_t lines) {
  FakeSource source(cols, lines);
  uint32_t word = 0;
  for (uint32_t r = 0; r < lines; ++r) {
    for (uint32_t c = 0; c < cols; ++c) {
      if (c % 7 == 0) ++word;
      SnapshotCell& cell = source.at(r, c);
      cell.codepoint = c % 7 == 6 ? ' ' : 'a' + (r * 7 + c) % 26;
      cell.fg = FakeSource::rgb(uint8_t(word * 37), uint8_t(255 - word * 11), uint8_t(128 + word * 5));
      if (word % 3 == 0) cell.bg = FakeSource::rgb(uint8_t(word * 13), 40, 60);
      if (word % 5 == 0) cell.style = orvanel::kStyleBold;
    }
  }
  source.cursorRow = lines - 1;
  return source;
}

// Whole frames of a 200x50 screen, every cell drawn each time.
void drawFullFrames(benchmark::State& state, const FakeSource& source) {
  CPURenderer renderer(13, QStringLiteral("DejaVu Sans Mono"), orvanel::ColorScheme::kel());
  const auto& m = renderer.metrics;
  QImage image(int(2 * m.padding + m.cellWidth * source.columns()), int(2 * m.padding + m.cellHeight * source.lines()),
               QImage::Format_ARGB32_Premultiplied);
  const QRectF all(image.rect());
  for (auto _ : state) {
    QPainter painter(&image);
    renderer.render(painter, source, all, {all}, true);
    painter.end();
    benchmark::DoNotOptimize(image.constBits());
  }
  state.counters["cells"] = source.columns() * source.lines();
  state.counters["px"] = image.width() * image.height();
}

void BM_SoftwareRendererFullFrame(benchmark::State& state) { drawFullFrames(state, colouredScreen(200, 50)); }
BENCHMARK(BM_SoftwareRendererFullFrame)->Unit(benchmark::kMillisecond);

// Boxes of a full-screen program: frames of light, heavy, double and mixed lines with rounded
// corners, around shaded bars and a little text, every fourth box in another colour.
FakeSource boxScreen(uint32_t cols, uint32_t lines) {
  FakeSource source(cols, lines);
  const char32_t* const kinds[] = {U"┌─┐│└┘├┤", U"╔═╗║╚╝╟╢", U"╭─╮│╰╯╞╡", U"┏━┓┃┗┛┠┨"};
  for (uint32_t r = 0; r < lines; ++r) {
    for (uint32_t c = 0; c < cols; ++c) {
      const uint32_t box = c / 20 + (r / 10) * 10, x = c % 20, y = r % 10;
      const char32_t* k = kinds[box % 4];
      char32_t cp = ' ';
      if (y == 0) cp = x == 0 ? k[0] : x == 19 ? k[2] : k[1];
      else if (y == 9) cp = x == 0 ? k[4] : x == 19 ? k[5] : k[1];
      else if (y == 5) cp = x == 0 ? k[6] : x == 19 ? k[7] : U'┄';
      else if (x == 0 || x == 19) cp = k[3];
      else if (y == 2) cp = x < 12 ? U"░▒▓█"[x % 4] : U'╱';
      else if (y == 7) cp = char32_t('a' + (r + x) % 26);
      SnapshotCell& cell = source.at(r, c);
      cell.codepoint = cp;
      cell.fg = box % 4 == 3 ? FakeSource::rgb(255, 180, 40) : FakeSource::rgb(200, 200, 200);
    }
  }
  source.cursorRow = lines - 1;
  return source;
}

void BM_SoftwareRendererBoxFrame(benchmark::State& state) { drawFullFrames(state, boxScreen(200, 50)); }
BENCHMARK(BM_SoftwareRendererBoxFrame)->Unit(benchmark::kMillisecond);

// A screen of output that keeps making new clusters, as a flood of clusters_text gives: letters
// with one to three marks that never come again, between emoji with a tone, ZWJ sequences and
// flags, which do.
FakeSource clusterScreen(uint32_t cols, uint32_t lines, uint32_t seed) {
  FakeSource source(cols, lines);
  std::mt19937 rng(seed);
  constexpr char32_t kObjects[] = {0x1F4BB, 0x1F52C, 0x1F680, 0x1F3A8, 0x1F373, 0x1F393};
  for (uint32_t r = 0; r < lines; ++r) {
    for (uint32_t c = 0; c + 2 < cols; c += 2) {
      std::u32string text;
      switch (rng() % 5) {
        case 0:
        case 1:
          text += char32_t('a' + rng() % 26);
          for (unsigned k = 1 + rng() % 3; k > 0; --k) text += char32_t(0x0300 + rng() % 0x70);
          break;
        case 2: text = {char32_t(0x1F466 + rng() % 8), char32_t(0x1F3FB + rng() % 5)}; break;
        case 3: text = {0x1F468, char32_t(0x1F3FB + rng() % 5), 0x200D, kObjects[rng() % 6]}; break;
        default: text = {char32_t(0x1F1E6 + rng() % 26), char32_t(0x1F1E6 + rng() % 26)}; break;
      }
      SnapshotCell& cell = source.at(r, c);
      cell.codepoint = text[0];
      cell.style = orvanel::kStyleMarks;
      cell.width = text[0] >= 0x1F000 ? orvanel::kCellWide : orvanel::kCellNarrow;
      source.clusters[{r, c}] = text;
    }
  }
  source.cursorRow = lines - 1;
  return source;
}

void BM_SoftwareRendererNewClusters(benchmark::State& state) {
  CPURenderer renderer(13, QStringLiteral("DejaVu Sans Mono"), orvanel::ColorScheme::kel());
  std::vector<FakeSource> screens;
  for (uint32_t i = 0; i < 64; ++i) screens.push_back(clusterScreen(80, 24, i));
  const auto& m = renderer.metrics;
  QImage image(int(2 * m.padding + m.cellWidth * 80), int(2 * m.padding + m.cellHeight * 24),
               QImage::Format_ARGB32_Premultiplied);
  const QRectF all(image.rect());
  // The screens once each first: a flood shows the same few hundred emoji again and again, and
  // only its marked letters are new on every frame.
  for (const FakeSource& screen : screens) {
    QPainter painter(&image);
    renderer.render(painter, screen, all, {all}, true);
  }
  CALLGRIND_ZERO_STATS;
  size_t i = 0;
  for (auto _ : state) {
    QPainter painter(&image);
    renderer.render(painter, screens[i++ % screens.size()], all, {all}, true);
    painter.end();
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_SoftwareRendererNewClusters)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  orvanel::preparePaneSymbols();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
