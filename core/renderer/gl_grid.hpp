// The GPU variant of the grid renderer: glyph atlases held in GL textures, and per frame slot a
// cell texture (each cell's background and in-cell glyph), a text buffer and a cursor buffer,
// each uploaded only when it changed for that slot.
//
// A glyph that lies inside its cell box is packed into the cell texture and drawn by one pass,
// a quad per row over the cells that draw something: a software rasteriser shades and sets up
// every vertex on the calling thread, which for one quad per glyph cost a full grid about 3 ms of
// the main thread. The rest
// (glyphs reaching outside their cell, a cell's third glyph, glyphs under the reach of an earlier
// one, colour glyphs) stay quads drawn after the pass, so the order of overlapping glyphs is kept. Each
// quad record is stored for its four corners and drawn by index rather than as an instance. A
// cell's second glyph inside its box (a letter over its underline) is drawn right after the pass,
// blended over it, by the glyph points the pass uses for cells without a background.
// When the frame allows, the cell pass also draws the backgrounds, so that each pixel is shaded
// once; the rows of a cursor drawn under the text keep the separate passes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "renderer/atlas_allocator.hpp"
#include "renderer/gl_device.hpp"
#include "renderer/grid_renderer.hpp"

namespace kel::renderer {

namespace gl {
struct Pipelines;
}

// The largest side a GPU atlas grows to, unless the device allows less.
inline constexpr uint16_t kGpuAtlasMaxSide = 8192;
inline constexpr int kFrameSlots = 3;

class GlGlyphAtlas {
 public:
  GlGlyphAtlas(std::shared_ptr<gl::Device> device, gl::TextureFormat format, uint16_t side = kAtlasInitialSide);

  std::optional<AtlasSlot> insert(const GlyphKey& key, const GlyphBitmap& bitmap);
  std::optional<AtlasSlot> lookup(const GlyphKey& key) const;
  // Doubles the side (4096 and above go to 8192) by copying into a new texture; refuses at the
  // largest side, which is also kept within the device's texture limit.
  bool grow();
  void reset();

  uint16_t side() const { return side_; }
  gl::TextureFormat format() const { return format_; }
  uint16_t max_side() const { return max_side_; }
  const gl::Texture& texture() const { return texture_; }
  size_t glyph_count() const { return map_.size(); }

 private:
  std::shared_ptr<gl::Device> device_;
  gl::TextureFormat format_;
  gl::Texture texture_;
  AtlasAllocator allocator_;
  std::unordered_map<GlyphKey, AtlasSlot, GlyphKeyHash> map_;
  uint16_t side_;
  uint16_t max_side_;
};

class GlGridRenderer final : public GridRenderer {
 public:
  GlGridRenderer(std::shared_ptr<gl::Device> device, std::shared_ptr<const gl::Pipelines> pipelines,
                 uint32_t columns, uint32_t rows);

  std::optional<AtlasSlot> insert_glyph(const GlyphKey& key, const GlyphBitmap& bitmap) override;
  std::optional<AtlasSlot> insert_glyph_color(const GlyphKey& key, const GlyphBitmap& bitmap) override;
  std::optional<AtlasSlot> lookup_glyph(const GlyphKey& key) const override;
  std::optional<AtlasSlot> lookup_glyph_color(const GlyphKey& key) const override;
  void clear_atlas() override;

  // Draw into the bound drawable; `slot` is the frame slot 0..2. With `text_follows` the
  // backgrounds wait for render_text of the same slot, next with nothing drawn between, which
  // draws them in its cell pass; `cleared_to` is then the opaque colour the drawable holds
  // wherever the frame draws (as stored, 8 bits a channel), if it is known.
  void render_bg(int slot, const GridUniforms& u, bool text_follows = false,
                 std::optional<std::array<float, 4>> cleared_to = std::nullopt);
  void render_text(int slot, const GridUniforms& u);

  const GlGlyphAtlas& grayscale_atlas() const { return grayscale_; }
  const std::optional<GlGlyphAtlas>& color_atlas() const { return color_; }
  // Records in a slot's text buffer.
  uint32_t text_capacity(int slot) const { return slots_[slot].text_capacity; }
  // How the last frame split the rows' glyphs: packed into cells, or drawn as quads.
  uint32_t in_cell_glyphs() const { return in_cell_count_; }
  // Cells' second glyphs drawn over the cell pass.
  size_t over_glyphs() const { return over_glyphs_.size(); }
  size_t quad_glyphs() const { return quads_.size(); }
  uint32_t cursor_counts(int slot, bool over) const { return over ? slots_[slot].over : slots_[slot].under; }
  // Uploads into the per-slot buffers and textures (cells, text, cursor) since creation.
  uint64_t slot_uploads() const { return slot_uploads_; }
  uint64_t text_draws() const { return text_draws_; }
  // Cell passes that drew the backgrounds too.
  uint64_t combined_passes() const { return combined_passes_; }

 protected:
  void on_cells_changed(bool backgrounds, bool texts) override;
  void on_cursor_changed() override;
  void on_resized() override;

