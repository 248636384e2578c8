// The sixel decoder: colour registers, painting, growth, limits and errors.
#include <gtest/gtest.h>

#include "vt/ansi/sixel.hpp"

namespace kel {
namespace {

using sixel::Rgb;

struct Decoded {
  std::optional<sixel::Image> image;
  std::string error;
  size_t width = 0, height = 0;  // as the decoder stood when it stopped
};

Decoded decode(std::string_view data, std::vector<uint16_t> params = {}, std::optional<sixel::Registers> regs = {}) {
  sixel::Parser p(params, std::move(regs));
  Decoded out;
  for (char c : data) {
    if (auto e = p.put(uint8_t(c))) {
      out.error = e->message();
      return out;
    }
  }
  out.width = p.width(), out.height = p.height();
  auto r = std::move(p).finish();
  if (auto* e = std::get_if<sixel::Error>(&r)) {
    out.error = e->message();
  } else {
    out.image = std::move(std::get<sixel::Image>(r));
  }
  return out;
}

std::array<uint8_t, 4> pixel(const GraphicData& g, size_t x, size_t y) {
  const uint8_t* p = g.data() + (y * g.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST(SixelDecoder, ColourRegisters) {
  struct Case {
    const char* data;
    uint16_t reg;
    Rgb rgb;
  };
  const Case cases[] = {
      {"#1;2;100;0;0", 1, {255, 0, 0}},
      {"#1;2;50;0;100", 1, {128, 0, 255}},
      {"#1;2;100;0", 1, {51, 51, 204}},  // four parameters only select
      {"#2;1;0;50;100", 2, {0, 0, 255}},  // HLS: hue 0 is blue
      {"#3;1;120;50;100", 3, {255, 0, 0}},
      {"#3;1;240;50;100", 3, {0, 255, 0}},
      {"#4;1;0;75;100", 4, {128, 128, 255}},
      {"#5;1;200;40;0", 5, {102, 102, 102}},  // no saturation: grey from the lightness
      {"#20;2;0;100;0", 20, {0, 255, 0}},  // past the defaults: the table grows
  };
  for (const Case& c : cases) {
    const auto d = decode(c.data);
    ASSERT_TRUE(d.image) << c.data << ": " << d.error;
    ASSERT_GT(d.image->registers.size(), c.reg) << c.data;
    EXPECT_EQ(d.image->registers[c.reg], c.rgb) << c.data;
  }
  EXPECT_EQ(decode("#20;2;0;100;0").image->registers.size(), 21u);
  EXPECT_EQ(decode("#1023;2;0;0;0").image->registers.size(), 1024u);
  EXPECT_EQ(decode("#1024;2;0;0;0").image->registers.size(), 16u);  // not definable
}

TEST(SixelDecoder, Errors) {
  struct Case {
    const char* data;
    const char* error;
  };
  const Case cases[] = {
      {"#1;2;101;0;0~", "Invalid color component 101 for register 1"},
      {"#1;1;361;0;0~", "Invalid color component 361 for register 1"},
      {"#1;1;0;50;101", "Invalid color component 101 for register 1"},  // reported by finish
      {"#1;3;0;0;0~", "Invalid color coordinate system 3 for register 1"},
      {"!99999~", "The image dimensions are too big (65535, 6)"},
      {"!4096~~", "The image dimensions are too big (4097, 6)"},
      {"\"1;1;4097;1", "The image dimensions are too big (4097, 1)"},
      {"\"1;1;10;4097~", "The image dimensions are too big (10, 4097)"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.data).error, c.error) << c.data;
}

TEST(SixelDecoder, GeometryOfPaintedAndSizedImages) {
  struct Case {
    const char* data;
    size_t width, height;
  };
  const Case cases[] = {
      {"!5~", 5, 6},   {"!0~", 1, 6},         {"!1~", 1, 6},        {"~-~", 1, 12},
      {"@", 1, 1},     {"?", 1, 0},           {"A", 1, 2},          {"~$~", 1, 6},
      {"\"1;1;100;50", 100, 50},              {"\"1;1;100", 0, 0},  // three parameters do nothing
      {"\"1;1;4;4!10~", 10, 6},               {"!10~\"1;1;4;4", 10, 6},  // never shrinks
      {"1234~", 1, 6},  // digits outside a command are ignored
      {"\"1;1;0;5~", 1, 6},  // rows but no columns yet, then widened
  };
  for (const Case& c : cases) {
    const auto d = decode(c.data);
    ASSERT_TRUE(d.image) << c.data << ": " << d.error;
    EXPECT_EQ(d.image->graphic.width, c.width) << c.data;
    EXPECT_EQ(d.image->graphic.height, c.height) << c.data;
  }
}

TEST(SixelDecoder, PaintsBitsOfEachBandInTheCurrentColour) {
  // Band 0: red in column 0 (all six rows), green bit 0 only in column 1; band 1: blue.
  const auto d = decode("#1;2;100;0;0~#2;2;0;100;0@-#3;2;0;0;100~");
  ASSERT_TRUE(d.image);
  const GraphicData& g = d.image->graphic;
  ASSERT_EQ(g.width, 2u);
  ASSERT_EQ(g.height, 12u);
  EXPECT_EQ(pixel(g, 0, 5), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(g, 1, 0), (std::array<uint8_t, 4>{0, 255, 0, 255}));
  EXPECT_EQ(pixel(g, 1, 1), (std::array<uint8_t, 4>{0, 0, 0, 255}));  // register 0
  EXPECT_EQ(pixel(g, 0, 6), (std::array<uint8_t, 4>{0, 0, 255, 255}));
  EXPECT_EQ(pixel(g, 1, 11), (std::array<uint8_t, 4>{0, 0, 0, 255}));
  EXPECT_TRUE(g.is_opaque);
}

TEST(SixelDecoder, BackgroundParameterDecidesUnpaintedPixels) {
  struct Case {
    std::vector<uint16_t> params;
    bool opaque;
  };
  const Case cases[] = {{{0, 1}, false}, {{0, 0}, true}, {{0, 2}, true}, {{}, true}};
  for (const Case& c : cases) {
    const auto d = decode("#1;2;100;100;100@-@", c.params);  // row 1 of each band never painted
    ASSERT_TRUE(d.image);
    const GraphicData& g = d.image->graphic;
    EXPECT_EQ(g.is_opaque, c.opaque);
    EXPECT_EQ(pixel(g, 0, 0), (std::array<uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_EQ(pixel(g, 0, 3)[3], c.opaque ? 255 : 0);
  }
}

TEST(SixelDecoder, UndefinedAndTransparentRegistersWhenPainting) {
  for (const char* data : {"#2000~", "#2000;2;100;0;0~", "#300~"}) {
    const auto d = decode(data);
    ASSERT_TRUE(d.image) << data;
    EXPECT_EQ(pixel(d.image->graphic, 0, 0), (std::array<uint8_t, 4>{0, 0, 0, 255})) << data;
  }
  const auto t = decode("#65535~");
  EXPECT_EQ(pixel(t.image->graphic, 0, 0), (std::array<uint8_t, 4>{0, 0, 0, 0}));
  EXPECT_FALSE(t.image->graphic.is_opaque);
}

TEST(SixelDecoder, RegistersCarryIntoTheNextImage) {
  auto first = decode("#20;2;0;100;0~");
  ASSERT_TRUE(first.image);
  const auto second = decode("#20~", {}, std::move(first.image->registers));
  EXPECT_EQ(pixel(second.image->graphic, 0, 0), (std::array<uint8_t, 4>{0, 255, 0, 255}));
}

// Widening moves the rows to a larger stride; what was painted must stay where it was.
TEST(SixelDecoder, WideningKeepsEveryPaintedPixel) {
  std::string data;
  const int kBands = 5, kWidth = 300;
  for (int band = 0; band < kBands; ++band) {
    for (int x = 0; x < kWidth - band * 40; ++x) data += "#" + std::to_string((x + band) % 16) + "~";
    data += "-";
  }
  const auto d = decode(data);
  ASSERT_TRUE(d.image);
  const GraphicData& g = d.image->graphic;
  ASSERT_EQ(g.width, size_t(kWidth));
  const auto& regs = sixel::default_registers();
  for (int band = 0; band < kBands; ++band) {
    for (int x = 0; x < kWidth; ++x) {
      const bool painted = x < kWidth - band * 40;
      const Rgb want = painted ? regs[size_t((x + band) % 16)] : regs[0];
      const auto got = pixel(g, size_t(x), size_t(band * 6 + 3));
      ASSERT_EQ((std::array<uint8_t, 4>{want.r, want.g, want.b, 255}), got) << "band " << band << " x " << x;
    }
  }
}

// The canvas is made only where sixels paint; everything else must come out as the fill would,
// in register 0's colour as it stands at the end, or transparent.
TEST(SixelDecoder, UnpaintedPixelsOutsideThePaintedBandsComeOutAsTheFill) {
  using Px = std::array<uint8_t, 4>;
  const Px red{255, 0, 0, 255}, black{0, 0, 0, 255}, blue{0, 0, 255, 255}, green{0, 255, 0, 255}, clear{0, 0, 0, 0};
  struct Probe {
    size_t x, y;
    Px want;
  };
  struct Case {
    const char* name;
    std::string data;
    std::vector<uint16_t> params;
    size_t width, height;
    bool opaque;
    std::vector<Probe> probes;
  };
  const Case cases[] = {
      {"raster larger than drawn", "\"1;1;20;14#1;2;100;0;0!3~", {}, 20, 14, true,
       {{0, 0, red}, {2, 5, red}, {3, 0, black}, {19, 5, black}, {0, 6, black}, {19, 13, black}}},
      {"raster larger than drawn, transparent background", "\"1;1;20;14#1;2;100;0;0!3~", {0, 1}, 20, 14, false,
       {{2, 5, red}, {3, 0, clear}, {0, 6, clear}, {19, 13, clear}}},
      {"raster smaller than drawn", "\"1;1;2;2#1;2;100;0;0!5~-@", {}, 5, 7, true,
       {{4, 5, red}, {0, 6, red}, {1, 6, black}, {4, 6, black}}},
      {"no raster", "#1;2;100;0;0!3~-!5@", {}, 5, 7, true, {{2, 0, red}, {4, 0, black}, {4, 6, red}, {3, 5, black}}},
      {"a band skipped", "#1;2;100;0;0~--~", {0, 1}, 1, 18, false, {{0, 5, red}, {0, 8, clear}, {0, 12, red}}},
      {"colours defined before drawing", "#0;2;0;0;100\"1;1;8;8#1;2;100;0;0!2~", {}, 8, 8, true,
       {{1, 0, red}, {2, 0, blue}, {7, 7, blue}}},
      {"colours defined after drawing", "\"1;1;8;8#1!2~#1;2;0;100;0#0;2;0;0;100", {}, 8, 8, true,
       {{1, 0, green}, {2, 0, blue}, {0, 6, blue}, {7, 7, blue}}},
      {"largest raster, one sixel", "\"1;1;4096;4096#1;2;100;0;0@", {}, 4096, 4096, true,
       {{0, 0, red}, {0, 1, black}, {4095, 0, black}, {4095, 4095, black}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto d = decode(c.data, c.params);
    ASSERT_TRUE(d.image) << d.error;
    const GraphicData& g = d.image->graphic;
    ASSERT_EQ(g.width, c.width);
    ASSERT_EQ(g.height, c.height);
    EXPECT_EQ(g.is_opaque, c.opaque);
    for (const Probe& p : c.probes) EXPECT_EQ(pixel(g, p.x, p.y), p.want) << p.x << "," << p.y;
  }
}

// Sizing an image is a few bytes; the canvas behind it must follow what is painted, or each such
// string fills megabytes while the terminal waits.
TEST(SixelDecoder, RasterSizeAloneMakesNoCanvas) {
  sixel::Parser p({});
  for (char c : std::string_view("\"1;1;4096;4096#1;2;100;0;0")) ASSERT_FALSE(p.put(uint8_t(c)));
  ASSERT_FALSE(p.put(uint8_t('?')));  // finishes the colour command, paints nothing
  EXPECT_EQ(p.width(), 4096u);
  EXPECT_EQ(p.canvas_entries(), 0u);
  // One sixel far down and to the right makes one band, not the rows above it.
  std::string far = "!4000?";
  for (int i = 0; i < 600; ++i) far += '-';
  far += "!4000?~";
  for (char c : far) ASSERT_FALSE(p.put(uint8_t(c)));
  EXPECT_LE(p.canvas_entries(), 6 * sixel::kMaxSide);
  EXPECT_EQ(p.index_at(4000, 3600), 1);
  EXPECT_EQ(p.index_at(3999, 3600), 0);
}

}  // namespace
}  // namespace kel
