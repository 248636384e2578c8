// Interned cell styles. Each grid has one StyleSet; cells refer to a style by a 16-bit id and 0 is
// always the default style. Unused ids are found by a mark-and-sweep over the grid (Grid).
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

#include "vt/crosswords/color.hpp"
#include "vt/crosswords/full_table_notice.hpp"

namespace kel {

namespace style_flags {
inline constexpr uint16_t kReverse = 0x0001;
inline constexpr uint16_t kBold = 0x0002;
inline constexpr uint16_t kItalic = 0x0004;
inline constexpr uint16_t kDim = 0x0008;
inline constexpr uint16_t kHidden = 0x0010;
inline constexpr uint16_t kStrikeout = 0x0020;
inline constexpr uint16_t kUnderline = 0x0040;
inline constexpr uint16_t kDoubleUnderline = 0x0080;
inline constexpr uint16_t kCurlyUnderline = 0x0100;
inline constexpr uint16_t kDottedUnderline = 0x0200;
inline constexpr uint16_t kDashedUnderline = 0x0400;
inline constexpr uint16_t kSlowBlink = 0x0800;
inline constexpr uint16_t kFastBlink = 0x1000;
// The underline kinds exclude each other, and so do the blink kinds.
inline constexpr uint16_t kAllUnderlines = 0x07C0;
inline constexpr uint16_t kAllBlinks = 0x1800;
}  // namespace style_flags

// 128-bit interning key: lo = bg key << 32 | fg key, hi = flags << 32 | underline key.
struct StyleKey {
  uint64_t lo = 0;
  uint64_t hi = 0;
  constexpr bool operator==(const StyleKey&) const = default;
};

// A freed slot holds this key; no real style produces it.
inline constexpr StyleKey kVacantStyleKey{0, uint64_t(1) << 63};

// The users take the product's top bits, which every bit of the folded key reaches. The high word
// is spread by a multiply of its own before the fold: a shift or rotation would lay some flags
// (the underline ones) or the underline colour over colour bits, and styles that differ by an
// underline and by a colour bit would share a hash, a cache slot and a probe chain.
struct StyleKeyHash {
  size_t operator()(const StyleKey& k) const noexcept {
    return size_t((k.lo ^ (k.hi * 0xC2B2AE3D27D4EB4Full)) * 0x9E3779B97F4A7C15ull);
  }
};

// The key-to-id map of a StyleSet: open addressing with linear probing over one 32-bit word per
// slot (a 16-bit tag of the hash above the id), so a probe touches one cache line and compares a
// stored key only when the tags agree. The keys live in the set's `keys`, indexed by id; every
// call passes them in. At most half the slots are used, and erasing shifts the probe chain back,
// so lookups never walk over tombstones.
class StyleMap {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // The id stored for `key`, or -1. `h` is the key's StyleKeyHash.
  int32_t find(const StyleKey& key, const StyleKey* keys) const { return find(key, keys, StyleKeyHash{}(key)); }
  int32_t find(const StyleKey& key, const StyleKey* keys, uint64_t h) const { return probe(key, keys, h).id; }
  // Where a probe for a key ended: its id, or -1 and the empty slot that ended the chain.
  struct Probe {
    int32_t id;
    uint32_t slot;
  };
  Probe probe(const StyleKey& key, const StyleKey* keys, uint64_t h) const {
    if (slots_.empty()) return {-1, 0};
    return probe_slots(key, keys, h);
  }
  // The same where the map has slots, as it has where has_room() holds.
  Probe probe_slots(const StyleKey& key, const StyleKey* keys, uint64_t h) const {
    const uint32_t tag = tag_of(h);
    for (size_t i = home(h);; i = (i + 1) & mask_) {
      const uint32_t e = slots_[i];
      if (e == kEmpty) return {-1, uint32_t(i)};
      if ((e & 0xFFFF0000u) == tag && keys[e & 0xFFFF] == key) return {int32_t(e & 0xFFFF), uint32_t(i)};
    }
  }
  // Adds key -> id; the key is not in the map.
  void insert(const StyleKey& key, uint16_t id, const StyleKey* keys) { insert(key, id, keys, StyleKeyHash{}(key)); }
  void insert(const StyleKey& key, uint16_t id, const StyleKey* keys, uint64_t h);
  // The same where probe(key, keys, h) just answered -1 and nothing changed since: the chain is
  // not walked again unless the map has to grow.
  void insert(const StyleKey& key, uint16_t id, const StyleKey* keys, uint64_t h, Probe missed) {
    if (!has_room()) return insert(key, id, keys, h);
    insert_at(missed, h, id);
  }
  // Starts the load of the home slot of a key whose hash is `h`.
  void prefetch(uint64_t h) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[home(h)]);
  }
  // Whether one more key fits without growing.
  bool has_room() const { return size_ < half_; }
  // The same insert where has_room() holds.
  void insert_at(Probe missed, uint64_t h, uint16_t id) {
    slots_[missed.slot] = tag_of(h) | id;
    ++size_;
  }
  // Removes `key`, which keys[id] holds, when present.
  void erase(const StyleKey& key, const StyleKey* keys);
  // Holds exactly id 0 and the ids below n with their bit set in `marks` whose key is not vacant;
  // the slots keep their number.
  void rebuild(const StyleKey* keys, size_t n, const uint64_t* marks);

 private:
  static constexpr uint32_t kEmpty = 0xFFFF;  // id 65535 is never handed out
  // The home slot takes the top bits of the hash; the tag takes the 16 below those of the largest
  // map (2^17 slots), so that it tells apart keys with one home.
  size_t home(uint64_t h) const { return size_t(h >> shift_); }
  static uint32_t tag_of(uint64_t h) { return uint32_t(h >> 15) & 0xFFFF0000u; }
  void grow(const StyleKey* keys);

  std::vector<uint32_t> slots_;
  size_t mask_ = 0;
  size_t half_ = 0;  // at most this many keys, for short chains
  unsigned shift_ = 63;
  size_t size_ = 0;
};

