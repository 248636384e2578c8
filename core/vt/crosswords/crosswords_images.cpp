// Sixel and iTerm2 images in the grid (their pieces follow the text: written or erased cells cut
// them, scrolled regions move them, the history's end drops them), the sixel DCS string, the
// graphics attributes report and the custom-glyph protocol.
#include <algorithm>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>

#include "graphics/glyph_registry.hpp"
#include "support/log.hpp"
#include "vt/ansi/glyph_protocol.hpp"
#include "vt/ansi/iterm2_image.hpp"
#include "vt/ansi/sixel.hpp"
#include "vt/crosswords/crosswords.hpp"

namespace kel {
namespace {

// Images live here as rectangular pieces anchored to absolute lines, which count discarded and
// history lines and so keep naming the same text as it scrolls into history. Writes, region
// scrolls and line remaps rebuild the piece list, and a count of pieces per key tells when an
// image has none left, so that its key can be queued as removed and untracked. Sixel and iTerm2
// data both end in insert_graphic, which makes room, moves the cursor, cuts what the new image
// covers and queues the pixels. Whoever changes the list must also forget the cached end of the
// pieces and keep the counts in step.
constexpr uint64_t kAllColumns = UINT64_MAX;

// Pieces of one grid: the shown screen's in the store, the other screen's parked beside it.
struct PieceList {
  std::vector<AtlasPlacement>& pieces;
  AtlasKeyCounts& counts;
};

// The choice goes by address, so the grid must be one of the terminal's own two and not a copy.
// The result holds references: writing through it changes the stored list and counts.
PieceList pieces_of(Crosswords& t, const Grid& g) {
  Graphics& s = t.graphics;
  if (&g == &t.grid) return {s.atlas_placements, s.atlas_key_counts};
  return {s.inactive.atlas_placements, s.inactive.atlas_key_counts};
}

// Drops every piece of an image cut into more pieces than the cap allows.
void drop_fragmented(std::vector<AtlasPlacement>& pieces) {
  // No single image can exceed the cap unless the whole list does, so the usual short list is not
  // counted at all.
  if (pieces.size() <= Graphics::kMaxPiecesPerImage) return;
  // Counted afresh, because the list passed in may not match the stored counts yet.
  AtlasKeyCounts counts;
  for (const AtlasPlacement& p : pieces) ++counts[p.key];
  std::erase_if(counts, [](const auto& kv) { return kv.second <= Graphics::kMaxPiecesPerImage; });
  if (counts.empty()) return;
  for (const auto& [key, n] : counts) {
    static log::Throttle flood;
    flood.warn("Image {} was cut into more than {} pieces; dropping it", key - kAtlasKeyOffset,
               Graphics::kMaxPiecesPerImage);
  }
  std::erase_if(pieces, [&](const AtlasPlacement& p) { return counts.contains(p.key); });
}

// Item 2 with status 0 and the values 800 and 600 gives "ESC [ ? 2 ; 0 ; 800 ; 600 S" without the
// spaces. With no values the reply ends right after the status.
std::string generate_response(uint16_t item, uint16_t status, std::initializer_list<size_t> values) {
  std::string out = fmt::format("\x1b[?{};{}", item, status);
  for (size_t v : values) out += fmt::format(";{}", v);
  out += 'S';
  return out;
}

}  // namespace

// ---- pieces ----

bool Crosswords::holds_images(const Grid& g) const {
  const bool active = &g == &grid;
  const auto& pieces = active ? graphics.atlas_placements : graphics.inactive.atlas_placements;
  const auto& placements = active ? graphics.kitty_placements : graphics.inactive.kitty_placements;
  // Kitty placements count as well as pieces, but virtual placements are not looked at.
  return !pieces.empty() || !placements.empty();
}

// Takes over a rebuilt list for the shown screen when the caller has not kept track of which keys
// changed. The cap is applied first, so that the recount sees the final list and the keys of
// dropped images are settled with the rest. Callers that know the cut keys use commit_cut_pieces,
// which avoids the recount.
void Crosswords::commit_pieces(std::vector<AtlasPlacement> pieces) {
  drop_fragmented(pieces);
  graphics.atlas_placements = std::move(pieces);
  graphics.forget_pieces_end();
  graphics.untrack_atlas_keys(
      Graphics::recount_atlas_keys_for(graphics.atlas_placements, graphics.atlas_key_counts, *graphics.removed_keys));
  hand_off_graphics();
}

// Cuts a rectangle of screen cells out of the shown screen's pieces; both ends are exclusive. The
// screen lines are turned into absolute ones first, since that is how pieces are stored.
void Crosswords::clip_atlas_rect(Line line_start, Line line_end, Column column_start, Column column_end) {
  if (graphics.atlas_placements.empty()) return;
  const uint64_t a = grid.absolute_line(line_start), b = grid.absolute_line(line_end);
  // The pieces end above this line, so text written below all images costs no walk through the
  // list.
  if (a >= graphics.pieces_end()) return;
  const auto& pieces = graphics.atlas_placements;
  // Most writes cut nothing: the pieces are copied only once one is cut.
  const auto first = std::find_if(pieces.begin(), pieces.end(), [&](const AtlasPlacement& p) {
    return p.overlaps(a, b, column_start, column_end);
  });
  if (first == pieces.end()) return;
  std::vector<AtlasPlacement> out;
  // A rectangle cut from the middle of a piece leaves up to four pieces, three more than before.
  out.reserve(pieces.size() + 3);
  // The search has shown that the pieces before the first hit are untouched, so they are copied as
  // they are.
  out.insert(out.end(), pieces.begin(), first);
  // Only the keys of the pieces cut change their counts: counting every piece again made each
  // character written over an image cost a pass over the whole history's pieces.
  AtlasKeyCounts& counts = graphics.atlas_key_counts;
  std::vector<uint64_t> cut;
  for (auto it = first; it != pieces.end(); ++it) {
    const size_t before = out.size();
    // The leftovers are appended to the output by the call itself. False means that nothing was
    // cut and the piece has to be kept whole here.
    if (!it->subtract_rect(a, b, column_start, column_end, out)) {
      out.push_back(*it);
      continue;
    }
    uint32_t& n = counts[it->key];
    // The cut piece goes and its leftovers take its place: a count of 5 with three leftovers
    // becomes 7, and a lone piece that is fully covered goes from 1 to 0. The zero stays in the
    // table until commit_cut_pieces settles it.
    n = n - 1 + uint32_t(out.size() - before);
    cut.push_back(it->key);
  }
  commit_cut_pieces(std::move(out), cut);
}

// Expects counts that already match the pieces passed in, and looks only at the keys in the cut
// list. A key that has reached zero or passed the cap leaves the counts and is queued as removed;
// one over the cap also loses its remaining pieces.
void Crosswords::commit_cut_pieces(std::vector<AtlasPlacement> pieces, const std::vector<uint64_t>& cut) {
  AtlasKeyCounts& counts = graphics.atlas_key_counts;
  std::vector<uint64_t> gone;
  std::unordered_set<uint64_t> fragmented;
  for (uint64_t key : cut) {
    const auto it = counts.find(key);
    // A key is listed once for each of its pieces that was cut. Once it is erased, the repeats
    // stop here, so it is queued as removed a single time.
    if (it == counts.end()) continue;
    if (it->second > Graphics::kMaxPiecesPerImage) {
      static log::Throttle flood;
      flood.warn("Image {} was cut into more than {} pieces; dropping it", key - kAtlasKeyOffset,
                 Graphics::kMaxPiecesPerImage);
      fragmented.insert(key);
    }
    if (it->second == 0 || it->second > Graphics::kMaxPiecesPerImage) {
      counts.erase(it);
      gone.push_back(key);
    }
  }
  // The pieces of all images over the cap go in one pass, and only when there is such an image.
  if (!fragmented.empty()) {
    std::erase_if(pieces, [&](const AtlasPlacement& p) { return fragmented.contains(p.key); });
  }
  graphics.atlas_placements = std::move(pieces);
  graphics.forget_pieces_end();
  for (uint64_t key : gone) graphics.push_removed_key(key);
  graphics.untrack_atlas_keys(gone);
  hand_off_graphics();
}

void Crosswords::shift_atlas_placements_in_region(LineRange region, int64_t delta) {
  if (graphics.atlas_placements.empty()) return;
  const int64_t top = int64_t(grid.absolute_line(region.start)), bottom = int64_t(grid.absolute_line(region.end));
  if (uint64_t(top) >= graphics.pieces_end()) return;
  std::vector<AtlasPlacement> out;
  out.reserve(graphics.atlas_placements.size());
  bool changed = false;
  for (const AtlasPlacement& p : graphics.atlas_placements) {
    const int64_t line = int64_t(p.line), end = int64_t(p.line + p.rows);
    if (!(line < bottom && end > top)) {
      out.push_back(p);
      continue;
    }
    changed = true;
    // The region spans the full width, so cutting it out over all columns leaves just the rows
    // above and below it.
    p.subtract_rect(uint64_t(top), uint64_t(bottom), 0, kAllColumns, out);
    const int64_t inner_top = std::max(line, top), inner_bottom = std::min(end, bottom);
    // These are the bounds after the move, clamped to the region. Taking delta off again gives the
    // rows of the old piece to slice.
    const int64_t new_top = std::max(inner_top + delta, top), new_bottom = std::min(inner_bottom + delta, bottom);
    // An empty span means that the whole inner part has left the region, and nothing is added for
    // it.
    if (new_top < new_bottom) {
      AtlasPlacement moved =
          p.slice(uint64_t(new_top - delta), uint64_t(new_bottom - delta), p.column, p.column + p.columns);
      moved.line = uint64_t(new_top);
      out.push_back(moved);
    }
  }
  if (changed) commit_pieces(std::move(out));
}

void Crosswords::keep_pieces_below(uint64_t edge, size_t n) {
  if (graphics.atlas_placements.empty() || edge >= graphics.pieces_end()) return;
  std::vector<AtlasPlacement> out;
  out.reserve(graphics.atlas_placements.size() + 1);
  bool changed = false;
  for (const AtlasPlacement& p : graphics.atlas_placements) {
    const uint64_t end = p.line + p.rows;
    if (end <= edge) {
      out.push_back(p);
    } else if (p.line >= edge) {
      out.push_back(p);
      out.back().line += n;
      changed = true;
    } else {
      const uint64_t right = p.column + p.columns;
      out.push_back(p.slice(p.line, edge, p.column, right));
      AtlasPlacement lower = p.slice(edge, end, p.column, right);
      // The slice still carries its old line, so its anchor is set to the far side of the gap.
      lower.line = edge + n;
      out.push_back(lower);
      changed = true;
    }
  }
  if (changed) commit_pieces(std::move(out));
}

void Crosswords::expire_atlas_pieces() {
  const uint64_t discarded = grid.discarded_lines;
  // Each line scrolled off drops a piece or two: their keys are counted down, not every key
  // counted again, which made a history full of small images quadratic to scroll.
  AtlasKeyCounts& counts = graphics.atlas_key_counts;
  std::vector<uint64_t> gone;
  const size_t dropped = std::erase_if(graphics.atlas_placements, [&](const AtlasPlacement& p) {
    if (p.line + p.rows > discarded) return false;
    // The test also counts down, which works because erase_if asks about each piece exactly once.
    // A key whose count reaches zero is erased here and reported after the walk.
    if (const auto it = counts.find(p.key); it != counts.end() && --it->second == 0) {
      counts.erase(it);
      gone.push_back(p.key);
    }
    return true;
  });
  if (dropped == 0) return;
  graphics.forget_pieces_end();
  for (uint64_t key : gone) graphics.push_removed_key(key);
  graphics.untrack_atlas_keys(gone);
  hand_off_graphics();
}

// Moves the pieces and kitty placements of either grid after its lines were renumbered. The table
// is indexed by the old absolute line less remap_base; an entry gives the new line counted from
// discarded_lines, and a negative one means that the line is gone. Pieces of which no row survives
// are left out, and the recount then settles their keys.
void Crosswords::follow_line_remap(const Grid& g, const std::vector<int32_t>& remap) {
  follow_line_remap_kitty(g, remap);
  PieceList list = pieces_of(*this, g);
  std::vector<AtlasPlacement> out;
  out.reserve(list.pieces.size());
  for (const AtlasPlacement& p : list.pieces) {
    // The piece now starts where the first of its rows that survived went.
    for (uint64_t k = 0; k < p.rows; ++k) {
      const uint64_t line = p.line + k;
      // Lines outside the table have no new place and are treated like dropped ones. The first
      // comparison also keeps the unsigned subtraction from wrapping.
      if (line < g.remap_base || line - g.remap_base >= remap.size()) continue;
      const int32_t to = remap[line - g.remap_base];
      if (to < 0) continue;
      AtlasPlacement moved = p.slice(line, p.line + p.rows, p.column, p.column + p.columns);
      moved.line = g.discarded_lines + uint64_t(to);
      out.push_back(moved);
      break;
    }
  }
  list.pieces = std::move(out);
  graphics.forget_pieces_end();
  graphics.untrack_atlas_keys(Graphics::recount_atlas_keys_for(list.pieces, list.counts, *graphics.removed_keys));
  hand_off_graphics();
}

// A placement keeps its top where its first surviving row went; one whose rows all went goes too.
void Crosswords::follow_line_remap_kitty(const Grid& g, const std::vector<int32_t>& remap) {
  KittyPlacements& placements = &g == &grid ? graphics.kitty_placements : graphics.inactive.kitty_placements;
  for (auto it = placements.items.begin(); it != placements.items.end();) {
    KittyPlacement& p = it->second;
    std::optional<int64_t> line;
    // A placement without rows is looked up as if it had one, so it still follows its line.
    for (int64_t k = 0; k < std::max<int64_t>(p.rows, 1) && !line; ++k) {
      const int64_t old = p.line + k;
      if (old < int64_t(g.remap_base) || uint64_t(old) - g.remap_base >= remap.size()) continue;
      const int32_t to = remap[size_t(uint64_t(old) - g.remap_base)];
      if (to >= 0) line = int64_t(g.discarded_lines) + to - k;
    }
    if (line) {
      p.line = *line;
      ++it;
    } else {
      it = placements.items.erase(it);
    }
  }
}

// Only the parked screen's pieces go; its kitty placements stay. The keys are read from the
// counts, so they have to be gathered before those are cleared.
void Crosswords::drop_parked_alt_pieces() {
  KittyScreenState& parked = graphics.inactive;
  if (parked.atlas_placements.empty()) return;
  std::vector<uint64_t> keys;
  for (const auto& [key, n] : parked.atlas_key_counts) {
    keys.push_back(key);
    graphics.push_removed_key(key);
  }
  parked.atlas_placements.clear();
  parked.atlas_key_counts.clear();
  graphics.untrack_atlas_keys(keys);
  hand_off_graphics();
}

// Shared last step of sixel and iTerm2 images. The size checks come before an id is taken, so a
// refused image leaves the cursor and the pieces alone. A cursor_movement of 1 puts the cursor
// back where it was, 2 moves it to the right of the image, and without a value the terminal mode
// decides.
void Crosswords::insert_graphic(GraphicData graphic, std::optional<sixel::Registers> palette,
                                std::optional<uint8_t> cursor_movement) {
  log::debug("insert_graphic called: id={}, {}x{}, format={}, cursor_movement={}", graphic.id, graphic.width,
             graphic.height, graphic.color_type == ColorType::Rgba ? "Rgba" : "Rgb",
             cursor_movement ? fmt::format("Some({})", *cursor_movement) : std::string("None"));
  const size_t cw = size_t(graphics.cell_width), ch = size_t(graphics.cell_height);
  if (cw == 0 || ch == 0) return;
  // Without private registers the palette carries over to the next sixel, where start_sixel picks
  // it up. It is kept before the size checks, so an image refused for its size still passes it on.
  if (palette && !has(TerminalMode::SixelPrivateColorRegisters)) graphics.sixel_palette = std::move(palette);

  const auto [dw, dh] = graphic.compute_display_dimensions(cw, ch, columns() * cw, screen_lines() * ch);
  if (dw > sixel::kMaxSide || dh > sixel::kMaxSide) {
    log::debug("insert_graphic: display dimensions too large {}x{}, max is {}", dw, dh, sixel::kMaxSide);
    return;
  }
  if (dw == 0 || dh == 0) {
    log::debug("insert_graphic: zero width or height, aborting");
    return;
  }
  const size_t bytes = graphic.byte_count();
  log::debug("insert_graphic: image needs {} bytes, current total: {}/{}", bytes, graphics.total_bytes,
             graphics.memory_limit);
  if (graphics.total_bytes + bytes > graphics.memory_limit) {
    // The ids in use are handed to the eviction along with the bytes needed. When it fails, that
    // is only logged and the insertion goes on.
    const auto active = graphics.collect_active_graphic_ids();
    log::debug("insert_graphic: {} images currently in use in grid, need eviction", active.size());
    if (!graphics.evict_images(bytes, active)) {
      static log::Throttle flood;
      flood.warn("Failed to evict enough images for {} bytes, image may not display", bytes);
    }
  }
  const GraphicId id = ++graphics.next_graphic_id;
  log::debug("insert_graphic: assigned new id {}", id);
  graphics.track_graphic(id, bytes);

  Cursor& cur = grid.cursor;
  const Point remembered = cur.point;
  const bool display_mode = has(TerminalMode::SixelDisplay);
  const Point anchor = display_mode ? Point{0, 0} : remembered;
  // Taken before the loop below, which may scroll and leave the cursor's screen line pointing at
  // other text.
  const uint64_t anchor_line = grid.absolute_line(anchor.line);
  // Partly covered cells count as whole ones: a height of 50 pixels in cells of 20 takes (50 + 19)
  // / 20 = 3 rows.
  const size_t rows = (dh + ch - 1) / ch, image_columns = (dw + cw - 1) / cw;

  if (!display_mode) {
    for (size_t k = 0; k < rows; ++k) {
      damage_cursor_line();
      // The cursor ends on the image's last row, not below it. At 50 pixels and cells of 20 the
      // steps for k = 0 and 1 move down and k = 2 does not, as 40 is not below 30. The comparison
      // is signed because an image lower than one cell makes the right side negative.
      if (int64_t(k * ch) >= int64_t(dh) - int64_t(ch)) continue;
      const Line below = cur.point.line + 1;
      if (below == scroll_region.end) {
        scroll_up_relative(scroll_region.start, 1);
      } else if (below < Line(screen_lines())) {
        damage_cursor_line();
        cur.point.line = below;
        damage_cursor_line();
      }
    }
  } else {
    // In display mode the image sits at the top left and the cursor does not move, so the lines it
    // covers are damaged directly.
    damage.damage_lines(0, std::min(rows, screen_lines()));
  }

  if (cursor_movement == 1) {
    cur.point = remembered;
  } else if (!display_mode) {
    const bool right = cursor_movement == 2 || (!cursor_movement && has(TerminalMode::SixelCursorRight));
    // An image that reaches the right edge leaves the cursor on the last column.
    cur.point.column = right ? Column(std::min<size_t>(remembered.column + image_columns, columns() - 1))
                             : remembered.column;
    cur.pending_wrap = false;
  }

  const AtlasPlacement added{id + kAtlasKeyOffset, anchor_line, anchor.column, image_columns, rows, 0, 0,
                             uint32_t(dw), uint32_t(dh), uint32_t(dw), uint32_t(dh), uint16_t(cw), uint16_t(ch)};
  std::vector<AtlasPlacement>& pieces = graphics.atlas_placements;
  const uint64_t bottom = anchor_line + rows, right = anchor.column + image_columns;
  const bool covers_any =
      anchor_line < graphics.pieces_end() && std::any_of(pieces.begin(), pieces.end(), [&](const AtlasPlacement& p) {
        return p.overlaps(anchor_line, bottom, anchor.column, right);
      });
  if (!covers_any) {
    // Nothing is cut: the counts only gain the new key. Counting every piece again for each
    // image made a stream of small images quadratic.
    pieces.push_back(added);
    ++graphics.atlas_key_counts[added.key];
  } else {
    // The new image replaces what lies under it: older pieces are cut around its rectangle before
    // it is added. The recount then takes in the new key as well.
    std::vector<AtlasPlacement> out;
    out.reserve(pieces.size() + 4);
    for (const AtlasPlacement& p : pieces) {
      if (!p.subtract_rect(anchor_line, bottom, anchor.column, right, out)) out.push_back(p);
    }
    out.push_back(added);
    pieces = std::move(out);
    graphics.untrack_atlas_keys(
        Graphics::recount_atlas_keys_for(pieces, graphics.atlas_key_counts, *graphics.removed_keys));
  }
  graphics.forget_pieces_end();

  log::debug("insert_graphic: adding to pending queue, graphic_id={}, final size={}x{}", id, dw, dh);
  graphic.id = id;
  graphic.display_width = dw;
  graphic.display_height = dh;
  graphics.pending_inserts.push_back(std::move(graphic));
  log::debug("insert_graphic: sending graphics updates");
  hand_off_graphics();
}

// ---- sixel ----

void Crosswords::start_sixel(std::span<const uint16_t> params) {
  std::optional<sixel::Registers> kept = std::move(graphics.sixel_palette);
  // An optional that was moved from still holds a value, so it is emptied explicitly; otherwise a
  // moved-out palette could be handed to a later image.
  graphics.sixel_palette.reset();
  graphics.sixel_parser.emplace(params, std::move(kept));
}

// False means that no sixel is open. A byte that causes a parse error still counts as taken, but
// it closes the parser, so the bytes after it get false and the image is dropped.
bool Crosswords::sixel_put(uint8_t byte) {
  if (!graphics.sixel_parser) return false;
  if (auto error = graphics.sixel_parser->put(byte)) {
    static log::Throttle flood;
    flood.warn("Failed to parse Sixel data: {}", error->message());
    graphics.sixel_parser.reset();
  }
  return true;
}

bool Crosswords::sixel_finish() {
  if (!graphics.sixel_parser) return false;
  // The parser leaves the shared state before it finishes, so the work run through LockRelease
  // touches only local values. The outcome is used after that call has returned.
  sixel::Parser parser = std::move(*graphics.sixel_parser);
  graphics.sixel_parser.reset();
  std::optional<std::variant<sixel::Image, sixel::Error>> finished;
  LockRelease::run(graphics.lock_release, [&] { finished = std::move(parser).finish(); });
  auto& result = *finished;
  if (auto* image = std::get_if<sixel::Image>(&result)) {
    insert_graphic(std::move(image->graphic), std::move(image->registers), std::nullopt);
  } else {
    static log::Throttle flood;
    flood.warn("Failed to parse Sixel data: {}", std::get<sixel::Error>(result).message());
  }
  return true;
}

// With the kept palette gone, the next sixel starts without registers from an earlier one.
void Crosswords::discard_shared_sixel_registers() { graphics.sixel_palette.reset(); }

// XTSMGRAPHICS: nothing can be changed; the limits answered are the sixel decoder's.
void Crosswords::graphics_attribute(uint16_t item, uint16_t action) {
  std::string reply;
  // Status 0 comes with the values. Status 3 answers the actions 2 and 3 on a known item, 2
  // answers other actions, and 1 answers an unknown item.
  if (item == 1) {
    if (action == 1 || action == 4) {
      reply = generate_response(1, 0, {sixel::kMaxColorRegisters});
    } else {
      reply = generate_response(1, action == 2 || action == 3 ? 3 : 2, {});
    }
  } else if (item == 2) {
    if (action == 1) {
      using Format = std::function<std::string(uint16_t, uint16_t, uint16_t, uint16_t)>;
      // The current size is not known here, so the event carries a function that builds the reply
      // from it. It captures nothing, so one shared instance serves all queries. The early return
      // skips the reply at the end, which would be empty.
      static const auto format = std::make_shared<Format>([](uint16_t, uint16_t, uint16_t width, uint16_t height) {
        return generate_response(2, 0, {std::min<size_t>(width, sixel::kMaxSide), std::min<size_t>(height, sixel::kMaxSide)});
      });
      emit(event::TextAreaSizeQuery{format});
      return;
    }
    if (action == 4) {
      reply = generate_response(2, 0, {sixel::kMaxSide, sixel::kMaxSide});
    } else {
      reply = generate_response(2, action == 2 || action == 3 ? 3 : 2, {});
    }
  } else {
    reply = generate_response(item, 1, {});
  }
  emit(event::WriteBack{std::move(reply)});
}

// ---- iTerm2 ----

void Crosswords::insert_iterm2_image(std::span<const std::string_view> params) {
  const size_t cw = size_t(graphics.cell_width), ch = size_t(graphics.cell_height);
  const iterm2_image_protocol::Area area{cw, ch, columns() * cw, screen_lines() * ch};
  std::optional<iterm2_image_protocol::Result> r;
  // The parse gets its input and the pixel area as local values and writes to a local result; the
  // terminal's own state changes only afterwards, in insert_graphic.
  LockRelease::run(graphics.lock_release, [&] { r = iterm2_image_protocol::parse(params, area); });
  if (r) insert_graphic(std::move(r->image), std::nullopt, r->cursor_movement);
}

// ---- custom glyphs ----

void Crosswords::glyph_protocol(std::string_view payload) {
  using namespace glyph_protocol;
  Request request = parse(payload);
  // Errors are reported in each reply mode but None, while success is reported only under All.
  const auto refuse = [&](uint32_t cp, Reason reason, ReplyMode reply) {
    if (reply != ReplyMode::None) emit(event::WriteBack{format_register_error(cp, reason)});
  };
  std::visit(
      [&](auto& r) {
        using T = std::decay_t<decltype(r)>;
        // A malformed request gets no reply, only a throttled log line.
        if constexpr (std::is_same_v<T, Malformed>) {
          static log::Throttle flood;
          flood.warn("[glyph_protocol] malformed APC: {}", r.message);
        } else if constexpr (std::is_same_v<T, RegisterError>) {
          refuse(r.cp, r.reason, r.reply);
        } else if constexpr (std::is_same_v<T, ClearError>) {
          emit(event::WriteBack{format_clear_error_out_of_namespace()});
        } else if constexpr (std::is_same_v<T, Support>) {
          static constexpr std::string_view kFormats[] = {"glyf", "colrv0", "colrv1"};
          emit(event::WriteBack{format_support_response(kFormats)});
        } else if constexpr (std::is_same_v<T, Query>) {
          emit(event::GlyphQuery{r.cp});
        } else if constexpr (std::is_same_v<T, Clear>) {
          // Without a registry there is nothing to clear or redraw, yet the request is still
          // answered as done.
          if (glyph_registry) {
            if (r.cp) {
              glyph_registry->clear_one(*r.cp);
            } else {
              glyph_registry->clear_all();
            }
            damage_full();
          }
          emit(event::WriteBack{format_clear_ok(r.cp)});
        } else if constexpr (std::is_same_v<T, Register>) {
          // The code point is tested before the payload is examined, so a request outside the
          // namespace costs no validation and reports that reason even if its payload is bad too.
          if (!in_glyph_namespace(r.cp)) return refuse(r.cp, Reason::OutOfNamespace, r.reply);
          // A single outline is validated, while the container formats are checked against a
          // budget. A value in the result is the reason to refuse.
          const auto invalid = r.payload.format == GlyphPayload::Format::glyf ? validate_glyf(r.payload.glyf)
                                                                            : container_budget(r.payload.glyphs);
          if (invalid) return refuse(r.cp, *invalid, r.reply);
          const bool created = !glyph_registry;
          if (created) glyph_registry = std::make_shared<GlyphRegistry>();
          // The payload is moved into shared, constant storage here, so it must not be read from
          // the request afterwards.
          const auto stored = glyph_registry->register_with_width(
              r.cp, std::make_shared<const GlyphPayload>(std::move(r.payload)), r.upm, r.width);
          if (stored.kind == GlyphRegistry::RegisterResult::Kind::Refused) {
            return refuse(r.cp, Reason::OutOfNamespace, r.reply);
          }
          if (created) emit(event::GlyphRegistryCreated{glyph_registry});
          // Cells already on the screen may hold this code point and have to be drawn again.
          damage_full();
          if (r.reply == ReplyMode::All) emit(event::WriteBack{format_register_ok(r.cp)});
        }
      },
      request);
}

}  // namespace kel
