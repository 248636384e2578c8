/*
 * Paints a frame into a buffer of premultiplied pixels on the CPU and hands it to the presenter,
 * if there is one. render_cpu hashes its inputs and returns early when the hash equals the one
 * kept in CpuCache. Otherwise it draws from back to front: the lowest images, grid backgrounds,
 * images below the text, grid text, the remaining images, then quads, vertices and queued text.
 * CpuCache also holds coloured glyph blocks that draw_vertices reuses across frames, within a byte
 * budget.
 */
#include "renderer/cpu_renderer.hpp"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <cstring>

#include "support/log.hpp"

namespace kel::renderer {

using cpu::FrameView;
using cpu::PixelRect;

size_t CpuCache::KeyHash::operator()(const cpu::GlyphKey& k) const {
  // Colour, x and y fill the 64 bits without overlapping, and the size goes in as the seed, so
  // none of them is lost before hashing.
  const uint64_t a = uint64_t(k.color) << 32 | uint32_t(k.x) << 16 | k.y;
  const uint64_t b = uint64_t(k.width) << 16 | k.height;
  return size_t(XXH3_64bits_withSeed(&a, sizeof a, b));
}

const cpu::CachedGlyph* CpuCache::find(const cpu::GlyphKey& key) {
  const auto it = map_.find(key);
  if (it == map_.end()) return nullptr;
  // Moves the node to the front without copying it, so the iterators in map_ stay valid. The
  // returned pointer lasts until the block is replaced, evicted or cleared.
  lru_.splice(lru_.begin(), lru_, it->second);
  return &it->second->second;
}

const cpu::CachedGlyph& CpuCache::insert(const cpu::GlyphKey& key, cpu::CachedGlyph glyph) {
  if (const auto it = map_.find(key); it != map_.end()) {
    bytes_ -= it->second->second.pixels.size() * 4;
    lru_.erase(it->second);
    map_.erase(it);
  }
  bytes_ += glyph.pixels.size() * 4;
  lru_.emplace_front(key, std::move(glyph));
  map_.emplace(key, lru_.begin());
  // The block just made is drawn next, so it is never the one evicted.
  while (bytes_ > budget_ && lru_.size() > 1) {
    if (!warned_) {
      log::warn("CPU glyph cache reached its budget of {} bytes; evicting least recently used blocks", budget_);
      warned_ = true;
    }
    // old_key refers into the list node, so the map entry must go before pop_back destroys it.
    // With a budget of 1,000 bytes, a new 16 x 16 block takes 1,024: the older blocks all go and
    // it stays alone, above the budget.
    auto& [old_key, old] = lru_.back();
    bytes_ -= old.pixels.size() * 4;
    map_.erase(old_key);
    lru_.pop_back();
  }
  return lru_.front().second;
}

void CpuCache::clear() {
  lru_.clear();
  map_.clear();
  bytes_ = 0;
  // Without this, the next render_cpu with unchanged inputs would return early and paint nothing.
  signature.reset();
}

std::span<const GraphicOverlay> OverlayRuns::run(int i) const {
  // Each run starts where the previous one stops. With ends 2, 5 and 5, run 1 is items 2 to 4 and
  // run 2 is empty.
  const size_t begin = i == 0 ? 0 : end[i - 1];
  return std::span(sorted).subspan(begin, end[i] - begin);
}

OverlayRuns sort_overlays(const Placements& overlays) {
  OverlayRuns runs;
  for (const auto& [key, list] : overlays) runs.sorted.insert(runs.sorted.end(), list.begin(), list.end());
  std::stable_sort(runs.sorted.begin(), runs.sorted.end(), [](const GraphicOverlay& a, const GraphicOverlay& b) {
    return std::pair(a.z_index, a.id) < std::pair(b.z_index, b.id);
  });
  const auto by_z = [](const GraphicOverlay& o, int32_t z) { return o.z_index < z; };
  const auto first = runs.sorted.begin();
  // The searches rely on the sort by z. They cut the list into overlays below kBelowBackgroundsZ,
  // the rest below 0, and those at 0 or above.
  runs.end[0] = size_t(std::lower_bound(first, runs.sorted.end(), kBelowBackgroundsZ, by_z) - first);
  runs.end[1] = size_t(std::lower_bound(first, runs.sorted.end(), 0, by_z) - first);
  runs.end[2] = runs.sorted.size();
  return runs;
}

void draw_image_overlay(FrameView frame, const GraphicOverlay& o, uint32_t iw, uint32_t ih,
                        std::span<const uint8_t> rgba) {
  // Dividing the byte count, rather than multiplying the sides, avoids overflow for large sizes.
  // The negated comparisons also reject NaN.
  if (iw == 0 || ih == 0 || rgba.size() / 4 / iw < ih || !(o.width > 0) || !(o.height > 0)) return;
  // Both edges are rounded, not the width, so overlays sharing an edge leave no gap: x 10.4 with
  // width 5.2 covers 10 up to 16. The limits of round_px keep the differences below within 32
  // bits.
  const int32_t x0 = cpu::round_px(o.x), x1 = cpu::round_px(double(o.x) + o.width);
  const int32_t y0 = cpu::round_px(o.y), y1 = cpu::round_px(double(o.y) + o.height);
  if (x1 - x0 <= 0 || y1 - y0 <= 0) return;
  const int32_t cx0 = std::max(x0, 0), cx1 = std::min<int32_t>(int32_t(frame.width), x1);
  const int32_t cy0 = std::max(y0, 0), cy1 = std::min<int32_t>(int32_t(frame.height), y1);
  if (cx1 <= cx0 || cy1 <= cy0) return;
  const auto source = [](float from, float to, int32_t i, int32_t n, uint32_t size) {
    // Picks the nearest source pixel at the destination pixel's centre: a side of 100 drawn 40
    // wide reads pixel 1 for i = 0 and 98 for i = 39. Because i counts from the unclipped edge, an
    // overlay partly off the frame keeps its sampling.
    const double v = (double(from) + (double(to) - from) * ((i + 0.5) / n)) * size;
    if (!(v > 0)) return uint32_t(0);
    return uint32_t(std::min(v, double(size - 1)));
  };
  for (int32_t y = cy0; y < cy1; ++y) {
    const uint32_t sy = source(o.source_rect[1], o.source_rect[3], y - y0, y1 - y0, ih);
    uint32_t* dst = frame.pixels + size_t(y) * frame.width;
    for (int32_t x = cx0; x < cx1; ++x) {
      const uint32_t sx = source(o.source_rect[0], o.source_rect[2], x - x0, x1 - x0, iw);
      const uint8_t* p = rgba.data() + (size_t(sy) * iw + sx) * 4;
      if (p[3] == 0) continue;
      cpu::composite(dst[x], cpu::premultiply(p[0], p[1], p[2], p[3]));
    }
  }
}

void draw_image_overlays(FrameView frame, std::span<const GraphicOverlay> overlays, const UploadedImages& images) {
  if (overlays.empty() || images.empty()) return;
  for (const GraphicOverlay& o : overlays) {
    const auto it = images.find(o.id);
    if (it == images.end()) continue;
    const Data& data = it->second.handle.data;
    if (data.kind != Data::Rgba || !data.bytes) continue;
    draw_image_overlay(frame, o, data.width, data.height, *data.bytes);
  }
}

namespace {

struct Rgba {
  uint8_t r, g, b, a;
};

Rgba color_bytes(const float c[4]) {
  return {cpu::color_byte(c[0]), cpu::color_byte(c[1]), cpu::color_byte(c[2]), cpu::color_byte(c[3])};
}

// The ends come back crossed when the rectangle misses the frame, so callers test empty() before
// drawing.
PixelRect clamp_to(PixelRect r, const FrameView& frame) {
  r.x0 = std::max(r.x0, 0);
  r.y0 = std::max(r.y0, 0);
  r.x1 = std::min<int32_t>(r.x1, int32_t(frame.width));
  r.y1 = std::min<int32_t>(r.y1, int32_t(frame.height));
  return r;
}

// Intersects with a clip rectangle when it has an area.
PixelRect clip_to(PixelRect r, const float clip[4]) {
  // A width or height that is zero, negative or NaN means unclipped, not clipped to nothing.
  if (!(clip[2] > 0 && clip[3] > 0)) return r;
  r.x0 = std::max(r.x0, cpu::round_px(clip[0]));
  r.y0 = std::max(r.y0, cpu::round_px(clip[1]));
  r.x1 = std::min(r.x1, cpu::round_px(double(clip[0]) + clip[2]));
  r.y1 = std::min(r.y1, cpu::round_px(double(clip[1]) + clip[3]));
  return r;
}

std::span<uint32_t> whole(const FrameView& f) { return {f.pixels, size_t(f.width) * f.height}; }

void fill(const FrameView& frame, const PixelRect& r, Rgba c) {
  cpu::fill_translucent_simd(whole(frame), frame.width, r.x0, r.y0, r.x1, r.y1, c.r, c.g, c.b, c.a);
}

// Whether a pixel centre (px, py), relative to the quad's corner, lies outside a rounded corner.
bool cut_by_corner(double px, double py, double w, double h, const float radii[4]) {
  const auto r = [&](int i) { return std::max(0.0, double(radii[i])); };
  // Compares squared distances from the arc's centre. With a radius of 4, the pixel centre (0.5,
  // 0.5) is 3.5 away on both axes, 24.5 against 16, and is cut; (1.5, 1.5) gives 12.5 and stays.
  const auto outside = [](double dx, double dy, double rad) { return dx * dx + dy * dy > rad * rad; };
  const double tl = r(0), tr = r(1), br = r(2), bl = r(3);
  if (px < tl && py < tl && outside(tl - px, tl - py, tl)) return true;
  if (px > w - tr && py < tr && outside(px - (w - tr), tr - py, tr)) return true;
  if (px > w - br && py > h - br && outside(px - (w - br), py - (h - br), br)) return true;
  if (px < bl && py > h - bl && outside(bl - px, py - (h - bl), bl)) return true;
  return false;
}

}  // namespace

void draw_instances(FrameView frame, std::span<const QuadInstance> instances) {
  for (const QuadInstance& q : instances) {
    if (q.layers[0] != 0 || q.layers[1] != 0 || q.underline_style > 1) continue;
    const Rgba c = color_bytes(q.color);
    if (c.a == 0) continue;
    PixelRect r{cpu::round_px(q.pos[0]), cpu::round_px(q.pos[1]), cpu::round_px(double(q.pos[0]) + q.size[0]),
                cpu::round_px(double(q.pos[1]) + q.size[1])};
    r = clamp_to(clip_to(r, q.clip_rect), frame);
    if (r.empty()) continue;
    const bool square = q.corner_radii[0] <= 0 && q.corner_radii[1] <= 0 && q.corner_radii[2] <= 0 &&
                        q.corner_radii[3] <= 0;
    if (q.underline_style == 1 || square) {
      fill(frame, r, c);
      continue;
    }
    const uint32_t src = cpu::premultiply(c.r, c.g, c.b, c.a);
    for (int32_t y = r.y0; y < r.y1; ++y) {
      uint32_t* row = frame.pixels + size_t(y) * frame.width;
      // Measured from the quad's unrounded, unclipped corner, so a clip rectangle cuts through a
      // rounded shape without moving its corners.
      const double py = y + 0.5 - q.pos[1];
      for (int32_t x = r.x0; x < r.x1; ++x) {
        if (cut_by_corner(x + 0.5 - q.pos[0], py, q.size[0], q.size[1], q.corner_radii)) continue;
        cpu::composite(row[x], src);
      }
    }
  }
}

namespace {

// The premultiplied block of a mask glyph in one colour.
cpu::CachedGlyph mask_block(const ImageCache& images, const cpu::GlyphKey& key, Rgba c) {
  cpu::CachedGlyph block{std::vector<uint32_t>(size_t(key.width) * key.height), key.width, key.height};
  const uint32_t s = images.side;
  const uint8_t* atlas = images.mask.pixels.data();
  for (uint32_t r = 0; r < key.height; ++r) {
    // A quad reaching past the atlas repeats the last row and column instead of reading beyond
    // them. This needs a side of at least 1, which draw_vertices checks first.
    const uint8_t* row = atlas + size_t(std::min(key.y + r, s - 1)) * s;
    for (uint32_t col = 0; col < key.width; ++col) {
      const uint32_t p = uint32_t(c.a) * row[std::min(key.x + col, s - 1)];
      // Below 128 the alpha would round to 0: (127 + 127) / 255 is 0, while (128 + 127) / 255 is
      // 1. Skipped pixels keep the zero the block starts with, which is transparent.
      if (p < 128) continue;
      block.pixels[size_t(r) * key.width + col] = cpu::premultiply(c.r, c.g, c.b, cpu::div255_round(p));
    }
  }
  return block;
}

}  // namespace

// Takes six vertices at a time, ignores an incomplete rest, and reduces each six to a bounding
// box; colour, clip and layers come from the first vertex. Opaque fills are held in pending so
// that neighbours can merge. Other drawing must flush first, or the held fill would later cover
// it.
void draw_vertices(FrameView frame, std::span<const Vertex> vertices, const ImageCache& images, CpuCache& cache) {
  if (vertices.size() < 6) return;
  cpu::PendingFill pending;
  const auto flush = [&] {
    cpu::flush_fill(whole(frame), frame.width, pending);
    pending = {};
  };
  for (size_t i = 0; i + 6 <= vertices.size(); i += 6) {
    const auto quad = vertices.subspan(i, 6);
    float min_x = quad[0].v_pos[0], max_x = min_x, min_y = quad[0].v_pos[1], max_y = min_y;
    float min_u = quad[0].v_uv[0], min_v = quad[0].v_uv[1];
    for (const Vertex& v : quad) {
      min_x = std::min(min_x, v.v_pos[0]);
      max_x = std::max(max_x, v.v_pos[0]);
      min_y = std::min(min_y, v.v_pos[1]);
      max_y = std::max(max_y, v.v_pos[1]);
      min_u = std::min(min_u, v.v_uv[0]);
      min_v = std::min(min_v, v.v_uv[1]);
    }
    const PixelRect bounds{cpu::round_px(min_x), cpu::round_px(min_y), cpu::round_px(max_x), cpu::round_px(max_y)};
    const PixelRect r = clamp_to(clip_to(bounds, quad[0].clip_rect), frame);
    if (r.empty()) continue;
    const Rgba c = color_bytes(quad[0].v_color);

    if (quad[0].layers[1] > 0) {
      flush();
      const uint32_t s = images.side;
      if (s == 0 || !images.mask.pixels.data()) continue;
      // Turns a texture coordinate into an atlas pixel and adds what clipping cut off. With a side
      // of 1,024 and t of 0.25 the base is 256; a quad starting at -3 and clipped to 0 begins at
      // 259.
      const auto origin = [&](float t, int32_t clipped, int32_t unclipped) {
        const double v = double(t) * s;
        const int64_t base = v > 0 ? int64_t(std::min(v, 65535.0)) : 0;
        return uint16_t(std::clamp<int64_t>(base + (clipped - unclipped), 0, 65535));
      };
      // Origin and size are the clipped ones, so a glyph cut by the frame's edge gets a block of
      // its own. The key names a place in the atlas, not its contents: a cached block is right
      // only while those pixels stay unchanged.
      const cpu::GlyphKey key{uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | uint32_t(c.a) << 24,
                              origin(min_u, r.x0, bounds.x0), origin(min_v, r.y0, bounds.y0),
                              uint16_t(std::min(r.x1 - r.x0, 65535)), uint16_t(std::min(r.y1 - r.y0, 65535))};
      const cpu::CachedGlyph* block = cache.find(key);
      if (!block) block = &cache.insert(key, mask_block(images, key, c));
      for (int32_t y = 0; y < key.height && r.y0 + y < r.y1; ++y) {
        uint32_t* dst = frame.pixels + size_t(r.y0 + y) * frame.width + r.x0;
        const uint32_t* src = block->pixels.data() + size_t(y) * block->width;
        for (int32_t x = 0; x < key.width && r.x0 + x < r.x1; ++x) cpu::composite(dst[x], src[x]);
      }
      continue;
    }
    if (quad[0].layers[0] > 0) {
      flush();
      continue;
    }
    // Nothing is drawn, so the pending span may continue across this quad without a flush.
    if (c.a == 0) continue;
    if (c.a == 255) {
      const uint32_t color = cpu::pack(255, c.r, c.g, c.b);
      // Only a quad that continues the span is merged: same colour, same rows, starting at its
      // right end. Quads over columns 0 to 8 and 8 to 16 become a single fill of 0 to 16.
      if (pending.color == color && pending.rect.y0 == r.y0 && pending.rect.y1 == r.y1 && pending.rect.x1 == r.x0 &&
          !pending.rect.empty()) {
        pending.rect.x1 = r.x1;
      } else {
        flush();
        pending = {r, color};
      }
      continue;
    }
    flush();
    fill(frame, r, c);
  }
  flush();
}

namespace {

class Signature {
 public:
  Signature() { XXH3_64bits_reset(&state_); }
  void bytes(const void* p, size_t n) {
    if (n) XXH3_64bits_update(&state_, p, n);
  }
  template <class T>
  void value(const T& v) {
    bytes(&v, sizeof v);
  }
  template <class T>
  void array(std::span<const T> items) {
    // The length goes in before the items, so moving an item from the end of one list to the start
    // of the next changes the hashed bytes.
    value(uint64_t(items.size()));
    bytes(items.data(), items.size_bytes());
  }
  uint64_t digest() { return XXH3_64bits_digest(&state_); }

