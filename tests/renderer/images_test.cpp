/*
 * Follows images from upload to finished pixels and checks the batching and cache bookkeeping
 * around them. The pixel tests store image data under an id, name that id in a placement, render,
 * and read the frame kept by the presenter. The ordering tests call the overlay sort and the
 * display list directly and compare the lists that come out. The texture tests put a counting
 * function in place of the GPU's texture maker, so reuse, replacement and eviction show up as
 * calls, map entries and byte sums that carry over from one frame to the next.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "renderer/brightloom.hpp"
#include "renderer/image_pass.hpp"
#include "renderer_test_support.hpp"
#include "support/log.hpp"

namespace kel::renderer {
namespace {

using testing::KeepingPresenter;

// A w x h image of straight-alpha RGBA pixels.
Data rgba(uint32_t w, uint32_t h, std::vector<uint8_t> bytes) {
  return Data{Data::Rgba, w, h, std::make_shared<const std::vector<uint8_t>>(std::move(bytes))};
}

// The index modulo 4 repeats the four channel values through the buffer.
Data solid(uint32_t w, uint32_t h, std::array<uint8_t, 4> px) {
  std::vector<uint8_t> bytes(size_t(w) * h * 4);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = px[i % 4];
  return rgba(w, h, std::move(bytes));
}

// The source rectangle keeps its default, which shows the whole image.
GraphicOverlay overlay(GraphicId id, float x, float y, float w, float h, int32_t z = 0) {
  GraphicOverlay o;
  o.id = id;
  o.x = x;
  o.y = y;
  o.width = w;
  o.height = h;
  o.z_index = z;
  return o;
}

// Storing under an existing id replaces the entry and gives it a new upload time.
void upload(Brightloom& core, GraphicId id, Data data) {
  core.uploaded_images()[id] = GraphicDataEntry{Handle::from_data(std::move(data)), UploadTime::now(), 0, 0};
}

TEST(ImageOverlays, ZRunsAndTiesByImageId) {
  Placements placements;
  placements[0] = {overlay(9, 0, 0, 1, 1, 0), overlay(3, 0, 0, 1, 1, -1073741824), overlay(5, 0, 0, 1, 1, 0),
                   overlay(7, 0, 0, 1, 1, -1073741825), overlay(1, 0, 0, 1, 1, -1)};
  // Splits the placements at two limits: below -1073741824 is run 0, from there up to -1 is run 1,
  // and from 0 upwards is run 2.
  const OverlayRuns runs = sort_overlays(placements);
  const auto ids = [&](int run) {
    std::vector<GraphicId> out;
    for (const auto& o : runs.run(run)) out.push_back(o.id);
    return out;
  };
  EXPECT_EQ(ids(0), std::vector<GraphicId>{7});
  // Image 3 comes before image 1 because its z-index is lower; ids decide only between equal
  // z-indices.
  EXPECT_EQ(ids(1), (std::vector<GraphicId>{3, 1}));
  EXPECT_EQ(ids(2), (std::vector<GraphicId>{5, 9})) << "equal z-indices draw in ascending image id";
}

// Images of each layer against a grid cell's background and glyph: layer 0 under the
// background, layer 1 between background and glyph, layer 2 over both.
TEST(ImageOverlays, LayersInterleaveWithTheGrid) {
  struct Case {
    int32_t z;
    uint32_t on_background, on_glyph;
  };
  const uint32_t green = 0xFF00FF00, grey = 0xFF808080, white = 0xFFFFFFFF;
  for (const Case c : {Case{-1073741825, grey, white}, {-1, green, white}, {0, green, green}}) {
    KeepingPresenter presenter;
    auto core = testing::cpu_core(presenter, 4, 4);
    auto grid = core->new_grid(1, 1);
    // A solid 2 x 2 glyph in a 4 x 4 cell. With a bearing of 4 it sits in the top left corner, so
    // pixel (0, 0) shows the glyph and pixel (3, 3) the bare background.
    const std::vector<uint8_t> coverage(4, 255);
    const auto slot = grid->insert_glyph({1, 0, 0}, {coverage, 2, 2, 0, 4});
    CellText t;
    t.glyph_pos[0] = slot->x;
    t.glyph_pos[1] = slot->y;
    t.glyph_size[0] = t.glyph_size[1] = 2;
    t.bearings[1] = 4;
    std::fill(std::begin(t.color), std::end(t.color), uint8_t(255));
    grid->write_row(0, std::vector<CellBg>{{128, 128, 128, 255}}, std::vector<CellText>{t});
    GridUniforms u;
    u.cell_size[0] = u.cell_size[1] = 4;
    u.grid_size[0] = u.grid_size[1] = 1;
    // One green pixel stretched over the cell: where the image is on top both samples turn green,
    // and where it is lowest neither does.
    upload(*core, 1, solid(1, 1, {0, 255, 0, 255}));
    core->placements()[0] = {overlay(1, 0, 0, 4, 4, c.z)};
    const GridFrameEntry entry{grid.get(), u};
    core->render_with_grids({&entry, 1});
    EXPECT_EQ(presenter.at(3, 3), c.on_background) << c.z;
    EXPECT_EQ(presenter.at(0, 0), c.on_glyph) << c.z;
  }
}

TEST(ImageOverlays, TranslucentPixelsAndSkippedPlacements) {
  KeepingPresenter presenter;
  auto core = testing::cpu_core(presenter, 3, 1);
  core->set_background_color({1, 1, 1, 1});
  // Straight alpha 128 red: premultiplied to 128, then blended with the compositor's division.
  upload(*core, 1, rgba(3, 1, {255, 0, 0, 128, 0, 0, 0, 0, 0, 0, 255, 255}));
  upload(*core, 2, rgba(2, 2, {1, 2, 3}));  // fewer bytes than its size
  // Only the first placement can draw. The others name an image with too few bytes, an id that was
  // not uploaded, and a width of zero; one that was not skipped would disturb the pixels checked
  // below.
  core->placements()[0] = {overlay(1, 0, 0, 3, 1), overlay(2, 0, 0, 3, 1), overlay(77, 0, 0, 3, 1),
                           overlay(1, 0, 0, 0, 1)};
  core->render();
  EXPECT_EQ(presenter.at(0, 0), cpu::blend_over(cpu::pack(128, 128, 0, 0), 0xFFFFFFFF));
  // The same pixel as a literal, so that a fault in the blend helper cannot hide itself: white
  // keeps 255 * 127 / 255 = 127, and red adds 128 to reach 255.
  EXPECT_EQ(presenter.at(0, 0), 0xFFFF7F7Fu);
  EXPECT_EQ(presenter.at(1, 0), 0xFFFFFFFFu) << "alpha 0 is skipped";
  EXPECT_EQ(presenter.at(2, 0), 0xFF0000FFu);
}

// Nearest-neighbour scaling against ImageMagick's -sample, which also samples at pixel centres.
TEST(ImageOverlays, ScalingAgreesWithImageMagickSample) {
  testing::ScratchDir dir;
  const uint32_t iw = 7, ih = 5;
  // A fixed seed gives the same image on each run, as the standard defines this generator's
  // output.
  std::mt19937 random(42);
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> source(iw * ih);
  for (uint32_t& px : source) {
    // Opaque pixels keep blending out of the comparison, which leaves only the choice of source
    // pixel.
    px = 0xFF000000 | (random() & 0xFFFFFF);
    // Turns a 0xAARRGGBB value into bytes in the order red, green, blue, alpha.
    for (int shift : {16, 8, 0, 24}) bytes.push_back(uint8_t(px >> shift));
  }
  ASSERT_TRUE(write_frame_png(testing::file_in(dir, "source.png"), source, iw, ih));

  struct Case {
    const char* what;
    // Left, top, right and bottom as fractions of the image. It must describe the same part as the
    // crop: 4/7 of seven columns skips 4 and leaves 3, and 0.6 of five rows skips 3 and leaves 2.
    std::array<float, 4> source_rect;
    uint32_t width, height;
    const char* crop;  // the source part ImageMagick samples
  };
  // Sampling at centres takes source column (x + 0.5) * 7 / width, cut to a whole number. At width
  // 3 that gives columns 1, 3 and 5, where sampling at left edges would give 0, 2 and 4.
  const Case cases[] = {
      {"twice the size", {0, 0, 1, 1}, 14, 10, ""},
      {"an odd enlargement", {0, 0, 1, 1}, 23, 13, ""},
      {"a reduction", {0, 0, 1, 1}, 3, 2, ""},
      {"the right half", {4 / 7.f, 0, 1, 1}, 9, 10, "-crop 3x5+4+0 +repage"},
      {"the bottom rows", {0, 0.6f, 1, 1}, 14, 4, "-crop 7x2+0+3 +repage"},
  };
  for (const Case& c : cases) {
    KeepingPresenter presenter;
    auto core = testing::cpu_core(presenter, c.width, c.height);
    upload(*core, 5, rgba(iw, ih, bytes));
    GraphicOverlay o = overlay(5, 0, 0, float(c.width), float(c.height));
    std::copy(c.source_rect.begin(), c.source_rect.end(), o.source_rect);
    core->placements()[0] = {o};
    core->render();
    const std::string ours = testing::file_in(dir, "ours.png"), theirs = testing::file_in(dir, "theirs.png");
    ASSERT_TRUE(write_frame_png(ours, presenter.last, c.width, c.height));
    // The exclamation mark makes ImageMagick use the exact size and not preserve the aspect ratio.
    // The machine running this test needs its convert command.
    testing::run("convert '" + testing::file_in(dir, "source.png") + "' " + c.crop + " -sample " + std::to_string(c.width) +
                   "x" + std::to_string(c.height) + "! '" + theirs + "'");
    EXPECT_EQ(testing::differing_pixels(ours, theirs), 0) << c.what;
  }
  // And by hand: twice the size repeats every source pixel twice in each direction.
  KeepingPresenter presenter;
  auto core = testing::cpu_core(presenter, 14, 10);
  upload(*core, 5, rgba(iw, ih, bytes));
  core->placements()[0] = {overlay(5, 0, 0, 14, 10)};
  core->render();
  // Halving the coordinates gives the source pixel, so this check needs no outside tool to be
  // right.
  for (uint32_t y = 0; y < 10; ++y)
    for (uint32_t x = 0; x < 14; ++x) ASSERT_EQ(presenter.at(x, y), source[(y / 2) * iw + x / 2]) << x << "," << y;
}

TEST(ImageHandle, IdIsXxh64OverKindSizeAndPixels) {
  testing::ScratchDir dir;
  const std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6, 7, 8, 250, 251, 252, 253, 9, 9, 9, 9};
  const Handle handle = Handle::from_data(rgba(2, 2, pixels));
  // The same stream written out for xxhsum: kind u64, width u32, height u32, count u64, pixels.
  std::vector<uint8_t> stream = pixels;
  // Little-endian fields: kind 2, width 2, height 2, then the byte count 16 for 2 * 2 * 4 bytes.
  // Changing the order or width of a hashed field changes the id.
  const uint8_t head[] = {2, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0};
  stream.insert(stream.begin(), std::begin(head), std::end(head));
  std::ofstream(testing::file_in(dir, "stream"), std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), stream.size());
  const std::string out = testing::run("xxhsum -H1 '" + testing::file_in(dir, "stream") + "'");
  // Stops here when the tool gave no hash, before the substring is parsed as a number.
  ASSERT_GE(out.size(), 16u) << out;
  // Sixteen hexadecimal digits are the full 64 bits; the file name printed after them is cut off.
  EXPECT_EQ(handle.id, std::stoull(out.substr(0, 16), nullptr, 16));
  // 4 x 1 holds the same 16 bytes as 2 x 2, so only the size fields can make the difference.
  EXPECT_NE(Handle::from_data(rgba(4, 1, pixels)).id, handle.id) << "the size is part of the id";
}

TEST(DisplayList, SortsByOrderAndMaskAndRecyclesBatches) {
  BatchManager batches;
  const float r[4] = {0, 0, 1, 1}, color[4] = {1, 1, 1, 1};
  // Creation order: masked vertices at order 0, an exclusive batch at order 1, plain rects.
  Batch masked;
  masked.mask_texture = 1;
  masked.vertices.resize(6);
  batches.batches.push_back(masked);
  Batch late;
  late.order = 1;
  late.exclusive = true;
  late.instances.resize(1);
  batches.batches.push_back(late);
  batches.rect(r, color);  // neither batch takes it: a new one
  batches.rect(r, color);  // joins the plain batch
  // The clip rectangle is state of the manager and is copied into each rectangle as it is added.
  // Changing it therefore neither alters earlier rectangles nor starts a new batch.
  batches.clip_rect[2] = 5;
  batches.rect(r, color);
  ASSERT_EQ(batches.batches.size(), 3u);
  EXPECT_EQ(batches.batches[2].instances.size(), 3u);
  EXPECT_EQ(batches.batches[2].instances[1].clip_rect[2], 0) << "the clip rect when the rect was added";
  EXPECT_EQ(batches.batches[2].instances[2].clip_rect[2], 5);

  FrameArrays frame;
  // Moves the geometry into the frame's shared arrays and leaves the emptied batches in the spare
  // list.
  batches.build_display_list(frame);
  // Within order 0 the batch without a mask goes first although it was created last. The order 1
  // batch comes at the end, and its instance starts at 3, behind the three plain rectangles.
  EXPECT_EQ(frame.draw_cmds, (std::vector<DrawCmd>{{DrawCmd::Instances, 0, 3, 0, 0},
                                                    {DrawCmd::Vertices, 0, 6, 0, 1},
                                                    {DrawCmd::Instances, 3, 1, 0, 0}}));
  EXPECT_EQ(frame.instances.size(), 4u);
  EXPECT_TRUE(batches.batches.empty());
  ASSERT_EQ(batches.spare.size(), 3u);
  for (const Batch& b : batches.spare) {
    // A flag or order left over in a spare batch would pass to whatever is drawn with it next.
    EXPECT_TRUE(b.instances.empty() && b.vertices.empty() && !b.mask_texture && !b.exclusive && b.order == 0);
  }
  // The next rect reuses the last spare batch and its storage.
  const auto* storage = batches.spare.back().instances.data();
  batches.rect(r, color);
  EXPECT_EQ(batches.spare.size(), 2u);
  // Clearing a vector keeps its memory, so an unchanged address shows that the storage was carried
  // over and not allocated again.
  EXPECT_EQ(batches.batches.front().instances.data(), storage);
}

TEST(DisplayList, RectSkipsOrderedExclusiveAndTexturedBatches) {
  const float r[4] = {0, 0, 1, 1}, color[4] = {1, 1, 1, 1};
  Batch ordered, exclusive, textured, empty_exclusive;
  // This batch is empty; its order alone keeps rectangles out.
  ordered.order = 2;
  exclusive.exclusive = true;
  exclusive.instances.resize(1);
  textured.color_texture = 1;
  textured.instances.resize(1);
  empty_exclusive.exclusive = true;
  empty_exclusive.vertices.resize(6);
  // A new manager for each batch, so that one refusal cannot hide another. Two batches afterwards
  // mean the rectangle had to open its own.
  for (const Batch& b : {ordered, exclusive, textured, empty_exclusive}) {
    BatchManager m;
    m.batches.push_back(b);
    m.rect(r, color);
    EXPECT_EQ(m.batches.size(), 2u);
  }
  // An empty batch with vertices but no flags takes rectangles (and loses nothing).
  BatchManager m;
  Batch plain_vertices;
  plain_vertices.vertices.resize(6);
  m.batches.push_back(plain_vertices);
  m.rect(r, color);
  EXPECT_EQ(m.batches.size(), 1u);
}

TEST(RichTextAtlases, ClearLeavesOneColourAtlasAndLogsTheCount) {
  log::LogCapture capture(log::Level::info);
  ImageCache cache(64);
  cache.color_atlases.emplace_back(64, 4);
  cache.color_atlases.emplace_back(64, 4);
  const auto texture = std::make_shared<int>(1);
  cache.color_atlases.front().texture = texture;
  // Set to clean and given a non-zero byte, so that the checks after clearing can see both change.
  cache.color_atlases.front().dirty = false;
  cache.color_atlases.front().pixels.data()[0] = 9;
  // Opens a shelf in the mask atlas; without it the later check for no shelves would pass
  // trivially.
  ASSERT_TRUE(cache.mask.allocator.allocate(3, 3));
  cache.entries.push_back({});
  cache.clear_atlas();
  EXPECT_TRUE(cache.entries.empty());
  ASSERT_EQ(cache.color_atlases.size(), 1u);
  // The texture object survives and only its content is out of date, which the dirty flag records.
  EXPECT_EQ(cache.color_atlases.front().texture, texture);
  EXPECT_TRUE(cache.color_atlases.front().dirty);
  EXPECT_EQ(cache.color_atlases.front().pixels.data()[0], 0);
  EXPECT_TRUE(cache.mask.allocator.shelves.empty());
  EXPECT_EQ(capture.count("Atlases cleared, 1 color atlas(es) remaining", log::Level::info), 1u);

  // With no colour atlas present, clearing must cope with the empty list and not create one.
  cache.color_atlases.clear();
  cache.clear_atlas();
  EXPECT_TRUE(cache.color_atlases.empty());
  EXPECT_EQ(capture.count("Atlases cleared, 0 color atlas(es) remaining"), 1u);
}

// Texture bookkeeping with a stand-in for the GPU back end's texture maker.
class ImageTexturePass : public ::testing::Test {
 protected:
  // A square image of `mib` MiB (no pixels needed: only the size is read).
  void image(GraphicId id, uint32_t side) {
    // The pixel pointer is null, so nothing on this path may read pixels. Each call takes a new
    // upload time, which marks the image as changed even under the same id.
    images[id] = GraphicDataEntry{Handle{Data{Data::Rgba, side, side, nullptr}, id}, UploadTime::now(), 0, 0};
  }
  void frame(std::vector<GraphicId> ids) {
    std::vector<GraphicOverlay> placements;
    for (GraphicId id : ids) placements.push_back(overlay(id, 0, 0, 1, 1));
    pass.render_graphic_overlays(placements, images, make);
  }
  UploadedImages images;
  ImageTextures pass;
  int made = 0;
  // Counts its calls and returns a distinct object each time, so the count tells new textures from
  // reused ones.
  TextureMaker make = [this](const GraphicDataEntry&) {
    ++made;
    return std::make_shared<int>(made);
  };
};

TEST_F(ImageTexturePass, BudgetEvictsLeastRecentlyDrawnButNeverThisFrames) {
  image(1, 4096);  // 64 MiB each
  image(2, 4096);
  image(3, 4096);
  image(4, 4096);
  frame({1});
  frame({2});
  frame({3, 4});
  // 4096 * 4096 * 4 bytes are 64 MiB, and four of them make 256 MiB. Eviction starts only above
  // the budget, not at it.
  EXPECT_EQ(pass.texture_bytes(), kImageTextureBudget) << "exactly the budget keeps everything";
  EXPECT_EQ(pass.textures().size(), 4u);
  image(5, 2048);  // 16 MiB over: the least recently drawn (1) goes
  frame({5});
  EXPECT_FALSE(pass.textures().contains(1));
  // 256 + 16 - 64 = 208 MiB, which is 48 below the budget.
  EXPECT_EQ(pass.texture_bytes(), kImageTextureBudget - 48 * 1048576ull);
  // All four drawn in one frame and over the budget: nothing is evicted.
  image(6, 4096);
  frame({2, 3, 4, 5, 6});
  // 208 + 64 = 272 MiB is over the budget, but the five textures are all in use by this frame, and
  // dropping one would leave a draw without its image.
  EXPECT_EQ(pass.textures().size(), 5u);
  EXPECT_GT(pass.texture_bytes(), kImageTextureBudget);
  // A frame without placements evicts nothing and keeps the counter.
  const uint64_t counter = pass.frame_counter();
  frame({});
  // The counter measures how recently a texture was drawn, so a frame without images does not age
  // the others.
  EXPECT_EQ(pass.frame_counter(), counter);
  EXPECT_EQ(pass.textures().size(), 5u);
  EXPECT_TRUE(pass.image_draws().empty());
}

TEST_F(ImageTexturePass, ReuploadReplacesTheTextureAndKeepsTheSum) {
  image(1, 16);
  image(2, 8);
  frame({1, 2, 99});
  EXPECT_EQ(made, 2) << "an id that is not uploaded gets no texture";
  frame({1, 2});
  EXPECT_EQ(made, 2) << "unchanged upload times reuse the textures";
  image(1, 32);  // same id, new upload time
  frame({1});
  EXPECT_EQ(made, 3);
  // Image 1 now counts 4096 bytes in place of its former 1024. Image 2 adds 256 although this
  // frame did not draw it, because its texture is still held.
  EXPECT_EQ(pass.texture_bytes(), 32 * 32 * 4 + 8 * 8 * 4u);
  ASSERT_EQ(pass.image_draws().size(), 1u);

  std::vector<GraphicOverlay> placements = {overlay(2, 1, 2, 3, 4, -1073741825), overlay(1, 0, 0, 1, 1, -5)};
  pass.render_graphic_overlays(placements, images, make);
  ASSERT_EQ(pass.image_draws().size(), 2u);
  // The draws carry the layer found from the z-index, so the caller can place them around the grid
  // passes.
  EXPECT_EQ(pass.image_draws()[0].layer, 0);
  EXPECT_EQ(pass.image_draws()[0].input.dest_pos[1], 2);
  EXPECT_EQ(pass.image_draws()[1].layer, 1);
}

TEST(ImageTexturePassCpu, TheCpuContextMakesNoTextures) {
  UploadedImages images;
  images[1] = GraphicDataEntry{Handle{Data{Data::Rgba, 4, 4, nullptr}, 1}, UploadTime::now(), 0, 0};
  ImageTextures pass;
  // The null maker stands for a back end without textures; it must not be called, even though the
  // image is uploaded and placed.
  pass.render_graphic_overlays(std::vector<GraphicOverlay>{overlay(1, 0, 0, 1, 1)}, images, nullptr);
  EXPECT_TRUE(pass.textures().empty());
  EXPECT_TRUE(pass.image_draws().empty());
  // The counter still moves on, because the frame had a placement.
  EXPECT_EQ(pass.frame_counter(), 1u);
}

}  // namespace
}  // namespace kel::renderer
