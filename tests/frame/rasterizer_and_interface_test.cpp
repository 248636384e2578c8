// The grid glyph rasterizer's caches and bitmaps, cell metrics, and the renderer interface's
// records and null handling.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "frame_test_support.hpp"
#include "renderer/cpu_renderer.hpp"

namespace kel::testing {
namespace {

using namespace renderer;

// ---- cell metrics ----

TEST(CellMetricsTable, RoundsCellAndCentresTheBaseline) {
  struct Case {
    std::optional<LineMetrics> font;
    float size, line_height, scale;
    uint32_t w, h, baseline;
  };
  const Case cases[] = {
      {LineMetrics{13, 3.5, 0, 8.4}, 14, 1, 2, 17, 33, 7},
      {std::nullopt, 14, 1, 2, 28, 28, 0},
      {std::nullopt, 14, 1.5f, 1, 14, 21, 0},
      // Line height 1.2 adds 6.6 px, half of it under the baseline: 1.2 x 2 x 3.5 = 8.4, minus the
      // rounding difference of the height (40 - 39.6) / 2.
      {LineMetrics{13, 3.5, 0, 8.4}, 14, 1.2f, 2, 17, 40, 8},
      {LineMetrics{10, 3, 2, 0.2}, 10, 1, 1, 1, 15, 4},  // at least 1 px wide
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const CellMetrics m = compute_cell_metrics(c.font, c.size, c.line_height, c.scale);
    EXPECT_EQ(m.cell_width_px, c.w) << i;
    EXPECT_EQ(m.cell_height_px, c.h) << i;
    EXPECT_EQ(m.baseline_px, c.baseline) << i;
  }
}

TEST(CellMetricsTable, InterfaceReportsTheLibrarysFont) {
  FramePane p(2, 2);
  bl_cell_metrics_t out{};
  bl_cell_metrics(p.bl, &out, 14, 1, 2);
  const CellMetrics m = compute_cell_metrics(p.handle().core->font_library(), 14, 1, 2);
  EXPECT_EQ(out.cell_width_px, m.cell_width_px);
  EXPECT_EQ(out.cell_height_px, m.cell_height_px);
  EXPECT_EQ(out.baseline_px, m.baseline_px);
  EXPECT_GT(out.cell_height_px, out.cell_width_px);
}

// ---- decorations and cursors ----

std::string rows_of(const CoverageBitmap& b) {
  std::string out;
  for (uint32_t y = 0; y < b.height; ++y) {
    for (uint32_t x = 0; x < b.width; ++x) out += b.pixels[size_t(y) * b.width + x] ? '#' : '.';
    out += '\n';
  }
  return out;
}

TEST(DecorationBitmaps, Table) {
  struct Case {
    Decoration kind;
    uint32_t w, h, t;
    int32_t bearing_y;
    const char* rows;
  };
  const Case cases[] = {
      {Decoration::Single, 10, 20, 2, 3, "##########\n##########\n"},
      {Decoration::Double, 10, 20, 2, 7, "##########\n##########\n..........\n..........\n##########\n##########\n"},
      {Decoration::Dotted, 10, 20, 2, 3, "##..##..##\n##..##..##\n"},
      {Decoration::Dashed, 10, 20, 2, 3, "##...##...\n##...##...\n"},
      {Decoration::Strikethrough, 10, 20, 2, 11, "##########\n##########\n"},
      {Decoration::Dashed, 3, 20, 1, 2, ".#.\n"},  // too narrow for the first dash
  };
  for (const Case& c : cases) {
    const CoverageBitmap b = decoration_bitmap(c.kind, c.w, c.h, c.t);
    EXPECT_EQ(rows_of(b), c.rows) << int(c.kind);
    EXPECT_EQ(b.bearing_y, c.bearing_y) << int(c.kind);
    EXPECT_EQ(b.bearing_x, 0);
  }
}

TEST(DecorationBitmaps, CurlyStaysInsideItsBoxAndInksEveryColumn) {
  const CoverageBitmap b = decoration_bitmap(Decoration::Curly, 10, 20, 2);
  // A = max(10 / pi, 2) = 3.18: c = 2 + 4 + 1 rows.
  EXPECT_EQ(b.height, 7u);
  EXPECT_EQ(b.bearing_y, 8);
  for (uint32_t x = 0; x < b.width; ++x) {
    int inked = 0;
    for (uint32_t y = 0; y < b.height; ++y) inked += b.pixels[size_t(y) * b.width + x] != 0;
    EXPECT_GE(inked, 2) << x;
  }
  // Highest in the middle of the cell, lowest at its edges.
  EXPECT_TRUE(b.pixels[size_t(1) * b.width + 5] && !b.pixels[size_t(b.height - 1) * b.width + 5]);
  EXPECT_TRUE(b.pixels[size_t(b.height - 1) * b.width + 0]);
}

TEST(CursorBitmaps, ThicknessStepsAt32PixelsAndTheBeamStartsLeftOfTheCell) {
  struct Case {
    CursorStyle style;
    uint32_t w, h;
    uint32_t bw, bh;
    int32_t bearing_x, bearing_y;
  };
  const Case cases[] = {
      {CursorStyle::Beam, 10, 31, 1, 31, -1, 31},   {CursorStyle::Beam, 10, 32, 2, 32, -1, 32},
      {CursorStyle::Underline, 10, 31, 10, 1, 0, 2}, {CursorStyle::Underline, 10, 40, 10, 2, 0, 4},
      {CursorStyle::Block, 10, 31, 10, 31, 0, 31},   {CursorStyle::Hollow, 10, 32, 10, 32, 0, 32},
  };
  for (const Case& c : cases) {
    const CoverageBitmap b = cursor_bitmap(c.style, c.w, c.h);
    EXPECT_EQ(b.width, c.bw) << int(c.style) << " " << c.h;
    EXPECT_EQ(b.height, c.bh) << int(c.style) << " " << c.h;
    EXPECT_EQ(b.bearing_x, c.bearing_x);
    EXPECT_EQ(b.bearing_y, c.bearing_y);
  }
  auto at = [](const CoverageBitmap& b, uint32_t x, uint32_t y) { return b.pixels[size_t(y) * b.width + x]; };
  const CoverageBitmap thin = cursor_bitmap(CursorStyle::Hollow, 10, 31);
  EXPECT_EQ(at(thin, 0, 0), 255);
  EXPECT_EQ(at(thin, 1, 1), 0);
  EXPECT_EQ(at(thin, 9, 30), 255);
  const CoverageBitmap thick = cursor_bitmap(CursorStyle::Hollow, 10, 32);
  EXPECT_EQ(at(thick, 1, 1), 255);
  EXPECT_EQ(at(thick, 2, 2), 0);
  EXPECT_EQ(at(thick, 8, 30), 255);
}

// ---- fonts and the run cache ----

struct RasterizerFixture : ::testing::Test {
  FontLibrary library = FontLibrary::create(BrightloomFonts{}).first;
  GridGlyphRasterizer ras;

