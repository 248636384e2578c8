// TrueType simple-glyph records built by hand for tests: every flag written out, long coordinates.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "graphics/glyf_outline.hpp"

namespace kel::test {

inline void put16(std::string& s, uint32_t v) {
  s += char(v >> 8 & 0xFF);
  s += char(v & 0xFF);
}

inline std::string glyf_record(const std::vector<std::vector<Outline::Point>>& contours, uint16_t instructions = 0) {
  std::string s;
  put16(s, uint16_t(int16_t(contours.size())));
  int32_t box[4] = {0, 0, 0, 0};  // x_min, y_min, x_max, y_max
  for (const auto& c : contours) {
    for (const auto& p : c) {
      box[0] = std::min(box[0], p.x), box[1] = std::min(box[1], p.y);
      box[2] = std::max(box[2], p.x), box[3] = std::max(box[3], p.y);
    }
  }
  for (int32_t v : box) put16(s, uint16_t(int16_t(v)));
  uint32_t end = 0;
  for (const auto& c : contours) {
    end += uint32_t(c.size());
    put16(s, end - 1);
  }
  put16(s, instructions);
  s.append(instructions, '\0');
  std::string xs, ys;
  int32_t px = 0, py = 0;
  for (const auto& c : contours) {
    for (const auto& p : c) {
      s += char(p.on_curve ? 1 : 0);
      put16(xs, uint16_t(int16_t(p.x - px)));
      put16(ys, uint16_t(int16_t(p.y - py)));
      px = p.x, py = p.y;
    }
  }
  return s + xs + ys;
}

// A header that claims `n` contours ending at the given indices, and nothing after them.
inline std::string glyf_header(int16_t n, const std::vector<uint16_t>& ends, uint16_t instructions = 0) {
  std::string s;
  put16(s, uint16_t(n));
  for (int i = 0; i < 4; ++i) put16(s, 0);
  for (uint16_t e : ends) put16(s, e);
  put16(s, instructions);
  s.append(instructions, '\0');
  return s;
}

}  // namespace kel::test
