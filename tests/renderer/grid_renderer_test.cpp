/*
 * Exercises the CPU grid renderer without the rest of the core: the atlases that pack glyph
 * bitmaps, the stored rows, and the two drawing passes. A bitmap goes in under a key and comes
 * back as a slot; the slot's position and size are copied into a glyph record, and writing a row
 * stores that record with the row's backgrounds. Drawing then paints backgrounds first and text
 * second into a plain pixel array, where single pixels are compared. A rebuild flag links atlas
 * and rows: an atlas reset or a change of size raises it, and it stays up until it is marked done.
 */
#include <gtest/gtest.h>

#include "renderer/grid_renderer.hpp"
#include "renderer_test_support.hpp"

namespace kel::renderer {
namespace {

// The cast comes first so that the product is computed in size_t; two uint16_t factors alone would
// be multiplied as int.
std::vector<uint8_t> block(uint16_t w, uint16_t h, uint8_t value, uint8_t bpp = 1) {
  return std::vector<uint8_t>(size_t(w) * h * bpp, value);
}

TEST(GridAtlas, GrowsTo4096ThenResetsWithAFullRebuild) {
  // 1000 x 1000 bitmaps: one fits 1024, four fit 2048, sixteen 4096 (old shelves keep their free
  // width, so the count per size follows the shelves, not the area).
  using Insert = std::optional<AtlasSlot> (GridRenderer::*)(const GlyphKey&, const GlyphBitmap&);
  using Lookup = std::optional<AtlasSlot> (GridRenderer::*)(const GlyphKey&) const;
  // Member pointers let one loop run the same checks on both atlases, which differ in their calls
  // and in bytes per pixel.
  struct Case {
    const char* atlas;
    Insert insert;
    Lookup lookup;
    uint8_t bpp;
  };
  for (const Case& c : {Case{"grayscale", &GridRenderer::insert_glyph, &GridRenderer::lookup_glyph, 1},
                        Case{"colour", &GridRenderer::insert_glyph_color, &GridRenderer::lookup_glyph_color, 4}}) {
    CpuGridRenderer grid(4, 2);
    // The loop below stops when the flag goes up, so it has to be down before the first insertion.
    grid.mark_full_rebuild_done();
    const auto& atlas = c.bpp == 1 ? grid.grayscale_atlas() : grid.color_atlas();
    const auto pixels = block(1000, 1000, 7, c.bpp);
    const GlyphBitmap bitmap{pixels, 1000, 1000, 1, -2};
    std::vector<uint16_t> sides;
    std::vector<AtlasSlot> slots;
    uint32_t key = 0;
    while (!grid.needs_full_rebuild()) {
      // A new key for each bitmap, so nothing is replaced in the map and key - 1 names the last
      // one after the loop.
      auto slot = (grid.*c.insert)({key++, 0, 0}, bitmap);
      ASSERT_TRUE(slot) << c.atlas;
      slots.push_back(*slot);
      // Read after the insertion: sides[i] is the atlas side that had room for slot i.
      sides.push_back(atlas.side());
    }
    // Slots before the reset kept their places through each growth.
    EXPECT_EQ(slots[0], (AtlasSlot{0, 0, 1000, 1000, 1, -2, 0})) << c.atlas;
    // The first shelf dates from side 1024 and has too little width left for another 1000 pixels,
    // even after growth. The second bitmap therefore opens a shelf at y = 1000 + 1, the one being
    // the gap between bitmaps.
    EXPECT_EQ(slots[1], (AtlasSlot{0, 1001, 1000, 1000, 1, -2, 0})) << c.atlas;
    EXPECT_EQ(sides[0], 1024) << c.atlas;
    EXPECT_EQ(sides[1], 2048) << c.atlas;
    // The last entry belongs to the insertion that caused the reset, so the one before it shows
    // the size reached by growth alone.
    EXPECT_EQ(sides[sides.size() - 2], 4096) << c.atlas;
    // The insertion that found the largest atlas full reset it and went to the top left.
    EXPECT_EQ(slots.back().x, 0);
    EXPECT_EQ(slots.back().y, 0);
    EXPECT_EQ(sides.back(), 4096) << "a reset keeps the size";
    EXPECT_FALSE((grid.*c.lookup)({0, 0, 0})) << "older keys are gone";
    EXPECT_TRUE((grid.*c.lookup)({key - 1, 0, 0}));
  }
}

TEST(GridAtlas, InsertionCases) {
  CpuGridRenderer grid(2, 2);
  const auto pixels = block(10, 20, 1);
  // Zero width: stored without space, found again.
  const auto empty = grid.insert_glyph({1, 0, 0}, {{}, 0, 20, 3, 4});
  // The bearings survive, but the height of 20 is stored as 0 along with the width.
  EXPECT_EQ(empty, (AtlasSlot{0, 0, 0, 0, 3, 4, 0}));
  EXPECT_EQ(grid.lookup_glyph({1, 0, 0}), empty);
  EXPECT_TRUE(grid.grayscale_atlas().allocator().shelves.empty());
  // The same key twice: two copies, the map keeps the second.
  const auto first = grid.insert_glyph({2, 0, 0}, {pixels, 10, 20, 0, 0});
  const auto second = grid.insert_glyph({2, 0, 0}, {pixels, 10, 20, 0, 0});
  EXPECT_EQ(first->x, 0);
  // 10 pixels of the first copy plus a gap of one.
  EXPECT_EQ(second->x, 11);
  EXPECT_EQ(grid.lookup_glyph({2, 0, 0}), second);
  // One key names a glyph in each atlas independently.
  EXPECT_FALSE(grid.lookup_glyph_color({2, 0, 0}));
  // A bitmap shorter than its size is refused, never read past its end.
  EXPECT_FALSE(grid.insert_glyph({3, 0, 0}, {std::span(pixels).first(199), 10, 20, 0, 0}));
  // A bitmap wider than the largest atlas finds no room, even after a reset.
  const auto wide = block(4096, 1, 1);
  // 4096 is also the largest side reached in the growth test, so a bitmap of the full side is
  // already refused.
  EXPECT_FALSE(grid.insert_glyph({4, 0, 0}, {wide, 4096, 1, 0, 0}));
  // The pixels landed where the slot says, rows with the atlas's stride.
  const uint8_t* atlas = grid.grayscale_atlas().pixels();
  // Read after the refused insertion, because the row stride is the current side and changes when
  // the atlas grows.
  const uint16_t side = grid.grayscale_atlas().side();
  // Column 9 of row 19 is the last pixel of the first 10 x 20 copy at the top left; column 10 is
  // the gap before the second copy at x = 11.
  EXPECT_EQ(atlas[19 * side + 9], 1);
  EXPECT_EQ(atlas[19 * side + 10], 0);
}

TEST(GridRows, WritesClearsAndCursorLists) {
  CpuGridRenderer grid(3, 2);
  CellText t;
  t.grid_pos[0] = 1;
  const CellBg red{255, 0, 0, 255};
  grid.write_row(1, std::vector<CellBg>{red}, std::vector<CellText>{t});
  // Cells lie row after row, so row 1 of a three-column grid starts at index 3.
  EXPECT_EQ(grid.cells()[3], red);
  EXPECT_EQ(grid.cells()[4], CellBg{}) << "fewer backgrounds than columns leave the rest transparent";
  grid.write_row(0, std::vector<CellBg>(5, red), {});
  EXPECT_EQ(grid.cells()[2], red);
  EXPECT_EQ(grid.cells()[3], red) << "extra entries are ignored, not spilled into the next row";
  // The first and last lists belong to the cursor, so row r has list r + 1: index 2 is row 1,
  // which the write to row 0 left alone.
  EXPECT_EQ(grid.text_lists()[2].size(), 1u);

  grid.set_cursor(std::vector<CellText>{t, t}, std::vector<CellText>{t});
  // Without the range check, row 2 would map to list 3, which is the second cursor list, and the
  // clear after it would empty that list.
  grid.write_row(2, std::vector<CellBg>{red}, std::vector<CellText>{t});  // row == rows
  grid.clear_row(2);
  EXPECT_EQ(grid.text_lists().front().size(), 2u) << "an out-of-range row touches no cursor list";
  EXPECT_EQ(grid.text_lists().back().size(), 1u);

  grid.clear_row(1);
  EXPECT_TRUE(grid.text_lists()[2].empty());
  EXPECT_EQ(grid.cells()[3], CellBg{});

  grid.mark_full_rebuild_done();
  grid.resize(3, 2);
  // The flag was lowered just before, so this catches a resize that raises it without need; a
  // rebuild would lay out the whole screen again.
  EXPECT_FALSE(grid.needs_full_rebuild()) << "the same size changes nothing";
  grid.resize(4, 3);
  EXPECT_TRUE(grid.needs_full_rebuild());
  EXPECT_EQ(grid.cells().size(), 12u);
  // Three rows plus the two cursor lists.
  EXPECT_EQ(grid.text_lists().size(), 5u);
  EXPECT_TRUE(grid.text_lists().front().empty()) << "resize empties the cursor lists too";
}

// Sizes from the interface are not trusted: 65535 x 65535 cells would be 16 GiB of backgrounds.
TEST(GridRows, SizesAreCutToATerminalsLargest) {
  struct Case {
    uint32_t columns, rows, want_columns, want_rows;
  } cases[] = {
      {80, 24, 80, 24},
      {kMaxGridRendererColumns, kMaxGridRendererRows, kMaxGridRendererColumns, kMaxGridRendererRows},
      {kMaxGridRendererColumns + 1, kMaxGridRendererRows + 1, kMaxGridRendererColumns, kMaxGridRendererRows},
      {UINT32_MAX, UINT32_MAX, kMaxGridRendererColumns, kMaxGridRendererRows},
      {UINT32_MAX, 3, kMaxGridRendererColumns, 3},
      {5, UINT32_MAX, 5, kMaxGridRendererRows},
  };
  for (const Case& c : cases) {
    CpuGridRenderer made(c.columns, c.rows);
    // The constructor and resize take sizes separately, so both have to apply the limit.
    CpuGridRenderer resized(2, 2);
    resized.resize(c.columns, c.rows);
    for (const CpuGridRenderer* g : {&made, &resized}) {
      EXPECT_EQ(g->columns(), c.want_columns) << c.columns << "x" << c.rows;
      EXPECT_EQ(g->rows(), c.want_rows) << c.columns << "x" << c.rows;
      EXPECT_EQ(g->cells().size(), size_t(c.want_columns) * c.want_rows);
      EXPECT_EQ(g->text_lists().size(), size_t(c.want_rows) + 2);
    }
    // The last row is there to write.
    resized.write_row(c.want_rows - 1, std::vector<CellBg>(1, CellBg{1, 2, 3, 4}), {});
    EXPECT_EQ(resized.cells()[size_t(c.want_rows - 1) * c.want_columns], (CellBg{1, 2, 3, 4}));
  }
}

// A 2 x 1 grid of 4 x 4 cells in an 8 x 4 frame of one colour.
struct GridScene {
  // The cursor position is left at its default, column 0 of row 0. Pixels 0 to 3 of a frame row
  // belong to the first cell and 4 to 7 to the second.
  GridScene() : grid(2, 1) {
    u.cell_size[0] = u.cell_size[1] = 4;
    u.grid_size[0] = 2;
    u.grid_size[1] = 1;
  }
  std::vector<uint32_t> draw(uint32_t base = 0xFF102030) {
    std::vector<uint32_t> frame(32, base);
    // Backgrounds have to come first, since an opaque one stores its colour and would wipe out
    // text drawn earlier.
    grid.render_bg({frame.data(), 8, 4}, u);
    grid.render_text({frame.data(), 8, 4}, u);
    return frame;
  }
  CpuGridRenderer grid;
  GridUniforms u;
};

TEST(CpuGrid, BackgroundAndCursorBackgroundRules) {
  struct Case {
    const char* what;
    CellBg cell;
    // Cut to a byte, not rounded: 1.5 / 255 becomes 1 and still paints, 0.5 / 255 becomes 0. A
    // value above zero also suppresses the cell's own background, which is why the last case
    // expects the base colour and not red.
    float cursor_bg_alpha;
    uint32_t pixel;  // of the cursor cell (column 0)
  };
  const uint32_t base = 0xFF102030;
  const Case cases[] = {
      {"alpha 0 leaves the frame", {255, 0, 0, 0}, 0, base},
      {"opaque is stored", {255, 0, 0, 255}, 0, 0xFFFF0000},
      {"translucent blends with rounded division", {255, 255, 255, 128}, 0,
       cpu::blend_over_rounded(cpu::premultiply(255, 255, 255, 128), base)},
      {"cursor background paints a transparent cell", {0, 0, 0, 0}, 1, 0xFF00FF00},
      {"cursor background alpha byte 1 still paints", {0, 0, 0, 0}, 1.5f / 255,
       cpu::blend_over_rounded(cpu::premultiply(0, 255, 0, 1), base)},
      {"cursor background alpha below 1/255 leaves the cell", {255, 0, 0, 255}, 0.5f / 255, base},
  };
  for (const Case& c : cases) {
    GridScene s;
    s.grid.write_row(0, std::vector<CellBg>{c.cell, c.cell}, {});
    s.u.cursor_bg_color[1] = 1;
    s.u.cursor_bg_color[3] = c.cursor_bg_alpha;
    const auto frame = s.draw(base);
    EXPECT_EQ(frame[0], c.pixel) << c.what;
    // Pixel (3, 3) is the corner opposite to pixel 0, so the pair shows that the fill spans the 4
    // x 4 cell.
    EXPECT_EQ(frame[3 * 8 + 3], c.pixel) << c.what << " (whole cell)";
    // Both cells get the same background, so the neighbour keeps the base colour only where that
    // background is transparent.
    if (c.cursor_bg_alpha > 0 && c.cell.a == 0) {
      EXPECT_EQ(frame[4], base) << c.what << ": other cells untouched";
    }
  }
}

TEST(CpuGrid, GlyphCoverageAndCursorColourRules) {
  struct Case {
    const char* what;
    // Coverage times alpha is divided by 255 with rounding: 1 * 127 gives 0 and draws nothing,
    // while 128 * 255 gives 128. In that case red becomes 200 * 128 / 255, rounded to 100.
    uint8_t coverage;
    uint8_t alpha;
    uint8_t bools;
    float cursor_alpha;
    uint32_t pixel;
  };
  const uint32_t base = 0xFF102030;
  const Case cases[] = {
      {"alpha 127 with coverage 1 draws nothing", 1, 127, 0, 0, base},
      {"coverage 255 with alpha 255 writes the colour", 255, 255, 0, 0, 0xFFC80000},
      {"products of 128 and more blend", 128, 255, 0, 0,
       cpu::blend_over_rounded(cpu::pack(128, cpu::div255_round(200 * 128), 0, 0), base)},
      {"the cursor colour replaces the glyph's", 255, 255, 0, 1, 0xFF0000FF},
      {"a cursor glyph keeps its own colour", 255, 255, BOOL_IS_CURSOR_GLYPH, 1, 0xFFC80000},
      {"alpha 0 draws nothing", 255, 0, 0, 0, base},
  };
  for (const Case& c : cases) {
    GridScene s;
    const auto pixels = block(2, 2, c.coverage);
    const auto slot = s.grid.insert_glyph({1, 0, 0}, {pixels, 2, 2, 1, 3});
    CellText t;
    t.glyph_pos[0] = slot->x;
    t.glyph_pos[1] = slot->y;
    t.glyph_size[0] = t.glyph_size[1] = 2;
    t.bearings[0] = 1;
    t.bearings[1] = 3;  // the top edge 3 pixels above the cell's bottom: y0 = 4 - 3 = 1
    t.color[0] = 200;
    t.color[3] = c.alpha;
    t.bools = c.bools;
    // An empty background list leaves the cells transparent, so the pixels compared hold only the
    // base colour and the glyph.
    s.grid.write_row(0, {}, std::vector<CellText>{t});
    s.u.cursor_color[2] = 1;
    s.u.cursor_color[3] = c.cursor_alpha;
    const auto frame = s.draw(base);
    // With a left bearing of 1 and y0 = 1, the 2 x 2 bitmap covers x and y from 1 to 2. These two
    // checks take its opposite corners; the next two look just outside it.
    EXPECT_EQ(frame[1 * 8 + 1], c.pixel) << c.what;
    EXPECT_EQ(frame[2 * 8 + 2], c.pixel) << c.what;
    EXPECT_EQ(frame[3 * 8 + 1], base) << c.what << ": below the bitmap";
    EXPECT_EQ(frame[1 * 8 + 0], base) << c.what << ": left of the bitmap";
  }
}

TEST(CpuGrid, ColourGlyphsBlendTheirPremultipliedPixels) {
  GridScene s;
  // Two pixels: opaque green, and half-transparent premultiplied red.
  const std::vector<uint8_t> pixels = {0, 255, 0, 255, 100, 0, 0, 128};
  const auto slot = s.grid.insert_glyph_color({1, 0, 0}, {pixels, 2, 1, 0, 4});
  CellText t;
  t.glyph_pos[0] = slot->x;
  t.glyph_pos[1] = slot->y;
  t.glyph_size[0] = 2;
  t.glyph_size[1] = 1;
  // A bearing equal to the cell height puts the top edge at y = 4 - 4 = 0. Together with grid
  // column 1 the two pixels land at frame indices 4 and 5.
  t.bearings[1] = 4;
  t.grid_pos[0] = 1;
  t.atlas = ATLAS_COLOR;
  s.grid.write_row(0, {}, std::vector<CellText>{t});
  // The cursor has to stand on the glyph's own cell, otherwise the missing colour swap would prove
  // nothing.
  s.u.cursor_pos[0] = 1;
  s.u.cursor_color[3] = 1;  // no swap for colour glyphs
  const auto frame = s.draw(0xFFFFFFFF);
  EXPECT_EQ(frame[4], 0xFF00FF00u);
  // The red of 100 is already multiplied by alpha and goes into the blend as it is.
  EXPECT_EQ(frame[5], cpu::blend_over_rounded(cpu::pack(128, 100, 0, 0), 0xFFFFFFFF));
}

TEST(CpuGrid, NothingIsDrawnWithoutCellsOrGridSize) {
  for (int which = 0; which < 3; ++which) {
    GridScene s;
    // Opaque red in both cells, so a pass that failed to stop early would change the frame.
    s.grid.write_row(0, std::vector<CellBg>(2, CellBg{255, 0, 0, 255}), {});
    if (which == 0) s.u.cell_size[0] = 0;
    if (which == 1) s.u.cell_size[1] = -4;
    if (which == 2) s.u.grid_size[1] = 0;
    EXPECT_EQ(s.draw(), std::vector<uint32_t>(32, 0xFF102030)) << which;
  }
}

}  // namespace
}  // namespace kel::renderer
