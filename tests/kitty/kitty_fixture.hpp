// A terminal with 10 x 20 pixel cells that kitty graphics commands are fed to, and small
// encoders for the payloads tests send.
#pragma once

#include <png.h>
#include <zlib.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/base64.hpp"
#include "vt/crosswords/crosswords.hpp"
#include "vt/performer/processor.hpp"

namespace kel::test {

struct KittyTerminal {
  explicit KittyTerminal(size_t lines = 24, size_t columns = 80)
      : term(lines, columns, uint32_t(columns * 10), uint32_t(lines * 20), 1000, 1, recorder.listener()) {}

  // Feeds ESC _ G control ; payload ESC \ and returns the replies it caused.
  std::string send(std::string_view control, std::string_view payload = {}) {
    std::string apc = "\x1b_G" + std::string(control);
    if (!payload.empty()) apc += ";" + std::string(payload);
    apc += "\x1b\\";
    return feed(apc);
  }
  std::string feed(std::string_view bytes) {
    recorder.clear();
    processor.advance(term, bytes);
    return recorder.writeback;
  }
  Graphics& g() { return term.graphics; }
  Point cursor() const { return term.grid.cursor.point; }

  RecordingListener recorder;  // first: the terminal keeps a pointer to it
  Crosswords term;
  Processor processor;
};

inline std::string b64(const std::vector<uint8_t>& bytes) { return base64::encode(bytes); }

inline std::vector<uint8_t> zlib_compress(const std::vector<uint8_t>& in) {
  uLongf n = compressBound(uLong(in.size()));
  std::vector<uint8_t> out(n);
  compress2(out.data(), &n, in.data(), uLong(in.size()), 6);
  out.resize(n);
  return out;
}

// PNG of `width` x `height` with `channels` samples per pixel (1 grey, 2 grey+alpha, 3 RGB,
// 4 RGBA) of `depth` bits; 16-bit samples are given big-endian in `samples`.
inline std::vector<uint8_t> encode_png(uint32_t width, uint32_t height, int channels, int depth,
                                       const std::vector<uint8_t>& samples) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      nullptr);
  static constexpr int kTypes[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                   PNG_COLOR_TYPE_RGB_ALPHA};
  png_set_IHDR(png, info, width, height, depth, kTypes[channels], PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const size_t stride = size_t(width) * channels * (depth / 8);
  for (uint32_t y = 0; y < height; ++y) png_write_row(png, const_cast<uint8_t*>(samples.data() + y * stride));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace kel::test
