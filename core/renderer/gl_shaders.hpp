// The GPU back end's shader sources (GLSL without a version line; gl::shader_header supplies the
// dialect). Each source holds several entry points; a build selects one with ENTRY_<name>, the
// stage with VERTEX or FRAGMENT, and the input colour space with COLORSPACE (0 sRGB, 1 Display
// P3, 2 Rec. 2020), so that sRGB input costs the shaders nothing.
#pragma once

#include <string_view>

namespace kel::renderer::gl {

// Rectangles and free triangles: vs_main, vs_instanced, fs_main.
extern const std::string_view kQuadShader;
// Inline images: image_vs_main, image_fs_main.
extern const std::string_view kImageShader;
// Cell grids and the simple text: grid_bg_vertex, grid_bg_fragment, grid_text_vertex,
// grid_text_fragment, text_vertex, grid_cell_text_fragment, which draws the glyphs that lie
// inside their cells from a texture of one record per cell, and grid_glyph_vertex (a point),
// grid_glyph_quad_vertex and grid_glyph_fragment, which draw such glyphs one at a time.
extern const std::string_view kGridShader;

struct ShaderEntry {
  std::string_view source;
  const char* name;
  bool vertex;
};
// Every entry point, for validation of the sources outside a context.
extern const ShaderEntry kShaderEntries[16];

}  // namespace kel::renderer::gl
