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
}

uint64_t ExtrasTable::entry_hash(const Index& x, uint64_t e) const {
  if (&x == &marks_) return marks_hash(entry_key(e));
  if (entry_parent(e) != Origin::kNone) return appended_hash(entry_parent(e), entry_c(e));
  return root_hash(entry_id(e));
}

int32_t ExtrasTable::index_find(const Index& x, uint64_t h, const auto& equal_entry) const {
  for (size_t i = x.home(h);; i = (i + 1) & x.mask) {
    const uint64_t e = x.words[i];
    if (e == kEmpty) return -1;
    if (equal_entry(e)) return entry_id(e);
  }
}

void ExtrasTable::index_insert(Index& x, uint64_t h, uint64_t entry) {
  if (2 * (x.size + 1) > x.words.size()) {
    std::vector<uint64_t> old(x.words.size() * 2, kEmpty);
    old.swap(x.words);
    x.mask = x.words.size() - 1;
    x.shift = unsigned(64 - std::countr_zero(x.words.size()));
    for (const uint64_t e : old) {
      if (e == kEmpty) continue;
      size_t i = x.home(entry_hash(x, e));
      while (x.words[i] != kEmpty) i = (i + 1) & x.mask;
      x.words[i] = e;
    }
  }
  size_t i = x.home(h);
  while (x.words[i] != kEmpty) i = (i + 1) & x.mask;
  x.words[i] = entry;
  ++x.size;
  ++changes_;
}

void ExtrasTable::index_erase(uint16_t id) {
  const Origin& o = meta_[id];
  Index& x = o.marks() ? marks_ : chains_;
  size_t i = x.home(o.marks() ? marks_hash(o.key()) : o.parent != Origin::kNone ? appended_hash(o.parent, o.c)
                                                                                   : root_hash(id));
  while (entry_id(x.words[i]) != id) i = (i + 1) & x.mask;
  index_erase_at(x, i);
}

void ExtrasTable::index_erase_at(Index& x, size_t i) {
  // Backward shift: pull later entries of the chain into the hole when their home allows.
  size_t hole = i;
  for (size_t j = (i + 1) & x.mask;; j = (j + 1) & x.mask) {
    const uint64_t e = x.words[j];
    if (e == kEmpty) break;
    const size_t at = x.home(entry_hash(x, e));
    if (((j - at) & x.mask) >= ((j - hole) & x.mask)) {
      x.words[hole] = e;
      hole = j;
    }
  }
  x.words[hole] = kEmpty;
  --x.size;
  ++changes_;
}

// In one pass from just past an empty slot, so that no chain comes into the pass from before it:
// an entry after a hole in its chain goes into the first empty slot of its probe path, which
// the entries before it in the pass have settled already. Erasing one at a time pulled back the
// rest of a chain, hashing every entry of it again, for each entry that went.
void ExtrasTable::index_purge(Index& x, const uint64_t* gone) {
  size_t start = 0;
  while (x.words[start] != kEmpty) ++start;  // at most half full: there is one
  // Whether an entry went since the last empty slot, as 0 or 1. Which words are empty and which
  // entries go is random: the pass tests neither with a branch, each of which mispredicted
  // about once in two words, and branches only for an entry that a hole before it may move.
  uint64_t holed = 0;
  size_t removed = 0;
  for (size_t k = 1; k <= x.mask; ++k) {
    const size_t j = (start + k) & x.mask;
    const uint64_t e = x.words[j];
    // An empty word reads as id 0xFFFF, never an id, so its bit is clear.
    const uint16_t id = entry_id(e);
    const uint64_t go = gone[id >> 6] >> (id & 63) & 1;
    const uint64_t kept = uint64_t(e != kEmpty) & (go ^ 1);
    x.words[j] = go != 0 ? kEmpty : e;
    removed += go;
    const uint64_t move = holed & kept;
    holed = (holed | go) & uint64_t(e != kEmpty);
    if (move == 0) continue;
    for (size_t i = x.home(entry_hash(x, e)); i != j; i = (i + 1) & x.mask) {
      if (x.words[i] == kEmpty) {
        x.words[i] = e;
        x.words[j] = kEmpty;
        break;
      }
    }
  }
  x.size -= removed;
  changes_ += removed;
}

