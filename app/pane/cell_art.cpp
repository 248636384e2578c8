/*
 * Turns box-drawing and block characters into shapes fitted to one cell, and lays out a cell's
 * underline. cellArt chooses by code point: blocks are computed as fractions of the cell, while
 * box drawing looks up four arm weights in a table and hands them to boxArt. Both fill the
 * caller's CellArt with rectangles or a stroke path, and a false result means there is no art for
 * the character. The table is built on first use and only read afterwards. underlineRects stands
 * apart and works in whole pixels.
 */
#include "pane/cell_art.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace orvanel {

namespace {

// None is 0 so that an arm can be tested as a truth value.
enum Weight : uint8_t { None = 0, Light = 1, Heavy = 2, Double = 3 };

// A character as the weights of the arms that run from the cell's centre to its edges. With dashes
// at 0 the arms are unbroken.
struct Box {
  uint8_t up = None, down = None, left = None, right = None;
  uint8_t dashes = 0;
  bool rounded = false;
};

constexpr Box box(uint8_t u, uint8_t d, uint8_t l, uint8_t r, uint8_t dashes = 0, bool rounded = false) {
  return Box{u, d, l, r, dashes, rounded};
}

// U+2500 to U+257F; an entry with no arm is drawn as text.
std::array<Box, 0x80> makeTable() {
  // Entries not assigned below, such as 0x4C, 0x52 and 0x71, keep four None arms, which cellArt
  // turns down.
  std::array<Box, 0x80> t{};
  const uint8_t L = Light, H = Heavy, D = Double;
  t[0x00] = box(0, 0, L, L);
  t[0x01] = box(0, 0, H, H);
  t[0x02] = box(L, L, 0, 0);
  t[0x03] = box(H, H, 0, 0);
  t[0x04] = box(0, 0, L, L, 3);
  t[0x05] = box(0, 0, H, H, 3);
  t[0x06] = box(L, L, 0, 0, 3);
  t[0x07] = box(H, H, 0, 0, 3);
  t[0x08] = box(0, 0, L, L, 4);
  t[0x09] = box(0, 0, H, H, 4);
  t[0x0A] = box(L, L, 0, 0, 4);
  t[0x0B] = box(H, H, 0, 0, 4);
  // Corners: the first weight is the vertical arm's, the second the horizontal one's.
  const uint8_t weights[4][2] = {{L, L}, {L, H}, {H, L}, {H, H}};
  // With i = 1 the vertical arm is light and the horizontal one heavy, so t[0x0D] gets down light
  // and right heavy.
  for (int i = 0; i < 4; ++i) {
    const uint8_t v = weights[i][0], h = weights[i][1];
    t[0x0C + i] = box(0, v, 0, h);
    t[0x10 + i] = box(0, v, h, 0);
    t[0x14 + i] = box(v, 0, 0, h);
    t[0x18 + i] = box(v, 0, h, 0);
  }
  // Tees whose two vertical arms weigh the same; the mirrored tee lies 8 further on. With i = 2,
  // t[0x20] is heavy up and down with a light right arm, and t[0x28] has that arm on the left.
  const int tees[4] = {0x1C, 0x1D, 0x20, 0x23};
  for (int i = 0; i < 4; ++i) {
    const uint8_t v = weights[i][0], h = weights[i][1];
    t[tees[i]] = box(v, v, 0, h);
    t[tees[i] + 8] = box(v, v, h, 0);
  }
  // The tees and crosses of every mix of weights, in the order of their Unicode names.
  t[0x1E] = box(H, L, 0, L);
  t[0x1F] = box(L, H, 0, L);
  t[0x21] = box(H, L, 0, H);
  t[0x22] = box(L, H, 0, H);
  t[0x26] = box(H, L, L, 0);
  t[0x27] = box(L, H, L, 0);
  t[0x29] = box(H, L, H, 0);
  t[0x2A] = box(L, H, H, 0);
  t[0x2C] = box(0, L, L, L);
  t[0x2D] = box(0, L, H, L);
  t[0x2E] = box(0, L, L, H);
  t[0x2F] = box(0, L, H, H);
  t[0x30] = box(0, H, L, L);
  t[0x31] = box(0, H, H, L);
  t[0x32] = box(0, H, L, H);
  t[0x33] = box(0, H, H, H);
  t[0x34] = box(L, 0, L, L);
  t[0x35] = box(L, 0, H, L);
  t[0x36] = box(L, 0, L, H);
  t[0x37] = box(L, 0, H, H);
  t[0x38] = box(H, 0, L, L);
  t[0x39] = box(H, 0, H, L);
  t[0x3A] = box(H, 0, L, H);
  t[0x3B] = box(H, 0, H, H);
  t[0x3C] = box(L, L, L, L);
  t[0x3D] = box(L, L, H, L);
  t[0x3E] = box(L, L, L, H);
  t[0x3F] = box(L, L, H, H);
  t[0x40] = box(H, L, L, L);
  t[0x41] = box(L, H, L, L);
  t[0x42] = box(H, H, L, L);
  t[0x43] = box(H, L, H, L);
  t[0x44] = box(H, L, L, H);
  t[0x45] = box(L, H, H, L);
  t[0x46] = box(L, H, L, H);
  t[0x47] = box(H, L, H, H);
  t[0x48] = box(L, H, H, H);
  t[0x49] = box(H, H, H, L);
  t[0x4A] = box(H, H, L, H);
  t[0x4B] = box(H, H, H, H);
  t[0x50] = box(0, 0, D, D);
  t[0x51] = box(D, D, 0, 0);
  t[0x54] = box(0, D, 0, D);
  t[0x57] = box(0, D, D, 0);
  t[0x5A] = box(D, 0, 0, D);
  t[0x5D] = box(D, 0, D, 0);
  t[0x60] = box(D, D, 0, D);
  t[0x63] = box(D, D, D, 0);
  t[0x66] = box(0, D, D, D);
  t[0x69] = box(D, 0, D, D);
  t[0x6C] = box(D, D, D, D);
  // A rounded entry needs exactly one vertical and one horizontal arm, since boxArt places its arc
  // by them.
  t[0x6D] = box(0, L, 0, L, 0, true);
  t[0x6E] = box(0, L, L, 0, 0, true);
  t[0x6F] = box(L, 0, L, 0, 0, true);
  t[0x70] = box(L, 0, 0, L, 0, true);
  t[0x74] = box(0, 0, L, 0);
  t[0x75] = box(L, 0, 0, 0);
  t[0x76] = box(0, 0, 0, L);
  t[0x77] = box(0, L, 0, 0);
  t[0x78] = box(0, 0, H, 0);
  t[0x79] = box(H, 0, 0, 0);
  t[0x7A] = box(0, 0, 0, H);
  t[0x7B] = box(0, H, 0, 0);
  t[0x7C] = box(0, 0, L, H);
  t[0x7D] = box(L, H, 0, 0);
  t[0x7E] = box(0, 0, H, L);
  t[0x7F] = box(H, L, 0, 0);
  return t;
}

const std::array<Box, 0x80>& table() {
  static const std::array<Box, 0x80> t = makeTable();
  return t;
}

// Parts 1, 3, 5, ... of 2S - 1 equal parts along the arm's long side.
void addArm(std::vector<QRectF>& out, const QRectF& arm, bool horizontal, int dashes) {
  if (dashes <= 0) {
    out.push_back(arm);
    return;
  }
  // Three dashes make 5 parts: an arm 10 long has steps of 2 and ink at 0, 4 and 8, so it starts
  // and ends inked.
  const int parts = 2 * dashes - 1;
  const double step = (horizontal ? arm.width() : arm.height()) / parts;
  for (int i = 0; i < parts; i += 2) {
    out.push_back(horizontal ? QRectF(arm.left() + step * i, arm.top(), step, arm.height())
                             : QRectF(arm.left(), arm.top() + step * i, arm.width(), step));
  }
}

bool boxArt(const Box& b, const QRectF& c, CellArt& out) {
  // Line widths follow the cell's height and never fall below a pixel: a height of 20 gives light
  // 1 and heavy 2, a height of 40 gives 2 and 4.
  const double l = std::max(std::round(c.height() * 0.055), 1.0);
  const double h = std::max(2 * l, 2.0);
  const double mx = c.center().x(), my = c.center().y();
  if (b.rounded) {
    const double r = std::min(c.width(), c.height()) * 0.4;
    const int vy = b.down ? 1 : -1;
    const int hx = b.right ? 1 : -1;
    // The arc's centre lies r off both centre lines, towards the two arms, so the circle touches
    // each line and the straight parts run into it without a kink.
    const double cx = mx + hx * r, cy = my + vy * r;
    const double start = hx > 0 ? 180 : 0;
    // Qt counts angles anticlockwise from three o'clock. Up and right gives -90 - 180 = -270,
    // which the wrap below makes 90; unwrapped, the arc would go the long way round.
    double sweep = (vy > 0 ? 90 : -90) - start;
    if (sweep > 180) sweep -= 360;
    if (sweep < -180) sweep += 360;
    QPainterPath path;
    path.moveTo(mx, vy > 0 ? c.bottom() : c.top());
    // This ends where the arc begins, so arcTo adds no joining line of its own.
    path.lineTo(mx, my + vy * r);
    path.arcTo(QRectF(cx - r, cy - r, 2 * r, 2 * r), start, sweep);
    path.lineTo(hx > 0 ? c.right() : c.left(), my);
    out.stroke = path;
    out.strokeWidth = l;
    return true;
  }
  // The table mixes Double with no other weight, so one Double arm means that the others present
  // are Double too.
  const bool dbl = b.up == Double || b.down == Double || b.left == Double || b.right == Double;
  if (dbl) {
    // Each of the two lines of a pair stops where it meets a line of the other pair: a pair
    // with an arm on its side breaks at the inner corner, a lone arm turns at the outer one.
    // Lines that ran on to the centre would cross into a grid at every corner and tee.
    const double near = h / 2 - l / 2, far = h / 2 + l / 2;
    // Draws one line of a pair. near and far run from the centre to the inner and outer edges of
    // the crossing pair: with l 1 and h 2 they are 0.5 and 1.5. sideArm tells whether an arm
    // leaves on this line's own side.
    auto line = [&](bool horizontal, double at, bool armBefore, bool armAfter, bool sideArm, double lo, double hi,
                    double mid) {
      auto add = [&](double from, double to) {
        if (to <= from) return;
        out.rects.push_back(horizontal ? QRectF(from, at - l / 2, to - from, l) : QRectF(at - l / 2, from, l, to - from));
      };
      if (sideArm) {
        if (armBefore) add(lo, mid - near);
        if (armAfter) add(mid + near, hi);
      } else if (armBefore && armAfter) {
        add(lo, hi);
      } else if (armBefore) {
        add(lo, mid + far);
      } else if (armAfter) {
        add(mid - far, hi);
      }
    };
    // For U+2554, down and right, the upper line has no arm on its side and starts at mx - far,
    // while the lower one has the down arm there and starts at mx + near.
    for (int side = 0; side < 2; ++side) {
      const double y = side ? my + h / 2 : my - h / 2;
      line(true, y, b.left, b.right, side ? b.down : b.up, c.left(), c.right(), mx);
    }
    for (int side = 0; side < 2; ++side) {
      const double x = side ? mx + h / 2 : mx - h / 2;
      line(false, x, b.up, b.down, side ? b.right : b.left, c.top(), c.bottom(), my);
    }
    return true;
  }
  auto w = [&](uint8_t weight) { return weight == Heavy ? h : l; };
  // Past the centre an arm reaches half the width of the lines across it, which it then joins
  // without a stub beyond them where the weights differ; with none across it, half its own.
  const double across = std::max(b.up ? w(b.up) : 0.0, b.down ? w(b.down) : 0.0) / 2;
  // With light down and heavy right at l 1 and h 2, across is 0.5 and along is 1: the down arm
  // starts 1 above the centre, the right arm 0.5 left of it, and their outer edges meet in a
  // square corner.
  const double along = std::max(b.left ? w(b.left) : 0.0, b.right ? w(b.right) : 0.0) / 2;
  auto reachH = [&](uint8_t weight) { return across > 0 ? across : w(weight) / 2; };
  auto reachV = [&](uint8_t weight) { return along > 0 ? along : w(weight) / 2; };
  // Opposite arms both reach past the centre and overlap there, so no gap opens in a straight
  // line.
  if (b.up) addArm(out.rects, QRectF(mx - w(b.up) / 2, c.top(), w(b.up), my - c.top() + reachV(b.up)), false, b.dashes);
  if (b.down) {
    addArm(out.rects, QRectF(mx - w(b.down) / 2, my - reachV(b.down), w(b.down), c.bottom() - my + reachV(b.down)),
           false, b.dashes);
  }
  if (b.left) {
    addArm(out.rects, QRectF(c.left(), my - w(b.left) / 2, mx - c.left() + reachH(b.left), w(b.left)), true, b.dashes);
  }
  if (b.right) {
    addArm(out.rects, QRectF(mx - reachH(b.right), my - w(b.right) / 2, c.right() - mx + reachH(b.right), w(b.right)),
           true, b.dashes);
  }
  return true;
}

// cp must lie in U+2580 to U+259F, as cellArt ensures; the last branch indexes its table by it
// unchecked.
bool blockArt(uint32_t cp, const QRectF& c, CellArt& out) {
  const double x = c.left(), y = c.top(), W = c.width(), H = c.height();
  auto add = [&](double fx, double fy, double fw, double fh) { out.rects.emplace_back(x + W * fx, y + H * fy, W * fw, H * fh); };
  if (cp == 0x2580) {
    add(0, 0, 1, 0.5);
  } else if (cp >= 0x2581 && cp <= 0x2588) {
    // U+2582 gives k = 0.25, a quarter of the cell standing on its bottom edge; U+2588 gives 1,
    // the full cell.
    const double k = (cp - 0x2580) / 8.0;
    add(0, 1 - k, 1, k);
  } else if (cp >= 0x2589 && cp <= 0x258F) {
    // The widths shrink as the code grows: 7/8 at U+2589 down to 1/8 at U+258F.
    add(0, 0, (7 - (cp - 0x2589)) / 8.0, 1);
  } else if (cp == 0x2590) {
    add(0.5, 0, 0.5, 1);
  } else if (cp >= 0x2591 && cp <= 0x2593) {
    add(0, 0, 1, 1);
    // Shades fill the whole cell and differ in alpha alone: 0.25, 0.5 and 0.75.
    out.alpha = 0.25 * (cp - 0x2590);
  } else if (cp == 0x2594) {
    add(0, 0, 1, 0.125);
  } else if (cp == 0x2595) {
    add(0.875, 0, 0.125, 1);
  } else {
    // Quadrants U+2596 to U+259F as bits: upper left 1, upper right 2, lower left 4, lower right 8.
    static const uint8_t quads[10] = {4, 8, 1, 1 | 4 | 8, 1 | 8, 1 | 2 | 4, 1 | 2 | 8, 2, 2 | 4, 2 | 4 | 8};
    // U+2599 has index 3 and bits 1, 4 and 8, so three quarters of the cell are filled.
    const uint8_t q = quads[cp - 0x2596];
    if (q & 1) add(0, 0, 0.5, 0.5);
    if (q & 2) add(0.5, 0, 0.5, 0.5);
    if (q & 4) add(0, 0.5, 0.5, 0.5);
    if (q & 8) add(0.5, 0.5, 0.5, 0.5);
  }
  return true;
}

}  // namespace

