/*
 * Tests the process-wide theme and how terminal colours resolve against it. A packed RGB scheme is
 * installed through set_theme_colors, and color_to_c then turns named, indexed or direct colours
 * into a tagged struct with concrete bytes. resolve_cell_color looks first in a table of optional
 * overrides and falls back to the theme. The two sources convert floats differently, theme
 * channels by rounding and overrides by truncating. The last test replaces the theme while other
 * threads read it.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "capi/theme.hpp"

namespace kel {
namespace {

// The theme is process-wide: every test starts and ends on the defaults.
class Theme : public ::testing::Test {
 protected:
  void SetUp() override { set_theme_colors(nullptr); }
  void TearDown() override { set_theme_colors(nullptr); }
};

// The result carries the slot number beside the resolved bytes, so comparisons catch a right
// colour reported under a wrong slot. Named slots go past 255, hence the 16-bit number.
KelColor named(uint16_t n, uint8_t r, uint8_t g, uint8_t b) { return {KelColor::kNamed, n, r, g, b}; }
KelColor palette(uint16_t i, uint8_t r, uint8_t g, uint8_t b) { return {KelColor::kPalette, i, r, g, b}; }

std::array<uint8_t, kThemeRgbBytes> scheme() {
  std::array<uint8_t, kThemeRgbBytes> rgb{};
  // Colour n starts at byte 3n, so a wrong offset shows in the result: red, colour 1, is bytes 3
  // to 5 and reads 12, 16, 20. The cursor, colour 18, reads 216, 220, 224, still without wrapping.
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 4);
  rgb[0] = 255, rgb[1] = 0, rgb[2] = 0;        // black -> red
  rgb[48] = 200, rgb[49] = 100, rgb[50] = 50;  // foreground
  return rgb;
}

TEST_F(Theme, ResolvesAgainstTheSchemeThatWasSet) {
  const auto rgb = scheme();
  set_theme_colors(rgb.data());
  struct Case {
    AnsiColor in;
    KelColor want;
  };
  // These rules differ from List::from, which scales dim entries by 0.66: here DimRed keeps its
  // base colour but reports its own slot, 260. The foreground's 200 tells the two dimming rules
  // apart, as 2 x 200 / 3 gives 133 and 200 x 0.66 gives 132. A direct colour has no slot and
  // reports 0.
  const Case cases[] = {
      {AnsiColor::Named(NamedColor::Black), named(0, 255, 0, 0)},
      {AnsiColor::Indexed(0), palette(0, 255, 0, 0)},
      {AnsiColor::Named(NamedColor::Red), named(1, 12, 16, 20)},
      {AnsiColor::Indexed(15), palette(15, 180, 184, 188)},
      {AnsiColor::Named(NamedColor::Foreground), named(256, 200, 100, 50)},
      {AnsiColor::Named(NamedColor::Background), named(257, 204, 208, 212)},
      {AnsiColor::Named(NamedColor::Cursor), named(258, 216, 220, 224)},
      // Dim colours without a dim entry are the base colour itself, not darkened.
      {AnsiColor::Named(NamedColor::DimRed), named(260, 12, 16, 20)},
      {AnsiColor::Named(NamedColor::DimBlack), named(259, 255, 0, 0)},
      {AnsiColor::Named(NamedColor::LightForeground), named(267, 200, 100, 50)},
      // floor(2c/3) of the foreground.
      {AnsiColor::Named(NamedColor::DimForeground), named(268, 133, 66, 33)},
      {AnsiColor::Spec({1, 2, 3}), {KelColor::kRgb, 0, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.key());
    EXPECT_EQ(color_to_c(c.in), c.want);
  }
  const Colors t = theme_colors();
  // The double copy of the background must follow the installed scheme too; byte 51 holds 51 x 4 =
  // 204.
  EXPECT_EQ(t.background_f64[0], 204 / 255.0);
  // Entries outside the 19 colours keep their defaults.
  EXPECT_EQ(t.selection_foreground, Colors::defaults().selection_foreground);
  EXPECT_EQ(t.auxiliary_2, Colors::defaults().auxiliary_2);
}

TEST_F(Theme, CubeAndGreyIgnoreTheTheme) {
  const auto rgb = scheme();
  // The cast gives both list elements one type; a bare nullptr beside a pointer would leave the
  // loop's list type undeducible.
  for (const uint8_t* scheme_ptr : {static_cast<const uint8_t*>(nullptr), rgb.data()}) {
    set_theme_colors(scheme_ptr);
    EXPECT_EQ(color_to_c(AnsiColor::Indexed(16)), palette(16, 0, 0, 0));
    EXPECT_EQ(color_to_c(AnsiColor::Indexed(21)), palette(21, 0, 0, 255));
    EXPECT_EQ(color_to_c(AnsiColor::Indexed(110)), palette(110, 135, 175, 215));
    EXPECT_EQ(color_to_c(AnsiColor::Indexed(231)), palette(231, 255, 255, 255));
    EXPECT_EQ(color_to_c(AnsiColor::Indexed(232)), palette(232, 8, 8, 8));
    EXPECT_EQ(color_to_c(AnsiColor::Indexed(255)), palette(255, 238, 238, 238));
  }
}

TEST_F(Theme, NullRestoresTheDefaults) {
  const auto rgb = scheme();
  // A different theme goes in first, so that the null call has something to undo.
  set_theme_colors(rgb.data());
  set_theme_colors(nullptr);
  EXPECT_EQ(theme_colors(), Colors::defaults());
  // #393A3D, #FF1261, #FFFFFF, #0F0D0E, #F712FF.
  EXPECT_EQ(color_to_c(AnsiColor::Named(NamedColor::Black)), named(0, 0x39, 0x3A, 0x3D));
  EXPECT_EQ(color_to_c(AnsiColor::Indexed(1)), palette(1, 0xFF, 0x12, 0x61));
  EXPECT_EQ(color_to_c(AnsiColor::Named(NamedColor::Foreground)), named(256, 255, 255, 255));
  EXPECT_EQ(color_to_c(AnsiColor::Named(NamedColor::Background)), named(257, 0x0F, 0x0D, 0x0E));
  EXPECT_EQ(color_to_c(AnsiColor::Named(NamedColor::Cursor)), named(258, 0xF7, 0x12, 0xFF));
  // 2 x 255 / 3 = 170, not the 168 that List::from derives for the same white foreground.
  EXPECT_EQ(color_to_c(AnsiColor::Named(NamedColor::DimForeground)), named(268, 170, 170, 170));
}

TEST(ColorConversion, ThemeRoundsButOverridesTruncate) {
  struct Case {
    float channel;
    uint8_t rounded;
    uint8_t truncated;
  };
  // 0.5 x 255 = 127.5 is the row that separates the two conversions: 128 rounded, 127 truncated.
  // Channels outside 0..1 are clamped, and NaN becomes 0 in both.
  const Case cases[] = {
      {0.5f, 128, 127}, {0.0f, 0, 0}, {1.0f, 255, 255}, {-0.3f, 0, 0},
      {1.7f, 255, 255}, {0.2f, 51, 51}, {std::nanf(""), 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channel);
    EXPECT_EQ(round_channel(c.channel), c.rounded);
    std::array<std::optional<ColorArray>, kColorCount> overrides{};
    overrides[4] = ColorArray{c.channel, c.channel, c.channel, 1.0f};
    EXPECT_EQ(resolve_cell_color(AnsiColor::Indexed(4), overrides), palette(4, c.truncated, c.truncated, c.truncated));
  }
  // Red sits in the low byte and blue in the high one: 0.5 rounds to 0x80, green is 0xFF, blue 0.
  // The alpha of 0.3 leaves no trace.
  EXPECT_EQ(arr_rgb({0.5f, 1.0f, 0.0f, 0.3f}), 0x00FF80u);
}

TEST_F(Theme, OverridesComeFirst) {
  std::array<std::optional<ColorArray>, kColorCount> overrides{};
  overrides[1] = ColorArray{1.0f, 0.0f, 0.0f, 1.0f};
  overrides[size_t(NamedColor::Foreground)] = ColorArray{0.0f, 0.5f, 1.0f, 1.0f};
  // Cube entries ignore the theme but can still be overridden; 0.1 x 255 = 25.5 truncates to 25.
  overrides[200] = ColorArray{0.1f, 0.1f, 0.1f, 1.0f};
  // Palette 1 and named Red share the override slot 1.
  EXPECT_EQ(resolve_cell_color(AnsiColor::Indexed(1), overrides), palette(1, 255, 0, 0));
  EXPECT_EQ(resolve_cell_color(AnsiColor::Named(NamedColor::Red), overrides), named(1, 255, 0, 0));
  EXPECT_EQ(resolve_cell_color(AnsiColor::Named(NamedColor::Foreground), overrides), named(256, 0, 127, 255));
  EXPECT_EQ(resolve_cell_color(AnsiColor::Indexed(200), overrides), palette(200, 25, 25, 25));
  // Without an override: the theme.
  EXPECT_EQ(resolve_cell_color(AnsiColor::Indexed(2), overrides), color_to_c(AnsiColor::Indexed(2)));
  // The override table has a slot for the background, but it is empty here, so the theme decides.
  EXPECT_EQ(resolve_cell_color(AnsiColor::Named(NamedColor::Background), overrides),
            color_to_c(AnsiColor::Named(NamedColor::Background)));
  // Direct colours never look at overrides.
  EXPECT_EQ(resolve_cell_color(AnsiColor::Spec({9, 8, 7}), overrides), (KelColor{KelColor::kRgb, 0, 9, 8, 7}));
}

TEST_F(Theme, ReadersSeeWholeThemesWhileItIsReplaced) {
  // Two schemes whose red and green channels of the foreground always move together.
  std::array<uint8_t, kThemeRgbBytes> a{}, b{};
  a[48] = a[49] = 10;
  b[48] = b[49] = 240;
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        KelColor c = color_to_c(AnsiColor::Named(NamedColor::Foreground));
        Colors t = theme_colors();
        // The two reads may see different themes, so c is never compared with t; just the channels
        // within one read have to agree.
        if (c.r != c.g || t.foreground[0] != t.foreground[1]) torn.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 2000; ++i) set_theme_colors(i % 2 ? a.data() : b.data());
  stop = true;
  // Joining comes before the count is read, so no reader can still add to it, and before the
  // locals the threads hold by reference go away.
  for (auto& r : readers) r.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace kel