  std::optional<ShapedRunRef> shape(uint64_t key, std::u16string_view text) {
    ras.begin_run(text[0]);
    for (char16_t u : text) ras.run_text().push_back(u);
    return ras.shape_cached(key, 0, 14, 56, library);
  }
  std::vector<uint64_t> bucket_keys(uint64_t key) {
    std::vector<uint64_t> out;
    for (const auto& e : ras.buckets()[key & 0xFF]) out.push_back(e.key);
    return out;
  }
};

TEST_F(RasterizerFixture, ResolvesPlainAsciiWithoutAskingTheLibrary) {
  EXPECT_EQ(ras.resolve_font('A', 0, library), (ResolvedFont{0, false}));
  EXPECT_EQ(ras.font_lookups(), 0u);
  const ResolvedFont bold = ras.resolve_font('A', kFontBold, library);
  EXPECT_EQ(ras.resolve_font('A', kFontBold, library), bold);
  EXPECT_EQ(ras.font_lookups(), 1u);
  EXPECT_NE(bold.font_id, 0u);
  EXPECT_TRUE(ras.resolve_font(0x1F600, 0, library).is_color);
}

TEST_F(RasterizerFixture, NinthRunEvictsTheLeastRecentlyUsedOfItsBucket) {
  auto key = [](uint64_t i) { return i << 8 | 0x2A; };
  for (uint64_t i = 0; i < 8; ++i) ASSERT_TRUE(shape(key(i), u"ab"));
  ASSERT_NE(ras.run_cache_get(key(0)), nullptr);  // 0 becomes the most recent
  EXPECT_EQ(bucket_keys(key(0)).back(), key(0));
  ASSERT_TRUE(shape(key(8), u"ab"));
  const auto keys = bucket_keys(key(0));
  EXPECT_EQ(keys.size(), 8u);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), key(1)), 0) << "1 was the oldest";
  EXPECT_EQ(keys.back(), key(8));
  EXPECT_EQ(ras.shaped_count(), 9u);
  EXPECT_TRUE(shape(key(0), u"ab"));
  EXPECT_EQ(ras.shaped_count(), 9u) << "a hit shapes nothing";
}

// One cell's run (an emoji, a marked letter from a fallback face) keeps its shape while a flood
// of new longer runs goes through its bucket; another text or size under its key is its own.
TEST_F(RasterizerFixture, OneCellRunsOutlastAFloodOfLongerRuns) {
  const auto cell = [&](uint64_t key, std::u16string_view text, uint16_t size_px = 14, int quarter = 0) {
    ras.begin_run(text[0]);
    ras.run_offsets().push_back(0);
    for (char16_t u : text) ras.run_text().push_back(u);
    return ras.shape_cached(key, 0, size_px, uint16_t(4 * size_px + quarter), library);
  };
  const auto first = cell(0x2A, u"e\u0301");
  ASSERT_TRUE(first);
  const std::vector<text::ShapedGlyph> glyphs = *first->glyphs;
  ASSERT_FALSE(glyphs.empty());
  for (uint64_t i = 1; i <= 2 * GridGlyphRasterizer::kBucketDepth; ++i) {
    ras.begin_run('a');
    ras.run_offsets() = {0, 1};
    ras.run_text() = {'a', uint16_t('a' + i)};
    ASSERT_TRUE(ras.shape_cached(i << 8 | 0x2A, 0, 14, 56, library));
  }
  const uint64_t shaped = ras.shaped_count();
  const auto again = cell(0x2A, u"e\u0301");
  ASSERT_TRUE(again);
  EXPECT_EQ(ras.shaped_count(), shaped) << "found, not shaped";
  ASSERT_EQ(again->glyphs->size(), glyphs.size());
  for (size_t i = 0; i < glyphs.size(); ++i) {
    EXPECT_EQ((*again->glyphs)[i].glyph_id, glyphs[i].glyph_id);
    EXPECT_EQ((*again->glyphs)[i].advance, glyphs[i].advance);
  }
  ASSERT_TRUE(cell(0x2A, u"x"));
  EXPECT_EQ(ras.shaped_count(), shaped + 1) << "another text under the same key";
  const auto larger = cell(0x2A, u"x", 28);
  ASSERT_TRUE(larger);
  EXPECT_EQ(ras.shaped_count(), shaped + 2) << "another size";
  EXPECT_GT(larger->width, 0.0f);
  // A quarter point more shapes to the same pixels, on the baseline of its own size.
  const auto quarter = cell(0x2A, u"x", 14, 1);
  ASSERT_TRUE(quarter);
  EXPECT_EQ(ras.shaped_count(), shaped + 2);
  EXPECT_EQ(quarter->ascent, again->ascent);
  EXPECT_GT(quarter->ascent, 0);
}

