// Kitty placements: one stored image (or a rectangle of it) put on the grid at an anchor cell,
// with its extent in cells and pixels; and the pixel geometry the renderer draws.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <utility>

#include "graphics/graphic_data.hpp"

namespace kel {

// Display sizes above this many pixels in either direction are not placed.
inline constexpr uint64_t kMaxPlacementPixels = 4096;
// Placements (and, apart, virtual placements) kept per screen: a program repeating tiny puts
// would otherwise grow the table without end, and every frame walks it. The oldest goes first.
inline constexpr size_t kMaxPlacementsPerScreen = 4096;

// (image id, placement id) as one ordered key: the placements of an image are adjacent.
constexpr uint64_t placement_key(uint32_t image_id, uint32_t placement_id) {
  return uint64_t(image_id) << 32 | placement_id;
}

struct StoredImage {
  GraphicData data;
  Instant stamp;
};

struct KittyPlacement {
  Instant version;
  uint64_t column = 0;
  int64_t line = 0;  // absolute line of the top row
  uint32_t image_id = 0;
  uint32_t placement_id = 0;
  uint32_t source_x = 0, source_y = 0, source_width = 0, source_height = 0;
  uint32_t columns = 0, rows = 0;
  uint32_t requested_columns = 0, requested_rows = 0;
  uint32_t display_width = 0, display_height = 0;
  uint32_t x_offset = 0, y_offset = 0;
  int32_t z_index = 0;
  uint64_t order = 0;  // insertion order, for the cap

  // Recomputes display size and extent for an image of `iw` x `ih` and a rounded cell size.
  void rescale(uint64_t iw, uint64_t ih, uint64_t cell_w, uint64_t cell_h);
};

struct SourceRect {
  uint64_t x = 0, y = 0, width = 0, height = 0;
  constexpr bool operator==(const SourceRect&) const = default;
};
// The shown part of a W x H image for a requested rectangle (0 width/height: to the edge).
std::optional<SourceRect> resolve_source_rect(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint64_t iw,
                                              uint64_t ih);

// The drawn size in pixels (64-bit: a huge c or r cannot wrap below the cap).
std::pair<uint64_t, uint64_t> display_size(uint64_t sw, uint64_t sh, uint64_t cw, uint64_t ch, uint64_t c, uint64_t r);
// The extent in cells of a drawn size with its in-cell offsets.
std::pair<uint64_t, uint64_t> placement_extent(uint64_t width, uint64_t height, uint64_t cw, uint64_t ch, uint64_t c,
                                               uint64_t r, uint64_t x_offset, uint64_t y_offset);
// Rounded to the nearest whole pixel, halves away from zero.
uint64_t round_cell(float v);

struct KittyOverlayGeometry {
  float left = 0, top = 0, right = 0, bottom = 0;  // source, fractions of the image
  float x = 0, y = 0, width = 0, height = 0;       // destination, pixels
};

struct KittyView {
  uint64_t top_line = 0;        // absolute line of the top screen line
  uint64_t display_offset = 0;  // lines the view is scrolled back
  uint64_t screen_lines = 0;
  float cell_width = 0, cell_height = 0;
  float origin_x = 0, origin_y = 0;
};

std::optional<KittyOverlayGeometry> kitty_overlay_geometry(const KittyPlacement& p, uint64_t iw, uint64_t ih,
                                                           const KittyView& view);

// A keyed table that keeps at most `cap` entries, dropping the oldest insertion when full.
// Removals elsewhere leave stale marks in the order queue; they are skipped and compacted.
template <class T>
class CappedTable {
 public:
  std::map<uint64_t, T> items;

  // Returns the number of entries dropped to make room.
  size_t insert_or_assign(uint64_t key, T value, size_t cap = kMaxPlacementsPerScreen) {
    size_t dropped = 0;
    if (!items.contains(key)) {
      while (items.size() >= cap && !order_.empty()) {
        const auto [serial, old] = order_.front();
        order_.pop_front();
        auto it = items.find(old);
        if (it != items.end() && it->second.order == serial) {
          items.erase(it);
          ++dropped;
        }
      }
    }
    value.order = ++serial_;
    order_.emplace_back(value.order, key);
    items.insert_or_assign(key, std::move(value));
    if (order_.size() > 2 * cap + 64) compact();
    return dropped;
  }
  template <class Pred>
  size_t erase_if(Pred pred) {
    return std::erase_if(items, [&](const auto& kv) { return pred(kv.second); });
  }
  size_t size() const { return items.size(); }
  bool empty() const { return items.empty(); }
  void clear() {
    items.clear();
    order_.clear();
  }

 private:
  void compact() {
    std::deque<std::pair<uint64_t, uint64_t>> fresh;
    for (const auto& [serial, key] : order_) {
      auto it = items.find(key);
      if (it != items.end() && it->second.order == serial) fresh.emplace_back(serial, key);
    }
    order_ = std::move(fresh);
  }
  std::deque<std::pair<uint64_t, uint64_t>> order_;
  uint64_t serial_ = 0;
};

}  // namespace kel
