// The platform's font services over fontconfig, HarfBuzz and FreeType: finding faces by family
// and style, shaping, rasterising, metrics, fallback for a character and the fallback cascade,
// and fonts of extra directories. No state is kept between calls; sizes are in pixels.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/font_handle.hpp"

namespace kel::text {

struct ShapedGlyph {
  float x_offset = 0;  // from the pen; 0 for ordinary text
  float y_offset = 0;  // y up, baseline 0
  float advance = 0;   // to the next glyph's x; the last glyph's runs to the line's width
  uint32_t cluster = 0;  // byte offset (UTF-8) or code-unit index (UTF-16) of the first character
  uint16_t glyph_id = 0;
};

struct RasterizedGlyph {
  // Rows top to bottom without padding: coverage bytes, or premultiplied R, G, B, A.
  std::vector<uint8_t> data;
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t left = 0;  // of the bitmap's left edge from the pen
  int32_t top = 0;   // from the baseline up to the bitmap's top edge
  bool is_color = false;
};

struct FontMetrics {
  float ascent = 0;
  float descent = 0;  // positive below the baseline
  float leading = 0;
  float underline_position = 0;  // negative below the baseline
  float underline_thickness = 0;
  float strikeout_position = 0;
  float strikeout_thickness = 0;
  float x_height = 0;
};

// Sizes above this are clamped: a glyph bitmap at 10,000 pt would take hundreds of megabytes.
inline constexpr float kMaxFontSizePx = 1024.0f;
// A bitmap side above this is never allocated (no sane glyph at a clamped size comes near).
inline constexpr uint32_t kMaxGlyphBitmapSide = 4096;

// The face of `family` that best fits; its fontconfig face index is kept.
std::optional<FontLocation> find_font_path(const std::string& family, bool bold, bool italic,
                                           const std::optional<std::string>& style);

// The candidate faces of a query, in fontconfig's order, with duplicates removed.
struct FontCandidate {
  FontLocation location;
  std::string style_name;
};
std::vector<FontCandidate> font_candidates(const std::string& family, bool bold, bool italic,
                                           const std::optional<std::string>& style);

// UTF-8 text is shaped through the font's cache of recent texts; UTF-16 text, which callers that
// keep their own shaped runs pass, is shaped each time.
std::vector<ShapedGlyph> shape_text(const FontHandle& font, std::string_view utf8, float size);
std::vector<ShapedGlyph> shape_text_utf16(const FontHandle& font, std::span<const uint16_t> units, float size);

RasterizedGlyph rasterize_glyph(const FontHandle& font, uint16_t glyph, bool color, bool italic, bool bold,
                                float size);

FontMetrics font_metrics(const FontHandle& font, float size);

struct Strikeout {
  float position = 0;
  float thickness = 0;
};
std::optional<Strikeout> read_os2_strikeout(const FontHandle& font, float size);

// A font that covers `cp`, preferring faces like `font`; none when no installed font does.
FontHandle discover_fallback(const FontHandle& font, uint32_t cp);
// A font that covers every one of `cps` (a letter with its marks), as above.
FontHandle discover_fallback(const FontHandle& font, std::span<const uint32_t> cps);

// The faces fontconfig falls back to for `font`, in its order.
std::vector<FontLocation> default_cascade_list(const FontHandle& font);

std::optional<float> max_ascii_advance_px(const FontHandle& font, float size);

// Makes the font files under `dir` available to find_font_path and fallback.
void register_fonts_in_dir(const std::string& dir);

// Whether the file name's extension is one of the font files a directory may hold.
bool is_font_file_name(std::string_view name);

// The box arithmetic of rasterize_glyph, apart from drawing.
struct GlyphBox {
  int32_t left = 0;
  int32_t bottom = 0;  // floor(y)
  uint32_t width = 0;
  uint32_t height = 0;
};
GlyphBox glyph_bitmap_box(double x, double y, double w, double h);

// Where colour glyphs that need more than the platform draws (COLRv1 paint) go; set by the
// colour-glyph painter. It returns none to leave the glyph to the platform.
using ColorGlyphPainter =
    std::function<std::optional<RasterizedGlyph>(const FontHandle& font, uint16_t glyph, bool italic, float size)>;
void set_color_glyph_painter(ColorGlyphPainter painter);

}  // namespace kel::text
