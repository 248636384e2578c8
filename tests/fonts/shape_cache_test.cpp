// Shaping keeps the results of UTF-8 texts met lately per font. What it hands out from there must
// be what shaping the text afresh gives, at every size, for the default font with its contextual
// alternates and for a derived weight; UTF-16 text, shaped each time, gives the same.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/text/font_services.hpp"
#include "renderer/font_embedded.hpp"
#include "vt/crosswords/text.hpp"

namespace kel::text {
namespace {

std::string describe(const std::vector<ShapedGlyph>& glyphs) {
  std::string out;
  for (const ShapedGlyph& g : glyphs) {
    out += std::to_string(g.glyph_id) + "@" + std::to_string(g.cluster) + "+" + std::to_string(g.advance) + "(" +
           std::to_string(g.x_offset) + "," + std::to_string(g.y_offset) + ") ";
  }
  return out;
}

// Code with the default font's ligatures and alternates, wide and combined characters.
std::vector<std::string> texts(size_t count) {
  static const char* const kPieces[] = {"->", "!=", "===", "<=>", "//", "/*", "*/", "&&", "||", "::", "www", "0x1F",
                                        "fi", "ffl", "<!--", "|>", "<$>", "  ", " ", "int", "main(argc)", "{", "}",
                                        "\xe6\x97\xa5\xe6\x9c\xac", "e\xcc\x81", "\xf0\x9f\x98\x80", "\t", "...",
                                        "#[derive]", "==>", "<<=", "--", "++", ":=", "x", "1", ";"};
  std::mt19937 rng(11);
  std::vector<std::string> out(count);
  for (std::string& s : out) {
    const size_t n = 1 + rng() % 40;
    for (size_t i = 0; i < n; ++i) s += kPieces[rng() % std::size(kPieces)];
  }
  return out;
}

std::vector<uint16_t> utf16_of(const std::string& s) {
  std::vector<uint16_t> units;
  for (char32_t c : decode_utf8(s)) {
    if (c < 0x10000) {
      units.push_back(uint16_t(c));
    } else {
      units.push_back(uint16_t(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(uint16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  return units;
}

bool same(const std::vector<ShapedGlyph>& a, const std::vector<ShapedGlyph>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].glyph_id != b[i].glyph_id || a[i].cluster != b[i].cluster || a[i].advance != b[i].advance ||
        a[i].x_offset != b[i].x_offset || a[i].y_offset != b[i].y_offset)
      return false;
  }
  return true;
}

TEST(ShapeCacheTest, RepeatedTextsShapeAsAFreshFontShapesThem) {
  struct Case {
    const char* name;
    FontHandle (*make)();
  };
  const Case cases[] = {
      {"default font", [] { return FontHandle::from_static_bytes(renderer::embedded_upright_font()); }},
      {"default font at weight 700", [] { return FontHandle::from_static_bytes(renderer::embedded_upright_font()).with_wght_variation(700); }},
  };
  const float sizes[] = {16, 13.5f, 31};
  // More texts than the cache keeps, so that some come back after they were dropped; each twice
  // in a row, so that the second is surely kept. A fresh font object has nothing kept.
  const std::vector<std::string> all = texts(700);
  for (const Case& c : cases) {
    const FontHandle cached = c.make();
    ASSERT_TRUE(cached) << c.name;
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t i = 0; i < all.size(); ++i) {
        const std::string& s = all[(i * 7 + size_t(pass) * 3) % all.size()];
        for (int repeat = 0; repeat < 2; ++repeat) {
          const float size = sizes[(i + size_t(repeat)) % std::size(sizes)];
          const auto got = shape_text(cached, s, size);
          const auto fresh = shape_text(c.make(), s, size);
          ASSERT_TRUE(same(got, fresh))
              << c.name << " text " << s << "\n  kept:  " << describe(got) << "\n  fresh: " << describe(fresh);
          const std::vector<uint16_t> units = utf16_of(s);
          ASSERT_TRUE(same(shape_text_utf16(cached, units, size), shape_text_utf16(c.make(), units, size)))
              << c.name << " UTF-16 text " << s;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kel::text
