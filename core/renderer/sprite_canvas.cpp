/*
 * Keeps one byte of coverage per pixel and raises it with rectangles and vector paths. Rectangles
 * go straight into pixels_, while strokes and fills pass through draw, which replays the path with
 * cairo on a scratch surface and merges the result. Both merges take the maximum, so shapes can be
 * drawn in either order and never lower a pixel. The scratch surface belongs to its canvas, is
 * made when first needed and is wiped before each path.
 */
#include "renderer/sprite_canvas.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kel::sprite {

namespace {

// Cubic control distance of a quarter circle.
constexpr float kKappa = 0.5522847f;
// cairo's image surfaces address rows with a signed 32-bit stride.
constexpr uint32_t kMaxPathWidth = 536870911;

}  // namespace

// Verbs and coordinates are stored apart, and draw steps through them in parallel: move and line
// take 2 floats, oval 4, cubic 6 and close none. A new verb needs a matching step there, or later
// verbs read the wrong numbers.
Path& Path::move_to(float x, float y) {
  verbs_.push_back(Verb::move);
  coords_.insert(coords_.end(), {x, y});
  return *this;
}

Path& Path::line_to(float x, float y) {
  verbs_.push_back(Verb::line);
  coords_.insert(coords_.end(), {x, y});
  return *this;
}

Path& Path::cubic_to(float c1x, float c1y, float c2x, float c2y, float x, float y) {
  verbs_.push_back(Verb::cubic);
  coords_.insert(coords_.end(), {c1x, c1y, c2x, c2y, x, y});
  return *this;
}

Path& Path::oval(float x0, float y0, float x1, float y1) {
  verbs_.push_back(Verb::oval);
  coords_.insert(coords_.end(), {x0, y0, x1, y1});
  return *this;
}

Path& Path::close() {
  verbs_.push_back(Verb::close);
  return *this;
}

bool Path::finite() const {
  return std::all_of(coords_.begin(), coords_.end(), [](float v) { return std::isfinite(v); });
}

uint32_t light_thickness(uint32_t height) {
  // Heights 7, 20 and 40 give 0.44, 1.25 and 2.5, which become 1, 1 and 3: lround takes halves
  // away from zero, and the maximum keeps lines visible in small cells.
  return std::max<uint32_t>(uint32_t(std::lround(float(height) / 16.0f)), 1);
}

Canvas::Canvas(uint32_t width, uint32_t height)
    : pixels_(size_t(width) * height, 0), width_(width), height_(height) {}

Canvas::~Canvas() {
  if (scratch_) cairo_surface_destroy(scratch_);
}

Canvas::Canvas(Canvas&& other) noexcept
    : pixels_(std::move(other.pixels_)), width_(other.width_), height_(other.height_), scratch_(other.scratch_) {
  // Ownership moves with the pointer; without this both destructors would destroy the same
  // surface.
  other.scratch_ = nullptr;
}

Canvas& Canvas::operator=(Canvas&& other) noexcept {
  if (this != &other) {
    if (scratch_) cairo_surface_destroy(scratch_);
    pixels_ = std::move(other.pixels_);
    width_ = other.width_;
    height_ = other.height_;
    scratch_ = other.scratch_;
    other.scratch_ = nullptr;
  }
  return *this;
}

uint32_t Canvas::light() const { return light_thickness(height_); }

void Canvas::rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t alpha) {
  // Clamping in 64 bits lets a negative coordinate become 0 and an unsigned size keep its value.
  // On a 10-pixel-wide cell, x from -3 to 4 becomes 0 to 4; reversed or outside rectangles end up
  // empty and return below.
  auto clamp = [](int32_t v, uint32_t hi) { return uint32_t(std::clamp<int64_t>(v, 0, hi)); };
  uint32_t cx0 = clamp(x0, width_), cx1 = clamp(x1, width_);
  uint32_t cy0 = clamp(y0, height_), cy1 = clamp(y1, height_);
  if (cx0 >= cx1 || cy0 >= cy1) return;
  for (uint32_t y = cy0; y < cy1; ++y) {
    uint8_t* row = pixels_.data() + size_t(y) * width_;
    for (uint32_t x = cx0; x < cx1; ++x) row[x] = std::max(row[x], alpha);
  }
}

void Canvas::stroke(const Path& path, float width) { draw(path, Op::stroke, width); }

