// The per-terminal image store: kitty images, image numbers, placements and virtual placements
// of each screen, the image pieces of sixel and iTerm2 images with their reference counts, the
// memory account with its eviction rule, and the change queues meant for the renderer.
// Everything here is reached with the terminal's lock held.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "graphics/graphic_data.hpp"
#include "vt/ansi/kitty_graphics_protocol.hpp"
#include "vt/ansi/kitty_placement.hpp"
#include "vt/ansi/kitty_virtual.hpp"
#include "vt/ansi/lock_release.hpp"
#include "vt/ansi/sixel.hpp"

namespace kel {

// One piece of a sixel or iTerm2 image in the grid, anchored by absolute line.
struct AtlasPlacement {
  uint64_t key = 0;  // GraphicId + 2^32
  uint64_t line = 0;
  uint64_t column = 0;
  uint64_t columns = 0;
  uint64_t rows = 0;
  uint32_t source_x = 0, source_y = 0, source_width = 0, source_height = 0;
  uint32_t image_width = 0, image_height = 0;
  uint16_t cell_width = 0, cell_height = 0;

  // The part of this piece over lines l0..l1 and columns c0..c1 (exclusive ends, inside the
  // piece), showing exactly the image pixels under those cells; empty source past the image.
  AtlasPlacement slice(uint64_t l0, uint64_t l1, uint64_t c0, uint64_t c1) const;
  // True when the rectangle (absolute lines a..b, columns c..d) overlaps this piece; the parts
  // left around it (above, below, left, right; those showing no pixels dropped) are appended.
  bool subtract_rect(uint64_t a, uint64_t b, uint64_t c, uint64_t d, std::vector<AtlasPlacement>& out) const;
  bool overlaps(uint64_t a, uint64_t b, uint64_t c, uint64_t d) const {
    return line < b && a < line + rows && column < d && c < column + columns;
  }
  bool operator==(const AtlasPlacement&) const = default;
};

using KittyImages = std::unordered_map<uint32_t, StoredImage>;
using ImageNumbers = std::unordered_map<uint32_t, uint32_t>;
using KittyPlacements = CappedTable<KittyPlacement>;
using VirtualPlacements = CappedTable<VirtualPlacement>;
using AtlasKeyCounts = std::unordered_map<uint64_t, uint32_t>;

// The collections of the screen not shown.
struct KittyScreenState {
  KittyImages kitty_images;
  ImageNumbers image_numbers;
  KittyPlacements kitty_placements;
  VirtualPlacements virtual_placements;
  std::vector<AtlasPlacement> atlas_placements;
  AtlasKeyCounts atlas_key_counts;
};

// Keys of images whose textures can go, shared with whoever takes them.
struct RemovedKeys {
  std::mutex mutex;
  std::vector<uint64_t> keys;
};

// What the store hands to the renderer in one go.
struct GraphicQueues {
  std::vector<GraphicData> pending_inserts;
  std::vector<std::pair<uint32_t, GraphicData>> kitty_uploads;
  std::vector<uint64_t> removed_keys;
};

struct Graphics {
  // The bytes of every image held, kitty and pieces together, are kept below this.
  static constexpr size_t kDefaultMemoryLimit = 0x14000000;
  // Text written over an image cuts its piece into up to four; past this many pieces of one image
  // its pieces are dropped (and its bytes released), so that cutting stays linear. Nothing draws
  // these pieces, so nothing visible is lost.
  static constexpr size_t kMaxPiecesPerImage = 256;
  // Images of a few pixels each cost their records far more than their counted bytes: millions
  // of them fit under the byte limit and took gigabytes. As many as placements may show on both
  // screens are kept; past that the oldest go, an eighth at a time so the scan is rarely repeated.
  static constexpr size_t kMaxKittyImages = 2 * kMaxPlacementsPerScreen;

  enum class CandidateSource : uint8_t { PendingImage = 0, ActiveKittyImage = 1, InactiveKittyImage = 2 };

  Graphics();

