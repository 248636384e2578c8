// Feeds arbitrary custom-glyph payloads (COLR, CPAL and simple-glyph records) to the colour
// glyph rasteriser and the outline decoder, and checks the promises the atlas relies on: a
// bitmap within the size limit whose byte count matches its size.
//
// Input: format byte, cell width, cell height, then length-prefixed (16-bit big-endian) byte
// strings: the COLR table, the CPAL table, then glyph records to the end.
#include <cstdlib>
#include <string>

#include "renderer/color_glyph.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool take(const uint8_t*& p, const uint8_t* end, std::string& out) {
  if (end - p < 2) return false;
  const size_t n = size_t(p[0]) << 8 | p[1];
  p += 2;
  const size_t avail = size_t(end - p);
  out.assign(reinterpret_cast<const char*>(p), std::min(n, avail));
  p += std::min(n, avail);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kel::color_glyph;
  if (size < 3) return 0;
  Payload payload;
  payload.format = Payload::Format(data[0] % 3);
  // Small cells keep each run fast; the size limit is covered by the tests.
  const uint16_t w = uint16_t(1 + data[1] % 64), h = uint16_t(1 + data[2] % 64);
  const uint8_t* p = data + 3;
  const uint8_t* end = data + size;
  take(p, end, payload.colr);
  take(p, end, payload.cpal);
  std::string record;
  while (payload.glyphs.size() < 256 && take(p, end, record)) payload.glyphs.push_back(record);
  if (!payload.glyphs.empty()) payload.glyf = payload.glyphs.front();

  if (auto out = rasterize_payload(payload, 1000, w, h, {10, 20, 30, 255})) {
    check(out->width >= 1 && out->height >= 1 && out->width <= kMaxBitmapSide && out->height <= kMaxBitmapSide);
    check(out->pixels.size() == size_t(out->width) * out->height * (out->is_color ? 4 : 1));
    if (out->is_color) {
      // Premultiplied: no channel above its alpha.
      for (size_t i = 0; i < out->pixels.size(); i += 4)
        check(out->pixels[i] <= out->pixels[i + 3] && out->pixels[i + 1] <= out->pixels[i + 3] &&
              out->pixels[i + 2] <= out->pixels[i + 3]);
    }
  }
  for (const std::string& g : payload.glyphs) {
    auto o = decode_glyf({reinterpret_cast<const uint8_t*>(g.data()), g.size()});
    if (o) check(o->contours.size() < 32768);
  }
  return 0;
}
