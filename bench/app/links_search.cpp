// Link detection over a full 200x50 screen; the core's search over 10,000 lines of 200 columns
// (what a pane's worker thread runs); and the main thread's share of a search result at the cap
// of 20,000 matches (comparing a refresh with the kept matches, and the highlights of a frame).
#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "capi/kel.h"
#include "pane/link_finder.hpp"
#include "pane/pane_search.hpp"

namespace {

using namespace orvanel;

constexpr int kColumns = 200;
constexpr int kRows = 50;
constexpr int kLines = 10000;

// A screen as busy with links as real output gets: a log line with a URL, a compiler line with
// colons, an e-mail, a wrapped long URL, and plain text.
QStringList busyScreen() {
  QStringList rows;
  for (int r = 0; r < kRows; ++r) {
    QString row;
    switch (r % 5) {
      case 0: row = QStringLiteral("12:00:%1 GET https://api.example.com/v1/items/%1?page=2 200 OK").arg(r); break;
      case 1: row = QStringLiteral("src/main.cpp:%1:7: error: expected ';' after expression").arg(r); break;
      case 2: row = QStringLiteral("Author: Someone <someone.%1@example.org>").arg(r); break;
      case 3: row = QStringLiteral("see https://docs.example.com/") + QString(kColumns, QLatin1Char('p')); break;
      default: row = QStringLiteral("lorem ipsum dolor sit amet, consectetur adipiscing elit %1").arg(r); break;
    }
    rows << row.left(kColumns);
  }
  return rows;
}

void BM_LinkDetectionFullScreen(benchmark::State& state) {
  const QStringList rows = busyScreen();
  size_t found = 0;
  for (auto _ : state) {
    found = LinkFinder::links(rows, kColumns).size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["links"] = static_cast<double>(found);
}
BENCHMARK(BM_LinkDetectionFullScreen)->Unit(benchmark::kMicrosecond);

void BM_CoreSearchFullScrollback(benchmark::State& state) {
  kel_engine_callbacks_s callbacks{};
  kel_engine_t* engine = kel_engine_new(&callbacks);
  kel_surface_config_s config{};
  config.program = "/bin/cat";
  config.columns = kColumns;
  config.rows = kRows;
  config.scrollback_lines = kLines;
  kel_surface_t* surface = kel_surface_new(engine, &config);
  std::string chunk;
  for (int line = 0; line < kLines + kRows; ++line) {
    for (int word = 0; word < kColumns / 10; ++word) {
      char text[16];
      std::snprintf(text, sizeof text, "w%06d%02d", line, word);
      chunk += text;
    }
    chunk += "\r\n";
  }
  kel_surface_inject_output(surface, reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size());
  std::vector<orvanel_search_match_s> out(PaneSearch::kMaxMatches + 1);
  ssize_t count = 0;
  for (auto _ : state) {
    count = orvanel_surface_search(surface, "w0042", out.data(), out.size());
    benchmark::DoNotOptimize(count);
  }
  state.counters["matches"] = static_cast<double>(count);
  kel_surface_free(surface);
  kel_engine_free(engine);
}
BENCHMARK(BM_CoreSearchFullScrollback)->Unit(benchmark::kMillisecond);

void BM_MainThreadShareOfAFullResult(benchmark::State& state) {
  std::vector<SearchMatch> kept;
  for (int i = 0; i < static_cast<int>(PaneSearch::kMaxMatches); ++i) {
    kept.push_back({i / 2, (i % 2) * 20, i / 2, (i % 2) * 20 + 4});
  }
  for (auto _ : state) {
    std::vector<SearchMatch> result = kept;  // what the worker hands over
    benchmark::DoNotOptimize(result == kept);
    const auto spans = searchSpans(result, result.size() - 1, kLines - kRows, kRows, kColumns);
    benchmark::DoNotOptimize(spans.size());
  }
}
BENCHMARK(BM_MainThreadShareOfAFullResult)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
