/*
 * Opens an EGL display, makes an OpenGL context that draws to a window or to an offscreen
 * framebuffer, and builds the buffers, textures and shader programs used with it. A frame starts
 * with bind_drawable, is drawn by the caller, and ends in present or in one of the pixel reads,
 * which turn GL's bottom-up rows into top-down 0xAARRGGBB words. GL calls act on whichever context
 * is current on the thread, so the device methods and most of the helpers make theirs current
 * first; copy_texture leaves that to its caller. Texture formats go through one table, so that
 * storage and uploads agree.
 */
#include "renderer/gl_device.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "support/log.hpp"

namespace kel::renderer::gl {

namespace {

// A window gets the X11 platform display, or plain eglGetDisplay where the client library lacks
// that extension. Without a window only Mesa's surfaceless platform will do, and EGL_NO_DISPLAY
// tells create to give up.
EGLDisplay open_display(const Target& target) {
  if (target.native_window) {
    if (epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_x11") ||
        epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_KHR_platform_x11")) {
      return eglGetPlatformDisplayEXT(EGL_PLATFORM_X11_KHR, target.native_display, nullptr);
    }
    return eglGetDisplay(EGLNativeDisplayType(target.native_display));
  }
  if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) return EGL_NO_DISPLAY;
  return eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
}

// Takes the first config EGL offers, or null when none fits. Sizes are minimums: a window asks for
// no alpha, while offscreen asks for 8 bits and, with a surface type mask of 0, accepts configs
// that support no surface at all.
EGLConfig choose_config(EGLDisplay display, bool window, EGLint renderable) {
  const EGLint attributes[] = {EGL_SURFACE_TYPE,
                               window ? EGL_WINDOW_BIT : 0,
                               EGL_RED_SIZE,
                               8,
                               EGL_GREEN_SIZE,
                               8,
                               EGL_BLUE_SIZE,
                               8,
                               EGL_ALPHA_SIZE,
                               window ? 0 : 8,
                               EGL_RENDERABLE_TYPE,
                               renderable,
                               EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  if (!eglChooseConfig(display, attributes, &config, 1, &count) || count == 0) return nullptr;
  return config;
}

}  // namespace

std::shared_ptr<Device> Device::create(const Target& target, uint32_t width, uint32_t height) {
  // Every early return below drops this only reference, so the destructor releases whatever has
  // been made by then.
  std::shared_ptr<Device> device(new Device);
  device->display_ = open_display(target);
  if (device->display_ == EGL_NO_DISPLAY) {
    log::warn("GPU context: no EGL display");
    return nullptr;
  }
  EGLint major = 0, minor = 0;
  if (!eglInitialize(device->display_, &major, &minor)) {
    log::warn("GPU context: eglInitialize failed (0x{:x})", eglGetError());
    // Makes the destructor return at once: no other EGL call may be made on a display that was not
    // initialized.
    device->display_ = EGL_NO_DISPLAY;
    return nullptr;
  }
  const bool window = target.native_window != 0;
  // OpenGL ES 3.0 first, desktop GL 3.3 core where the driver offers no ES 3.
  EGLConfig config = nullptr;
  // `config` is assigned inside the condition because the window surface below must use the same
  // config as the context. eglBindAPI comes first, as it decides which kind of context
  // eglCreateContext makes.
  if (!target.desktop_gl && eglBindAPI(EGL_OPENGL_ES_API) && (config = choose_config(device->display_, window, EGL_OPENGL_ES3_BIT))) {
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0, EGL_NONE};
    device->context_ = eglCreateContext(device->display_, config, EGL_NO_CONTEXT, attributes);
    device->es_ = true;
  }
  // Reached when desktop GL was asked for, when no ES config fits, and also when ES context
  // creation itself failed. `config` is then replaced by one that can render desktop GL.
  if (device->context_ == EGL_NO_CONTEXT && eglBindAPI(EGL_OPENGL_API) &&
      (config = choose_config(device->display_, window, EGL_OPENGL_BIT))) {
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,       3, EGL_CONTEXT_MINOR_VERSION, 3,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    device->context_ = eglCreateContext(device->display_, config, EGL_NO_CONTEXT, attributes);
    device->es_ = false;
  }
  if (device->context_ == EGL_NO_CONTEXT) {
    log::warn("GPU context: neither an OpenGL ES 3.0 nor an OpenGL 3.3 context can be made (0x{:x})", eglGetError());
    return nullptr;
  }
  if (window) {
    device->surface_ = eglCreateWindowSurface(device->display_, config, EGLNativeWindowType(target.native_window),
                                              nullptr);
    if (device->surface_ == EGL_NO_SURFACE) {
      log::warn("GPU context: no window surface (0x{:x})", eglGetError());
      return nullptr;
    }
  }
  // Nothing below works before this: the limit queries, glGetString and the extension checks need
  // a current context. Offscreen there is no EGL surface, and drawing goes to a framebuffer object
  // instead.
  if (!eglMakeCurrent(device->display_, device->surface_, device->surface_, device->context_)) {
    log::warn("GPU context: eglMakeCurrent failed (0x{:x})", eglGetError());
    return nullptr;
  }
  // With interval 0 eglSwapBuffers does not wait for the vertical blank, so presenting one window
  // does not hold up the thread for a refresh.
  if (window) eglSwapInterval(device->display_, 0);
  GLint max_side = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
  device->max_texture_size_ = uint32_t(std::max(max_side, 1));
  GLfloat point_sizes[2] = {1, 1};
  glGetFloatv(GL_ALIASED_POINT_SIZE_RANGE, point_sizes);
  device->max_point_size_ = std::max(point_sizes[1], 1.0f);
  // OpenGL ES always takes a point's size from its vertex shader.
  if (!device->es_) glEnable(GL_PROGRAM_POINT_SIZE);
  // A pane wider than the driver's framebuffer limit (a window across several screens) would
  // leave the target incomplete and the pane black; its frame is cut to the limit instead.
  GLint buffer_side = 0, viewport[2] = {0, 0};
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &buffer_side);
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
  // A limit the driver does not report (0) limits nothing.
  device->max_drawable_side_ = UINT32_MAX;
  // The smallest reported limit wins: 16384, 8192 and 8192 give 8192, and three zeros leave
  // UINT32_MAX.
  for (const GLint side : {buffer_side, viewport[0], viewport[1]})
    if (side > 0) device->max_drawable_side_ = std::min(device->max_drawable_side_, uint32_t(side));
  const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  // glGetString can return null, which a std::string must not be built from.
  device->renderer_name_ = name ? name : "";
  device->packs_inverted_ = epoxy_has_gl_extension("GL_MESA_pack_invert");
  // drawable_side clamps to max_drawable_side_, so the sizes can be set only after the limits are
  // known, and the offscreen target only after the sizes.
  device->width_ = device->drawable_side(width);
  device->height_ = device->drawable_side(height);
  if (!window && !device->make_offscreen_target()) {
    log::warn("GPU context: the offscreen framebuffer is incomplete");
    return nullptr;
  }
  log::info("GPU device created: \"{}\" ({})", device->renderer_name_, device->es_ ? "OpenGL ES 3.0" : "OpenGL 3.3");
  return device;
}

