/*
 * Accounts for the bytes of stored images, evicts old ones when room runs out, and turns changes
 * into queues that take_queues empties in one go. A kitty image enters through store_kitty_image,
 * is queued for upload once a placement needs it, and leaves by eviction, replacement or reset.
 * Its time stamp identifies one particular transmission of an id, and uploaded remembers which
 * stamp was last queued. Sixel and iTerm2 images are counted through sizes instead and stay until
 * no piece on either screen refers to their key. Both kinds share total_bytes and the list of
 * removed keys.
 */
#include "vt/ansi/graphics.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "support/log.hpp"

namespace kel {
namespace {

// Stops at zero instead of wrapping: a total of 100 less 150 gives 0. A wrapped total would look
// like a huge one and make every later store evict.
void subtract(size_t& total, size_t bytes) { total = bytes > total ? 0 : total - bytes; }

}  // namespace

Graphics::Graphics() : removed_keys(std::make_shared<RemovedKeys>()) { kitty_state.max_image_bytes = memory_limit; }

void Graphics::push_removed_key(uint64_t key) {
  std::lock_guard lock(removed_keys->mutex);
  removed_keys->keys.push_back(key);
}

// Each id must be tracked once: total_bytes grows on every call, while sizes keeps just the last
// figure, and that figure is what gets subtracted later.
void Graphics::track_graphic(GraphicId id, size_t bytes) {
  last_used[id] = now();
  sizes[id] = bytes;
  total_bytes += bytes;
  log::debug("Tracked graphic id={}, bytes={}, total_bytes={}", id, bytes, total_bytes);
}

// Ranks the candidates and takes them from the front until both the byte and the image quota are
// met. With a limit of 100, 90 held and 30 required, need is 20. The result speaks for the bytes
// alone, not for the image quota.
bool Graphics::evict_images(size_t required, const std::unordered_set<uint64_t>& active, size_t images) {
  const bool fits = total_bytes + required <= memory_limit;
  if (fits && images == 0) return true;
  const size_t need = fits ? 0 : total_bytes + required - memory_limit;
  log::debug("Graphics memory: need to evict {} bytes (current: {}, limit: {}, required: {})", need, total_bytes,
             memory_limit, required);
  struct Candidate {
    GraphicId id;
    Instant when;
    bool used;
    size_t bytes;
    CandidateSource source;
  };
  std::vector<Candidate> candidates;
  // Images still waiting in pending_inserts are offered only while no active piece shows them.
  // Those already handed over are not candidates; they leave through untrack_atlas_keys.
  for (const GraphicData& g : pending_inserts) {
    const auto it = last_used.find(g.id);
    if (it != last_used.end() && !active.contains(g.id)) {
      candidates.push_back({g.id, it->second, false, g.byte_count(), CandidateSource::PendingImage});
    }
  }
  for (const auto& [id, img] : kitty_images) {
    candidates.push_back({id, img.stamp, active.contains(id), img.data.byte_count(), CandidateSource::ActiveKittyImage});
  }
  for (const auto& [id, img] : inactive.kitty_images) {
    candidates.push_back({id, img.stamp, false, img.data.byte_count(), CandidateSource::InactiveKittyImage});
  }
  if (candidates.empty()) {
    log::debug("No candidates for eviction");
    return false;
  }
  // Images of the hidden screen go first, even if placed there, then unused ones, and images in
  // use on the shown screen last. Age decides only within a class.
  const auto cls = [](const Candidate& c) {
    if (c.source == CandidateSource::InactiveKittyImage) return 0;
    return c.used ? 2 : 1;
  };
  // The maps iterate in no fixed order: ties on the instant fall back to the id, so that the
  // choice does not depend on the hash layout.
  std::stable_sort(candidates.begin(), candidates.end(), [&](const Candidate& a, const Candidate& b) {
    if (cls(a) != cls(b)) return cls(a) < cls(b);
    if (a.when != b.when) return a.when < b.when;
    return a.id < b.id;
  });
  size_t freed = 0;
  size_t taken = 0;
  size_t images_taken = 0;
  // A pending image counts towards the bytes but not towards the image quota, which limits kitty
  // images only.
  for (const Candidate& c : candidates) {
    if (freed >= need && images_taken >= images) break;
    freed += c.bytes;
    ++taken;
    if (c.source != CandidateSource::PendingImage) ++images_taken;
    log::debug("Evicting graphic id={}, bytes={}, used={}", c.id, c.bytes, c.used);
  }
  for (size_t k = 0; k < taken; ++k) {
    const Candidate& c = candidates[k];
    const auto drop_kitty = [&](KittyImages& images, ImageNumbers& numbers) -> std::optional<Instant> {
      // Numbers pointing at the image go too, or image_for_number would return an id that no
      // longer exists.
      std::erase_if(numbers, [&](const auto& kv) { return kv.second == c.id; });
      const auto it = images.find(uint32_t(c.id));
      if (it == images.end()) return std::nullopt;
      const Instant stamp = it->second.stamp;
      images.erase(it);
      return stamp;
    };
    std::optional<Instant> released;
    switch (c.source) {
      case CandidateSource::ActiveKittyImage: released = drop_kitty(kitty_images, image_numbers); break;
      case CandidateSource::InactiveKittyImage:
        released = drop_kitty(inactive.kitty_images, inactive.image_numbers);
        break;
      case CandidateSource::PendingImage:
        std::erase_if(pending_inserts, [&](const GraphicData& g) { return g.id == c.id; });
        sizes.erase(c.id);
        break;
    }
    last_used.erase(c.id);
    if (c.source == CandidateSource::PendingImage) push_removed_key(c.id + kAtlasKeyOffset);
    // Both screens may hold the same id with different contents, and uploaded has one entry per
    // id. Passing the stamp keeps the texture if it belongs to the other screen's image.
    if (released) release_kitty_texture(uint32_t(c.id), *released);
  }
  // Must follow the removals above, since it recognises orphans by their missing image, and must
  // precede the requeue, which walks the remaining placements.
  drop_orphan_placements();
  subtract(total_bytes, freed);
  requeue_placed_kitty_images();
  log::debug("Evicted {} bytes, new total: {}", freed, total_bytes);
  return freed >= need;
}

// Each screen's placements are checked against that screen's own images: an id present on the
// other screen does not keep them.
size_t Graphics::drop_orphan_placements() {
  size_t n = 0;
  const auto orphan_in = [](const KittyImages& images) {
    return [&images](const auto& p) { return !images.contains(p.image_id); };
  };
  n += kitty_placements.erase_if(orphan_in(kitty_images));
  n += virtual_placements.erase_if(orphan_in(kitty_images));
  n += inactive.kitty_placements.erase_if(orphan_in(inactive.kitty_images));
  n += inactive.virtual_placements.erase_if(orphan_in(inactive.kitty_images));
  return n;
}

// Gives the image a stamp later than any known for its id, makes room, then inserts or replaces it
// on the shown screen. Nothing is queued for upload here; that needs queue_kitty_upload.
void Graphics::store_kitty_image(uint32_t image_id, std::optional<uint32_t> image_number, GraphicData image) {
  Instant stamp = now();
  std::optional<Instant> latest;
  const auto consider = [&](std::optional<Instant> t) {
    if (t && (!latest || *latest < *t)) latest = t;
  };
  if (const auto it = kitty_images.find(image_id); it != kitty_images.end()) consider(it->second.stamp);
  if (const auto it = inactive.kitty_images.find(image_id); it != inactive.kitty_images.end()) {
    consider(it->second.stamp);
  }
  if (const auto it = uploaded.find(image_id); it != uploaded.end()) consider(it->second);
  // Stamps are compared for equality to tell transmissions apart, so a clock that stands still or
  // steps back must not repeat one. If the latest is 500 ns and the clock also says 500, the new
  // stamp is 501.
  if (latest && !(*latest < stamp)) stamp = latest->plus_one_ns();
  image.transmit_time = stamp;
  const size_t bytes = image.byte_count();
  const size_t held = kitty_images.size() + inactive.kitty_images.size();
  // Replacing an id on the shown screen adds no record, so it needs no room in the count.
  // Otherwise, with a cap of 800 and 800 held, 801 - 800 + 100 = 101 images go, leaving 700 after
  // the insertion.
  const size_t over = kitty_images.contains(image_id) || held < kMaxKittyImages
                          ? 0
                          : held + 1 - kMaxKittyImages + kMaxKittyImages / 8;
  if (total_bytes + bytes > memory_limit || over > 0) {
    std::unordered_set<uint64_t> active;
    for (const auto& [key, p] : kitty_placements.items) active.insert(p.image_id);
    for (const auto& [key, v] : virtual_placements.items) active.insert(v.image_id);
    // The image being replaced is ranked with those in use, so others are evicted before it.
    active.insert(image_id);
    static log::Throttle flood;
    if (over > 0) flood.warn("Kitty images: {} held, dropping the oldest {}", held, over);
    evict_images(bytes, active, over);
  }
  // Looked up only after the eviction, which may have erased this very id and already subtracted
  // its bytes; an earlier iterator could dangle.
  auto it = kitty_images.find(image_id);
  if (it != kitty_images.end()) {
    subtract(total_bytes, it->second.data.byte_count());
    it->second = StoredImage{std::move(image), stamp};
  } else {
    kitty_images.emplace(image_id, StoredImage{std::move(image), stamp});
  }
  total_bytes += bytes;
  if (image_number && *image_number != 0) image_numbers[*image_number] = image_id;
}

// The pointer lasts until the entry is erased. Storing the same id again overwrites the image it
// points to.
const StoredImage* Graphics::get_kitty_image(uint32_t image_id) const {
  const auto it = kitty_images.find(image_id);
  return it == kitty_images.end() ? nullptr : &it->second;
}

std::optional<uint32_t> Graphics::image_for_number(uint32_t number) const {
  const auto it = image_numbers.find(number);
  if (it == image_numbers.end()) return std::nullopt;
  return it->second;
}

// True once this exact transmission has been queued, whether or not the queue has been taken yet.
// A retransmitted image has a new stamp and so counts as not uploaded.
bool Graphics::is_kitty_uploaded(uint32_t image_id) const {
  const StoredImage* img = get_kitty_image(image_id);
  const auto it = uploaded.find(image_id);
  return img != nullptr && it != uploaded.end() && it->second == img->stamp;
}

bool Graphics::queue_kitty_upload(uint32_t image_id) {
  if (is_kitty_uploaded(image_id)) return false;
  const StoredImage* img = get_kitty_image(image_id);
  if (img == nullptr) return false;
  // Recorded at queueing time, so that a second call before the hand-off does not queue the same
  // image twice.
  uploaded[image_id] = img->stamp;
  // The copy shares the pixel buffer: queueing costs no pixel copy.
  GraphicData copy = img->data;
  copy.transmit_time = img->stamp;
  kitty_uploads.emplace_back(image_id, std::move(copy));
  return true;
}

bool Graphics::requeue_placed_kitty_images() {
  std::vector<uint32_t> ids;
  for (const auto& [key, p] : kitty_placements.items) {
    if (!is_kitty_uploaded(p.image_id)) ids.push_back(p.image_id);
  }
  for (const auto& [key, v] : virtual_placements.items) {
    if (!is_kitty_uploaded(v.image_id)) ids.push_back(v.image_id);
  }
  // Many placements can show one image; sorting brings equal ids together for unique and fixes the
  // upload order.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  bool any = false;
  // The |= does not short-circuit, so every id is tried even after one was queued.
  for (uint32_t id : ids) any |= queue_kitty_upload(id);
  return any;
}

// Does nothing unless the queued texture came from the transmission with this stamp, so a newer
// image under the same id survives the removal of an older one.
bool Graphics::release_kitty_texture(uint32_t image_id, Instant stamp) {
  const auto it = uploaded.find(image_id);
  if (it == uploaded.end() || it->second != stamp) return false;
  uploaded.erase(it);
  // An upload not yet taken is withdrawn, or it would be handed over in the same batch as its own
  // removal.
  std::erase_if(kitty_uploads, [&](const auto& u) { return u.first == image_id; });
  push_removed_key(image_id);
  return true;
}

std::unordered_set<uint64_t> Graphics::collect_active_graphic_ids() const {
  std::unordered_set<uint64_t> ids;
  for (const AtlasPlacement& a : atlas_placements) ids.insert(a.key - kAtlasKeyOffset);
  for (const auto& [key, p] : kitty_placements.items) ids.insert(p.image_id);
  for (const auto& [key, v] : virtual_placements.items) ids.insert(v.image_id);
  return ids;
}

// Replaces counts with a fresh tally and reports the keys that vanished altogether. If A had 3
// pieces and B had 1, and a single piece of A is left, only B is gone. The memory account is not
// touched: the caller passes the result to untrack_atlas_keys.
std::vector<uint64_t> Graphics::recount_atlas_keys_for(const std::vector<AtlasPlacement>& pieces,
                                                       AtlasKeyCounts& counts, RemovedKeys& removed) {
  AtlasKeyCounts fresh;
  for (const AtlasPlacement& a : pieces) ++fresh[a.key];
  std::vector<uint64_t> gone;
  {
    std::lock_guard lock(removed.mutex);
    for (const auto& [key, n] : counts) {
      if (!fresh.contains(key)) {
        removed.keys.push_back(key);
        gone.push_back(key);
      }
    }
  }
  counts = std::move(fresh);
  return gone;
}

uint64_t Graphics::pieces_end() {
  if (!pieces_end_known || pieces_end_count != atlas_placements.size()) {
    uint64_t end = 0;
    for (const AtlasPlacement& p : atlas_placements) end = std::max(end, p.line + p.rows);
    pieces_end_line = end;
    pieces_end_count = atlas_placements.size();
    pieces_end_known = true;
  }
  return pieces_end_line;
}

// The tally is replaced before untrack_atlas_keys runs, which relies on the new counts to see that
// a key is unused.
void Graphics::recount_atlas_keys() {
  untrack_atlas_keys(recount_atlas_keys_for(atlas_placements, atlas_key_counts, *removed_keys));
}

void Graphics::untrack_atlas_keys(const std::vector<uint64_t>& keys) {
  for (uint64_t key : keys) {
    // An image with pieces left on either screen keeps its bytes in the account.
    if (atlas_key_counts.contains(key) || inactive.atlas_key_counts.contains(key)) continue;
    const GraphicId id = key < kAtlasKeyOffset ? 0 : key - kAtlasKeyOffset;
    const auto it = sizes.find(id);
    // No size means the bytes were already given back, for example by eviction, and must not be
    // subtracted again.
    if (it == sizes.end()) continue;
    subtract(total_bytes, it->second);
    sizes.erase(it);
    last_used.erase(id);
  }
}

// Only per-screen collections are exchanged; uploaded, sizes and total_bytes cover both screens.
// The cached end is dropped because both screens may have equally many pieces. Where both use the
// same id, the requeue sends the image now shown.
bool Graphics::swap_kitty_screen_state() {
  std::swap(kitty_images, inactive.kitty_images);
  std::swap(image_numbers, inactive.image_numbers);
  std::swap(kitty_placements, inactive.kitty_placements);
  std::swap(virtual_placements, inactive.virtual_placements);
  std::swap(atlas_placements, inactive.atlas_placements);
  forget_pieces_end();
  std::swap(atlas_key_counts, inactive.atlas_key_counts);
  return requeue_placed_kitty_images();
}

void Graphics::clear_all_kitty_state() {
  // Kitty images have no entry in sizes, so their bytes are subtracted from the images themselves,
  // before the maps are cleared.
  for (const auto* images : {&kitty_images, &inactive.kitty_images}) {
    for (const auto& [id, img] : *images) subtract(total_bytes, img.data.byte_count());
  }
  kitty_images.clear();
  image_numbers.clear();
  kitty_placements.clear();
  virtual_placements.clear();
  {
    std::lock_guard lock(removed_keys->mutex);
    for (const auto& [id, stamp] : uploaded) removed_keys->keys.push_back(id);
    for (const auto& [key, n] : atlas_key_counts) removed_keys->keys.push_back(key);
    for (const auto& [key, n] : inactive.atlas_key_counts) removed_keys->keys.push_back(key);
  }
  uploaded.clear();
  kitty_uploads.clear();
  atlas_placements.clear();
  forget_pieces_end();
  atlas_key_counts.clear();
  // Images in pending_inserts survive the reset along with their accounting. With 40 bytes of
  // kitty images, 35 of handed-over pieces and 25 pending, total_bytes ends at 25.
  std::unordered_set<GraphicId> pending;
  for (const GraphicData& g : pending_inserts) pending.insert(g.id);
  for (auto it = sizes.begin(); it != sizes.end();) {
    if (pending.contains(it->first)) {
      ++it;
      continue;
    }
    subtract(total_bytes, it->second);
    last_used.erase(it->first);
    it = sizes.erase(it);
  }
  // Comes last because the hidden screen's images and key counts are read above.
  inactive = KittyScreenState{};
}

bool Graphics::has_pending_updates() const {
  if (!pending_inserts.empty() || !kitty_uploads.empty()) return true;
  std::lock_guard lock(removed_keys->mutex);
  return !removed_keys->keys.empty();
}

// Swapping the keys out keeps the mutex held only briefly. Nothing is lost on the empty return,
// since it requires the taken keys to be empty too.
std::optional<GraphicQueues> Graphics::take_queues() {
  std::vector<uint64_t> keys;
  {
    std::lock_guard lock(removed_keys->mutex);
    keys.swap(removed_keys->keys);
  }
  if (keys.empty() && pending_inserts.empty() && kitty_uploads.empty()) return std::nullopt;
  GraphicQueues q;
  q.pending_inserts = std::move(pending_inserts);
  q.kitty_uploads = std::move(kitty_uploads);
  q.removed_keys = std::move(keys);
  // A vector that was moved from by assignment is valid but in an unspecified state; clearing
  // makes it surely empty.
  pending_inserts.clear();
  kitty_uploads.clear();
  return q;
}

std::string Graphics::describe() const {
  std::string out;
  std::vector<uint32_t> ids;
  for (const auto& [id, img] : kitty_images) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  for (uint32_t id : ids) {
    const GraphicData& d = kitty_images.at(id).data;
    std::string numbers;
    // The map leads from number to image, so the numbers of one image are found by scanning all of
    // it.
    for (const auto& [n, target] : image_numbers) {
      if (target == id) numbers += fmt::format(" number={}", n);
    }
    out += fmt::format("image id={}{} size={}x{} bytes={} opaque={}\n", id, numbers, d.width, d.height,
                       d.byte_count(), d.is_opaque ? 1 : 0);
  }
  for (const auto& [key, p] : kitty_placements.items) {
    out += fmt::format("placement image={} id={} column={} line={} cells={}x{} pixels={}x{} source={},{},{},{} "
                       "offset={},{} z={}\n",
                       p.image_id, p.placement_id, p.column, p.line, p.columns, p.rows, p.display_width,
                       p.display_height, p.source_x, p.source_y, p.source_width, p.source_height, p.x_offset,
                       p.y_offset, p.z_index);
  }
  for (const auto& [key, v] : virtual_placements.items) {
    out += fmt::format("virtual image={} id={} cells={}x{} source={},{},{},{}\n", v.image_id, v.placement_id,
                       v.columns, v.rows, v.source_x, v.source_y, v.source_width, v.source_height);
  }
  out += fmt::format("total_bytes={}\n", total_bytes);
  return out;
}

}  // namespace kel
