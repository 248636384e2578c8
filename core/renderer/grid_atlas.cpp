/*
 * Packs glyph bitmaps into one square pixel buffer and remembers each slot by its glyph key. An
 * insertion gets a place from the allocator, copies the rows there and records the slot. Growing
 * copies the old pixels to the same x and y of a larger buffer, which is why recorded slots
 * survive it, while a reset drops the slots and leaves the pixels.
 */
#include "renderer/grid_atlas.hpp"

#include <algorithm>
#include <cstring>

namespace kel::renderer {

CpuGridAtlas::CpuGridAtlas(uint8_t bytes_per_pixel, uint16_t side)
    : pixels_(size_t(side) * side * bytes_per_pixel),
      allocator_(side, side),
      side_(side),
      bytes_per_pixel_(bytes_per_pixel) {}

std::optional<AtlasSlot> place_bitmap(AtlasAllocator& allocator, const GlyphBitmap& bitmap, uint8_t bytes_per_pixel) {
  AtlasSlot slot{0, 0, 0, 0, bitmap.bearing_x, bitmap.bearing_y, 0};
  if (bitmap.width == 0 || bitmap.height == 0) return slot;
  // A short bitmap is refused rather than read past its end.
  if (bitmap.pixels.size() < size_t(bitmap.width) * bytes_per_pixel * bitmap.height) return std::nullopt;
  const auto pos = allocator.allocate(bitmap.width, bitmap.height);
  if (!pos) return std::nullopt;
  slot.x = pos->x;
  slot.y = pos->y;
  slot.width = bitmap.width;
  slot.height = bitmap.height;
  return slot;
}

std::optional<AtlasSlot> CpuGridAtlas::insert(const GlyphKey& key, const GlyphBitmap& bitmap) {
  const auto slot = place_bitmap(allocator_, bitmap, bytes_per_pixel_);
  if (!slot) return std::nullopt;
  const size_t row_bytes = size_t(slot->width) * bytes_per_pixel_;
  for (uint32_t r = 0; r < slot->height; ++r) {
    // Bitmap rows are packed tightly, atlas rows are side_ pixels apart: in a one-byte atlas of
    // side 1024, a slot at x 3, y 2 starts at byte 2 * 1024 + 3 = 2051.
    std::memcpy(pixels_.data() + (size_t(slot->y + r) * side_ + slot->x) * bytes_per_pixel_,
                bitmap.pixels.data() + r * row_bytes, row_bytes);
  }
  map_[key] = *slot;
  return slot;
}

std::optional<AtlasSlot> CpuGridAtlas::lookup(const GlyphKey& key) const {
  const auto it = map_.find(key);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

bool CpuGridAtlas::grow() {
  const uint32_t s = allocator_.width;
  if (s == 0 || s >= kCpuAtlasMaxSide) return false;
  // Doubled in 32 bits, then capped: a side of 3000 becomes 4096, not 6000.
  const uint16_t side = uint16_t(std::min<uint32_t>(2 * s, kCpuAtlasMaxSide));
  ZeroedBuffer bigger(size_t(side) * side * bytes_per_pixel_);
  const size_t old_row = size_t(side_) * bytes_per_pixel_;
  for (uint32_t r = 0; r < side_; ++r) {
    // The row stride changes with the side, so one copy of the whole buffer would shear the
    // glyphs.
    std::memcpy(bigger.data() + size_t(r) * side * bytes_per_pixel_, pixels_.data() + r * old_row, old_row);
  }
  pixels_ = std::move(bigger);
  side_ = side;
  allocator_.width = allocator_.height = side;
  return true;
}

void CpuGridAtlas::reset() {
  allocator_.reset();
  map_.clear();
}

}  // namespace kel::renderer
