// The GPU frame protocol on a surfaceless EGL display: clearing, the pooled instance buffer with
// its growth and cap, frames in flight and the bounded wait for them, images and the simple text.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "capi/kel.h"
#include "gpu/gpu_test_support.hpp"
#include "pty/pty.hpp"
#include "support/log.hpp"

namespace kel::renderer {
namespace {

using testing::gpu_core;
using testing::gpu_pixels;

void add_rects(Brightloom& core, int n, const float color[4]) {
  for (int i = 0; i < n; ++i) {
    const float r[4] = {float(i % 8) * 4, float(i / 8) * 4, 4, 4};
    core.renderer().batches.rect(r, color);
  }
}

TEST(GpuFrame, AnEmptyFrameClearsToTransparentAndPresents) {
  auto core = gpu_core(64, 32);
  ASSERT_TRUE(core);
  EXPECT_EQ(core->context().kind(), ContextKind::Gpu);
  // Something drawn before, so that the clear has work to do.
  core->set_background_color({128 / 255.0, 64 / 255.0, 1.0, 1.0});
  core->render();
  EXPECT_EQ(gpu_pixels(*core)[0], 0xFF8040FFu);

  const float clear[4] = {0, 0, 0, 0};
  core->set_background_color({0, 0, 0, 0});
  add_rects(*core, 1, clear);
  core->render();
  EXPECT_TRUE(core->last_frame_drawn());
  for (uint32_t p : gpu_pixels(*core)) ASSERT_EQ(p, 0u);
}

TEST(GpuContextCreation, NoDisplayMeansNoCoreAndTheDrawableFollowsResize) {
  // A window on an X server that is not there: creation fails cleanly and the host falls back.
  const char* saved = std::getenv("DISPLAY");
  const std::string display = saved ? saved : "";
  unsetenv("DISPLAY");
  WindowDesc window{nullptr, 64, 32, 1, nullptr, 0x1234};
  log::LogCapture logs(log::Level::warn);
  EXPECT_FALSE(Brightloom::create(window, {}, FontLibrary::with_data({}), {1, 14, 1}));
  EXPECT_EQ(logs.count("GPU drawing context is not available", log::Level::warn), 1u);
  if (saved) setenv("DISPLAY", display.c_str(), 1);

  auto core = gpu_core(64, 32);
  core->context().resize(20, 10);
  core->set_background_color({0, 1, 0, 1});
  core->render();
  EXPECT_EQ(gpu_pixels(*core), std::vector<uint32_t>(200, 0xFF00FF00u));
  core->context().resize(0, 10);  // a zero side changes nothing
  EXPECT_EQ(core->context().gpu()->device().width(), 20u);
}

// A side past the driver's framebuffer limit used to leave the target incomplete: creation
// failed, and a resize left a pane that drew nothing but black.
TEST(GpuContextCreation, ADrawableBeyondTheDriversLimitIsCutToItAndStillDraws) {
  auto core = gpu_core(8, 8);
  ASSERT_TRUE(core);
  const uint32_t limit = core->context().gpu()->device().max_drawable_side();
  ASSERT_GT(limit, 8u);
  auto wide = gpu_core(limit + 64, 4);
  ASSERT_TRUE(wide);
  const gl::Device& made = wide->context().gpu()->device();
  EXPECT_EQ(made.width(), limit);
  EXPECT_EQ(made.height(), 4u);
  // Each side past the limit on a resize.
  for (auto [w, h] : {std::pair(limit + 1, 3u), std::pair(3u, limit + 1000)}) {
    core->context().resize(w, h);
    const gl::Device& device = core->context().gpu()->device();
    EXPECT_EQ(device.width(), std::min(w, limit));
    EXPECT_EQ(device.height(), std::min(h, limit));
    core->set_background_color({0, 1, 0, 1});
    core->render();
    EXPECT_TRUE(core->last_frame_drawn());
    const std::vector<uint32_t> pixels = gpu_pixels(*core);
    EXPECT_EQ(pixels.size(), size_t(device.width()) * device.height());
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0xFF00FF00u), std::ptrdiff_t(pixels.size()));
  }
}

