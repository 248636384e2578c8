/*
 * Sets up a new terminal, collects a row's extras for drawing, handles title changes and turns
 * version texts into numbers. A title passes through set_title, which limits its length and finds
 * its owner, then store_title, which drops repeats, records text and owner, and emits the event.
 */
#include "vt/crosswords/crosswords.hpp"

#include <charconv>

#include "support/log.hpp"
#include "vt/crosswords/osc_values.hpp"

namespace kel {
namespace {

// Returns 0 for an unknown pixel size or an empty grid instead of dividing by zero.
float cell_extent(uint32_t pixels, size_t count) {
  return pixels == 0 || count == 0 ? 0.0f : float(pixels) / float(count);
}

// Stops fall on every eighth column from 0: 20 columns give 0, 8 and 16.
std::vector<bool> default_tabs(size_t columns) {
  std::vector<bool> tabs(columns, false);
  for (size_t c = 0; c < columns; c += 8) tabs[c] = true;
  return tabs;
}

}  // namespace

Crosswords::Crosswords(size_t lines, size_t columns, uint32_t width_px, uint32_t height_px,
                       size_t scrollback_limit, uint64_t id_, Listener listener_)
    : damage(lines),
      word_separators(std::string(kDefaultWordSeparators) + '\0'),
      grid(lines, columns, scrollback_limit),
      other_grid(lines, columns, 0),
      tabs(default_tabs(columns)),
      listener(listener_),
      scroll_region{0, Line(lines)},
      id(id_) {
  graphics.cell_width = cell_extent(width_px, columns);
  graphics.cell_height = cell_extent(height_px, lines);
}

// Ids are resolved in the current `grid`, so `row` must belong to it. Entries already in `map`
// from other rows stay.
void Crosswords::refresh_row_extras(const Row& row, std::unordered_map<uint16_t, Extras>& map) const {
  if (!row.has_extras) return;
  for (const Square cell : row.cells) {
    const uint16_t extras_id = cell.extras_id();
    if (extras_id == 0) continue;
    if (const Extras* extras = grid.extras.get(extras_id)) map.insert_or_assign(extras_id, *extras);
  }
}

void Crosswords::set_title(std::string new_title) {
  if (new_title.size() > osc::kMaxTitleBytes) {
    static log::Throttle flood;
    flood.warn("title of {} bytes cut to {} bytes", new_title.size(), osc::kMaxTitleBytes);
    // `keep` indexes the first byte dropped. While that is a UTF-8 continuation byte the cut moves
    // back, so a split character goes entirely.
    size_t keep = osc::kMaxTitleBytes;
    while (keep > 0 && (uint8_t(new_title[keep]) & 0xC0) == 0x80) --keep;  // not inside a character
    new_title.resize(keep);
  }
  store_title(std::move(new_title), foreground_group());
}

void Crosswords::store_title(std::string new_title, int32_t owner) {
  // An unknown owner does not take a title from a known one.
  if (new_title == title && (owner == 0 || owner == title_owner)) return;
  title = std::move(new_title);
  title_owner = owner;
  emit(event::Title{title, owner});
}

// Reads parts from the right, each weighing 100 times the one before: "1.x.4" is 4 + 0 + 10000 =
// 10004.
uint64_t version_number(std::string_view version) {
  if (const size_t dash = version.rfind('-'); dash != std::string_view::npos) {
    version = version.substr(0, dash);
  }
  uint64_t total = 0;
  uint64_t weight = 1;
  size_t end = version.size();
  while (true) {
    const size_t dot = version.rfind('.', end == 0 ? 0 : end - 1);
    // The end == 0 tests cover an empty first part, as in ".5", where the leading dot would
    // otherwise be found again.
    const size_t start = (dot == std::string_view::npos || end == 0) ? 0 : dot + 1;
    const std::string_view part = version.substr(start, end - start);
    uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // from_chars accepts leading digits alone, so the end pointer is checked too: "3b" counts as
    // 0.
    if (ec != std::errc() || ptr != part.data() + part.size()) value = 0;
    total += value * weight;
    weight *= 100;
    if (start == 0) break;
    end = start - 1;
  }
  return total;
}

}  // namespace kel