Device::~Device() {
  if (display_ == EGL_NO_DISPLAY) return;
  // The GL objects can be deleted only while their context is current. The context is then
  // released before it is destroyed, since EGL puts off destroying one that is still current, and
  // the window surface goes last for the same reason.
  if (context_ != EGL_NO_CONTEXT) {
    make_current();
    if (fbo_) glDeleteFramebuffers(1, &fbo_);
    if (color_rb_) glDeleteRenderbuffers(1, &color_rb_);
    if (color_texture_) glDeleteTextures(1, &color_texture_);
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display_, context_);
  }
  if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display_, surface_);
  // The display is shared by every device of the process: terminating it would pull it from
  // under the other panes' contexts.
}

void Device::make_current() const {
  // Called before nearly every GL operation, so the switch is skipped when this context and
  // surface are already current. The surface is compared as well as the context.
  if (eglGetCurrentContext() != context_ || eglGetCurrentSurface(EGL_DRAW) != surface_) {
    eglMakeCurrent(display_, surface_, surface_, context_);
  }
}

// Replaces the colour storage at the current size, both at creation and on each resize. The old
// pixels are lost, hence frame_kept_ is cleared. Returns whether the framebuffer is complete and
// leaves it bound, with the viewport covering it.
bool Device::make_offscreen_target() {
  make_current();
  frame_kept_ = false;
  // The framebuffer object is made once and keeps its id; only its attachment is replaced.
  if (!fbo_) glGenFramebuffers(1, &fbo_);
  if (color_rb_) glDeleteRenderbuffers(1, &color_rb_);
  if (color_texture_) glDeleteTextures(1, &color_texture_);
  color_rb_ = color_texture_ = 0;
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  // Stored in the byte order of the frame the caller takes (0xAARRGGBB words), the drawable is
  // read back as it stands: from RGBA each pixel's red and blue would trade places on the CPU.
  reads_bgra_ = false;
  // Both extensions are needed: one to store BGRA texels, the other to read them back as BGRA.
  if (es_ && epoxy_has_gl_extension("GL_EXT_texture_format_BGRA8888") &&
      epoxy_has_gl_extension("GL_EXT_read_format_bgra")) {
    // The unit's binding is put back: left bound, the drawable could be sampled while drawn to.
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGenTextures(1, &color_texture_);
    glBindTexture(GL_TEXTURE_2D, color_texture_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_BGRA_EXT, GLsizei(width_), GLsizei(height_), 0, GL_BGRA_EXT, GL_UNSIGNED_BYTE,
                 nullptr);
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color_texture_, 0);
    // The preferred read format depends on the attachment, so it is asked for after attaching. It
    // stays 0 when the framebuffer is incomplete, which leads to the renderbuffer below just as a
    // driver that prefers another format does.
    GLint format = 0;
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
      glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_FORMAT, &format);
    }
    reads_bgra_ = format == GL_BGRA_EXT;
    if (!reads_bgra_) {
      // Detached before it is deleted, so that the framebuffer holds no reference to it when the
      // renderbuffer takes its place.
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
      glDeleteTextures(1, &color_texture_);
      color_texture_ = 0;
    }
  }
  if (!reads_bgra_) {
    glGenRenderbuffers(1, &color_rb_);
    glBindRenderbuffer(GL_RENDERBUFFER, color_rb_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, GLsizei(width_), GLsizei(height_));
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color_rb_);
  }
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  // The drawable of a fresh target is transparent, like a new layer.
  glViewport(0, 0, GLsizei(width_), GLsizei(height_));
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  return complete;
}

