/*
 * Draws a whole frame with GL: it packs the frame's data into one pooled buffer, then draws from
 * it in a fixed back-to-front order. GpuContext::render takes a permit from InFlight and a buffer
 * from InstanceBufferPool, uploads once, and draws background, images, grids, free geometry and
 * text before it presents. The buffer then waits behind a fence, and only when the GPU has passed
 * it do buffer and permit return for another frame. Rich text atlases are uploaded by a separate
 * call, while render_text refreshes its own glyph textures as it draws.
 */
#include "renderer/gl_renderer.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "renderer/brightloom.hpp"
#include "support/log.hpp"

namespace kel::renderer {

InstanceBufferPool::InstanceBufferPool(std::shared_ptr<gl::Device> device, uint64_t initial, uint64_t cap)
    : device_(std::move(device)), buffer_size_(initial), cap_(cap) {}

// Prefers the buffer returned last and allocates only when none is free. Free buffers are always
// of the current size, because give_back turns others away and a change of size empties the list.
InstanceBufferPool::Lease InstanceBufferPool::take() {
  if (!free_.empty()) {
    Lease lease = std::move(free_.back());
    free_.pop_back();
    return lease;
  }
  ++created_;
  return {gl::make_buffer(device_, buffer_size_), buffer_size_};
}

// A buffer leased before grow() or set_limits() changed the size no longer matches and is dropped
// here, so the old size dies out as frames finish.
void InstanceBufferPool::give_back(Lease lease) {
  if (lease.size == buffer_size_) free_.push_back(std::move(lease));
}

// Compares with half the cap so that the doubling can neither pass the cap nor wrap: with a cap of
// 100, size 50 grows to 100 and size 51 is refused. On refusal the size and the free buffers stay
// as they were.
bool InstanceBufferPool::grow() {
  if (buffer_size_ > cap_ / 2) {
    log::error("instance buffer would exceed cap (current {} bytes); dropping frame", buffer_size_);
    return false;
  }
  const uint64_t old = buffer_size_;
  buffer_size_ *= 2;
  free_.clear();
  log::info("instance buffer grew {} \u2192 {} bytes", old, buffer_size_);
  return true;
}

// Buffers still in flight are not touched; give_back sorts them out by size when they return.
void InstanceBufferPool::set_limits(uint64_t initial, uint64_t cap) {
  free_.clear();
  buffer_size_ = initial;
  cap_ = cap;
}

namespace {

// A timeout of zero only polls. The flush bit sends the fence to the GPU, without which a wait
// could last its full time for a command still queued. A failed wait counts as unfinished, just
// like a timeout.
bool wait_fence(GLsync fence, std::chrono::nanoseconds timeout) {
  const GLenum r = glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, GLuint64(timeout.count()));
  return r == GL_ALREADY_SIGNALED || r == GL_CONDITION_SATISFIED;
}

}  // namespace

InFlight::InFlight(InstanceBufferPool& pool, Wait wait) : pool_(pool), wait_(wait ? std::move(wait) : wait_fence) {}

InFlight::~InFlight() {
  for (Pending& p : pending_) glDeleteSync(p.fence);
}

void InFlight::set_wait(Wait wait) { wait_ = wait ? std::move(wait) : wait_fence; }

// Goes from oldest to newest and stops at the first unfinished fence, since GL completes them in
// order. With `all` set, each fence may take up to kWaitLimit, and a timeout still leaves the rest
// pending.
void InFlight::retire(bool all) {
  while (!pending_.empty()) {
    Pending& p = pending_.front();
    if (!wait_(p.fence, all ? kWaitLimit : std::chrono::nanoseconds(0))) return;
    glDeleteSync(p.fence);
    // Only now has the GPU finished reading the buffer; returned earlier, it could be overwritten
    // under a frame still being drawn.
    pool_.give_back(std::move(p.lease));
    pending_.pop_front();
    ++permits_;
  }
}

// On true the caller holds one permit and owes either a submit, whose fence brings it back through
// retire, or a release.
bool InFlight::acquire() {
  retire();
  if (permits_ == 0 && !pending_.empty()) {
    // A stalled driver must not hang the main thread: past the limit the frame is dropped.
    if (!wait_(pending_.front().fence, kWaitLimit)) {
      log::error("GPU frame wait exceeded {} ms; dropping frame",
                 std::chrono::duration_cast<std::chrono::milliseconds>(kWaitLimit).count());
      return false;
    }
    // The wait removes nothing by itself; this second pass takes the finished frame off the queue
    // and frees its permit.
    retire();
  }
  // Reached with no permit when nothing is pending: the permits are then held by frames not yet
  // submitted, and no fence could be waited for.
  if (permits_ == 0) return false;
  --permits_;
  return true;
}

