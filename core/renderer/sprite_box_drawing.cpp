#include "renderer/sprite_families.hpp"

#include <algorithm>
#include <cmath>

namespace kel::sprite::box_drawing {

namespace {

constexpr auto _ = LineWeight::None;
constexpr auto L = LineWeight::Light;
constexpr auto H = LineWeight::Heavy;
constexpr auto D = LineWeight::Double;

struct LineChar {
  uint32_t code_point;
  LineWeight up, right, down, left;
};

// The arms each character's name states (SINGLE is light; a clause without a weight takes the
// first clause's).
constexpr LineChar kLineChars[] = {
    {0x2500, _, L, _, L},  // light horizontal
    {0x2501, _, H, _, H},  // heavy horizontal
    {0x2502, L, _, L, _},  // light vertical
    {0x2503, H, _, H, _},  // heavy vertical
    {0x250C, _, L, L, _},  // light down and right
    {0x250D, _, H, L, _},  // down light and right heavy
    {0x250E, _, L, H, _},  // down heavy and right light
    {0x250F, _, H, H, _},  // heavy down and right
    {0x2510, _, _, L, L},  // light down and left
    {0x2511, _, _, L, H},  // down light and left heavy
    {0x2512, _, _, H, L},  // down heavy and left light
    {0x2513, _, _, H, H},  // heavy down and left
    {0x2514, L, L, _, _},  // light up and right
    {0x2515, L, H, _, _},  // up light and right heavy
    {0x2516, H, L, _, _},  // up heavy and right light
    {0x2517, H, H, _, _},  // heavy up and right
    {0x2518, L, _, _, L},  // light up and left
    {0x2519, L, _, _, H},  // up light and left heavy
    {0x251A, H, _, _, L},  // up heavy and left light
    {0x251B, H, _, _, H},  // heavy up and left
    {0x251C, L, L, L, _},  // light vertical and right
    {0x251D, L, H, L, _},  // vertical light and right heavy
    {0x251E, H, L, L, _},  // up heavy and right down light
    {0x251F, L, L, H, _},  // down heavy and right up light
    {0x2520, H, L, H, _},  // vertical heavy and right light
    {0x2521, H, H, L, _},  // down light and right up heavy
    {0x2522, L, H, H, _},  // up light and right down heavy
    {0x2523, H, H, H, _},  // heavy vertical and right
    {0x2524, L, _, L, L},  // light vertical and left
    {0x2525, L, _, L, H},  // vertical light and left heavy
    {0x2526, H, _, L, L},  // up heavy and left down light
    {0x2527, L, _, H, L},  // down heavy and left up light
    {0x2528, H, _, H, L},  // vertical heavy and left light
    {0x2529, H, _, L, H},  // down light and left up heavy
    {0x252A, L, _, H, H},  // up light and left down heavy
    {0x252B, H, _, H, H},  // heavy vertical and left
    {0x252C, _, L, L, L},  // light down and horizontal
    {0x252D, _, L, L, H},  // left heavy and right down light
    {0x252E, _, H, L, L},  // right heavy and left down light
    {0x252F, _, H, L, H},  // down light and horizontal heavy
    {0x2530, _, L, H, L},  // down heavy and horizontal light
    {0x2531, _, L, H, H},  // right light and left down heavy
    {0x2532, _, H, H, L},  // left light and right down heavy
    {0x2533, _, H, H, H},  // heavy down and horizontal
    {0x2534, L, L, _, L},  // light up and horizontal
    {0x2535, L, L, _, H},  // left heavy and right up light
    {0x2536, L, H, _, L},  // right heavy and left up light
    {0x2537, L, H, _, H},  // up light and horizontal heavy
    {0x2538, H, L, _, L},  // up heavy and horizontal light
    {0x2539, H, L, _, H},  // right light and left up heavy
    {0x253A, H, H, _, L},  // left light and right up heavy
    {0x253B, H, H, _, H},  // heavy up and horizontal
    {0x253C, L, L, L, L},  // light vertical and horizontal
    {0x253D, L, L, L, H},  // left heavy and right vertical light
    {0x253E, L, H, L, L},  // right heavy and left vertical light
    {0x253F, L, H, L, H},  // vertical light and horizontal heavy
    {0x2540, H, L, L, L},  // up heavy and down horizontal light
    {0x2541, L, L, H, L},  // down heavy and up horizontal light
    {0x2542, H, L, H, L},  // vertical heavy and horizontal light
    {0x2543, H, L, L, H},  // left up heavy and right down light
    {0x2544, H, H, L, L},  // right up heavy and left down light
    {0x2545, L, L, H, H},  // left down heavy and right up light
    {0x2546, L, H, H, L},  // right down heavy and left up light
    {0x2547, H, H, L, H},  // down light and up horizontal heavy
    {0x2548, L, H, H, H},  // up light and down horizontal heavy
    {0x2549, H, L, H, H},  // right light and left vertical heavy
    {0x254A, H, H, H, L},  // left light and right vertical heavy
    {0x254B, H, H, H, H},  // heavy vertical and horizontal
    {0x2550, _, D, _, D},  // double horizontal
    {0x2551, D, _, D, _},  // double vertical
    {0x2552, _, D, L, _},  // down single and right double
    {0x2553, _, L, D, _},  // down double and right single
    {0x2554, _, D, D, _},  // double down and right
    {0x2555, _, _, L, D},  // down single and left double
    {0x2556, _, _, D, L},  // down double and left single
    {0x2557, _, _, D, D},  // double down and left
    {0x2558, L, D, _, _},  // up single and right double
    {0x2559, D, L, _, _},  // up double and right single
    {0x255A, D, D, _, _},  // double up and right
    {0x255B, L, _, _, D},  // up single and left double
    {0x255C, D, _, _, L},  // up double and left single
    {0x255D, D, _, _, D},  // double up and left
    {0x255E, L, D, L, _},  // vertical single and right double
    {0x255F, D, L, D, _},  // vertical double and right single
    {0x2560, D, D, D, _},  // double vertical and right
    {0x2561, L, _, L, D},  // vertical single and left double
    {0x2562, D, _, D, L},  // vertical double and left single
    {0x2563, D, _, D, D},  // double vertical and left
    {0x2564, _, D, L, D},  // down single and horizontal double
    {0x2565, _, L, D, L},  // down double and horizontal single
    {0x2566, _, D, D, D},  // double down and horizontal
    {0x2567, L, D, _, D},  // up single and horizontal double
    {0x2568, D, L, _, L},  // up double and horizontal single
    {0x2569, D, D, _, D},  // double up and horizontal
    {0x256A, L, D, L, D},  // vertical single and horizontal double
    {0x256B, D, L, D, L},  // vertical double and horizontal single
    {0x256C, D, D, D, D},  // double vertical and horizontal
    {0x2574, _, _, _, L},  // light left
    {0x2575, L, _, _, _},  // light up
    {0x2576, _, L, _, _},  // light right
    {0x2577, _, _, L, _},  // light down
    {0x2578, _, _, _, H},  // heavy left
    {0x2579, H, _, _, _},  // heavy up
    {0x257A, _, H, _, _},  // heavy right
    {0x257B, _, _, H, _},  // heavy down
    {0x257C, _, H, _, L},  // light left and heavy right
    {0x257D, L, _, H, _},  // light up and heavy down
    {0x257E, _, L, _, H},  // heavy left and light right
    {0x257F, H, _, L, _},  // heavy up and light down
};

using i32 = int32_t;

}  // namespace

bool arm_weights(uint32_t code_point, ArmWeights& out) {
  auto it = std::lower_bound(std::begin(kLineChars), std::end(kLineChars), code_point,
                             [](const LineChar& c, uint32_t cp) { return c.code_point < cp; });
  if (it == std::end(kLineChars) || it->code_point != code_point) return false;
  out = {it->up, it->right, it->down, it->left};
  return true;
}

void hline_middle_light(Canvas& c) {
  const uint32_t l = c.light(), t = half_diff(c.height(), l);
  c.rect(0, i32(t), i32(c.width()), i32(t + l));
}

void vline_middle_light(Canvas& c) {
  const uint32_t l = c.light(), x = half_diff(c.width(), l);
  c.rect(i32(x), 0, i32(x + l), i32(c.height()));
}

void lines(Canvas& c, ArmWeights a) {
  const i32 W = i32(c.width()), Hh = i32(c.height());
  const uint32_t l = c.light(), k = 2 * l;
  const i32 Li = i32(l);
  const i32 lt = i32(half_diff(c.height(), l)), lb = lt + Li;
  const i32 ht = i32(half_diff(c.height(), k)), hb = ht + i32(k);
  const i32 ll = i32(half_diff(c.width(), l)), lr = ll + Li;
  const i32 hl = i32(half_diff(c.width(), k)), hr = hl + i32(k);
  const i32 lt_out = std::max(lt - Li, 0), ll_out = std::max(ll - Li, 0);

  i32 up_end, down_start;
  if (a.left == H || a.right == H) {
    up_end = hb;
    down_start = ht;
  } else if (a.left == a.right && a.up != a.down) {
    // A lone vertical arm stops at the horizontal line, or runs through the middle without one.
    up_end = a.left == _ ? lb : lt;
    down_start = a.left == _ ? lt : lb;
  } else if (a.left == D || a.right == D) {
    up_end = lb + Li;
    down_start = lt_out;
  } else {
    up_end = lb;
    down_start = lt;
  }
  i32 left_end, right_start;
  if (a.up == H || a.down == H) {
    left_end = hr;
    right_start = hl;
  } else if (a.up == a.down && a.left != a.right) {
    left_end = a.up == _ ? lr : ll;
    right_start = a.up == _ ? ll : lr;
  } else if (a.up == D || a.down == D) {
    left_end = lr + Li;
    right_start = ll_out;
  } else {
    left_end = lr;
    right_start = ll;
  }

  switch (a.up) {
    case L: c.rect(ll, 0, lr, up_end); break;
    case H: c.rect(hl, 0, hr, up_end); break;
    case D:
      c.rect(ll_out, 0, ll, a.left == D ? lt : up_end);
      c.rect(lr, 0, lr + Li, a.right == D ? lt : up_end);
      break;
    case _: break;
  }
  switch (a.right) {
    case L: c.rect(right_start, lt, W, lb); break;
    case H: c.rect(right_start, ht, W, hb); break;
    case D:
      c.rect(a.up == D ? lr : right_start, lt_out, W, lt);
      c.rect(a.down == D ? lr : right_start, lb, W, lb + Li);
      break;
    case _: break;
  }
  switch (a.down) {
    case L: c.rect(ll, down_start, lr, Hh); break;
    case H: c.rect(hl, down_start, hr, Hh); break;
    case D:
      c.rect(ll_out, a.left == D ? lb : down_start, ll, Hh);
      c.rect(lr, a.right == D ? lb : down_start, lr + Li, Hh);
      break;
    case _: break;
  }
  switch (a.left) {
    case L: c.rect(0, lt, left_end, lb); break;
    case H: c.rect(0, ht, left_end, hb); break;
    case D:
      c.rect(0, lt_out, a.up == D ? ll : left_end, lt);
      c.rect(0, lb, a.down == D ? ll : left_end, lb + Li);
      break;
    case _: break;
  }
}

void dash_h(Canvas& c, uint32_t n, uint32_t t, uint32_t g) {
  const uint32_t W = c.width();
  if (W < 2 * n) return hline_middle_light(c);
  const uint32_t gap = std::min(W / (2 * n), g);
  const uint32_t total = W - n * gap;
  const uint32_t dash = total / n;
  uint32_t extra = total % n;
  const i32 y0 = i32(half_diff(c.height(), t));
  uint32_t x = gap / 2;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t len = dash + (extra > 0 ? 1 : 0);
    if (extra > 0) --extra;
    c.rect(i32(x), y0, i32(x + len), y0 + i32(t));
    x += len + gap;
  }
}