TEST_F(RasterizerFixture, AKeyCollisionShapesAnewInsteadOfReturningAnotherRun) {
  const auto ab = shape(0x77, u"ab");
  ASSERT_TRUE(ab);
  const uint16_t a_glyph = (*ab->glyphs)[0].glyph_id;
  const auto xy = shape(0x77, u"xy");
  ASSERT_TRUE(xy);
  EXPECT_NE((*xy->glyphs)[0].glyph_id, a_glyph);
  EXPECT_EQ(ras.shaped_count(), 2u);
}

TEST_F(RasterizerFixture, EmojiPresentationSelectorAddsNothingToTextOrKey) {
  SnapshotExtras extras;
  extras[1].zerowidth = {0xFE0F};
  extras[2].zerowidth = {0x0301};
  auto key_of = [&](Square cell) {
    ras.begin_run(0x1F600);
    ras.push_code_point(0x1F600);
    ras.push_cluster_text(GridGlyphRasterizer::marks_of(extras, cell));
    ras.hash_combining(GridGlyphRasterizer::marks_of(extras, cell), 0);
    return std::pair{ras.finish_key(1, 5, 56), ras.run_text().size()};
  };
  const Square plain = Square::character(0x1F600, Width::Wide);
  const Square with_fe0f = plain.with_extras_id(1).with_grapheme_mark(true);
  const Square with_acute = plain.with_extras_id(2).with_grapheme_mark(true);
  EXPECT_EQ(key_of(with_fe0f), key_of(plain));
  EXPECT_EQ(key_of(plain).second, 2u);
  EXPECT_NE(key_of(with_acute).first, key_of(plain).first);
  EXPECT_EQ(key_of(with_acute).second, 3u);
}

// The selector right after a cell's base picks its font's presentation; one further on belongs to
// another character of the sequence.
TEST(GlyphPresentation, TheSelectorAfterTheBaseAlone) {
  SnapshotExtras extras;
  extras[1].zerowidth = {0xFE0F};
  extras[2].zerowidth = {0xFE0E};
  extras[3].zerowidth = {0x200D, 0x2764, 0xFE0F};
  const Square heart = Square::character(0x2764, Width::Wide);
  const struct {
    Square cell;
    uint8_t bits;
  } rows[] = {
      {heart, 0},
      {heart.with_extras_id(1).with_grapheme_mark(true), kFontEmoji},
      {heart.with_extras_id(2).with_grapheme_mark(true), kFontText},
      {heart.with_extras_id(3).with_grapheme_mark(true), 0},
      {heart.with_extras_id(1), 0},  // a link's record, no cluster
  };
  for (const auto& r : rows)
    EXPECT_EQ(GridGlyphRasterizer::presentation_bits(GridGlyphRasterizer::marks_of(extras, r.cell)), r.bits);
}

TEST_F(RasterizerFixture, GlyphOfAFontWithoutPlatformObjectGivesNothing) {
  CpuGridRenderer grid(4, 2);
  EXPECT_FALSE(ras.ensure_glyph_by_id(grid, 9999, 36, 56, 14, 13, false, 17, {}));
  ras.begin_run('a');
  ras.push_code_point('a');
  EXPECT_FALSE(ras.shape_cached(1, 9999, 14, 56, library));
}

// A fallback font's own ascent (a CJK font's is a fifth of an em taller) put its glyphs below the
// row's text and out through the bottom of the cell.
TEST_F(RasterizerFixture, FallbackGlyphsSitOnTheRegularFacesBaselineInsideTheCell) {
  const auto regular = shape(1, u"a");
  ASSERT_TRUE(regular);
  const float cell_height = 17;  // the default face at 14 px
  CpuGridRenderer grid(4, 2);
  for (char16_t cp : {u'\u4E2D', u'\uD55C', u'\u304B'}) {
    const ResolvedFont f = ras.resolve_font(cp, 0, library);
    ASSERT_NE(f.font_id, 0u) << "the default face must lack U+" << std::hex << int(cp);
    ras.begin_run(cp);
    ras.push_code_point(cp);
    const auto run = ras.shape_cached(0x100 + cp, f.font_id, 14, 56, library);
    ASSERT_TRUE(run && !run->glyphs->empty());
    EXPECT_EQ(run->ascent, regular->ascent) << std::hex << int(cp);
    const auto glyph = ras.ensure_glyph_by_id(grid, f.font_id, (*run->glyphs)[0].glyph_id, 56, 14, run->ascent,
                                              f.is_color, cell_height, {});
    ASSERT_TRUE(glyph);
    // The ink lies within the bitmap's one-pixel margin.
    EXPECT_LE(glyph->slot.bearing_y - 1, cell_height) << std::hex << int(cp);
    EXPECT_GE(glyph->slot.bearing_y - glyph->slot.height + 1, 0) << std::hex << int(cp);
  }
}