struct Style {
  AnsiColor fg = AnsiColor::Named(NamedColor::Foreground);
  AnsiColor bg = AnsiColor::Named(NamedColor::Background);
  std::optional<AnsiColor> underline_color;  // none: the underline takes the foreground colour
  uint16_t flags = 0;

  // Added to the underline colour's key, so that 0 stays free for "none".
  static constexpr uint32_t kUnderlineKeyOffset = 0x08000000u;

  constexpr StyleKey key() const {
    uint32_t ul = underline_color ? underline_color->key() + kUnderlineKeyOffset : 0;
    return StyleKey{uint64_t(bg.key()) << 32 | fg.key(), uint64_t(flags) << 32 | ul};
  }
  // The style a key() stands for.
  static constexpr Style from_key(const StyleKey& k) {
    Style s;
    s.fg = AnsiColor::from_key(uint32_t(k.lo));
    s.bg = AnsiColor::from_key(uint32_t(k.lo >> 32));
    if (const uint32_t ul = uint32_t(k.hi); ul != 0) s.underline_color = AnsiColor::from_key(ul - kUnderlineKeyOffset);
    s.flags = uint16_t(k.hi >> 32);
    return s;
  }
  constexpr bool is_default() const { return *this == Style{}; }
  constexpr bool operator==(const Style& o) const { return key() == o.key(); }
};

class StyleSet {
 public:
  // Ids run from 0 to 65534, so the table holds at most this many entries.
  static constexpr size_t kMaxStyles = 65535;
  // A few thousand styles in use (a 256-colour theme) all find their slot free most of the time.
  static constexpr size_t kCacheSize = 8192;
  static constexpr uint32_t kInitialSweepThreshold = 4096;
  // Much of a sweep's cost is the same whether it frees few ids or many, so the table fills to
  // three quarters before the first.
  static constexpr size_t kSweepAbove = 49151;
  static constexpr StyleKey kDefaultKey = Style{}.key();

  StyleSet();

  // The id of a style equal to `style`, adding it when needed. A full table answers 0 (the
  // default style) with a warning.
  uint16_t intern(const Style& style) { return intern(style.key()); }
  // The same for the style a key stands for: inline, for the callers that intern on every style
  // change. The default key needs no test of its own: id 0 is never freed, so the map and then
  // the cache answer 0 for it.
  uint16_t intern(const StyleKey& key) {
    const uint64_t h = StyleKeyHash{}(key);
    const int32_t cached = cached_id(key, h);
    return cached >= 0 ? uint16_t(cached) : intern_uncached(key, h);
  }
  // The same after cached_id(key, h) answered -1; `h` is the key's StyleKeyHash. While
  // should_reclaim() holds the cache answers nothing, so an owner that checks the rule only when
  // the cache misses still reclaims before the next intern.
  uint16_t intern_uncached(StyleKey key, uint64_t h);
  // intern_uncached while freed ids are at hand, as they are between sweeps once the table has
  // filled; -1 with nothing done otherwise. Inline and with no calls, for an owner's miss path,
  // which then saves no registers. With a free id left after it the rule asks for no reclaim. The
  // last free id is left to intern_uncached, and so is a map that would have to grow, which it
  // never does with a free id: it once held every id below size().
  int32_t intern_with_free_id(const StyleKey& key, uint64_t h) {
    if (free.size() < 2 || !map.has_room()) return -1;
    const StyleMap::Probe probe = map.probe_slots(key, keys.data(), h);
    if (probe.id >= 0) {
      cache.put(cache_slot(h), key, uint16_t(probe.id));
      return probe.id;
    }
    interned_since_sweep += 1;
    const uint16_t id = free.back();
    free.pop_back();
    keys[id] = key;
    map.insert_at(probe, h, id);
    return id;
  }

