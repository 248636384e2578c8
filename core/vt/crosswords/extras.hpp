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

// Built in two parts, so that the table can hash a record with one more code point from the
// parts it keeps for the record without it.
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
  uint16_t alloc(Extras extras);
  // The same for the record of id `from` (0: an empty one) with `c` appended, built in a slot's
  // own storage: once the table has grown, nothing is allocated.
  uint16_t alloc_appended(uint16_t from, char32_t c);
  // The id of the record alloc_appended(from, c) stands for when the table holds it, else 0.
  uint16_t find_appended(uint16_t from, char32_t c) const;

  // Null for id 0, ids out of range and emptied slots.
  const Extras* get(uint16_t id) const { return id < slots.size() && filled[id] ? &slots[id] : nullptr; }
  size_t size() const { return slots.size(); }
  // get(id)->zerowidth.size() (0 for no record, at most 65535), without reading the record.
  size_t zerowidth_size(uint16_t id) const { return id < slots.size() && filled[id] ? meta_[id].origin.length : 0; }
  // Filled slots.
  size_t live() const { return index_size_; }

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
  // appended to; `hint` raises the number of new records before the next sweep. Returns the
  // number freed.
  size_t sweep_unmarked(const uint64_t* marks, uint32_t hint = 0);

  // Slot storage: a freed slot keeps its code point array's room for the next record.
  std::vector<Extras> slots;
  std::vector<uint8_t> filled;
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
  struct Hashes {
    uint64_t zerowidth = ExtrasHash::kZerowidthBasis;
    uint64_t link = 0;
    uint64_t full() const { return ExtrasHash::combine(zerowidth, link); }
  };
  struct Origin;
  // An id for a new record (its slot empty, its hashes and origin set), or 0 with the warning
  // when full.
  uint16_t take_id(Hashes h, Origin o);
  // Key to id: open addressing with linear probing over one word per slot, at most half full;
  // erasing shifts the chain back, so no tombstones. A word holds the id, the record's origin
  // (so that an appended record is told without reading anything else) and an 11-bit tag of the
  // hash for the others.
  int32_t index_find(uint64_t h, const auto& equal_entry) const;
  void index_insert(uint64_t h, uint16_t id);
  void index_erase(uint16_t id);
  void index_grow();
  size_t home(uint64_t h) const { return size_t(h >> shift_); }
  static constexpr uint64_t kTagMask = 0x7FFull << 53;
  static uint64_t tag_of(uint64_t h) { return (h >> 20 << 53) & kTagMask; }
  static uint16_t entry_id(uint64_t e) { return uint16_t(e); }
  static uint16_t entry_parent(uint64_t e) { return uint16_t(e >> 16); }
  static char32_t entry_c(uint64_t e) { return char32_t(e >> 32 & 0x1FFFFF); }
  static constexpr uint64_t kEmpty = ~0ull;

  // What a record was appended to and with: an id's record is its parent's with `c` appended, and
  // a sweep keeps the parents of what it keeps, so that equal (parent, c) means an equal record
  // without reading either. Records made by alloc have none.
  struct Origin {
    static constexpr uint16_t kNone = 0xFFFF;  // never an id
    uint16_t parent = kNone;
    uint16_t length = 0;  // of the record's code points, capped
    char32_t c = 0;
  };

  // Per id, together: a lookup reads both for the record it extends.
  struct Meta {
    Hashes hashes;
    Origin origin;
  };
  std::vector<Meta> meta_;
  std::vector<uint64_t> sweep_marks_;
  std::vector<uint64_t> index_;
  size_t mask_ = 0;
  unsigned shift_ = 63;
  size_t index_size_ = 0;
};

}  // namespace kel
