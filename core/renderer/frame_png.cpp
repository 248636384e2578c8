/*
 * Copies a frame into a buffer laid out with Cairo's stride and has Cairo encode it to a file,
 * returning false for an empty frame, too few pixels or a failed write.
 */
#include "renderer/frame_png.hpp"

#include <cairo.h>

#include <cstring>
#include <vector>

namespace kel::renderer {

bool write_frame_png(const std::string& path, std::span<const uint32_t> pixels, uint32_t width, uint32_t height,
                     bool opaque) {
  if (width == 0 || height == 0 || pixels.size() < size_t(width) * height) return false;
  // Cairo's ARGB32 is the frame's own layout; RGB24 is the same words with alpha ignored.
  const cairo_format_t format = opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32;
  const int stride = cairo_format_stride_for_width(format, int(width));
  std::vector<uint8_t> copy(size_t(stride) * height);
  // Row by row, because Cairo sets the stride and the source rows are packed.
  for (uint32_t y = 0; y < height; ++y) std::memcpy(&copy[size_t(y) * stride], &pixels[size_t(y) * width], width * 4);
  cairo_surface_t* surface = cairo_image_surface_create_for_data(copy.data(), format, int(width), int(height), stride);
  const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  // The surface borrows the memory of `copy`, so it goes first.
  cairo_surface_destroy(surface);
  return ok;
}

}  // namespace kel::renderer
