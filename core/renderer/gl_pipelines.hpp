// The six GPU pipelines (program plus blend state), the shared sampler and the vertex array the
// draws re-point, compiled once per device. Building stops the program on failure, with the
// failure texts of the renderers.
#pragma once

#include <array>
#include <memory>
#include <optional>

#include "renderer/gl_device.hpp"

namespace kel::renderer::gl {

struct Pipeline {
  Program program;
  bool premultiplied = false;  // blend source factor One, else SourceAlpha for RGB
  // Uniform locations; -1 where the program has none.
  GLint transform = -1, drawable_size = -1, viewport = -1, base_color = -1;
  void use() const;
};

struct Pipelines {
  Pipeline quad;       // free triangles
  Pipeline instanced;  // instanced rectangles
  Pipeline image;
  Pipeline text;  // "brightloom.text"
  Sampler linear;
  VertexArray vertex_array;

  // The grid pipelines for a grid's input colour space (1 Display P3, 2 Rec. 2020, any other
  // value sRGB), built on first use.
  const Pipeline& grid_bg(uint32_t colorspace) const;
  const Pipeline& grid_text(uint32_t colorspace) const;
  // The glyphs that lie inside their cells, drawn in one pass over the drawable.
  const Pipeline& grid_cell_text(uint32_t colorspace) const;
  // The backgrounds and those glyphs together, in one pass.
  const Pipeline& grid_cells(uint32_t colorspace) const;
  // Those of them on the pane's own background, one point each, or one quad.
  const Pipeline& grid_glyph(uint32_t colorspace) const;
  const Pipeline& grid_glyph_quad(uint32_t colorspace) const;

  std::shared_ptr<Device> device;
  using GridSlots = std::array<std::optional<Pipeline>, 3>;
  const Pipeline& grid(GridSlots& slots, const ProgramNames& names, uint32_t colorspace) const;
  mutable GridSlots grid_bg_, grid_text_, grid_cell_text_, grid_cells_, grid_glyph_,
      grid_glyph_quad_;
};

// Texture units of the fragment stages.
inline constexpr GLuint kUnit0 = 0, kUnit1 = 1, kUnit2 = 2, kUnit3 = 3;
inline constexpr GLuint kGridUniformBinding = 0;

// The pipelines of free geometry and images convert from the renderer's input colour space.
std::shared_ptr<const Pipelines> build_pipelines(const std::shared_ptr<Device>& device, uint8_t colorspace);

// The names and failure texts of every program, for tests of the error paths.
extern const ProgramNames kQuadNames, kInstancedNames, kImageNames, kGridBgNames, kGridTextNames, kGridCellTextNames,
    kTextNames;

// Points vertex attribute `index` at a buffer: integers keep their type, other values are
// floats (normalised for bytes). `divisor` 1 steps per instance.
void attribute(GLuint index, GLint size, GLenum type, bool integer, GLsizei stride, size_t offset, GLuint divisor);
// Disables attributes from `first` up to the eight any pipeline uses.
void disable_attributes_from(GLuint first);

}  // namespace kel::renderer::gl