// Bold CJK drew in the regular weight: the fallback font that has the character has no bold of
// its own in the cascade. Its family's bold face draws it now, with more ink.
TEST_F(RasterizerFixture, BoldTextInAFallbackFontDrawsBold) {
  const uint32_t cp = 0x6F22;
  const ResolvedFont regular = ras.resolve_font(cp, 0, library), bold = ras.resolve_font(cp, kFontBold, library);
  ASSERT_NE(regular.font_id, 0u) << "the default face must lack the character";
  ASSERT_NE(bold.font_id, regular.font_id);
  auto ink = [&](ResolvedFont f) {
    ras.begin_run(cp);
    ras.push_code_point(cp);
    const auto run = ras.shape_cached(0x200 + f.font_id, f.font_id, 14, 56, library);
    if (!run || run->glyphs->empty()) return uint64_t(0);
    const Synthesis synthesis = ras.synthesis(f.font_id, library);
    const text::RasterizedGlyph g = text::rasterize_glyph(library.ct_font(f.font_id), (*run->glyphs)[0].glyph_id,
                                                          false, synthesis.slant, synthesis.embolden, 14);
    uint64_t sum = 0;
    for (uint8_t v : g.data) sum += v;
    return sum;
  };
  const uint64_t thin = ink(regular), thick = ink(bold);
  EXPECT_GT(thin, 0u);
  EXPECT_GT(thick, thin + thin / 10);
}

// A letter with a mark its font lacks drew bare: the shaper met the mark in the letter's font and
// gave it no glyph. The cluster now comes whole from the first font that has all of it, where it
// shapes with a glyph for every character and its marks placed by that font; a cluster its
// letter's font covers, a letter that is itself a fallback's, emoji and jamo keep their fonts.
TEST(ClusterFonts, AMarkTheLettersFontLacksTakesTheWholeClusterToAFontThatHasIt) {
  BrightloomFonts config;
  config.regular.family = config.bold.family = config.italic.family = config.bold_italic.family = "DejaVu Sans Mono";
  FontLibrary library = FontLibrary::create(config).first;
  ASSERT_EQ(library.ct_font(0).family_name(), "DejaVu Sans Mono");
  GridGlyphRasterizer ras;
  const struct Row {
    uint32_t letter;
    GridGlyphRasterizer::Marks marks;
    uint8_t bits;
    bool whole;  // the cluster leaves its letter's font
  } rows[] = {
      {'a', {0x0301}, 0, false},                 // the acute is the face's own
      {'a', {0x0346}, 0, true},                  // bridge above
      {'a', {0x0353}, kFontBold, true},          // x below, bold
      {'e', {0x0301, 0x0346}, kFontItalic, true},
      {'i', {0x0353}, kFontBold | kFontItalic, true},
      {'o', {0x0360}, 0, true},                  // a double tilde over this letter and the next
      {'u', {0x0346}, 0, true},                  // upright after italic ones were found
      {0x4E2D, {0x0301}, 0, false},              // the CJK letter's fallback has the acute
      {0x1112, {0x1161, 0x11AB}, 0, false},      // jamo are not marks
      {0x1F600, {0xFE0F}, 0, false},             // emoji
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << std::hex << r.letter << " " << uint32_t(r.marks.back()));
    const ResolvedFont own = ras.resolve_font(r.letter, r.bits | GridGlyphRasterizer::presentation_bits(&r.marks), library);
    const ResolvedFont got = ras.resolve_cell_font(r.letter, r.bits, &r.marks, library);
    EXPECT_EQ(ras.resolve_cell_font(r.letter, r.bits, nullptr, library), own) << "no marks, no change";
    if (!r.whole) {
      EXPECT_EQ(got, own);
      continue;
    }
    ASSERT_NE(got.font_id, own.font_id);
    EXPECT_FALSE(got.is_color);
    const text::FontHandle font = library.ct_font(got.font_id);
    EXPECT_EQ(bool(font.symbolic_traits() & text::kTraitBold) || ras.synthesis(got.font_id, library).embolden,
              bool(r.bits & kFontBold));
    // The fallback's family has an italic: an italic cell takes it, an upright one does not.
    EXPECT_EQ(bool(font.symbolic_traits() & text::kTraitItalic), bool(r.bits & kFontItalic)) << font.postscript_name();
    // Shaped as the frame builder shapes a run: the letter, then its marks.
    ras.begin_run(r.letter);
    ras.push_code_point(r.letter);
    for (char32_t c : r.marks) ras.push_code_point(uint32_t(c));
    const auto run = ras.shape_cached(0x300 + r.letter + (r.marks.back() << 8), got.font_id, 14, 56, library);
    ASSERT_TRUE(run && !run->glyphs->empty());
    ASSERT_GE(run->glyphs->size(), 2u) << "the letter (composed with the marks its font has) and the mark";
    for (const text::ShapedGlyph& g : *run->glyphs) EXPECT_NE(g.glyph_id, 0) << "a glyph for every character";
    // The mark's ink is over its letter, as the font placed it (a double mark's from the middle of
    // the letter on).
    const float letter = (*run->glyphs)[0].advance;
    const text::ShapedGlyph& mark = run->glyphs->back();
    const text::RasterizedGlyph ink = text::rasterize_glyph(font, mark.glyph_id, false, false, false, 14);
    const float x = letter + mark.x_offset + float(ink.left);
    EXPECT_GT(x + float(ink.width), 0);
    EXPECT_LT(x, letter * 0.75f);
  }
  // Asked again, the cluster's font comes from the rasterizer's memory.
  const uint64_t lookups = ras.font_lookups();
  const GridGlyphRasterizer::Marks bridge{0x0346};
  EXPECT_NE(ras.resolve_cell_font('a', 0, &bridge, library).font_id, 0u);
  EXPECT_EQ(ras.font_lookups(), lookups);
  ras.clear_font_caches();
  EXPECT_NE(ras.resolve_cell_font('a', 0, &bridge, library).font_id, 0u);
  EXPECT_GT(ras.font_lookups(), lookups);
}

