// The rare payload of a cell that does not fit in its word: zero-width code points that follow the
// base character, and an OSC 8 hyperlink. Each grid has one ExtrasTable; cells refer to a record by
// a 16-bit id, 0 meaning none. Equal records share one id.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vt/crosswords/full_table_notice.hpp"

namespace kel {

// One OSC 8 hyperlink, shared by every cell that carries it.
struct HyperlinkInner {
  std::string id;
  std::string uri;
  bool operator==(const HyperlinkInner&) const = default;
};

using Hyperlink = std::shared_ptr<const HyperlinkInner>;

struct Extras {
  std::vector<char32_t> zerowidth;  // in arrival order
  Hyperlink hyperlink;              // null: no link

  // Two links are equal when their ids and URIs are, even when they are separate records.
  bool operator==(const Extras& o) const {
    if (zerowidth != o.zerowidth) return false;
    return same_link(hyperlink, o.hyperlink);
  }
  static bool same_link(const Hyperlink& a, const Hyperlink& b) {
    if (!a || !b) return !a && !b;
    return a == b || *a == *b;
  }
};

// Equal records hash equal.
struct ExtrasHash {
  static constexpr uint64_t kZerowidthBasis = 0xCBF29CE484222325ull;
  static uint64_t add_zerowidth(uint64_t h, char32_t c) { return (h ^ c) * 0x100000001B3ull; }
  static uint64_t link_hash(const Hyperlink& link);
  // Top bits are what the table's index uses: every bit of both parts reaches them.
  static uint64_t combine(uint64_t zerowidth_hash, uint64_t link_hash) {
    return (zerowidth_hash ^ (link_hash * 0xC2B2AE3D27D4EB4Full)) * 0x9E3779B97F4A7C15ull;
  }
  size_t operator()(const Extras& e) const noexcept;
};

class ExtrasTable {
 public:
  // Ids run from 1 to 65534.
  static constexpr size_t kMaxSlots = 65535;
  static constexpr uint32_t kInitialSweepThreshold = 4096;
  // A sweep of a full table that leaves fewer free ids than this freed next to nothing.
  static constexpr size_t kFewFree = 256;

  ExtrasTable();

  // The id of a record equal to `extras`, or of a new slot holding it; 0 when the table is full.
  // A record with code points is made, as the print path makes it, one code point at a time past
  // the longest start that makes a marks record, and so are the records of those first code
  // points.
  uint16_t alloc(Extras extras);
  // The same for the record of id `from` (0: an empty one) with `c` appended; nothing is
  // allocated.
  uint16_t alloc_appended(uint16_t from, char32_t c);
  // The id of the record alloc_appended(from, c) stands for when the table holds it, else 0.
  uint16_t find_appended(uint16_t from, char32_t c) const;
  // The record of exactly the code points of `key` and no link, when the table holds it, else 0;
  // and the same found or made (0 when full). The key holds one to three code points below
  // U+10000, none 0, 16 bits each from the low end: what appending them one by one to no record
  // gives, without the records of their first code points.
  uint16_t find_marks(uint64_t key) const;
  uint16_t alloc_marks(uint64_t key);
  // The number of code points in such a key.
  static unsigned marks_in(uint64_t key) { return 1 + unsigned(key >> 16 != 0) + unsigned(key >> 32 != 0); }
  // Fetches the index slot where find_marks(key) starts, for writing: text with marks makes
  // mostly new records, and with a full history the index has long left the caches.
  void prefetch_marks(uint64_t key) const { __builtin_prefetch(&marks_.words[marks_.home(marks_hash(key))], 1); }
  // Whether that index is large enough to have left the caches, half a core's L2 of today or more;
  // a smaller one is not worth fetching ahead of time.
  bool marks_index_cold() const { return marks_.words.size() >= kColdIndexWords; }
  static constexpr size_t kColdIndexWords = 32768;

  // Null for id 0, ids out of range and emptied slots. The record of an appended id is built in
  // its slot on first use (the terminal is only ever used under one lock).
  const Extras* get(uint16_t id) const {
    if (!holds(id)) return nullptr;
    return filled[id] == kBuilt ? &slots[id] : build(id);
  }
  size_t size() const { return slots.size(); }
  // get(id)->zerowidth.size() (0 for no record, at most 32767), without reading the record.
  size_t zerowidth_size(uint16_t id) const { return holds(id) ? meta_[id].length & Origin::kMaxLength : 0; }
  // Whether id is filled, without building its record.
  bool holds(uint16_t id) const { return id < slots.size() && filled[id] != kEmptySlot; }
  // Filled slots.
  size_t live() const { return chains_.size + marks_.size; }
  // Whether a new record would get an id.
  bool has_room() const { return !free.empty() || slots.size() < kMaxSlots; }

