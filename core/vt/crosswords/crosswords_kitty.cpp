// Kitty graphics on the terminal: carrying out a parsed command (store, place, delete, reply),
// the placements' anchor and cursor motion, and keeping placements in step with the screen.
#include <algorithm>
#include <array>

#include "support/log.hpp"
#include "support/utf8.hpp"
#include "vt/crosswords/crosswords.hpp"

namespace kel {

using kitty::KittyDeleteRequest;
using kitty::KittyPlacementRequest;

// Kitty commands become changes to the stored images and to two tables: overlays anchored to
// absolute lines, and virtual placements that have no position. A command enters at
// kitty_graphics, which parses it, runs the store, place or delete step and sends the reply last.
// An image has to be stored before it is placed, since placing looks it up by id. Code here that
// removes images must then call forget_missing_kitty_images, or the tables would name images that
// are gone. Queued uploads and removals leave through hand_off_graphics, which does nothing when
// none are pending and so can be called after any step.
void Crosswords::hand_off_graphics() {
  if (!graphics.has_pending_updates()) return;
  if (auto q = graphics.take_queues()) {
    emit(event::UpdateGraphics{std::make_shared<GraphicQueues>(std::move(*q))});
  }
}

// APC G: one kitty graphics command.
void Crosswords::kitty_graphics(std::string_view content) {
  log::debug("[process_apc_buffer] Kitty graphics APC detected");
  std::string_view control = content;
  std::string_view payload;
  // Only the first semicolon separates the parts; without one, everything is control data and the
  // payload stays empty.
  if (const size_t semi = content.find(';'); semi != std::string_view::npos) {
    control = content.substr(0, semi);
    payload = content.substr(semi + 1);
  }
  // The content may still carry the command letter, and an escape byte from the string terminator
  // at its end. "Ga=p,i=7" becomes "a=p,i=7".
  if (!control.empty() && control[0] == 'G') control.remove_prefix(1);
  if (!control.empty() && control.back() == '\x1b') control.remove_suffix(1);
  if (!payload.empty() && payload.back() == '\x1b') payload.remove_suffix(1);
  // The level is tested here so that the readable copy of the control data is built only when it
  // will be logged.
  if (log::threshold() <= log::Level::debug) {
    log::debug("[process_apc_buffer] Parsed Kitty params: control={}, payload_len={}", utf8::to_lossy(control),
               payload.size());
  }
  const std::array<std::string_view, 3> params{"G", control, payload};
  auto outcome = kitty::parse(params, graphics.kitty_state, graphics.lock_release);
  if (!outcome) {
    static log::Throttle flood;
    flood.warn("[process_apc_buffer] Failed to parse kitty graphics protocol");
    return;
  }
  // More chunks are to come. What has arrived stays in kitty_state, and nothing is stored or
  // answered until the command is complete.
  if (outcome->pending) {
    log::debug("[process_apc_buffer] Kitty graphics chunk accumulated");
    return;
  }
  log::debug("[process_apc_buffer] Kitty graphics parsed successfully");
  std::optional<std::string> reply = std::move(outcome->reply);
  if (outcome->image) {
    GraphicData& image = *outcome->image;
    log::debug("[process_apc_buffer] Graphic data present: id={}, {}x{}", image.id, image.width, image.height);
    const uint32_t number = outcome->image_number;
    if (outcome->placement) {
      kitty_transmit_and_display(std::move(image), *outcome->placement, number);
    } else {
      store_graphic(std::move(image), number);
    }
  } else if (outcome->placement) {
    log::debug("[process_apc_buffer] Placement request: image_id={}", outcome->placement->image_id);
    // A failed placement swaps the prepared reply for the fallback one, so success is not reported
    // for an image that does not exist.
    if (!place_graphic(*outcome->placement)) reply = std::move(outcome->fallback_reply);
  } else if (outcome->delete_request) {
    log::debug("[process_apc_buffer] Delete request");
    // The screen is redrawn only when a placement went. The queues are handed over either way,
    // because freeing image data can queue a removal even if no placement was there.
    if (delete_graphics(*outcome->delete_request) > 0) damage_full();
    hand_off_graphics();
  }
  if (reply) emit(event::WriteBack{std::move(*reply)});
}

namespace {

// Both tables are keyed by image id first: an image's placements sit together. A walk of the whole
// table per image stored made a program sending images under fresh ids twenty times slower.
template <class Table>
bool places(const Table& t, uint32_t id) {
  // Placement id 0 gives the lowest key an image can have, so the search lands on its first
  // placement or, if it has none, on a later image's. The upper 32 bits tell which: looking for
  // image 5 and landing on one of image 7 gives false.
  const auto it = t.items.lower_bound(placement_key(id, 0));
  return it != t.items.end() && it->first >> 32 == id;
}

bool shows(const KittyPlacements& t, const VirtualPlacements& v, uint32_t id) { return places(t, id) || places(v, id); }

}  // namespace

// Stores the image, and recomputes what already shows an image of this id.
bool Crosswords::store_and_refit(GraphicData image, uint32_t number) {
  const uint32_t id = uint32_t(image.id);
  // Tells whether an overlay or a virtual placement already uses this id. If none does, the tables
  // need no walk after the store, and the caller learns from the result that no redraw is due.
  const bool shown = shows(graphics.kitty_placements, graphics.virtual_placements, id);
  // Read now, because the image is moved away in the next step.
  const uint64_t w = image.width, h = image.height;
  graphics.store_kitty_image(id, number != 0 ? std::optional<uint32_t>(number) : std::nullopt, std::move(image));
  if (!shown) return false;
  const uint64_t cw = round_cell(graphics.cell_width), ch = round_cell(graphics.cell_height);
  for (auto& [key, p] : graphics.kitty_placements.items) {
    if (p.image_id == id) p.rescale(w, h, cw, ch);
  }
  for (auto& [key, v] : graphics.virtual_placements.items) {
    // An origin at or past the new size, such as x = 100 in an image now 80 wide, lies outside the
    // picture. The whole source rectangle is then cleared, not just the coordinate that is off.
    if (v.image_id == id && (v.source_x >= w || v.source_y >= h)) {
      v.source_x = v.source_y = v.source_width = v.source_height = 0;
    }
  }
  return true;
}

void Crosswords::store_graphic(GraphicData image, uint32_t number) {
  log::debug("Storing kitty graphic: id={}, {}x{}", image.id, image.width, image.height);
  const uint32_t id = uint32_t(image.id);
  // An image that nothing shows is stored without an upload; the upload is queued when it is
  // placed.
  if (store_and_refit(std::move(image), number)) {
    graphics.queue_kitty_upload(id);
    damage_full();
  }
  hand_off_graphics();
}

void Crosswords::kitty_transmit_and_display(GraphicData image, const KittyPlacementRequest& request, uint32_t number) {
  log::debug("Kitty transmit+display: id={}, {}x{}", image.id, image.width, image.height);
  const uint32_t id = uint32_t(image.id);
  // The result can be ignored, since both branches below queue the upload and damage the screen
  // themselves.
  store_and_refit(std::move(image), number);
  if (!request.unicode_placeholder) {
    place_kitty_overlay(id, request);
    return;
  }
  if (graphics.queue_kitty_upload(id)) hand_off_graphics();
  place_virtual_graphic(id, request);
}

bool Crosswords::place_graphic(const KittyPlacementRequest& request) {
  log::debug("Kitty graphics placement: image_id={}, x={}, y={}, columns={}, rows={}, virtual={}", request.image_id,
             request.source_x, request.source_y, request.columns, request.rows, request.unicode_placeholder);
  uint32_t id = request.image_id;
  // The number counts only when no id is given; with both, the id wins.
  if (id == 0 && request.image_number != 0) {
    const auto found = graphics.image_for_number(request.image_number);
    if (!found) {
      static log::Throttle flood;
      flood.warn("Attempted to place non-existent kitty graphic: number={}", request.image_number);
      return false;
    }
    id = *found;
  }
  // Checked before the two ways of placing part, so that false means nothing was changed and the
  // caller can send its fallback reply.
  if (graphics.get_kitty_image(id) == nullptr) {
    static log::Throttle flood;
    flood.warn("Attempted to place non-existent kitty graphic: id={}", id);
    return false;
  }
  if (request.unicode_placeholder) {
    if (graphics.queue_kitty_upload(id)) hand_off_graphics();
    place_virtual_graphic(id, request);
  } else {
    place_kitty_overlay(id, request);
  }
  return true;
}

// Records only the requested size and source rectangle. No extent is computed and the cursor stays
// where it is, unlike with an overlay.
void Crosswords::place_virtual_graphic(uint32_t image_id, const KittyPlacementRequest& r) {
  log::debug("Virtual placement: image_id={}, placement_id={}, columns={}, rows={}", image_id, r.placement_id,
             r.columns, r.rows);
  VirtualPlacement v;
  v.image_id = image_id;
  v.placement_id = r.placement_id;
  v.columns = r.columns;
  v.rows = r.rows;
  v.source_x = r.source_x;
  v.source_y = r.source_y;
  v.source_width = r.source_width;
  v.source_height = r.source_height;
  // Id 0 is used as it stands, so a second unnamed virtual placement of an image replaces the
  // first. A result above zero means that older entries were dropped to stay within the limit.
  if (graphics.virtual_placements.insert_or_assign(placement_key(image_id, r.placement_id), v) > 0) {
    static log::Throttle flood;
    flood.warn("Virtual placements: over {} on this screen, the oldest dropped", kMaxPlacementsPerScreen);
  }
  damage_full();
}

// Computes the size and extent of an overlay at the cursor, records it, and moves the cursor past
// it. All refusals come before the table, the cursor or the damage is touched.
void Crosswords::place_kitty_overlay(uint32_t image_id, const KittyPlacementRequest& r) {
  const StoredImage* img = graphics.get_kitty_image(image_id);
  if (img == nullptr) {
    static log::Throttle flood;
    flood.warn("place_kitty_overlay: image {} not found", image_id);
    return;
  }
  const uint64_t cw = round_cell(graphics.cell_width), ch = round_cell(graphics.cell_height);
  if (img->data.width == 0 || img->data.height == 0 || cw == 0 || ch == 0) return;
  const auto src = resolve_source_rect(r.source_x, r.source_y, r.source_width, r.source_height, img->data.width,
                                       img->data.height);
  // Without a usable source rectangle the size is zero. The placement is still recorded, with no
  // columns or rows, and the cursor then does not move.
  const auto [w, h] = src ? display_size(src->width, src->height, cw, ch, r.columns, r.rows)
                          : std::pair<uint64_t, uint64_t>{0, 0};
  // 64-bit sizes checked before anything moves: a huge c or r can neither wrap nor scroll long.
  if (w > kMaxPlacementPixels || h > kMaxPlacementPixels) return;
  uint64_t cols = 0, rows = 0;
  if (w != 0 && h != 0) {
    std::tie(cols, rows) = placement_extent(w, h, cw, ch, r.columns, r.rows, r.cell_x_offset, r.cell_y_offset);
  }
  // An unnamed overlay takes its id from a counter, so several unnamed ones of the same image can
  // stand side by side.
  const uint32_t pid = r.placement_id != 0 ? r.placement_id : kitty::next_automatic_id(graphics.next_placement_id);
  KittyPlacement p;
  // Ties the placement to the stored image's stamp, the value that is also used to release its
  // texture.
  p.version = img->stamp;
  p.column = grid.cursor.point.column;
  p.line = int64_t(grid.absolute_line(grid.cursor.point.line));
  p.image_id = image_id;
  p.placement_id = pid;
  p.source_x = r.source_x;
  p.source_y = r.source_y;
  p.source_width = r.source_width;
  p.source_height = r.source_height;
  p.columns = uint32_t(cols);
  p.rows = uint32_t(rows);
  // The requested size is kept beside the computed one, because a later rescale is passed only the
  // image and cell sizes.
  p.requested_columns = r.columns;
  p.requested_rows = r.rows;
  p.display_width = uint32_t(w);
  p.display_height = uint32_t(h);
  p.x_offset = r.cell_x_offset;
  p.y_offset = r.cell_y_offset;
  p.z_index = r.z_index;
  if (graphics.kitty_placements.insert_or_assign(placement_key(image_id, pid), p) > 0) {
    static log::Throttle flood;
    flood.warn("Kitty placements: over {} on this screen, the oldest dropped", kMaxPlacementsPerScreen);
  }
  graphics.queue_kitty_upload(image_id);
  hand_off_graphics();
  damage_full();
  // This comes last because it may scroll, and the placement must be in its table by then. The
  // values are read from the local copy, which stays valid whatever the scrolling does to the
  // table.
  if (r.cursor_movement != 1) advance_cursor_past_placement(p.column, p.columns, p.rows);
}

void Crosswords::advance_cursor_past_placement(uint64_t column, uint32_t columns, uint32_t rows) {
  if (rows == 0) return;
  Cursor& cur = grid.cursor;
  for (uint32_t k = 0; k < rows; ++k) {
    if (cur.point.line == scroll_region.end - 1) {
      scroll_up_relative(scroll_region.start, 1);
    } else if (size_t(cur.point.line) + 1 < grid.screen_lines) {
      damage_cursor_line();
      cur.point.line += 1;
      damage_cursor_line();
    }
  }
  if (cur.point.line > 0) cur.point.line -= 1;
  const uint64_t last = grid.columns == 0 ? 0 : grid.columns - 1;
  // The column is clamped to the grid: column 78 plus 5 in a grid of 80 gives 79.
  cur.point.column = Column(std::min<uint64_t>(last, column + columns));
  cur.pending_wrap = false;
}

// Forgets images that nothing on this screen shows, and what pointed at them.
void Crosswords::cleanup_unused_kitty_images() {
  const auto active = graphics.collect_active_graphic_ids();
  std::vector<std::pair<uint32_t, Instant>> removed;
  for (auto it = graphics.kitty_images.begin(); it != graphics.kitty_images.end();) {
    if (active.contains(it->first)) {
      ++it;
      continue;
    }
    // The stamp is copied before the entry is erased, as releasing the texture needs it.
    removed.emplace_back(it->first, it->second.stamp);
    // The subtraction is limited to the total, so the unsigned counter cannot wrap below zero.
    graphics.total_bytes -= std::min(graphics.total_bytes, it->second.data.byte_count());
    it = graphics.kitty_images.erase(it);
  }
  for (const auto& [id, stamp] : removed) graphics.release_kitty_texture(id, stamp);
  forget_missing_kitty_images();
}

void Crosswords::forget_missing_kitty_images() {
  // Only the shown screen's tables are walked; the parked screen has its own images and
  // placements.
  auto& g = graphics;
  std::erase_if(g.image_numbers, [&](const auto& kv) { return !g.kitty_images.contains(kv.second); });
  g.kitty_placements.erase_if([&](const KittyPlacement& p) { return !g.kitty_images.contains(p.image_id); });
  g.virtual_placements.erase_if([&](const VirtualPlacement& v) { return !g.kitty_images.contains(v.image_id); });
}

// Returns how many placements went, overlays and virtual ones together, from the sizes before and
// after. That includes those removed because their image was freed, which the specifier itself may
// not have matched.
size_t Crosswords::delete_graphics(const KittyDeleteRequest& d) {
  log::debug("Kitty graphics delete: action={}, image_id={}, x={}, y={}, z_index={}", char(d.specifier), d.image_id,
             d.x, d.y, d.z_index);
  auto& g = graphics;
  const size_t before = g.kitty_placements.size() + g.virtual_placements.size();
  // A coordinate left unset matches everything, which lets one test serve cells, columns and
  // lines. The right and bottom edges are exclusive, so a placement without rows covers no line.
  const auto covers = [](const KittyPlacement& p, std::optional<uint64_t> col, std::optional<int64_t> line) {
    const bool in_col = !col || (*col >= p.column && *col < p.column + p.columns);
    const bool in_line = !line || (*line >= p.line && *line < p.line + int64_t(p.rows));
    return in_col && in_line;
  };
  const auto abs_line = [&](int64_t screen_line) { return int64_t(grid.discarded_lines + grid.history_size()) + screen_line; };
  const auto remove_image = [&](uint32_t id, uint32_t pid) {
    // A placement id of 0 stands for all placements of the image.
    if (pid != 0) {
      g.kitty_placements.items.erase(placement_key(id, pid));
      g.virtual_placements.items.erase(placement_key(id, pid));
    } else {
      g.kitty_placements.erase_if([&](const KittyPlacement& p) { return p.image_id == id; });
      g.virtual_placements.erase_if([&](const VirtualPlacement& v) { return v.image_id == id; });
    }
  };
  // For the freeing forms of i, n and r: the ids whose image data goes too.
  std::vector<uint32_t> free_ids;
  bool free_range = false;
  uint32_t range_lo = 0, range_hi = 0;
  bool acted = true;
  switch (d.specifier) {
    // Virtual placements stay, here and in the forms that go by position or z-index, as these look
    // only at overlays.
    case 'a': g.kitty_placements.clear(); break;
    case 'c': {
      const uint64_t col = grid.cursor.point.column;
      const int64_t line = abs_line(grid.cursor.point.line);
      g.kitty_placements.erase_if([&](const KittyPlacement& p) { return covers(p, col, line); });
      break;
    }
    case 'i':
      remove_image(d.image_id, d.placement_id);
      // The image is listed even when a single placement was named: if freeing is asked for, its
      // data goes and its other placements with it.
      free_ids.push_back(d.image_id);
      break;
    case 'n': {
      // Without a number, the id field is read as the number.
      const uint32_t number = d.image_number != 0 ? d.image_number : d.image_id;
      const auto id = g.image_for_number(number);
      if (!id) {
        acted = false;
        break;
      }
      remove_image(*id, d.placement_id);
      free_ids.push_back(*id);
      break;
    }
    case 'p':
    case 'q':
      if (d.x == 0 || d.y == 0) break;
      g.kitty_placements.erase_if([&](const KittyPlacement& p) {
        return covers(p, d.x - 1, abs_line(int64_t(d.y) - 1)) && (d.specifier == 'p' || p.z_index == d.z_index);
      });
      break;
    case 'r':
      // The range takes in both ends. One that starts at zero or runs backwards deletes nothing,
      // and the flag keeps the freeing step from running too.
      if (d.x == 0 || d.x > d.y) {
        acted = false;
        break;
      }
      g.kitty_placements.erase_if([&](const KittyPlacement& p) { return p.image_id >= d.x && p.image_id <= d.y; });
      g.virtual_placements.erase_if([&](const VirtualPlacement& v) { return v.image_id >= d.x && v.image_id <= d.y; });
      free_range = true;
      range_lo = d.x;
      range_hi = d.y;
      break;
    case 'x':
      if (d.x == 0) break;
      g.kitty_placements.erase_if([&](const KittyPlacement& p) { return covers(p, d.x - 1, std::nullopt); });
      break;
    case 'y':
      if (d.y == 0) break;
      g.kitty_placements.erase_if(
          [&](const KittyPlacement& p) { return covers(p, std::nullopt, abs_line(int64_t(d.y) - 1)); });
      break;
    case 'z': g.kitty_placements.erase_if([&](const KittyPlacement& p) { return p.z_index == d.z_index; }); break;
    default:
      log::debug("Kitty graphics delete mode '{}' not implemented", char(d.specifier));
      acted = false;
      break;
  }
  // These forms name images, so freeing removes exactly those, even if they had no placement. The
  // other forms name places, and freeing there goes by what is no longer used.
  const bool by_image = d.specifier == 'i' || d.specifier == 'n' || d.specifier == 'r';
  if (d.free_data && by_image) {
    if (acted) {
      std::vector<std::pair<uint32_t, Instant>> removed;
      for (auto it = g.kitty_images.begin(); it != g.kitty_images.end();) {
        const uint32_t id = it->first;
        const bool match = free_range ? id >= range_lo && id <= range_hi
                                      : std::find(free_ids.begin(), free_ids.end(), id) != free_ids.end();
        if (!match) {
          ++it;
          continue;
        }
        removed.emplace_back(id, it->second.stamp);
        g.total_bytes -= std::min(g.total_bytes, it->second.data.byte_count());
        it = g.kitty_images.erase(it);
      }
      for (const auto& [id, stamp] : removed) g.release_kitty_texture(id, stamp);
      // Placements of a freed image that the command did not name would otherwise point at
      // nothing.
      forget_missing_kitty_images();
    }
  } else if (d.free_data && std::string_view("acpqxyz").find(char(d.specifier)) != std::string_view::npos) {
    // This sweep frees the images without a user, not only those that this command uncovered. It
    // also runs when a zero coordinate made the deletion itself do nothing.
    cleanup_unused_kitty_images();
  }
  const size_t after = g.kitty_placements.size() + g.virtual_placements.size();
  return before > after ? before - after : 0;
}

void Crosswords::expire_kitty_placements() {
  const int64_t discarded = int64_t(grid.discarded_lines);
  graphics.kitty_placements.erase_if(
      [&](const KittyPlacement& p) { return p.line + int64_t(p.rows) <= discarded; });
}

void Crosswords::rescale_kitty_placements() {
  const uint64_t cw = round_cell(graphics.cell_width), ch = round_cell(graphics.cell_height);
  // Without a known cell size nothing can be computed, so the placements keep their last extents.
  if (cw == 0 || ch == 0) return;
  const auto rescale = [&](KittyPlacements& table, const KittyImages& images) {
    for (auto& [key, p] : table.items) {
      const auto it = images.find(p.image_id);
      // An image that is not found counts as having no size.
      const uint64_t w = it == images.end() ? 0 : it->second.data.width;
      const uint64_t h = it == images.end() ? 0 : it->second.data.height;
      p.rescale(w, h, cw, ch);
    }
  };
  rescale(graphics.kitty_placements, graphics.kitty_images);
  // The parked screen is rescaled against its own images, so its placements fit the new cells when
  // it is shown again.
  rescale(graphics.inactive.kitty_placements, graphics.inactive.kitty_images);
}

}  // namespace kel