// ---- interface records ----

TEST(Interface, OrthographicProjection) {
  float m[16];
  bl_orthographic_projection(m, 800, 600);
  const float want[16] = {0.0025f, 0, 0, 0, 0, -0.0033333334f, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(m[i], want[i]) << i;
  bl_orthographic_projection(nullptr, 800, 600);
}

TEST(Interface, FeatureTexts) {
  using V = std::vector<std::string>;
  struct Case {
    const char* text;
    std::optional<V> want;
  };
  const Case cases[] = {
      {" liga ,, \xe2\x80\x83-calt\t", V{"liga", "-calt"}},  // U+2003 is trimmed too
      {",", V{}},
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {"\xff", std::nullopt},
      {"ss01=2", V{"ss01=2"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_features(read_font_text(c.text)), c.want) << (c.text ? c.text : "null");
  }
}

TEST(Interface, FontRecordFillsAbsentFacesFromRegular) {
  const bl_font_config_t menlo{"Menlo", nullptr, nullptr, nullptr, nullptr};
  const BrightloomFonts a = fonts_from_config(&menlo, 12);
  for (const auto* face : {&a.regular, &a.bold, &a.italic, &a.bold_italic}) EXPECT_EQ(face->family, "Menlo");
  EXPECT_FALSE(a.features);
  EXPECT_EQ(a.size, 12);

  const bl_font_config_t none{};
  const BrightloomFonts b = fonts_from_config(&none, 14);
  EXPECT_EQ(b.regular, BrightloomFonts{}.regular);
  EXPECT_EQ(b.bold, BrightloomFonts{}.bold);
  EXPECT_FALSE(b.features);

  const bl_font_config_t mixed{"Mono", "", "Serif", "\xc3", ","};
  const BrightloomFonts c = fonts_from_config(&mixed, 14);
  EXPECT_EQ(c.bold.family, "Mono");
  EXPECT_EQ(c.italic.family, "Serif");
  EXPECT_EQ(c.bold_italic.family, "Mono");
  EXPECT_EQ(c.features, std::vector<std::string>{});
}

TEST(Interface, ImageUploadNeedsEveryByteAndOverlaysReplaceTheList) {
  FramePane p(2, 2);
  const std::vector<uint8_t> pixels(16, 200);
  bl_image_upload(p.bl, 7, 2, 2, pixels.data(), 15);
  EXPECT_TRUE(p.handle().core->uploaded_images().empty());
  bl_image_upload(p.bl, 7, 2, 2, pixels.data(), 16);
  ASSERT_EQ(p.handle().core->uploaded_images().count(7), 1u);
  bl_image_upload(p.bl, 8, 0x80000000u, 0x80000000u, pixels.data(), 16);  // the size overflows
  EXPECT_EQ(p.handle().core->uploaded_images().size(), 1u);

  const bl_image_overlay_t o{7, 1, 2, 3, 4, -5, 0.25f, 0.5f, 0.5f, 0.25f};
  bl_image_set_overlays(p.bl, &o, 1);
  const auto& list = p.handle().core->placements().at(0);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].z_index, -5);
  EXPECT_FLOAT_EQ(list[0].source_rect[2], 0.75f);
  EXPECT_FLOAT_EQ(list[0].source_rect[3], 0.75f);
  bl_image_set_overlays(p.bl, &o, 0);
  EXPECT_TRUE(p.handle().core->placements().at(0).empty());

  bl_image_set_overlays(p.bl, &o, 1);
  bl_image_evict_all(p.bl);
  EXPECT_TRUE(p.handle().core->uploaded_images().empty());
  EXPECT_TRUE(p.handle().core->placements().empty());
}

