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

  // Whether the owner should mark and sweep before the next allocation.
  bool should_reclaim() const {
    return allocs_since_sweep > 4095 || (slots.size() >= kMaxSlots && free.size() < 256);
  }

  // Frees every filled id whose bit in `marks` (65536 bits) is clear. Returns the number freed.
  size_t sweep_unmarked(const uint64_t* marks);

  std::vector<std::optional<Extras>> slots;
  std::vector<uint16_t> free;
  std::unordered_map<Extras, uint16_t, ExtrasHash> map;
  uint32_t allocs_since_sweep = 0;
};

}  // namespace kel
