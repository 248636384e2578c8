#include "vt/crosswords/style.hpp"

#include <algorithm>
#include <bit>
#include <emmintrin.h>

#include "support/log.hpp"

namespace kel {

StyleSet::StyleSet() {
  keys.push_back(kDefaultKey);
  map.insert(keys[0], 0, keys.data());
}

void StyleMap::grow(const StyleKey* keys) {
  std::vector<uint32_t> old;
  old.swap(slots_);
  slots_.assign(old.empty() ? 64 : old.size() * 2, kEmpty);
  mask_ = slots_.size() - 1;
  half_ = slots_.size() / 2;
  shift_ = unsigned(64 - std::countr_zero(slots_.size()));
  for (const uint32_t e : old) {
    if (e == kEmpty) continue;
    size_t i = home(StyleKeyHash{}(keys[e & 0xFFFF]));
    while (slots_[i] != kEmpty) i = (i + 1) & mask_;
    slots_[i] = e;
  }
}

void StyleMap::insert(const StyleKey& key, uint16_t id, const StyleKey* keys, uint64_t h) {
  if (!has_room()) grow(keys);
  size_t i = home(h);
  while (slots_[i] != kEmpty) i = (i + 1) & mask_;
  slots_[i] = tag_of(h) | id;
  ++size_;
}

void StyleMap::rebuild(const StyleKey* keys, size_t n, const uint64_t* marks) {
  // 16 slots a step: there are at least 64, a power of two.
  const __m128i empty = _mm_set1_epi32(int(kEmpty));
  for (size_t i = 0; i < slots_.size(); i += 16) {
    auto* at = reinterpret_cast<__m128i*>(slots_.data() + i);
    _mm_storeu_si128(at, empty);
    _mm_storeu_si128(at + 1, empty);
    _mm_storeu_si128(at + 2, empty);
    _mm_storeu_si128(at + 3, empty);
  }
  size_ = 0;
  // The marked ids a word at a time: a sweep that asks for this has freed many, which are skipped
  // unread.
  for (size_t word = 0; word * 64 < n; ++word) {
    uint64_t marked = marks[word] | (word == 0 ? 1 : 0);
    if (n - word * 64 < 64) marked &= (uint64_t(1) << (n - word * 64)) - 1;
    for (; marked != 0; marked &= marked - 1) {
      const size_t id = word * 64 + size_t(std::countr_zero(marked));
      if (keys[id] == kVacantStyleKey) continue;
      if (!has_room()) [[unlikely]] grow(keys);
      const uint64_t h = StyleKeyHash{}(keys[id]);
      size_t i = home(h);
      while (slots_[i] != kEmpty) i = (i + 1) & mask_;
      slots_[i] = tag_of(h) | uint32_t(id);
      ++size_;
    }
  }
}

void StyleMap::erase(const StyleKey& key, const StyleKey* keys) {
  if (slots_.empty()) return;
  const uint64_t h = StyleKeyHash{}(key);
  const uint32_t tag = tag_of(h);
  size_t i = home(h);
  for (;; i = (i + 1) & mask_) {
    const uint32_t e = slots_[i];
    if (e == kEmpty) return;
    if ((e & 0xFFFF0000u) == tag && keys[e & 0xFFFF] == key) break;
  }
  // Backward shift: pull later entries of the chain into the hole when their home slot allows.
  size_t hole = i;
  for (size_t j = (i + 1) & mask_;; j = (j + 1) & mask_) {
    const uint32_t e = slots_[j];
    if (e == kEmpty) break;
    const size_t at = home(StyleKeyHash{}(keys[e & 0xFFFF]));
    // The entry may move to the hole unless its home lies cyclically in (hole, j].
    if (((j - at) & mask_) >= ((j - hole) & mask_)) {
      slots_[hole] = e;
      hole = j;
    }
  }
  slots_[hole] = kEmpty;
  --size_;
}

uint16_t StyleSet::intern_uncached(StyleKey key, uint64_t h) {
  if (const int32_t id = intern_with_free_id(key, h); id >= 0) return uint16_t(id);
  const StyleMap::Probe probe = map.probe(key, keys.data(), h);
  if (probe.id >= 0) {
    // The cache stays empty until the reclaim: a caller that does not check the rule must not
    // fill it for one that does.
    if (!should_reclaim()) cache.put(cache_slot(h), key, uint16_t(probe.id));
    return uint16_t(probe.id);
  }

  interned_since_sweep += 1;
  uint16_t id = 0;
  if (!free.empty()) {
    id = free.back();
    free.pop_back();
    keys[id] = key;
    map.insert(key, id, keys.data(), h, probe);
  } else if (keys.size() < kMaxStyles) {
    id = append(key, h, probe);
  } else {
    // Where a full history keeps the table: every new style falls back, so this path is a count.
    fallbacks.warn("StyleSet hit u16::MAX styles ({}); falling back to default", keys.size());
  }
  // A new style enters the cache only when it comes again: a stream of direct colours, each used
  // once, would otherwise push out the few styles that keep coming back. Only a new style can
  // make the rule ask for a reclaim; from then on the cache misses.
  if (should_reclaim()) cache.clear();
  return id;
}

uint16_t StyleSet::append(const StyleKey& key, uint64_t h, StyleMap::Probe probe) {
  const auto id = uint16_t(keys.size());
  keys.push_back(key);
  map.insert(key, id, keys.data(), h, probe);
  return id;
}

size_t StyleSet::sweep_unmarked(const uint64_t* marks, uint32_t hint) {
  interned_since_sweep = 0;
  // A freed id goes to another style: no cached key may still lead to it.
  cache.clear();
  size_t freed = 0;
  // Unmarked ids a word at a time, from id 1 up.
  const size_t n = keys.size();
  auto unmarked_in = [&](size_t word) {
    uint64_t unmarked = ~marks[word];
    if (word == 0) unmarked &= ~uint64_t(1);
    if (n - word * 64 < 64) unmarked &= (uint64_t(1) << (n - word * 64)) - 1;
    return unmarked;
  };
  // Erasing probes the map at random for each id; when at least a third of it goes, building it
  // again from the live keys, read in order, costs less. Free ids are unmarked but not in the map.
  size_t unmarked_count = 0;
  for (size_t word = 0; word * 64 < n; ++word) unmarked_count += size_t(std::popcount(unmarked_in(word)));
  const bool rebuild = 3 * (unmarked_count - free.size()) >= map.size();
  // Room for every unmarked id first, so that the loop stores with no capacity test.
  const size_t free_before = free.size();
  free.resize(free_before + unmarked_count);
  uint16_t* const freed_ids = free.data() + free_before;
  for (size_t word = 0; word * 64 < n; ++word) {
    for (uint64_t unmarked = unmarked_in(word); unmarked != 0; unmarked &= unmarked - 1) {
      const size_t id = word * 64 + size_t(std::countr_zero(unmarked));
      if (keys[id] == kVacantStyleKey) continue;
      if (!rebuild) map.erase(keys[id], keys.data());
      keys[id] = kVacantStyleKey;
      freed_ids[freed++] = uint16_t(id);
    }
  }
  free.resize(free_before + freed);
  sweep_threshold = std::max<uint32_t>({kInitialSweepThreshold, uint32_t(freed), hint});

  size_t len = keys.size();
  while (len > 1 && keys[len - 1] == kVacantStyleKey) --len;
  if (len < keys.size()) {
    keys.resize(len);
    std::erase_if(free, [len](uint16_t id) { return id >= len; });
  }
  if (rebuild && freed != 0) map.rebuild(keys.data(), keys.size(), marks);
  full_at_last_sweep = keys.size() >= kMaxStyles && free.size() < kFewFree;
  return freed;
}

}  // namespace kel
