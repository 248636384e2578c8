// A pane's renderer: the renderer core with the pane's theme, font settings and glyph caches, and
// the frame builder that turns the pane's render-state snapshot into grid rows, cursor quads and
// the pre-edit box, rewriting only the rows that changed.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "capi/bl.h"
#include "capi/render_state.hpp"
#include "renderer/brightloom.hpp"
#include "renderer/grid_glyph_rasterizer.hpp"
#include "vt/config/colors/colors.hpp"

namespace kel::renderer {

// The line metrics of font 0 at a size, as cell metrics read them.
struct LineMetrics {
  double ascent = 0, descent = 0, leading = 0;
  double advance = 0;  // widest ASCII advance (or the space's, or the size)
};

struct CellMetrics {
  float cell_width = 1, cell_height = 1, scale = 1;
  double width = 0, height = 0;  // unrounded
  double baseline_diff = 0;      // rounded minus unrounded baseline offset
  uint32_t cell_width_px = 1, cell_height_px = 1, baseline_px = 0;
};

// Font size s in points, line height factor h, scale k; without font metrics the cell is s wide
// and s high.
CellMetrics compute_cell_metrics(const std::optional<LineMetrics>& font, float s, float h, float k);
CellMetrics compute_cell_metrics(const FontLibrary& library, float s, float h, float k);

// The search-highlight colours a theme sets.
inline constexpr ColorArray kSearchMatchBg{0.85f, 0.7f, 0.2f, 1.0f};
inline constexpr ColorArray kSearchMatchFg{0.06f, 0.05f, 0.05f, 1.0f};
inline constexpr ColorArray kFocusedMatchBg{1.0f, 0.588f, 0.196f, 1.0f};
inline constexpr ColorArray kFocusedMatchFg{0.06f, 0.05f, 0.05f, 1.0f};

using Rgba8 = std::array<uint8_t, 4>;
// A float colour to bytes: clamped to 0..1, x 255, truncated.
Rgba8 to_rgba8(const ColorArray& c);

// Cell colours over the theme's palette and a frame's copy of the terminal's colour overrides.
struct HostPalette {
  const List* theme = nullptr;
  const std::array<std::optional<ColorArray>, kColorCount>* overrides = nullptr;

  ColorArray entry(size_t index) const;
  ColorArray compute_color(PackedColor color, uint16_t flags) const;
  ColorArray compute_bg_color(const ResolvedStyle& style) const;
  Rgba8 cell_bg(Square cell, const ResolvedStyle& style) const;
  Rgba8 cell_fg(Square cell, const ResolvedStyle& style) const;
};

// What the last frame did, for tests and benchmarks.
struct FrameStats {
  uint32_t rows_rewritten = 0;
  bool full_rebuild = false;
  uint32_t runs = 0;  // text runs built
  GridUniforms uniforms;
};

struct Bl {
  std::unique_ptr<FramePresenter> presenter;  // the CPU context's, over the host's callback
  std::unique_ptr<Brightloom> core;
  GridGlyphRasterizer rasterizer;
  Colors colors = Colors::defaults();
  List palette = List::from(Colors::defaults());
  ColorArray search_match_bg = kSearchMatchBg, search_match_fg = kSearchMatchFg;
  ColorArray focused_match_bg = kFocusedMatchBg, focused_match_fg = kFocusedMatchFg;
  // Fixed at creation; no operation changes them.
  uint8_t background_alpha = 255, bold_as_bright = 0, sprites_enabled = 1, alpha_override = 0,
          keep_fg_in_selection = 0;
  float padding[4] = {0, 0, 0, 0};  // top, right, bottom, left
  float font_size = 14, line_height = 1, scale = 1;
  uint32_t padding_extend = 0;
  // The highlights the last frame drew, so that a frame redraws only the rows they leave or reach.
  SnapshotSelection prev_selection;
  std::vector<bl_search_span_t> prev_spans;
  // Where the last frame cut runs at the cursor; none when it did not.
  std::optional<std::pair<size_t, size_t>> prev_cursor;
  FrameStats last_frame;

  // Reused by every frame.
  struct Scratch {
    std::vector<CellBg> bgs;
    std::vector<CellText> texts;
    std::vector<CellText> strikes;
    std::vector<std::array<uint16_t, 3>> hints;  // lo, hi, kind
    std::vector<bool> highlight_rows;
  } scratch;
};

// Builds one frame of a pane into the grid, the text renderer and the batches, and clears the
// rows' dirty flags; the entry is what the core draws.
GridFrameEntry build_surface_frame(Bl& bl, GridRenderer& grid, RenderState& state, const bl_frame_params_t& params);
// Builds and draws one frame.
void render_surface(Bl& bl, GridRenderer& grid, RenderState& state, const bl_frame_params_t& params);

}  // namespace kel::renderer
