/*
 * Covers the text path from a string to pixels: shaping into cached runs, queueing one instance
 * per visible glyph, storing glyph bitmaps in the atlases, and blending the queue into a CPU
 * frame. The tests need real fonts, since they load DejaVu Sans or the default configuration and
 * compare against the shaped run instead of fixed advances. A Text accepts draw calls from the
 * start, but glyphs reach the queue after init_cpu has given it a state. The queue grows across
 * draws, so tests that look at a single draw call clear_queue first.
 */
#include <gtest/gtest.h>

#include "renderer/text_renderer.hpp"
#include "renderer_test_support.hpp"

namespace kel::renderer {
namespace {

// Names the same family for all four styles, so a bold or italic style in a test asks for that
// family too.
FontLibrary library_of(const std::string& family) {
  BrightloomFonts config;
  config.regular.family = config.bold.family = config.italic.family = config.bold_italic.family = family;
  return FontLibrary::create(config).first;
}

// The fixture loads the library once for the whole suite, while each test makes its own Text and
// so starts with an empty run cache, queue and atlas.
class TextRenderer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { library_ = new FontLibrary(library_of("DejaVu Sans")); }
  static void TearDownTestSuite() { delete library_; }
  Text make(float scale = 1) {
    Text text(*library_, scale);
    text.init_cpu();
    return text;
  }
  static FontLibrary* library_;
};
FontLibrary* TextRenderer::library_ = nullptr;

TEST_F(TextRenderer, EmptyTextAndSpaces) {
  Text text = make();
  TextStyle style;
  EXPECT_EQ(text.draw("", style, 0, 0), 0);
  EXPECT_EQ(text.measure("", style), 0);
  EXPECT_TRUE(text.queue().empty());
  const float width = text.draw(" ", style, 0, 0);
  EXPECT_GT(width, 0) << "a space advances";
  EXPECT_TRUE(text.queue().empty()) << "and queues nothing";
  EXPECT_EQ(text.measure(" ", style), width);
}

TEST_F(TextRenderer, GlyphsAreQueuedAlongThePenInPixels) {
  // At scale 2, size 10 becomes 20 pixels, or 80 quarter pixels, and the origin (3, 4) becomes (6,
  // 8). The queue holds pixels, but the returned width is divided by the scale again.
  Text text = make(2);
  TextStyle style;
  style.size = 10;
  style.color[0] = 9;
  const float width = text.draw("HI", style, 3, 4);
  ASSERT_EQ(text.queue().size(), 2u);
  const auto run = text.shape_for("HI", style);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->size_px, 20);
  EXPECT_EQ(run->size_q, 80);
  const TextInstance& h = text.queue()[0];
  const TextInstance& i = text.queue()[1];
  EXPECT_EQ(h.pos[0], 6);
  EXPECT_EQ(h.pos[1], 8);
  EXPECT_EQ(i.pos[0], 6 + run->glyphs[0].advance);
  EXPECT_EQ(h.atlas, ATLAS_GRAYSCALE);
  EXPECT_EQ(h.color[0], 9);
  EXPECT_EQ(width, (run->glyphs[0].advance + run->glyphs[1].advance) / 2);
  // The bitmap's top lies ascent - top below the text box's top: for a capital, near the cap
  // height's distance below the ascent.
  EXPECT_GT(h.bearings[1], 0);
  EXPECT_LT(h.bearings[1], run->ascent);
}

TEST_F(TextRenderer, NegativeVerticalOffsetsCountAsZero) {
  // DejaVu Sans moves the combining grave below U+0316 under a "p" with a negative y offset.
  Text text = make();
  TextStyle style;
  const auto run = text.shape_for("p\u0316", style);
  ASSERT_TRUE(run);
  ASSERT_EQ(run->glyphs.size(), 2u);
  ASSERT_LT(run->glyphs[1].y_offset, 0);
  text.draw("p\u0316", style, 0, 10);
  ASSERT_EQ(text.queue().size(), 2u);
  // The pen's y is 10 and the mark's offset is below zero, so an offset that was applied would
  // show up here. The x offset still counts, as the next check shows.
  EXPECT_EQ(text.queue()[1].pos[1], 10);
  EXPECT_EQ(text.queue()[1].pos[0], run->glyphs[0].advance + run->glyphs[1].x_offset);
}

TEST_F(TextRenderer, RunsAreShapedOncePerFontSizeStyleAndText) {
  Text text = make();
  TextStyle style;
  style.size = 14;
  text.draw("abc", style, 0, 0);
  text.draw("abc", style, 5, 5);
  EXPECT_EQ(text.shaped_count(), 1u);
  // Sizes are keyed in quarter pixels: 14 * 4 = 56 and 14.05 * 4 = 56.2 share key 56, while 14.25
  // * 4 = 57 needs a new run.
  style.size = 14.05f;  // the same quarter pixel
  text.measure("abc", style);
  EXPECT_EQ(text.shaped_count(), 1u);
  style.size = 14.25f;
  text.measure("abc", style);
  EXPECT_EQ(text.shaped_count(), 2u);
  style.bold = true;
  text.measure("abc", style);
  EXPECT_EQ(text.shaped_count(), 3u);
}

