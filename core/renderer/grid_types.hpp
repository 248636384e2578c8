// The records a grid renderer is fed with and the uniform block it draws with. Their layouts are
// fixed: the GPU back end copies them byte for byte into buffers its shaders read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace kel::renderer {

// The background of one cell: sRGB-encoded, alpha not premultiplied, alpha 0 = no background.
struct CellBg {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const CellBg&, const CellBg&) = default;
};
static_assert(sizeof(CellBg) == 4);

inline constexpr uint8_t ATLAS_GRAYSCALE = 0;
inline constexpr uint8_t ATLAS_COLOR = 1;
inline constexpr uint8_t BOOL_NO_MIN_CONTRAST = 1;
inline constexpr uint8_t BOOL_IS_CURSOR_GLYPH = 2;

// One glyph quad of a grid.
struct CellText {
  uint32_t glyph_pos[2] = {0, 0};   // left and top edge of the bitmap in its atlas
  uint32_t glyph_size[2] = {0, 0};  // bitmap width and height
  int16_t bearings[2] = {0, 0};     // x from the cell's left edge; y from its bottom edge up to the bitmap's top
  uint16_t grid_pos[2] = {0, 0};    // column, row
  uint8_t color[4] = {0, 0, 0, 0};  // r, g, b, a; sRGB-encoded, alpha not premultiplied
  uint8_t atlas = ATLAS_GRAYSCALE;
  uint8_t bools = 0;
  uint8_t padding[2] = {0, 0};  // never read, never compared

  friend bool operator==(const CellText& a, const CellText& b) {
    return std::memcmp(&a, &b, offsetof(CellText, padding)) == 0;
  }
};
static_assert(sizeof(CellText) == 32);
static_assert(offsetof(CellText, bearings) == 16 && offsetof(CellText, grid_pos) == 20 &&
              offsetof(CellText, color) == 24 && offsetof(CellText, atlas) == 28 && offsetof(CellText, bools) == 29);

// Names a glyph in an atlas; what the parts mean is the caller's.
struct GlyphKey {
  uint32_t a = 0;
  uint32_t b = 0;
  uint16_t c = 0;
  friend bool operator==(const GlyphKey&, const GlyphKey&) = default;
};

struct GlyphKeyHash {
  size_t operator()(const GlyphKey& k) const {
    uint64_t h = (uint64_t(k.a) << 32 | k.b) * 0x9E3779B97F4A7C15ull;
    h ^= (h >> 29) + k.c * 0xBF58476D1CE4E5B9ull;
    return size_t(h ^ (h >> 32));
  }
};

// Where a stored glyph lies in its atlas.
struct AtlasSlot {
  uint16_t x = 0, y = 0, width = 0, height = 0;
  int16_t bearing_x = 0, bearing_y = 0;
  uint8_t kind = 0;
  friend bool operator==(const AtlasSlot&, const AtlasSlot&) = default;
};

// A bitmap to store: coverage bytes (grayscale) or premultiplied R, G, B, A (colour), rows top to
// bottom without gaps.
struct GlyphBitmap {
  std::span<const uint8_t> pixels;
  uint16_t width = 0;
  uint16_t height = 0;
  int16_t bearing_x = 0;
  int16_t bearing_y = 0;
};

inline constexpr uint32_t PAD_EXTEND_LEFT = 1;
inline constexpr uint32_t PAD_EXTEND_RIGHT = 2;
inline constexpr uint32_t PAD_EXTEND_UP = 4;
inline constexpr uint32_t PAD_EXTEND_DOWN = 8;
inline constexpr uint32_t FLAG_DISPLAY_P3 = 1;
inline constexpr uint32_t FLAG_LINEAR_BLENDING = 2;

// The per-grid uniform block (160 bytes), handed through the renderer interface as is.
struct GridUniforms {
  float projection[16] = {};  // column by column, frame pixels (top left, y down) to clip space
  float grid_padding[4] = {};  // top, right, bottom, left
  float cursor_color[4] = {};  // text colour in the cursor cell; alpha 0 = no swap
  float cursor_bg_color[4] = {};  // background of the cursor cell; alpha 0 = none
  float cell_size[2] = {};
  uint32_t grid_size[2] = {};  // columns, rows to draw
  uint32_t cursor_pos[2] = {};  // column, row
  uint32_t pad_cursor[2] = {};
  float min_contrast = 0;  // carried, not used
  uint32_t flags = 0;      // carried, not used
  uint32_t padding_extend = 0;
  uint32_t input_colorspace = 0;
};
static_assert(sizeof(GridUniforms) == 160);
static_assert(offsetof(GridUniforms, cell_size) == 112 && offsetof(GridUniforms, min_contrast) == 144 &&
              offsetof(GridUniforms, input_colorspace) == 156);

}  // namespace kel::renderer
