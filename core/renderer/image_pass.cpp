/*
 * Keeps image textures and uploaded image copies within byte budgets and builds the frame's image
 * draws. A render pass stamps the textures it uses with a new frame number, evicts older ones
 * through select_texture_evictions, then lists draws for what remains. texture_bytes_ mirrors the
 * summed sizes in textures_, so each insertion, replacement and removal adjusts both together.
 */
#include "renderer/image_pass.hpp"

#include <algorithm>

namespace kel::renderer {

std::vector<GraphicId> select_texture_evictions(std::span<const TextureUse> entries, uint64_t bytes, uint64_t frame,
                                                uint64_t budget) {
  std::vector<GraphicId> out;
  if (bytes <= budget) return out;
  std::vector<TextureUse> candidates;
  for (const TextureUse& e : entries) {
    if (e.last_used < frame) candidates.push_back(e);
  }
  // A stable sort keeps textures with equal last_used in the order they were passed in.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const TextureUse& a, const TextureUse& b) { return a.last_used < b.last_used; });
  uint64_t excess = bytes - budget;
  for (const TextureUse& c : candidates) {
    if (excess == 0) break;
    out.push_back(c.id);
    // Clamped so the unsigned excess stops at 0: with 50 over budget and sizes 40 and 30, it goes
    // 50, 10, 0 and both are dropped.
    excess -= std::min(excess, c.size);
  }
  return out;
}

void trim_uploaded_images(UploadedImages& images, std::span<const GraphicOverlay> placed, uint64_t budget) {
  const auto bytes_of = [](const GraphicDataEntry& e) {
    return e.handle.data.bytes ? uint64_t(e.handle.data.bytes->size()) : 0;
  };
  uint64_t total = 0;
  for (const auto& [id, e] : images) total += bytes_of(e);
  if (total <= budget) return;
  // Candidates hold ids rather than iterators, so each is looked up again before its erase.
  std::vector<std::pair<UploadTime, GraphicId>> candidates;
  for (const auto& entry : images) {
    const GraphicId id = entry.first;
    const bool in_frame = std::any_of(placed.begin(), placed.end(), [id](const GraphicOverlay& o) { return o.id == id; });
    if (!in_frame) candidates.push_back({entry.second.uploaded_at, id});
  }
  std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    return std::pair(a.first.seconds, a.first.nanoseconds) < std::pair(b.first.seconds, b.first.nanoseconds);
  });
  for (const auto& [at, id] : candidates) {
    if (total <= budget) break;
    const auto it = images.find(id);
    total -= bytes_of(it->second);
    images.erase(it);
  }
}

void ImageTextures::release_missing(const UploadedImages& images) {
  for (auto it = textures_.begin(); it != textures_.end();) {
    if (images.contains(it->first)) {
      ++it;
    } else {
      texture_bytes_ -= it->second.size;
      it = textures_.erase(it);
    }
  }
}

void ImageTextures::render_graphic_overlays(std::span<const GraphicOverlay> placements, const UploadedImages& images,
                                            const TextureMaker& make) {
  // Returns before the frame counter moves, leaving textures and their ages untouched.
  if (placements.empty()) {
    image_draws_.clear();
    return;
  }
  const uint64_t frame = ++frame_counter_;
  for (const GraphicOverlay& p : placements) {
    const auto image = images.find(p.id);
    if (image == images.end()) continue;
    const GraphicDataEntry& entry = image->second;
    const auto existing = textures_.find(p.id);
    // A different upload time means the id now carries new pixels, so the cached texture can't be
    // reused.
    if (existing != textures_.end() && existing->second.uploaded_at == entry.uploaded_at) {
      existing->second.last_used = frame;
      continue;
    }
    const Data& data = entry.handle.data;
    if (!make || data.kind != Data::Rgba || data.width == 0 || data.height == 0) continue;
    ImageTextureEntry fresh{uint64_t(data.width) * data.height * 4, frame, make(entry), entry.uploaded_at};
    if (existing != textures_.end()) {
      // The old size must come off before the move overwrites it: replacing 400 bytes with 800
      // leaves the total 400 higher.
      texture_bytes_ -= existing->second.size;
      existing->second = std::move(fresh);
      texture_bytes_ += existing->second.size;
    } else {
      texture_bytes_ += fresh.size;
      textures_.emplace(p.id, std::move(fresh));
    }
  }

  std::vector<TextureUse> uses;
  if (texture_bytes_ > kImageTextureBudget) {
    for (const auto& [id, e] : textures_) uses.push_back({id, e.last_used, e.size});
  }
  // Textures stamped with this frame are exempt, so the total may stay above budget.
  for (GraphicId id : select_texture_evictions(uses, texture_bytes_, frame)) {
    const auto it = textures_.find(id);
    texture_bytes_ -= it->second.size;
    textures_.erase(it);
  }

  // Built after eviction, so each draw has a texture; placements sharing an image share its
  // texture but get separate draws.
  image_draws_.clear();
  for (const GraphicOverlay& p : placements) {
    if (!textures_.contains(p.id)) continue;
    image_draws_.push_back({p.id,
                            {{p.x, p.y}, {p.width, p.height}, {p.source_rect[0], p.source_rect[1], p.source_rect[2], p.source_rect[3]}},
                            image_layer(p.z_index)});
  }
}

}  // namespace kel::renderer