// Never 0, which could not back a framebuffer: with a limit of 8192, 0 becomes 1 and 10000 becomes
// 8192.
uint32_t Device::drawable_side(uint32_t side) const { return std::clamp(side, 1u, max_drawable_side_); }

void Device::resize(uint32_t width, uint32_t height) {
  width = drawable_side(width);
  height = drawable_side(height);
  // The clamped sizes are compared, so growing further beyond the limit rebuilds nothing. For a
  // window only the recorded size changes, and bind_drawable applies it to the viewport.
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  if (offscreen()) make_offscreen_target();
}

void Device::bind_drawable() {
  make_current();
  // Framebuffer 0 is the window surface's own.
  glBindFramebuffer(GL_FRAMEBUFFER, offscreen() ? fbo_ : 0);
  glViewport(0, 0, GLsizei(width_), GLsizei(height_));
}

void Device::present() {
  make_current();
  if (offscreen()) {
    // Offscreen there is nothing to swap; the flush hands the queued commands to the driver
    // without waiting for them to finish.
    glFlush();
  } else {
    eglSwapBuffers(display_, surface_);
  }
}

// Expects width * height * 4 bytes of bottom-up RGBA. The rows are reversed, so with height 3
// output row 0 comes from source row 2, and the bytes 11 22 33 FF become 0xFF112233. Built with
// shifts, the words come out the same on either endianness.
std::vector<uint32_t> rgba_rows_to_words(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height) {
  std::vector<uint32_t> out(size_t(width) * height);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* src = rgba.data() + size_t(height - 1 - y) * width * 4;
    uint32_t* dst = out.data() + size_t(y) * width;
    for (uint32_t x = 0; x < width; ++x, src += 4) {
      dst[x] = uint32_t(src[3]) << 24 | uint32_t(src[0]) << 16 | uint32_t(src[1]) << 8 | src[2];
    }
  }
  return out;
}

