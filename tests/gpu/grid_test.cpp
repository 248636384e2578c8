// The GPU grid renderer: per-slot uploads only on change, cursor records, text buffer growth,
// padding extension, backgrounds drawn only where they show, and glyph atlases that grow by
// copying up to the device's limit.
#include <gtest/gtest.h>

#include "gpu/gpu_test_support.hpp"
#include "renderer/grid_writer.hpp"

namespace kel::renderer {
namespace {

constexpr uint32_t W = 80, H = 40;

GridUniforms uniforms(uint32_t columns, uint32_t rows, float cell = 10) {
  GridUniforms u;
  u.cell_size[0] = u.cell_size[1] = cell;
  u.grid_size[0] = columns;
  u.grid_size[1] = rows;
  const float ortho[16] = {2.0f / W, 0, 0, 0, 0, -2.0f / H, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
  std::copy(ortho, ortho + 16, u.projection);
  return u;
}

// A solid 4 x 4 glyph in the cell's top-left corner.
CellText solid_glyph(const AtlasSlot& slot, uint16_t col, uint16_t row, std::array<uint8_t, 4> color) {
  CellText t;
  t.glyph_pos[0] = slot.x, t.glyph_pos[1] = slot.y;
  t.glyph_size[0] = slot.width, t.glyph_size[1] = slot.height;
  t.bearings[0] = 0, t.bearings[1] = 10;
  t.grid_pos[0] = col, t.grid_pos[1] = row;
  std::copy(color.begin(), color.end(), t.color);
  return t;
}

struct GpuGridTest : ::testing::Test {
  void SetUp() override {
    core = testing::gpu_core(W, H);
    ASSERT_TRUE(core);
    core->set_background_color({0, 0, 0, 1});
    grid.reset(static_cast<GlGridRenderer*>(core->new_grid(8, 4).release()));
    const std::vector<uint8_t> ones(16, 255);
    slot = *grid->insert_glyph({1, 1, 1}, {ones, 4, 4, 0, 10});
  }
  void frame(const GridUniforms& u) {
    const GridFrameEntry entry{grid.get(), u};
    core->render_with_grids({&entry, 1});
  }
  uint32_t at(uint32_t x, uint32_t y) { return testing::gpu_pixels(*core)[y * W + x]; }

  std::unique_ptr<Brightloom> core;
  std::unique_ptr<GlGridRenderer> grid;
  AtlasSlot slot;
};

TEST_F(GpuGridTest, UnchangedFramesUploadNothingOnceEverySlotIsFresh) {
  std::vector<CellBg> bgs(8, CellBg{10, 20, 30, 255});
  for (uint16_t r = 0; r < 4; ++r) grid->write_row(r, bgs, std::vector{solid_glyph(slot, 1, r, {255, 255, 255, 255})});
  const GridUniforms u = uniforms(8, 4);
  for (int i = 0; i < 3; ++i) frame(u);  // each slot takes the rows once
  const uint64_t slot_uploads = grid->slot_uploads();
  const uint64_t bytes = core->context().gpu()->device().uploaded_bytes;
  frame(u);
  frame(u);
  EXPECT_EQ(grid->slot_uploads(), slot_uploads);
  // Nothing at all: the opaque background is a clear, not a quad in the instance buffer.
  EXPECT_EQ(core->context().gpu()->device().uploaded_bytes - bytes, 0u);
  EXPECT_EQ(at(12, 2), 0xFFFFFFFFu);
  EXPECT_EQ(at(5, 5), 0xFF0A141Eu);

  // One changed row brings each slot up to date once more, then nothing again; only that row's
  // cell records, which hold its backgrounds, go up.
  grid->write_row(2, bgs, {});
  const uint64_t before_row = core->context().gpu()->device().uploaded_bytes;
  frame(u);
  EXPECT_EQ(core->context().gpu()->device().uploaded_bytes - before_row, 8 * 16u);
  for (int i = 0; i < 2; ++i) frame(u);
  EXPECT_EQ(grid->slot_uploads(), slot_uploads + 3);
  EXPECT_EQ(at(12, 22), 0xFF0A141Eu);
  frame(u);
  EXPECT_EQ(grid->slot_uploads(), slot_uploads + 3);
}

// Glyphs inside their cells are drawn by the cell pass, and a cell's second glyph right after it,
// before every quad: a glyph that an earlier quad overlaps, or a cell's third glyph, must stay a
// quad to be drawn in its turn; one in a cell that a quad reaches elsewhere (a descender into the
// top of the cell below) need not. The second glyph blends over the first and the cell's background.
TEST_F(GpuGridTest, GlyphsSplitBetweenTheCellPassAndQuadsKeepTheirOrder) {
  const std::vector<uint8_t> wide_ink(14 * 4, 255), blue_ink{0, 0, 255, 255};
  const AtlasSlot wide = *grid->insert_glyph({2, 0, 0}, {wide_ink, 14, 4, 0, 10});
  std::vector<uint8_t> color_ink;
  for (int i = 0; i < 16; ++i) color_ink.insert(color_ink.end(), blue_ink.begin(), blue_ink.end());
  CellText emoji = solid_glyph(*grid->insert_glyph_color({3, 0, 0}, {color_ink, 4, 4, 0, 10}), 6, 1, {9, 9, 9, 255});
  emoji.atlas = ATLAS_COLOR;
  const auto shifted = [&](const AtlasSlot& s, uint16_t col, uint16_t row, std::array<uint8_t, 4> color, int16_t by) {
    CellText t = solid_glyph(s, col, row, color);
    t.bearings[0] = by;
    return t;
  };
  const std::vector<uint8_t> half_ink(16, 128);
  const AtlasSlot half = *grid->insert_glyph({4, 0, 0}, {half_ink, 4, 4, 0, 10});
  grid->write_row(0, {}, std::vector{solid_glyph(wide, 0, 0, {255, 0, 0, 255}), solid_glyph(slot, 1, 0, {0, 255, 0, 255}),
                                     solid_glyph(slot, 3, 0, {0, 0, 255, 255}), shifted(slot, 3, 0, {255, 255, 255, 255}, 2),
                                     shifted(slot, 3, 0, {255, 0, 255, 255}, 4), solid_glyph(slot, 5, 0, {0, 0, 255, 255}),
                                     shifted(half, 5, 0, {255, 255, 255, 255}, 2)});
  std::vector<CellBg> bgs(8);
  bgs[4] = CellBg{0, 0, 255, 255};
  grid->write_row(1, bgs, std::vector{solid_glyph(slot, 2, 1, {255, 255, 0, 255}), emoji,
                                      solid_glyph(slot, 4, 1, {0, 255, 0, 255}), shifted(half, 4, 1, {255, 0, 0, 255}, 2),
                                      shifted(slot, 2, 1, {0, 0, 255, 255}, 4)});
  // Two descenders hanging 2 pixels into row 3; below the first a glyph at the bottom of its cell,
  // below the second one at the top, over the descender's end.
  const auto hanging = [&](uint16_t col, uint16_t row, std::array<uint8_t, 4> color, int16_t by) {
    CellText t = solid_glyph(slot, col, row, color);
    t.bearings[1] = by;
    return t;
  };
  grid->write_row(2, {}, std::vector{hanging(0, 2, {255, 0, 0, 255}, 2), hanging(6, 2, {255, 0, 0, 255}, 2)});
  grid->write_row(3, {}, std::vector{hanging(0, 3, {0, 255, 255, 255}, 4), hanging(6, 3, {0, 255, 0, 255}, 10)});
  GridUniforms u = uniforms(8, 4);
  u.cursor_pos[0] = 2, u.cursor_pos[1] = 1;
  u.cursor_color[0] = u.cursor_color[3] = 1;  // red text in the cursor cell
  frame(u);
  EXPECT_EQ(grid->in_cell_glyphs(), 5u);  // blue, blue, yellow, green, cyan below a descender
  EXPECT_EQ(grid->over_glyphs(), 4u);     // white in cells 3 and 5, red in cell 4, blue in the cursor's
  // the wide red, the green it reaches, the third glyph of cell 3, the emoji (colour glyphs are
  // always quads), the descenders, the green over a descender
  EXPECT_EQ(grid->quad_glyphs(), 7u);
  const struct {
    uint32_t x, y, expected;
    const char* what;
  } cases[] = {
      {2, 2, 0xFFFF0000u, "the wide glyph"},
      {12, 2, 0xFF00FF00u, "the glyph drawn after the wide one over it"},
      {31, 2, 0xFF0000FFu, "the cell's first glyph"},
      {33, 2, 0xFFFFFFFFu, "the cell's second glyph over the first"},
      {35, 2, 0xFFFF00FFu, "the cell's third glyph over the second"},
      {53, 2, 0xFF8080FFu, "a half-covering second glyph blended over the first"},
      {55, 2, 0xFF808080u, "a half-covering second glyph beside the first"},
      {43, 12, 0xFF807F00u, "a second glyph over the first on a background"},
      {45, 12, 0xFF80007Fu, "a second glyph over a background"},
      {1, 31, 0xFFFF0000u, "a descender into the cell below"},
      {1, 37, 0xFF00FFFFu, "the glyph under a descender that it does not meet"},
      {61, 31, 0xFF00FF00u, "the glyph drawn after a descender it meets, over it"},
      {21, 12, 0xFFFF0000u, "the glyph in the cursor cell, in the cursor's text colour"},
      {27, 12, 0xFFFF0000u, "the second glyph in the cursor cell, in the cursor's text colour too"},
      {61, 12, 0xFF0000FFu, "the colour glyph, whatever the record's colour"},
      {65, 12, 0xFF000000u, "beside the colour glyph"},
  };
  for (const auto& c : cases) EXPECT_EQ(at(c.x, c.y), c.expected) << c.what;

  // A cursor glyph keeps its own colour in the cursor cell.
  CellText flagged = solid_glyph(slot, 2, 1, {255, 255, 0, 255});
  flagged.bools = BOOL_IS_CURSOR_GLYPH;
  grid->write_row(1, {}, std::vector{flagged});
  frame(u);
  EXPECT_EQ(grid->in_cell_glyphs(), 4u);
  EXPECT_EQ(at(21, 12), 0xFFFFFF00u);
}

// A bitmap rasterised with blank margins past its cell is stored trimmed to its ink, and then
// lies inside the cell.
TEST_F(GpuGridTest, BlankMarginsAreTrimmedSoTheGlyphStaysInItsCell) {
  std::vector<uint8_t> bitmap(6 * 6, 0);
  for (int y = 1; y < 5; ++y) std::fill_n(bitmap.begin() + y * 6 + 1, 4, 200);
  const AtlasSlot trimmed = *grid->insert_glyph({4, 0, 0}, {bitmap, 6, 6, -1, 11});
  EXPECT_EQ(trimmed.width, 4);
  EXPECT_EQ(trimmed.height, 4);
  EXPECT_EQ(trimmed.bearing_x, 0);
  EXPECT_EQ(trimmed.bearing_y, 10);
  EXPECT_EQ(grid->lookup_glyph({4, 0, 0}), trimmed);
  const std::vector<uint8_t> blank(9, 0);
  const AtlasSlot empty = *grid->insert_glyph({5, 0, 0}, {blank, 3, 3, 1, 2});
  EXPECT_EQ(empty.width, 0);

  grid->write_row(0, {}, std::vector{solid_glyph(trimmed, 0, 0, {255, 255, 255, 255})});
  frame(uniforms(8, 4));
  EXPECT_EQ(grid->in_cell_glyphs(), 1u);
  EXPECT_EQ(grid->quad_glyphs(), 0u);
  EXPECT_EQ(at(0, 0), 0xFFC8C8C8u);
  EXPECT_EQ(at(4, 0), 0xFF000000u);
}

// A cell's record gives a glyph's size and bearings nine bits each: a large font's glyph that needs
// the ninth bit of every one draws in the cell pass where its quad would, and one past them
// draws as a quad.
TEST_F(GpuGridTest, LargeGlyphsKeepTheirPlaceInTheCellPassAndPastItsLimitAreQuads) {
  constexpr uint32_t cell = 540, width = 2 * cell;
  const auto big_core = testing::gpu_core(width, cell);
  ASSERT_TRUE(big_core);
  big_core->set_background_color({0, 0, 0, 1});
  std::unique_ptr<GlGridRenderer> big(static_cast<GlGridRenderer*>(big_core->new_grid(2, 1).release()));
  const auto glyph = [&](uint32_t key, uint16_t w, uint16_t h, int16_t bx, int16_t by, uint16_t col) {
    const std::vector<uint8_t> ink(size_t(w) * h, 255);
    CellText t = solid_glyph(*big->insert_glyph({key, 0, 0}, {ink, w, h, bx, by}), col, 0, {255, 255, 255, 255});
    t.bearings[0] = bx, t.bearings[1] = by;
    return t;
  };
  // Ink from x 270 to 534 and y 40 to 298 of its cell; the second from x 4 to 516 and y 40 to 140.
  big->write_row(0, {}, std::vector{glyph(1, 264, 258, 270, 500, 0), glyph(2, 512, 100, 4, 500, 1)});
  GridUniforms u = uniforms(2, 1, float(cell));
  const float ortho[16] = {2.0f / width, 0, 0, 0, 0, -2.0f / cell, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
  std::copy(ortho, ortho + 16, u.projection);
  const GridFrameEntry entry{big.get(), u};
  big_core->render_with_grids({&entry, 1});
  EXPECT_EQ(big->in_cell_glyphs(), 1u);
  EXPECT_EQ(big->quad_glyphs(), 1u);
  const std::vector<uint32_t> pixels = testing::gpu_pixels(*big_core);
  const auto at = [&](uint32_t x, uint32_t y) { return pixels[size_t(y) * width + x]; };
  for (const auto& [x, y] : {std::pair{270u, 40u}, {533u, 297u}, {cell + 4, 40u}, {cell + 515, 139u}}) {
    EXPECT_EQ(at(x, y), 0xFFFFFFFFu) << x << "," << y;
  }
  for (const auto& [x, y] :
       {std::pair{269u, 40u}, {534u, 297u}, {270u, 39u}, {533u, 298u}, {cell + 3, 40u}, {cell + 516, 139u}}) {
    EXPECT_EQ(at(x, y), 0xFF000000u) << x << "," << y;
  }
}

TEST_F(GpuGridTest, CursorListsDrawTheirFirstTwoAndTheSameCursorUploadsNothing) {
  EXPECT_FALSE(grid->lookup_glyph_color({1, 1, 1}));
  const GridUniforms u = uniforms(8, 4);
  const std::vector under{solid_glyph(slot, 0, 0, {255, 0, 0, 255}), solid_glyph(slot, 1, 0, {255, 0, 0, 255}),
                          solid_glyph(slot, 2, 0, {255, 0, 0, 255})};
  grid->set_cursor(under, {});
  frame(u);
  EXPECT_EQ(grid->cursor_counts(int(core->renderer().frame_index), false), 2u);
  EXPECT_EQ(at(2, 2), 0xFFFF0000u);
  EXPECT_EQ(at(12, 2), 0xFFFF0000u);
  EXPECT_EQ(at(22, 2), 0xFF000000u);  // the third record is not drawn

  for (int i = 0; i < 2; ++i) frame(u);
  const uint64_t uploads = grid->slot_uploads();
  grid->set_cursor(under, {});
  frame(u);
  EXPECT_EQ(grid->slot_uploads(), uploads);
}

// A frame kept to some pixel rows (the rows that changed, as the pane host clips them) leaves out
// the glyphs and spans of the other rows: what it draws must be what a whole frame draws there.
TEST_F(GpuGridTest, AFrameClippedToSomeRowsDrawsThemAsAWholeFrameDoes) {
  GridUniforms u = uniforms(8, 3);
  u.grid_padding[0] = 3;
  const auto write = [&](uint16_t row, uint8_t shade) {
    std::vector<CellBg> bgs(8, CellBg{});
    std::vector<CellText> texts;
    for (uint16_t col = 0; col < 8; ++col) {
      if ((col + row + shade) % 3 == 0) bgs[col] = CellBg{uint8_t(40 + shade), 20, 90, 255};
      CellText t = solid_glyph(slot, col, row, {uint8_t(shade * 40), uint8_t(250 - col * 20), 200, 255});
      t.bearings[0] = int16_t(1 + (col + shade) % 4);
      t.bearings[1] = int16_t(4 + (col + row) % 5);
      texts.push_back(t);
    }
    grid->write_row(row, bgs, texts);
  };
  for (uint16_t r = 0; r < 3; ++r) write(r, 1);
  frame(u);
  const struct {
    uint16_t row;
    uint32_t first, count;
  } bands[] = {{0, 0, 13}, {1, 13, 10}, {2, 23, 17}};
  for (const auto& band : bands) {
    SCOPED_TRACE(band.row);
    write(band.row, uint8_t(2 + band.row));
    core->clip_next_frame(band.first, band.count);
    frame(u);
    const std::vector<uint32_t> clipped = testing::gpu_pixels(*core);
    frame(u);
    EXPECT_EQ(clipped, testing::gpu_pixels(*core));
  }
}

TEST_F(GpuGridTest, AGridWithoutRecordsEncodesNoTextDraw) {
  frame(uniforms(8, 4));
  EXPECT_EQ(grid->text_draws(), 0u);
  grid->write_row(0, {}, std::vector{solid_glyph(slot, 0, 0, {1, 2, 3, 255})});
  frame(uniforms(8, 4));
  EXPECT_EQ(grid->text_draws(), 1u);
}

TEST_F(GpuGridTest, TextBufferGrowsToThePowerOfTwoAboveTheRecordCount) {
  grid->resize(40, 20);
  EXPECT_EQ(grid->text_capacity(0), 256u);
  for (uint16_t r = 0; r < 20; ++r) {
    grid->write_row(r, {}, std::vector<CellText>(50, solid_glyph(slot, 0, r, {255, 255, 255, 255})));
  }
  frame(uniforms(40, 20, 2));
  const int s = int(core->renderer().frame_index);
  EXPECT_EQ(grid->text_capacity(s), 1024u);
  EXPECT_EQ(grid->text_capacity((s + 1) % 3), 256u);
}

TEST_F(GpuGridTest, PaddingExtendsEdgeCellsButNeverTheCursorBackground) {
  grid->write_row(0, std::vector<CellBg>(8, CellBg{0, 0, 255, 255}), {});
  GridUniforms u = uniforms(8, 4);
  u.grid_padding[0] = 5;  // top
  u.grid_padding[3] = 5;  // left
  u.cursor_bg_color[0] = u.cursor_bg_color[3] = 1;  // red cursor cell at (0, 0)
  frame(u);
  EXPECT_EQ(at(2, 8), 0xFF000000u);  // left padding without extension
  EXPECT_EQ(at(7, 8), 0xFFFF0000u);  // the cursor cell
  u.padding_extend = PAD_EXTEND_LEFT | PAD_EXTEND_UP;
  frame(u);
  EXPECT_EQ(at(2, 8), 0xFF0000FFu);  // column 0's own background, not the cursor's
  EXPECT_EQ(at(8, 2), 0xFF0000FFu);
  EXPECT_EQ(at(2, 2), 0xFF0000FFu);
}

// The background pass shades only the rows that have a background to show; what it leaves out
// must look as if it had shaded them: the padding an edge row extends into, a cursor cell alone,
// rows whose background was taken away.
TEST_F(GpuGridTest, BackgroundsShowOnTheirRowsThePaddingTheyReachAndTheCursorAlone) {
  grid->write_row(1, std::vector<CellBg>(8, CellBg{0, 0, 255, 255}), {});
  GridUniforms u = uniforms(8, 3);  // three rows drawn: the last ten pixel rows are padding
  frame(u);
  EXPECT_EQ(at(5, 5), 0xFF000000u);
  EXPECT_EQ(at(5, 15), 0xFF0000FFu);
  EXPECT_EQ(at(5, 25), 0xFF000000u);
  EXPECT_EQ(at(5, 35), 0xFF000000u);

  grid->write_row(2, std::vector<CellBg>(8, CellBg{0, 255, 0, 255}), {});
  u.padding_extend = PAD_EXTEND_DOWN;
  frame(u);
  EXPECT_EQ(at(5, 25), 0xFF00FF00u);
  EXPECT_EQ(at(5, 35), 0xFF00FF00u);
  EXPECT_EQ(at(75, 39), 0xFF00FF00u);

  grid->write_row(1, {}, {});
  grid->write_row(2, {}, {});
  u.cursor_pos[0] = 3;
  u.cursor_bg_color[0] = u.cursor_bg_color[3] = 1;
  frame(u);
  EXPECT_EQ(at(35, 5), 0xFFFF0000u);
  EXPECT_EQ(at(25, 5), 0xFF000000u);
  EXPECT_EQ(at(5, 15), 0xFF000000u);
  EXPECT_EQ(at(5, 35), 0xFF000000u);
}

// The cell pass covers only the rows that hold its glyphs; the first and the last of them, moved
// down by a padding taller than a cell, still draw whole.
TEST_F(GpuGridTest, TheCellPassDrawsItsFirstAndLastRowsWhole) {
  const std::array<uint8_t, 4> white{255, 255, 255, 255};
  grid->write_row(0, {}, std::vector{solid_glyph(slot, 0, 0, white)});
  grid->write_row(1, {}, std::vector{solid_glyph(slot, 7, 1, white)});
  GridUniforms u = uniforms(8, 2);
  u.grid_padding[0] = 12;
  frame(u);
  ASSERT_EQ(grid->in_cell_glyphs(), 2u);
  for (const auto& [x, y] : {std::pair{0, 12}, {3, 15}, {70, 22}, {73, 25}}) EXPECT_EQ(at(x, y), 0xFFFFFFFFu) << x << "," << y;
  EXPECT_EQ(at(4, 12), 0xFF000000u);
  EXPECT_EQ(at(70, 26), 0xFF000000u);
}

// Glyphs of the cell pass cut by the drawable's edges, as in a row or column only partly
// shown, keep the part that shows.
TEST_F(GpuGridTest, GlyphsCutByTheDrawablesEdgesKeepWhatShows) {
  const std::array<uint8_t, 4> white{255, 255, 255, 255};
  const auto glyph = [&](uint16_t col, uint16_t row) {
    CellText t = solid_glyph(slot, col, row, white);
    t.bearings[0] = col == 7 ? 4 : 0, t.bearings[1] = 6;  // pixel rows 4 ..< 8 of the cell
    return t;
  };
  grid->write_row(1, {}, std::vector{glyph(7, 1)});
  grid->write_row(3, {}, std::vector{glyph(2, 3), glyph(7, 3)});
  GridUniforms u = uniforms(8, 4);
  u.grid_padding[0] = u.grid_padding[3] = 5;  // the last row and column reach 5 pixels past the edges
  frame(u);
  ASSERT_EQ(grid->in_cell_glyphs(), 3u);
  // Their centres lie outside: at 41 down, and at 81 across in the last column.
  for (const auto& [x, y] : {std::pair{25, 39}, {28, 39}, {79, 19}, {79, 22}, {79, 39}}) {
    EXPECT_EQ(at(x, y), 0xFFFFFFFFu) << x << "," << y;
  }
  for (const auto& [x, y] : {std::pair{25, 38}, {78, 19}, {79, 18}, {78, 39}}) EXPECT_EQ(at(x, y), 0xFF000000u) << x << "," << y;
}

// A run of text on the pane's own background is shaded only over its ink, so what must show
// around it still does: the ink of glyphs at the top and the bottom of their cells, a highlighted
// cell whole, and a block cursor whole in a blank cell between words, past the text, or on a
// letter, over an opaque background (written without blending) and a translucent one (blended).
TEST_F(GpuGridTest, TextOnThePanesBackgroundDrawsItsInkAndTheCursorCellWhole) {
  CellText low = solid_glyph(slot, 1, 1, {255, 255, 255, 255});
  low.bearings[1] = 6;  // pixel rows 4 ..< 8 of the cell
  CellText next = low;
  next.grid_pos[0] = 2;
  const CellText high = solid_glyph(slot, 4, 1, {0, 255, 255, 255});  // rows 0 ..< 4
  std::vector<CellBg> bgs(8);
  bgs[5] = {255, 0, 255, 255};  // a highlighted cell right after the text
  grid->write_row(1, bgs, std::vector{low, next, high});
  const struct {
    const char* what;
    uint32_t cursor_col;  // UINT32_MAX: none
    std::array<double, 4> background;
  } cases[] = {{"no cursor", UINT32_MAX, {0, 0, 0.5, 1}},
               {"the cursor between words", 3, {0, 0, 0.5, 1}},
               {"the cursor past the text", 6, {0, 0, 0.5, 1}},
               {"the cursor on a letter", 2, {0, 0, 0.5, 1}},
               {"the cursor between words, translucent", 3, {0, 0, 0.5, 0.5}},
               {"the cursor before the text, translucent", 0, {0, 0, 0.5, 0.5}}};
  for (const auto& c : cases) {
    core->set_background_color(c.background);
    GridUniforms u = uniforms(8, 4);
    if (c.cursor_col != UINT32_MAX) {
      u.cursor_pos[0] = c.cursor_col, u.cursor_pos[1] = 1;
      u.cursor_bg_color[0] = u.cursor_bg_color[3] = 1;
      u.cursor_color[1] = u.cursor_color[3] = 1;
    } else {
      u.cursor_pos[0] = u.cursor_pos[1] = 0xFFFFFFFF;
    }
    for (int i = 0; i < 3; ++i) frame(u);  // every slot has the cursor
    const uint32_t blank = at(75, 35);
    const auto ink = [&](uint32_t col) {
      return col == c.cursor_col ? 0xFF00FF00u : col == 4 ? 0xFF00FFFFu : 0xFFFFFFFFu;
    };
    for (uint32_t col : {1u, 2u}) {
      EXPECT_EQ(at(col * 10, 14), ink(col)) << c.what << ", column " << col;
      EXPECT_EQ(at(col * 10 + 3, 17), ink(col)) << c.what << ", column " << col;
    }
    EXPECT_EQ(at(40, 10), ink(4)) << c.what;
    EXPECT_EQ(at(43, 13), ink(4)) << c.what;
    const uint32_t beside = c.cursor_col == 1 ? 0xFFFF0000u : blank;
    EXPECT_EQ(at(15, 12), beside) << c.what << ": beside a glyph's ink";
    if (c.cursor_col != UINT32_MAX) {
      const uint32_t x = c.cursor_col * 10;
      for (const auto& [dx, dy] : {std::pair{0, 0}, {9, 0}, {0, 9}, {9, 9}, {5, 2}}) {
        if (c.cursor_col == 2 && dx < 4 && dy >= 4 && dy < 8) continue;  // the letter
        EXPECT_EQ(at(x + dx, 10 + dy), 0xFFFF0000u) << c.what << ": the cursor cell at +" << dx << ",+" << dy;
      }
    }
    EXPECT_EQ(at(75, 15), blank) << c.what;
    EXPECT_EQ(at(43, 17), blank) << c.what << ": below a glyph's ink beside a highlighted cell";
    for (const auto& [x, y] : {std::pair{50, 10}, {59, 19}}) EXPECT_EQ(at(x, y), 0xFFFF00FFu) << c.what << ": " << x << "," << y;
  }
}

// A lone grid draws its backgrounds within its cell pass, outside the rows of a cursor drawn
// under the text; the frame must look as the separate passes draw it (a frame with a second grid
// keeps them apart), to within the rounding of a glyph's edge over a background.
TEST_F(GpuGridTest, BackgroundsInTheCellPassDrawWhatTheSeparatePassesDraw) {
  std::vector<uint8_t> soft(16);
  for (size_t i = 0; i < soft.size(); ++i) soft[i] = uint8_t(i * 17);  // an edge of every coverage
  const AtlasSlot edge = *grid->insert_glyph({4, 0, 0}, {soft, 4, 4, 0, 10});
  const std::vector<uint8_t> wide_ink(14 * 4, 200);
  const AtlasSlot wide = *grid->insert_glyph({5, 0, 0}, {wide_ink, 14, 4, 0, 10});
  const std::vector<CellBg> bgs{{200, 30, 40, 255}, {}, {10, 220, 90, 255}, {90, 90, 250, 128},
                                {255, 255, 255, 255}, {}, {1, 2, 3, 255}, {60, 0, 60, 255}};
  for (uint16_t r = 0; r < 4; ++r) {
    std::vector<CellText> texts;
    for (uint16_t c = 0; c < 8; ++c) {
      texts.push_back(solid_glyph((c + r) % 2 ? edge : slot, c, r, {uint8_t(40 * c), uint8_t(250 - 60 * r), 128, 255}));
    }
    if (r == 2) texts.push_back(solid_glyph(wide, 5, r, {255, 255, 0, 255}));
    grid->write_row(r, r == 3 ? std::vector<CellBg>{} : bgs, texts);
  }
  const std::unique_ptr<GlGridRenderer> other(static_cast<GlGridRenderer*>(core->new_grid(1, 1).release()));
  GridUniforms u = uniforms(8, 4);
  u.grid_padding[3] = 2;
  u.padding_extend = PAD_EXTEND_LEFT | PAD_EXTEND_DOWN;
  const auto draw = [&](bool alone) {
    const GridFrameEntry entries[2] = {{grid.get(), u}, {other.get(), GridUniforms{}}};
    const uint64_t combined = grid->combined_passes();
    core->render_with_grids({entries, alone ? 1u : 2u});
    EXPECT_EQ(grid->combined_passes() > combined, alone);
    return testing::gpu_pixels(*core);
  };
  // Over an opaque background the pass writes that background in itself; over a translucent
  // one, which is no clear, it blends.
  const struct {
    const char* what;
    bool block_cursor;
    std::array<double, 4> background;
  } cases[] = {{"no cursor", false, {0.2, 0.4, 0.6, 1}},
               {"a block cursor under the text of row 1", true, {0.2, 0.4, 0.6, 1}},
               {"a translucent background", true, {0.2, 0.4, 0.6, 0.5}}};
  for (const auto& c : cases) {
    core->set_background_color(c.background);
    if (c.block_cursor) {
      u.cursor_pos[0] = 2, u.cursor_pos[1] = 1;
      u.cursor_bg_color[1] = u.cursor_bg_color[3] = 1;
      u.cursor_color[2] = u.cursor_color[3] = 1;
      CellText block = solid_glyph(slot, 2, 1, {0, 255, 0, 255});
      block.bools = BOOL_IS_CURSOR_GLYPH;
      grid->set_cursor(std::vector{block}, {});
    }
    for (int i = 0; i < 3; ++i) draw(true);  // every slot up to date
    const std::vector<uint32_t> separate = draw(false), combined = draw(true);
    ASSERT_EQ(separate.size(), combined.size());
    size_t differing = 0;
    for (size_t i = 0; i < separate.size(); ++i) {
      if (separate[i] == combined[i]) continue;
      ++differing;
      const auto a = testing::channels(separate[i]), b = testing::channels(combined[i]);
      for (int k = 0; k < 4; ++k) ASSERT_LE(std::abs(a[size_t(k)] - b[size_t(k)]), 1) << c.what << ", pixel " << i;
    }
    EXPECT_LT(differing, separate.size() / 8) << c.what << ": more than the pixels of partial coverage";
    if (c.block_cursor) {
      EXPECT_EQ(combined[12 * W + 27], 0xFF00FF00u) << c.what << ": the cursor block beside its glyph";
    }
    EXPECT_EQ(combined[38 * W + 5], separate[38 * W + 5]) << c.what << ": the background below the rows";
  }
}

// Glyphs on the pane's own background are drawn apart from the cells' records, except in the
// cell of a block cursor, which the records draw whole. A cursor of the pane's colour that leaves
// the glyph's colour alone must then change no pixel, wherever it stands: real glyphs touching
// every edge of their cells, opaque and translucent colours, grid edges beside the padding.
TEST(GpuGridGlyphs, TextOnThePanesBackgroundDrawsAsTheRecordsDrawItUnderAPlainCursor) {
  constexpr uint32_t kW = 300, kH = 80, kColumns = 16, kRows = 3;
  const FontLibrary library = FontLibrary::create(BrightloomFonts{}).first;
  auto core = testing::gpu_core(kW, kH, library);
  ASSERT_TRUE(core);
  const std::unique_ptr<GridRenderer> grid = core->new_grid(kColumns, kRows);
  GridWriter writer(*grid, library, 16);
  const std::array<uint8_t, 4> fg{220, 220, 220, 255}, red{240, 80, 80, 255}, dim{90, 200, 255, 120};
  writer.row(0, U"Agjy|_~.,:;@Mw%Q", {fg, red, dim}, {});
  writer.row(1, U"\u00c5\u00e9\u00d1\u00a7 \u00b6\u00fe\u00df\u00bf ^`'\"(]", {red, dim, fg}, {});
  writer.row(2, U"x", {fg}, {});
  const uint8_t pane[3] = {28, 28, 41};
  core->set_background_color({pane[0] / 255.0, pane[1] / 255.0, pane[2] / 255.0, 1});
  for (const auto& [left, top] : {std::pair{6.0f, 6.0f}, {3.5f, 2.25f}, {2.25f, 3.75f}}) {
    SCOPED_TRACE(::testing::Message() << "padding " << left << "," << top);
    GridUniforms u;
    u.cell_size[0] = writer.cell_w, u.cell_size[1] = writer.cell_h;
    u.grid_size[0] = kColumns, u.grid_size[1] = kRows;
    u.grid_padding[0] = top, u.grid_padding[3] = left;
    const float ortho[16] = {2.0f / kW, 0, 0, 0, 0, -2.0f / kH, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
    std::copy(ortho, ortho + 16, u.projection);
    const auto draw = [&](uint32_t col, uint32_t row) {
      u.cursor_pos[0] = col, u.cursor_pos[1] = row;
      for (int i = 0; i < 3; ++i) u.cursor_bg_color[i] = float(pane[i]) / 255.0f;
      u.cursor_bg_color[3] = col == UINT32_MAX ? 0 : 1;
      const GridFrameEntry entry{grid.get(), u};
      core->render_with_grids({&entry, 1});
      return testing::gpu_pixels(*core);
    };
    const std::vector<uint32_t> plain = draw(UINT32_MAX, UINT32_MAX);
    ASSERT_GT(static_cast<const GlGridRenderer&>(*grid).in_cell_glyphs(), 25u);
    size_t inked = 0;
    for (uint32_t p : plain) inked += p != plain.back();
    ASSERT_GT(inked, 400u) << "the text has ink to compare";
    for (uint32_t row = 0; row < 2; ++row) {
      for (uint32_t col = 0; col < kColumns; ++col) {
        const std::vector<uint32_t> shown = draw(col, row);
        size_t differing = 0;
        for (size_t i = 0; i < plain.size(); ++i) differing += shown[i] != plain[i];
        EXPECT_EQ(differing, 0u) << "the cursor at " << col << "," << row;
      }
    }
  }
}

TEST_F(GpuGridTest, AtlasGrowsByCopyUpToItsLimitAndKeepsEarlierGlyphs) {
  const GlGlyphAtlas& atlas = grid->grayscale_atlas();
  const uint32_t device_max = core->context().gpu()->device().max_texture_size();
  EXPECT_EQ(atlas.max_side(), std::min<uint32_t>(kGpuAtlasMaxSide, device_max));
  ASSERT_GE(atlas.max_side(), 8192) << "llvmpipe allows 8192";

  std::vector<uint16_t> sides{atlas.side()};
  for (uint16_t big : {2000, 4000}) {
    const std::vector<uint8_t> ink(size_t(big) * big, 255);
    ASSERT_TRUE(grid->insert_glyph({2, big, 0}, {ink, big, big, 0, 0}));
    sides.push_back(atlas.side());
  }
  EXPECT_EQ(sides, (std::vector<uint16_t>{1024, 2048, 8192}));
  EXPECT_EQ(*grid->lookup_glyph({1, 1, 1}), slot);
  grid->mark_full_rebuild_done();
  EXPECT_FALSE(const_cast<GlGlyphAtlas&>(atlas).grow());

  // The glyph stored before the growth still draws from the copied texture.
  grid->write_row(0, {}, std::vector{solid_glyph(slot, 3, 0, {0, 255, 0, 255})});
  frame(uniforms(8, 4));
  EXPECT_EQ(at(31, 1), 0xFF00FF00u);
  EXPECT_FALSE(grid->needs_full_rebuild());
}

}  // namespace
}  // namespace kel::renderer