bool cellArt(uint32_t cp, const QRectF& cell, CellArt& out) {
  // Cleared first, so a false result leaves no shapes from an earlier character.
  out = CellArt{};
  if (cp >= 0x2580 && cp <= 0x259F) return blockArt(cp, cell, out);
  if (cp < 0x2500 || cp > 0x257F) return false;
  const Box& b = table()[cp - 0x2500];
  if (!b.up && !b.down && !b.left && !b.right) return false;
  return boxArt(b, cell, out);
}

void underlineRects(UnderlineKind kind, int w, int h, int t, std::vector<QRect>& out) {
  out.clear();
  // A positive t also keeps the dotted loop moving, since it steps by 2 * t.
  if (w <= 0 || h <= 0 || t <= 0) return;
  const int g = std::max(h / 20, 1);  // the gap below the line
  const int top = h - t - g;
  switch (kind) {
    case UnderlineKind::Single: out.emplace_back(0, top, w, t); break;
    case UnderlineKind::Double:
      // The space between the two lines is t: with h 40, t 2 and g 2 they start at 32 and 36.
      out.emplace_back(0, h - 3 * t - g, w, t);
      out.emplace_back(0, h - t - g, w, t);
      break;
    case UnderlineKind::Dotted:
      // The last dot is cut at the cell's edge: w 9 and t 2 give dots at 0, 4 and 8, the last 1
      // wide.
      for (int x = 0; x < w; x += 2 * t) out.emplace_back(x, top, std::min(t, w - x), t);
      break;
    case UnderlineKind::Dashed:
      // Integer division can leave a dash with no width, which is dropped: w 3 loses the first
      // dash and keeps one pixel at 1, while w 10 has dashes 2 wide at 0 and 5.
      if (w > 3) out.emplace_back(0, top, w / 4, t);
      if (3 * w / 4 > w / 2) out.emplace_back(w / 2, top, 3 * w / 4 - w / 2, t);
      break;
    case UnderlineKind::Curly: {
      // One period of a raised cosine a cell wide, its columns merged where they ink the same rows.
      const float pi = 3.1415927f;
      const float amp = std::max(float(w) / pi, float(t));
      // The height of the band that holds the wave: w 10 and t 1 give an amplitude of 3.18 and a
      // band of 1 + 4 + 1 = 6 rows.
      const int c = t + int(std::ceil(amp)) + 1;
      const float q = float(t) / 2;
      const float m = float(c) - q - 0.5f;
      const int y0 = h - c - g;
      for (int x = 0; x < w; ++x) {
        // Sampled at the pixel's centre. The wave is lowest at the cell's sides and highest in its
        // middle, so equal neighbouring cells join.
        const float y = m - amp * (1 - std::cos(2 * pi * (float(x) + 0.5f) / float(w))) / 2;
        // Both ends are held within the band, so the ink stays out of the gap below it.
        const int from = std::max(int(std::floor(y - q)), 0);
        const int to = std::min(int(std::ceil(y + q)), c);
        if (to <= from) continue;
        // QRect's right() is the last column inside it, so x - 1 means the run touches this
        // column. With w 10 and t 1, columns 4 and 5 at the crest become one rectangle 2 wide.
        if (!out.empty() && out.back().right() == x - 1 && out.back().top() == y0 + from &&
            out.back().height() == to - from) {
          out.back().setWidth(out.back().width() + 1);
        } else {
          out.emplace_back(x, y0 + from, 1, to - from);
        }
      }
      break;
    }
  }
}

}  // namespace orvanel
