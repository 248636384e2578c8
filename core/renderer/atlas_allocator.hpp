// Packs glyph bitmaps into the horizontal shelves of a square atlas. Knows nothing of pixels:
// the owner copies each bitmap to the position it gets, and grows or clears the atlas when a
// request is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace kel {

struct Shelf {
  uint16_t used_width;  // also the x of the next rectangle on the shelf
  uint16_t y;
  uint16_t free_width;
  uint16_t height;  // the padded height of the rectangle that opened it
};

struct AtlasPosition {
  uint16_t x;
  uint16_t y;
  bool operator==(const AtlasPosition&) const = default;
};

class AtlasAllocator {
 public:
  // Every atlas of the renderer accepts a shelf that wastes at most a tenth of its height.
  static constexpr float kWasteThreshold = 0.1f;

  AtlasAllocator(uint16_t width, uint16_t height) : width(width), height(height) {}

  // Where a width x height bitmap goes, keeping one free column right of it and one free row
  // below; nothing when it does not fit. A refused call changes nothing.
  std::optional<AtlasPosition> allocate(uint16_t width, uint16_t height);

  // Forgets every placement; the size and threshold stay.
  void reset() { shelves.clear(); }

  // Oldest first. An owner that grew its atlas sets width and height; shelves opened before keep
  // their free width and so never reach into the new columns.
  std::vector<Shelf> shelves;
  float waste_threshold = kWasteThreshold;
  uint16_t width;
  uint16_t height;
};

}  // namespace kel
