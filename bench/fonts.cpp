// Font library start, resolution of characters already resolved, and shaping and rasterising
// of a terminal line, with the embedded default font and the fonts installed on the machine.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/text/font_services.hpp"
#include "renderer/font_library.hpp"

namespace {

using namespace kel;
using renderer::BrightloomFonts;
using renderer::FontLibrary;

// The first library of the process also loads fontconfig's configuration and caches.
void BM_FontLibraryStartFirst(benchmark::State& state) {
  for (auto _ : state) {
    auto started = FontLibrary::create(BrightloomFonts{});
    benchmark::DoNotOptimize(started);
  }
}
BENCHMARK(BM_FontLibraryStartFirst)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FontLibraryStart(benchmark::State& state) {
  size_t fonts = 0;
  for (auto _ : state) {
    auto [library, errors] = FontLibrary::create(BrightloomFonts{});
    fonts = library.read([](const renderer::FontLibraryData& d) { return d.fonts.size(); });
  }
  state.counters["fonts"] = double(fonts);
}
BENCHMARK(BM_FontLibraryStart)->Unit(benchmark::kMillisecond);

const FontLibrary& library() {
  static const FontLibrary lib = FontLibrary::create(BrightloomFonts{}).first;
  return lib;
}

// A code point resolved before: by the scan of loaded fonts (CJK in the cascade), and by the
// platform (nothing loaded covers it).
void BM_ResolveKnown(benchmark::State& state) {
  const uint32_t cp = uint32_t(state.range(0));
  library().resolve_font_for_char(cp, {});
  for (auto _ : state) benchmark::DoNotOptimize(library().resolve_font_for_char(cp, {}));
}
BENCHMARK(BM_ResolveKnown)->Arg(0x4E00)->Arg(0x1F600)->Arg(0x10FFFD);

// The first resolution of a character only the platform finds (a fontconfig search).
void BM_ResolveFirstPlatformFallback(benchmark::State& state) {
  uint32_t cp = 0x10F000;
  for (auto _ : state) benchmark::DoNotOptimize(library().resolve_font_for_char(cp++, {}));
}
BENCHMARK(BM_ResolveFirstPlatformFallback)->Iterations(20)->Unit(benchmark::kMicrosecond);

std::string ascii_line(size_t columns) {
  const std::string sample = "int main(int argc, char **argv) { return argc > 1 ? 0 : -1; } // ok ";
  std::string line;
  while (line.size() < columns) line += sample;
  line.resize(columns);
  return line;
}

void BM_Shape200AsciiColumns(benchmark::State& state) {
  text::FontHandle font = library().ct_font(0);
  const std::string line = ascii_line(200);
  for (auto _ : state) benchmark::DoNotOptimize(text::shape_text(font, line, 16));
  state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_Shape200AsciiColumns)->Unit(benchmark::kMicrosecond);

// Lines that differ every time, made of the words of a shell and source listing: the pieces
// repeat, the lines do not (more of them than shaping keeps).
const std::vector<std::string>& varied_lines() {
  static const std::vector<std::string> lines = [] {
    const std::vector<std::string> words = {"int", "main(int", "argc,", "char", "**argv)", "{", "return", "->", "!=",
                                            "0;", "}", "//", "ls", "-la", "drwxr-xr-x", "2", "user", "4096", "Dec",
                                            "17", "src/", "x", "=", "y", "+", "1;", "if", "(a", "&&", "b)", "=>"};
    uint64_t seed = 12345;
    auto next = [&] { return (seed = seed * 6364136223846793005ull + 1442695040888963407ull) >> 33; };
    std::vector<std::string> out(4096);
    for (std::string& line : out) {
      while (line.size() < 200) line += words[next() % words.size()] + " ";
      line.resize(200);
    }
    return out;
  }();
  return lines;
}

void BM_Shape200AsciiColumnsVaried(benchmark::State& state) {
  text::FontHandle font = library().ct_font(0);
  const std::vector<std::string>& lines = varied_lines();
  for (const std::string& line : lines) text::shape_text(font, line, 16);  // warm-up
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(text::shape_text(font, lines[i++ % lines.size()], 16));
}
BENCHMARK(BM_Shape200AsciiColumnsVaried)->Unit(benchmark::kMicrosecond);

// The varied lines in a font without programming ligatures, and in the default font with its
// contextual alternates off: what the alternates cost.
void BM_Shape200AsciiColumnsOtherFonts(benchmark::State& state) {
  text::FontHandle font = state.range(0) == 0 ? text::FontHandle::from_path("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf")
                                              : library().ct_font(0);
  if (state.range(0) == 1) {
    const text::FontFeature no_calt[] = {{text::tag_of("calt"), 0}};
    font = font.with_features(no_calt);
  }
  state.SetLabel(state.range(0) == 0 ? "DejaVu Sans Mono" : "default font, -calt");
  const std::vector<std::string>& lines = varied_lines();
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(text::shape_text(font, lines[i++ % lines.size()], 16));
}
BENCHMARK(BM_Shape200AsciiColumnsOtherFonts)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_Shape200AsciiColumnsUtf16(benchmark::State& state) {
  text::FontHandle font = library().ct_font(0);
  const std::string line = ascii_line(200);
  std::vector<uint16_t> units(line.begin(), line.end());
  for (auto _ : state) benchmark::DoNotOptimize(text::shape_text_utf16(font, units, 16));
  state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_Shape200AsciiColumnsUtf16)->Unit(benchmark::kMicrosecond);

void BM_RasterizeGlyph(benchmark::State& state) {
  const bool emoji = state.range(0);
  const uint32_t cp = emoji ? 0x1F600 : 'g';
  auto resolved = library().resolve_font_for_char(cp, {});
  text::FontHandle font = library().ct_font(resolved.font_id);
  const uint16_t glyph = font.glyph_for_char(cp);
  for (auto _ : state) benchmark::DoNotOptimize(text::rasterize_glyph(font, glyph, resolved.is_color, false, false, 16));
}
BENCHMARK(BM_RasterizeGlyph)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
