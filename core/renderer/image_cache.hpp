// The renderer's rich-text atlases: one mask atlas and a list of colour atlases, each with a
// CPU-side pixel store that the GPU back end uploads when it is marked dirty and the CPU back
// end reads directly.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "renderer/atlas_allocator.hpp"
#include "renderer/zeroed_buffer.hpp"

namespace kel::renderer {

// Side of the rich-text atlases: the GPU back end keeps textures of 1024; the CPU one reads
// larger stores directly (2048^2 x 5 bytes = 20 MiB, touched only where written).
inline constexpr uint16_t kGpuRichTextAtlasSide = 1024;
inline constexpr uint16_t kCpuRichTextAtlasSide = 2048;

struct RichTextAtlas {
  AtlasAllocator allocator;
  ZeroedBuffer pixels;
  uint8_t bytes_per_pixel;
  bool dirty = true;  // the store differs from the texture
  std::shared_ptr<void> texture;  // GPU back end only

  RichTextAtlas(uint16_t side, uint8_t bytes_per_pixel);
};

// An image packed into one of the atlases.
struct CachedImage {
  uint64_t key = 0;
  uint32_t atlas = 0;  // 0 the mask atlas, n the colour atlas n (1-based)
  AtlasPosition position{};
  uint16_t width = 0, height = 0;
};

class ImageCache {
 public:
  explicit ImageCache(uint16_t side);

  // Empties the entries and both kinds of atlas; one colour atlas remains (with its texture),
  // or none if there was none.
  void clear_atlas();

  std::vector<CachedImage> entries;
  RichTextAtlas mask;
  std::vector<RichTextAtlas> color_atlases;
  std::shared_ptr<void> mask_texture;  // GPU back end only
  uint16_t side;
};

}  // namespace kel::renderer
