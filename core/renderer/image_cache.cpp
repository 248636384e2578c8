/*
 * Builds the atlases and empties them by swapping in fresh ones of the same side, carrying the
 * first colour atlas's texture over.
 */
#include "renderer/image_cache.hpp"

#include "support/log.hpp"

namespace kel::renderer {

RichTextAtlas::RichTextAtlas(uint16_t side, uint8_t bytes_per_pixel)
    : allocator(side, side), pixels(size_t(side) * side * bytes_per_pixel), bytes_per_pixel(bytes_per_pixel) {}

ImageCache::ImageCache(uint16_t side) : mask(side, 1), side(side) { color_atlases.emplace_back(side, 4); }

void ImageCache::clear_atlas() {
  entries.clear();
  mask = RichTextAtlas(side, 1);
  if (!color_atlases.empty()) {
    // Taken out before clear() destroys the atlas, which would drop this reference to the texture.
    auto texture = std::move(color_atlases.front().texture);
    color_atlases.clear();
    color_atlases.emplace_back(side, 4);
    color_atlases.front().texture = std::move(texture);
  }
  log::info("Atlases cleared, {} color atlas(es) remaining", color_atlases.size());
}

}  // namespace kel::renderer