// Reads the whole frame as RGBA through a temporary buffer, and waits until the GPU has drawn it.
// For a window, call it before present: after a swap the back buffer's content is undefined by
// default.
std::vector<uint32_t> Device::read_pixels() {
  make_current();
  glBindFramebuffer(GL_READ_FRAMEBUFFER, offscreen() ? fbo_ : 0);
  if (!offscreen()) glReadBuffer(GL_BACK);
  std::vector<uint8_t> rgba(size_t(width_) * height_ * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, GLsizei(width_), GLsizei(height_), GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  return rgba_rows_to_words(rgba, width_, height_);
}

// `out` is the start of the whole frame, not of the band: rows counted from the top land at their
// own place in it, and the rest of the buffer is left alone. It must hold width_ * height_ words.
void Device::read_pixels_into(uint32_t* out, uint32_t first_row, uint32_t row_count) {
  static_assert(std::endian::native == std::endian::little);
  first_row = std::min(first_row, height_);
  // first_row is clamped before this, so the subtraction cannot wrap. With a height of 100,
  // first_row 90 and row_count 50 leave 10 rows.
  row_count = std::min(row_count, height_ - first_row);
  if (row_count == 0) return;
  make_current();
  glBindFramebuffer(GL_READ_FRAMEBUFFER, offscreen() ? fbo_ : 0);
  if (!offscreen()) glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // GL's rows run bottom up. Turned over by the driver as it reads, they cost no second pass
  // over the band.
  uint32_t* band = out + size_t(first_row) * width_;
  if (packs_inverted_) glPixelStorei(GL_PACK_INVERT_MESA, GL_TRUE);
  // The drawable's own byte order, which a software driver copies as it stands; asked for another
  // it converts pixel by pixel, far slower than the swap below.
  glReadPixels(0, GLint(height_ - first_row - row_count), GLsizei(width_), GLsizei(row_count),
               reads_bgra_ ? GL_BGRA_EXT : GL_RGBA, GL_UNSIGNED_BYTE, band);
  // Pack state outlives the call, and read_pixels reverses the rows itself: left on, its frames
  // would come out upside down.
  if (packs_inverted_) glPixelStorei(GL_PACK_INVERT_MESA, GL_FALSE);
  if (!reads_bgra_) {
    const size_t words = size_t(row_count) * width_;
    // Little-endian RGBA bytes are 0xAABBGGRR words: red and blue trade places.
    for (size_t i = 0; i < words; ++i) {
      const uint32_t v = band[i];
      // Alpha and green stay where they are: 0xFF332211 becomes 0xFF112233.
      band[i] = (v & 0xFF00FF00u) | (v >> 16 & 0xFFu) | (v & 0xFFu) << 16;
    }
  }
  if (packs_inverted_) return;
  // Swaps the outermost rows and moves inward; the middle row of an odd count stays. row_count is
  // at least 1 here, so `bottom` does not wrap.
  for (uint32_t top = 0, bottom = row_count - 1; top < bottom; ++top, --bottom) {
    uint32_t* a = band + size_t(top) * width_;
    std::swap_ranges(a, a + width_, band + size_t(bottom) * width_);
  }
}

// These five give GL's delete calls, which mostly take a count and an array, one shape: a single
// id. They act on the current context, and GL ignores an id of 0.
void delete_buffer(GLuint id) { glDeleteBuffers(1, &id); }
void delete_texture(GLuint id) { glDeleteTextures(1, &id); }
void delete_vertex_array(GLuint id) { glDeleteVertexArrays(1, &id); }
void delete_program(GLuint id) { glDeleteProgram(id); }
void delete_sampler(GLuint id) { glDeleteSamplers(1, &id); }

// Reserves `bytes` of storage with undefined content, to be filled by the caller. The new buffer
// stays bound to GL_ARRAY_BUFFER.
Buffer make_buffer(const std::shared_ptr<const Device>& device, size_t bytes) {
  device->make_current();
  GLuint id = 0;
  glGenBuffers(1, &id);
  glBindBuffer(GL_ARRAY_BUFFER, id);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(bytes), nullptr, GL_STREAM_DRAW);
  return Buffer(device, id);
}

