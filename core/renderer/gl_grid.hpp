// The GPU variant of the grid renderer: glyph atlases held in GL textures, and per frame slot a
// cell-colour texture, a text buffer and a cursor buffer, each uploaded only when its dirty flag
// for that slot is set. Each glyph record is stored for the four corners of its quad and drawn
// by index rather than as an instance: a software rasteriser runs its vertex pipeline once per
// instance, which cost a full grid about a millisecond more of the main thread.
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

  // Draw into the bound drawable; `slot` is the frame slot 0..2.
  void render_bg(int slot, const GridUniforms& u);
  void render_text(int slot, const GridUniforms& u);

  const GlGlyphAtlas& grayscale_atlas() const { return grayscale_; }
  const std::optional<GlGlyphAtlas>& color_atlas() const { return color_; }
  // Records in a slot's text buffer.
  uint32_t text_capacity(int slot) const { return slots_[slot].text_capacity; }
  uint32_t cursor_counts(int slot, bool over) const { return over ? slots_[slot].over : slots_[slot].under; }
  // Uploads into the per-slot buffers and textures (cells, text, cursor) since creation.
  uint64_t slot_uploads() const { return slot_uploads_; }
  uint64_t text_draws() const { return text_draws_; }

 protected:
  void on_cells_changed(bool backgrounds, bool texts) override;
  void on_cursor_changed() override;
  void on_resized() override;

 private:
  struct Slot {
    gl::Texture cells;
    gl::Buffer text;
    gl::Buffer cursor;
    gl::Buffer uniforms;
    gl::Buffer indices;  // two triangles over each record's four corners, for the capacity  // the grid's uniform block as this slot last drew with it
    std::optional<GridUniforms> uniforms_sent;
    uint32_t text_capacity = 0;
    uint32_t text_count = 0;
    uint32_t under = 0, over = 0;
    bool bg_dirty = true, text_dirty = true, cursor_dirty = true;
  };
  void make_slot_storage();
  std::optional<AtlasSlot> insert_into(GlGlyphAtlas& atlas, const GlyphKey& key, const GlyphBitmap& bitmap);
  void bind_uniforms(Slot& slot, const GridUniforms& u);

  std::shared_ptr<gl::Device> device_;
  std::shared_ptr<const gl::Pipelines> pipelines_;
  GlGlyphAtlas grayscale_;
  std::optional<GlGlyphAtlas> color_;
  std::array<Slot, kFrameSlots> slots_;
  std::vector<CellText> staging_;
  uint64_t slot_uploads_ = 0;
  uint64_t text_draws_ = 0;
};

}  // namespace kel::renderer
