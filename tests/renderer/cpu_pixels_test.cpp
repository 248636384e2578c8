#include <gtest/gtest.h>

#include <cmath>

#include "renderer/cpu_pixels.hpp"
#include "renderer_test_support.hpp"

namespace kel::renderer {
namespace {

using cpu::blend_over;
using cpu::div255;

TEST(CpuBlend, DivisionDiffersFromRoundingForExactly126Products) {
  std::vector<uint32_t> differing;
  for (uint32_t x = 0; x <= 255 * 255; ++x) {
    if (div255(x) != uint32_t(std::lround(x / 255.0))) differing.push_back(x);
  }
  ASSERT_EQ(differing.size(), 126u);
  EXPECT_EQ(differing.front(), 33023u);
  EXPECT_EQ(div255(33023), 129u);  // 33,023 / 255 = 129.502: rounding gives 130
  EXPECT_EQ(cpu::div255_round(33023), 130u);
}

// Every source alpha, source channel up to alpha, and destination byte: the packed two-lane
// arithmetic equals the per-channel formula out = S + div(D (255 - A)).
TEST(CpuBlend, PackedLanesEqualThePerChannelFormulaExhaustively) {
  for (uint32_t a = 0; a < 256; ++a) {
    for (uint32_t s = 0; s <= a; ++s) {
      for (uint32_t d = 0; d < 256; ++d) {
        const uint32_t src = cpu::pack(a, s, s / 2, s), dst = cpu::pack(d, d, 255 - d, d / 3);
        const uint32_t out = blend_over(src, dst);
        const uint32_t inv = 255 - a;
        const uint32_t want = cpu::pack(a + div255(d * inv), s + div255(d * inv), s / 2 + div255((255 - d) * inv),
                                        s + div255(d / 3 * inv));
        ASSERT_EQ(out, want) << "a=" << a << " s=" << s << " d=" << d;
      }
    }
  }
}

// The grid's arithmetic in lanes against the per-channel formulas: premultiplying every colour
// byte by every alpha, and blending every premultiplied source over every destination byte.
TEST(CpuBlend, RoundedLanesEqualThePerChannelFormulasExhaustively) {
  const auto div = [](uint32_t x) { return (x + 127) / 255; };
  for (uint32_t a = 0; a < 256; ++a) {
    for (uint32_t c = 0; c < 256; ++c) {
      ASSERT_EQ(cpu::premultiply(c, 255 - c, c / 2, a), cpu::pack(a, div(c * a), div((255 - c) * a), div(c / 2 * a)))
          << "c=" << c << " a=" << a;
    }
    for (uint32_t s = 0; s <= a; ++s) {
      for (uint32_t d = 0; d < 256; ++d) {
        const uint32_t inv = 255 - a;
        const uint32_t want = cpu::pack(a + div(d * inv), s + div(d * inv), s / 3 + div((255 - d) * inv), s + div(d / 2 * inv));
        ASSERT_EQ(cpu::blend_over_rounded(cpu::pack(a, s, s / 3, s), cpu::pack(d, d, 255 - d, d / 2)), want)
            << "a=" << a << " s=" << s << " d=" << d;
      }
    }
  }
  // An atlas pixel whose channel exceeds its alpha is limited to 255.
  EXPECT_EQ(cpu::blend_over_rounded_clamped(cpu::pack(10, 250, 0, 0), 0xFFFFFFFF), cpu::pack(255, 255, 245, 245));
}

TEST(CpuBlend, ColourBytesClampAndTruncate) {
  struct Case {
    float in;
    uint8_t out;
  };
  for (const Case c : {Case{1.2f, 255}, {-0.1f, 0}, {0.999f, 254}, {1.0f, 255}, {0.5f, 127}, {NAN, 0}, {0.0f, 0}}) {
    EXPECT_EQ(cpu::color_byte(c.in), c.out) << c.in;
  }
}

TEST(CpuBlend, TranslucentFillMatchesPerPixelBlendOnEveryTailLength) {
  // Row lengths 1..19 cover the eight-, four- and one-pixel steps of a vectorised fill.
  for (int32_t len = 1; len < 20; ++len) {
    std::vector<uint32_t> frame(3 * 24);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = cpu::pack(255, uint32_t(i * 7 % 256), 200, uint32_t(i % 256));
    const auto before = frame;
    cpu::fill_translucent_simd(frame, 24, 2, 1, 2 + len, 2, 10, 250, 128, 77);
    const uint32_t src = cpu::premultiply(10, 250, 128, 77);
    for (size_t i = 0; i < frame.size(); ++i) {
      const bool inside = i / 24 == 1 && i % 24 >= 2 && i % 24 < size_t(2 + len);
      EXPECT_EQ(frame[i], inside ? blend_over(src, before[i]) : before[i]) << "len " << len << " i " << i;
    }
  }
}

TEST(CpuBlend, FillsStayInsideTheFrame) {
  std::vector<uint32_t> frame(4 * 4, 0);
  cpu::flush_fill(frame, 4, {{-3, -3, 9, 2}, 0xFF112233});
  cpu::fill_translucent_simd(frame, 4, 2, 3, 40, 40, 255, 255, 255, 128);
  EXPECT_EQ(frame[0], 0xFF112233u);
  EXPECT_EQ(frame[7], 0xFF112233u);
  EXPECT_EQ(frame[8], 0u);
  EXPECT_EQ(frame[14], cpu::premultiply(255, 255, 255, 128));
}

}  // namespace
}  // namespace kel::renderer