// Threads of this process whose name begins with `prefix`.
size_t threads_named(std::string_view prefix) {
  size_t n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    n += name.starts_with(prefix);
  }
  return n;
}

// The rasteriser reads its thread count once per process, so each case needs a process of its
// own, as ctest gives every test.
TEST(GpuContextCreation, TheSoftwareRasteriserDrawsWithAFewThreadsWithoutTellingTheShells) {
  if (std::getenv("LP_NUM_THREADS")) GTEST_SKIP() << "LP_NUM_THREADS is set";
  if (std::thread::hardware_concurrency() <= gl::kSoftwareRasterThreads) GTEST_SKIP() << "too few cores to cap";
  kel_prepare_process();
  auto core = gpu_core(64, 32);
  ASSERT_TRUE(core);
  if (core->context().gpu()->device().renderer_name().find("llvmpipe") == std::string::npos) {
    GTEST_SKIP() << "not Mesa's software rasteriser";
  }
  core->render();
  EXPECT_EQ(threads_named("llvmpipe-"), gl::kSoftwareRasterThreads);
  // Set once for the whole process, not around each display's start, where other threads may be
  // reading the environment; a shell's environment leaves it out.
  EXPECT_STREQ(std::getenv("LP_NUM_THREADS"), std::to_string(gl::kSoftwareRasterThreads).c_str());
  const auto env = ptyforge::build_environment(environ, ptyforge::UserRecord{"u", "/home/u", "/bin/sh"}, {});
  EXPECT_TRUE(std::none_of(env.begin(), env.end(), [](const std::string& e) { return e.starts_with("LP_NUM_THREADS="); }));
}

TEST(GpuContextCreation, AThreadCountTheUserSetStays) {
  if (std::getenv("LP_NUM_THREADS")) GTEST_SKIP() << "LP_NUM_THREADS is set";
  setenv("LP_NUM_THREADS", "2", 1);
  kel_prepare_process();
  auto core = gpu_core(64, 32);
  ASSERT_TRUE(core);
  const bool llvmpipe = core->context().gpu()->device().renderer_name().find("llvmpipe") != std::string::npos;
  core->render();
  EXPECT_STREQ(std::getenv("LP_NUM_THREADS"), "2");
  if (llvmpipe) {
    EXPECT_EQ(threads_named("llvmpipe-"), 2u);
  }
  unsetenv("LP_NUM_THREADS");
}

TEST(GpuFrame, RectanglesBlendStraightAlphaOverTheBackground) {
  auto core = gpu_core(32, 16);
  core->set_background_color({0, 0, 0, 1});
  const float white_half[4] = {1, 1, 1, 128 / 255.0f};
  const float r[4] = {8, 4, 8, 4};
  core->renderer().batches.rect(r, white_half);
  core->render();
  const auto px = gpu_pixels(*core);
  EXPECT_EQ(px[5 * 32 + 10], 0xFF808080u);
  EXPECT_EQ(px[5 * 32 + 7], 0xFF000000u);  // just left of the rectangle
  EXPECT_EQ(px[8 * 32 + 10], 0xFF000000u);  // just below
}

TEST(GpuPool, ExactFitDrawsAndOneByteMoreGrowsAndEncodesAgain) {
  auto core = gpu_core(32, 32);
  GpuContext& gpu = *core->context().gpu();
  // The opaque background is a clear, so the instances are all the buffer holds.
  const uint64_t exact = 16 * sizeof(QuadInstance);
  gpu.pool().set_limits(exact, exact << 7);
  const float red[4] = {1, 0, 0, 1};

  add_rects(*core, 16, red);
  core->render();
  EXPECT_EQ(gpu.last_frame().attempts, 1u);
  EXPECT_EQ(gpu.pool().buffer_size(), exact);

  log::LogCapture logs(log::Level::info);
  add_rects(*core, 17, red);
  core->render();
  EXPECT_EQ(gpu.last_frame().attempts, 2u);
  EXPECT_EQ(gpu.pool().buffer_size(), 2 * exact);
  EXPECT_EQ(logs.count(fmt::format("instance buffer grew {} \u2192 {} bytes", exact, 2 * exact), log::Level::info), 1u);
  EXPECT_EQ(gpu_pixels(*core)[4 * 32 + 1 * 4], 0xFFFF0000u);  // the 17th rectangle was drawn

  // The buffer of the first frame comes back with the old size and is released, not pooled.
  gpu.in_flight().retire(true);
  EXPECT_EQ(gpu.pool().free_count(), 1u);
}

