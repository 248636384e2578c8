// The per-frame bookkeeping of image textures: which uploaded images a frame draws, which
// textures it makes or reuses, the least-recently-used budget, and the image draw list by layer.
// Making a texture is the GPU back end's; on the CPU context no texture is ever made.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "renderer/graphic_data.hpp"

namespace kel::renderer {

// Image textures may hold this many bytes; a frame's own textures are kept even above it.
inline constexpr uint64_t kImageTextureBudget = 268435456;  // 256 MiB

struct ImageInstanceInput {
  float dest_pos[2] = {0, 0};
  float dest_size[2] = {0, 0};
  float source_rect[4] = {0, 0, 1, 1};  // origin and end (u0, v0, u1, v1), not origin and size
};
static_assert(sizeof(ImageInstanceInput) == 32);

struct ImageDraw {
  GraphicId id = 0;
  ImageInstanceInput input;
  uint8_t layer = 0;
};

struct ImageTextureEntry {
  uint64_t size = 0;  // width x height x 4
  uint64_t last_used = 0;
  std::shared_ptr<void> texture;  // the back end's texture, released with the entry
  UploadTime uploaded_at;
};

// Uploaded image copies may hold this many bytes, the host's own image store limit.
inline constexpr uint64_t kUploadedImageBudget = 335544320;  // 320 MiB

// Drops uploaded images, oldest upload first, while their pixels exceed the budget; images
// placed in this frame stay.
void trim_uploaded_images(UploadedImages& images, std::span<const GraphicOverlay> placed,
                          uint64_t budget = kUploadedImageBudget);

// Makes the texture of an uploaded RGBA image with non-zero sides.
using TextureMaker = std::function<std::shared_ptr<void>(const GraphicDataEntry&)>;

// Which textures to drop: least recently used first (ties in map order), never one used in
// `frame`, until `bytes` is within `budget`; nothing while it already is.
struct TextureUse {
  GraphicId id;
  uint64_t last_used;
  uint64_t size;
};
std::vector<GraphicId> select_texture_evictions(std::span<const TextureUse> entries, uint64_t bytes, uint64_t frame,
                                                uint64_t budget = kImageTextureBudget);

class ImageTextures {
 public:
  // One frame's pass over its placements (in list order). `make` is null on the CPU context.
  void render_graphic_overlays(std::span<const GraphicOverlay> placements, const UploadedImages& images,
                               const TextureMaker& make);
  // A frame without placements draws no image.
  void clear_draws() { image_draws_.clear(); }
  // Releases every texture and draw (a font change): images are textured again when next placed.
  void release_all() {
    textures_.clear();
    image_draws_.clear();
    texture_bytes_ = 0;
  }
  // Releases the textures of images no longer uploaded.
  void release_missing(const UploadedImages& images);

  const std::vector<ImageDraw>& image_draws() const { return image_draws_; }
  const std::unordered_map<GraphicId, ImageTextureEntry, GraphicIdHash>& textures() const { return textures_; }
  uint64_t texture_bytes() const { return texture_bytes_; }
  uint64_t frame_counter() const { return frame_counter_; }

 private:
  std::unordered_map<GraphicId, ImageTextureEntry, GraphicIdHash> textures_;
  std::vector<ImageDraw> image_draws_;
  uint64_t texture_bytes_ = 0;
  uint64_t frame_counter_ = 0;
};

}  // namespace kel::renderer