  // Ids out of range or vacated read as the default style. Decoded from the key on each call:
  // a table of decoded styles would cost every new style one more store to a cold line.
  Style get(uint16_t id) const {
    const StyleKey k = id < keys.size() ? keys[id] : kDefaultKey;
    return k == kVacantStyleKey ? Style{} : Style::from_key(k);
  }
  size_t size() const { return keys.size(); }

  // Starts the loads that interning `key` begins with, where the interning follows too closely to
  // wait for them: its cache slot and its home slot in the map.
  void prefetch(const StyleKey& key) const {
    const uint64_t h = StyleKeyHash{}(key);
    __builtin_prefetch(&cache.slots[cache_slot(h)]);
    map.prefetch(h);
  }

  // The id the cache holds for `key`, or -1. `h` is the key's StyleKeyHash.
  int32_t cached_id(const StyleKey& key, uint64_t h) const {
    const CachedStyle& e = cache.slots[cache_slot(h)];
    return e.lo == key.lo && (e.hi & CachedStyle::kKeyBits) == key.hi ? int32_t(e.hi >> 48) : -1;
  }

  // Whether the owner should mark and sweep before the next intern. After a sweep that left the
  // table full (full_at_last_sweep) the owner waits, before it asks this again, until lines have
  // left or been rewritten (Grid::styles_reclaim_due); this rule alone then asks for a sweep only
  // once a whole table's worth of styles has fallen back.
  bool should_reclaim() const {
    if (!free.empty()) return false;
    if (full_at_last_sweep) return interned_since_sweep > kMaxStyles;
    return (keys.size() >= kMaxStyles && interned_since_sweep > 4095) ||
           (interned_since_sweep >= sweep_threshold && keys.size() > kSweepAbove);
  }
  // A sweep of a full table that leaves fewer free ids than this freed next to nothing.
  static constexpr size_t kFewFree = 256;

  // Frees every id whose bit in `marks` (65536 bits) is clear; `hint` raises the next threshold.
  // Returns the number of ids freed.
  size_t sweep_unmarked(const uint64_t* marks, uint32_t hint);

  static uint32_t cache_slot(uint64_t h) { return uint32_t(h >> (64 - std::countr_zero(kCacheSize))); }

  // The key of each id; vacant ids hold kVacantStyleKey.
  std::vector<StyleKey> keys;
  std::vector<uint16_t> free;
  StyleMap map;
  // A key and its id in one slot: a hit then needs no load from the table, whose entries are
  // spread over far more lines, and touches one line. The id sits in the top 16 bits of the
  // key's high word, which no key uses (flags are 16 bits wide).
  struct CachedStyle {
    static constexpr uint64_t kKeyBits = 0x0000FFFFFFFFFFFFull;
    // Where the id may have been freed since, the key bits are all zero: no key is, since every
    // colour key carries its kind.
    uint64_t lo = 0;
    uint64_t hi = 0;
  };
  struct Cache {
    // On the heap: 128 KiB in place would sit on the stack of whoever builds a terminal there, and
    // a move would copy it.
    std::vector<CachedStyle> slots = std::vector<CachedStyle>(kCacheSize);
    uint16_t operator[](size_t slot) const { return uint16_t(slots[slot].hi >> 48); }
    void clear() {
      for (CachedStyle& e : slots) e = {0, e.hi & ~CachedStyle::kKeyBits};
    }
    void put(uint32_t slot, const StyleKey& key, uint16_t id) {
      // A key with bits where the id goes would read back as another: it is not cached.
      if ((key.hi & ~CachedStyle::kKeyBits) == 0) slots[slot] = {key.lo, key.hi | uint64_t(id) << 48};
    }
  };
  Cache cache;
  uint32_t interned_since_sweep = 0;
  uint32_t sweep_threshold = kInitialSweepThreshold;
  // The table was still full when it was last swept; the owner sweeps again early once its count
  // of lines that left or were rewritten reaches `resume_at`.
  bool full_at_last_sweep = false;
  uint64_t resume_at = UINT64_MAX;
  // Styles that fell back to the default because the table was full.
  FullTableNotice fallbacks;

 private:
  // A new id past the last, where the table is not full. Out of line: the common miss takes a
  // freed id, and needs not the vector's growth.
  [[gnu::noinline]] uint16_t append(const StyleKey& key, uint64_t h, StyleMap::Probe probe);
};

}  // namespace kel
