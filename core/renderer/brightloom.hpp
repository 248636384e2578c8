// The renderer core behind one renderer handle: the drawing context, the frame renderer's state,
// the simple text renderer, the shared font library, the layout, the background colour, the
// uploaded images and their placements. Each frame runs in a fixed order: image textures, atlas
// uploads, the display list, then the context's renderer with the frame's grids.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "renderer/batch_manager.hpp"
#include "renderer/cpu_renderer.hpp"
#include "renderer/font_library.hpp"
#include "renderer/graphic_data.hpp"
#include "renderer/grid_renderer.hpp"
#include "renderer/image_cache.hpp"
#include "renderer/image_pass.hpp"
#include "renderer/text_renderer.hpp"

namespace kel::renderer {

class GpuContext;

// Creation options.
struct BrightloomRenderer {
  std::optional<std::vector<std::string>> features;
  uint8_t context_kind = 0;  // 1 the CPU context, anything else the GPU one
  uint8_t input_colorspace = 0;  // 0 sRGB, 1 Display P3, 2 Rec. 2020
};

// Where frames go and how large they are.
struct WindowDesc {
  FramePresenter* presenter = nullptr;  // the CPU context's
  float width = 0, height = 0;  // drawable size in pixels
  float scale = 1;
  // The GPU context's window: an X11 Display* and Window; none draws offscreen.
  void* native_display = nullptr;
  uint64_t native_window = 0;
};

struct TextLayout {
  float scale = 1;
  float font_size = 14;
  float line_height = 1;  // at least 1
};

// A frame side beyond any screen; it keeps a frame buffer of a careless size within 4 GiB.
inline constexpr uint32_t kMaxFrameSide = 32768;

// The drawing context: its kind never changes.
class Context {
 public:
  // None when the context cannot be made (no EGL display or GL context for the GPU kind).
  static std::optional<Context> create(const WindowDesc& window, const BrightloomRenderer& options);
  ContextKind kind() const { return kind_; }
  // A zero width or height changes nothing.
  void resize(uint32_t width, uint32_t height);
  CpuContext* cpu() { return cpu_ ? &*cpu_ : nullptr; }
  GpuContext* gpu() { return gpu_.get(); }
  const GpuContext* gpu() const { return gpu_.get(); }
  // Only the CPU context draws at a scale of its own; the GPU one draws in drawable pixels.
  void set_scale(float scale) {
    if (cpu_) cpu_->scale = scale;
  }
  // The drawable size in pixels.
  std::pair<float, float> size() const;

 private:
  ContextKind kind_ = ContextKind::Cpu;
  std::optional<CpuContext> cpu_;
  std::shared_ptr<GpuContext> gpu_;
};

// The frame renderer's state shared by the back ends: batches, frame arrays, the rich-text
// atlases, the image-texture bookkeeping and the frame-dropped flag.
struct Renderer {
  Renderer(ContextKind kind, uint8_t input_colorspace);

  BatchManager batches;
  FrameArrays frame;
  ImageCache image_cache;
  ImageTextures images;
  TextureMaker make_texture;  // null on the CPU context
  uint64_t frame_index = 0;
  bool frame_dropped = false;
  uint8_t input_colorspace;
};

class Brightloom {
 public:
  static std::unique_ptr<Brightloom> create(const WindowDesc& window, const BrightloomRenderer& options,
                                            FontLibrary library, TextLayout layout);

  void render() { render_with_grids({}); }
  void render_with_grids(std::span<const GridFrameEntry> grids);
  // The offscreen GPU drawable's last frame into `capacity` words of the caller's (0xAARRGGBB, top
  // row first); its size goes out either way. 0 words on any other context or a short buffer.
  size_t read_frame(uint32_t* out, size_t capacity, uint32_t& width, uint32_t& height, uint32_t first_row = 0,
                    uint32_t row_count = UINT32_MAX);

  // The next GPU frame need change only these pixel rows of an offscreen drawable (see
  // GpuContext::clip_next_frame); nothing on the CPU context.
  void clip_next_frame(uint32_t first_row, uint32_t row_count);
  // The clip set for the next frame, if any, takes pixel rows top ..< bottom too.
  void widen_next_clip(int top, int bottom);
  // The pixel rows (first, count) the last frame changed: all of them unless it was clipped.
  std::pair<uint32_t, uint32_t> last_frame_rows() const;

  // A grid renderer for this core's context.
  std::unique_ptr<GridRenderer> new_grid(uint32_t columns, uint32_t rows) const;

  void set_background_color(const std::array<double, 4>& rgba) { background_ = rgba; }
  const std::optional<std::array<double, 4>>& background_color() const { return background_; }

  Context& context() { return context_; }
  Renderer& renderer() { return renderer_; }
  Text& text() { return text_; }
  CpuCache& cpu_cache() { return cpu_cache_; }
  const FontLibrary& font_library() const { return library_; }
  const TextLayout& layout() const { return layout_; }
  // Scale of the context, the layout and the text renderer (which never goes below 1).
  void set_scale(float scale);
  // Font size and line height of the layout; a line height of 1 or below counts as 1.
  void set_font_size(float size, float line_height);
  // A font change: the new library, the rich-text atlases, image textures and the CPU caches
  // emptied. The text renderer keeps the library it was made with.
  void replace_font_library(FontLibrary library);
  UploadedImages& uploaded_images() { return uploaded_; }
  Placements& placements() { return placements_; }
  uint8_t input_colorspace() const { return renderer_.input_colorspace; }
  // Whether the last frame was drawn (false when skipped as unchanged).
  bool last_frame_drawn() const { return last_frame_drawn_; }

 private:
  Brightloom(Context context, const BrightloomRenderer& options, FontLibrary library, TextLayout layout);

  Context context_;
  Renderer renderer_;
  Text text_;
  FontLibrary library_;
  TextLayout layout_;
  std::optional<std::array<double, 4>> background_ = std::array<double, 4>{0, 0, 0, 1};
  CpuCache cpu_cache_;
  UploadedImages uploaded_;
  Placements placements_;
  std::vector<GraphicOverlay> frame_placements_;  // this frame's, storage kept
  bool last_frame_drawn_ = false;
};

}  // namespace kel::renderer
