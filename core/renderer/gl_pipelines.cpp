/*
 * Compiles the GL programs the renderer draws with and records the uniform locations and blend
 * mode of each. build_pipelines makes the context current, builds the programs for free geometry,
 * images and text at once, and adds the linear sampler and the vertex array, which it leaves
 * bound. The grid programs wait in slots, one per colour space, until a getter first asks for
 * them, so that call needs a current context too. Before a draw the caller runs use() and then
 * points the vertex attributes with the helpers at the end, which write into whichever vertex
 * array is bound.
 */
#include "renderer/gl_pipelines.hpp"

#include "renderer/gl_shaders.hpp"
#include "renderer/grid_types.hpp"

namespace kel::renderer::gl {

// The order is vertex entry point, fragment entry point, then the texts for a failed compile, a
// missing vertex function, a missing fragment function and a failed pipeline.
const ProgramNames kQuadNames{"vs_main", "fs_main", "Failed to create shader library", "Failed to get vertex function",
                              "Failed to get fragment function", "Failed to create render pipeline state"};
// Shares kQuadShader and the fragment stage with kQuadNames; only the vertex entry point differs,
// reading one record per instance instead of one per vertex.
const ProgramNames kInstancedNames{"vs_instanced", "fs_main", "Failed to create shader library",
                                   "Failed to get instanced vertex function", "Failed to get fragment function",
                                   "Failed to create instanced pipeline state"};
const ProgramNames kImageNames{"image_vs_main", "image_fs_main", "Failed to create image shader library",
                               "Failed to get image vertex function", "Failed to get image fragment function",
                               "Failed to create image pipeline state"};
const ProgramNames kGridBgNames{"grid_bg_vertex", "grid_bg_fragment", "grid.glsl failed to compile",
                                "grid_bg_vertex not found", "grid_bg_fragment not found",
                                "grid.bg pipeline state creation failed"};
const ProgramNames kGridTextNames{"grid_text_vertex", "grid_text_fragment", "grid.glsl failed to compile (text)",
                                  "grid_text_vertex not found", "grid_text_fragment not found",
                                  "grid.text pipeline state creation failed"};
// The cell text and cells programs share one vertex stage and differ in the fragment stage alone.
const ProgramNames kGridCellTextNames{"grid_span_vertex", "grid_cell_text_fragment",
                                      "grid.glsl failed to compile (cell text)", "grid_span_vertex not found",
                                      "grid_cell_text_fragment not found",
                                      "grid.cell_text pipeline state creation failed"};
const ProgramNames kGridCellsNames{"grid_span_vertex", "grid_cells_fragment", "grid.glsl failed to compile (cells)",
                                   "grid_span_vertex not found", "grid_cells_fragment not found",
                                   "grid.cells pipeline state creation failed"};
const ProgramNames kGridGlyphNames{"grid_glyph_vertex", "grid_glyph_fragment", "grid.glsl failed to compile (glyphs)",
                                   "grid_glyph_vertex not found", "grid_glyph_fragment not found",
                                   "grid.glyph pipeline state creation failed"};
const ProgramNames kGridGlyphQuadNames{"grid_glyph_quad_vertex", "grid_glyph_fragment",
                                       "grid.glsl failed to compile (glyph quads)", "grid_glyph_quad_vertex not found",
                                       "grid_glyph_fragment not found", "grid.glyph_quad pipeline state creation failed"};
// Pairs its own vertex stage with the fragment stage of the grid text, so a change to
// grid_text_fragment changes both kinds of text.
const ProgramNames kTextNames{"text_vertex", "grid_text_fragment", "grid.glsl failed to compile (text)",
                              "text_vertex not found", "grid_text_fragment not found",
                              "brightloom.text pipeline state creation failed"};

void Pipeline::use() const {
  glUseProgram(program.id());
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  // Straight alpha is weighted here: colour 1.0 at alpha 0.5 over 0.2 gives 0.5 + 0.1 = 0.6. A
  // premultiplied source already holds the 0.5 and is added as it is. Alpha uses factor one in
  // both modes, so 0.5 over 0.5 gives 0.75.
  glBlendFuncSeparate(premultiplied ? GL_ONE : GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

namespace {

// Folds every value but 1 and 2 to 0, so the result can index the three entries of GridSlots: 2
// stays 2, 7 becomes 0.
int shader_space(uint32_t colorspace) { return colorspace == 1 || colorspace == 2 ? int(colorspace) : 0; }

// Needs a current context. A build error ends in fatal(), so callers get a usable pipeline and
// check nothing. The new program is left in use, which replaces whatever program was current
// before.
Pipeline make(const std::shared_ptr<Device>& device, std::string_view source, const ProgramNames& names,
              bool premultiplied, int colorspace = 0) {
  ProgramResult built = build_program(device, source, names, colorspace);
  if (!built.error.empty()) fatal(built.error);
  Pipeline p;
  p.program = std::move(built.program);
  p.premultiplied = premultiplied;
  const GLuint id = p.program.id();
  // glUniform1i below writes to the program in use, so this has to come before the sampler units
  // are set.
  glUseProgram(id);
  p.transform = glGetUniformLocation(id, "transform");
  p.drawable_size = glGetUniformLocation(id, "drawable_size");
  p.viewport = glGetUniformLocation(id, "viewport");
  p.base_color = glGetUniformLocation(id, "base_color");
  // The list covers the sampler names of all the shaders, and a program lacks most of them; those
  // give -1 and are skipped. Names that share a unit, such as image and atlas_grayscale, must not
  // meet in one program with different textures.
  const auto unit = [&](const char* name, GLuint u) {
    if (const GLint loc = glGetUniformLocation(id, name); loc >= 0) glUniform1i(loc, GLint(u));
  };
  unit("color_texture", kUnit0);
  unit("mask_texture", kUnit1);
  unit("image", kUnit0);
  unit("cells", kUnit1);
  unit("atlas_grayscale", kUnit0);
  unit("atlas_color", kUnit1);
  unit("cell_glyphs", kUnit2);
  unit("cell_backgrounds", kUnit3);
  // Programs without the block report GL_INVALID_INDEX, which glUniformBlockBinding would reject
  // with an error.
  if (const GLuint block = glGetUniformBlockIndex(id, "GridUniforms"); block != GL_INVALID_INDEX) {
    glUniformBlockBinding(id, block, kGridUniformBinding);
  }
  return p;
}

}  // namespace

// The first call for a colour space compiles, and later ones return the stored pipeline. The
// reference points into the slot, so it lasts as long as this object. As compiling changes the
// current program, callers must fetch the pipeline before they call use() on it.
const Pipeline& Pipelines::grid(GridSlots& slots, const ProgramNames& names, uint32_t colorspace) const {
  const int space = shader_space(colorspace);
  auto& slot = slots[size_t(space)];
  if (!slot) slot = make(device, kGridShader, names, true, space);
  return *slot;
}

// Blending premultiplied (true above): the cell backgrounds arrive so, and weighting them by their
// alpha once more would darken every translucent background.
const Pipeline& Pipelines::grid_bg(uint32_t colorspace) const { return grid(grid_bg_, kGridBgNames, colorspace); }
// Each getter has its own slots, so the six of them can hold up to 18 programs, three colour
// spaces each.
const Pipeline& Pipelines::grid_text(uint32_t colorspace) const { return grid(grid_text_, kGridTextNames, colorspace); }
const Pipeline& Pipelines::grid_cell_text(uint32_t colorspace) const { return grid(grid_cell_text_, kGridCellTextNames, colorspace); }
const Pipeline& Pipelines::grid_cells(uint32_t colorspace) const { return grid(grid_cells_, kGridCellsNames, colorspace); }
const Pipeline& Pipelines::grid_glyph(uint32_t colorspace) const { return grid(grid_glyph_, kGridGlyphNames, colorspace); }
const Pipeline& Pipelines::grid_glyph_quad(uint32_t colorspace) const { return grid(grid_glyph_quad_, kGridGlyphQuadNames, colorspace); }

std::shared_ptr<const Pipelines> build_pipelines(const std::shared_ptr<Device>& device, uint8_t colorspace) {
  device->make_current();
  auto p = std::make_shared<Pipelines>();
  p->device = device;
  const int space = shader_space(colorspace);
  // Rectangles and triangles blend straight alpha; images and glyphs arrive premultiplied.
  p->quad = make(device, kQuadShader, kQuadNames, false, space);
  p->instanced = make(device, kQuadShader, kInstancedNames, false, space);
  p->image = make(device, kImageShader, kImageNames, true, space);
  // Passes no colour space, so this program is built for space 0 whatever the renderer's input is.
  p->text = make(device, kGridShader, kTextNames, true);

  GLuint sampler = 0;
  glGenSamplers(1, &sampler);
  glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  p->linear = Sampler(device, sampler);
  p->vertex_array = make_vertex_array(device);
  // Attribute pointers are stored in the bound vertex array, so one has to be bound before
  // attribute() is called.
  glBindVertexArray(p->vertex_array.id());
  return p;
}

// The offset counts from the start of the buffer bound to GL_ARRAY_BUFFER at this moment; GL
// remembers that buffer with the attribute, so binding another one later does not move it.
void attribute(GLuint index, GLint size, GLenum type, bool integer, GLsizei stride, size_t offset, GLuint divisor) {
  glEnableVertexAttribArray(index);
  const auto* ptr = reinterpret_cast<const void*>(offset);
  if (integer) {
    glVertexAttribIPointer(index, size, type, stride, ptr);
  } else {
    glVertexAttribPointer(index, size, type, type == GL_UNSIGNED_BYTE ? GL_TRUE : GL_FALSE, stride, ptr);
  }
  glVertexAttribDivisor(index, divisor);
}

// All draws share one vertex array, so attributes a wider layout enabled stay on and keep pointing
// at its buffer. With first = 3 this turns off 3 to 7; with 8 or more it does nothing.
void disable_attributes_from(GLuint first) {
  for (GLuint i = first; i < 8; ++i) glDisableVertexAttribArray(i);
}

}  // namespace kel::renderer::gl