TEST(TextRunCache, ACollisionShapesAnewInsteadOfReturningAnotherRun) {
  // The constant hash makes every key collide, so find can tell runs apart only by comparing font,
  // size, style and text.
  RunCache cache([](uint32_t, uint16_t, uint8_t, std::string_view) { return uint64_t(7); });
  ShapedRun ab, cd;
  ab.glyphs.resize(2);
  cd.glyphs.resize(3);
  cache.insert(0, 56, 0, "ab", ab);
  ASSERT_NE(cache.find(0, 56, 0, "ab"), nullptr);
  EXPECT_EQ(cache.find(0, 56, 0, "cd"), nullptr) << "same hash, other text";
  EXPECT_EQ(cache.find(1, 56, 0, "ab"), nullptr) << "same hash, other font";
  EXPECT_EQ(cache.find(0, 57, 0, "ab"), nullptr) << "same hash, other size";
  EXPECT_EQ(cache.find(0, 56, 1, "ab"), nullptr) << "same hash, other style";
  // An insert under an occupied hash replaces the entry, which is why "ab" is no longer found
  // afterwards.
  cache.insert(0, 56, 0, "cd", cd);
  EXPECT_EQ(cache.find(0, 56, 0, "cd")->glyphs.size(), 3u);
  EXPECT_EQ(cache.find(0, 56, 0, "ab"), nullptr);
}

TEST(TextRendererEmoji, ColourGlyphsGoToTheColourAtlasInWhite) {
  Text text(FontLibrary::create(BrightloomFonts{}).first, 1);
  text.init_cpu();
  TextStyle style;
  style.size = 20;
  // Takes the green out of the style's colour, so four 255s in the instance prove that the style's
  // colour was not used.
  style.color[1] = 0;
  const auto run = text.shape_for("\U0001F600x", style);
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->color);
  // The whole run is in the first character's font, its other characters included.
  EXPECT_EQ(run->font_id, text.shape_for("\U0001F600", style)->font_id);
  text.draw("\U0001F600", style, 0, 0);
  ASSERT_EQ(text.queue().size(), 1u);
  const TextInstance& t = text.queue()[0];
  EXPECT_EQ(t.atlas, ATLAS_COLOR);
  EXPECT_EQ(std::vector<uint8_t>(t.color, t.color + 4), (std::vector<uint8_t>{255, 255, 255, 255}));
  EXPECT_EQ(text.cpu_state()->color.glyph_count(), 1u);
  EXPECT_EQ(text.cpu_state()->grayscale.glyph_count(), 0u);
}

TEST_F(TextRenderer, AFullAtlasLeavesNewGlyphsOutAndKeepsTheStoredOnes) {
  // Glyphs of about 600 x 700 pixels: the atlas grows to 4096 and then has no room; it is never
  // reset, so what it holds keeps drawing.
  Text text = make();
  TextStyle style;
  style.size = 1000;
  size_t left_out = 0;
  // The string has 40 different characters. At about 600 x 700 pixels, a 4096 square holds roughly
  // 6 across and 5 down, so some of them must be left out.
  for (char c : std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789MWQ@#%&")) {
    // Emptied for each character, so that an empty queue after the draw means this very glyph
    // found no room.
    text.clear_queue();
    EXPECT_GT(text.draw(std::string(1, c), style, 0, 0), 0) << "the advance still counts";
    left_out += text.queue().empty();
  }
  EXPECT_EQ(text.cpu_state()->grayscale.side(), kCpuAtlasMaxSide);
  EXPECT_GT(left_out, 0u);
  text.clear_queue();
  // "A" was drawn first, while there was room, so it must still be found in the full atlas.
  text.draw("A", style, 0, 0);
  EXPECT_EQ(text.queue().size(), 1u);
}

TEST_F(TextRenderer, WithoutAStateNothingIsQueued) {
  // Built without make(), so init_cpu is never called: shaping still gives a width, but no glyph
  // is queued.
  Text text(*library_, 1);
  EXPECT_GT(text.draw("abc", {}, 0, 0), 0);
  EXPECT_TRUE(text.queue().empty());
}

TEST_F(TextRenderer, DrawsIntoTheFrameLikeTheGrid) {
  Text text = make();
  TextStyle style;
  style.size = 16;
  style.color[0] = 255;
  style.color[1] = style.color[2] = 0;
  text.draw("\u2588", style, 0, 0);  // a full block: coverage 255 over its box
  ASSERT_EQ(text.queue().size(), 1u);
  const TextInstance& t = text.queue()[0];
  std::vector<uint32_t> frame(40 * 40, 0xFF000000);
  text.render_cpu({frame.data(), 40, 40});
  // Position plus bearings gives the top left corner of the glyph's box; half the glyph's size
  // more lands in its middle, away from the edges.
  const int32_t x = int32_t(t.pos[0] + t.bearings[0]) + int32_t(t.glyph_size[0] / 2);
  const int32_t y = int32_t(t.pos[1] + t.bearings[1]) + int32_t(t.glyph_size[1] / 2);
  // Frame words are ARGB with alpha on top, so this is opaque red over the opaque black fill.
  EXPECT_EQ(frame[size_t(y) * 40 + size_t(x)], 0xFFFF0000u);
  style.color[3] = 0;
  // Drops the red block, leaving the transparent one as the only instance for the second frame.
  text.clear_queue();
  text.draw("\u2588", style, 0, 0);
  std::vector<uint32_t> untouched(40 * 40, 0xFF000000);
  text.render_cpu({untouched.data(), 40, 40});
  EXPECT_EQ(untouched, std::vector<uint32_t>(40 * 40, 0xFF000000)) << "colour alpha 0 draws nothing";
}

}  // namespace
}  // namespace kel::renderer