// Frames land in a buffer the test reads.
struct Kept {
  std::vector<uint32_t> pixels;
  uint32_t width = 0;
  static void present(void* self, const uint32_t* px, uint32_t w, uint32_t h) {
    auto* k = static_cast<Kept*>(self);
    k->pixels.assign(px, px + size_t(w) * h);
    k->width = w;
  }
  uint32_t at(uint32_t x, uint32_t y) const { return pixels.at(size_t(y) * width + x) & 0xFFFFFF; }
};

TEST(Interface, RenderGridsSkipsANullGridButKeepsTheParameterIndex) {
  Kept kept;
  const bl_view_s view{nullptr, &kept, &Kept::present, nullptr};
  bl_renderer_t* bl = bl_new(&view, 0, 60, 10, 1, 14, 1);
  ASSERT_NE(bl, nullptr);
  bl_set_background_color(bl, 0, 0, 0, 1);
  bl_grid_t* a = bl_grid_new(bl, 1, 1);
  bl_grid_t* c = bl_grid_new(bl, 1, 1);
  const bl_cell_bg_t red{255, 0, 0, 255}, blue{0, 0, 255, 255};
  bl_grid_write_row(a, 0, &red, 1, nullptr, 0);
  bl_grid_write_row(c, 0, &blue, 1, nullptr, 0);
  bl_grid_params_t params[3]{};
  for (int i = 0; i < 3; ++i) {
    bl_orthographic_projection(params[i].projection, 60, 10);
    params[i].cell_size[0] = params[i].cell_size[1] = 10;
    params[i].grid_size[0] = params[i].grid_size[1] = 1;
    params[i].grid_padding[3] = float(20 * i);
  }
  bl_grid_t* grids[3] = {a, nullptr, c};
  bl_render_grids(bl, grids, params, 3);
  EXPECT_EQ(kept.at(5, 5), 0xFF0000u);
  EXPECT_EQ(kept.at(25, 5), 0x000000u);
  EXPECT_EQ(kept.at(45, 5), 0x0000FFu);
  bl_grid_free(a);
  bl_grid_free(c);
  bl_free(bl);
}

TEST(Interface, ColourSpaceArgumentAndLineHeightAsKept) {
  const bl_view_s view{};
  for (const auto& [arg, want] : std::vector<std::pair<uint32_t, uint8_t>>{{0, 0}, {1, 1}, {2, 2}, {3, 0}, {99, 0}}) {
    bl_renderer_t* bl = bl_new(&view, arg, 100, 100, 1, 14, 0.5f);
    ASSERT_NE(bl, nullptr);
    EXPECT_EQ(bl->bl.core->input_colorspace(), want) << arg;
    EXPECT_EQ(bl->bl.core->layout().line_height, 1.0f);
    EXPECT_EQ(bl->bl.line_height, 0.5f);
    bl_free(bl);
  }
  EXPECT_EQ(bl_new(nullptr, 0, 100, 100, 1, 14, 1), nullptr);
}

// A native window asks for the GPU context; one that cannot be drawn into fails the creation
// cleanly, so the host falls back to its software renderer. With no display to reach: on a real
// one, Mesa crashes on a window id that names no window, which no host hands it.
TEST(Interface, AWindowWithoutAGpuContextFailsCleanly) {
  const char* display = std::getenv("DISPLAY");
  const std::string kept = display ? display : "";
  unsetenv("DISPLAY");
  bl_view_s view{};
  view.native_window = reinterpret_cast<void*>(uintptr_t{0x7fffff});
  EXPECT_EQ(bl_new(&view, 0, 100, 100, 1, 14, 1), nullptr);
  if (display) setenv("DISPLAY", kept.c_str(), 1);
}

// A GPU view with no window, 20 pixels square on black, and a grid of 2x2 cells of 10 pixels.
struct OffscreenGrid {
  OffscreenGrid() {
    bl_view_s view{};
    view.native_window = BL_VIEW_OFFSCREEN;
    bl = bl_new(&view, 0, 20, 20, 1, 14, 1);
    if (!bl) return;
    bl_set_background_color(bl, 0, 0, 0, 1);
    grid = bl_grid_new(bl, 2, 2);
  }
  ~OffscreenGrid() {
    bl_grid_free(grid);
    bl_free(bl);
  }
  void draw(float w, float h) {
    bl_grid_params_t params{};
    bl_orthographic_projection(params.projection, w, h);
    params.cell_size[0] = params.cell_size[1] = 10;
    params.grid_size[0] = params.grid_size[1] = 2;
    bl_render_grid(bl, grid, &params);
  }
  bl_renderer_t* bl = nullptr;
  bl_grid_t* grid = nullptr;
};

