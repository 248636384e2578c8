// The GPU back end's thin layer over EGL and OpenGL ES 3.0 (desktop GL 3.3 core where ES is
// missing): the display and context, the drawable (an EGL window surface on a native X11 window,
// or an offscreen framebuffer on a surfaceless display), owned GL objects, and program building
// whose failures come back as text for the caller to judge.
#pragma once

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kel::renderer::gl {

// The threads Mesa's software rasteriser draws with on a machine of more cores, unless the
// environment says otherwise. A pane's frames are small: past a few threads the hand-offs cost
// more than they share, and a key's echo waits for the last of them. Mesa reads the count from
// LP_NUM_THREADS when a display starts.
inline constexpr unsigned kSoftwareRasterThreads = 4;

// Where a device draws. With no native window the frames go to an offscreen framebuffer.
struct Target {
  void* native_display = nullptr;  // an X11 Display*, or null
  uint64_t native_window = 0;      // an X11 Window, or 0
  bool desktop_gl = false;         // skip OpenGL ES, as on a driver without it
};

class Device : public std::enable_shared_from_this<Device> {
 public:
  // None (with a log line) when no display, config or context can be made.
  static std::shared_ptr<Device> create(const Target& target, uint32_t width, uint32_t height);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Every entry point that touches GL calls this first: panes may each hold a context.
  void make_current() const;

  bool is_es() const { return es_; }
  bool offscreen() const { return surface_ == EGL_NO_SURFACE; }
  uint32_t max_texture_size() const { return max_texture_size_; }
  // The largest point side the driver draws, in pixels.
  float max_point_size() const { return max_point_size_; }
  // The largest side the drawable takes; larger sizes are cut to it.
  uint32_t max_drawable_side() const { return max_drawable_side_; }
  const std::string& renderer_name() const { return renderer_name_; }

  // The drawable's size in pixels, each side at most max_drawable_side(); the offscreen
  // framebuffer follows it.
  void resize(uint32_t width, uint32_t height);
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  // Binds the drawable as the draw framebuffer and sets the viewport to its size.
  void bind_drawable();
  // Shows the drawable: a buffer swap on a window; on the offscreen target nothing but a flush.
  void present();
  // Whether the offscreen drawable still holds the last frame drawn, so that a frame may redraw
  // only part of it; a new or resized target holds nothing.
  bool frame_kept() const { return frame_kept_; }
  void set_frame_kept() { frame_kept_ = offscreen(); }
  // The drawable's pixels, top row first, as 0xAARRGGBB words.
  std::vector<uint32_t> read_pixels();
  // The same into width() x height() words of the caller's, without a staging copy.
  // Rows first_row ..< first_row + row_count of the frame (top down, clamped) into the same rows of
  // `out`, which holds the whole frame; the other rows of `out` are left as they are.
  void read_pixels_into(uint32_t* out, uint32_t first_row = 0, uint32_t row_count = UINT32_MAX);

  // Counters of bytes handed to GL, for tests and benchmarks.
  uint64_t uploaded_bytes = 0;
  uint64_t upload_calls = 0;
  void count_upload(uint64_t bytes) {
    uploaded_bytes += bytes;
    ++upload_calls;
  }

 private:
  Device() = default;
  bool make_offscreen_target();
  uint32_t drawable_side(uint32_t side) const;

  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
  EGLSurface surface_ = EGL_NO_SURFACE;
  GLuint fbo_ = 0, color_rb_ = 0, color_texture_ = 0;
  uint32_t width_ = 1, height_ = 1;
  uint32_t max_texture_size_ = 2048;
  float max_point_size_ = 1;
  uint32_t max_drawable_side_ = 2048;
  bool es_ = true;
  bool packs_inverted_ = false;  // reads can hand rows over top down
  bool reads_bgra_ = false;      // the offscreen drawable holds B, G, R, A bytes
  bool frame_kept_ = false;
  std::string renderer_name_;
};

// A GL object deleted with its device's context current.
template <void (*Delete)(GLuint)>
class Object {
 public:
  Object() = default;
  Object(std::shared_ptr<const Device> device, GLuint id) : device_(std::move(device)), id_(id) {}
  ~Object() { reset(); }
  Object(Object&& o) noexcept : device_(std::move(o.device_)), id_(o.id_) { o.id_ = 0; }
  Object& operator=(Object&& o) noexcept {
    if (this != &o) {
      reset();
      device_ = std::move(o.device_);
      id_ = o.id_;
      o.id_ = 0;
    }
    return *this;
  }
  GLuint id() const { return id_; }
  explicit operator bool() const { return id_ != 0; }
  void reset() {
    if (id_ && device_) {
      device_->make_current();
      Delete(id_);
    }
    id_ = 0;
  }

 private:
  std::shared_ptr<const Device> device_;
  GLuint id_ = 0;
};

void delete_buffer(GLuint id);
void delete_texture(GLuint id);
void delete_vertex_array(GLuint id);
void delete_program(GLuint id);
void delete_sampler(GLuint id);
using Buffer = Object<delete_buffer>;
using Texture = Object<delete_texture>;
using VertexArray = Object<delete_vertex_array>;
using Program = Object<delete_program>;
using Sampler = Object<delete_sampler>;

Buffer make_buffer(const std::shared_ptr<const Device>& device, size_t bytes);
VertexArray make_vertex_array(const std::shared_ptr<const Device>& device);

// Rgba32ui holds unsigned integer records, read with texelFetch from a usampler2D.
enum class TextureFormat { R8, Rgba8, Srgb8Alpha8, Rgba32ui };
inline uint32_t bytes_per_pixel(TextureFormat f) {
  return f == TextureFormat::R8 ? 1 : f == TextureFormat::Rgba32ui ? 16 : 4;
}
// An immutable-size 2D texture of one level, nearest filtering, clamped, zero-filled when asked.
Texture make_texture(const std::shared_ptr<const Device>& device, TextureFormat format, uint32_t width,
                     uint32_t height, bool zero_fill = false);
// Replaces a region from tightly packed rows.
void upload_region(Device& device, const Texture& texture, TextureFormat format, uint32_t x, uint32_t y,
                   uint32_t width, uint32_t height, const void* pixels);
// Copies the top-left side x side pixels of one texture into another.
void copy_texture(const Texture& from, const Texture& to, uint32_t side);

// A program built from one shader source holding several entry points. The error texts follow
// the renderers' failure messages: "<what failed>: <the platform's text>".
struct ProgramNames {
  const char* vertex_entry;
  const char* fragment_entry;
  const char* library_error;   // the source does not compile
  const char* vertex_error;    // the vertex entry is missing
  const char* fragment_error;  // the fragment entry is missing
  const char* pipeline_error;  // the stages do not link
};
struct ProgramResult {
  Program program;
  std::string error;  // empty on success
};
// The GLSL header of this device's dialect; `es` chooses "#version 300 es", else "#version 330 core".
std::string shader_header(bool es);
// `colorspace` becomes the source's COLORSPACE.
ProgramResult build_program(const std::shared_ptr<const Device>& device, std::string_view source,
                            const ProgramNames& names, int colorspace = 0);
// Logs the text at error level and stops the program: the back end cannot draw without it.
[[noreturn]] void fatal(const std::string& text);

// Returns the values as the drawable's pixel words (0xAARRGGBB) from RGBA bytes, rows flipped.
std::vector<uint32_t> rgba_rows_to_words(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height);

}  // namespace kel::renderer::gl