// Only the name is reserved here; GL creates the object when it is first bound.
VertexArray make_vertex_array(const std::shared_ptr<const Device>& device) {
  device->make_current();
  GLuint id = 0;
  glGenVertexArrays(1, &id);
  return VertexArray(device, id);
}

namespace {

// `internal` is how the texture is stored; `format` and `type` describe the pixels handed over in
// an upload.
struct FormatInfo {
  GLenum internal, format, type;
};

FormatInfo info(TextureFormat f) {
  switch (f) {
    case TextureFormat::R8:
      return {GL_R8, GL_RED, GL_UNSIGNED_BYTE};
    case TextureFormat::Rgba8:
      return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
    case TextureFormat::Srgb8Alpha8:
      return {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE};
    case TextureFormat::Rgba32ui:
      // Integer textures take only the _INTEGER formats; with plain GL_RGBA the upload would be an
      // error. The return after the switch serves values outside the enum.
      return {GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT};
  }
  return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
}

}  // namespace

// glTexStorage2D fixes size and format for good, so a larger texture means a new one and
// copy_texture. Neither side may be 0. The content is undefined unless `zero_fill` is set, and the
// texture stays bound on the active unit.
Texture make_texture(const std::shared_ptr<const Device>& device, TextureFormat format, uint32_t width,
                     uint32_t height, bool zero_fill) {
  device->make_current();
  GLuint id = 0;
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  const FormatInfo fi = info(format);
  glTexStorage2D(GL_TEXTURE_2D, 1, fi.internal, GLsizei(width), GLsizei(height));
  // Nearest sampling returns texels unblended, and an integer texture is complete with no other
  // filter.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  if (zero_fill) {
    const std::vector<uint8_t> zeros(size_t(width) * height * bytes_per_pixel(format));
    // Rows are packed: an R8 row 5 texels wide is 5 bytes, where GL's default alignment of 4 would
    // step 8 and read past the end.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(width), GLsizei(height), fi.format, fi.type, zeros.data());
  }
  return Texture(device, id);
}

// `pixels` holds the region's rows with no gaps, in the layout info gives for `format`, which must
// be the format the texture was made with. GL has taken the data by the time this returns, so the
// caller may reuse the memory. An empty region is neither uploaded nor counted.
void upload_region(Device& device, const Texture& texture, TextureFormat format, uint32_t x, uint32_t y,
                   uint32_t width, uint32_t height, const void* pixels) {
  if (width == 0 || height == 0) return;
  device.make_current();
  const FormatInfo fi = info(format);
  glBindTexture(GL_TEXTURE_2D, texture.id());
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexSubImage2D(GL_TEXTURE_2D, 0, GLint(x), GLint(y), GLsizei(width), GLsizei(height), fi.format, fi.type, pixels);
  device.count_upload(uint64_t(width) * height * bytes_per_pixel(format));
}

// Copies the square of `side` texels at the origin, so both textures must be at least that large.
// The source is attached to a temporary read framebuffer, as glCopyTexSubImage2D reads from there.
// The previous read framebuffer is put back, but `to` stays bound as the 2D texture.
void copy_texture(const Texture& from, const Texture& to, uint32_t side) {
  GLint previous = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, from.id(), 0);
  glBindTexture(GL_TEXTURE_2D, to.id());
  glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, GLsizei(side), GLsizei(side));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(previous));
  glDeleteFramebuffers(1, &fbo);
}

