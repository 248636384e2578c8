// One frame of a full 200x50 pane of coloured text drawn by the software renderer.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include "../../tests/app/fake_source.hpp"
#include "appearance/color_scheme.hpp"
#include "pane/cpu_renderer.hpp"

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

void BM_SoftwareRendererFullFrame(benchmark::State& state) {
  CPURenderer renderer(13, QStringLiteral("DejaVu Sans Mono"), orvanel::ColorScheme::kel());
  const FakeSource source = colouredScreen(200, 50);
  const auto& m = renderer.metrics;
  QImage image(int(2 * m.padding + m.cellWidth * 200), int(2 * m.padding + m.cellHeight * 50),
               QImage::Format_ARGB32_Premultiplied);
  const QRectF all(image.rect());
  for (auto _ : state) {
    QPainter painter(&image);
    renderer.render(painter, source, all, {all}, true);
    painter.end();
    benchmark::DoNotOptimize(image.constBits());
  }
  state.counters["cells"] = 200 * 50;
  state.counters["px"] = image.width() * image.height();
}
BENCHMARK(BM_SoftwareRendererFullFrame)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
