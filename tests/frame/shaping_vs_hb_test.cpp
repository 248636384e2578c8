// A line shaped by the frame builder against HarfBuzz's own command-line shaper: the same glyphs
// in the same order, each within a pixel of where hb-shape puts it. At 128 px the embedded
// font's advance is exactly 75 px, so the grid's cells and the shaper's pen agree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <regex>

#include "frame_test_support.hpp"
#include "frame_text.hpp"

namespace kel::testing {
namespace {

struct HbGlyph {
  uint16_t gid;
  int pen;  // x of the glyph's origin
};

std::vector<HbGlyph> hb_shape(const std::string& font, float size, const std::string& text) {
  const std::string cmd = "hb-shape --no-glyph-names --output-format=json --font-size=" + std::to_string(int(size)) +
                          " '" + font + "' '" + text + "'";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  std::vector<HbGlyph> glyphs;
  const std::regex re(R"re("g":(\d+),"cl":\d+,"dx":(-?\d+),"dy":-?\d+,"ax":(-?\d+))re");
  int pen = 0;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator(); ++it) {
    glyphs.push_back({uint16_t(std::stoi((*it)[1])), pen + std::stoi((*it)[2])});
    pen += std::stoi((*it)[3]);
  }
  return glyphs;
}

TEST(ShapingVersusHarfBuzz, GlyphsAndPositionsOfALine) {
  if (access("/usr/bin/hb-shape", X_OK) != 0) GTEST_SKIP() << "hb-shape (libharfbuzz-bin) is not installed";
  const std::string text = "Shaped: a->b != c; x => y <= z";
  const float size = 128;
  FramePane p(2, 40, size);
  p.feed(text + "\x1b[2;1H");
  p.frame();
  FrameReader reader(p.handle(), p.g());
  ASSERT_EQ(reader.cell_width(), 75u);

  const auto hb = hb_shape(std::string(ORVANEL_SOURCE_DIR) + "/resources/fonts/CascadiaCode.ttf", size, text);
  ASSERT_EQ(hb.size(), text.size());
  const auto& quads = p.quads(0);
  size_t q = 0;
  for (const HbGlyph& g : hb) {
    const auto slot = reader.font_glyph(0, g.gid);
    ASSERT_TRUE(slot) << "glyph " << g.gid << " was never drawn";
    if (slot->width == 0 || slot->height == 0) continue;  // a space
    ASSERT_LT(q, quads.size());
    const renderer::CellText& quad = quads[q++];
    EXPECT_EQ(quad.glyph_pos[0], slot->x) << "glyph " << g.gid;
    EXPECT_EQ(quad.glyph_pos[1], slot->y) << "glyph " << g.gid;
    const int x = int(quad.grid_pos[0] * reader.cell_width());
    EXPECT_NEAR(x, g.pen, 1) << "glyph " << g.gid << " at column " << quad.grid_pos[0];
  }
  EXPECT_EQ(q, quads.size());
}

}  // namespace
}  // namespace kel::testing
