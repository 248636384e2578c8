// Whole frames of the CPU back end against golden PNGs that were reviewed by eye once. Set
// ORVANEL_UPDATE_GOLDEN=1 to write them anew (then look at them before committing).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "renderer/grid_writer.hpp"
#include "renderer_test_support.hpp"

namespace kel::renderer {
namespace {

const std::string kGoldenDir = std::string(ORVANEL_SOURCE_DIR) + "/tests/renderer/golden";

// Writes the frame into the build tree first, so a mismatch leaves a PNG there to look at beside
// the golden one. The fatal assertion and the skip both return from this helper only, not from the
// test that called it, so the call belongs at the end of a test.
void expect_golden(const std::string& name, const testing::KeepingPresenter& frame) {
  const std::string golden = kGoldenDir + "/" + name;
  const std::string actual = std::string(ORVANEL_BINARY_DIR) + "/" + name;
  ASSERT_TRUE(write_frame_png(actual, frame.last, frame.width, frame.height));
  // Only the presence of the variable counts: setting it to 0 also overwrites the golden file.
  if (std::getenv("ORVANEL_UPDATE_GOLDEN")) {
    std::filesystem::copy_file(actual, golden, std::filesystem::copy_options::overwrite_existing);
    GTEST_SKIP() << "wrote " << golden;
  }
  EXPECT_EQ(testing::differing_pixels(actual, golden), 0) << "compare " << actual << " with " << golden;
}

TEST(GoldenFrame, TerminalScene) {
  testing::KeepingPresenter presenter;
  const uint32_t W = 400, H = 150;
  const FontLibrary library = FontLibrary::create(BrightloomFonts{}).first;
  auto core = testing::cpu_core(presenter, W, H, library);
  core->set_background_color({0.11, 0.11, 0.16, 1});
  auto grid = core->new_grid(40, 6);
  GridWriter writer(*grid, library, 16);

  const std::array<uint8_t, 4> fg{220, 220, 220, 255}, red{240, 80, 80, 255}, green{80, 220, 120, 255},
      blue{100, 150, 255, 255}, dim{220, 220, 220, 120};
  std::vector<CellBg> none;
  std::vector<CellBg> stripe(40, CellBg{40, 60, 90, 255});
  std::vector<CellBg> translucent(40, CellBg{255, 200, 0, 90});
  writer.row(0, U"$ ls --color=auto ~/src", {fg}, none);
  // GridWriter picks colours by column modulo the list's length. With seven entries, columns 6,
  // 13, 20 and 27 are green: a space, the first t of tests, and the R and m of README.md.
  writer.row(1, U"build  core  tests  README.md", {blue, blue, blue, blue, blue, blue, green}, stripe);
  writer.row(2, U"fi fl \u2500\u2500\u2502 \u00e9\u00e0\u00fc \u03bb\u2192\u2264 \U0001F600 ok", {red, fg}, none);
  writer.row(3, U"dim text over a translucent band", {dim}, translucent);
  writer.row(4, U"\u2588\u2593\u2592\u2591 blocks and a cursor_", {fg}, none);

  GridUniforms u;
  // The uniforms must carry the same cell size the writer used for its bearings, or glyphs would
  // be placed against a different cell bottom.
  u.cell_size[0] = writer.cell_w;
  u.cell_size[1] = writer.cell_h;
  u.grid_size[0] = 40;
  u.grid_size[1] = 6;
  u.grid_padding[0] = u.grid_padding[3] = 6;
  // Column 4 of row 4 is the space after the four block characters, so the cursor background shows
  // there without a character on it.
  u.cursor_pos[0] = 4;
  u.cursor_pos[1] = 4;
  const float cursor_bg[4] = {0.9f, 0.9f, 0.3f, 1}, cursor_fg[4] = {0.1f, 0.1f, 0.1f, 1};
  std::copy(cursor_bg, cursor_bg + 4, u.cursor_bg_color);
  std::copy(cursor_fg, cursor_fg + 4, u.cursor_color);

  // An image under the cell backgrounds (seen through the translucent band), one between
  // backgrounds and glyphs, one over everything.
  std::vector<uint8_t> checker;
  for (int i = 0; i < 16; ++i) {
    // Row plus column decides the colour: pixel 0 gives 0 and is blue, pixel 1 gives 1 and is red.
    const bool on = (i / 4 + i % 4) % 2;
    checker.insert(checker.end(), {uint8_t(on ? 255 : 30), 30, uint8_t(on ? 30 : 255), 255});
  }
  std::vector<uint8_t> veil = {255, 255, 255, 60, 0, 255, 255, 160};
  for (auto [id, bytes, w, h] : {std::tuple{1u, checker, 4u, 4u}, std::tuple{2u, veil, 2u, 1u}}) {
    core->uploaded_images()[id] = GraphicDataEntry{
        Handle::from_data(Data{Data::Rgba, w, h, std::make_shared<const std::vector<uint8_t>>(bytes)}),
        UploadTime::now(), float(w), float(h)};
  }
  GraphicOverlay below, between, above;
  below.id = between.id = 1;
  above.id = 2;
  below.x = 200, below.y = 3 * writer.cell_h, below.width = 64, below.height = 2 * writer.cell_h;
  // One less than -1073741824, the lowest z-index still drawn between backgrounds and glyphs, so
  // this image falls into the layer under the backgrounds.
  below.z_index = -1073741825;
  between.x = 330, between.y = 8, between.width = 40, between.height = 40, between.z_index = -1;
  above.x = 0, above.y = 5 * writer.cell_h, above.width = float(W), above.height = 20, above.z_index = 3;
  core->placements()[0] = {below, between, above};

  // The pre-edit box and text, and a rounded quad as another host would add one.
  const float box[4] = {140, 118, 110, 24}, box_color[4] = {0.2f, 0.2f, 0.25f, 0.9f};
  core->renderer().batches.rect(box, box_color);
  Batch rounded;
  QuadInstance q;
  q.pos[0] = 300, q.pos[1] = 100, q.size[0] = 80, q.size[1] = 40;
  q.color[0] = 0.9f, q.color[1] = 0.4f, q.color[2] = 0.6f, q.color[3] = 0.8f;
  std::fill(std::begin(q.corner_radii), std::end(q.corner_radii), 10.0f);
  rounded.instances.push_back(q);
  // Pushed by hand because the rect call takes no corner radii.
  core->renderer().batches.batches.push_back(rounded);
  TextStyle style;
  style.size = 14;
  style.color[2] = 120;
  core->text().draw("pré-édition \u2192", style, 144, 120);

  const GridFrameEntry entry{grid.get(), u};
  core->render_with_grids({&entry, 1});
  // The presenter keeps the last frame, so the comparison has a meaning only once exactly one has
  // arrived.
  ASSERT_EQ(presenter.presented, 1);
  expect_golden("terminal_scene.png", presenter);
}

}  // namespace
}  // namespace kel::renderer