  // Whether the owner should mark and sweep before the next allocation. After a sweep that left
  // the table full (full_at_last_sweep) the owner waits, before it asks this again, until lines
  // have left or been rewritten (Grid::extras_reclaim_due); this rule alone then asks for a sweep
  // only every `sweep_threshold` attempts.
  bool should_reclaim() const {
    if (allocs_since_sweep >= sweep_threshold) return true;
    if (full_at_last_sweep) return false;
    return slots.size() >= kMaxSlots && free.size() < kFewFree;
  }

  // Frees every filled id whose bit in `marks` (65536 bits) is clear and that no kept record was
  // appended to; `hint` raises the number of new records before the next sweep, which doubles
  // after each sweep that leaves the table full. Returns the number freed.
  size_t sweep_unmarked(const uint64_t* marks, uint32_t hint = 0);

  // Per id: empty, filled with its record in its slot, or filled by alloc_appended and not yet
  // built. Appending writes only the id's origin: copying the parent's code points into the
  // slot's heap block took two cache misses per new cluster once the table outgrew the caches.
  static constexpr uint8_t kEmptySlot = 0, kBuilt = 1, kUnbuilt = 2;
  // Slot storage: a freed slot keeps its code point array's room for the next record.
  mutable std::vector<Extras> slots;
  mutable std::vector<uint8_t> filled;
  std::vector<uint16_t> free;
  uint32_t allocs_since_sweep = 0;
  uint32_t sweep_threshold = kInitialSweepThreshold;
  // The table was still full when it was last swept; the owner sweeps again early once its count
  // of lines that left or were rewritten reaches `resume_at`.
  bool full_at_last_sweep = false;
  uint64_t resume_at = UINT64_MAX;
  // Records dropped because the table was full.
  FullTableNotice dropped;
  // Changes whenever an id is freed, and a copy of the table gets one of its own: while it stays,
  // every id a cache saw filled still holds the record it held then. Filling an id changes no
  // answer a cache learnt, since equal records share one id.
  struct Epoch {
    uint64_t value = next_epoch();
    Epoch() = default;
    Epoch(const Epoch&) {}
    Epoch& operator=(const Epoch&) {
      value = next_epoch();
      return *this;
    }
    bool operator==(uint64_t v) const { return value == v; }
  };
  Epoch epoch;

  static uint64_t next_epoch();

 private:
  struct Origin;
  // Builds the record of an unbuilt id from its chain of origins.
  const Extras* build(uint16_t id) const;
  // The root record {no code points, `link`}: found or made; 0 when the table is full.
  uint16_t alloc_root(Hyperlink link);
  // An id for a new record (its slot empty, its origin set, entered in its index), or 0 with the
  // warning when full.
  uint16_t take_id(uint64_t h, Origin o);
  // take_id without the index entry, which the caller makes.
  uint16_t take_slot(Origin o);
  // take_slot when the free list is empty: a new slot at the end, or 0 with the warning.
  uint16_t grow_slot(Origin o);

  // Key to id: open addressing with linear probing over one word per slot, at most half full;
  // erasing shifts the chain back, so no tombstones.
  struct Index {
    std::vector<uint64_t> words = std::vector<uint64_t>(64, kEmpty);
    size_t mask = 63;
    unsigned shift = 64 - 6;
    size_t size = 0;
    size_t home(uint64_t h) const { return size_t(h >> shift); }
  };
  int32_t index_find(const Index& x, uint64_t h, const auto& equal_entry) const;
  void index_insert(Index& x, uint64_t h, uint64_t entry);
  void index_erase(uint16_t id);
  void index_erase_at(Index& x, size_t i);
  // Erases every entry whose id has its bit set in `gone`, in one pass in index order.
  void index_purge(Index& x, const uint64_t* gone);
  // A sweep that frees at least one id per this many index slots purges in order.
  static constexpr size_t kErasesPerPass = 32;
  // The hash an entry of either index was inserted under, as far as home() reads it.
  uint64_t entry_hash(const Index& x, uint64_t e) const;

