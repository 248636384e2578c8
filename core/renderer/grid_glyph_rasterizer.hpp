// The glyph side of the surface frame builder: the font of a character in a style, shaped runs
// through a run cache, and the bitmaps a grid draws (font glyphs, underline and strikethrough
// bands, built-in sprites, cursors), each rasterised once per key into the grid's atlases.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/text/font_services.hpp"
#include "renderer/font_library.hpp"
#include "renderer/grid_renderer.hpp"
#include "renderer/snapshot_extras.hpp"
#include "vt/crosswords/extras.hpp"
#include "vt/crosswords/square.hpp"

namespace kel::renderer {

// First word of the glyph keys of bitmaps that are not font glyphs.
inline constexpr uint32_t kDecorationKey = 0xFFFFFF00;
inline constexpr uint32_t kCursorKey = 0xFFFFFE00;
inline constexpr uint32_t kSpriteKey = 0xFFFFFD00;

enum class Decoration : uint8_t { Single = 0, Double = 1, Dotted = 2, Dashed = 3, Curly = 4, Strikethrough = 5 };
enum class CursorStyle : uint8_t { Block = 0, Hollow = 1, Beam = 2, Underline = 3 };
enum class CursorLayer : uint8_t { Under = 0, Over = 1 };

// Style bits of a character's font: bold 2, italic 4 (the cell style's own flag values), and the
// presentation a selector gave a variation base.
inline constexpr uint8_t kFontBold = 2;
inline constexpr uint8_t kFontItalic = 4;
inline constexpr uint8_t kFontEmoji = 8;
inline constexpr uint8_t kFontText = 16;

struct RunCacheEntry {
  std::vector<text::ShapedGlyph> glyphs;
  uint64_t key = 0;
  float width = 0;
  // What the glyphs were shaped from: a key collision shapes anew instead of returning another
  // run's glyphs.
  uint32_t font = 0;
  uint16_t size_px = 0;
  std::vector<uint16_t> text;
};

struct ShapedRunRef {
  int16_t ascent = 0;
  float width = 0;
  const std::vector<text::ShapedGlyph>* glyphs = nullptr;
};

struct GlyphSlot {
  AtlasSlot slot;
  bool is_color = false;
};

struct Synthesis {
  bool embolden = false;
  bool slant = false;
};

class GridGlyphRasterizer {
 public:
  static constexpr size_t kBuckets = 256;
  static constexpr size_t kBucketDepth = 8;

  GridGlyphRasterizer();

  void clear_font_caches();
  // Plain ASCII in the regular style and kitty placeholders are font 0 without a lookup.
  ResolvedFont resolve_font(uint32_t cp, uint8_t style_bits, const FontLibrary& library);
  // A cell's combining marks, looked up once per cell for the three uses below; none without.
  using Marks = std::vector<char32_t>;
  static const Marks* marks_of(const SnapshotExtras& extras, Square cell);
  // kFontEmoji or kFontText when a presentation selector follows the cell's base, else 0.
  static uint8_t presentation_bits(const Marks* marks);
  // The font of a cell's text: its base character's, or, for a letter whose font lacks one of its
  // combining marks, the first font that has the letter and all its marks.
  ResolvedFont resolve_cell_font(uint32_t cp, uint8_t style_bits, const Marks* marks, const FontLibrary& library) {
    return marks == nullptr ? resolve_font(cp, style_bits, library) : resolve_marked_font(cp, style_bits, *marks, library);
  }

  // ---- the run being built ----
  void begin_run(uint32_t cp);
  void feed(uint64_t value);
  // The cell's combining marks (presentation selectors left out) into the text / into the key.
  void push_cluster_text(const Marks* marks);
  void hash_combining(const Marks* marks, uint32_t offset);
  void push_code_point(uint32_t cp);
  uint64_t finish_key(uint32_t cells, uint32_t font, uint16_t size_q);
  std::vector<uint16_t>& run_text() { return run_text_; }
  std::vector<uint32_t>& run_offsets() { return run_offsets_; }
  std::vector<uint16_t>& run_columns() { return run_columns_; }

  // The run text shaped in font `font`, from the cache when seen before; none when the font has
  // no platform object.
  std::optional<ShapedRunRef> shape_cached(uint64_t key, uint32_t font, uint16_t size_px, uint16_t size_q,
                                           const FontLibrary& library);
  // The entry of `key` moved to the most recent place in its bucket, or null.
  RunCacheEntry* run_cache_get(uint64_t key);
  Synthesis synthesis(uint32_t font, const FontLibrary& library);

