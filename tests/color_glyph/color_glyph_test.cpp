#include "renderer/color_glyph.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_COLOR_H
#include FT_TRUETYPE_TABLES_H

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace kel::color_glyph {
namespace {

using colr::Rgba8;
using Format = Payload::Format;

constexpr Rgba8 kBlue{0, 0, 255, 255};

// A fixture font, opened with FreeType, and the payload a program would register for it.
struct Font {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  Payload payload;

  explicit Font(const std::string& name, Format format = Format::colrv1) {
    const std::string path = std::string(FIXTURES) + "/" + name;
    if (FT_Init_FreeType(&lib) || FT_New_Face(lib, path.c_str(), 0, &face)) {
      ADD_FAILURE() << "cannot open " << path;
      return;
    }
    payload.format = format;
    payload.colr = table(FT_MAKE_TAG('C', 'O', 'L', 'R'));
    payload.cpal = table(FT_MAKE_TAG('C', 'P', 'A', 'L'));
    const std::string head = table(FT_MAKE_TAG('h', 'e', 'a', 'd')), loca = table(FT_MAKE_TAG('l', 'o', 'c', 'a'));
    const std::string glyf = table(FT_MAKE_TAG('g', 'l', 'y', 'f'));
    const bool long_offsets = head[51] == 1;
    auto be = [](const std::string& s, size_t at, int n) {
      uint32_t v = 0;
      for (int i = 0; i < n; ++i) v = v << 8 | uint8_t(s[at + size_t(i)]);
      return v;
    };
    for (FT_Long g = 0; g < face->num_glyphs; ++g) {
      const uint32_t a = long_offsets ? be(loca, size_t(g) * 4, 4) : be(loca, size_t(g) * 2, 2) * 2;
      const uint32_t b = long_offsets ? be(loca, size_t(g + 1) * 4, 4) : be(loca, size_t(g + 1) * 2, 2) * 2;
      payload.glyphs.push_back(glyf.substr(a, b - a));
    }
  }
  ~Font() {
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }

  std::string table(FT_ULong tag) {
    FT_ULong len = 0;
    if (FT_Load_Sfnt_Table(face, tag, 0, nullptr, &len)) return {};
    std::string out(len, '\0');
    FT_Load_Sfnt_Table(face, tag, 0, reinterpret_cast<FT_Byte*>(out.data()), &len);
    return out;
  }

  // FreeType's rendering of a glyph at ppem pixels: premultiplied BGRA for colour, else gray.
  struct Bitmap {
    std::vector<uint8_t> rgba;  // premultiplied
    int left, top, width, height;
  };
  Bitmap freetype(FT_UInt glyph, int ppem, bool color) {
    FT_Set_Pixel_Sizes(face, 0, FT_UInt(ppem));
    if (color) {
      FT_Color fg{kBlue.b, kBlue.g, kBlue.r, kBlue.a};
      FT_Palette_Set_Foreground_Color(face, fg);
    }
    const FT_Int32 flags = FT_LOAD_NO_HINTING | FT_LOAD_RENDER | (color ? FT_LOAD_COLOR : 0);
    EXPECT_EQ(FT_Load_Glyph(face, glyph, flags), 0);
    const FT_Bitmap& bm = face->glyph->bitmap;
    Bitmap out{{}, face->glyph->bitmap_left, face->glyph->bitmap_top, int(bm.width), int(bm.rows)};
    for (unsigned y = 0; y < bm.rows; ++y)
      for (unsigned x = 0; x < bm.width; ++x) {
        const uint8_t* p = bm.buffer + y * bm.pitch + (color ? x * 4 : x);
        if (color) out.rgba.insert(out.rgba.end(), {p[2], p[1], p[0], p[3]});
        else out.rgba.insert(out.rgba.end(), {p[0], p[0], p[0], p[0]});
      }
    return out;
  }
};

struct Diff {
  double mean = 0;
  int max = 0;
};

// Compares two bitmaps placed by their own offsets from the glyph origin.
Diff compare(const RasterizedPayload& ours, const Font::Bitmap& theirs) {
  const int x0 = std::min(ours.left, theirs.left), x1 = std::max(ours.left + ours.width, theirs.left + theirs.width);
  const int y0 = std::max(ours.top, theirs.top), y1 = std::min(ours.top - ours.height, theirs.top - theirs.height);
  const int channels = ours.is_color ? 4 : 1;
  auto ours_at = [&](int x, int y, int c) -> int {
    const int i = x - ours.left, j = ours.top - y;
    if (i < 0 || j < 0 || i >= ours.width || j >= ours.height) return 0;
    return ours.pixels[(size_t(j) * ours.width + i) * channels + c];
  };
  auto theirs_at = [&](int x, int y, int c) -> int {
    const int i = x - theirs.left, j = theirs.top - y;
    if (i < 0 || j < 0 || i >= theirs.width || j >= theirs.height) return 0;
    return theirs.rgba[(size_t(j) * theirs.width + i) * 4 + (channels == 4 ? c : 3)];
  };
  Diff d;
  long total = 0, n = 0;
  for (int y = y0; y > y1; --y)
    for (int x = x0; x < x1; ++x)
      for (int c = 0; c < channels; ++c) {
        const int e = std::abs(ours_at(x, y, c) - theirs_at(x, y, c));
        total += e;
        ++n;
        d.max = std::max(d.max, e);
      }
  d.mean = n ? double(total) / double(n) : 0;
  return d;
}

// The same glyphs drawn by FreeType (its own COLR version 0 and outline rendering). Both
// rasterise with analytic anti-aliasing: edge pixels may differ by up to 16 levels of 255 and the
// mean over the bitmap by half a level; a misplaced or mis-coloured layer, or an edge drawn twice,
// is far beyond that.
TEST(ColorGlyph, MatchesFreeTypeRendering) {
  struct Case {
    const char* font;
    Format format;
    const char* glyph;  // FreeType's glyph, by name
    bool color;
  };
  const Case cases[] = {
      {"colrv0.ttf", Format::colrv0, "flag", true},
      {"colrv1_flag.ttf", Format::colrv1, nullptr, true},  // against the version 0 flag
      {"colrv0.ttf", Format::glyf, "disc", false},
      {"colrv0.ttf", Format::glyf, "tri", false},
  };
  Font reference("colrv0.ttf", Format::colrv0);
  // Cells whose scale puts the glyph box on whole pixels, as FreeType's bitmaps are.
  for (int ppem : {20, 40, 60}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.font << " " << (c.glyph ? c.glyph : "flag") << " at " << ppem);
      Font f(c.font, c.format);
      Payload payload = f.payload;
      const FT_UInt flag = FT_Get_Name_Index(reference.face, "flag");
      if (c.format == Format::glyf) payload.glyf = payload.glyphs[FT_Get_Name_Index(f.face, c.glyph)];
      // Height 2 x ppem keeps the em size the limit: s = ppem / 1000.
      auto ours = rasterize_payload(payload, 1000, uint16_t(ppem), uint16_t(2 * ppem), kBlue);
      ASSERT_TRUE(ours);
      EXPECT_EQ(ours->is_color, c.color);
      const FT_UInt glyph = c.glyph ? FT_Get_Name_Index(reference.face, c.glyph) : flag;
      const Diff d = compare(*ours, reference.freetype(glyph, ppem, c.color));
      EXPECT_LT(d.mean, 0.5);
      EXPECT_LE(d.max, 16);
    }
  }
}

