// Treats arbitrary bytes as a font file from an extra font directory (name table walk, opening,
// shaping, rasterising, metrics) and as the texts of a font configuration (features, symbol-map
// code points). Checks the bounds the renderer relies on.
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "platform/text/font_services.hpp"
#include "renderer/font_config.hpp"
#include "support/log.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kel;
  static const bool quiet = (log::set_threshold(log::Level::off), true);
  (void)quiet;
  std::span<const uint8_t> bytes(data, size);
  const uint32_t index = size ? data[0] % 4 : 0;
  if (auto name = renderer::parse_postscript_name(bytes, index)) check(name->size() <= 3 * 65535);

  text::FontHandle font = text::FontHandle::from_static_bytes(bytes, index);
  if (font) {
    auto glyphs = text::shape_text(font, "a->b \xC3\xA9", 12);
    for (const auto& g : glyphs) check(g.cluster <= 7);
    const uint16_t glyph = size > 1 ? data[1] : 1;
    for (bool color : {false, true}) {
      auto raster = text::rasterize_glyph(font, glyph, color, true, true, 24);
      check(raster.width <= text::kMaxGlyphBitmapSide && raster.height <= text::kMaxGlyphBitmapSide);
      check(raster.data.size() == size_t(raster.width) * raster.height * (raster.is_color ? 4 : 1));
    }
    text::font_metrics(font, 16);
    text::max_ascii_advance_px(font, 16);
  }

  std::string textual(reinterpret_cast<const char*>(data), std::min<size_t>(size, 64));
  std::vector<std::string> entries = {textual};
  for (const auto& f : renderer::parse_font_features(entries)) check(f.tag != 0);
  if (auto cp = renderer::parse_unicode(textual)) check(*cp <= 0x10FFFF && (*cp < 0xD800 || *cp > 0xDFFF));
  return 0;
}