void dash_v(Canvas& c, uint32_t n, uint32_t t, uint32_t g) {
  const uint32_t Hh = c.height();
  if (Hh < 2 * n) return vline_middle_light(c);
  const uint32_t gap = std::min(Hh / (2 * n), g);
  const uint32_t total = Hh - n * gap;
  const uint32_t dash = total / n;
  uint32_t extra = total % n;
  const i32 x0 = i32(half_diff(c.width(), t));
  uint32_t y = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t len = dash + (extra > 0 ? 1 : 0);
    if (extra > 0) --extra;
    c.rect(x0, i32(y), x0 + i32(t), i32(y + len));
    y += len + gap;
  }
}

void arc(Canvas& c, int corner) {
  const float W = float(c.width()), Hh = float(c.height());
  const uint32_t l = c.light();
  const float cx = float(l) / 2 + float(half_diff(c.width(), l));
  const float cy = float(l) / 2 + float(half_diff(c.height(), l));
  const float r = std::min(W, Hh) / 2;
  const bool down = corner >= 2, right = corner == 1 || corner == 3;
  const float sy = down ? 1.0f : -1.0f, sx = right ? 1.0f : -1.0f;
  Path p;
  p.move_to(cx, down ? Hh : 0.0f)
      .line_to(cx, cy + sy * r)
      .cubic_to(cx, cy + sy * r / 4, cx + sx * r / 4, cy, cx + sx * r, cy)
      .line_to(right ? W : 0.0f, cy);
  c.stroke(p, float(l));
}

