// The drawing routines of each sprite family, on the cell's canvas.
#pragma once

#include "renderer/sprite_canvas.hpp"

#include <array>
#include <cstdint>

namespace kel::sprite {

enum class LineWeight : uint8_t { None = 0, Light = 1, Heavy = 2, Double = 3 };

struct ArmWeights {
  LineWeight up, right, down, left;
};

namespace box_drawing {
void hline_middle_light(Canvas& c);
void vline_middle_light(Canvas& c);
// Corners name the two arms joined: 0 up-left, 1 up-right, 2 down-left, 3 down-right.
void arc(Canvas& c, int corner);
void dash_h(Canvas& c, uint32_t count, uint32_t thickness, uint32_t gap);
void dash_v(Canvas& c, uint32_t count, uint32_t thickness, uint32_t gap);
void diagonal_ul_lr(Canvas& c);
void diagonal_ur_ll(Canvas& c);
// The arms of a line character, when it is one.
bool arm_weights(uint32_t code_point, ArmWeights& out);
void lines(Canvas& c, ArmWeights arms);
// Any of U+2500..U+257F.
void draw(Canvas& c, uint32_t code_point);
}  // namespace box_drawing

void block_element(Canvas& c, uint32_t code_point);
void braille(Canvas& c, uint32_t code_point);

namespace legacy {
// Pattern of octant cells (bit k-1 = cell k, row by row from the top-left) per U+1CD00 + i.
const std::array<uint8_t, 230>& octant_table();
void sextant(Canvas& c, uint32_t code_point);
void octant(Canvas& c, uint32_t code_point);
void quarter(Canvas& c, uint32_t code_point);
bool is_quarter(uint32_t code_point);
}  // namespace legacy

namespace geometric {
bool draw(Canvas& c, uint32_t code_point);
void outline(Canvas& c, int corner);
}  // namespace geometric

namespace powerline {
bool draw(Canvas& c, uint32_t code_point);
}  // namespace powerline

namespace branch {
void draw(Canvas& c, uint32_t code_point);
// 0 fades in downwards, 1 out downwards, 2 in rightwards, 3 out rightwards.
void fading_line(Canvas& c, int direction);
struct NodeFlags {
  bool up, right, down, left, filled;
};
void node(Canvas& c, NodeFlags flags);
}  // namespace branch

}  // namespace kel::sprite