// Out of line: a full table's records come from the free list, and this path's calls would cost
// every new record the registers they need saved. With every id taken it only warns (0).
[[gnu::noinline]] uint16_t ExtrasTable::grow_slot(Origin o) {
  if (slots.size() >= kMaxSlots) {
    dropped.warn("ExtrasTable hit u16::MAX slots; dropping new extras");
    return 0;
  }
  const auto id = uint16_t(slots.size());
  slots.emplace_back();
  filled.push_back(kBuilt);
  meta_.push_back(o);
  children_.push_back(0);
  return id;
}

inline uint16_t ExtrasTable::take_slot(Origin o) {
  allocs_since_sweep += 1;
  if (free.empty()) [[unlikely]] return grow_slot(o);
  const uint16_t id = free.back();
  free.pop_back();
  filled[id] = kBuilt;
  meta_[id] = o;
  return id;
}

uint16_t ExtrasTable::take_id(uint64_t h, Origin o) {
  const uint16_t id = take_slot(o);
  if (id == 0) return 0;
  if (o.marks()) {
    index_insert(marks_, h, o.key() << 16 | id);
    return id;
  }
  if (o.parent != Origin::kNone && o.parent != 0) ++children_[o.parent];
  index_insert(chains_, h, tag_of(h) | uint64_t(o.c & 0x1FFFFF) << 32 | uint64_t(o.parent) << 16 | id);
  return id;
}

uint16_t ExtrasTable::alloc_root(Hyperlink link) {
  Extras root{{}, std::move(link)};
  const uint64_t h = ExtrasHash{}(root);
  const uint64_t tag = tag_of(h);
  const int32_t found = index_find(chains_, h, [&](uint64_t e) {
    return entry_parent(e) == Origin::kNone && (e & kTagMask) == tag && slots[entry_id(e)] == root;
  });
  if (found >= 0) return uint16_t(found);
  const uint16_t id = take_id(h, Origin{Origin::kNone, 0, char32_t(h >> 32)});
  if (id != 0) slots[id] = std::move(root);
  return id;
}

uint16_t ExtrasTable::alloc(Extras extras) {
  uint16_t id = 0;
  size_t from = 0;
  if (extras.hyperlink || extras.zerowidth.empty()) {
    id = alloc_root(std::move(extras.hyperlink));
    if (id == 0) return 0;
  } else {
    // The longest start that is a marks record, made whole.
    uint64_t key = 0;
    for (; from < std::min<size_t>(3, extras.zerowidth.size()); ++from) {
      const char32_t c = extras.zerowidth[from];
      if (c == 0 || c > 0xFFFF) break;
      key |= uint64_t(c) << (16 * from);
    }
    if (key != 0 && (id = alloc_marks(key)) == 0) return 0;
  }
  for (; from < extras.zerowidth.size(); ++from) {
    id = alloc_appended(id, extras.zerowidth[from]);
    if (id == 0) return 0;
  }
  return id;
}

uint16_t ExtrasTable::find_marks(uint64_t key) const {
  const int32_t found = index_find(marks_, marks_hash(key), [&](uint64_t e) { return entry_key(e) == key; });
  return found < 0 ? uint16_t(0) : uint16_t(found);
}

// One probe finds the record or the empty slot a new one goes in: nearly every record that
// accented text asks for is new, and each probe of a large index is a cache miss.
uint16_t ExtrasTable::alloc_marks(uint64_t key) {
  Index& x = marks_;
  if (2 * (x.size + 1) > x.words.size()) {
    if (const uint16_t id = find_marks(key)) return id;
    const uint16_t id = take_id(marks_hash(key), Origin::of_marks(key, marks_in(key)));
    if (id != 0) filled[id] = kUnbuilt;
    return id;
  }
  size_t i = x.home(marks_hash(key));
  for (uint64_t e; (e = x.words[i]) != kEmpty; i = (i + 1) & x.mask) {
    if (entry_key(e) == key) return entry_id(e);
  }
  const uint16_t id = take_slot(Origin::of_marks(key, marks_in(key)));
  if (id == 0) return 0;
  filled[id] = kUnbuilt;
  x.words[i] = key << 16 | id;
  ++x.size;
  ++changes_;
  return id;
}