// Font units to our bitmap's pixels for the fixtures' box 100..900 x -100..700 at s = 0.04.
struct Probe {
  int x, y;  // font units
  Rgba8 want;
  int tolerance = 24;
};

TEST(ColorGlyph, VersionOnePaints) {
  const Rgba8 red{255, 0, 0, 255}, blue{0, 0, 255, 255}, yellow{255, 255, 0, 255}, none{0, 0, 0, 0};
  const Rgba8 mid{128, 0, 127, 255};
  const struct Case {
    const char* font;
    std::vector<Probe> probes;
  } cases[] = {
      {"colrv1_linear.ttf", {{110, 300, red, 24}, {890, 300, blue, 24}, {500, 300, mid, 8}}},
      {"colrv1_radial.ttf", {{500, 300, yellow}, {120, -80, blue}, {880, 680, blue}}},
      // Painted as its first stop after sorting (offset 0), yellow, everywhere.
      {"colrv1_sweep.ttf", {{500, 300, yellow, 0}, {120, -80, yellow, 0}, {880, 300, yellow, 0}}},
      {"colrv1_composite.ttf", {{500, 300, none, 0}, {500, 600, red, 0}, {500, 0, red, 0}}},
      // The bar turned upright about (500, 300): x 450..550.
      {"colrv1_rotated.ttf", {{500, 600, blue, 0}, {500, 0, blue, 0}, {200, 300, none, 0}, {800, 300, none, 0}}},
      {"colrv1_nested.ttf", {{500, 600, blue, 0}, {200, 300, yellow, 0}, {500, 300, yellow, 0}, {200, 600, none, 0}}},
      {"colrv1_half.ttf", {{500, 300, {128, 0, 0, 128}, 0}}},
      {"colrv1_clamped.ttf", {{110, 300, red, 24}, {890, 300, blue, 24}}},
      {"colrv1_degenerate.ttf", {{500, 300, none, 0}, {200, 0, none, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.font);
    Font f(c.font);
    auto out = rasterize_payload(f.payload, 1000, 40, 80, kBlue);
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->is_color);
    EXPECT_EQ(out->width, 34);
    EXPECT_EQ(out->height, 34);
    for (const Probe& p : c.probes) {
      const int px = int(0.04 * (p.x - 100)) + 1, py = int(0.04 * (700 - p.y)) + 1;
      const uint8_t* got = &out->pixels[(size_t(py) * out->width + px) * 4];
      const Rgba8 want = p.want;
      SCOPED_TRACE(testing::Message() << "at " << p.x << "," << p.y << ": " << int(got[0]) << " " << int(got[1]) << " "
                                      << int(got[2]) << " " << int(got[3]));
      EXPECT_NEAR(got[0], want.r, p.tolerance);
      EXPECT_NEAR(got[1], want.g, p.tolerance);
      EXPECT_NEAR(got[2], want.b, p.tolerance);
      EXPECT_NEAR(got[3], want.a, p.tolerance);
    }
  }
}

// Faulty graphs are refused, never followed without end.
TEST(ColorGlyph, CyclesAndDeepNestingAreRefused) {
  for (const char* name : {"colrv1_cycle.ttf", "colrv1_deep.ttf"}) {
    Font f(name);
    EXPECT_FALSE(rasterize_payload(f.payload, 1000, 40, 80, kBlue)) << name;
  }
}

// A composite needs two layers besides the result; at the largest bitmap that is more than the
// painter may hold, and the glyph is refused instead of taking hundreds of megabytes.
TEST(ColorGlyph, LayerMemoryIsCapped) {
  Font f("colrv1_composite.ttf");
  EXPECT_TRUE(rasterize_payload(f.payload, 1000, 1000, 2000, kBlue));
  // 4096 x 4096 pixels.
  EXPECT_FALSE(rasterize_payload(f.payload, 1000, 5118, 10236, kBlue));
}

TEST(ColorGlyph, BaseGlyphWithoutOutlineRecordFallsBackToTheNextListed) {
  Font nested("colrv1_nested.ttf"), rotated("colrv1_rotated.ttf");
  // The list names nested (glyph 1) and then rotated; without nested's record, rotated is drawn.
  nested.payload.glyphs[1].clear();
  auto a = rasterize_payload(nested.payload, 1000, 40, 80, kBlue);
  auto b = rasterize_payload(rotated.payload, 1000, 40, 80, kBlue);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->pixels, b->pixels);
}

