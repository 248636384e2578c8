// The glyph atlases of a grid on the CPU back end: a square pixel buffer packed by the shelf
// allocator, with a map from glyph key to slot. The growth-and-reset policy that both back ends
// share is the template at the bottom.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "renderer/atlas_allocator.hpp"
#include "renderer/grid_types.hpp"
#include "renderer/zeroed_buffer.hpp"

namespace kel::renderer {

inline constexpr uint16_t kAtlasInitialSide = 1024;
// The largest side of a CPU atlas: 4096^2 x 4 bytes = 64 MiB for colour glyphs.
inline constexpr uint16_t kCpuAtlasMaxSide = 4096;

// The slot of a bitmap about to be stored: none when its pixels are fewer than its size needs or
// the allocator refuses; a bitmap of zero width or height takes no space and keeps position 0, 0.
std::optional<AtlasSlot> place_bitmap(AtlasAllocator& allocator, const GlyphBitmap& bitmap, uint8_t bytes_per_pixel);

class CpuGridAtlas {
 public:
  CpuGridAtlas(uint8_t bytes_per_pixel, uint16_t side = kAtlasInitialSide);

  // Stores the bitmap; none when the allocator refuses or the pixels are fewer than the size
  // needs. A bitmap of zero width or height takes no space and gets the slot {0, 0, 0, 0, bearings}.
  std::optional<AtlasSlot> insert(const GlyphKey& key, const GlyphBitmap& bitmap);
  std::optional<AtlasSlot> lookup(const GlyphKey& key) const;
  // Doubles the side up to the largest; stored slots stay valid. False when already there.
  bool grow();
  // Forgets every slot; the side and the pixels stay, for later glyphs to overwrite.
  void reset();

  uint16_t side() const { return side_; }
  uint8_t bytes_per_pixel() const { return bytes_per_pixel_; }
  const uint8_t* pixels() const { return pixels_.data(); }
  size_t glyph_count() const { return map_.size(); }
  const AtlasAllocator& allocator() const { return allocator_; }

 private:
  ZeroedBuffer pixels_;
  AtlasAllocator allocator_;
  std::unordered_map<GlyphKey, AtlasSlot, GlyphKeyHash> map_;
  uint16_t side_;
  uint8_t bytes_per_pixel_;
};

// A grid's insertion: grow while that helps; when the atlas is full at its largest size, reset
// it (`on_reset` then tells the grid to rebuild every row) and try once more, growing again.
template <class Atlas, class Grow, class OnReset>
std::optional<AtlasSlot> insert_growing(Atlas& atlas, const GlyphKey& key, const GlyphBitmap& bitmap, Grow&& grow,
                                        OnReset&& on_reset) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (auto slot = atlas.insert(key, bitmap)) return slot;
    while (grow(atlas)) {
      if (auto slot = atlas.insert(key, bitmap)) return slot;
    }
    if (attempt == 0) {
      atlas.reset();
      on_reset();
    }
  }
  return std::nullopt;
}

}  // namespace kel::renderer
