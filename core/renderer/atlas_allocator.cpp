#include "renderer/atlas_allocator.hpp"

#include <algorithm>
#include <limits>

namespace kel {

namespace {

uint16_t saturating_add(uint32_t a, uint32_t b) { return uint16_t(std::min<uint32_t>(a + b, 65535)); }

}  // namespace

std::optional<AtlasPosition> AtlasAllocator::allocate(uint16_t w, uint16_t h) {
  const uint16_t pw = saturating_add(w, 1), ph = saturating_add(h, 1);
  if (pw > width) return std::nullopt;

  Shelf* best = nullptr;
  float best_score = std::numeric_limits<float>::infinity();
  for (Shelf& shelf : shelves) {
    if (shelf.free_width < pw || shelf.height < ph) continue;
    const float waste = float(shelf.height - ph) / float(shelf.height);
    // An exact fit always beats a taller shelf; among equals the oldest wins.
    const float score = shelf.height == ph ? waste - 1.0f : waste;
    if (score < best_score && waste <= waste_threshold) {
      best_score = score;
      best = &shelf;
    }
  }
  if (best) {
    const AtlasPosition at{best->used_width, best->y};
    best->used_width = saturating_add(best->used_width, pw);
    best->free_width = best->free_width > pw ? uint16_t(best->free_width - pw) : 0;
    return at;
  }

  uint16_t y = 0;
  for (const Shelf& shelf : shelves) y = std::max(y, saturating_add(shelf.y, shelf.height));
  // Compared unsaturated: a shelf that would run past row 65535 must not fit a 65535-high atlas.
  if (uint32_t(y) + ph > height) return std::nullopt;
  shelves.push_back({pw, y, width > pw ? uint16_t(width - pw) : uint16_t(0), ph});
  return AtlasPosition{0, y};
}

}  // namespace kel
