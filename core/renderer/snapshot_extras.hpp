// The cluster and link records a snapshot's cells refer to, by extras id. A frame looks one up for
// every cell with marks and the snapshot refills them while the reader waits for the lock, so an
// id leads straight to its slot: no hashing, and no node to allocate or free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vt/crosswords/extras.hpp"

namespace kel {

class SnapshotExtras {
 public:
  const Extras* find(uint16_t id) const {
    return id < slot_.size() && slot_[id] != 0 ? &entries_[slot_[id] - 1] : nullptr;
  }
  // The entry for `id`, empty when new; storage an earlier entry left is reused.
  Extras& operator[](uint16_t id) {
    if (id >= slot_.size()) slot_.resize(size_t(id) + 1, 0);
    if (slot_[id] != 0) return entries_[slot_[id] - 1];
    if (live_ == entries_.size()) entries_.emplace_back();
    Extras& e = entries_[live_];
    e.zerowidth.clear();
    ids_.push_back(id);
    slot_[id] = uint16_t(++live_);
    return e;
  }
  bool empty() const { return live_ == 0; }
  size_t size() const { return live_; }
  // Forgets every entry and keeps their storage, but no link: one off the screen stays alive
  // nowhere here.
  void clear() {
    for (size_t i = 0; i < live_; ++i) {
      slot_[ids_[i]] = 0;
      entries_[i].hyperlink.reset();
    }
    ids_.clear();
    live_ = 0;
  }
  // Storage kept for entries no longer in use, at most `spare` of them.
  void trim(size_t spare) {
    if (entries_.size() > live_ + spare) entries_.resize(live_ + spare);
  }

 private:
  std::vector<uint16_t> slot_;    // per id: 1 + the entry's index, 0 for none
  std::vector<Extras> entries_;  // the first live_ in use, the rest kept for their storage
  std::vector<uint16_t> ids_;     // the id of each entry in use
  size_t live_ = 0;
};

}  // namespace kel
