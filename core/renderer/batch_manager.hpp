// Free-positioned geometry of a frame: instanced rectangles and triangle vertices gathered in
// batches by texture binding, flattened once per frame into the display list that every back end
// replays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kel::renderer {

// One instanced rectangle (96 bytes, packed; read as is by the GPU quad shader).
struct QuadInstance {
  float pos[3] = {0, 0, 0};  // top left x, y in pixels; depth
  float color[4] = {0, 0, 0, 0};  // straight alpha, sRGB-encoded
  float uv_rect[4] = {0, 0, 1, 1};  // left u, top v, right u, bottom v
  int32_t layers[2] = {0, 0};  // colour-texture flag, mask-texture flag
  float size[2] = {0, 0};
  float corner_radii[4] = {0, 0, 0, 0};  // tl, tr, br, bl; for an underline x is the thickness
  int32_t underline_style = 0;  // 0 none, 1 regular, 2 dashed, 3 dotted, 4 curly
  float clip_rect[4] = {0, 0, 0, 0};  // x, y, width, height; width <= 0 disables clipping
};
static_assert(sizeof(QuadInstance) == 96 && offsetof(QuadInstance, layers) == 44 &&
              offsetof(QuadInstance, underline_style) == 76 && offsetof(QuadInstance, clip_rect) == 80);

// One vertex of free triangles (88 bytes, packed); fields as in QuadInstance, per vertex.
struct Vertex {
  float v_pos[3] = {0, 0, 0};
  float v_color[4] = {0, 0, 0, 0};
  float v_uv[2] = {0, 0};
  int32_t layers[2] = {0, 0};
  float corner_radii[4] = {0, 0, 0, 0};
  float rect_size[2] = {0, 0};
  int32_t underline_style = 0;
  float clip_rect[4] = {0, 0, 0, 0};
};
static_assert(sizeof(Vertex) == 88 && offsetof(Vertex, layers) == 36 && offsetof(Vertex, clip_rect) == 72);

// A run of geometry drawn with one texture binding.
struct Batch {
  std::vector<QuadInstance> instances;
  std::vector<Vertex> vertices;
  std::optional<uint32_t> color_texture;  // 1-based colour atlas index
  std::optional<uint32_t> mask_texture;   // mask layer; > 0 binds the mask atlas
  bool exclusive = false;                 // takes no further rectangles
  uint8_t order = 0;                      // lower keys draw first
};

struct DrawCmd {
  enum Kind : uint32_t { Instances = 0, Vertices = 1 };
  uint32_t kind = Instances;
  uint32_t start = 0;  // first instance or vertex in the frame arrays
  uint32_t count = 0;
  uint32_t color = 0;  // 1-based colour atlas, 0 none
  uint32_t mask = 0;   // mask layer, 0 none
  friend bool operator==(const DrawCmd&, const DrawCmd&) = default;
};

// The frame arrays the display list fills.
struct FrameArrays {
  std::vector<QuadInstance> instances;
  std::vector<Vertex> vertices;
  std::vector<DrawCmd> draw_cmds;
  void clear() {
    instances.clear();
    vertices.clear();
    draw_cmds.clear();
  }
};

class BatchManager {
 public:
  // A solid rectangle (x, y, width, height in pixels) with the manager's current clip rect.
  void rect(const float rect[4], const float color[4]);
  // Sorts the batches by (order, has a mask), appends them to the frame arrays with one draw
  // command per non-empty array, and recycles them.
  void build_display_list(FrameArrays& frame);
  // Drops every batch without drawing it, recycled as after a display-list build.
  void discard();

  std::vector<Batch> batches;  // in creation order
  std::vector<Batch> spare;    // emptied batches, used as a stack
  float clip_rect[4] = {0, 0, 0, 0};
};

}  // namespace kel::renderer
