#include "vt/crosswords/style.hpp"

#include <algorithm>

#include "support/log.hpp"

namespace kel {

StyleSet::StyleSet() {
  styles.emplace_back();
  keys.push_back(Style{}.key());
  map.emplace(keys[0], 0);
}

uint16_t StyleSet::intern(const Style& style) {
  const StyleKey key = style.key();
  const uint32_t slot = cache_slot(key);
  const uint16_t cached = cache[slot];
  // A stale cache entry is harmless: the key stored at the id decides.
  if (cached < keys.size() && keys[cached] == key) return cached;

  if (auto it = map.find(key); it != map.end()) {
    cache[slot] = it->second;
    return it->second;
  }

  interned_since_sweep += 1;
  uint16_t id = 0;
  if (!free.empty()) {
    id = free.back();
    free.pop_back();
    styles[id] = style;
    keys[id] = key;
    map.emplace(key, id);
  } else if (styles.size() < kMaxStyles) {
    id = uint16_t(styles.size());
    styles.push_back(style);
    keys.push_back(key);
    map.emplace(key, id);
  } else {
    log::warn("StyleSet hit u16::MAX styles ({}); falling back to default", styles.size());
  }
  cache[slot] = id;
  return id;
}

bool StyleSet::should_reclaim() const {
  if (!free.empty()) return false;
  return (styles.size() >= kMaxStyles && interned_since_sweep > 4095) ||
         (interned_since_sweep >= sweep_threshold && styles.size() > 32767);
}

size_t StyleSet::sweep_unmarked(const uint64_t* marks, uint32_t hint) {
  interned_since_sweep = 0;
  size_t freed = 0;
  const Style def{};
  for (size_t id = 1; id < keys.size(); ++id) {
    if (marks[id >> 6] >> (id & 63) & 1) continue;
    if (keys[id] == kVacantStyleKey) continue;
    map.erase(keys[id]);
    keys[id] = kVacantStyleKey;
    styles[id] = def;
    free.push_back(uint16_t(id));
    ++freed;
  }
  sweep_threshold = std::max<uint32_t>({kInitialSweepThreshold, uint32_t(freed), hint});

  size_t len = keys.size();
  while (len > 1 && keys[len - 1] == kVacantStyleKey) --len;
  if (len < keys.size()) {
    keys.resize(len);
    styles.resize(len);
    std::erase_if(free, [len](uint16_t id) { return id >= len; });
  }
  return freed;
}

}  // namespace kel