uint16_t ExtrasTable::find_chain(uint16_t parent, char32_t c) const {
  const int32_t found = index_find(chains_, appended_hash(parent, c),
                                   [&](uint64_t e) { return entry_parent(e) == parent && entry_c(e) == c; });
  return found < 0 ? uint16_t(0) : uint16_t(found);
}

// The root with neither link nor code points is the empty record that 0 stands for: what is
// appended to it is what is appended to 0, so that equal records share one id. A record is a
// marks record whenever it can be one, so that its content alone says which index holds it.
ExtrasTable::Appended ExtrasTable::appended_to(uint16_t from, char32_t c) const {
  uint16_t parent = 0;
  if (holds(from)) {
    const Origin& o = meta_[from];
    if (o.parent != Origin::kNone || o.length != 0 || slots[from].hyperlink) parent = from;
  }
  const bool mark = c != 0 && c <= 0xFFFF;
  if (parent == 0) return {0, mark ? uint64_t(c) : 0};
  const Origin& o = meta_[parent];
  const unsigned n = o.length & Origin::kMaxLength;
  if (mark && o.marks() && n < 3) return {parent, o.key() | uint64_t(c) << (16 * n)};
  return {parent, 0};
}

uint16_t ExtrasTable::find_appended(uint16_t from, char32_t c) const {
  const uint64_t key = uint64_t(from) << 21 | (c & 0x1FFFFF);
  if (key == miss_key_ && miss_at_ == changes_) return 0;
  const Appended a = appended_to(from, c);
  const uint16_t id = a.key != 0 ? find_marks(a.key) : find_chain(a.parent, c);
  if (id == 0) {
    miss_key_ = key;
    miss_at_ = changes_;
  }
  return id;
}

// Each lookup of a large index is a cache miss, and so is reading the origin of `from`: each is
// done once. With every id taken, a record not found is dropped without looking further.
uint16_t ExtrasTable::alloc_appended(uint16_t from, char32_t c) {
  const bool missed = (uint64_t(from) << 21 | (c & 0x1FFFFF)) == miss_key_ && miss_at_ == changes_;
  const Appended a = appended_to(from, c);
  // A marks record is found or made in one probe, which gives the slot a new one goes in.
  if (a.key != 0 && has_room()) return alloc_marks(a.key);
  if (!missed) {
    if (const uint16_t id = a.key != 0 ? find_marks(a.key) : find_chain(a.parent, c)) return id;
  }
  // Counted as an attempt, and dropped with the warning, as any record that finds no id.
  if (!has_room()) return take_slot({});
  const size_t length = std::min(zerowidth_size(a.parent) + 1, size_t(Origin::kMaxLength));
  const uint16_t id = take_id(appended_hash(a.parent, c), Origin{a.parent, uint16_t(length), c});
  if (id != 0) filled[id] = kUnbuilt;
  return id;
}

const Extras* ExtrasTable::build(uint16_t id) const {
  Extras& e = slots[id];
  e.zerowidth.clear();
  // Back along the origins to a built record (a root, or one built before), to a marks record or
  // to none.
  uint16_t p = id;
  while (p != 0 && filled[p] == kUnbuilt) {
    const Origin& o = meta_[p];
    if (o.marks()) {
      for (unsigned k = o.length & Origin::kMaxLength; k-- > 0;) e.zerowidth.push_back(char32_t(o.key() >> (16 * k) & 0xFFFF));
      p = 0;
      break;
    }
    e.zerowidth.push_back(o.c);
    p = o.parent;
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
        const uint16_t parent = meta_[id].extends();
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
    for (Index* x : {&marks_, &chains_}) {
      if (freed * kErasesPerPass >= x->words.size()) index_purge(*x, gone);
    }
    for (size_t w = 0; w < sweep_marks_.size(); ++w) {
      for (uint64_t bits = gone[w]; bits != 0; bits &= bits - 1) {
        const uint16_t id = uint16_t(w * 64 + size_t(std::countr_zero(bits)));
        const Index& x = meta_[id].marks() ? marks_ : chains_;
        if (freed * kErasesPerPass < x.words.size()) index_erase(id);
      }
    }
  }
  // Freed ids join the free list in ascending order, the last freed taken first. It has room for
  // every id there is, so that once the table has its size a sweep allocates nothing.
  free.reserve(slots.size());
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
