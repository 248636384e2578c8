// A full-HD RGBA PNG sent as a chunked kitty upload (4096 base64 bytes per chunk, as clients
// send it), parsed, decoded and stored; against libpng alone decoding the same file, and the
// base64 step on its own. Also the render-state snapshot with the placement table full.
//
// Goal: the upload within 1.5x of the libpng decode, base64 at 1 GB/s or more, and the store
// holding the RGBA image once after the upload (held_bytes = 1920 x 1080 x 4).
#include <benchmark/benchmark.h>
#include <png.h>

#include <random>
#include <string>
#include <vector>

#include "capi/render_state.hpp"
#include "support/base64.hpp"
#include "vt/crosswords/crosswords.hpp"
#include "vt/performer/processor.hpp"

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

// A photo-like image: smooth gradients with noise in the low bits, so the PNG is about 2.6 MB
// (3.5 MB of base64), as a screenshot or photo would be.
const std::vector<uint8_t>& png_file() {
  static const std::vector<uint8_t> file = [] {
    std::vector<uint8_t> rgba(size_t(kWidth) * kHeight * 4);
    std::mt19937 rng(7);
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        uint8_t* p = &rgba[(size_t(y) * kWidth + x) * 4];
        const uint32_t n = rng();
        p[0] = uint8_t(x / 8 + (n & 3));
        p[1] = uint8_t(y / 5 + (n >> 2 & 3));
        p[2] = uint8_t((x + y) / 12 + (n >> 4 & 1));
        p[3] = 255;
      }
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kWidth;
    image.height = kHeight;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    png_image_write_get_memory_size(image, size, 0, rgba.data(), 0, nullptr);
    std::vector<uint8_t> out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr);
    out.resize(size);
    return out;
  }();
  return file;
}

const std::string& png_base64() {
  static const std::string text = kel::base64::encode(png_file());
  return text;
}

// The stream a client writes: the first chunk carries the keys, the rest only m=.
std::string upload_stream(uint32_t id) {
  const std::string& text = png_base64();
  constexpr size_t kChunk = 4096;
  std::string out;
  out.reserve(text.size() + text.size() / kChunk * 16 + 64);
  for (size_t at = 0; at < text.size(); at += kChunk) {
    const bool first = at == 0;
    const bool last = at + kChunk >= text.size();
    out += "\x1b_G";
    if (first) out += "a=t,f=100,q=2,i=" + std::to_string(id) + ",";
    out += last ? "m=0;" : "m=1;";
    out.append(text, at, kChunk);
    out += "\x1b\\";
  }
  return out;
}

void BM_LibpngDecode(benchmark::State& state) {
  const auto& file = png_file();
  std::vector<uint8_t> out(size_t(kWidth) * kHeight * 4);
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, file.data(), file.size());
    image.format = PNG_FORMAT_RGBA;
    png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["png_bytes"] = double(file.size());
}
BENCHMARK(BM_LibpngDecode)->Unit(benchmark::kMillisecond);

void BM_KittyChunkedUpload(benchmark::State& state) {
  const std::string stream = upload_stream(1);
  kel::RecordingListener recorder;
  kel::Crosswords term(24, 80, 800, 480, 1000, 1, recorder.listener());
  kel::Processor processor;
  for (auto _ : state) {
    processor.advance(term, stream);
    recorder.clear();
  }
  state.counters["base64_bytes"] = double(png_base64().size());
  state.counters["held_bytes"] = double(term.graphics.total_bytes);
  state.counters["rgba_bytes"] = double(size_t(kWidth) * kHeight * 4);
  state.counters["uploads_left"] = double(term.graphics.kitty_state.uploads.size());
}
BENCHMARK(BM_KittyChunkedUpload)->Unit(benchmark::kMillisecond);

void BM_Base64Decode(benchmark::State& state) {
  const std::string& text = png_base64();
  std::vector<uint8_t> out(kel::base64::maximal_decoded_length(text));
  for (auto _ : state) {
    const auto r = kel::base64::decode_into(text, out.data());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Base64Decode)->Unit(benchmark::kMillisecond);

// A program that repeated tiny puts: the table holds the capped number of placements, and every
// frame's snapshot walks it.
void BM_SnapshotWithFullPlacementTable(benchmark::State& state) {
  auto shared = std::make_shared<kel::TerminalShared>(50, 200, 2000, 1000, 1000, 1, kel::Listener());
  kel::Processor processor;
  std::string burst = "\x1b_Ga=t,i=1,f=24,s=1,v=1,q=2;AAAA\x1b\\";
  for (int k = 0; k < 100000; ++k) burst += "\x1b_Ga=p,i=1,C=1,q=2\x1b\\";
  {
    auto lock = shared->mutex.lock();
    processor.advance(shared->term, burst);
  }
  kel::RenderState snapshot(shared);
  for (auto _ : state) {
    snapshot.update();
    benchmark::DoNotOptimize(snapshot.kitty_count());
  }
  state.counters["entries"] = double(snapshot.kitty_count());
}
BENCHMARK(BM_SnapshotWithFullPlacementTable)->Unit(benchmark::kMicrosecond);

// A program sending one-pixel images under fresh ids while the placement table is full: each
// image stored asks whether something shows its id. Per image; the store stays at its cap.
void BM_TinyImagesWithFullPlacementTable(benchmark::State& state) {
  auto shared = std::make_shared<kel::TerminalShared>(50, 200, 2000, 1000, 1000, 1, kel::Listener());
  kel::Processor processor;
  std::string setup = "\x1b_Ga=t,i=1,f=24,s=1,v=1,q=2;AAAA\x1b\\";
  for (int k = 0; k < 4096; ++k) setup += "\x1b_Ga=p,i=1,C=1,q=2\x1b\\";
  std::string burst;
  for (int k = 0; k < 1000; ++k) burst += "\x1b_Ga=t,f=24,s=1,v=1,q=2;AAAA\x1b\\";
  auto lock = shared->mutex.lock();
  processor.advance(shared->term, setup);
  for (auto _ : state) processor.advance(shared->term, burst);
  state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
  state.counters["placements"] = double(shared->term.graphics.kitty_placements.size());
}
BENCHMARK(BM_TinyImagesWithFullPlacementTable)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