TEST(ColorGlyph, BrokenTablesGiveNothing) {
  Font f("colrv1_nested.ttf");
  Payload p = f.payload;
  p.cpal.clear();  // no palette of its own
  EXPECT_FALSE(rasterize_payload(p, 1000, 40, 80, kBlue));
  p = f.payload;
  p.colr.resize(7);
  EXPECT_FALSE(rasterize_payload(p, 1000, 40, 80, kBlue));
  p = f.payload;
  p.cpal[1] = 2;  // version 2
  EXPECT_FALSE(rasterize_payload(p, 1000, 40, 80, kBlue));
  EXPECT_FALSE(rasterize_payload(f.payload, 0, 40, 80, kBlue));
  EXPECT_FALSE(rasterize_payload(f.payload, 1000, 0, 80, kBlue));
  // Every truncation of every table: some result or none, never a crash.
  for (size_t n = 0; n < f.payload.colr.size(); ++n) {
    p = f.payload;
    p.colr.resize(n);
    (void)rasterize_payload(p, 1000, 20, 40, kBlue);
  }
  for (size_t n = 0; n < f.payload.glyphs[5].size(); ++n) {
    p = f.payload;
    p.glyphs[5].resize(n);
    (void)rasterize_payload(p, 1000, 20, 40, kBlue);
  }
}

// One closed contour of on-curve points in a simple-glyph record, coordinates as 16-bit deltas.
std::string glyf_record(std::vector<std::pair<int, int>> points) {
  int x0 = points[0].first, y0 = points[0].second, x1 = x0, y1 = y0;
  for (auto [x, y] : points) {
    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
  }
  std::string r;
  auto put = [&](int v) { r += char((v >> 8) & 0xFF), r += char(v & 0xFF); };
  put(1), put(x0), put(y0), put(x1), put(y1);
  put(int(points.size()) - 1);
  put(0);
  for (size_t i = 0; i < points.size(); ++i) r += char(1);
  int prev = 0;
  for (auto p : points) put(p.first - prev), prev = p.first;
  prev = 0;
  for (auto p : points) put(p.second - prev), prev = p.second;
  return r;
}

