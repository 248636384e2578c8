// A grid renderer draws one pane's cell grid: a background per cell and glyph quads from the
// grid's own grayscale and colour atlases. The cell and cursor bookkeeping is shared; each back
// end stores glyphs and draws in its own variant (the CPU one here).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "renderer/cpu_pixels.hpp"
#include "renderer/grid_atlas.hpp"
#include "renderer/grid_types.hpp"

namespace kel::renderer {

// A grid holds no more cells than a terminal has (2048 x 1024); sizes from the interface beyond
// that are cut, so that a bogus size neither allocates gigabytes nor leaves the grid half resized.
inline constexpr uint32_t kMaxGridRendererColumns = 2048;
inline constexpr uint32_t kMaxGridRendererRows = 1024;

// The kind of a drawing context, fixed when a renderer core is made.
enum class ContextKind : uint8_t { Gpu = 0, Cpu = 1 };

class GridRenderer {
 public:
  virtual ~GridRenderer() = default;
  GridRenderer(const GridRenderer&) = delete;
  GridRenderer& operator=(const GridRenderer&) = delete;

  ContextKind kind() const { return kind_; }
  uint32_t columns() const { return columns_; }
  uint32_t rows() const { return rows_; }

  // Sizes beyond the maxima above are cut to them.
  void resize(uint32_t columns, uint32_t rows);
  // Rows at or beyond the row count are ignored.
  void write_row(uint32_t row, std::span<const CellBg> bgs, std::span<const CellText> texts);
  void clear_row(uint32_t row);
  void set_cursor(std::span<const CellText> under, std::span<const CellText> over);

  virtual std::optional<AtlasSlot> insert_glyph(const GlyphKey& key, const GlyphBitmap& bitmap) = 0;
  virtual std::optional<AtlasSlot> insert_glyph_color(const GlyphKey& key, const GlyphBitmap& bitmap) = 0;
  virtual std::optional<AtlasSlot> lookup_glyph(const GlyphKey& key) const = 0;
  virtual std::optional<AtlasSlot> lookup_glyph_color(const GlyphKey& key) const = 0;
  // Empties both atlases (sizes and pixels stay) and asks for a full rebuild.
  virtual void clear_atlas() = 0;

  // Set at creation, by resize, by an atlas reset and on request; cleared only by done.
  void request_full_rebuild() { full_rebuild_ = true; }
  bool needs_full_rebuild() const { return full_rebuild_; }
  void mark_full_rebuild_done() { full_rebuild_ = false; }
  // Rows the next frame rewrites whatever the snapshot says of them (a frame the host held back
  // while they changed); taken, and so cleared, by that frame.
  void request_rows(std::span<const uint8_t> rows) {
    if (requested_rows_.size() < rows.size()) requested_rows_.resize(rows.size(), 0);
    for (size_t r = 0; r < rows.size(); ++r) requested_rows_[r] |= rows[r];
  }
  std::vector<uint8_t> take_requested_rows() { return std::exchange(requested_rows_, {}); }

  std::span<const CellBg> cells() const { return cells_; }
  // List 0 is the cursor's under-layer, 1..rows the grid rows, rows + 1 the over-layer.
  const std::vector<std::vector<CellText>>& text_lists() const { return texts_; }

 protected:
  GridRenderer(ContextKind kind, uint32_t columns, uint32_t rows);

  // What changed, for back ends that upload per frame slot.
  virtual void on_cells_changed(bool backgrounds, bool texts) {}
  virtual void on_cursor_changed() {}
  virtual void on_resized() {}

  // An atlas had to be emptied: every slot handed out is void.
  void atlas_was_reset();

 private:
  ContextKind kind_;
  uint32_t columns_;
  uint32_t rows_;
  std::vector<CellBg> cells_;
  std::vector<std::vector<CellText>> texts_;
  bool full_rebuild_ = true;
  std::vector<uint8_t> requested_rows_;
};

class CpuGridRenderer final : public GridRenderer {
 public:
  CpuGridRenderer(uint32_t columns, uint32_t rows);

  std::optional<AtlasSlot> insert_glyph(const GlyphKey& key, const GlyphBitmap& bitmap) override;
  std::optional<AtlasSlot> insert_glyph_color(const GlyphKey& key, const GlyphBitmap& bitmap) override;
  std::optional<AtlasSlot> lookup_glyph(const GlyphKey& key) const override;
  std::optional<AtlasSlot> lookup_glyph_color(const GlyphKey& key) const override;
  void clear_atlas() override;

  void render_bg(cpu::FrameView frame, const GridUniforms& u) const;
  void render_text(cpu::FrameView frame, const GridUniforms& u) const;

  const CpuGridAtlas& grayscale_atlas() const { return grayscale_; }
  const CpuGridAtlas& color_atlas() const { return color_; }
  // Counts atlas resets, so that a frame whose records are unchanged but whose atlas pixels were
  // rewritten under the same slots is not taken for the previous one.
  uint64_t atlas_generation() const { return atlas_generation_; }

 private:
  std::optional<AtlasSlot> insert_into(CpuGridAtlas& atlas, const GlyphKey& key, const GlyphBitmap& bitmap);

  CpuGridAtlas grayscale_{1};
  CpuGridAtlas color_{4};
  uint64_t atlas_generation_ = 0;
};

}  // namespace kel::renderer