void diagonal_ul_lr(Canvas& c) {
  const float W = float(c.width()), Hh = float(c.height());
  const float kx = std::min(W / Hh, 1.0f), ky = std::min(Hh / W, 1.0f);
  c.line(-kx / 2, -ky / 2, W + kx / 2, Hh + ky / 2, float(c.light()));
}

void diagonal_ur_ll(Canvas& c) {
  const float W = float(c.width()), Hh = float(c.height());
  const float kx = std::min(W / Hh, 1.0f), ky = std::min(Hh / W, 1.0f);
  c.line(W + kx / 2, -ky / 2, -kx / 2, Hh + ky / 2, float(c.light()));
}

void draw(Canvas& c, uint32_t cp) {
  ArmWeights arms;
  if (arm_weights(cp, arms)) return lines(c, arms);
  const uint32_t l = c.light(), k = 2 * l, g = std::max<uint32_t>(l, 4);
  switch (cp) {
    case 0x2504: return dash_h(c, 3, l, g);
    case 0x2505: return dash_h(c, 3, k, g);
    case 0x2506: return dash_v(c, 3, l, g);
    case 0x2507: return dash_v(c, 3, k, g);
    case 0x2508: return dash_h(c, 4, l, g);
    case 0x2509: return dash_h(c, 4, k, g);
    case 0x250A: return dash_v(c, 4, l, g);
    case 0x250B: return dash_v(c, 4, k, g);
    case 0x254C: return dash_h(c, 2, l, l);
    case 0x254D: return dash_h(c, 2, k, k);
    case 0x254E: return dash_v(c, 2, l, k);
    case 0x254F: return dash_v(c, 2, k, k);
    case 0x256D: return arc(c, 3);
    case 0x256E: return arc(c, 2);
    case 0x256F: return arc(c, 0);
    case 0x2570: return arc(c, 1);
    case 0x2571: return diagonal_ur_ll(c);
    case 0x2572: return diagonal_ul_lr(c);
    case 0x2573:
      diagonal_ur_ll(c);
      return diagonal_ul_lr(c);
    default: return;
  }
}

}  // namespace kel::sprite::box_drawing
