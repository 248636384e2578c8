// Short strings at free pixel positions over a frame (the input method's pre-edit text): shaped
// as one run in one font, rasterised into the renderer's own pair of atlases, queued as glyph
// instances that the back end draws last in the frame and then forgets.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/text/font_services.hpp"
#include "renderer/cpu_pixels.hpp"
#include "renderer/font_library.hpp"
#include "renderer/grid_atlas.hpp"

namespace kel::renderer {

struct TextStyle {
  std::optional<uint32_t> font;  // none: the font of the string's first character
  float size = 14.0f;            // points
  uint8_t color[4] = {255, 255, 255, 255};
  bool bold = false;
  bool italic = false;
  uint8_t style_bits() const { return uint8_t((bold ? 1 : 0) | (italic ? 2 : 0)); }
};

struct ShapedRun {
  std::vector<text::ShapedGlyph> glyphs;
  uint32_t font_id = 0;
  uint16_t size_px = 1;
  uint16_t size_q = 0;  // quarter pixels; part of glyph and cache keys
  int16_t ascent = 0;
  bool embolden = false;
  bool slant = false;
  bool color = false;  // the font draws colour glyphs
};

// One queued glyph quad (36 bytes, the layout the GPU text shader reads).
struct TextInstance {
  float pos[2] = {0, 0};  // the glyph's origin, pixels
  uint32_t glyph_pos[2] = {0, 0};
  uint32_t glyph_size[2] = {0, 0};
  int16_t bearings[2] = {0, 0};  // from pos to the bitmap's left and top edge, y down
  uint8_t color[4] = {0, 0, 0, 0};
  uint8_t atlas = ATLAS_GRAYSCALE;
  uint8_t kind = 0;
  uint8_t padding[2] = {0, 0};
};
static_assert(sizeof(TextInstance) == 36 && offsetof(TextInstance, color) == 28 && offsetof(TextInstance, atlas) == 32);

// Shaped runs by a 64-bit hash of (font, size_q, style bits, text). The inputs are kept with each
// run and compared on a hit, so a hash collision shapes anew instead of returning another
// string's glyphs.
class RunCache {
 public:
  using Hash = std::function<uint64_t(uint32_t font, uint16_t size_q, uint8_t style, std::string_view text)>;
  static uint64_t default_hash(uint32_t font, uint16_t size_q, uint8_t style, std::string_view text);

  explicit RunCache(Hash hash = default_hash) : hash_(std::move(hash)) {}
  const ShapedRun* find(uint32_t font, uint16_t size_q, uint8_t style, std::string_view text) const;
  void insert(uint32_t font, uint16_t size_q, uint8_t style, std::string_view text, ShapedRun run);
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    uint32_t font;
    uint16_t size_q;
    uint8_t style;
    std::string text;
    ShapedRun run;
  };
  Hash hash_;
  std::unordered_map<uint64_t, Entry> entries_;
};

// The text renderer's own atlases on the CPU back end; they grow but are never reset.
struct TextCpuState {
  CpuGridAtlas grayscale{1};
  CpuGridAtlas color{4};
};

class Text {
 public:
  // `scale`: device pixels per point; values below 1 and NaN count as 1.
  Text(FontLibrary library, float scale);

  void init_cpu();
  bool has_cpu_state() const { return cpu_.has_value(); }

  std::optional<ShapedRun> shape_for(std::string_view text, const TextStyle& style);
  float measure(std::string_view text, const TextStyle& style);
  // Queues the glyphs with the text box's top left at (x, y) points; the width in points.
  float draw(std::string_view text, const TextStyle& style, float x, float y);
  void render_cpu(cpu::FrameView frame) const;

  const std::vector<TextInstance>& queue() const { return queue_; }
  void clear_queue() { queue_.clear(); }
  float scale() const { return scale_; }
  // Values below 1 and NaN count as 1.
  void set_scale(float scale) { scale_ = scale >= 1.0f ? scale : 1.0f; }
  // How many runs were shaped (not found in the cache).
  uint64_t shaped_count() const { return shaped_count_; }

  const std::optional<TextCpuState>& cpu_state() const { return cpu_; }

 private:
  struct FontInfo {
    text::FontHandle handle;
    bool embolden = false, slant = false, color = false;
  };
  const FontInfo* font_info(uint32_t font_id);

  FontLibrary library_;
  float scale_;
  std::optional<TextCpuState> cpu_;
  std::vector<TextInstance> queue_;
  std::unordered_map<uint64_t, uint32_t> char_fonts_;  // (char, style bits) -> font id
  std::unordered_map<uint32_t, FontInfo> fonts_;
  std::unordered_map<uint64_t, int16_t> ascents_;  // (font id, size_q)
  RunCache runs_;
  uint64_t shaped_count_ = 0;
};

}  // namespace kel::renderer
