/*
 * Keeps custom glyphs in a map by code point, with a fixed slot table that limits how many there
 * can be. Registering replaces an existing entry in place, takes a free slot, or evicts the entry
 * with the lowest stamp. Each map entry names its slot, so the two must change together under the
 * exclusive lock.
 */
#include "graphics/glyph_registry.hpp"

#include <mutex>

#include "support/log.hpp"

namespace kel {

GlyphRegistry::RegisterResult GlyphRegistry::register_with_width(uint32_t cp, StoredPayload payload, uint16_t upm,
                                                                 uint8_t width) {
  if (!in_glyph_namespace(cp)) return {};
  std::unique_lock lock(mutex_);
  const uint32_t g = generation_++;
  if (const auto it = by_cp_.find(cp); it != by_cp_.end()) {
    // A replacement keeps its slot and stamp, so registering a glyph again does not save it from
    // being the next one evicted.
    RegisteredGlyph& e = it->second;
    e.payload = std::move(payload);
    e.upm = upm;
    e.generation = g;
    e.width = width;
    return {RegisterResult::Kind::Stored};
  }
  RegisterResult result{RegisterResult::Kind::Stored};
  size_t slot = kCapacity;
  for (size_t i = 0; i < kCapacity; ++i) {
    if (!slots_[i].used) {
      slot = i;
      break;
    }
  }
  if (slot == kCapacity) {
    if (by_cp_.empty()) {
      log::error("GlyphRegistry: capacity full but by_cp empty");
      return {};
    }
    auto oldest = by_cp_.begin();
    for (auto it = by_cp_.begin(); it != by_cp_.end(); ++it) {
      if (it->second.stamp < oldest->second.stamp) oldest = it;
    }
    slot = oldest->second.slot;
    result = {RegisterResult::Kind::StoredAfterEviction, oldest->first};
    by_cp_.erase(oldest);
  }
  slots_[slot] = {1, cp};
  by_cp_.emplace(cp, RegisteredGlyph{std::move(payload), next_stamp_++, g, upm, uint16_t(slot), width});
  return result;
}

std::optional<RegisteredGlyph> GlyphRegistry::get(uint32_t cp) const {
  std::shared_lock lock(mutex_);
  const auto it = by_cp_.find(cp);
  if (it == by_cp_.end()) return std::nullopt;
  // Returns a copy made under the lock; its payload handle stays valid after the entry is replaced
  // or cleared.
  return it->second;
}

bool GlyphRegistry::contains(uint32_t cp) const {
  std::shared_lock lock(mutex_);
  return by_cp_.contains(cp);
}

void GlyphRegistry::clear_one(uint32_t cp) {
  std::unique_lock lock(mutex_);
  const auto it = by_cp_.find(cp);
  if (it == by_cp_.end()) return;
  // Must come before the erase, which ends the life of the entry that holds the slot number.
  slots_[it->second.slot] = {};
  by_cp_.erase(it);
}

// The generation and stamp counters run on, so glyphs registered afterwards do not start again at
// old numbers.
void GlyphRegistry::clear_all() {
  std::unique_lock lock(mutex_);
  by_cp_.clear();
  slots_.fill({});
}

uint32_t GlyphRegistry::generation() const {
  std::shared_lock lock(mutex_);
  return generation_;
}

size_t GlyphRegistry::size() const {
  std::shared_lock lock(mutex_);
  return by_cp_.size();
}

}  // namespace kel