 private:
  // Four words per cell: grayscale atlas x | y << 13 | flags << 26 | the ninth bits of width,
  // height, bearing x and bearing y from bit 28; the low bytes of those four; the glyph's colour;
  // the background. Colours r | g << 8 | b << 16 | a << 24. Width 0 = no glyph.
  using CellGlyph = std::array<uint32_t, 4>;
  // A cell's record with the column | row << 16 of the cell in place of its background.
  using GlyphQuad = std::array<uint32_t, 4>;
  struct Slot {
    gl::Texture glyphs;
    gl::Buffer text;
    gl::Buffer cursor;
    gl::Buffer uniforms;
    gl::Buffer indices;  // two triangles over each record's four corners, for the capacity
    // the grid's uniform block as this slot last drew with it
    std::optional<GridUniforms> uniforms_sent;
    uint32_t text_capacity = 0;
    uint32_t text_count = 0;
    uint32_t under = 0, over = 0;
    uint32_t glyph_rows_from = 0, glyph_rows_to = 0;  // rows of the cell texture to upload
    bool quads_dirty = true, cursor_dirty = true;
    // The rows' spans the cell pass draws, as last uploaded: two triangles each, in pixels.
    gl::Buffer spans;
    std::vector<std::array<float, 2>> spans_sent;
    uint32_t span_capacity = 0;
    // The cell pass's glyphs on the pane's own background as last uploaded: the points, then the
    // quads' four corners each; then the same for the cells' second glyphs; and two triangles over
    // each quad's corners for their capacity.
    gl::Buffer glyph_quads, glyph_indices;
    std::vector<GlyphQuad> glyph_quads_sent;
    uint32_t glyph_points = 0, glyph_records = 0, over_points = 0;
    uint32_t glyph_capacity = 0, glyph_quad_capacity = 0;
  };
  void make_slot_storage();
  // Splits the rows' glyphs between the cell pass and the quads for this cell size, puts the
  // backgrounds beside them, and marks what changed for every slot.
  void split_glyphs(float cell_w, float cell_h);
  // Brings the slot's cell texture up to date for the frame.
  void prepare_cells(Slot& slot, const GridUniforms& u);
  // The cell pass shades only the runs of cells with a background (and the padding beside an
  // edge cell) and the boxes of the other cells' glyphs, not the whole drawable: a software
  // driver pays for every pixel, and text leaves most of a cell blank.
  void prepare_spans(Slot& slot, const GridUniforms& u);
  std::optional<AtlasSlot> insert_into(GlGlyphAtlas& atlas, const GlyphKey& key, const GlyphBitmap& bitmap);
  void bind_uniforms(Slot& slot, const GridUniforms& u);
  void bind_atlases();
  // The drawable's pixel rows the background pass covers, the cursor's cell counted or not;
  // none when no background shows.
  std::optional<std::pair<int, int>> background_pixels(const Slot& slot, const GridUniforms& u, bool cursor) const;
  // Each draws over the drawable's pixel rows [top, bottom) within the scissor as it stands.
  void draw_backgrounds(Slot& slot, const GridUniforms& u, int top, int bottom);
  void draw_cell_pass(Slot& slot, const GridUniforms& u, bool backgrounds, int top, int bottom);

  std::shared_ptr<gl::Device> device_;
  std::shared_ptr<const gl::Pipelines> pipelines_;
  GlGlyphAtlas grayscale_;
  std::optional<GlGlyphAtlas> color_;
  std::array<Slot, kFrameSlots> slots_;
  std::vector<CellText> staging_;
  std::vector<uint8_t> trimmed_;
  std::vector<CellGlyph> cell_glyphs_, next_cell_glyphs_;
  std::vector<CellText> quads_, next_quads_;
  std::vector<uint8_t> reached_;  // cells an earlier quad may draw into, or with a second glyph
  // Per reached cell, the box around the quads that reach it (left, top, right, bottom pixels).
  using ReachBox = std::array<float, 4>;
  std::vector<ReachBox> reach_boxes_;
  uint32_t in_cell_count_ = 0;
  uint32_t in_cell_first_ = 0, in_cell_end_ = 0;  // rows holding the cell pass's glyphs
  uint32_t bg_first_ = 0, bg_end_ = 0;  // rows [first, end) with a background that shows
  // A row's run of cells with a background.
  struct Segment {
    uint32_t row = 0, first = 0, end = 0;
  };
  std::vector<Segment> segments_;
  std::vector<std::array<float, 2>> span_staging_;
  // The cell pass's glyphs in cells without a background of their own, and the cells' second
  // glyphs, each in row order.
  std::vector<GlyphQuad> plain_glyphs_, over_glyphs_;
  std::vector<GlyphQuad> glyph_staging_, glyph_quad_staging_;
  bool cells_changed_ = true;
  bool bg_deferred_ = false;
  std::optional<std::array<float, 4>> cleared_to_;
  float split_cell_[2] = {0, 0};
  uint64_t slot_uploads_ = 0;
  uint64_t text_draws_ = 0;
  uint64_t combined_passes_ = 0;
};

}  // namespace kel::renderer
