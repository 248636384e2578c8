#include "vt/crosswords/extras.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <functional>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kel {

uint64_t ExtrasHash::link_hash(const Hyperlink& link) {
  if (!link) return 0;
  uint64_t h = std::hash<std::string_view>{}(link->id);
  h ^= std::hash<std::string_view>{}(link->uri) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h | 1;  // never 0, the hash of no link
}

size_t ExtrasHash::operator()(const Extras& e) const noexcept {
  uint64_t h = kZerowidthBasis;
  for (char32_t c : e.zerowidth) h = add_zerowidth(h, c);
  return size_t(combine(h, link_hash(e.hyperlink)));
}

namespace {
std::atomic<uint64_t> g_next_epoch{1};
}  // namespace

uint64_t ExtrasTable::next_epoch() { return g_next_epoch.fetch_add(1, std::memory_order_relaxed); }

ExtrasTable::ExtrasTable() {
  slots.emplace_back();
  filled.push_back(kEmptySlot);
  meta_.emplace_back();
  children_.push_back(0);
  index_.assign(64, kEmpty);
  mask_ = 63;
  shift_ = 64 - 6;
}

uint64_t ExtrasTable::entry_hash(uint64_t e) const {
  if (entry_parent(e) != Origin::kNone) return appended_hash(entry_parent(e), entry_c(e));
  return root_hash(entry_id(e));
}

int32_t ExtrasTable::index_find(uint64_t h, const auto& equal_entry) const {
  for (size_t i = home(h);; i = (i + 1) & mask_) {
    const uint64_t e = index_[i];
    if (e == kEmpty) return -1;
    if (equal_entry(e)) return entry_id(e);
  }
}

void ExtrasTable::index_insert(uint64_t h, uint16_t id) {
  if (2 * (index_size_ + 1) > index_.size()) index_grow();
  size_t i = home(h);
  while (index_[i] != kEmpty) i = (i + 1) & mask_;
  const Origin& o = meta_[id];
  index_[i] = tag_of(h) | uint64_t(o.c & 0x1FFFFF) << 32 | uint64_t(o.parent) << 16 | id;
  ++index_size_;
  ++changes_;
}

void ExtrasTable::index_grow() {
  std::vector<uint64_t> old(index_.size() * 2, kEmpty);
  old.swap(index_);
  mask_ = index_.size() - 1;
  shift_ = unsigned(64 - std::countr_zero(index_.size()));
  for (const uint64_t e : old) {
    if (e == kEmpty) continue;
    size_t i = home(entry_hash(e));
    while (index_[i] != kEmpty) i = (i + 1) & mask_;
    index_[i] = e;
  }
}

void ExtrasTable::index_erase(uint16_t id) {
  const Origin& o = meta_[id];
  size_t i = home(o.parent != Origin::kNone ? appended_hash(o.parent, o.c) : root_hash(id));
  while (entry_id(index_[i]) != id) i = (i + 1) & mask_;
  index_erase_at(i);
}

void ExtrasTable::index_erase_at(size_t i) {
  // Backward shift: pull later entries of the chain into the hole when their home allows.
  size_t hole = i;
  for (size_t j = (i + 1) & mask_;; j = (j + 1) & mask_) {
    const uint64_t e = index_[j];
    if (e == kEmpty) break;
    const size_t at = home(entry_hash(e));
    if (((j - at) & mask_) >= ((j - hole) & mask_)) {
      index_[hole] = e;
      hole = j;
    }
  }
  index_[hole] = kEmpty;
  --index_size_;
  ++changes_;
}

// A shift only moves entries back along their chain, into the slot being looked at or one not yet
// reached, except past the end, into slots already passed whose entries all stay.
void ExtrasTable::index_purge(const uint64_t* gone) {
  const auto goes = [&](uint64_t e) {
    const uint16_t id = entry_id(e);
    return e != kEmpty && (gone[id >> 6] >> (id & 63) & 1) != 0;
  };
  for (size_t i = 0; i < index_.size(); ++i) {
    while (goes(index_[i])) index_erase_at(i);
  }
}

