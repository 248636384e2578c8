/*
 * Sets up one drawing context, CPU or GPU, and turns batches, text, images and grids into frames
 * on it. Brightloom::create makes the context first and returns null when that fails; otherwise
 * the constructor builds the shared state to suit the context's kind. Callers then fill the
 * renderer, text and placements through the accessors, and render_with_grids draws them as one
 * frame and empties the text queue. Where the back ends differ, the code tests which context
 * pointer is set.
 */
#include "renderer/brightloom.hpp"

#include <algorithm>
#include <cmath>

#include "renderer/gl_renderer.hpp"
#include "support/log.hpp"

namespace kel::renderer {

namespace {

// A frame side as the CPU context keeps it: at least 1, at most kMaxFrameSide (NaN counts as 1).
uint32_t frame_side(double v) { return v >= 1 ? uint32_t(std::min<double>(v, kMaxFrameSide)) : 1; }

}  // namespace

std::optional<Context> Context::create(const WindowDesc& window, const BrightloomRenderer& options) {
  Context context;
  // There is no fallback from GPU to CPU: a failed GPU context gives nullopt. On success exactly
  // one of cpu_ and gpu_ is set, and the other methods rely on that when they test them.
  if (options.context_kind != 1) {
    context.kind_ = ContextKind::Gpu;
    context.gpu_ = GpuContext::create({window.native_display, window.native_window}, frame_side(window.width),
                                      frame_side(window.height), options.input_colorspace);
    if (!context.gpu_) {
      log::warn("GPU drawing context is not available");
      return std::nullopt;
    }
    return context;
  }
  context.kind_ = ContextKind::Cpu;
  CpuContext cpu;
  cpu.presenter = window.presenter;
  cpu.scale = window.scale;
  cpu.pixel_width = frame_side(window.width);
  cpu.pixel_height = frame_side(window.height);
  // Taken from the clamped integer side so that both forms agree: a width of 800.7 gives 800 in
  // both, and 0.4 gives 1.
  cpu.width = float(cpu.pixel_width);
  cpu.height = float(cpu.pixel_height);
  if (cpu.presenter) cpu.presenter->resize(cpu.pixel_width, cpu.pixel_height);
  context.cpu_ = std::move(cpu);
  return context;
}

std::pair<float, float> Context::size() const {
  if (cpu_) return {cpu_->width, cpu_->height};
  if (gpu_) return {float(gpu_->shared_device()->width()), float(gpu_->shared_device()->height())};
  return {0.0f, 0.0f};
}

void Context::resize(uint32_t width, uint32_t height) {
  // Without this return, frame_side would turn a zero side into 1 and shrink the drawable to a
  // sliver.
  if (width == 0 || height == 0) return;
  if (cpu_) {
    cpu_->pixel_width = frame_side(width);
    cpu_->pixel_height = frame_side(height);
    cpu_->width = float(cpu_->pixel_width);
    cpu_->height = float(cpu_->pixel_height);
    if (cpu_->presenter) cpu_->presenter->resize(width, height);
  }
  if (gpu_) gpu_->resize(frame_side(width), frame_side(height));
}

Renderer::Renderer(ContextKind kind, uint8_t input_colorspace)
    : image_cache(kind == ContextKind::Cpu ? kCpuRichTextAtlasSide : kGpuRichTextAtlasSide),
      input_colorspace(input_colorspace) {}

namespace {

// NaN needs its own test, because std::max(NaN, 1.0f) returns its first argument and would let it
// through.
float text_scale(float scale) { return std::isnan(scale) ? 1.0f : std::max(scale, 1.0f); }

}  // namespace

// Members initialise in the order the class declares them: renderer_ reads the kind from the
// context_ already moved in, and text_ must take its library before library_ moves it away.
Brightloom::Brightloom(Context context, const BrightloomRenderer& options, FontLibrary library, TextLayout layout)
    : context_(std::move(context)),
      renderer_(context_.kind(), options.input_colorspace),
      text_(library, text_scale(layout.scale)),
      library_(std::move(library)),
      layout_(layout) {
  // The text renderer's glyph stores exist from the start on both contexts, so that text drawn
  // before the first GPU frame is not lost; the GPU back end mirrors them into textures.
  text_.init_cpu();
  if (GpuContext* gpu = context_.gpu()) renderer_.make_texture = gpu->texture_maker();
}

std::unique_ptr<Brightloom> Brightloom::create(const WindowDesc& window, const BrightloomRenderer& options,
                                               FontLibrary library, TextLayout layout) {
  auto context = Context::create(window, options);
  if (!context) return nullptr;
  // Clamped here because the constructor stores the layout as it comes.
  layout.line_height = std::max(layout.line_height, 1.0f);
  return std::unique_ptr<Brightloom>(new Brightloom(std::move(*context), options, std::move(library), layout));
}

std::unique_ptr<GridRenderer> Brightloom::new_grid(uint32_t columns, uint32_t rows) const {
  if (context_.kind() == ContextKind::Cpu) return std::make_unique<CpuGridRenderer>(columns, rows);
  if (const GpuContext* gpu = context_.gpu()) return gpu->new_grid(columns, rows);
  return nullptr;
}

void Brightloom::set_scale(float scale) {
  context_.set_scale(scale);
  // The layout keeps the raw scale while the text renderer gets the clamped one: 0.5 stays 0.5
  // here but reaches text_ as 1.
  layout_.scale = scale;
  text_.set_scale(text_scale(scale));
}

void Brightloom::set_font_size(float size, float line_height) {
  layout_.font_size = size;
  layout_.line_height = line_height > 1.0f ? line_height : 1.0f;
}

void Brightloom::replace_font_library(FontLibrary library) {
  // Everything derived from the old fonts is dropped before the new library goes in, so no later
  // frame mixes glyphs of the two.
  clear_font_data_cache();
  renderer_.image_cache.clear_atlas();
  renderer_.images.release_all();
  log::info("Renderer atlas cleared");
  cpu_cache_.clear();
  library_ = std::move(library);
}

void Brightloom::render_with_grids(std::span<const GridFrameEntry> grids) {
  renderer_.frame.clear();

  // The lists of all keys are joined into one run for the overlay pass. clear() keeps the vector's
  // storage, so a steady number of placements needs no new allocation.
  frame_placements_.clear();
  for (const auto& [key, list] : placements_) {
    frame_placements_.insert(frame_placements_.end(), list.begin(), list.end());
  }
  // Textures and uploaded copies of images that left the host's store go now, not at some later
  // budget pressure.
  renderer_.images.release_missing(uploaded_);
  trim_uploaded_images(uploaded_, frame_placements_);
  if (frame_placements_.empty()) {
    renderer_.images.clear_draws();
  } else {
    renderer_.images.render_graphic_overlays(frame_placements_, uploaded_, renderer_.make_texture);
  }

  if (GpuContext* gpu = context_.gpu()) gpu->upload_rich_text(renderer_.image_cache);
  // The CPU back end reads the rich-text stores directly: nothing to upload.
  if (context_.kind() == ContextKind::Cpu) {
    renderer_.image_cache.mask.dirty = false;
    for (auto& atlas : renderer_.image_cache.color_atlases) atlas.dirty = false;
  }

  // Both back ends read renderer_.frame, so it has to be built before either of them runs.
  renderer_.batches.build_display_list(renderer_.frame);

  if (CpuContext* cpu = context_.cpu()) {
    last_frame_drawn_ = render_cpu(*cpu, cpu_cache_,
                                   CpuFrameInputs{background_, grids, &renderer_.frame, &renderer_.image_cache, &text_,
                                                  &placements_, &uploaded_});
  }
  if (GpuContext* gpu = context_.gpu()) {
    gpu->render(renderer_, GpuFrameInputs{background_, grids, &renderer_.frame, &renderer_.image_cache,
                                          &renderer_.images, &text_});
    last_frame_drawn_ = gpu->last_frame().presented;
  }
  // Both back ends are handed text_, so emptying the queue any earlier would lose this frame's
  // text. It is emptied even when the frame was not drawn.
  text_.clear_queue();
}

void Brightloom::clip_next_frame(uint32_t first_row, uint32_t row_count) {
  if (GpuContext* gpu = context_.gpu()) gpu->clip_next_frame(first_row, row_count);
}

void Brightloom::widen_next_clip(int top, int bottom) {
  if (GpuContext* gpu = context_.gpu()) gpu->widen_next_clip(top, bottom);
}

std::pair<uint32_t, uint32_t> Brightloom::last_frame_rows() const {
  const GpuContext* gpu = context_.gpu();
  // Zero clipped_rows means the frame was not clipped, and the full height is reported below
  // instead.
  if (gpu && gpu->last_frame().clipped_rows) return {gpu->last_frame().clipped_first, gpu->last_frame().clipped_rows};
  return {0, context_.size().second > 0 ? uint32_t(context_.size().second) : 0};
}

size_t Brightloom::read_frame(uint32_t* out, size_t capacity, uint32_t& width, uint32_t& height, uint32_t first_row,
                              uint32_t row_count) {
  width = height = 0;
  GpuContext* gpu = context_.gpu();
  if (!gpu || !gpu->device().offscreen()) return 0;
  gl::Device& device = gpu->device();
  width = device.width();
  height = device.height();
  const size_t words = size_t(width) * height;
  // The size is already set at this point, so a caller may pass null to learn it first: 800 by 600
  // needs a capacity of 480000 words.
  if (out == nullptr || capacity < words) return 0;
  device.read_pixels_into(out, first_row, row_count);
  // Counts the whole frame, even when row_count asked for fewer rows.
  return words;
}

}  // namespace kel::renderer
