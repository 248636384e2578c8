// A frame drawn by the GPU back end into an EGL window surface on a real X11 window: a
// screenshot of the window taken from the X server equals the same frame drawn offscreen.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "gpu/gpu_test_support.hpp"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kel::renderer {
namespace {

constexpr uint32_t W = 96, H = 48;

// A frame with a background, cell backgrounds, a glyph and a translucent rectangle.
void draw_scene(Brightloom& core) {
  core.set_background_color({20 / 255.0, 30 / 255.0, 40 / 255.0, 1});
  auto grid = core.new_grid(6, 3);
  const std::vector<uint8_t> coverage = {0, 128, 255, 255, 255, 255, 128, 0};
  const auto slot = *grid->insert_glyph({1, 1, 1}, {coverage, 4, 2, 0, 8});
  CellText t;
  t.glyph_pos[0] = slot.x, t.glyph_pos[1] = slot.y;
  t.glyph_size[0] = slot.width, t.glyph_size[1] = slot.height;
  t.bearings[1] = 8;
  t.grid_pos[0] = 2, t.grid_pos[1] = 1;
  t.color[0] = 255, t.color[1] = 255, t.color[2] = 0, t.color[3] = 255;
  grid->write_row(1, std::vector<CellBg>(6, CellBg{200, 40, 40, 255}), std::vector{t});
  GridUniforms u;
  u.cell_size[0] = 16, u.cell_size[1] = 16;
  u.grid_size[0] = 6, u.grid_size[1] = 3;
  const float ortho[16] = {2.0f / W, 0, 0, 0, 0, -2.0f / H, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
  std::copy(ortho, ortho + 16, u.projection);
  const float r[4] = {60, 4, 30, 40}, c[4] = {0, 1, 0, 128 / 255.0f};
  core.renderer().batches.rect(r, c);
  const GridFrameEntry entry{grid.get(), u};
  core.render_with_grids({&entry, 1});
}

TEST(GpuWindow, AFrameShowsInAnX11WindowThroughTheEglSurface) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_TRUE(display) << "no X server";
  const int screen = DefaultScreen(display);
  const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, W, H, 0, 0, 0);
  XSelectInput(display, window, StructureNotifyMask | ExposureMask);
  XMapWindow(display, window);
  for (XEvent e;;) {
    XNextEvent(display, &e);
    if (e.type == MapNotify) break;
  }

  WindowDesc desc{nullptr, float(W), float(H), 1, display, uint64_t(window)};
  BrightloomRenderer options;
  auto core = Brightloom::create(desc, options, FontLibrary::with_data({}), {1, 14, 1});
  ASSERT_TRUE(core);
  EXPECT_FALSE(core->context().gpu()->device().offscreen());
  auto offscreen = testing::gpu_core(W, H);
  draw_scene(*offscreen);
  const auto expected = testing::gpu_pixels(*offscreen);
  const auto matches = [&](XImage* image) {
    for (uint32_t y = 0; y < H; ++y) {
      for (uint32_t x = 0; x < W; ++x) {
        if ((uint32_t(XGetPixel(image, int(x), int(y))) & 0xFFFFFF) != (expected[y * W + x] & 0xFFFFFF)) return false;
      }
    }
    return true;
  };
  // A loaded server may show the window's first frame late, or drop one presented while the
  // window was still being mapped: the frame is drawn again until it shows, within a deadline.
  XImage* shot = nullptr;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int attempt = 0;; ++attempt) {
    if (attempt % 20 == 0) {
      draw_scene(*core);
      ASSERT_TRUE(core->last_frame_drawn());
      glFinish();
    }
    XSync(display, False);
    if (shot) XDestroyImage(shot);
    shot = XGetImage(display, window, 0, 0, W, H, AllPlanes, ZPixmap);
    ASSERT_TRUE(shot);
    if (matches(shot) || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  size_t differing = 0;
  for (uint32_t y = 0; y < H; ++y) {
    for (uint32_t x = 0; x < W; ++x) {
      const uint32_t got = uint32_t(XGetPixel(shot, int(x), int(y))) & 0xFFFFFF;
      const uint32_t want = expected[y * W + x] & 0xFFFFFF;
      if (got != want && differing++ < 5) ADD_FAILURE() << x << "," << y << std::hex << ": " << got << " vs " << want;
    }
  }
  EXPECT_EQ(differing, 0u);
  EXPECT_EQ(XGetPixel(shot, 2, 2) & 0xFFFFFF, 0x141E28u);    // background
  EXPECT_EQ(XGetPixel(shot, 10, 20) & 0xFFFFFF, 0xC82828u);  // a cell background
  EXPECT_EQ(XGetPixel(shot, 34, 24) & 0xFFFFFF, 0xFFFF00u);  // the glyph at full coverage
  XDestroyImage(shot);
  core.reset();
  XDestroyWindow(display, window);
  XCloseDisplay(display);
}

}  // namespace
}  // namespace kel::renderer