TEST(GpuPool, SevenGrowthsReachTheCapAndABiggerFrameIsDropped) {
  EXPECT_EQ(kInstanceBufferInitial << 7, kInstanceBufferCap);
  auto core = gpu_core(32, 32);
  GpuContext& gpu = *core->context().gpu();
  const uint64_t initial = 1024, cap = initial << 7;
  gpu.pool().set_limits(initial, cap);
  const float blue[4] = {0, 0, 1, 1};
  core->render();
  const auto before = gpu_pixels(*core);
  const uint64_t index = core->renderer().frame_index;

  log::LogCapture logs(log::Level::info);
  add_rects(*core, int(cap / sizeof(QuadInstance)) + 1, blue);  // more than the cap
  core->render();
  EXPECT_EQ(gpu.pool().buffer_size(), cap);
  EXPECT_EQ(logs.count("instance buffer grew", log::Level::info), 7u);
  EXPECT_EQ(logs.count(fmt::format("instance buffer would exceed cap (current {} bytes); dropping frame", cap), log::Level::error),
            1u);
  EXPECT_FALSE(gpu.last_frame().presented);
  EXPECT_EQ(core->renderer().frame_index, index);
  EXPECT_FALSE(core->renderer().frame_dropped);
  EXPECT_EQ(gpu.in_flight().permits() + int(gpu.in_flight().pending()), InFlight::kMaxFrames);
  EXPECT_EQ(gpu_pixels(*core), before);  // the drawable keeps the previous frame

  for (int i = 0; i < 3; ++i) {
    add_rects(*core, 1, blue);
    core->render();
    EXPECT_TRUE(gpu.last_frame().presented);
  }
  EXPECT_EQ(gpu_pixels(*core)[1], 0xFF0000FFu);
}

TEST(GpuInFlight, AStalledFrameIsWaitedForBoundedlyThenTheFrameIsDropped) {
  auto core = gpu_core(16, 16);
  GpuContext& gpu = *core->context().gpu();
  std::vector<std::chrono::nanoseconds> waits;
  // A driver whose fences never signal.
  gpu.in_flight().set_wait([&](GLsync, std::chrono::nanoseconds t) {
    waits.push_back(t);
    return false;
  });
  for (int i = 0; i < InFlight::kMaxFrames; ++i) {
    core->render();
    EXPECT_TRUE(gpu.last_frame().presented);
  }
  EXPECT_EQ(gpu.in_flight().permits(), 0);
  const uint64_t index = core->renderer().frame_index;

  log::LogCapture logs(log::Level::error);
  waits.clear();
  core->render();
  EXPECT_FALSE(gpu.last_frame().presented);
  EXPECT_TRUE(core->renderer().frame_dropped);
  EXPECT_EQ(core->renderer().frame_index, index);
  EXPECT_EQ(logs.count("GPU frame wait exceeded 1000 ms; dropping frame", log::Level::error), 1u);
  ASSERT_FALSE(waits.empty());
  EXPECT_EQ(waits.back(), std::chrono::nanoseconds(std::chrono::seconds(1)));

  // Once the driver recovers, the frames in flight retire and drawing goes on.
  gpu.in_flight().set_wait({});
  core->render();
  EXPECT_TRUE(gpu.last_frame().presented);
  EXPECT_EQ(gpu.in_flight().permits() + int(gpu.in_flight().pending()), InFlight::kMaxFrames);
  gpu.in_flight().retire(true);
  EXPECT_EQ(gpu.in_flight().permits(), InFlight::kMaxFrames);
}