// Call after the last draw that reads the lease, because the fence covers only commands issued
// before it.
void InFlight::submit(InstanceBufferPool::Lease lease) {
  pending_.push_back({glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0), std::move(lease)});
}

// The initialisers read the member device_, since the parameter has been moved from by then.
// plain_output_ holds for every input space but 1 and 2, the same split the shaders are built
// with.
GpuContext::GpuContext(std::shared_ptr<gl::Device> device, uint8_t input_colorspace)
    : device_(std::move(device)),
      pipelines_(gl::build_pipelines(device_, input_colorspace)),
      pool_(device_),
      in_flight_(pool_),
      plain_output_(input_colorspace != 1 && input_colorspace != 2) {
  for (int i = 0; i < kFrameSlots; ++i) {
    text_.instances[size_t(i)] = gl::make_buffer(device_, 256 * sizeof(TextInstance));
    text_.capacity[size_t(i)] = 256;
  }
}

// The fences of frames still in flight belong to this context.
GpuContext::~GpuContext() { device_->make_current(); }

// Null means the device could not be made. A shader that fails to build does not return here, as
// build_pipelines ends the program.
std::shared_ptr<GpuContext> GpuContext::create(const gl::Target& target, uint32_t width, uint32_t height,
                                               uint8_t input_colorspace) {
  auto device = gl::Device::create(target, width, height);
  if (!device) return nullptr;
  return std::shared_ptr<GpuContext>(new GpuContext(std::move(device), input_colorspace));
}

std::unique_ptr<GlGridRenderer> GpuContext::new_grid(uint32_t columns, uint32_t rows) const {
  return std::make_unique<GlGridRenderer>(device_, pipelines_, columns, rows);
}

namespace {

// The texture is made on first use and kept in the slot as shared_ptr<void>, which still destroys
// it as a gl::Texture. The slot must hold nothing else, because the cast back is unchecked.
void upload_whole(gl::Device& device, std::shared_ptr<void>& slot, const std::shared_ptr<gl::Device>& owner,
                  gl::TextureFormat format, uint16_t side, const uint8_t* pixels) {
  if (!slot) slot = std::make_shared<gl::Texture>(gl::make_texture(owner, format, side, side));
  gl::upload_region(device, *std::static_pointer_cast<gl::Texture>(slot), format, 0, 0, side, side, pixels);
}

const gl::Texture* texture_of(const std::shared_ptr<void>& t) {
  return t ? static_cast<const gl::Texture*>(t.get()) : nullptr;
}

}  // namespace

// Clears each dirty flag after its upload, so an unchanged atlas costs nothing in later frames.
// Changed ones are sent whole, not by region.
void GpuContext::upload_rich_text(ImageCache& cache) {
  if (cache.mask.dirty) {
    upload_whole(*device_, cache.mask_texture, device_, gl::TextureFormat::R8, cache.side, cache.mask.pixels.data());
    cache.mask.dirty = false;
  }
  for (RichTextAtlas& atlas : cache.color_atlases) {
    if (!atlas.dirty) continue;
    upload_whole(*device_, atlas.texture, device_, gl::TextureFormat::Rgba8, cache.side, atlas.pixels.data());
    atlas.dirty = false;
  }
}

TextureMaker GpuContext::texture_maker() {
  // The returned function may outlive this context, so it holds the device weakly; once the device
  // is gone it yields null instead of keeping it alive.
  std::weak_ptr<gl::Device> weak = device_;
  return [weak](const GraphicDataEntry& entry) -> std::shared_ptr<void> {
    auto device = weak.lock();
    if (!device) return nullptr;
    const Data& data = entry.handle.data;
    auto texture = std::make_shared<gl::Texture>(
        gl::make_texture(device, gl::TextureFormat::Srgb8Alpha8, data.width, data.height));
    gl::upload_region(*device, *texture, gl::TextureFormat::Srgb8Alpha8, 0, 0, data.width, data.height,
                      data.bytes->data());
    return texture;
  };
}