 private:
  XXH3_state_t state_;
};

uint64_t frame_signature(const CpuFrameInputs& in, const OverlayRuns& overlays) {
  Signature s;
  s.value(uint8_t(in.background.has_value()));
  if (in.background) s.value(*in.background);
  s.array(std::span<const Vertex>(in.arrays->vertices));
  s.array(std::span<const QuadInstance>(in.arrays->instances));
  s.value(uint64_t(in.grids.size()));
  for (const GridFrameEntry& g : in.grids) {
    s.value(g.grid);
    s.value(g.params);
    // Other kinds of grid add only their address and parameters, and render_cpu draws nothing for
    // them either.
    if (const auto* cpu_grid = dynamic_cast<const CpuGridRenderer*>(g.grid)) {
      s.value(cpu_grid->atlas_generation());
      s.array(cpu_grid->cells());
      for (const auto& list : cpu_grid->text_lists()) s.array(std::span<const CellText>(list));
    }
  }
  s.value(uint64_t(overlays.sorted.size()));
  for (const GraphicOverlay& o : overlays.sorted) {
    s.value(o.id);
    s.value(o.x);
    s.value(o.y);
    s.value(o.width);
    s.value(o.height);
    s.value(o.z_index);
    s.value(o.source_rect);
    // An image counts by its handle id, not its pixels, so a handle with a different id changes
    // the signature even if the overlay has not moved.
    if (const auto it = in.images->find(o.id); it != in.images->end()) s.value(it->second.handle.id);
  }
  s.array(std::span<const TextInstance>(in.text->queue()));
  return s.digest();
}

}  // namespace

bool render_cpu(CpuContext& context, CpuCache& cache, const CpuFrameInputs& in) {
  const OverlayRuns overlays = sort_overlays(*in.overlays);
  const uint64_t signature = frame_signature(in, overlays);
  if (cache.signature == signature) return false;
  cache.signature = signature;

  const uint32_t w = context.pixel_width, h = context.pixel_height;
  if (w == 0 || h == 0) return false;
  // Reuses the storage of the spare buffer. The assign below overwrites every pixel, so nothing of
  // an older frame shows through.
  std::vector<uint32_t> buffer = std::move(context.spare);
  uint32_t fill = 0;
  if (in.background) {
    const auto& b = *in.background;
    fill = cpu::pack(255, cpu::color_byte(b[0]), cpu::color_byte(b[1]), cpu::color_byte(b[2]));
  }
  buffer.assign(size_t(w) * h, fill);
  const FrameView frame{buffer.data(), w, h};

  draw_image_overlays(frame, overlays.run(0), *in.images);
  // Every grid paints its background before any paints text, so the images of run 1 lie between
  // the two even where grids overlap.
  for (const GridFrameEntry& g : in.grids) {
    if (auto* grid = dynamic_cast<const CpuGridRenderer*>(g.grid)) grid->render_bg(frame, g.params);
  }
  draw_image_overlays(frame, overlays.run(1), *in.images);
  for (const GridFrameEntry& g : in.grids) {
    if (auto* grid = dynamic_cast<const CpuGridRenderer*>(g.grid)) grid->render_text(frame, g.params);
  }
  draw_image_overlays(frame, overlays.run(2), *in.images);
  draw_instances(frame, in.arrays->instances);
  draw_vertices(frame, in.arrays->vertices, *in.image_cache, cache);
  in.text->render_cpu(frame);

  if (context.presenter) {
    // The presenter takes the finished buffer and returns one to serve as the next spare; without
    // a presenter the painted pixels themselves stay in spare.
    context.spare = context.presenter->present(std::move(buffer), w, h);
  } else {
    context.spare = std::move(buffer);
  }
  return true;
}

}  // namespace kel::renderer
