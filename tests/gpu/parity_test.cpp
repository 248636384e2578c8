// The same terminal scene drawn by the GPU back end (llvmpipe) and by the CPU back end, whose
// integer results are the reference: outside glyph edges the frames are equal, at glyph edges
// they differ by at most 2 per channel.
#include <gtest/gtest.h>

#include "gpu/gpu_test_support.hpp"
#include "renderer/frame_png.hpp"
#include "renderer/grid_writer.hpp"
#include "renderer/renderer_test_support.hpp"

namespace kel::renderer {
namespace {

constexpr uint32_t W = 400, H = 150, kColumns = 40, kRows = 6;

float byte(int v) { return float(v) / 255.0f; }

// Fills a core's grid and free geometry with the scene; colours are whole bytes, as the frame
// builder hands them over.
GridUniforms build_scene(Brightloom& core, GridRenderer& grid, const FontLibrary& library) {
  GridWriter writer(grid, library, 16);
  const std::array<uint8_t, 4> fg{220, 220, 220, 255}, red{240, 80, 80, 255}, green{80, 220, 120, 255},
      blue{100, 150, 255, 255}, dim{220, 220, 220, 120};
  std::vector<CellBg> none;
  std::vector<CellBg> stripe(kColumns, CellBg{40, 60, 90, 255});
  std::vector<CellBg> partial(12, CellBg{255, 200, 0, 90});
  writer.row(0, U"$ ls --color=auto ~/src", {fg}, none);
  writer.row(1, U"build  core  tests  README.md", {blue, blue, blue, blue, blue, blue, green}, stripe);
  writer.row(2, U"fi fl \u2500\u2500\u2502 \u00e9\u00e0\u00fc \u03bb\u2192\u2264 \U0001F600 ok", {red, fg}, none);
  writer.row(3, U"dim text beside a yellow band", {dim, fg}, partial);
  writer.row(4, U"\u2588\u2593\u2592\u2591 blocks and a cursor_", {fg}, none);

  GridUniforms u;
  u.cell_size[0] = writer.cell_w;
  u.cell_size[1] = writer.cell_h;
  u.grid_size[0] = kColumns;
  u.grid_size[1] = kRows;
  u.grid_padding[0] = u.grid_padding[3] = 6;
  u.cursor_pos[0] = 4;
  u.cursor_pos[1] = 4;
  const float cursor_bg[4] = {byte(230), byte(230), byte(77), 1}, cursor_fg[4] = {byte(26), byte(26), byte(26), 1};
  std::copy(cursor_bg, cursor_bg + 4, u.cursor_bg_color);
  std::copy(cursor_fg, cursor_fg + 4, u.cursor_color);
  const float ortho[16] = {2.0f / W, 0, 0, 0, 0, -2.0f / H, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
  std::copy(ortho, ortho + 16, u.projection);

  // A box as the frame builder puts under pre-edit text, and an underline bar.
  const float box[4] = {140, 118, 110, 24}, box_color[4] = {byte(51), byte(51), byte(64), 1};
  core.renderer().batches.rect(box, box_color);
  const float bar[4] = {6, 140, 200, 2}, bar_color[4] = {byte(240), byte(80), byte(80), 1};
  core.renderer().batches.rect(bar, bar_color);
  return u;
}

// Pixels where a glyph is blended rather than stored: partial coverage, or a translucent glyph
// colour. Read from the CPU grid, whose atlas holds the same bitmaps as the GPU one.
std::vector<bool> glyph_edges(const CpuGridRenderer& grid, const GridUniforms& u) {
  std::vector<bool> edge(size_t(W) * H);
  for (const auto& list : grid.text_lists()) {
    for (const CellText& t : list) {
      const int x0 = int(u.grid_padding[3] + u.cell_size[0] * t.grid_pos[0] + t.bearings[0]);
      const int y0 = int(u.cell_size[1] + u.grid_padding[0] + u.cell_size[1] * t.grid_pos[1] - t.bearings[1]);
      const bool color = t.atlas == ATLAS_COLOR;
      const CpuGridAtlas& atlas = color ? grid.color_atlas() : grid.grayscale_atlas();
      for (uint32_t y = 0; y < t.glyph_size[1]; ++y) {
        for (uint32_t x = 0; x < t.glyph_size[0]; ++x) {
          const int fx = x0 + int(x), fy = y0 + int(y);
          if (fx < 0 || fy < 0 || fx >= int(W) || fy >= int(H)) continue;
          const size_t at = size_t(t.glyph_pos[1] + y) * atlas.side() + t.glyph_pos[0] + x;
          const uint8_t k = color ? atlas.pixels()[at * 4 + 3] : atlas.pixels()[at];
          if (k != 0 && (k != 255 || (!color && t.color[3] != 255))) edge[size_t(fy) * W + size_t(fx)] = true;
        }
      }
    }
  }
  return edge;
}

// Compares a GPU frame with the CPU one; `name` tells the frames apart in failures and files.
void expect_parity(const std::vector<uint32_t>& cpu_frame, const std::vector<uint32_t>& gpu_frame,
                   const std::vector<bool>& edges, const std::string& name) {
  SCOPED_TRACE(name);
  size_t differing = 0, outside = 0, edge_pixels = 0;
  int worst = 0;
  for (size_t i = 0; i < gpu_frame.size(); ++i) {
    edge_pixels += edges[i];
    const auto a = testing::channels(cpu_frame[i] | 0xFF000000u), b = testing::channels(gpu_frame[i]);
    int d = 0;
    for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(a[size_t(c)] - b[size_t(c)]));
    if (d == 0) continue;
    ++differing;
    worst = std::max(worst, d);
    if (!edges[i] && outside++ < 5) {
      ADD_FAILURE() << "pixel " << i % W << "," << i / W << " differs by " << d << " outside glyph edges: cpu "
                    << std::hex << cpu_frame[i] << " gpu " << gpu_frame[i];
    }
  }
  EXPECT_EQ(outside, 0u);
  EXPECT_LE(worst, 2);
  EXPECT_GT(edge_pixels, 1000u);  // the scene has glyphs to compare
  // Seen on llvmpipe: a few hundred edge pixels off by one.
  EXPECT_LT(differing, edge_pixels / 2);
  if (::testing::Test::HasFailure() || std::getenv("ORVANEL_KEEP_FRAMES")) {
    write_frame_png(std::string(ORVANEL_BINARY_DIR) + "/" + name + "_cpu.png", cpu_frame, W, H);
    write_frame_png(std::string(ORVANEL_BINARY_DIR) + "/" + name + "_gpu.png", gpu_frame, W, H);
  }
  ::testing::Test::RecordProperty(name + "_differing_pixels", int(differing));
}

// The second frame rewrites two rows: a colour glyph moves, and a glyph pushed half a cell to
// the right overlaps the glyph after it, which must still be drawn over it.
void change_rows(GridRenderer& grid, const FontLibrary& library) {
  GridWriter writer(grid, library, 16);
  const std::array<uint8_t, 4> fg{220, 220, 220, 255}, green{80, 220, 120, 255};
  writer.row(2, U"\U0001F600 moved: \u03bb\u2192 \u2500\u2500", {green, fg}, {});
  std::vector<CellText> texts;
  for (uint32_t col = 0; col < 12; ++col) {
    auto t = writer.cell(U"MWmwAV#@%&$Q"[col], col, 5, col % 2 ? green : fg);
    if (!t) continue;
    if (col % 3 == 0) t->bearings[0] = int16_t(t->bearings[0] + writer.cell_w / 2);
    texts.push_back(*t);
  }
  grid.write_row(5, std::vector<CellBg>(6, CellBg{90, 40, 40, 255}), texts);
}

TEST(GpuParity, TerminalSceneMatchesTheCpuBackEndOutsideGlyphEdges) {
  const FontLibrary library = FontLibrary::create(BrightloomFonts{}).first;
  testing::KeepingPresenter presenter;
  auto cpu = testing::cpu_core(presenter, W, H, library);
  auto gpu = testing::gpu_core(W, H, library);
  ASSERT_TRUE(cpu && gpu);
  std::unique_ptr<GridRenderer> grids[2] = {cpu->new_grid(kColumns, kRows), gpu->new_grid(kColumns, kRows)};
  GridUniforms u;
  for (int i = 0; i < 2; ++i) {
    Brightloom& core = i == 0 ? *cpu : *gpu;
    core.set_background_color({byte(28), byte(28), byte(41), 1});
    u = build_scene(core, *grids[i], library);
    const GridFrameEntry entry{grids[i].get(), u};
    core.render_with_grids({&entry, 1});
  }
  ASSERT_EQ(presenter.presented, 1);
  const auto& cpu_grid = static_cast<const CpuGridRenderer&>(*grids[0]);
  expect_parity(presenter.last, testing::gpu_pixels(*gpu), glyph_edges(cpu_grid, u), "parity");

  // The GPU core draws from the next frame slot, which takes only the changed rows.
  for (int i = 0; i < 2; ++i) {
    Brightloom& core = i == 0 ? *cpu : *gpu;
    change_rows(*grids[i], library);
    const GridFrameEntry entry{grids[i].get(), u};
    core.render_with_grids({&entry, 1});
  }
  ASSERT_EQ(presenter.presented, 2);
  const auto& gpu_grid = static_cast<const GlGridRenderer&>(*grids[1]);
  EXPECT_GT(gpu_grid.in_cell_glyphs(), 50u);
  EXPECT_GT(gpu_grid.quad_glyphs(), 4u) << "the scene mixes glyphs in their cells with glyphs reaching out";
  expect_parity(presenter.last, testing::gpu_pixels(*gpu), glyph_edges(cpu_grid, u), "parity_changed_rows");
}

}  // namespace
}  // namespace kel::renderer