std::shared_ptr<const std::vector<uint8_t>> solid_rgba(uint32_t w, uint32_t h, std::array<uint8_t, 4> c) {
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  for (uint32_t i = 0; i < w * h; ++i) bytes->insert(bytes->end(), c.begin(), c.end());
  return bytes;
}

void upload(Brightloom& core, GraphicId id, uint32_t w, uint32_t h, std::array<uint8_t, 4> c) {
  core.uploaded_images()[id] = GraphicDataEntry{Handle::from_data(Data{Data::Rgba, w, h, solid_rgba(w, h, c)}),
                                                UploadTime::now(), float(w), float(h)};
}

GraphicOverlay placed(GraphicId id, float x, float y, float w, float h, int32_t z) {
  GraphicOverlay o;
  o.id = id;
  o.x = x, o.y = y, o.width = w, o.height = h, o.z_index = z;
  return o;
}

TEST(GpuImages, LayersByZAroundTheGridAndTexturesFollowTheUploads) {
  auto core = gpu_core(40, 20);
  core->set_background_color({0, 0, 0, 1});
  auto grid = core->new_grid(4, 2);
  // A green cell background at column 1, row 0 (10 x 10 cells).
  const std::vector<CellBg> row{{0, 0, 0, 0}, {0, 255, 0, 255}};
  grid->write_row(0, row, {});
  GridUniforms u;
  u.cell_size[0] = u.cell_size[1] = 10;
  u.grid_size[0] = 4, u.grid_size[1] = 2;
  const float ortho[16] = {2 / 40.0f, 0, 0, 0, 0, -2 / 20.0f, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
  std::copy(ortho, ortho + 16, u.projection);
  upload(*core, 1, 2, 2, {255, 0, 0, 255});
  upload(*core, 2, 2, 2, {0, 0, 255, 255});
  // Image 1 under the backgrounds over cells 0-1, image 2 over everything at cell 3.
  core->placements()[0] = {placed(1, 0, 0, 20, 10, -1073741825), placed(2, 30, 0, 10, 10, 0)};
  const GridFrameEntry entry{grid.get(), u};
  core->render_with_grids({&entry, 1});
  auto px = gpu_pixels(*core);
  EXPECT_EQ(px[5 * 40 + 5], 0xFFFF0000u);   // image 1 where the cell has no background
  EXPECT_EQ(px[5 * 40 + 15], 0xFF00FF00u);  // the cell background covers image 1
  EXPECT_EQ(px[5 * 40 + 35], 0xFF0000FFu);  // image 2
  const auto& images = core->renderer().images;
  ASSERT_EQ(images.textures().size(), 2u);
  EXPECT_TRUE(images.textures().at(1).texture);
  EXPECT_EQ(images.texture_bytes(), 32u);

  // New pixels under id 2 replace its texture; the sum stays that of the live entries.
  upload(*core, 2, 4, 4, {255, 255, 255, 255});
  core->render_with_grids({&entry, 1});
  EXPECT_EQ(gpu_pixels(*core)[5 * 40 + 35], 0xFFFFFFFFu);
  EXPECT_EQ(images.texture_bytes(), 16u + 64u);

  // An image that left the uploads loses its texture at the next frame, placed or not.
  core->uploaded_images().erase(1);
  core->placements().clear();
  core->render_with_grids({&entry, 1});
  EXPECT_FALSE(images.textures().contains(1));
  EXPECT_EQ(images.texture_bytes(), 64u);
}

TEST(UploadedImages, CopiesAboveTheBudgetGoOldestFirstButNotThisFramesOwn) {
  UploadedImages images;
  for (GraphicId id = 1; id <= 4; ++id) {
    images[id] = GraphicDataEntry{Handle::from_data(Data{Data::Rgba, 2, 2, solid_rgba(2, 2, {1, 2, 3, 4})}),
                                  UploadTime{id, 0}, 2, 2};
  }
  trim_uploaded_images(images, {}, 64);  // exactly the budget
  EXPECT_EQ(images.size(), 4u);
  const GraphicOverlay drawn = placed(1, 0, 0, 1, 1, 0);
  trim_uploaded_images(images, {&drawn, 1}, 32);
  EXPECT_TRUE(images.contains(1));  // the oldest, but placed in this frame
  EXPECT_FALSE(images.contains(2));
  EXPECT_FALSE(images.contains(3));
  EXPECT_TRUE(images.contains(4));
}

TEST(GpuText, TheFirstFrameDrawsItsTextAndBuffersGrowToPowersOfTwo) {
  const FontLibrary library = FontLibrary::create(BrightloomFonts{}).first;
  auto core = gpu_core(600, 40, library);
  TextStyle style;
  style.size = 12;
  core->text().draw("first frame", style, 2, 2);
  ASSERT_FALSE(core->text().queue().empty());
  core->render();
  const auto px = gpu_pixels(*core);
  EXPECT_TRUE(std::any_of(px.begin(), px.end(), [](uint32_t p) { return (p & 0xFFFFFF) != 0; }));
  EXPECT_TRUE(core->text().queue().empty());

  GpuContext& gpu = *core->context().gpu();
  const std::string many(300, 'x');
  style.size = 2;
  core->text().draw(many, style, 0, 20);
  ASSERT_EQ(core->text().queue().size(), 300u);
  core->render();
  EXPECT_EQ(gpu.text_state().capacity[size_t(core->renderer().frame_index)], 512u);
  EXPECT_EQ(gpu.text_state().capacity[size_t((core->renderer().frame_index + 1) % 3)], 256u);
}

TEST(GpuDesktopGl, AGl33CoreContextDrawsTheSameFrame) {
  gl::Target target;
  target.desktop_gl = true;
  auto gpu = GpuContext::create(target, 32, 16, 0);
  ASSERT_TRUE(gpu);
  EXPECT_FALSE(gpu->device().is_es());
  Renderer renderer(ContextKind::Gpu, 0);
  auto grid = gpu->new_grid(4, 2);
  grid->write_row(1, std::vector<CellBg>(4, CellBg{0, 200, 0, 255}), {});
  // A glyph on the pane's background, which takes its own draw.
  const AtlasSlot slot = *grid->insert_glyph({1, 1, 1}, {std::vector<uint8_t>(16, 255), 4, 4, 0, 4});
  CellText glyph;
  glyph.glyph_pos[0] = slot.x, glyph.glyph_pos[1] = slot.y;
  glyph.glyph_size[0] = glyph.glyph_size[1] = 4;
  glyph.bearings[0] = 2, glyph.bearings[1] = 6;
  glyph.grid_pos[0] = 1;
  std::copy_n(std::array<uint8_t, 4>{255, 255, 0, 255}.data(), 4, glyph.color);
  grid->write_row(0, {}, std::vector{glyph});
  GridUniforms u;
  u.cell_size[0] = u.cell_size[1] = 8;
  u.grid_size[0] = 4, u.grid_size[1] = 2;
  renderer.batches.rect(std::array<float, 4>{0, 0, 4, 4}.data(), std::array<float, 4>{1, 0, 0, 1}.data());
  renderer.batches.build_display_list(renderer.frame);
  const GridFrameEntry entry{grid.get(), u};
  gpu->render(renderer, {std::array<double, 4>{0, 0, 1, 1}, {&entry, 1}, &renderer.frame, &renderer.image_cache,
                         &renderer.images, nullptr});
  const auto px = gpu->device().read_pixels();
  EXPECT_EQ(px[1 * 32 + 1], 0xFFFF0000u);
  EXPECT_EQ(px[12 * 32 + 20], 0xFF00C800u);
  EXPECT_EQ(px[4 * 32 + 20], 0xFF0000FFu);
  for (const auto& [x, y] : {std::pair{10, 2}, {13, 5}}) EXPECT_EQ(px[size_t(y * 32 + x)], 0xFFFFFF00u) << x << "," << y;
  for (const auto& [x, y] : {std::pair{9, 2}, {14, 5}, {10, 1}, {13, 6}}) EXPECT_EQ(px[size_t(y * 32 + x)], 0xFF0000FFu) << x << "," << y;
}

}  // namespace
}  // namespace kel::renderer
