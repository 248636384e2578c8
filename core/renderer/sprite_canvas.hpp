// The cell-sized coverage mask that built-in sprites are drawn on, and the paths they use.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;

namespace kel::sprite {

// A path in cell pixels, y downwards. Ovals are closed sub-paths of their own.
class Path {
 public:
  enum class Verb : uint8_t { move, line, cubic, oval, close };

  Path& move_to(float x, float y);
  Path& line_to(float x, float y);
  Path& cubic_to(float c1x, float c1y, float c2x, float c2y, float x, float y);
  // The oval inscribed in the box (x0, y0)-(x1, y1).
  Path& oval(float x0, float y0, float x1, float y1);
  Path& close();

  const std::vector<Verb>& verbs() const { return verbs_; }
  const std::vector<float>& coords() const { return coords_; }
  // Whether every coordinate is finite.
  bool finite() const;

 private:
  std::vector<Verb> verbs_;
  std::vector<float> coords_;
};

class Canvas {
 public:
  Canvas(uint32_t width, uint32_t height);
  ~Canvas();
  Canvas(Canvas&&) noexcept;
  Canvas& operator=(Canvas&&) noexcept;

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  std::vector<uint8_t>& pixels() { return pixels_; }
  const std::vector<uint8_t>& pixels() const { return pixels_; }
  uint8_t at(uint32_t x, uint32_t y) const { return pixels_[size_t(y) * width_ + x]; }

  // The half-open rectangle [x0, x1) x [y0, y1), clamped to the cell; pixels rise to alpha.
  void rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t alpha = 255);
  // Butt caps, miter joins (limit 4), anti-aliased; merged by maximum.
  void stroke(const Path& path, float width);
  // Non-zero winding, anti-aliased; merged by maximum.
  void fill_path(const Path& path);
  void line(float x0, float y0, float x1, float y1, float width);
  void triangle(float x0, float y0, float x1, float y1, float x2, float y2);
  // Left-right flip of every row.
  void mirror();

  // Light line thickness of this cell height.
  uint32_t light() const;

 private:
  enum class Op { stroke, fill };
  void draw(const Path& path, Op op, float width);

  std::vector<uint8_t> pixels_;
  uint32_t width_;
  uint32_t height_;
  // Scratch surface of the cell size, made on the first path and reused.
  cairo_surface_t* scratch_ = nullptr;
};

// L = max(round(H / 16), 1), rounded in 32-bit floating point.
uint32_t light_thickness(uint32_t height);

// (a - b) / 2 between unsigned sizes: the difference floored at 0, halved with truncation.
inline uint32_t half_diff(uint32_t a, uint32_t b) { return a > b ? (a - b) / 2 : 0; }

}  // namespace kel::sprite
