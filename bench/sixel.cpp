// Sixel decoding: a photo-like 800 x 480 image with 256 registers, encoded band by band and
// colour by colour with run lengths as encoders write it, decoded to RGBA by ours and by
// libsixel's own decoder (sixel_decode_raw, plus the same palette lookup to RGBA) on the same
// bytes; the same image through the whole terminal (DCS parse, decode, placement); and a stream
// that widens an image one column at a time (the capacity grows geometrically).
//
// Goal: ours at least as fast as libsixel, with no allocation per pixel (allocs counter: per
// decode, whatever the size).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "vt/ansi/sixel.hpp"
#include "vt/crosswords/crosswords.hpp"
#include "vt/performer/processor.hpp"

#ifdef ORVANEL_HAVE_LIBSIXEL
#include <sixel.h>
#endif

namespace {
std::atomic<size_t> g_allocations{0};
}  // namespace

// Counts allocations so that a decode's number can be shown. GCC cannot see that the library's
// sized deletes reach these replacements, and warns about a mismatch that is not there.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

constexpr size_t kWidth = 800, kHeight = 480, kColors = 256;

const std::string& photo_stream() {
  static const std::string s = [] {
    std::vector<uint8_t> idx(kWidth * kHeight);
    std::mt19937 rng(7);
    for (size_t y = 0; y < kHeight; ++y) {
      for (size_t x = 0; x < kWidth; ++x) idx[y * kWidth + x] = uint8_t((x / 40 * 16 + y / 30 + (rng() % 3)) % kColors);
    }
    std::string out = "\"1;1;" + std::to_string(kWidth) + ";" + std::to_string(kHeight);
    for (size_t c = 0; c < kColors; ++c) {
      out += "#" + std::to_string(c) + ";2;" + std::to_string(c * 37 % 101) + ";" + std::to_string(c * 53 % 101) + ";" +
             std::to_string(c * 71 % 101);
    }
    for (size_t band = 0; band < kHeight; band += 6) {
      std::vector<bool> used(kColors);
      for (size_t y = band; y < band + 6 && y < kHeight; ++y) {
        for (size_t x = 0; x < kWidth; ++x) used[idx[y * kWidth + x]] = true;
      }
      bool first = true;
      for (size_t c = 0; c < kColors; ++c) {
        if (!used[c]) continue;
        if (!first) out += '$';
        first = false;
        out += "#" + std::to_string(c);
        const auto bits = [&](size_t x) {
          int b = 0;
          for (size_t i = 0; i < 6 && band + i < kHeight; ++i) b |= (idx[(band + i) * kWidth + x] == c) << i;
          return char('?' + b);
        };
        for (size_t x = 0; x < kWidth;) {
          const char ch = bits(x);
          size_t run = 1;
          while (x + run < kWidth && bits(x + run) == ch) ++run;
          out += run > 3 ? "!" + std::to_string(run) + ch : std::string(run, ch);
          x += run;
        }
      }
      out += '-';
    }
    return out;
  }();
  return s;
}

// Decodes `s` to RGBA once; returns the allocations it made.
size_t decode_once(benchmark::State& state, const std::string& s) {
  const size_t before = g_allocations.load();
  kel::sixel::Parser p({});
  if (p.put(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()))) state.SkipWithError("decode failed");
  auto img = std::move(p).finish();
  benchmark::DoNotOptimize(img);
  return g_allocations.load() - before;
}

void BM_SixelDecodeOurs(benchmark::State& state) {
  const std::string& s = photo_stream();
  size_t allocs = 0;
  for (auto _ : state) allocs = decode_once(state, s);
  state.SetBytesProcessed(int64_t(state.iterations() * s.size()));
  state.counters["allocs"] = double(allocs);
  state.counters["Mpixel/s"] =
      benchmark::Counter(double(state.iterations() * kWidth * kHeight) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SixelDecodeOurs)->Unit(benchmark::kMillisecond);

#ifdef ORVANEL_HAVE_LIBSIXEL
void BM_SixelDecodeLibsixel(benchmark::State& state) {
  // libsixel reads the whole DCS string, introducer included.
  std::string s = "\x1bPq" + photo_stream() + "\x1b\\";
  std::vector<uint8_t> rgba(kWidth * kHeight * 4);
  for (auto _ : state) {
    unsigned char *pixels = nullptr, *palette = nullptr;
    int w = 0, h = 0, n = 0;
    if (SIXEL_FAILED(sixel_decode_raw(reinterpret_cast<unsigned char*>(s.data()), int(s.size()), &pixels, &w, &h,
                                      &palette, &n, nullptr))) {
      state.SkipWithError("libsixel failed");
      break;
    }
    if (w != int(kWidth) || h != int(kHeight)) {
      state.SkipWithError("libsixel decoded another size");
      break;
    }
    // The lookup a terminal needs on top (ours includes it).
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
      const unsigned char* c = palette + size_t(pixels[i]) * 3;
      rgba[i * 4] = c[0], rgba[i * 4 + 1] = c[1], rgba[i * 4 + 2] = c[2], rgba[i * 4 + 3] = 255;
    }
    benchmark::DoNotOptimize(rgba.data());
    free(pixels);
    free(palette);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * s.size()));
  state.counters["Mpixel/s"] =
      benchmark::Counter(double(state.iterations() * kWidth * kHeight) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SixelDecodeLibsixel)->Unit(benchmark::kMillisecond);
#endif

// As a program sends it: parsed byte by byte by the terminal, decoded, placed and handed off.
void BM_SixelThroughTerminal(benchmark::State& state) {
  const std::string dcs = "\x1bPq" + photo_stream() + "\x1b\\";
  kel::RecordingListener recorder;
  kel::Crosswords term(50, 200, 2000, 1000, 10000, 1, recorder.listener());
  kel::Processor processor;
  for (auto _ : state) {
    processor.advance(term, "\x1b[H");
    processor.advance(term, dcs);
    recorder.events.clear();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * dcs.size()));
  state.counters["pieces"] = double(term.graphics.atlas_placements.size());
}
BENCHMARK(BM_SixelThroughTerminal)->Unit(benchmark::kMillisecond);

// A tall image widened one column at a time: each sixel widens it by one pixel.
void BM_SixelWideningOneColumnAtATime(benchmark::State& state) {
  const size_t side = size_t(state.range(0));
  const std::string s = "\"1;1;1;" + std::to_string(side) + std::string(side, '~');
  size_t allocs = 0;
  for (auto _ : state) allocs = decode_once(state, s);
  state.counters["allocs"] = double(allocs);
}
BENCHMARK(BM_SixelWideningOneColumnAtATime)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
