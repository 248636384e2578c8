// The six GPU pipelines (program plus blend state), the shared sampler and the vertex array the
// draws re-point, compiled once per device. Building stops the program on failure, with the
// failure texts of the renderers.
#pragma once

#include <memory>

#include "renderer/gl_device.hpp"

namespace kel::renderer::gl {

struct Pipeline {
  Program program;
  bool premultiplied = false;  // blend source factor One, else SourceAlpha for RGB
  // Uniform locations; -1 where the program has none.
  GLint transform = -1, input_colorspace = -1, drawable_size = -1, viewport = -1;
  void use() const;
};

struct Pipelines {
  Pipeline quad;       // free triangles
  Pipeline instanced;  // instanced rectangles
  Pipeline image;
  Pipeline grid_bg;
  Pipeline grid_text;
  Pipeline text;  // "brightloom.text"
  Sampler linear;
  VertexArray vertex_array;
  Buffer grid_uniforms;  // the 160-byte uniform block, rewritten per grid draw
};

// Texture units of the fragment stages.
inline constexpr GLuint kUnit0 = 0, kUnit1 = 1;
inline constexpr GLuint kGridUniformBinding = 0;

std::shared_ptr<const Pipelines> build_pipelines(const std::shared_ptr<Device>& device);

// The names and failure texts of every program, for tests of the error paths.
extern const ProgramNames kQuadNames, kInstancedNames, kImageNames, kGridBgNames, kGridTextNames, kTextNames;

// Points vertex attribute `index` at a buffer: integers keep their type, other values are
// floats (normalised for bytes). `divisor` 1 steps per instance.
void attribute(GLuint index, GLint size, GLenum type, bool integer, GLsizei stride, size_t offset, GLuint divisor);
// Disables attributes from `first` up to the eight any pipeline uses.
void disable_attributes_from(GLuint first);

}  // namespace kel::renderer::gl
