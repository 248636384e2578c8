#include "vt/crosswords/extras.hpp"

#include <atomic>

#include <functional>
#include <string_view>

#include "support/log.hpp"

namespace kel {

size_t ExtrasHash::operator()(const Extras& e) const noexcept {
  uint64_t h = 0xCBF29CE484222325ull;
  for (char32_t c : e.zerowidth) h = (h ^ c) * 0x100000001B3ull;
  if (e.hyperlink) {
    h ^= std::hash<std::string_view>{}(e.hyperlink->id) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h ^= std::hash<std::string_view>{}(e.hyperlink->uri) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  }
  return size_t(h);
}

namespace {
std::atomic<uint64_t> g_next_epoch{1};
}  // namespace

uint64_t ExtrasTable::next_epoch() { return g_next_epoch.fetch_add(1, std::memory_order_relaxed); }

ExtrasTable::ExtrasTable() { slots.emplace_back(); }

uint16_t ExtrasTable::alloc(Extras extras) {
  if (!map.empty()) {
    if (auto it = map.find(extras); it != map.end()) return it->second;
  }
  allocs_since_sweep += 1;
  if (!free.empty()) {
    uint16_t id = free.back();
    free.pop_back();
    map.emplace(extras, id);
    slots[id] = std::move(extras);
    epoch = next_epoch();
    return id;
  }
  if (slots.size() >= kMaxSlots) {
    if (!warned_full) log::warn("ExtrasTable hit u16::MAX slots; dropping new extras");
    warned_full = true;
    return 0;
  }
  uint16_t id = uint16_t(slots.size());
  map.emplace(extras, id);
  slots.emplace_back(std::move(extras));
  epoch = next_epoch();
  return id;
}

size_t ExtrasTable::sweep_unmarked(const uint64_t* marks) {
  allocs_since_sweep = 0;
  full_at_last_sweep = slots.size() >= kMaxSlots;
  warned_full = false;
  size_t freed = 0;
  for (size_t id = 1; id < slots.size(); ++id) {
    if (marks[id >> 6] >> (id & 63) & 1) continue;
    if (!slots[id]) continue;
    map.erase(*slots[id]);
    slots[id].reset();
    free.push_back(uint16_t(id));
    ++freed;
  }
  if (freed != 0) epoch = next_epoch();
  return freed;
}

}  // namespace kel