void Canvas::fill_path(const Path& path) { draw(path, Op::fill, 0.0f); }

void Canvas::line(float x0, float y0, float x1, float y1, float width) {
  Path p;
  p.move_to(x0, y0).line_to(x1, y1);
  stroke(p, width);
}

// The corners may run either way round, since the non-zero winding rule fills both.
void Canvas::triangle(float x0, float y0, float x1, float y1, float x2, float y2) {
  Path p;
  p.move_to(x0, y0).line_to(x1, y1).line_to(x2, y2).close();
  fill_path(p);
}

// Flips what has been drawn so far, so shapes drawn afterwards keep their direction.
void Canvas::mirror() {
  for (uint32_t y = 0; y < height_; ++y) {
    uint8_t* row = pixels_.data() + size_t(y) * width_;
    std::reverse(row, row + width_);
  }
}

void Canvas::draw(const Path& path, Op op, float width) {
  if (height_ == 0 || width_ == 0 || width_ > kMaxPathWidth) return;
  // An oval stands for the move, four curves and close it is made of.
  size_t verbs = 0;
  for (Path::Verb v : path.verbs()) verbs += v == Path::Verb::oval ? 6 : 1;
  // A single verb other than an oval encloses and strokes nothing, so cairo is not started for it.
  if (verbs < 2 || !path.finite()) return;

  // The coverage of opaque white painted source-over on a zeroed surface is its alpha, so an A8
  // surface gives the same bytes as the four-channel one at a quarter of the memory.
  if (!scratch_) scratch_ = cairo_image_surface_create(CAIRO_FORMAT_A8, int(width_), int(height_));
  // cairo must finish its pending work before the bytes are touched directly, and must be told
  // afterwards through mark_dirty.
  cairo_surface_flush(scratch_);
  uint8_t* data = cairo_image_surface_get_data(scratch_);
  const int stride = cairo_image_surface_get_stride(scratch_);
  // When creation fails cairo returns an error surface, not a null pointer, and its data is null;
  // the path is then left out.
  if (!data) return;
  // Without the wipe an earlier path would be merged again, for example undoing a mirror made in
  // between.
  std::memset(data, 0, size_t(stride) * height_);
  cairo_surface_mark_dirty(scratch_);

  cairo_t* cr = cairo_create(scratch_);
  const float* c = path.coords().data();
  for (Path::Verb verb : path.verbs()) {
    switch (verb) {
      case Path::Verb::move: cairo_move_to(cr, c[0], c[1]); c += 2; break;
      case Path::Verb::line: cairo_line_to(cr, c[0], c[1]); c += 2; break;
      case Path::Verb::cubic: cairo_curve_to(cr, c[0], c[1], c[2], c[3], c[4], c[5]); c += 6; break;
      case Path::Verb::oval: {
        const double x0 = c[0], y0 = c[1], x1 = c[2], y1 = c[3];
        c += 4;
        const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, rx = (x1 - x0) / 2, ry = (y1 - y0) / 2;
        const double kx = rx * kKappa, ky = ry * kKappa;
        // The curves run from the right middle through bottom, left and top. For the box (0,
        // 0)-(10, 10), kx is about 2.76, so the first goes from (10, 5) by (10, 7.76) and (7.76,
        // 10) to (5, 10).
        cairo_move_to(cr, x1, cy);
        cairo_curve_to(cr, x1, cy + ky, cx + kx, y1, cx, y1);
        cairo_curve_to(cr, cx - kx, y1, x0, cy + ky, x0, cy);
        cairo_curve_to(cr, x0, cy - ky, cx - kx, y0, cx, y0);
        cairo_curve_to(cr, cx + kx, y0, x1, cy - ky, x1, cy);
        cairo_close_path(cr);
        break;
      }
      case Path::Verb::close: cairo_close_path(cr); break;
    }
  }
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  if (op == Op::stroke) {
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(cr, 4.0);
    cairo_stroke(cr);
  } else {
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  cairo_surface_flush(scratch_);

  for (uint32_t y = 0; y < height_; ++y) {
    // Rows are found by stride, since cairo may pad them beyond the cell width.
    const uint8_t* src = data + size_t(y) * stride;
    uint8_t* dst = pixels_.data() + size_t(y) * width_;
    for (uint32_t x = 0; x < width_; ++x) dst[x] = std::max(dst[x], src[x]);
  }
}

}  // namespace kel::sprite