uint16_t ExtrasTable::take_id(uint64_t h, Origin o) {
  allocs_since_sweep += 1;
  uint16_t id = 0;
  if (!free.empty()) {
    id = free.back();
    free.pop_back();
  } else if (slots.size() >= kMaxSlots) {
    dropped.warn("ExtrasTable hit u16::MAX slots; dropping new extras");
    return 0;
  } else {
    id = uint16_t(slots.size());
    slots.emplace_back();
    filled.push_back(kEmptySlot);
    meta_.emplace_back();
    children_.push_back(0);
  }
  filled[id] = kBuilt;
  meta_[id] = o;
  if (o.parent != Origin::kNone && o.parent != 0) ++children_[o.parent];
  index_insert(h, id);
  return id;
}

uint16_t ExtrasTable::alloc_root(Hyperlink link) {
  Extras root{{}, std::move(link)};
  const uint64_t h = ExtrasHash{}(root);
  const uint64_t tag = tag_of(h);
  const int32_t found = index_find(h, [&](uint64_t e) {
    return entry_parent(e) == Origin::kNone && (e & kTagMask) == tag && slots[entry_id(e)] == root;
  });
  if (found >= 0) return uint16_t(found);
  const uint16_t id = take_id(h, Origin{Origin::kNone, 0, char32_t(h >> 32)});
  if (id != 0) slots[id] = std::move(root);
  return id;
}

uint16_t ExtrasTable::alloc(Extras extras) {
  uint16_t id = 0;
  if (extras.hyperlink || extras.zerowidth.empty()) {
    id = alloc_root(std::move(extras.hyperlink));
    if (id == 0) return 0;
  }
  for (const char32_t c : extras.zerowidth) {
    id = alloc_appended(id, c);
    if (id == 0) return 0;
  }
  return id;
}

// The root with neither link nor code points is the empty record that 0 stands for: its records
// are keyed under 0, so that equal records share one id.
uint16_t ExtrasTable::find_appended(uint16_t from, char32_t c) const {
  const auto find = [&](uint16_t parent) {
    const int32_t found = index_find(appended_hash(parent, c),
                                     [&](uint64_t e) { return entry_parent(e) == parent && entry_c(e) == c; });
    return found < 0 ? uint16_t(0) : uint16_t(found);
  };
  const uint64_t key = uint64_t(from) << 21 | (c & 0x1FFFFF);
  if (key == miss_key_ && miss_at_ == changes_) return 0;
  uint16_t id = 0;
  if (!holds(from)) {
    id = find(0);
  } else if ((id = find(from)) == 0) {
    // Only a miss pays for reading the origin of `from`.
    const bool empty_root = meta_[from].parent == Origin::kNone && !slots[from].hyperlink;
    if (empty_root) id = find(0);
  }
  if (id == 0) {
    miss_key_ = key;
    miss_at_ = changes_;
  }
  return id;
}

uint16_t ExtrasTable::alloc_appended(uint16_t from, char32_t c) {
  if (const uint16_t id = find_appended(from, c)) return id;
  uint16_t parent = holds(from) ? from : 0;
  if (parent != 0 && meta_[parent].parent == Origin::kNone && !slots[parent].hyperlink) parent = 0;
  const Origin o{parent, uint16_t(std::min(zerowidth_size(parent) + 1, size_t(0xFFFF))), c};
  const uint16_t id = take_id(appended_hash(parent, c), o);
  if (id != 0) filled[id] = kUnbuilt;
  return id;
}

const Extras* ExtrasTable::build(uint16_t id) const {
  Extras& e = slots[id];
  e.zerowidth.clear();
  // Back along the origins to a built record (a root, or one built before) or to none.
  uint16_t p = id;
  while (p != 0 && filled[p] == kUnbuilt) {
    e.zerowidth.push_back(meta_[p].c);
    p = meta_[p].parent;
  }
  std::reverse(e.zerowidth.begin(), e.zerowidth.end());
  if (p != 0) {
    const Extras& root = slots[p];
    e.zerowidth.insert(e.zerowidth.begin(), root.zerowidth.begin(), root.zerowidth.end());
    e.hyperlink = root.hyperlink;
  } else {
    e.hyperlink.reset();
  }
  filled[id] = kBuilt;
  return &e;
}

