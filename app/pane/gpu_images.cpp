#include "pane/gpu_images.hpp"

#include <unordered_set>

#include "platform/freed_memory.hpp"

namespace orvanel {

void GpuImages::update(bl_renderer_t* handle, kel_render_state_t* state, float cellWidthPx, float cellHeightPx,
                       float paddingPx) {
  if (!handle || !state) return;
  const size_t count = kel_render_state_kitty_count(state);
  overlays_.clear();
  if (count == 0) {
    // Only the first frame without placements lets go of the uploaded images.
    if (!uploaded_.empty()) evictAll(handle);
    bl_image_set_overlays(handle, nullptr, 0);
    return;
  }
  if (!(cellWidthPx > 0) || !(cellHeightPx > 0)) return;
  placements_.clear();
  for (size_t i = 0; i < count; ++i) {
    kel_image_placement_s p{};
    if (kel_render_state_kitty_placement(state, i, &p, cellWidthPx, cellHeightPx)) placements_.push_back(p);
  }
  dropUnplacedUploads(handle);
  for (const kel_image_placement_s& p : placements_) {
    uint32_t width = 0, height = 0;
    int64_t stamp = 0;
    if (kel_render_state_kitty_image_info(state, p.id, &width, &height, &stamp) && width > 0 && height > 0) {
      auto known = uploaded_.find(p.id);
      // The renderer may have let go of an upload no placement showed, to stay in its budget.
      if (known == uploaded_.end() || known->second.stamp != stamp || !bl_image_held(handle, p.id)) {
        const size_t bytes = size_t(width) * height * 4;
        pixels_.assign(bytes, 0);
        if (kel_render_state_kitty_image_rgba(state, p.id, pixels_.data(), bytes) == bytes) {
          bl_image_upload(handle, p.id, width, height, pixels_.data(), bytes);
          uploaded_[p.id] = Upload{stamp, bytes};
          ++uploads_;
        }
      }
    }
    overlays_.push_back({p.id, p.x + paddingPx, p.y + paddingPx, p.w, p.h, p.z_index, p.src_x, p.src_y, p.src_w,
                         p.src_h});
  }
  bl_image_set_overlays(handle, overlays_.empty() ? nullptr : overlays_.data(), overlays_.size());
}

size_t GpuImages::uploadedBytes() const {
  size_t bytes = 0;
  for (const auto& [id, upload] : uploaded_) bytes += upload.bytes;
  return bytes;
}

void GpuImages::dropUnplacedUploads(bl_renderer_t* handle) {
  // The renderer keeps every upload until told otherwise, so a program that shows image after
  // image under fresh ids, one always on screen, would pile up copies of images long deleted.
  std::unordered_set<uint32_t> shown;
  for (const kel_image_placement_s& p : placements_) shown.insert(p.id);
  size_t unplaced = 0;
  for (const auto& [id, upload] : uploaded_) {
    if (!shown.contains(id)) unplaced += upload.bytes;
  }
  if (unplaced <= kUnplacedUploadBudget) return;
  // There is no way to drop one image: drop them all, and the placed ones go up again now.
  evictAll(handle);
}

void GpuImages::evictAll(bl_renderer_t* handle) {
  bl_image_evict_all(handle);
  uploaded_.clear();
  // The copy of the largest image sent up stays with the pane otherwise.
  std::vector<uint8_t>().swap(pixels_);
  ++evictions_;
  // The images' pixels, here and in the terminal's store, are freed by now or soon; glibc would
  // keep their hundreds of megabytes in its heaps.
  returnFreedMemorySoon();
}

}  // namespace orvanel
