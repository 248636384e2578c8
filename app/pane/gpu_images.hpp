// Inline images on the GPU path: each image goes up to the renderer once per stamp, and every
// frame hands the renderer the placements of its snapshot.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "capi/bl.h"

namespace orvanel {

class GpuImages {
 public:
  // Cell size in pixels; `padding` in pixels is added to every placement's position.
  void update(bl_renderer_t* handle, kel_render_state_t* state, float cellWidthPx, float cellHeightPx,
              float paddingPx);
  uint64_t uploads() const { return uploads_; }
  uint64_t evictions() const { return evictions_; }
  size_t overlayCount() const { return overlays_.size(); }
  // Bytes of the images the renderer holds from this pane.
  size_t uploadedBytes() const;
  // Bytes held to copy an image's pixels on their way up.
  size_t stagingBytes() const { return pixels_.capacity(); }

  // Uploads of images no placement shows are kept for their return up to this many bytes.
  static constexpr size_t kUnplacedUploadBudget = size_t(64) << 20;

 private:
  struct Upload {
    int64_t stamp = 0;
    size_t bytes = 0;
  };
  void dropUnplacedUploads(bl_renderer_t* handle);
  void evictAll(bl_renderer_t* handle);

  std::unordered_map<uint32_t, Upload> uploaded_;
  std::vector<kel_image_placement_s> placements_;
  std::vector<bl_image_overlay_t> overlays_;
  std::vector<uint8_t> pixels_;
  uint64_t uploads_ = 0;
  uint64_t evictions_ = 0;
};

}  // namespace orvanel