// Bit i of the result: whether id base + i is filled, 64 ids at a time with SSE2.
uint64_t ExtrasTable::filled_bits(size_t base) const {
  const size_t n = std::min<size_t>(64, filled.size() - base);
  const uint8_t* const f = filled.data() + base;
#if defined(__SSE2__)
  if (n == 64) {
    uint64_t empty = 0;
    for (size_t j = 0; j < 64; j += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + j));
      empty |= uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())))) << j;
    }
    return ~empty;
  }
#endif
  uint64_t bits = 0;
  for (size_t j = 0; j < n; ++j) bits |= uint64_t(f[j] != kEmptySlot) << j;
  return bits;
}

size_t ExtrasTable::sweep_unmarked(const uint64_t* marks, uint32_t hint) {
  allocs_since_sweep = 0;
  const auto marked = [&](size_t id) { return (marks[id >> 6] >> (id & 63) & 1) != 0; };
  // A record goes when it is unmarked and nothing kept extends it: a childless unmarked record
  // goes, and then its parent when that leaves it childless and unmarked. Only the unmarked
  // records are visited, so a sweep costs what it looks at rather than the whole table.
  sweep_marks_.assign((kMaxSlots + 64) / 64, 0);
  uint64_t* const gone = sweep_marks_.data();
  size_t freed = 0;
  const auto release = [&](uint16_t id) {
    // The code points' room stays for the next record of this slot; an unbuilt slot holds none.
    if (filled[id] == kBuilt) {
      slots[id].zerowidth.clear();
      slots[id].hyperlink.reset();
    }
    filled[id] = kEmptySlot;
    gone[id >> 6] |= 1ull << (id & 63);
    ++freed;
  };
  for (size_t base = 0; base < slots.size(); base += 64) {
    for (uint64_t unmarked = filled_bits(base) & ~marks[base >> 6]; unmarked != 0; unmarked &= unmarked - 1) {
      uint16_t id = uint16_t(base + size_t(std::countr_zero(unmarked)));
      // Freed already along a chain, or extended by a record still here.
      if (filled[id] == kEmptySlot || children_[id] != 0) continue;
      for (;;) {
        const uint16_t parent = meta_[id].parent;
        release(id);
        if (parent == Origin::kNone || parent == 0) break;
        if (--children_[parent] != 0 || marked(parent)) break;
        id = parent;
      }
    }
  }
  // Each erase by id probes the index at random, a cache miss apiece once it outgrows the caches;
  // when many go, one pass in order over the whole index costs less.
  if (freed != 0) {
    if (freed * kErasesPerPass >= index_.size()) {
      index_purge(gone);
    } else {
      for (size_t w = 0; w < sweep_marks_.size(); ++w) {
        for (uint64_t bits = gone[w]; bits != 0; bits &= bits - 1) index_erase(uint16_t(w * 64 + size_t(std::countr_zero(bits))));
      }
    }
  }
  // Freed ids join the free list in ascending order, the last freed taken first.
  for (size_t w = 0; w < sweep_marks_.size(); ++w) {
    for (uint64_t bits = gone[w]; bits != 0; bits &= bits - 1) {
      free.push_back(uint16_t(w * 64 + size_t(std::countr_zero(bits))));
    }
  }
  full_at_last_sweep = slots.size() >= kMaxSlots && free.size() < kFewFree;
  // Sweeps that keep leaving the table full come further apart each time: a flood of new records
  // into a history that holds more than the table would otherwise sweep it again and again for
  // nothing.
  futile_sweeps_ = full_at_last_sweep ? std::min(futile_sweeps_ + 1, kMaxBackoff) : 0;
  sweep_threshold = std::max(kInitialSweepThreshold, hint) << futile_sweeps_;
  if (freed != 0) epoch.value = next_epoch();
  return freed;
}

}  // namespace kel
