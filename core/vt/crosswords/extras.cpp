#include "vt/crosswords/extras.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <functional>
#include <string_view>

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
  filled.push_back(0);
  meta_.emplace_back();
  index_.assign(64, kEmpty);
  mask_ = 63;
  shift_ = 64 - 6;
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
  const Origin& o = meta_[id].origin;
  index_[i] = tag_of(h) | uint64_t(o.c & 0x1FFFFF) << 32 | uint64_t(o.parent) << 16 | id;
  ++index_size_;
}

void ExtrasTable::index_grow() {
  std::vector<uint64_t> old(index_.size() * 2, kEmpty);
  old.swap(index_);
  mask_ = index_.size() - 1;
  shift_ = unsigned(64 - std::countr_zero(index_.size()));
  for (const uint64_t e : old) {
    if (e == kEmpty) continue;
    size_t i = home(meta_[entry_id(e)].hashes.full());
    while (index_[i] != kEmpty) i = (i + 1) & mask_;
    index_[i] = e;
  }
}

void ExtrasTable::index_erase(uint16_t id) {
  size_t i = home(meta_[id].hashes.full());
  while (entry_id(index_[i]) != id) i = (i + 1) & mask_;
  // Backward shift: pull later entries of the chain into the hole when their home allows.
  size_t hole = i;
  for (size_t j = (i + 1) & mask_;; j = (j + 1) & mask_) {
    const uint64_t e = index_[j];
    if (e == kEmpty) break;
    const size_t at = home(meta_[entry_id(e)].hashes.full());
    if (((j - at) & mask_) >= ((j - hole) & mask_)) {
      index_[hole] = e;
      hole = j;
    }
  }
  index_[hole] = kEmpty;
  --index_size_;
}

uint16_t ExtrasTable::take_id(Hashes h, Origin o) {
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
    filled.push_back(0);
    meta_.emplace_back();
  }
  filled[id] = 1;
  meta_[id] = Meta{h, o};
  index_insert(h.full(), id);
  return id;
}

uint16_t ExtrasTable::alloc(Extras extras) {
  Hashes h;
  for (char32_t c : extras.zerowidth) h.zerowidth = ExtrasHash::add_zerowidth(h.zerowidth, c);
  h.link = ExtrasHash::link_hash(extras.hyperlink);
  const uint64_t tag = tag_of(h.full());
  const int32_t found =
      index_find(h.full(), [&](uint64_t e) { return (e & kTagMask) == tag && slots[entry_id(e)] == extras; });
  if (found >= 0) return uint16_t(found);
  Origin o;
  o.length = uint16_t(std::min<size_t>(extras.zerowidth.size(), 0xFFFF));
  const uint16_t id = take_id(h, o);
  if (id == 0) return 0;
  slots[id] = std::move(extras);
  return id;
}

namespace {
// Whether `e` is `prev` (null: an empty record) with `c` appended.
bool is_appended(const Extras& e, const Extras* prev, char32_t c) {
  const size_t n = prev ? prev->zerowidth.size() : 0;
  if (e.zerowidth.size() != n + 1 || e.zerowidth[n] != c) return false;
  if (prev == nullptr) return !e.hyperlink;
  return std::equal(prev->zerowidth.begin(), prev->zerowidth.end(), e.zerowidth.begin()) &&
         Extras::same_link(e.hyperlink, prev->hyperlink);
}
}  // namespace

uint16_t ExtrasTable::find_appended(uint16_t from, char32_t c) const {
  const Extras* prev = get(from);
  Hashes h = prev ? meta_[from].hashes : Hashes{};
  h.zerowidth = ExtrasHash::add_zerowidth(h.zerowidth, c);
  const uint16_t parent = prev ? from : 0;
  // A record with an origin equals prev + c exactly when its origin is (parent, c): its parent
  // still holds what it held, and equal records share one id.
  const uint64_t tag = tag_of(h.full());
  const int32_t found = index_find(h.full(), [&](uint64_t e) {
    if (entry_parent(e) != Origin::kNone) return entry_parent(e) == parent && entry_c(e) == c;
    return (e & kTagMask) == tag && is_appended(slots[entry_id(e)], prev, c);
  });
  return found < 0 ? 0 : uint16_t(found);
}

uint16_t ExtrasTable::alloc_appended(uint16_t from, char32_t c) {
  if (const uint16_t id = find_appended(from, c)) return id;
  // Before taking an id, which may be `from` when that is not filled.
  const uint16_t parent = get(from) != nullptr ? from : 0;
  Hashes h = parent != 0 ? meta_[from].hashes : Hashes{};
  h.zerowidth = ExtrasHash::add_zerowidth(h.zerowidth, c);
  const uint16_t id = take_id(h, Origin{parent, uint16_t(std::min(zerowidth_size(parent) + 1, size_t(0xFFFF))), c});
  if (id == 0) return 0;
  // Looked up again: taking the id may have moved the slots.
  Extras& e = slots[id];
  e.zerowidth.clear();
  e.hyperlink.reset();
  if (parent != 0) {
    const Extras& prev = slots[parent];
    e.zerowidth.assign(prev.zerowidth.begin(), prev.zerowidth.end());
    e.hyperlink = prev.hyperlink;
  }
  e.zerowidth.push_back(c);
  return id;
}

size_t ExtrasTable::sweep_unmarked(const uint64_t* given, uint32_t hint) {
  allocs_since_sweep = 0;
  sweep_threshold = std::max(kInitialSweepThreshold, hint);
  // The parents of kept records are kept too; a chain stops at a record already kept, whose
  // own chain was or will be walked.
  sweep_marks_.assign(given, given + (kMaxSlots + 64) / 64);
  uint64_t* const marks = sweep_marks_.data();
  const auto marked = [&](size_t id) { return (marks[id >> 6] >> (id & 63) & 1) != 0; };
  for (size_t id = 1; id < slots.size(); ++id) {
    if (!filled[id] || !marked(id)) continue;
    for (uint16_t p = meta_[id].origin.parent; p != Origin::kNone && p != 0 && !marked(p); p = meta_[p].origin.parent) {
      marks[p >> 6] |= 1ull << (p & 63);
    }
  }
  size_t freed = 0;
  for (size_t id = 1; id < slots.size(); ++id) {
    if (marks[id >> 6] >> (id & 63) & 1) continue;
    if (!filled[id]) continue;
    index_erase(uint16_t(id));
    filled[id] = 0;
    // The code points' room stays for the next record of this slot.
    slots[id].zerowidth.clear();
    slots[id].hyperlink.reset();
    free.push_back(uint16_t(id));
    ++freed;
  }
  full_at_last_sweep = slots.size() >= kMaxSlots && free.size() < kFewFree;
  if (freed != 0) epoch.value = next_epoch();
  return freed;
}

}  // namespace kel
