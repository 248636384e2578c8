#include <gtest/gtest.h>

#include "renderer/cpu_renderer.hpp"
#include "renderer_test_support.hpp"

namespace kel::renderer {
namespace {

using testing::KeepingPresenter;

constexpr uint32_t kWhite = 0xFFFFFFFF;

QuadInstance quad(float x, float y, float w, float h, std::array<float, 4> color) {
  QuadInstance q;
  q.pos[0] = x;
  q.pos[1] = y;
  q.size[0] = w;
  q.size[1] = h;
  std::copy(color.begin(), color.end(), q.color);
  return q;
}

// Draws the instances over a white 4 x 3 frame.
std::vector<uint32_t> draw(std::vector<QuadInstance> instances, uint32_t w = 4, uint32_t h = 3) {
  std::vector<uint32_t> frame(size_t(w) * h, kWhite);
  draw_instances({frame.data(), w, h}, instances);
  return frame;
}

TEST(CpuFrame, BackgroundIsOpaqueAndTruncated) {
  struct Case {
    std::array<double, 4> color;
    uint32_t pixel;
  };
  const Case cases[] = {
      {{1.2, -0.1, 0.999, 1}, 0xFFFF00FE},
      {{1, 0, 0, 0.5}, 0xFFFF0000},  // alpha is not used
      {{0.5, 0.5, 0.5, 0}, 0xFF7F7F7F},
  };
  for (const Case& c : cases) {
    KeepingPresenter presenter;
    auto core = testing::cpu_core(presenter, 3, 2);
    core->set_background_color(c.color);
    core->render();
    ASSERT_EQ(presenter.presented, 1);
    for (uint32_t px : presenter.last) EXPECT_EQ(px, c.pixel);
  }
  KeepingPresenter fresh;
  auto core = testing::cpu_core(fresh, 2, 2);
  core->render();
  EXPECT_EQ(fresh.at(1, 1), 0xFF000000u) << "a new core draws opaque black";
}

TEST(CpuFrame, QuadBlendingAndRounding) {
  struct Case {
    const char* what;
    QuadInstance q;
    std::vector<uint32_t> row0;  // the frame's first row
  };
  const uint32_t W = kWhite;
  const Case cases[] = {
      {"white at alpha 128 over white", quad(0, 0, 4, 1, {1, 1, 1, 128 / 255.f}), {W, W, W, W}},
      {"black at alpha 128 over white", quad(0, 0, 4, 1, {0, 0, 0, 128 / 255.f}),
       {0xFF7F7F7F, 0xFF7F7F7F, 0xFF7F7F7F, 0xFF7F7F7F}},
      {"x 0.5 width 1 covers pixel 1 only", quad(0.5f, 0, 1, 1, {1, 0, 0, 1}), {W, 0xFFFF0000, W, W}},
      {"x -0.5 rounds away from zero to -1", quad(-0.5f, 0, 1.4f, 1, {0, 0, 1, 1}), {0xFF0000FF, W, W, W}},
      {"zero alpha draws nothing", quad(0, 0, 4, 1, {0, 0, 0, 0}), {W, W, W, W}},
      {"outside the frame", quad(10, 0, 4, 1, {0, 0, 0, 1}), {W, W, W, W}},
  };
  for (const Case& c : cases) {
    const auto frame = draw({c.q});
    EXPECT_EQ(std::vector<uint32_t>(frame.begin(), frame.begin() + 4), c.row0) << c.what;
  }
}

TEST(CpuFrame, QuadsTheCpuDoesNotDrawLeaveTheFrame) {
  std::vector<QuadInstance> skipped;
  for (int flag = 0; flag < 2; ++flag) {
    QuadInstance q = quad(0, 0, 4, 3, {0, 0, 0, 1});
    q.layers[flag] = 1;
    skipped.push_back(q);
  }
  for (int style : {2, 3, 4}) {
    QuadInstance q = quad(0, 0, 4, 3, {0, 0, 0, 1});
    q.underline_style = style;
    skipped.push_back(q);
  }
  EXPECT_EQ(draw(skipped), std::vector<uint32_t>(12, kWhite));

  QuadInstance underline = quad(0, 1, 4, 1, {0, 0, 0, 1});
  underline.underline_style = 1;
  underline.corner_radii[0] = 2;  // the thickness of an underline, not a radius
  EXPECT_EQ(draw({underline})[4 + 0], 0xFF000000u);
}

TEST(CpuFrame, ClipRectangleLimitsAQuad) {
  QuadInstance q = quad(0, 0, 4, 3, {0, 0, 0, 1});
  q.clip_rect[0] = 1;
  q.clip_rect[1] = 1;
  q.clip_rect[2] = 2;
  q.clip_rect[3] = 1;
  const auto frame = draw({q});
  for (size_t i = 0; i < frame.size(); ++i) EXPECT_EQ(frame[i], i == 5 || i == 6 ? 0xFF000000 : kWhite) << i;
}

TEST(CpuFrame, RoundedCornersCutOnlyOutsideTheirCircles) {
  struct Case {
    float radius;
    uint32_t w, h;
    const char* picture;
  };
  // A radius larger than half the quad still removes only pixels that lie in some corner's
  // square and outside that corner's circle; pixel (0, 3) of the second case is such a pixel
  // (centre (0.5, 3.5): 5.5^2 + 2.5^2 > 6^2 for the top-left corner).
  const Case cases[] = {
      {2, 8, 4, ".######.\n########\n########\n.######.\n"},
      {6, 8, 8, "........\n..####..\n.######.\n.######.\n.######.\n.######.\n..####..\n........\n"},
  };
  for (const Case& c : cases) {
    QuadInstance q = quad(0, 0, float(c.w), float(c.h), {0, 0, 0, 1});
    std::fill(std::begin(q.corner_radii), std::end(q.corner_radii), c.radius);
    const auto frame = draw({q}, c.w, c.h);
    std::string picture;
    for (uint32_t y = 0; y < c.h; ++y) {
      for (uint32_t x = 0; x < c.w; ++x) picture += frame[y * c.w + x] == kWhite ? '.' : '#';
      picture += '\n';
    }
    EXPECT_EQ(picture, c.picture) << "radius " << c.radius;
  }
}

// Six vertices of one axis-aligned quad.
std::vector<Vertex> vertex_quad(float x0, float y0, float x1, float y1, std::array<float, 4> color, int mask = 0,
                                float u0 = 0, float v0 = 0) {
  std::vector<Vertex> out;
  for (auto [x, y] : {std::pair{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, y1}}) {
    Vertex v;
    v.v_pos[0] = x;
    v.v_pos[1] = y;
    std::copy(color.begin(), color.end(), v.v_color);
    v.v_uv[0] = u0 + (x - x0);
    v.v_uv[1] = v0 + (y - y0);
    v.layers[1] = mask;
    out.push_back(v);
  }
  return out;
}

TEST(CpuFrame, VertexQuadsMergeSpansAndBlendGlyphMasks) {
  ImageCache images(16);
  // A 2 x 1 mask glyph at (3, 5) of the atlas: full and half coverage.
  images.mask.pixels.data()[5 * 16 + 3] = 255;
  images.mask.pixels.data()[5 * 16 + 4] = 128;
  CpuCache cache;

  std::vector<Vertex> v;
  for (auto part : {vertex_quad(0, 0, 2, 1, {1, 0, 0, 1}), vertex_quad(2, 0, 4, 1, {1, 0, 0, 1}),
                    vertex_quad(0, 1, 4, 2, {0, 0, 0, 0.5f}),
                    vertex_quad(0, 2, 2, 3, {0, 0, 1, 1}, 1, 3 / 16.f, 5 / 16.f)}) {
    v.insert(v.end(), part.begin(), part.end());
  }
  v.push_back(v.front());  // a trailing group of fewer than six is ignored
  std::vector<uint32_t> frame(12, kWhite);
  draw_vertices({frame.data(), 4, 3}, v, images, cache);
  const uint32_t half_black = cpu::blend_over(cpu::premultiply(0, 0, 0, 127), kWhite);
  // Coverage 128 x alpha 255: alpha' = 128, blue premultiplied to 128.
  const uint32_t half_blue = cpu::blend_over(cpu::pack(128, 0, 0, 128), kWhite);
  EXPECT_EQ(frame, (std::vector<uint32_t>{0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000, half_black, half_black,
                                          half_black, half_black, 0xFF0000FF, half_blue, kWhite, kWhite}));
  EXPECT_EQ(cache.glyph_count(), 1u);

  // Drawn again: the same block comes from the cache.
  std::vector<uint32_t> again(12, kWhite);
  draw_vertices({again.data(), 4, 3}, v, images, cache);
  EXPECT_EQ(again, frame);
  EXPECT_EQ(cache.glyph_count(), 1u);
}

TEST(CpuGlyphCache, EvictsLeastRecentlyUsedBlocksAboveItsBudget) {
  // Three 4 x 4 blocks (64 bytes each) in a budget of 160 bytes: the third evicts the least
  // recently used one, which is the first unless it was used since.
  CpuCache cache(160);
  const auto block = [] { return cpu::CachedGlyph{std::vector<uint32_t>(16, 1), 4, 4}; };
  const cpu::GlyphKey a{1, 0, 0, 4, 4}, b{2, 0, 0, 4, 4}, c{3, 0, 0, 4, 4};
  cache.insert(a, block());
  cache.insert(b, block());
  ASSERT_NE(cache.find(a), nullptr);
  cache.insert(c, block());
  EXPECT_NE(cache.find(a), nullptr);
  EXPECT_EQ(cache.find(b), nullptr);
  EXPECT_NE(cache.find(c), nullptr);
  EXPECT_EQ(cache.glyph_bytes(), 128u);

  // True-colour text: a block per colour, the cache stays within its budget.
  for (uint32_t color = 0; color < 1000; ++color) cache.insert({color << 8, 0, 0, 4, 4}, block());
  EXPECT_LE(cache.glyph_bytes(), 160u);
  cache.clear();
  EXPECT_EQ(cache.glyph_count(), 0u);
  EXPECT_EQ(cache.glyph_bytes(), 0u);
}

TEST(CpuFrame, UnchangedFramesAreSkippedBySignature) {
  KeepingPresenter presenter;
  auto core = testing::cpu_core(presenter, 8, 4);
  const float r[4] = {1, 1, 2, 2}, color[4] = {1, 0, 0, 1};
  const auto frame = [&] {
    core->renderer().batches.rect(r, color);
    core->render();
  };
  frame();
  frame();
  EXPECT_EQ(presenter.presented, 1) << "the second, identical frame presents nothing";
  core->cpu_cache().clear();
  frame();
  EXPECT_EQ(presenter.presented, 2) << "after clear the same frame is drawn again";
  core->set_background_color({0, 0, 1, 1});
  frame();
  EXPECT_EQ(presenter.presented, 3);
  EXPECT_EQ(presenter.at(1, 1), 0xFFFF0000u);
  EXPECT_EQ(presenter.at(0, 0), 0xFF0000FFu);
}

TEST(CpuFrame, AZeroSizedContextDrawsNothingButRemembersTheSignature) {
  KeepingPresenter presenter;
  CpuContext context{&presenter, 0, 0, 1, 0, 0, {}};
  CpuCache cache;
  FrameArrays arrays;
  ImageCache images(16);
  Text text(FontLibrary::with_data({}), 1);
  Placements overlays;
  UploadedImages uploaded;
  const CpuFrameInputs in{std::array<double, 4>{0, 0, 0, 1}, {}, &arrays, &images, &text, &overlays, &uploaded};
  EXPECT_FALSE(render_cpu(context, cache, in));
  EXPECT_TRUE(cache.signature.has_value());
  EXPECT_EQ(presenter.presented, 0);
  context.pixel_width = context.pixel_height = 2;
  EXPECT_FALSE(render_cpu(context, cache, in)) << "same inputs, same signature";
}

TEST(CpuFrame, ResizeToZeroChangesNothing) {
  KeepingPresenter presenter;
  auto core = testing::cpu_core(presenter, 5, 3);
  core->context().resize(0, 7);
  core->context().resize(9, 0);
  core->render();
  EXPECT_EQ(presenter.width, 5u);
  EXPECT_EQ(presenter.height, 3u);
  core->context().resize(6, 2);
  core->cpu_cache().clear();
  core->render();
  EXPECT_EQ(presenter.width, 6u);
  EXPECT_EQ(presenter.last.size(), 12u);
  core->context().resize(40000, 1);
  EXPECT_EQ(core->context().cpu()->pixel_width, kMaxFrameSide);
  KeepingPresenter odd;
  auto nan_sized = Brightloom::create({&odd, NAN, -3, 1}, {std::nullopt, 1, 0}, FontLibrary::with_data({}), {});
  EXPECT_EQ(nan_sized->context().cpu()->pixel_width, 1u);
  EXPECT_EQ(nan_sized->context().cpu()->pixel_height, 1u);
}

}  // namespace
}  // namespace kel::renderer
