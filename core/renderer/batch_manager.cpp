/*
 * Gathers solid rectangles into reusable batches and flattens them into draw commands. Each
 * rectangle joins the first batch able to take it; building the list sorts the batches, copies
 * their geometry out and ends in discard, which empties them into the spare stack that later
 * rectangles draw from.
 */
#include "renderer/batch_manager.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace kel::renderer {

void BatchManager::rect(const float r[4], const float color[4]) {
  QuadInstance q;
  q.pos[0] = r[0];
  q.pos[1] = r[1];
  std::memcpy(q.color, color, sizeof q.color);
  q.size[0] = r[2];
  q.size[1] = r[3];
  std::memcpy(q.clip_rect, clip_rect, sizeof q.clip_rect);

  // A batch with no geometry qualifies even when exclusive or textured, which is why those fields
  // are reset below before the push.
  const auto suitable = [](const Batch& b) {
    if (b.order != 0) return false;
    const bool textured = b.color_texture || b.mask_texture;
    if (!b.instances.empty()) return !b.exclusive && !textured;
    return b.vertices.empty() || (!b.exclusive && !textured);
  };
  auto it = std::find_if(batches.begin(), batches.end(), suitable);
  Batch* batch;
  if (it != batches.end()) {
    batch = &*it;
  } else {
    if (spare.empty()) {
      batches.emplace_back();
    } else {
      batches.push_back(std::move(spare.back()));
      spare.pop_back();
    }
    batch = &batches.back();
    batch->order = 0;
  }
  batch->exclusive = false;
  batch->color_texture.reset();
  batch->mask_texture.reset();
  batch->instances.push_back(q);
}

void BatchManager::build_display_list(FrameArrays& frame) {
  // The sort must be stable: batches with equal keys keep their creation order, and so their
  // drawing order.
  std::stable_sort(batches.begin(), batches.end(), [](const Batch& a, const Batch& b) {
    return std::pair(a.order, a.mask_texture.has_value()) < std::pair(b.order, b.mask_texture.has_value());
  });
  for (const Batch& b : batches) {
    const uint32_t color = b.color_texture.value_or(0), mask = b.mask_texture.value_or(0);
    if (!b.instances.empty()) {
      // The start is read before the append: with 5 instances already in the frame, a batch of 3
      // gets start 5 and count 3.
      frame.draw_cmds.push_back(
          {DrawCmd::Instances, uint32_t(frame.instances.size()), uint32_t(b.instances.size()), color, mask});
      frame.instances.insert(frame.instances.end(), b.instances.begin(), b.instances.end());
    }
    if (!b.vertices.empty()) {
      frame.draw_cmds.push_back(
          {DrawCmd::Vertices, uint32_t(frame.vertices.size()), uint32_t(b.vertices.size()), color, mask});
      frame.vertices.insert(frame.vertices.end(), b.vertices.begin(), b.vertices.end());
    }
  }
  discard();
}

void BatchManager::discard() {
  // Moving hands over the vectors' storage, and clearing them below keeps its capacity for reuse.
  spare.insert(spare.end(), std::make_move_iterator(batches.begin()), std::make_move_iterator(batches.end()));
  batches.clear();
  for (Batch& b : spare) {
    b.instances.clear();
    b.vertices.clear();
    b.color_texture.reset();
    b.mask_texture.reset();
    b.exclusive = false;
    b.order = 0;
  }
}

}  // namespace kel::renderer