TEST(ColorGlyph, GlyfFitsTheCell) {
  const struct {
    const char* what;
    std::vector<std::pair<int, int>> points;
    uint16_t upem, w, h;
    uint16_t want_w, want_h;
    int left, top;
  } cases[] = {
      {"em size fits", {{0, 0}, {0, 700}, {500, 700}, {500, 0}}, 1000, 10, 20, 7, 9, -1, 8},
      // Wider than the cell at the em scale: shrunk to the cell width (s = 10 / 2000).
      {"ink wider than the cell", {{0, 0}, {0, 500}, {2000, 500}, {2000, 0}}, 1000, 10, 20, 12, 5, -1, 4},
      {"4096 pixels accepted", {{0, 0}, {0, 1000}, {1000, 1000}, {1000, 0}}, 1000, 4094, 4094, 4096, 4096, -1, 4095},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Payload p;
    p.glyf = glyf_record(c.points);
    auto out = rasterize_payload(p, c.upem, c.w, c.h, kBlue);
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->is_color);
    EXPECT_EQ(out->width, c.want_w);
    EXPECT_EQ(out->height, c.want_h);
    EXPECT_EQ(out->left, c.left);
    EXPECT_EQ(out->top, c.top);
    EXPECT_EQ(out->pixels.size(), size_t(c.want_w) * c.want_h);
    EXPECT_EQ(out->pixels[size_t(out->height / 2) * out->width + out->width / 2], 255);
  }
  Payload p;
  p.glyf = glyf_record({{0, 0}, {0, 1000}, {1000, 1000}, {1000, 0}});
  EXPECT_FALSE(rasterize_payload(p, 1000, 4095, 4095, kBlue)) << "4097 pixels";
  p.glyf = glyf_record({{0, 0}, {0, 0}, {0, 0}});
  EXPECT_FALSE(rasterize_payload(p, 1000, 10, 20, kBlue)) << "empty box";
}

TEST(ColorGlyph, StopsSortStablyByOffset) {
  const Rgba8 a{1, 0, 0, 255}, b{2, 0, 0, 255}, c{3, 0, 0, 255}, d{4, 0, 0, 255};
  const auto sorted = collect_stops({{0.8f, a}, {0.2f, b}, {0.5f, c}, {0.2f, d}});
  ASSERT_EQ(sorted.size(), 4u);
  EXPECT_EQ(sorted[0].offset, 0.2f);
  EXPECT_FLOAT_EQ(sorted[0].r, 2 / 255.0f);
  EXPECT_FLOAT_EQ(sorted[1].r, 4 / 255.0f);  // equal offsets keep their order
  EXPECT_EQ(sorted[2].offset, 0.5f);
  EXPECT_EQ(sorted[3].offset, 0.8f);
  EXPECT_FLOAT_EQ(sorted[3].a, 1.0f);
}

TEST(ColorGlyph, PixmapBytesStayPremultiplied) {
  const uint32_t pixels[] = {0x80800000u, 0xFF0000FFu, 0x00000000u};
  const std::vector<uint8_t> want = {128, 0, 0, 128, 0, 0, 255, 255, 0, 0, 0, 0};
  EXPECT_EQ(pixmap_to_rgba(pixels), want);
}

TEST(ColorGlyph, GlyfDecoding) {
  // Off-curve starts, repeated flags and short coordinates.
  const std::string rec = glyf_record({{0, 0}, {0, 700}, {500, 700}, {500, 0}});
  auto o = decode_glyf({reinterpret_cast<const uint8_t*>(rec.data()), rec.size()});
  ASSERT_TRUE(o);
  ASSERT_EQ(o->contours.size(), 1u);
  ASSERT_EQ(o->contours[0].size(), 4u);
  EXPECT_EQ(o->contours[0][2].x, 500);
  EXPECT_EQ(o->contours[0][2].y, 700);
  EXPECT_EQ(o->y_max, 700);
  // flags: repeat 3 more of "on, x short positive, y same"; x deltas 10 each.
  const uint8_t packed[] = {0, 1, 0, 0, 0, 0, 0, 40, 0, 0, 0, 3, 0, 0, 1 | 2 | 16 | 32 | 8, 3, 10, 10, 10, 10};
  auto p = decode_glyf(packed);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->contours[0].size(), 4u);
  EXPECT_EQ(p->contours[0][3].x, 40);
  EXPECT_EQ(p->contours[0][3].y, 0);
  // Composite glyphs, truncated flags and decreasing contour ends are refused.
  const uint8_t composite[] = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(decode_glyf(composite));
  EXPECT_FALSE(decode_glyf(std::span(packed, 15)));
  const uint8_t decreasing[] = {0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 1, 0, 0, 1, 1, 1, 1};
  EXPECT_FALSE(decode_glyf(decreasing));
}

}  // namespace
}  // namespace kel::color_glyph
