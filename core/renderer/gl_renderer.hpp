// The GPU back end's frame: one pass into the drawable (clear to transparent, background fill,
// image layer 0, grid backgrounds, image layer 1, grid glyphs, image layer 2, the display list,
// the simple text), fed from one pooled instance buffer per frame, with at most three frames in
// flight behind GL fences. A lone grid with no image layer 1 draws its backgrounds and glyphs
// in one pass, written without blending over a drawable it knows to hold the background's clear.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "renderer/batch_manager.hpp"
#include "renderer/cpu_renderer.hpp"
#include "renderer/gl_device.hpp"
#include "renderer/gl_grid.hpp"
#include "renderer/gl_pipelines.hpp"
#include "renderer/image_cache.hpp"
#include "renderer/image_pass.hpp"
#include "renderer/text_renderer.hpp"

namespace kel::renderer {

struct Renderer;

inline constexpr uint64_t kInstanceBufferInitial = 2097152;  // 2 MiB
inline constexpr uint64_t kInstanceBufferCap = 268435456;    // 256 MiB

// Instance buffers of one size, reused across frames. A frame that does not fit doubles the
// size (older buffers are released as they come back) up to the cap.
class InstanceBufferPool {
 public:
  struct Lease {
    gl::Buffer buffer;
    uint64_t size = 0;
  };
  InstanceBufferPool(std::shared_ptr<gl::Device> device, uint64_t initial = kInstanceBufferInitial,
                     uint64_t cap = kInstanceBufferCap);

  Lease take();
  // A finished frame's buffer: kept when it still has the pool's size.
  void give_back(Lease lease);
  // Doubles the size and drops the free buffers; false when doubling would pass the cap.
  bool grow();
  // Starts over at `initial` bytes with another cap; only between frames.
  void set_limits(uint64_t initial, uint64_t cap);

  uint64_t buffer_size() const { return buffer_size_; }
  size_t free_count() const { return free_.size(); }
  uint64_t created() const { return created_; }

 private:
  std::shared_ptr<gl::Device> device_;
  std::vector<Lease> free_;
  uint64_t buffer_size_;
  uint64_t cap_;
  uint64_t created_ = 0;
};

// Frames submitted and not yet finished by the GPU, at most three.
class InFlight {
 public:
  // Waits for a fence up to a timeout; true when it signalled.
  using Wait = std::function<bool(GLsync, std::chrono::nanoseconds)>;
  static constexpr int kMaxFrames = 3;
  static constexpr std::chrono::nanoseconds kWaitLimit = std::chrono::seconds(1);

  InFlight(InstanceBufferPool& pool, Wait wait = {});
  ~InFlight();

  // A permit for one frame; false when the oldest frame did not finish within the limit.
  bool acquire();
  // Gives a permit back at once, for a frame dropped after `acquire`.
  void release() { ++permits_; }
  // Ends the frame: its buffer returns to the pool when a fence says the GPU is done with it.
  void submit(InstanceBufferPool::Lease lease);
  // Retires every frame the GPU has finished; with `all`, waits for every frame.
  void retire(bool all = false);
  void set_wait(Wait wait);

  int permits() const { return permits_; }
  size_t pending() const { return pending_.size(); }

 private:
  struct Pending {
    GLsync fence;
    InstanceBufferPool::Lease lease;
  };
  InstanceBufferPool& pool_;
  Wait wait_;
  std::deque<Pending> pending_;
  int permits_ = kMaxFrames;
};

// The simple text renderer's GPU side: its atlases mirrored into textures, and per frame slot
// an instance buffer of at least 256 instances.
struct TextGpuState {
  gl::Texture grayscale, color;
  uint16_t grayscale_side = 0, color_side = 0;
  size_t grayscale_glyphs = SIZE_MAX, color_glyphs = SIZE_MAX;
  std::array<gl::Buffer, kFrameSlots> instances;
  std::array<uint32_t, kFrameSlots> capacity{};
};

struct GpuFrameInputs {
  std::optional<std::array<double, 4>> background;
  std::span<const GridFrameEntry> grids;
  const FrameArrays* arrays = nullptr;
  const ImageCache* image_cache = nullptr;
  const ImageTextures* images = nullptr;
  const Text* text = nullptr;
};

// What one frame did, for tests and benchmarks.
struct GpuFrameStats {
  uint64_t pool_bytes = 0;  // bytes written to the instance buffer
  uint32_t attempts = 0;    // encodings, more than 1 after a growth
  uint32_t clipped_first = 0;  // the first pixel row a clipped frame drew
  uint32_t clipped_rows = 0;  // the pixel rows a clipped frame drew; 0 for a whole one
  bool presented = false;
};

class GpuContext {
 public:
  // None when no EGL display or context can be made.
  static std::shared_ptr<GpuContext> create(const gl::Target& target, uint32_t width, uint32_t height,
                                            uint8_t input_colorspace);
  ~GpuContext();

  void resize(uint32_t width, uint32_t height) { device_->resize(width, height); }
  // Rich-text atlases marked dirty go to their textures.
  void upload_rich_text(ImageCache& cache);
  // Makes the texture of an uploaded image (sRGB, as the image shader expects).
  TextureMaker texture_maker();
  // Draws and presents one frame; updates the renderer's frame slot and dropped flag.
  void render(Renderer& renderer, const GpuFrameInputs& in);
  // The next frame changes only pixel rows first_row ..< first_row + row_count (top down) of an
  // offscreen drawable that kept the last frame; elsewhere it draws whole. A software driver
  // shades every pixel it is asked to, so a key's echo need not cost a whole frame.
  void clip_next_frame(uint32_t first_row, uint32_t row_count) { clip_ = {first_row, row_count}; }
  // A clip set for the next frame grows to take pixel rows top ..< bottom as well.
  void widen_next_clip(int top, int bottom) {
    if (!clip_ || bottom <= top) return;
    const int64_t first = std::min<int64_t>(clip_->first, std::max(top, 0));
    const int64_t end = std::max<int64_t>(int64_t(clip_->first) + clip_->second, bottom);
    clip_ = {uint32_t(first), uint32_t(std::min<int64_t>(end - first, UINT32_MAX))};
  }
  std::unique_ptr<GlGridRenderer> new_grid(uint32_t columns, uint32_t rows) const;

  gl::Device& device() { return *device_; }
  const std::shared_ptr<gl::Device>& shared_device() const { return device_; }
  InstanceBufferPool& pool() { return pool_; }
  InFlight& in_flight() { return in_flight_; }
  const TextGpuState& text_state() const { return text_; }
  const GpuFrameStats& last_frame() const { return stats_; }
 private:
  GpuContext(std::shared_ptr<gl::Device> device, uint8_t input_colorspace);
  void render_text(const Text& text, int slot);
  void use(const gl::Pipeline& p) const;

  std::shared_ptr<gl::Device> device_;
  std::shared_ptr<const gl::Pipelines> pipelines_;
  InstanceBufferPool pool_;
  InFlight in_flight_;
  TextGpuState text_;
  std::vector<uint8_t> staging_;
  GpuFrameStats stats_;
  std::optional<std::pair<uint32_t, uint32_t>> clip_;
  // Colours reach the drawable unconverted (sRGB input), so a background fill can be a clear.
  bool plain_output_ = true;
};

}  // namespace kel::renderer