  // A font glyph with its baseline `ascent` pixels below the top of a `cell_height` cell.
  std::optional<GlyphSlot> ensure_glyph_by_id(GridRenderer& grid, uint32_t font, uint16_t glyph, uint16_t size_q,
                                              uint16_t size_px, int16_t ascent, bool is_color, float cell_height,
                                              Synthesis synthesis);

  const std::array<std::vector<RunCacheEntry>, kBuckets>& buckets() const { return buckets_; }
  const std::unordered_map<std::u16string, RunCacheEntry>& cell_runs() const { return cells_; }
  // Runs shaped rather than found in the caches; font lookups asked of the library.
  uint64_t shaped_count() const { return shaped_count_; }
  uint64_t font_lookups() const { return font_lookups_; }

 private:
  const text::FontHandle* platform_font(uint32_t font, const FontLibrary& library);
  // The run being built, shaped in `handle`, as the caches keep it.
  RunCacheEntry shape_run(const text::FontHandle& handle, uint32_t font, uint16_t size_px);
  // The regular face's ascent at the size: the baseline of every font.
  int16_t ascent_of(uint64_t ascent_key, uint32_t font, const text::FontHandle& handle, uint16_t size_px,
                    const FontLibrary& library);
  // A run of one cell, from the cells' cache or shaped into it.
  std::optional<ShapedRunRef> shape_cell(uint32_t font, uint16_t size_px, uint64_t ascent_key,
                                         const FontLibrary& library);
  ResolvedFont resolve_marked_font(uint32_t cp, uint8_t style_bits, const Marks& marks, const FontLibrary& library);

  std::unordered_map<uint64_t, ResolvedFont> char_fonts_;
  // By style bits, letter and marks.
  std::unordered_map<std::u32string, ResolvedFont> cluster_fonts_;
  std::u32string cluster_key_;
  // The regular face's ascent by size_q: the baseline of every font.
  std::unordered_map<uint64_t, int16_t> ascents_;
  std::unordered_map<uint32_t, Synthesis> synthesis_;
  std::unordered_map<uint32_t, text::FontHandle> fonts_;
  std::shared_ptr<const std::vector<text::FontFeature>> features_;
  std::array<std::vector<RunCacheEntry>, kBuckets> buckets_;
  // Runs of one cell (an emoji, a letter with marks from a fallback font) by font, size and text,
  // apart from the longer runs: a flood of new words pushed them out of the buckets before they
  // came round again.
  std::unordered_map<std::u16string, RunCacheEntry> cells_;
  std::u16string cell_key_;
  std::vector<uint16_t> run_text_;
  std::vector<uint32_t> run_offsets_;
  std::vector<uint16_t> run_columns_;
  uint64_t hash_ = 0;
  uint64_t shaped_count_ = 0;
  uint64_t font_lookups_ = 0;
};

// Cuts a quad to the `w` by `h` pixels of its cells; false when nothing of it is left.
bool clip_to_cells(CellText& quad, int32_t w, int32_t h);

// Underline and strikethrough bands: coverage of width w, bearings from the cell's bottom edge.
std::optional<AtlasSlot> ensure_decoration_slot(GridRenderer& grid, Decoration kind, uint32_t w, uint32_t h,
                                                uint32_t thickness);
// The bitmap of `ensure_decoration_slot` without the atlas.
struct CoverageBitmap {
  std::vector<uint8_t> pixels;
  uint32_t width = 0, height = 0;
  int32_t bearing_x = 0, bearing_y = 0;
};
CoverageBitmap decoration_bitmap(Decoration kind, uint32_t w, uint32_t h, uint32_t thickness);
CoverageBitmap cursor_bitmap(CursorStyle style, uint32_t w, uint32_t h);

// Whether a code point is drawn as a built-in sprite in the grid.
bool is_grid_sprite(uint32_t cp);
std::optional<AtlasSlot> ensure_drawable_sprite(GridRenderer& grid, uint32_t cp, uint32_t w, uint32_t h);

// Cursor shapes as the render state reports them.
inline constexpr uint8_t kShapeBlock = 0, kShapeUnderline = 1, kShapeBeam = 2, kShapeHidden = 3;
std::optional<CursorStyle> cursor_render_style(bool visible, bool focused, bool blink_visible, bool blinking,
                                               bool preedit, uint8_t shape);
std::optional<std::pair<CursorLayer, CellText>> cursor_sprite_cell(GridRenderer& grid, CursorStyle style,
                                                                   uint16_t column, uint16_t row,
                                                                   const uint8_t color[4], uint32_t w, uint32_t h);

}  // namespace kel::renderer
