// The CPU back end's frame: a fresh 32-bit frame buffer painted from the same per-frame inputs the
// GPU back end draws (background, grids, free geometry, images, queued text), skipped entirely
// when a signature of those inputs equals the last drawn frame's. Its integer results are the
// reference the GPU back end is compared against.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "renderer/batch_manager.hpp"
#include "renderer/cpu_pixels.hpp"
#include "renderer/graphic_data.hpp"
#include "renderer/grid_renderer.hpp"
#include "renderer/image_cache.hpp"
#include "renderer/text_renderer.hpp"

namespace kel::renderer {

// Shows frames on the host: a window, or a test that keeps them.
class FramePresenter {
 public:
  virtual ~FramePresenter() = default;
  virtual void resize(uint32_t width, uint32_t height) {}
  // Takes a frame of premultiplied 0xAARRGGBB pixels (alpha ignored: the frame is opaque) and
  // gives back a buffer it no longer needs, which the next frame reuses (empty for none).
  virtual std::vector<uint32_t> present(std::vector<uint32_t> frame, uint32_t width, uint32_t height) = 0;
};

// A grid of a frame with its uniforms.
struct GridFrameEntry {
  GridRenderer* grid = nullptr;
  GridUniforms params;
};

namespace cpu {

// A glyph of the rich-text mask atlas in one colour, cached as premultiplied pixels.
struct GlyphKey {
  uint32_t color = 0;  // red in the lowest byte, then green, blue, alpha
  uint16_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const GlyphKey&, const GlyphKey&) = default;
};

struct CachedGlyph {
  std::vector<uint32_t> pixels;
  uint16_t width = 0, height = 0;
};

}  // namespace cpu

class CpuCache {
 public:
  // Glyph blocks are keyed by colour too, so true-colour text could add a block per colour
  // without end: least recently used blocks go above this many bytes.
  static constexpr size_t kGlyphBlockBudget = size_t(64) << 20;

  explicit CpuCache(size_t budget = kGlyphBlockBudget) : budget_(budget) {}

  const cpu::CachedGlyph* find(const cpu::GlyphKey& key);
  const cpu::CachedGlyph& insert(const cpu::GlyphKey& key, cpu::CachedGlyph glyph);
  // Frees every block and forgets the signature, so that the next frame is drawn in full.
  void clear();

  size_t glyph_count() const { return map_.size(); }
  size_t glyph_bytes() const { return bytes_; }

  std::optional<uint64_t> signature;

 private:
  struct KeyHash {
    size_t operator()(const cpu::GlyphKey& k) const;
  };
  using Lru = std::list<std::pair<cpu::GlyphKey, cpu::CachedGlyph>>;
  Lru lru_;  // most recent first
  std::unordered_map<cpu::GlyphKey, Lru::iterator, KeyHash> map_;
  size_t bytes_ = 0;
  size_t budget_;
  bool warned_ = false;
};

struct CpuContext {
  FramePresenter* presenter = nullptr;
  float width = 1, height = 1, scale = 1;
  uint32_t pixel_width = 1, pixel_height = 1;
  std::vector<uint32_t> spare;  // a buffer the presenter gave back
};

struct CpuFrameInputs {
  std::optional<std::array<double, 4>> background;
  std::span<const GridFrameEntry> grids;
  const FrameArrays* arrays = nullptr;
  const ImageCache* image_cache = nullptr;
  const Text* text = nullptr;
  const Placements* overlays = nullptr;
  const UploadedImages* images = nullptr;
};

// Draws and presents one frame; false when skipped because nothing changed (or a side is 0).
bool render_cpu(CpuContext& context, CpuCache& cache, const CpuFrameInputs& in);

// The placements of every list, sorted by (z-index, image id) and split into the three layers.
struct OverlayRuns {
  std::vector<GraphicOverlay> sorted;
  size_t end[3] = {0, 0, 0};  // run i is sorted[i == 0 ? 0 : end[i - 1], end[i])
  std::span<const GraphicOverlay> run(int i) const;
};
OverlayRuns sort_overlays(const Placements& overlays);

void draw_image_overlays(cpu::FrameView frame, std::span<const GraphicOverlay> overlays, const UploadedImages& images);
void draw_image_overlay(cpu::FrameView frame, const GraphicOverlay& overlay, uint32_t image_width,
                        uint32_t image_height, std::span<const uint8_t> rgba);

// The free geometry of the frame arrays: solid and rounded quads, then six-vertex quads
// (solid or rich-text mask glyphs).
void draw_instances(cpu::FrameView frame, std::span<const QuadInstance> instances);
void draw_vertices(cpu::FrameView frame, std::span<const Vertex> vertices, const ImageCache& images,
                   CpuCache& cache);

}  // namespace kel::renderer