// Has to come first in the shader text, since #version may follow only comments and blank space.
// ES fragment shaders have no default float precision, and their defaults for int and sampler2D
// are lower than highp.
std::string shader_header(bool es) {
  return es ? "#version 300 es\nprecision highp float;\nprecision highp int;\nprecision highp sampler2D;\n"
            : "#version 330 core\n";
}

namespace {

std::string info_log(GLuint object, bool program) {
  GLint length = 0;
  if (program) {
    glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
  } else {
    glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
  }
  // GL's length counts the terminating null and is 0 without a log, so at least one byte is kept.
  // `written` leaves the null out, and trimming to it gives the text alone.
  std::string text(size_t(std::max(length, 1)), '\0');
  GLsizei written = 0;
  if (program) {
    glGetProgramInfoLog(object, GLsizei(text.size()), &written, text.data());
  } else {
    glGetShaderInfoLog(object, GLsizei(text.size()), &written, text.data());
  }
  text.resize(size_t(std::max(written, 0)));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
  return text;
}

// Compiles one stage of the source with its entry point selected; the warnings are logged.
GLuint compile(GLenum stage, const std::string& header, std::string_view source, const char* entry,
               std::string& error) {
  // Both stages share one source and differ only in these defines, which select the stage and the
  // entry.
  const std::string text = header + (stage == GL_VERTEX_SHADER ? "#define VERTEX\n" : "#define FRAGMENT\n") +
                           "#define ENTRY_" + entry + "\n" + std::string(source);
  const GLuint shader = glCreateShader(stage);
  const char* ptr = text.c_str();
  glShaderSource(shader, 1, &ptr, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  std::string log_text = info_log(shader, false);
  if (!ok) {
    error = log_text.empty() ? "compilation failed" : log_text;
    glDeleteShader(shader);
    // GL never gives out 0 as a shader name, so it can stand for failure.
    return 0;
  }
  if (!log_text.empty()) log::warn("Shader warnings: {}", log_text);
  return shader;
}

bool has_entry(std::string_view source, const char* entry) {
  return source.find(std::string("ENTRY_") + entry) != std::string_view::npos;
}

}  // namespace

// Checks that both entries exist, compiles the vertex and then the fragment stage, and links them.
// The first failure ends the build, and its prefix from `names` tells a missing entry, a compile
// error and a link error apart. On failure the result carries only the error text.
ProgramResult build_program(const std::shared_ptr<const Device>& device, std::string_view source,
                            const ProgramNames& names, int colorspace) {
  device->make_current();
  ProgramResult result;
  const std::string header = shader_header(device->is_es()) + "#define COLORSPACE " + std::to_string(colorspace) + "\n";
  // `result` is captured by reference, so returning it needs the explicit move to avoid a copy.
  // Each use returns at once, and the emptied result is not touched again.
  const auto fail = [&](const char* what, const std::string& text) {
    result.error = std::string(what) + ": " + text;
    return std::move(result);
  };
  if (!has_entry(source, names.vertex_entry)) {
    return fail(names.vertex_error, std::string("Function '") + names.vertex_entry + "' does not exist");
  }
  if (!has_entry(source, names.fragment_entry)) {
    return fail(names.fragment_error, std::string("Function '") + names.fragment_entry + "' does not exist");
  }
  std::string error;
  const GLuint vs = compile(GL_VERTEX_SHADER, header, source, names.vertex_entry, error);
  if (!vs) return fail(names.library_error, error);
  const GLuint fs = compile(GL_FRAGMENT_SHADER, header, source, names.fragment_entry, error);
  if (!fs) {
    glDeleteShader(vs);
    return fail(names.library_error, error);
  }
  const GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  // Once linked, the program no longer needs its shaders. Still attached, they are only marked
  // here, and are freed when the program is deleted.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    const std::string text = info_log(program, true);
    glDeleteProgram(program);
    return fail(names.pipeline_error, text.empty() ? "link failed" : text);
  }
  result.program = Program(device, program);
  return result;
}

// Does not return: abort ends the process without running destructors, so the message is logged
// first.
void fatal(const std::string& text) {
  log::error("{}", text);
  std::abort();
}

}  // namespace kel::renderer::gl