// An offscreen view draws on the GPU with no window; its frames come back top row first, in the
// size the last resize gave, and only into a buffer that holds them.
TEST(Interface, OffscreenViewFramesReadBack) {
  std::vector<uint32_t> pixels(20 * 20, 0);
  uint32_t w = 0, h = 0;
  {
    OffscreenGrid o;
    ASSERT_NE(o.bl, nullptr);
    bl_renderer_t* bl = o.bl;
    bl_grid_t* grid = o.grid;
    const bl_cell_bg_t top[2] = {{255, 0, 0, 255}, {0, 255, 0, 255}};
    const bl_cell_bg_t bottom[2] = {{0, 0, 255, 255}, {255, 255, 255, 255}};
    bl_grid_write_row(grid, 0, top, 2, nullptr, 0);
    bl_grid_write_row(grid, 1, bottom, 2, nullptr, 0);
    o.draw(20, 20);
    EXPECT_EQ(bl_read_frame(bl, pixels.data(), 20 * 20 - 1, &w, &h), 0u);
    EXPECT_EQ(w, 20u);
    EXPECT_EQ(h, 20u);
    ASSERT_EQ(bl_read_frame(bl, pixels.data(), pixels.size(), nullptr, nullptr), 400u);
    auto at = [&](uint32_t x, uint32_t y, uint32_t width) { return pixels[size_t(y) * width + x] & 0xFFFFFF; };
    EXPECT_EQ(at(5, 5, 20), 0xFF0000u);
    EXPECT_EQ(at(15, 5, 20), 0x00FF00u);
    EXPECT_EQ(at(5, 15, 20), 0x0000FFu);
    EXPECT_EQ(at(15, 15, 20), 0xFFFFFFu);

    // A band of rows: only those rows are written, the right way up; a band past the end is clamped.
    const bl_cell_bg_t green[2] = {{0, 255, 0, 255}, {0, 255, 0, 255}};
    bl_grid_write_row(grid, 1, green, 2, nullptr, 0);
    o.draw(20, 20);
    std::vector<uint32_t> band(20 * 20, 0x123456);
    ASSERT_EQ(bl_read_frame_rows(bl, band.data(), band.size(), 12, 100), 400u);
    EXPECT_EQ(band[size_t(11) * 20 + 5], 0x123456u);
    EXPECT_EQ(band[size_t(12) * 20 + 5] & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(band[size_t(19) * 20 + 15] & 0xFFFFFF, 0x00FF00u);
    ASSERT_EQ(bl_read_frame_rows(bl, band.data(), band.size(), 0, 1), 400u);
    EXPECT_EQ(band[5] & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(band[size_t(1) * 20 + 5], 0x123456u);
    EXPECT_EQ(bl_read_frame_rows(bl, band.data(), band.size() - 1, 0, 1), 0u);
    bl_grid_write_row(grid, 1, bottom, 2, nullptr, 0);

    bl_resize(bl, 30, 20);
    o.draw(30, 20);
    pixels.assign(30 * 20, 0);
    ASSERT_EQ(bl_read_frame(bl, pixels.data(), pixels.size(), &w, &h), 600u);
    EXPECT_EQ(w, 30u);
    EXPECT_EQ(at(15, 15, 30), 0xFFFFFFu);
    EXPECT_EQ(at(25, 15, 30), 0x000000u);
  }

  // Frames of the software view go to its callback, never through here.
  const bl_view_s cpu{};
  bl_renderer_t* soft = bl_new(&cpu, 0, 20, 20, 1, 14, 1);
  w = h = 7;
  EXPECT_EQ(bl_read_frame(soft, pixels.data(), pixels.size(), &w, &h), 0u);
  EXPECT_EQ(w, 0u);
  EXPECT_EQ(bl_read_frame(nullptr, pixels.data(), pixels.size(), &w, &h), 0u);
  bl_free(soft);
}

// A clipped frame changes only its band and keeps the last frame's pixels elsewhere; a drawable
// that holds no frame (new or resized) is drawn whole whatever the clip.
TEST(Interface, ClippedFrameRedrawsOnlyItsRows) {
  OffscreenGrid o;
  ASSERT_NE(o.bl, nullptr);
  const bl_cell_bg_t red[2] = {{255, 0, 0, 255}, {255, 0, 0, 255}};
  const bl_cell_bg_t blue[2] = {{0, 0, 255, 255}, {0, 0, 255, 255}};
  auto paint = [&](const bl_cell_bg_t* row, float w) {
    bl_grid_write_row(o.grid, 0, row, 2, nullptr, 0);
    bl_grid_write_row(o.grid, 1, row, 2, nullptr, 0);
    o.draw(w, 20);
  };
  std::vector<uint32_t> pixels;
  auto column = [&](uint32_t width) {
    pixels.assign(size_t(width) * 20, 0);
    EXPECT_EQ(bl_read_frame(o.bl, pixels.data(), pixels.size(), nullptr, nullptr), pixels.size());
    std::string rows;  // one letter a pixel row, down the column x = 5
    for (uint32_t y = 0; y < 20; ++y) {
      const uint32_t c = pixels[size_t(y) * width + 5] & 0xFFFFFF;
      rows += c == 0xFF0000 ? 'r' : c == 0x0000FF ? 'b' : '?';
    }
    return rows;
  };
  bl_clip_next_frame(o.bl, 0, 3);  // nothing kept yet: drawn whole
  paint(red, 20);
  EXPECT_EQ(column(20), std::string(20, 'r'));
  bl_clip_next_frame(o.bl, 4, 3);
  paint(blue, 20);
  EXPECT_EQ(column(20), "rrrrbbbrrrrrrrrrrrrr");
  paint(red, 20);  // the clip held for one frame only
  EXPECT_EQ(column(20), std::string(20, 'r'));
  bl_clip_next_frame(o.bl, 18, 100);  // clamped to the frame
  paint(blue, 20);
  EXPECT_EQ(column(20), "rrrrrrrrrrrrrrrrrrbb");
  bl_resize(o.bl, 30, 20);
  bl_clip_next_frame(o.bl, 0, 1);
  paint(blue, 30);
  EXPECT_EQ(column(30), std::string(20, 'b'));
}

TEST(Interface, ThemeReplacesColoursAndDerivesDimOnesAgain) {
  FramePane p(2, 2);
  bl_theme_t theme{};
  for (int i = 0; i < 16; ++i) theme.ansi[i][0] = theme.ansi[i][3] = 1;
  theme.ansi[1][0] = 0.5f;
  theme.foreground[1] = 1;
  theme.background[2] = 1;
  theme.selection_background[0] = 0.25f;
  theme.selection_foreground[3] = 1;
  p.handle().colors.dim_red = ColorArray{0.1f, 0.1f, 0.1f, 1};
  bl_set_theme(p.bl, &theme);
  const Bl& h = p.handle();
  EXPECT_EQ(h.palette[1][0], 0.5f);
  EXPECT_EQ(h.palette[256][1], 1.0f);
  EXPECT_EQ(h.palette[257][2], 1.0f);
  EXPECT_EQ(h.colors.background_f64[2], 1.0);
  EXPECT_EQ(h.colors.selection_background[0], 0.25f);
  EXPECT_FALSE(h.colors.dim_red);
  EXPECT_EQ(h.palette[260], List::from(h.colors)[260]);
  EXPECT_NE(h.palette[260][0], 0.1f);
  bl_set_theme(p.bl, nullptr);
}

TEST(Interface, FontChangeEmptiesTheGlyphCachesButNotTheGrid) {
  FramePane p(2, 10);
  p.feed("office\x1b[2;1H");
  p.frame();
  EXPECT_FALSE(p.runs().empty());
  const size_t glyphs = static_cast<CpuGridRenderer&>(p.g()).grayscale_atlas().glyph_count();
  const bl_font_config_t config{nullptr, nullptr, nullptr, nullptr, "-liga"};
  bl_set_font(p.bl, &config);
  EXPECT_TRUE(p.runs().empty());
  EXPECT_EQ(static_cast<CpuGridRenderer&>(p.g()).grayscale_atlas().glyph_count(), glyphs);
  bl_set_font(p.bl, nullptr);
}

TEST(Interface, NullHandlesDoNothing) {
  bl_free(nullptr);
  bl_resize(nullptr, 1, 1);
  bl_rescale(nullptr, 2);
  bl_set_window_opaque(nullptr, true);
  bl_set_background_color(nullptr, 1, 1, 1, 1);
  bl_set_font(nullptr, nullptr);
  bl_set_font_size(nullptr, 1, 1);
  bl_set_grid_padding(nullptr, 0, 1, 1, 1, 1);
  bl_set_theme(nullptr, nullptr);
  bl_cell_metrics_t m{9, 9, 9};
  bl_cell_metrics(nullptr, &m, 14, 1, 1);
  EXPECT_EQ(m.cell_width_px, 9u);
  bl_render(nullptr);
  bl_render_grid(nullptr, nullptr, nullptr);
  bl_render_grids(nullptr, nullptr, nullptr, 3);
  EXPECT_FALSE(bl_take_frame_dropped(nullptr));
  bl_discard_frame(nullptr);
  bl_image_upload(nullptr, 1, 1, 1, nullptr, 0);
  bl_image_set_overlays(nullptr, nullptr, 0);
  bl_image_evict_all(nullptr);
  bl_render_surface(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(bl_grid_new(nullptr, 1, 1), nullptr);
  bl_grid_free(nullptr);
  bl_grid_resize(nullptr, 1, 1);
  bl_grid_write_row(nullptr, 0, nullptr, 0, nullptr, 0);
  bl_grid_clear_row(nullptr, 0);
  bl_grid_set_cursor(nullptr, nullptr, 0, nullptr, 0);
  bl_atlas_slot_t slot{};
  EXPECT_EQ(bl_grid_insert_glyph(nullptr, 0, 0, 0, 1, 1, 0, 0, nullptr, 0, &slot), 0);
  EXPECT_EQ(bl_grid_lookup_glyph(nullptr, 0, 0, 0, &slot), 0);
  bl_grid_clear_atlas(nullptr);
  bl_grid_request_full_rebuild(nullptr);
  EXPECT_FALSE(bl_grid_needs_full_rebuild(nullptr));
  bl_grid_mark_full_rebuild_done(nullptr);

  // A live handle with a null record or state does nothing either.
  FramePane p(2, 2);
  bl_render_surface(p.bl, p.grid, nullptr, &p.params);
  bl_render_surface(p.bl, p.grid, p.state, nullptr);
  EXPECT_EQ(p.frames, 0);
  EXPECT_EQ(bl_grid_insert_glyph(p.grid, 1, 2, 3, 2, 2, 0, 0, nullptr, 0, &slot), 0) << "no pixels to read";
  const uint8_t px[4] = {1, 2, 3, 4};
  EXPECT_EQ(bl_grid_insert_glyph(p.grid, 1, 2, 3, 2, 2, 0, 0, px, 4, &slot), 1);
  bl_atlas_slot_t found{};
  EXPECT_EQ(bl_grid_lookup_glyph(p.grid, 1, 2, 3, &found), 1);
  EXPECT_EQ(found.x, slot.x);
  EXPECT_EQ(found.width, 2);
}

}  // namespace
}  // namespace kel::testing