  // Records of one to three code points below U+10000 and no link (a letter's marks: nearly all
  // records) are keyed by the whole sequence, 16 bits a code point from the low end, in an index
  // of their own whose word is that key above the id: one lookup finds such a record, making it
  // touches no other record, and moving an entry reads nothing but the entry.
  static uint64_t marks_hash(uint64_t key) { return key * 0x9E3779B97F4A7C15ull; }
  static uint64_t entry_key(uint64_t e) { return e >> 16; }
  // What alloc_appended(from, c) makes: a marks record by its key, else the record appended to
  // `parent` (0: to nothing).
  struct Appended {
    uint16_t parent;
    uint64_t key;  // 0: not a marks record
  };
  Appended appended_to(uint16_t from, char32_t c) const;
  uint16_t find_chain(uint16_t parent, char32_t c) const;

  // Any other record is keyed by its origin, so that a lookup reads no more than the index; a
  // root by its link. A word holds the id, the record's origin and an 11-bit tag of the hash.
  // A root's hash comes from what its origin keeps of it: hashing its link again on every move of
  // the index made erasing from a table of many links cost more than all else.
  uint64_t root_hash(uint16_t id) const { return uint64_t(meta_[id].c) << 32; }
  static uint64_t appended_hash(uint16_t parent, char32_t c) {
    return (uint64_t(parent) << 21 | c) * 0x9E3779B97F4A7C15ull ^ 0x5851F42D4C957F2Dull;
  }
  static constexpr uint64_t kTagMask = 0x7FFull << 53;
  static uint64_t tag_of(uint64_t h) { return (h >> 20 << 53) & kTagMask; }
  static uint16_t entry_id(uint64_t e) { return uint16_t(e); }
  static uint16_t entry_parent(uint64_t e) { return uint16_t(e >> 16); }
  static char32_t entry_c(uint64_t e) { return char32_t(e >> 32 & 0x1FFFFF); }
  static constexpr uint64_t kEmpty = ~0ull;

  // What a record was appended to and with: an id's record is its parent's (0: none) with `c`
  // appended, and a sweep keeps the parents of what it keeps, so that equal (parent, c) means an
  // equal record without reading either, and an unbuilt record is its chain of origins. Every
  // record with code points that is not a marks record has one; a chain ends at a root, a record
  // with no code points (a link alone, or nothing), at a marks record, or at none. A marks record
  // keeps its key here instead: the first two code points in `c`, the third in `parent`.
  struct Origin {
    static constexpr uint16_t kNone = 0xFFFF;  // never an id
    static constexpr uint16_t kMarks = 0x8000;  // in `length`: a marks record
    static constexpr uint16_t kMaxLength = 0x7FFF;
    uint16_t parent = kNone;
    uint16_t length = 0;  // of the record's code points, capped; kMarks added for a marks record
    char32_t c = 0;       // for a root, the top half of its hash
    bool marks() const { return (length & kMarks) != 0; }
    uint64_t key() const { return uint64_t(c) | uint64_t(parent) << 32; }
    // The id the record extends, kNone for a root or a marks record.
    uint16_t extends() const { return marks() ? kNone : parent; }
    static Origin of_marks(uint64_t key, unsigned n) {
      return Origin{uint16_t(key >> 32), uint16_t(kMarks | n), char32_t(key)};
    }
  };

  // The last (from, c) find_appended did not find, and the count of index changes then: the print
  // path asks for a record it lacks again when it goes on to make it, and a miss costs a cache
  // miss in a large index.
  mutable uint64_t miss_key_ = ~0ull;
  mutable uint64_t miss_at_ = 0;
  uint64_t changes_ = 0;

  // Sweeps in a row that left the table full; each doubles the sweep threshold.
  static constexpr unsigned kMaxBackoff = 5;
  unsigned futile_sweeps_ = 0;

  // Whether ids [base, base + 64) are filled, as bits.
  uint64_t filled_bits(size_t base) const;

  std::vector<Origin> meta_;
  // Per id, how many filled records were appended to it: at most the 65534 ids there are.
  std::vector<uint16_t> children_;
  std::vector<uint64_t> sweep_marks_;  // the ids a sweep frees
  Index chains_;
  Index marks_;
};

}  // namespace kel