// The program must be in use before its uniforms are written. They are set on every call, so a
// changed drawable size takes effect at the next draw.
void GpuContext::use(const gl::Pipeline& p) const {
  p.use();
  const float w = float(device_->width()), h = float(device_->height());
  if (p.transform >= 0) {
    // Column by column, this maps pixels with the origin at the top left to clip space: x becomes
    // 2x/w - 1 and y becomes 1 - 2y/h. In an 800 by 600 drawable, (400, 150) lands on (0, 0.5).
    const float transform[16] = {2 / w, 0, 0, 0, 0, -2 / h, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
    glUniformMatrix4fv(p.transform, 1, GL_FALSE, transform);
  }
  if (p.drawable_size >= 0) glUniform2f(p.drawable_size, w, h);
  if (p.viewport >= 0) glUniform2f(p.viewport, w, h);
}

namespace {

// Where one frame's data lies in the instance buffer.
struct Layout {
  struct ImageAt {
    const ImageDraw* draw;
    const gl::Texture* texture;
    size_t offset;
  };
  std::optional<size_t> background;
  std::vector<ImageAt> images;
  size_t instances = 0, vertices = 0;
  size_t end = 0;
  bool overflow = false;

  // Starts each block on a multiple of 256: with end at 300, a request for 100 bytes returns 512
  // and moves end to 612. Passing the limit only sets the flag, so the caller can finish the
  // layout and test once.
  size_t reserve(size_t bytes, size_t limit) {
    end = (end + 255) / 256 * 256;
    const size_t at = end;
    if (at + bytes > limit) overflow = true;
    end = at + bytes;
    return at;
  }
};

// Points all eight attributes at the buffer now bound, stepping once per instance. `base` selects
// the first instance, so drawing from a later one means calling this again.
void quad_attributes(size_t base) {
  constexpr GLsizei s = sizeof(QuadInstance);
  gl::attribute(0, 3, GL_FLOAT, false, s, base + offsetof(QuadInstance, pos), 1);
  gl::attribute(1, 4, GL_FLOAT, false, s, base + offsetof(QuadInstance, color), 1);
  gl::attribute(2, 4, GL_FLOAT, false, s, base + offsetof(QuadInstance, uv_rect), 1);
  gl::attribute(3, 2, GL_INT, true, s, base + offsetof(QuadInstance, layers), 1);
  gl::attribute(4, 2, GL_FLOAT, false, s, base + offsetof(QuadInstance, size), 1);
  gl::attribute(5, 4, GL_FLOAT, false, s, base + offsetof(QuadInstance, corner_radii), 1);
  gl::attribute(6, 1, GL_INT, true, s, base + offsetof(QuadInstance, underline_style), 1);
  gl::attribute(7, 4, GL_FLOAT, false, s, base + offsetof(QuadInstance, clip_rect), 1);
}

// Uses the same eight slots as quad_attributes but not the same meaning: slot 4 is the corner
// radii here and the size there. Changing between the two layouts therefore needs every slot
// pointed again.
void vertex_attributes(size_t base) {
  constexpr GLsizei s = sizeof(Vertex);
  gl::attribute(0, 3, GL_FLOAT, false, s, base + offsetof(Vertex, v_pos), 0);
  gl::attribute(1, 4, GL_FLOAT, false, s, base + offsetof(Vertex, v_color), 0);
  gl::attribute(2, 2, GL_FLOAT, false, s, base + offsetof(Vertex, v_uv), 0);
  gl::attribute(3, 2, GL_INT, true, s, base + offsetof(Vertex, layers), 0);
  gl::attribute(4, 4, GL_FLOAT, false, s, base + offsetof(Vertex, corner_radii), 0);
  gl::attribute(5, 2, GL_FLOAT, false, s, base + offsetof(Vertex, rect_size), 0);
  gl::attribute(6, 1, GL_INT, true, s, base + offsetof(Vertex, underline_style), 0);
  gl::attribute(7, 4, GL_FLOAT, false, s, base + offsetof(Vertex, clip_rect), 0);
}

void bind_texture(GLuint unit, const gl::Texture* texture) {
  glActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(GL_TEXTURE_2D, texture ? texture->id() : 0);
}

}  // namespace

// The order of the draws is the stacking order. Grid drawing binds programs, buffers and samplers
// of its own, so each later step sets again what it relies on.
void GpuContext::render(Renderer& renderer, const GpuFrameInputs& in) {
  device_->make_current();
  stats_ = {};
  // The clip holds for one call and is used up even when the frame is dropped below.
  const auto clip = std::exchange(clip_, std::nullopt);
  if (!in_flight_.acquire()) {
    renderer.frame_dropped = true;
    return;
  }
  renderer.frame_index = (renderer.frame_index + 1) % kFrameSlots;
  const int slot = int(renderer.frame_index);
  const FrameArrays& arrays = *in.arrays;
  const auto& textures = in.images->textures();

  // An opaque background the shader would pass through unchanged is a clear: a software driver
  // fills its tiles far faster than it shades a quad over every pixel.
  const bool opaque_background = in.background && (*in.background)[3] >= 1.0;
  const bool background_clear = opaque_background && plain_output_;

  InstanceBufferPool::Lease lease;
  Layout layout;
  // Each attempt lays out the whole frame afresh against the size of the buffer it got. On
  // overflow the pool doubles its size and the loop tries again, until the frame fits or the cap
  // is reached.
  for (;;) {
    ++stats_.attempts;
    lease = pool_.take();
    layout = {};
    const size_t limit = size_t(lease.size);
    if (in.background && !background_clear) layout.background = layout.reserve(sizeof(QuadInstance), limit);
    for (const ImageDraw& d : in.images->image_draws()) {
      const auto it = textures.find(d.id);
      // An image whose texture is not in the cache is left out of the layout, and so of every
      // later step.
      if (it == textures.end()) continue;
      layout.images.push_back({&d, texture_of(it->second.texture), layout.reserve(sizeof(ImageInstanceInput), limit)});
    }
    if (!arrays.instances.empty() || !arrays.vertices.empty()) {
      layout.instances = layout.reserve(arrays.instances.size() * sizeof(QuadInstance), limit);
      layout.vertices = layout.reserve(arrays.vertices.size() * sizeof(Vertex), limit);
    }
    if (!layout.overflow) break;
    lease = {};  // released: it does not go back to the pool
    if (!pool_.grow()) {
      // With three frame slots, adding two takes back the step made above: from 1 to 0, or from 0
      // to 2. The permit is released by hand because no fence will be submitted for this frame.
      renderer.frame_index = (renderer.frame_index + 2) % kFrameSlots;
      in_flight_.release();
      return;
    }
  }

  // Fill the staging copy, then hand it to GL in one upload.
  if (staging_.size() < layout.end) staging_.resize(layout.end);
  uint8_t* base = staging_.data();
  if (layout.background) {
    QuadInstance q;
    const auto& b = *in.background;
    for (int i = 0; i < 4; ++i) q.color[i] = float(b[size_t(i)]);
    q.uv_rect[0] = q.uv_rect[1] = q.uv_rect[2] = q.uv_rect[3] = 0;
    q.size[0] = float(device_->width());
    q.size[1] = float(device_->height());
    std::memcpy(base + *layout.background, &q, sizeof q);
  }
  for (const Layout::ImageAt& at : layout.images) {
    std::memcpy(base + at.offset, &at.draw->input, sizeof(ImageInstanceInput));
  }
  if (!arrays.instances.empty()) {
    std::memcpy(base + layout.instances, arrays.instances.data(), arrays.instances.size() * sizeof(QuadInstance));
  }
  if (!arrays.vertices.empty()) {
    std::memcpy(base + layout.vertices, arrays.vertices.data(), arrays.vertices.size() * sizeof(Vertex));
  }
  const GLuint buffer = lease.buffer.id();
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  if (layout.end) {
    glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(layout.end), base);
    device_->count_upload(layout.end);
  }
  stats_.pool_bytes = layout.end;

  device_->bind_drawable();
  glBindVertexArray(pipelines_->vertex_array.id());
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_SCISSOR_TEST);
  // A partial redraw works only if the drawable still holds the last frame; otherwise the clip is
  // ignored and everything is drawn.
  if (clip && device_->frame_kept()) {
    const uint32_t h = device_->height();
    const uint32_t first = std::min(clip->first, h);
    // Clamping `first` before this keeps h - first from wrapping. With h = 600, a clip of 50 rows
    // from 590 is cut to 10.
    const uint32_t count = std::min(clip->second, h - first);
    glEnable(GL_SCISSOR_TEST);
    // Clip rows count from the top but GL counts from the bottom: 50 rows from row 100 of 600
    // start at y = 450. The scissor limits glClear as well, so rows outside the clip keep their
    // pixels.
    glScissor(0, GLint(h - first - count), GLsizei(device_->width()), GLsizei(count));
    stats_.clipped_first = first;
    stats_.clipped_rows = count;
  }
  // An opaque background quad over the whole drawable leaves nothing of a clear to see.
  if (background_clear) {
    const auto& b = *in.background;
    glClearColor(float(b[0]), float(b[1]), float(b[2]), 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  } else if (!opaque_background) {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
  }

  if (layout.background) {
    use(pipelines_->instanced);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    quad_attributes(*layout.background);
    glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, 1);
  }
  // Draws the images of one layer in list order: 0 lies under the grid backgrounds, 1 between
  // backgrounds and text, 2 over the grid text. The pipeline is bound at the first match, so a
  // layer without images changes no state.
  const auto images = [&](uint8_t layer) {
    bool bound = false;
    for (const Layout::ImageAt& at : layout.images) {
      if (at.draw->layer != layer) continue;
      if (!bound) {
        use(pipelines_->image);
        glBindSampler(gl::kUnit0, pipelines_->linear.id());
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        bound = true;
      }
      constexpr GLsizei s = sizeof(ImageInstanceInput);
      gl::attribute(0, 2, GL_FLOAT, false, s, at.offset + offsetof(ImageInstanceInput, dest_pos), 1);
      gl::attribute(1, 2, GL_FLOAT, false, s, at.offset + offsetof(ImageInstanceInput, dest_size), 1);
      gl::attribute(2, 4, GL_FLOAT, false, s, at.offset + offsetof(ImageInstanceInput, source_rect), 1);
      // Slots 3 to 7 may still be enabled from a quad or grid draw, and an image uses only the
      // first three.
      gl::disable_attributes_from(3);
      bind_texture(gl::kUnit0, at.texture);
      glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, 1);
    }
  };
  images(0);
  // A lone grid with no image between its backgrounds and its text draws both in one pass.
  const bool text_follows = in.grids.size() == 1 && std::none_of(layout.images.begin(), layout.images.end(),
                                                                 [](const Layout::ImageAt& at) { return at.draw->layer == 1; });
  // Where nothing was drawn over the clear, the grid knows what its pass draws over.
  std::optional<std::array<float, 4>> cleared_to;
  if (background_clear && std::none_of(layout.images.begin(), layout.images.end(),
                                       [](const Layout::ImageAt& at) { return at.draw->layer == 0; })) {
    // Rounds to what an 8-bit channel can hold, so the grid gets the colour as stored: 0.5 becomes
    // 128 / 255, about 0.502.
    const auto stored = [](double v) { return float(std::lround(std::clamp(v, 0.0, 1.0) * 255)) / 255; };
    const auto& b = *in.background;
    cleared_to = std::array<float, 4>{stored(b[0]), stored(b[1]), stored(b[2]), 1};
  }
  // All backgrounds come before any text, so that layer 1 images fit between them. Grids of
  // another renderer type are skipped.
  for (const GridFrameEntry& g : in.grids) {
    if (auto* grid = dynamic_cast<GlGridRenderer*>(g.grid)) grid->render_bg(slot, g.params, text_follows, cleared_to);
  }
  images(1);
  for (const GridFrameEntry& g : in.grids) {
    if (auto* grid = dynamic_cast<GlGridRenderer*>(g.grid)) grid->render_text(slot, g.params);
  }
  images(2);

  if (!arrays.draw_cmds.empty()) {
    glBindSampler(gl::kUnit0, pipelines_->linear.id());
    glBindSampler(gl::kUnit1, pipelines_->linear.id());
    std::vector<const gl::Texture*> colors;
    for (const RichTextAtlas& a : in.image_cache->color_atlases) {
      if (a.texture) colors.push_back(texture_of(a.texture));
    }
    const gl::Texture* mask = texture_of(in.image_cache->mask_texture);
    std::optional<uint32_t> kind;
    // The grids may have left a buffer of their own bound, and the attribute calls below read from
    // the bound one.
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    for (const DrawCmd& cmd : arrays.draw_cmds) {
      // Colour numbers start at one: 2 selects colors[1]. Zero or a number past the end binds no
      // texture.
      bind_texture(gl::kUnit0, cmd.color >= 1 && cmd.color <= colors.size() ? colors[cmd.color - 1] : nullptr);
      bind_texture(gl::kUnit1, cmd.mask > 0 ? mask : nullptr);
      // `kind` starts empty, so the first command always sets up its pipeline; after that only a
      // change of kind does.
      if (kind != cmd.kind) {
        use(cmd.kind == DrawCmd::Vertices ? pipelines_->quad : pipelines_->instanced);
        if (cmd.kind == DrawCmd::Vertices) vertex_attributes(layout.vertices);
        kind = cmd.kind;
      }
      if (cmd.kind == DrawCmd::Vertices) {
        glDrawArrays(GL_TRIANGLES, GLint(cmd.start), GLsizei(cmd.count));
      } else {
        // glDrawArrays takes a start vertex, but this instanced call has no start instance, so the
        // attributes are moved forward by `start` records for each command.
        quad_attributes(layout.instances + size_t(cmd.start) * sizeof(QuadInstance));
        glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, GLsizei(cmd.count));
      }
    }
  }
  if (in.text) render_text(*in.text, slot);

  glDisable(GL_SCISSOR_TEST);
  // The lease is given up after the last draw that reads its buffer, so the fence covers them all.
  in_flight_.submit(std::move(lease));
  device_->present();
  device_->set_frame_kept();
  stats_.presented = true;
}

