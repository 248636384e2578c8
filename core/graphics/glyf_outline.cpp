/*
 * Turns a binary simple-glyph record into contours of points, and contours into move, line, curve
 * and close commands. decode checks the record's size before each group of reads and returns an
 * Error instead of a partial outline. Both walk methods go through trace and differ only in the
 * Mapping they pass: one scales and flips y, the other leaves font units as they are.
 */
#include "graphics/glyf_outline.hpp"

namespace kel {
namespace {

// Does no check of its own: the caller must have made sure that at + 1 is inside the data.
uint16_t be16(std::span<const uint8_t> d, size_t at) { return uint16_t(d[at] << 8 | d[at + 1]); }

// The defaults leave coordinates unchanged, which is what walk_font_units relies on.
struct Mapping {
  float scale = 1;
  bool flip = false;  // y downward from the top of the box
  float top = 0;      // scale * y_max
};

std::vector<PathCmd> trace(const Outline& o, Mapping m) {
  struct P {
    float x, y;
  };
  std::vector<PathCmd> out;
  const auto map = [&](const Outline::Point& p) {
    const float x = m.scale * float(p.x), y = m.scale * float(p.y);
    return P{x, m.flip ? m.top - y : y};
  };
  const auto mid = [](P a, P b) { return P{(a.x + b.x) / 2, (a.y + b.y) / 2}; };
  for (const auto& contour : o.contours) {
    if (contour.empty()) continue;
    const size_t n = contour.size();
    // A contour that starts off the curve starts at its last point when that one is on it, or
    // else half-way between its last and first points.
    P start;
    size_t first = 0, count = n;
    if (contour[0].on_curve) {
      start = map(contour[0]);
      first = 1;
      count = n - 1;
    } else if (contour[n - 1].on_curve) {
      start = map(contour[n - 1]);
      count = n - 1;
    } else {
      start = mid(map(contour[0]), map(contour[n - 1]));
    }
    out.push_back({PathCmd::Kind::MoveTo, 0, 0, start.x, start.y});
    // True while c holds a control point whose curve has no end point yet.
    bool pending = false;
    P c{};
    for (size_t k = 0; k < count; ++k) {
      const Outline::Point& q = contour[first + k];
      const P p = map(q);
      if (q.on_curve) {
        out.push_back(pending ? PathCmd{PathCmd::Kind::QuadTo, c.x, c.y, p.x, p.y}
                              : PathCmd{PathCmd::Kind::LineTo, 0, 0, p.x, p.y});
        pending = false;
      } else {
        if (pending) {
          // Two control points in a row imply a point on the curve half-way between them: controls
          // at (0, 0) and (10, 0) end the first curve at (5, 0).
          const P to = mid(c, p);
          out.push_back({PathCmd::Kind::QuadTo, c.x, c.y, to.x, to.y});
        }
        c = p;
        pending = true;
      }
    }
    // A control point left over at the end curves back to the start; otherwise Close draws the
    // last straight edge.
    if (pending) out.push_back({PathCmd::Kind::QuadTo, c.x, c.y, start.x, start.y});
    out.push_back({PathCmd::Kind::Close});
  }
  return out;
}

}  // namespace

std::vector<PathCmd> Outline::walk(uint16_t upm, float size) const {
  if (upm == 0 || contours.empty()) return {};
  const float s = size / float(upm);
  // With upm 1000, size 20 and y_max 800 the scale is 0.02 and the top 16, so y = 800 maps to 0
  // and the baseline to 16.
  return trace(*this, {s, true, s * float(y_max)});
}

std::vector<PathCmd> Outline::walk_font_units() const { return trace(*this, {}); }

namespace glyf_decode {

std::variant<Outline, Error> decode(std::span<const uint8_t> d, Instructions instructions) {
  if (d.size() < 10) return Error::Malformed;
  const int16_t n = int16_t(be16(d, 0));
  // A negative contour count marks a composite glyph in the format.
  if (n < 0) return Error::Composite;
  const size_t contours = size_t(n);
  // Ten bytes of header, two for each contour's end and two for the instruction length, which is
  // read next.
  if (d.size() < 12 + 2 * contours) return Error::Malformed;
  const size_t insn = be16(d, 10 + 2 * contours);
  if (d.size() < 12 + 2 * contours + insn) return Error::Malformed;
  if (insn != 0 && instructions == Instructions::Refuse) return Error::Hinting;
  Outline o;
  o.x_min = int16_t(be16(d, 2));
  o.y_min = int16_t(be16(d, 4));
  o.x_max = int16_t(be16(d, 6));
  o.y_max = int16_t(be16(d, 8));
  if (contours == 0) return o;

  std::vector<uint16_t> ends(contours);
  for (size_t i = 0; i < contours; ++i) {
    ends[i] = be16(d, 10 + 2 * i);
    // Strictly rising ends give every contour at least one point and make the last end the
    // largest, so the indices used below stay under points.
    if (i > 0 && ends[i] <= ends[i - 1]) return Error::Malformed;
  }
  const size_t points = size_t(ends.back()) + 1;
  if (points > kMaxPoints) return Error::TooLarge;
  size_t at = 12 + 2 * contours + insn;

  std::vector<uint8_t> flags;
  flags.reserve(points);
  while (flags.size() < points) {
    if (at >= d.size()) return Error::Malformed;
    const uint8_t f = d[at++];
    flags.push_back(f);
    // Bit 3 says that the next byte counts further copies of this flag: a count of 3 makes four
    // points in all. The copies may not run past the point count.
    if (f & 8) {
      if (at >= d.size()) return Error::Malformed;
      const size_t repeat = d[at++];
      if (flags.size() + repeat > points) return Error::Malformed;
      flags.insert(flags.end(), repeat, f);
    }
  }
  std::vector<int32_t> xs(points), ys(points);
  // x: bit 1 short, bit 4 positive (short) or same as before (long); y: bits 2 and 5.
  for (int axis = 0; axis < 2; ++axis) {
    const uint8_t short_bit = axis ? 4 : 2, same_bit = axis ? 32 : 16;
    std::vector<int32_t>& out = axis ? ys : xs;
    // Coordinates are stored as differences from the previous point. The sum cannot overflow: 5461
    // steps of at most 32768 stay below 179 million.
    int32_t v = 0;
    for (size_t i = 0; i < points; ++i) {
      if (flags[i] & short_bit) {
        if (at >= d.size()) return Error::Malformed;
        // A short step is an unsigned byte with its sign in the flag. A long one takes two signed
        // bytes, or none when the coordinate repeats.
        v += (flags[i] & same_bit) ? d[at] : -int32_t(d[at]);
        at += 1;
      } else if (!(flags[i] & same_bit)) {
        if (at + 2 > d.size()) return Error::Malformed;
        v += int16_t(be16(d, at));
        at += 2;
      }
      out[i] = v;
    }
  }
  o.contours.reserve(contours);
  size_t start = 0;
  for (uint16_t end : ends) {
    std::vector<Outline::Point> c;
    c.reserve(size_t(end) + 1 - start);
    for (size_t i = start; i <= end; ++i) c.push_back({xs[i], ys[i], bool(flags[i] & 1)});
    o.contours.push_back(std::move(c));
    start = size_t(end) + 1;
  }
  return o;
}

}  // namespace glyf_decode
}  // namespace kel
