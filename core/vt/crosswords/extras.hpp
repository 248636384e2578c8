// The rare payload of a cell that does not fit in its word: zero-width code points that follow the
// base character, and an OSC 8 hyperlink. Each grid has one ExtrasTable; cells refer to a record by
// a 16-bit id, 0 meaning none. Equal records share one id.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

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
    if (!hyperlink || !o.hyperlink) return !hyperlink && !o.hyperlink;
    return hyperlink == o.hyperlink || *hyperlink == *o.hyperlink;
  }
};

struct ExtrasHash {
  size_t operator()(const Extras& e) const noexcept;
};

class ExtrasTable {
 public:
  // Ids run from 1 to 65534.
  static constexpr size_t kMaxSlots = 65535;

  ExtrasTable();

  // The id of a record equal to `extras`, or of a new slot holding it; 0 when the table is full.
  uint16_t alloc(Extras extras);

  // Null for id 0, ids out of range and emptied slots.
  const Extras* get(uint16_t id) const {
    return id < slots.size() && slots[id] ? &*slots[id] : nullptr;
  }
  size_t size() const { return slots.size(); }

  // A full table whose last sweep freed little is swept again only after this many attempts:
  // otherwise every combining mark a program streams would cost a sweep of the whole grid.
  static constexpr uint32_t kMinAllocsBetweenFullSweeps = 256;

  // Whether the owner should mark and sweep before the next allocation.
  bool should_reclaim() const {
    if (allocs_since_sweep > 4095) return true;
    if (slots.size() < kMaxSlots || free.size() >= 256) return false;
    return !full_at_last_sweep || allocs_since_sweep >= kMinAllocsBetweenFullSweeps;
  }

  // Frees every filled id whose bit in `marks` (65536 bits) is clear. Returns the number freed.
  size_t sweep_unmarked(const uint64_t* marks);

  std::vector<std::optional<Extras>> slots;
  std::vector<uint16_t> free;
  std::unordered_map<Extras, uint16_t, ExtrasHash> map;
  uint32_t allocs_since_sweep = 0;
  // The table was full when it was last swept.
  bool full_at_last_sweep = false;
  // The full-table warning was logged since the last sweep (one per sweep, not one per mark).
  bool warned_full = false;
  // Changes whenever an id is filled or freed, and is never the same for two tables that differ:
  // what a cache learnt about ids under one epoch holds while the table keeps it.
  uint64_t epoch = next_epoch();

  static uint64_t next_epoch();
};

}  // namespace kel