// Draws the queued glyphs over everything else in the frame. Its instances lie in a buffer for
// this slot, outside the pooled one, so its bytes are counted separately.
void GpuContext::render_text(const Text& text, int slot) {
  const auto& queue = text.queue();
  const auto& atlases = text.cpu_state();
  if (queue.empty() || !atlases) return;
  // The text renderer keeps its glyphs in CPU stores that only grow; a store with new glyphs or
  // a new side goes to its texture whole.
  const auto mirror = [&](gl::Texture& texture, uint16_t& side, size_t& glyphs, const CpuGridAtlas& atlas,
                          gl::TextureFormat format) {
    if (side != atlas.side()) {
      texture = gl::make_texture(device_, format, atlas.side(), atlas.side());
      side = atlas.side();
      // A new texture is empty, and SIZE_MAX differs from any real glyph count, so the upload
      // below is sure to run.
      glyphs = SIZE_MAX;
    }
    // The count alone shows a change because the stores only grow: an equal count means the same
    // glyphs.
    if (glyphs != atlas.glyph_count()) {
      gl::upload_region(*device_, texture, format, 0, 0, side, side, atlas.pixels());
      glyphs = atlas.glyph_count();
    }
  };
  mirror(text_.grayscale, text_.grayscale_side, text_.grayscale_glyphs, atlases->grayscale, gl::TextureFormat::R8);
  mirror(text_.color, text_.color_side, text_.color_glyphs, atlases->color, gl::TextureFormat::Rgba8);

  const uint32_t n = uint32_t(queue.size());
  auto& buffer = text_.instances[size_t(slot)];
  auto& capacity = text_.capacity[size_t(slot)];
  if (n > capacity) {
    // Rounds up to a power of two, so 300 glyphs get room for 512 and a slowly growing queue
    // seldom reallocates. The old contents can go, as the queue is written in full below.
    capacity = std::bit_ceil(n);
    buffer = gl::make_buffer(device_, size_t(capacity) * sizeof(TextInstance));
  }
  glBindBuffer(GL_ARRAY_BUFFER, buffer.id());
  glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(n * sizeof(TextInstance)), queue.data());
  device_->count_upload(n * sizeof(TextInstance));

  use(pipelines_->text);
  glActiveTexture(GL_TEXTURE0 + gl::kUnit0);
  glBindTexture(GL_TEXTURE_2D, text_.grayscale.id());
  // A bound sampler object overrides the texture's own settings. Binding 0 takes off the linear
  // sampler that images and draw commands leave here, so the atlas is read with its own filtering.
  glBindSampler(gl::kUnit0, 0);
  glActiveTexture(GL_TEXTURE0 + gl::kUnit1);
  glBindTexture(GL_TEXTURE_2D, text_.color.id());
  glBindSampler(gl::kUnit1, 0);
  constexpr GLsizei s = sizeof(TextInstance);
  gl::attribute(0, 2, GL_FLOAT, false, s, offsetof(TextInstance, pos), 1);
  gl::attribute(1, 2, GL_UNSIGNED_INT, true, s, offsetof(TextInstance, glyph_pos), 1);
  gl::attribute(2, 2, GL_UNSIGNED_INT, true, s, offsetof(TextInstance, glyph_size), 1);
  gl::attribute(3, 2, GL_SHORT, true, s, offsetof(TextInstance, bearings), 1);
  // The colour bytes are scaled to 0 to 1, while the atlas number after them stays an integer,
  // because the shader must receive it unscaled.
  gl::attribute(4, 4, GL_UNSIGNED_BYTE, false, s, offsetof(TextInstance, color), 1);
  gl::attribute(5, 1, GL_UNSIGNED_BYTE, true, s, offsetof(TextInstance, atlas), 1);
  gl::disable_attributes_from(6);
  glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, GLsizei(n));
}

}  // namespace kel::renderer