  // ---- memory account ----
  void track_graphic(GraphicId id, size_t bytes);
  // True when there is (or was made) room for `required` more bytes; at least `images` kitty
  // images go whatever the bytes.
  bool evict_images(size_t required, const std::unordered_set<uint64_t>& active, size_t images = 0);

  // ---- kitty images ----
  void store_kitty_image(uint32_t image_id, std::optional<uint32_t> image_number, GraphicData image);
  const StoredImage* get_kitty_image(uint32_t image_id) const;
  bool is_kitty_uploaded(uint32_t image_id) const;
  bool queue_kitty_upload(uint32_t image_id);
  bool requeue_placed_kitty_images();
  bool release_kitty_texture(uint32_t image_id, Instant stamp);
  // The image ids shown on the current screen (placements, virtual placements, pieces).
  std::unordered_set<uint64_t> collect_active_graphic_ids() const;
  // The image id of an image number on the current screen.
  std::optional<uint32_t> image_for_number(uint32_t number) const;

  // ---- image pieces ----
  static std::vector<uint64_t> recount_atlas_keys_for(const std::vector<AtlasPlacement>& pieces,
                                                      AtlasKeyCounts& counts, RemovedKeys& removed);
  void recount_atlas_keys();
  void untrack_atlas_keys(const std::vector<uint64_t>& keys);
  // The absolute line past which no piece of the shown screen reaches. Text is nearly always
  // written below every image, and with thousands of pieces in the history a look at each
  // for every character written made printing thousands of times slower.
  uint64_t pieces_end();
  // Called whenever the shown screen's pieces change.
  void forget_pieces_end() { pieces_end_known = false; }

  // ---- screens and reset ----
  bool swap_kitty_screen_state();
  void clear_all_kitty_state();

  // ---- hand-off ----
  bool has_pending_updates() const;
  std::optional<GraphicQueues> take_queues();

  // Drops placements whose image is gone, on both screens; returns how many went.
  size_t drop_orphan_placements();
  // The current screen's images and placements as text, one per line, sorted by id: for the
  // feed tool and tests.
  std::string describe() const;
  // Appends a key to the removal list.
  void push_removed_key(uint64_t key);

  Instant now() const { return clock(); }
  void set_clock(kitty::Clock c) {
    clock = c;
    kitty_state.clock = std::move(c);
  }
  void set_memory_limit(size_t limit) {
    memory_limit = limit;
    kitty_state.max_image_bytes = limit;
  }

  // ---- fields ----
  std::vector<GraphicData> pending_inserts;
  std::vector<std::pair<uint32_t, GraphicData>> kitty_uploads;
  std::shared_ptr<RemovedKeys> removed_keys;
  KittyImages kitty_images;
  ImageNumbers image_numbers;
  VirtualPlacements virtual_placements;
  kitty::KittyGraphicsState kitty_state;
  std::unordered_map<GraphicId, Instant> last_used;
  std::unordered_map<GraphicId, size_t> sizes;
  KittyPlacements kitty_placements;
  std::vector<AtlasPlacement> atlas_placements;
  AtlasKeyCounts atlas_key_counts;
  // The colour registers of the last sixel image, for the next one; the decoder of the DCS
  // string in progress.
  std::optional<sixel::Registers> sixel_palette;
  std::optional<sixel::Parser> sixel_parser;
  KittyScreenState inactive;
  std::unordered_map<uint32_t, Instant> uploaded;
  uint64_t next_graphic_id = 0;
  size_t total_bytes = 0;
  size_t memory_limit = kDefaultMemoryLimit;
  // Cell size in pixels: text-area width / columns and height / lines, 0 when unknown.
  float cell_width = 0;
  float cell_height = 0;
  // pieces_end's answer, for this many pieces.
  bool pieces_end_known = false;
  size_t pieces_end_count = 0;
  uint64_t pieces_end_line = 0;
  uint32_t next_placement_id = 0;
  // Set by the PTY reader for its passes: image decoding goes on without the terminal's lock.
  LockRelease* lock_release = nullptr;
  kitty::Clock clock = &Instant::now;
};

}  // namespace kel
