/*
 * Checks the path from colour text to a finished palette: hex strings are parsed into colours, the
 * default theme is compared with such parsed texts, and a theme is expanded into an indexed list.
 * Most checks are tables of inputs and expected values, compared exactly, so rounding and
 * truncation count. The list tests build on the earlier ones, since derived dim entries come from
 * the 0.66 scaling tested on its own here. Entries the theme sets itself are copied, while derived
 * ones pass through 8-bit channels.
 */
#include <gtest/gtest.h>

#include "support/log.hpp"
#include "vt/config/colors/colors.hpp"

namespace kel {
namespace {

// Alpha is fixed at 1, so a list entry compared with this must also be opaque.
ColorArray rgb255(double r, double g, double b) {
  return {float(r / 255.0), float(g / 255.0), float(b / 255.0), 1.0f};
}

TEST(FromHex, AcceptsAndRejectsTexts) {
  struct Case {
    const char* text;
    bool normalise;
    std::optional<ColorBuilder> want;
    std::string_view error;
  };
  // Normalising divides the colour channels by 255, so 0x12 gives 18/255; without it they stay in
  // 0..255. Alpha is a fraction either way: 0x80 gives 128/255 in both rows, and a text without
  // alpha gets 1.0. A doubled or trailing # counts as a wrong size, while surrounding whitespace
  // is not trimmed but reported as a bad character.
  const Case cases[] = {
      {"#FF1261", true, ColorBuilder{1.0, 18 / 255.0, 97 / 255.0, 1.0}, {}},
      {"FF1261", false, ColorBuilder{255, 18, 97, 1.0}, {}},
      {"ff1261", false, ColorBuilder{255, 18, 97, 1.0}, {}},
      {"#FF126180", true, ColorBuilder{1.0, 18 / 255.0, 97 / 255.0, 128 / 255.0}, {}},
      {"#FF126180", false, ColorBuilder{255, 18, 97, 128 / 255.0}, {}},
      {"#FFF", true, std::nullopt, kHexInvalidSize},
      {"", true, std::nullopt, kHexInvalidSize},
      {"#FF12611", true, std::nullopt, kHexInvalidSize},
      {"##FF1261", true, std::nullopt, kHexInvalidSize},
      {"FF1261#", true, std::nullopt, kHexInvalidSize},
      {"#GG1261", true, std::nullopt, kHexInvalidCharacter},
      {" #FF1261", true, std::nullopt, kHexInvalidCharacter},
      {"#FF1261\n", true, std::nullopt, kHexInvalidCharacter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ColorBuilder::from_hex(c.text, c.normalise);
    // Both halves are compared on each row: a rejected text must give no colour, and an accepted
    // one must leave the error empty.
    EXPECT_EQ(got.color, c.want);
    EXPECT_EQ(got.error, c.error);
  }
}

TEST(Colors, DefaultsAreTheParsedHexTexts) {
  const Colors d = Colors::defaults();
  struct Case {
    const ColorArray* field;
    const char* hex;
  };
  const Case cases[] = {
      {&d.background, "#0F0D0E"},       {&d.foreground, "#FFFFFF"},   {&d.blue, "#2D9AFF"},
      {&d.green, "#2AD947"},            {&d.red, "#FF1261"},          {&d.yellow, "#FCBA28"},
      {&d.auxiliary_1, "#FFFFFF"},      {&d.cursor, "#F712FF"},       {&d.auxiliary_2, "#12D0FF"},
      {&d.black, "#393A3D"},            {&d.cyan, "#17D5DF"},         {&d.magenta, "#DD30FF"},
      {&d.auxiliary_3, "#424040"},      {&d.white, "#E7E7E7"},        {&d.light_black, "#6B6B6B"},
      {&d.light_blue, "#82B8C8"},       {&d.light_cyan, "#93D3C3"},   {&d.light_green, "#AAC474"},
      {&d.light_magenta, "#C28CB8"},    {&d.light_red, "#C55555"},    {&d.light_white, "#F8F8F8"},
      {&d.light_yellow, "#FECA88"},     {&d.selection_background, "#1C191A"},
      {&d.selection_foreground, "#44C9F0"}, {&d.auxiliary_4, "#292527"}, {&d.auxiliary_5, "#44C9F0"},
      {&d.auxiliary_6, "#44C9F0"},      {&d.auxiliary_7, "#FFFFFF"},  {&d.auxiliary_8, "#E6A003"},
      {&d.auxiliary_9, "#FFFFFF"},      {&d.auxiliary_10, "#181818"}, {&d.auxiliary_11, "#F4BF75"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(*c.field, ColorBuilder::from_hex(c.hex, true).color->to_arr());
  }
  // The double copy of the background must be 0x0F / 255 at full double precision; widening the
  // float channel would give a slightly different number and fail.
  EXPECT_EQ(d.background_f64[0], 15 / 255.0);
  EXPECT_EQ(d.background_f64[3], 1.0);
  // These entries start unset, which is what tells List::from to derive them.
  EXPECT_FALSE(d.dim_black || d.dim_red || d.dim_green || d.dim_yellow || d.dim_blue || d.dim_magenta ||
               d.dim_cyan || d.dim_white || d.dim_foreground || d.light_foreground);
}

TEST(ColorRgbMul, ScalesTruncatesAndSaturates) {
  struct Case {
    ColorRgb in;
    float factor;
    ColorRgb want;
  };
  // Fractions are dropped, not rounded: 0x39 is 57, and 57 x 0.66 = 37.62 gives 37. Doubling 200
  // stops at 255 instead of wrapping, and a negative factor ends at 0.
  const Case cases[] = {
      {{200, 100, 0}, 0.66f, {132, 66, 0}},
      {{200, 100, 0}, 2.0f, {255, 200, 0}},
      {{255, 255, 255}, 1.0f, {255, 255, 255}},
      {{10, 20, 30}, -1.0f, {0, 0, 0}},
      {{0x39, 0x3A, 0x3D}, 0.66f, {37, 38, 40}},
  };
  for (const auto& c : cases) EXPECT_EQ(mul(c.in, c.factor), c.want);
}

TEST(ColorRgbMul, LogsTheScalingAtTrace) {
  log::LogCapture capture;
  mul({200, 100, 0}, 0.66f);
  EXPECT_EQ(capture.count("Scaling ColorRgb by 0.66 from ColorRgb { r: 200, g: 100, b: 0 } to ColorRgb { r: 132, "
                          "g: 66, b: 0 }"),
            1u);
}

TEST(List, DefaultPaletteValues) {
  const List list = List::from(Colors::defaults());
  const Colors d = Colors::defaults();
  struct Case {
    size_t index;
    ColorArray want;
  };
  // Cube entries split as index - 16 = 36r + 6g + b over the levels 0, 95, 135, 175, 215, 255: 110
  // leaves 94 = 2, 3, 4, hence 135, 175, 215. Greys are 8 + 10 x (index - 232), so 244 gives 128.
  const Case cases[] = {
      {0, d.black},
      {1, d.red},
      {7, d.white},
      {8, d.light_black},
      {15, d.light_white},
      {16, rgb255(0, 0, 0)},
      {17, rgb255(0, 0, 95)},
      {21, rgb255(0, 0, 255)},
      {52, rgb255(95, 0, 0)},
      {196, rgb255(255, 0, 0)},
      {110, rgb255(135, 175, 215)},
      {231, rgb255(255, 255, 255)},
      {232, rgb255(8, 8, 8)},
      {244, rgb255(128, 128, 128)},
      {255, rgb255(238, 238, 238)},
      {256, d.foreground},
      {257, d.background},
      {258, {0, 0, 0, 0}},  // the cursor entry is never filled
      // #393A3D x 0.66, truncated per channel.
      {259, rgb255(37, 38, 40)},
      // #FF1261 x 0.66: 168.3, 11.88, 64.02.
      {260, rgb255(168, 11, 64)},
      // #E7E7E7 x 0.66 = 152.46.
      {266, rgb255(152, 152, 152)},
      {267, rgb255(255, 255, 255)},
      {268, rgb255(168, 168, 168)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(list[c.index], c.want);
  }
}

TEST(List, ExplicitThemeEntriesWinOverDerivedOnes) {
  Colors theme;
  // 0.1 x 255 is 25.5 and alpha is not 1, so this value would compare unequal if it had gone
  // through the byte-based derivation.
  theme.dim_red = ColorArray{0.1f, 0.2f, 0.3f, 0.5f};
  theme.light_foreground = ColorArray{0.9f, 0.8f, 0.7f, 1.0f};
  theme.dim_foreground = ColorArray{0.4f, 0.4f, 0.4f, 1.0f};
  const List list = List::from(theme);
  EXPECT_EQ(list[NamedColor::DimRed], *theme.dim_red);
  EXPECT_EQ(list[NamedColor::LightForeground], *theme.light_foreground);
  EXPECT_EQ(list[NamedColor::DimForeground], *theme.dim_foreground);
  // The other dim entries are still derived from their base colour.
  EXPECT_EQ(list[NamedColor::DimBlack], rgb255(37, 38, 40));
}

TEST(List, DerivedEntriesGoThroughEightBits) {
  Colors theme;
  // 0.5 x 255 = 127.5 truncates to 127; the light foreground is not brightened, only quantised.
  theme.foreground = {0.5f, 0.5f, 0.5f, 0.25f};
  // The alpha of 0.25 does not reach the derived entries, which come out opaque. Red dims as 127 x
  // 0.66 = 83.82, giving 83, and green as 255 x 0.66 = 168.3, giving 168.
  theme.red = {0.5f, 1.0f, 0.0f, 0.25f};
  const List list = List::from(theme);
  EXPECT_EQ(list[NamedColor::Foreground], theme.foreground);
  EXPECT_EQ(list[NamedColor::LightForeground], rgb255(127, 127, 127));
  EXPECT_EQ(list[NamedColor::DimForeground], rgb255(83, 83, 83));
  EXPECT_EQ(list[NamedColor::DimRed], rgb255(83, 168, 0));
}

TEST(List, OutOfRangeThemeChannelsStayInsideTheByteRange) {
  // A theme imported from a file may carry channels outside 0..1 or NaN.
  Colors theme;
  // Clamping has to come before dimming: 2.0 becomes 255 and then 168, whereas 510 x 0.66 would
  // saturate to 255. The negative channel and the NaN both become 0.
  theme.black = {-0.5f, 2.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f};
  const List list = List::from(theme);
  EXPECT_EQ(list[NamedColor::DimBlack], rgb255(0, 168, 0));
}

}  // namespace
}  // namespace kel
