/*
 * Finds the fit rule for a code point in a sorted table of runs and applies it to a glyph's box.
 * kel_nerd_constrain builds the cell metrics from plain numbers, looks the rule up and hands both
 * to constrain, which moves stretch rules onto whole pixels first. constrain_inner then widens the
 * glyph's box to its group's box, takes the two factors from scale_factors, places the group in
 * the cell and cuts the glyph's own part back out.
 */
#include "fonts/nerd_font.hpp"

#include "capi/kel.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace kel::fonts::nerd_font {

namespace {

// Both ends are inclusive, and rule is an index into kRules. The binary search in get_constraint
// needs the runs sorted by first and free of overlaps.
struct Run {
  uint32_t first, last;
  uint16_t rule;
};

using H = HeightMode;
using S = SizeMode;
using A = Align;

#include "fonts/nerd_font_table.inc"

// Minimum and maximum that ignore a value that is not a number when the other is one.
double nmin(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
double nmax(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

// The test for NaN is needed because std::max(NaN, 0.0) returns its first argument when the
// comparison fails.
double floor_at_zero(double v) { return std::isnan(v) ? 0.0 : std::max(v, 0.0); }

// Rounded with halves up; anything not a finite, non-negative size is 0.
uint32_t to_px(double v) {
  if (!std::isfinite(v) || v <= 0) return 0;
  // 8.5 becomes 9 and 8.4 becomes 8. The cap comes before the cast because converting a double
  // beyond the range of uint32_t is undefined.
  return uint32_t(std::min(std::floor(v + 0.5), 4294967295.0));
}

}  // namespace

std::optional<Constraint> get_constraint(uint32_t cp) {
  // This finds the first run that starts after cp, so the run before it is the one candidate; cp
  // may still lie in the gap behind that run's end.
  auto it = std::upper_bound(std::begin(kRuns), std::end(kRuns), cp,
                             [](uint32_t c, const Run& r) { return c < r.first; });
  if (it == std::begin(kRuns)) return std::nullopt;
  --it;
  if (cp > it->last) return std::nullopt;
  return kRules[it->rule];
}

void Constraint::scale_factors(double gw, double gh, uint32_t n, const ConstraintMetrics& m, double& fx,
                               double& fy) const {
  if (size == SizeMode::None) {
    fx = fy = 1.0;
    return;
  }
  const double cw = m.cell_width, ch = m.cell_height;
  const double room_h = height == HeightMode::Icon ? (n <= 1 ? m.icon_height : m.icon_height_wide) : ch;
  // Paddings are fractions of one cell, whatever the span: two cells of width 10 with 0.1 on each
  // side leave (2 - 0.1 - 0.1) * 10 = 18.
  const double rw = (double(n) - pad_left - pad_right) * cw;
  const double rh = (1.0 - pad_top - pad_bottom) * room_h;
  fx = rw / gw;
  fy = rh / gh;
  switch (size) {
    case SizeMode::Shrink: fx = fy = nmin(nmin(fx, fy), 1.0); break;
    case SizeMode::Fit: fx = fy = nmin(fx, fy); break;
    case SizeMode::FitCell: {
      double s = nmin(fx, fy);
      if (n >= 2 && s > 1.0) {
        // An icon allowed two cells grows only as far as it would in one.
        double fx1, fy1;
        // The inner call has n = 1 and so cannot recurse again. A 10x10 group over two 10x20 cells
        // without padding gets s = 2 at first, but 1 in a single cell, and stays at 1.
        scale_factors(gw, gh, 1, m, fx1, fy1);
        s = nmax(fy1, 1.0);
      }
      fx = fy = s;
      break;
    }
    case SizeMode::Stretch:
    case SizeMode::None: break;
  }
  // Only the width gives way: a result of 20x10 with a limit of 1.5 becomes 15x10.
  if (max_aspect && gw * fx > gh * fy * *max_aspect) fx = gh * fy * *max_aspect / gw;
}

GlyphBox Constraint::constrain_inner(GlyphBox g, const ConstraintMetrics& m, uint8_t span) const {
  const double cw = m.cell_width, ch = m.cell_height;
  // Stretching over two cells is given up when cells are nearly square: 19x20 gives 19 > 18 and so
  // one cell.
  const uint32_t n = size == SizeMode::Stretch && cw > 0.9 * ch ? 1u : std::min<uint32_t>(span, max_span);
  // Undoes the glyph's share of its group, so that icons of one set keep their relative size and
  // place. A width of 5 with rel_width 0.5 means a group 10 wide, and rel_x 0.25 puts its left
  // edge 2.5 to the left of the glyph.
  const double gw = g.width / rel_width, gh = g.height / rel_height;
  const double gx = g.x - gw * rel_x, gy = g.y - gh * rel_y;
  double fx, fy;
  scale_factors(gw, gh, n, m, fx, fy);
  const double sw = gw * fx, sh = gh * fy;

  const double yc = gy + gh / 2 - sh / 2;
  double y = yc;
  if (size != SizeMode::None || align_vertical != Align::None) {
    const double lo = m.cell_bottom + pad_bottom * ch, hi = m.cell_bottom + ch - sh - pad_top * ch;
    const double mid = (lo + hi) / 2;
    switch (align_vertical) {
      // A group taller than its room has hi < lo, which std::clamp does not allow; it is centred
      // instead.
      case Align::None: y = hi < lo ? mid : std::clamp(yc, lo, hi); break;
      case Align::Start: y = lo; break;
      case Align::End: y = hi; break;
      case Align::Center:
      case Align::CenterFirstCell: y = mid; break;
    }
  }

  const double xc = gx + gw / 2 - sw / 2;
  double x = xc;
  if (size != SizeMode::None || align_horizontal != Align::None) {
    // The first cell exact, further cells at their whole-pixel width.
    const double wn = cw + double(m.cell_width_px) * (double(n) - 1);
    const double lo = pad_left * cw, hi = wn - sw - pad_right * cw;
    switch (align_horizontal) {
      // Unlike the vertical case, a group that is too wide is held at the left padding and runs
      // over to the right.
      case Align::None: x = nmin(nmax(xc, lo), nmax(hi, lo)); break;
      case Align::Start: x = lo; break;
      case Align::End: x = nmax(lo, hi); break;
      case Align::Center: x = nmax(lo, (lo + hi) / 2); break;
      case Align::CenterFirstCell: x = nmax(lo, (lo + (cw - sw - pad_right * cw)) / 2); break;
    }
  }
  return {g.width * fx, g.height * fy, x + rel_x * sw, y + rel_y * sh};
}

GlyphBox Constraint::constrain(GlyphBox glyph, ConstraintMetrics m, uint8_t span) const {
  if (size == SizeMode::None && align_vertical == Align::None && align_horizontal == Align::None) return glyph;
  if (size != SizeMode::Stretch) return constrain_inner(glyph, m, span);
  // A stretched glyph fills whole pixels of the cell; the table's negative paddings do not apply.
  Constraint c = *this;
  c.pad_top = floor_at_zero(pad_top);
  c.pad_left = floor_at_zero(pad_left);
  c.pad_right = floor_at_zero(pad_right);
  c.pad_bottom = floor_at_zero(pad_bottom);
  m.cell_width = m.cell_width_px;
  m.cell_height = m.cell_height_px;
  m.cell_bottom = 0;
  return c.constrain_inner(glyph, m, span);
}

}  // namespace kel::fonts::nerd_font

extern "C" bool kel_nerd_constrain(uint32_t code_point, uint32_t span, double* out, double x, double y, double width,
                                   double height, double cell_width, double cell_height, double icon_height) {
  using namespace kel::fonts::nerd_font;
  if (!out) return false;
  const std::optional<Constraint> rule = get_constraint(code_point);
  if (!rule) return false;
  const ConstraintMetrics m{cell_width, cell_height, 0.0, icon_height, cell_height, to_px(cell_width),
                            to_px(cell_height)};
  // Clamped before the narrowing, so that 256 becomes 2 and not 0; a span of 0 counts as 1.
  const uint8_t s = uint8_t(std::clamp<uint32_t>(span, 1, 2));
  const GlyphBox r = rule->constrain({width, height, x, y}, m, s);
  // The order here is position first, unlike the fields of GlyphBox. When the function returns
  // false, out has not been written.
  out[0] = r.x;
  out[1] = r.y;
  out[2] = r.width;
  out[3] = r.height;
  return true;
}
