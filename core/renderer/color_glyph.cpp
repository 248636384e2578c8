/*
 * Turns one glyph payload into pixels with cairo: a plain outline becomes 8-bit coverage, a COLR
 * glyph becomes RGBA. On both paths fit picks a scale and bitmap size from the glyph's box, and
 * one matrix takes font units (y up) to pixels (y down). For colour, Colr::walk drives
 * ColorRaster, which keeps stacks of transforms, clip masks and layers, fills the current outline
 * on the top layer and merges each popped layer into the one below. Layers and masks count against
 * a byte budget, and a glyph that exceeds it is refused whole.
 */
#include "renderer/color_glyph.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace kel::color_glyph {

namespace {

using colr::CompositeMode;
using colr::Rgba8;

// The caller must have checked that at + 1 lies inside the span.
uint16_t be16(std::span<const uint8_t> d, size_t at) { return uint16_t(d[at] << 8 | d[at + 1]); }

// A view, not a copy: the string must outlive the span.
std::span<const uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

bool finite(const cairo_matrix_t& m) {
  return std::isfinite(m.xx) && std::isfinite(m.yx) && std::isfinite(m.xy) && std::isfinite(m.yy) &&
         std::isfinite(m.x0) && std::isfinite(m.y0);
}

// cairo refuses singular matrices; a paint under one covers no area anyway.
bool usable(const cairo_matrix_t& m) {
  cairo_matrix_t inv = m;
  return finite(m) && cairo_matrix_invert(&inv) == CAIRO_STATUS_SUCCESS;
}

// Appends the outline in font units; cairo's matrix maps it to pixels. Quadratic segments become
// the equal cubics cairo draws.
void add_outline(cairo_t* cr, const Outline& o) {
  double x = 0, y = 0;
  for (const PathCmd& c : o.walk_font_units()) {
    switch (c.kind) {
      case PathCmd::Kind::MoveTo: cairo_move_to(cr, c.x, c.y); break;
      case PathCmd::Kind::LineTo: cairo_line_to(cr, c.x, c.y); break;
      case PathCmd::Kind::QuadTo:
        // Each cubic control point lies two thirds of the way from an end point to the quadratic's
        // control point. From (0,0) through (3,3) to (6,0), they are (2,2) and (4,2).
        cairo_curve_to(cr, x + 2.0 / 3 * (c.cx - x), y + 2.0 / 3 * (c.cy - y), c.x + 2.0 / 3 * (c.cx - c.x),
                       c.y + 2.0 / 3 * (c.cy - c.y), c.x, c.y);
        break;
      case PathCmd::Kind::Close: cairo_close_path(cr); break;
    }
    // The next quadratic starts here, and its first cubic control point needs that start.
    x = c.x, y = c.y;
  }
}

cairo_operator_t op_of(CompositeMode mode) {
  // Indexed by the numeric value of CompositeMode, so the entries must stay in the order of that
  // enum.
  static constexpr cairo_operator_t kOps[colr::kCompositeModeCount] = {
      CAIRO_OPERATOR_CLEAR,      CAIRO_OPERATOR_SOURCE,      CAIRO_OPERATOR_DEST,        CAIRO_OPERATOR_OVER,
      CAIRO_OPERATOR_DEST_OVER,  CAIRO_OPERATOR_IN,          CAIRO_OPERATOR_DEST_IN,     CAIRO_OPERATOR_OUT,
      CAIRO_OPERATOR_DEST_OUT,   CAIRO_OPERATOR_ATOP,        CAIRO_OPERATOR_DEST_ATOP,   CAIRO_OPERATOR_XOR,
      CAIRO_OPERATOR_ADD,        CAIRO_OPERATOR_SCREEN,      CAIRO_OPERATOR_OVERLAY,     CAIRO_OPERATOR_DARKEN,
      CAIRO_OPERATOR_LIGHTEN,    CAIRO_OPERATOR_COLOR_DODGE, CAIRO_OPERATOR_COLOR_BURN,  CAIRO_OPERATOR_HARD_LIGHT,
      CAIRO_OPERATOR_SOFT_LIGHT, CAIRO_OPERATOR_DIFFERENCE,  CAIRO_OPERATOR_EXCLUSION,   CAIRO_OPERATOR_MULTIPLY,
      CAIRO_OPERATOR_HSL_HUE,    CAIRO_OPERATOR_HSL_SATURATION, CAIRO_OPERATOR_HSL_COLOR, CAIRO_OPERATOR_HSL_LUMINOSITY,
  };
  // A value outside the table falls back to entry 3, plain OVER.
  return kOps[size_t(mode) < colr::kCompositeModeCount ? size_t(mode) : 3];
}

cairo_extend_t extend_of(colr::Extend e) {
  switch (e) {
    case colr::Extend::repeat: return CAIRO_EXTEND_REPEAT;
    case colr::Extend::reflect: return CAIRO_EXTEND_REFLECT;
    case colr::Extend::pad: break;
  }
  return CAIRO_EXTEND_PAD;
}

using SurfacePtr = std::shared_ptr<cairo_surface_t>;

// The painter: a stack of layers, transforms and clip masks drawn with cairo.
class ColorRaster final : public colr::Painter {
 public:
  // Seeds the three stacks: the font-to-pixel matrix, an entry without a mask meaning no clip, and
  // the bottom layer. A constructor cannot return failure, so a bottom layer that cannot be made
  // shows up in refused(). glyphs is kept by reference and must outlive the painter.
  ColorRaster(uint32_t w, uint32_t h, const cairo_matrix_t& base, const std::vector<std::string>& glyphs)
      : w_(w), h_(h), glyphs_(glyphs) {
    transforms_.push_back(base);
    clips_.push_back({});
    if (!make_layer(CompositeMode::source_over)) refused_ = true;
  }

  bool refused() const { return refused_; }

  // The top layer's pixels, or nothing when the walk left none.
  std::optional<std::vector<uint8_t>> take_rgba() {
    if (layers_.empty()) return std::nullopt;
    cairo_surface_t* s = layers_.back().surface.get();
    cairo_surface_flush(s);
    const uint8_t* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    std::vector<uint32_t> words(size_t(w_) * h_);
    // Copied row by row because cairo's stride is its own choice and may exceed the width in
    // bytes.
    for (uint32_t y = 0; y < h_; ++y) std::memcpy(&words[size_t(y) * w_], data + size_t(y) * stride, size_t(w_) * 4);
    return pixmap_to_rgba(words);
  }

  void outline_glyph(uint16_t id) override {
    // Reset first, so that a missing or undecodable glyph leaves no outline and the paints after
    // it draw nothing, rather than filling the previous glyph again.
    current_.reset();
    if (id >= glyphs_.size() || glyphs_[id].empty()) return;
    auto o = decode_glyf(bytes(glyphs_[id]));
    if (!o || o->contours.empty()) return;
    current_ = std::move(*o);
    // Ids of real outlines start at 1, so the 0 that a clip box carries never matches one.
    ++path_id_;
    // The clip and fill of this glyph stay where the glyph was placed, even when a transform
    // inside it moves only the paint (a rotated gradient must not rotate the glyph).
    path_transform_ = transforms_.back();
  }

  void push_clip() override {
    // With no outline the top clip is pushed again, which changes nothing on screen but gives the
    // matching pop_clip an entry to remove.
    if (!current_) return clips_.push_back(clips_.back());
    const cairo_matrix_t m = path_transform_;
    push_mask(path_id_, [&](cairo_t* cr) {
      cairo_set_matrix(cr, &m);
      add_outline(cr, *current_);
    });
  }

  void push_clip_box(const colr::ClipBox& b) override {
    const bool ok = std::isfinite(b.x_min) && std::isfinite(b.y_min) && std::isfinite(b.x_max) &&
                    std::isfinite(b.y_max) && b.x_min <= b.x_max && b.y_min <= b.y_max;
    // A NaN, infinite or inverted box does not clip at all; the copy keeps pushes and pops
    // balanced.
    if (!ok) return clips_.push_back(clips_.back());
    // A box follows the transform in force now, unlike an outline clip, which uses the one saved
    // with its glyph.
    const cairo_matrix_t m = transforms_.back();
    push_mask(0, [&](cairo_t* cr) {
      cairo_set_matrix(cr, &m);
      cairo_rectangle(cr, b.x_min, b.y_min, b.x_max - b.x_min, b.y_max - b.y_min);
    });
  }

  void pop_clip() override {
    if (!clips_.empty()) clips_.pop_back();
  }

  // On false neither the layer stack nor the clip stack has grown. On true both have, and
  // pop_layer takes one entry off each.
  bool push_layer(CompositeMode mode) override {
    if (!make_layer(mode)) {
      refused_ = true;
      return false;
    }
    // The layer starts under the current clip. The copy carries the outline id and the mask below
    // too, so fill_current still recognises the outline's own clip inside the layer.
    clips_.push_back(clips_.empty() ? Clip{} : clips_.back());
    return true;
  }

  void pop_layer() override {
    if (!clips_.empty()) clips_.pop_back();
    if (layers_.empty()) return;
    Layer top = std::move(layers_.back());
    layers_.pop_back();
    // Layer bytes go back to the budget here, so only layers open at the same time add up.
    layer_bytes_ -= uint64_t(w_) * h_ * 4;
    if (layers_.empty()) return;  // the bottom layer: discarded, a balanced walk never gets here
    cairo_t* cr = cairo_create(layers_.back().surface.get());
    cairo_set_source_surface(cr, top.surface.get(), 0, 0);
    // Source and target pixels line up one to one, so nearest sampling copies them without
    // blurring.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_set_operator(cr, op_of(top.mode));
    // Painted without a clip, so the operator acts on the whole surface. Modes such as IN or CLEAR
    // therefore also change pixels where the popped layer is empty.
    cairo_paint(cr);
    cairo_destroy(cr);
  }

  void push_transform(const colr::Transform& t) override {
    const cairo_matrix_t m{t.a, t.b, t.c, t.d, t.e, t.f};
    cairo_matrix_t out;
    // t acts first, then what is below it.
    cairo_matrix_multiply(&out, &m, &transforms_.back());
    transforms_.push_back(out);
  }

  void pop_transform() override {
    // The base matrix always stays, so transforms_.back() is valid in every method.
    if (transforms_.size() > 1) transforms_.pop_back();
  }

  void paint(const colr::Paint& p) override {
    using Kind = colr::Paint::Kind;
    if (p.kind == Kind::solid) return fill_solid(p.color);
    const std::vector<FloatStop> stops = collect_stops(p.stops);
    if (stops.empty()) return;
    // A sweep is drawn as a flat fill in the colour of its lowest stop, and so is a gradient with
    // a single stop.
    if (p.kind == Kind::sweep || stops.size() == 1) {
      const FloatStop& s = stops.front();
      return fill_current(cairo_pattern_create_rgba(s.r, s.g, s.b, s.a));
    }
    cairo_pattern_t* pattern = nullptr;
    if (p.kind == Kind::linear) {
      const double dx = double(p.x2) - p.x0, dy = double(p.y2) - p.y0, dd = dx * dx + dy * dy;
      // When the third point nearly coincides with the first there is no direction to work with,
      // and nothing is drawn. The negated comparison catches NaN as well.
      if (!(dd >= 1e-6) || !std::isfinite(dd)) return;
      // COLR gives a third point that tilts the colour bands, while cairo only knows bands
      // perpendicular to its axis. So the part of p0-p1 that runs along p0-p2 is removed from the
      // end point. With p0 (0,0), p1 (100,50) and p2 (0,10), along is 500 / 100 = 5 and the axis
      // ends at (100,0).
      const double along = ((double(p.x1) - p.x0) * dx + (double(p.y1) - p.y0) * dy) / dd;
      pattern = cairo_pattern_create_linear(p.x0, p.y0, p.x1 - dx * along, p.y1 - dy * along);
    } else {
      const double r0 = std::isnan(p.r0) ? 0.0 : std::max<double>(p.r0, 0.0);
      // The end radius is kept at 0.1 or more, so the outer circle never shrinks to a point.
      const double r1 = std::isnan(p.r1) ? 0.1 : std::max<double>(p.r1, 0.1);
      pattern = cairo_pattern_create_radial(p.x0, p.y0, r0, p.x1, p.y1, r1);
    }
    for (const FloatStop& s : stops) {
      const double offset = std::isfinite(s.offset) ? std::clamp<double>(s.offset, 0.0, 1.0) : 0.0;
      cairo_pattern_add_color_stop_rgba(pattern, offset, s.r, s.g, s.b, s.a);
    }
    cairo_pattern_set_extend(pattern, extend_of(p.extend));
    fill_current(pattern);
  }

 private:
  // One open compositing group; mode is how pop_layer will merge it into the layer below.
  struct Layer {
    SurfacePtr surface;
    CompositeMode mode;
  };
  // A clip entry: its mask (none: no clip), the mask it was intersected with, and the outline it
  // was made from (0: a box or a copy).
  struct Clip {
    SurfacePtr mask;
    SurfacePtr below;
    uint64_t path = 0;
  };

  // The last copy of the pointer destroys the surface, which lets clip entries share a mask
  // freely.
  static SurfacePtr wrap(cairo_surface_t* s) { return SurfacePtr(s, cairo_surface_destroy); }

  bool make_layer(CompositeMode mode) {
    const uint64_t size = uint64_t(w_) * h_ * 4;
    // A layer takes four bytes a pixel and a mask one, so at 100 by 100 they cost 40000 and 10000
    // bytes. The sum is done in 64 bits and checked before cairo allocates.
    if (layer_bytes_ + mask_bytes_ + size > kMaxLayerBytes) return false;
    SurfacePtr s = wrap(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(w_), int(h_)));
    // cairo reports a failed creation through the surface's status, never by a null pointer.
    if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return false;
    layer_bytes_ += size;
    layers_.push_back({std::move(s), mode});
    return true;
  }

  // A new clip mask: the coverage the path builder adds, intersected with the top clip.
  template <class BuildPath>
  void push_mask(uint64_t path, BuildPath&& build) {
    const uint64_t size = uint64_t(w_) * h_;
    if (layer_bytes_ + mask_bytes_ + size > kMaxLayerBytes) {
      // The clip callbacks return nothing to the walk, so the failure is only recorded. The copied
      // entry keeps the stack balanced until rasterize_color sees refused().
      refused_ = true;
      return clips_.push_back(clips_.back());
    }
    SurfacePtr mask = wrap(cairo_image_surface_create(CAIRO_FORMAT_A8, int(w_), int(h_)));
    cairo_t* cr = cairo_create(mask.get());
    build(cr);
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    // Under a singular matrix nothing is filled and the mask stays zero, which hides everything
    // drawn through it.
    if (usable(m)) {
      cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
      cairo_fill(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(mask.get());
    const SurfacePtr below = clips_.back().mask;
    if (below) {
      cairo_surface_flush(below.get());
      uint8_t* a = cairo_image_surface_get_data(mask.get());
      const uint8_t* b = cairo_image_surface_get_data(below.get());
      const size_t n = size_t(cairo_image_surface_get_stride(mask.get())) * h_;
      // Coverages multiply: 255 leaves the other value as it is, and 128 with 128 gives 16384 /
      // 255 = 64. Both masks share format and width, hence also stride, so the padding can be run
      // through as well.
      for (size_t i = 0; i < n; ++i) a[i] = uint8_t(a[i] * b[i] / 255);
      // cairo must be told that the pixels were changed behind its back.
      cairo_surface_mark_dirty(mask.get());
    }
    // Accounted for as long as the painter lives: copies on the stack share it.
    mask_bytes_ += size;
    clips_.push_back({std::move(mask), below, path});
  }

  void fill_solid(Rgba8 c) { fill_current(cairo_pattern_create_rgba(c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0)); }

  // Takes the pattern; the gradient's geometry is in font units under the top transform.
  void fill_current(cairo_pattern_t* pattern) {
    // Owns the pattern on every path, the early return included. Two matrices are in play: shader
    // places the gradient, path places the outline, and they differ when a transform was pushed
    // after outline_glyph.
    const cairo_matrix_t shader = transforms_.back(), path = path_transform_;
    if (!current_ || layers_.empty() || !usable(shader) || !usable(path)) return cairo_pattern_destroy(pattern);
    // The clip made from this very outline would count its edge coverage twice; the outline
    // brings its own, so the clip below it is the one that applies.
    SurfacePtr mask;
    // An edge pixel half covered by the outline would otherwise come out at 0.5 * 0.5 = 0.25.
    if (!clips_.empty()) mask = clips_.back().path == path_id_ ? clips_.back().below : clips_.back().mask;
    cairo_t* cr = cairo_create(layers_.back().surface.get());
    // With a mask, the fill goes to a temporary group first, and the group is then painted once
    // through the mask.
    if (mask) cairo_push_group(cr);
    cairo_set_matrix(cr, &shader);
    // cairo ties a source to the matrix in force when it is set, so the matrix change below moves
    // only the outline and not the gradient.
    cairo_set_source(cr, pattern);
    cairo_set_matrix(cr, &path);
    add_outline(cr, *current_);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_fill(cr);
    if (mask) {
      cairo_identity_matrix(cr);
      cairo_pop_group_to_source(cr);
      cairo_mask_surface(cr, mask.get(), 0, 0);
    }
    cairo_destroy(cr);
    cairo_pattern_destroy(pattern);
  }

  uint32_t w_, h_;
  const std::vector<std::string>& glyphs_;
  uint64_t layer_bytes_ = 0;
  uint64_t mask_bytes_ = 0;
  bool refused_ = false;
  // layers_, transforms_ and clips_ are separate stacks, but each open layer also owns one clip
  // entry.
  std::vector<Layer> layers_;
  std::vector<cairo_matrix_t> transforms_;
  std::vector<Clip> clips_;
  std::optional<Outline> current_;
  uint64_t path_id_ = 0;
  cairo_matrix_t path_transform_{};
};

// s is pixels per font unit, and w and h are the bitmap size with margins. left and top place the
// bitmap's top left corner relative to the glyph origin, with top counted upwards.
struct Fit {
  float s;
  uint32_t w, h;
  int32_t left, top;
};

// Scales the box to the em size that fits the smaller side, shrunk further when the ink would
// not fit, with a pixel of margin all round.
std::optional<Fit> fit(int32_t x_min, int32_t y_min, int32_t x_max, int32_t y_max, uint16_t upem, uint16_t width,
                       uint16_t height) {
  // Subtracted in 64 bits, since two extreme int32 corners could overflow.
  const int64_t bw = int64_t(x_max) - x_min, bh = int64_t(y_max) - y_min;
  if (bw < 1 || bh < 1) return std::nullopt;
  // With 1024 units per em, a 32 by 32 target and a box from (0,-256) to (512,768), the three
  // ratios are 1/32, 1/16 and 1/32, so s is 1/32. The bitmap is then 16 + 2 by 32 + 2 pixels, with
  // left -1 and top 25. The margin is added after scaling, so the result can be larger than the
  // target.
  const float s = std::min({float(std::min(width, height)) / float(upem), float(width) / float(bw),
                            float(height) / float(bh)});
  const double w = std::max(std::ceil(double(s * float(bw))) + 2, 1.0);
  const double h = std::max(std::ceil(double(s * float(bh))) + 2, 1.0);
  if (w > kMaxBitmapSide || h > kMaxBitmapSide) return std::nullopt;
  return Fit{s, uint32_t(w), uint32_t(h), int32_t(std::floor(s * float(x_min) - 1)),
             int32_t(std::ceil(s * float(y_max) + 1))};
}

std::optional<RasterizedPayload> rasterize_glyf(const Payload& payload, uint16_t upem, uint16_t width,
                                                uint16_t height) {
  auto o = decode_glyf(bytes(payload.glyf));
  if (!o || o->contours.empty()) return std::nullopt;
  auto f = fit(o->x_min, o->y_min, o->x_max, o->y_max, upem, width, height);
  if (!f) return std::nullopt;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, int(f->w), int(f->h));
  cairo_t* cr = cairo_create(s);
  // Flips y and puts the box's left and top edges one pixel in. At s = 1/32 with y_max 768, the
  // top lands on row 25 - 24 = 1, and y_min -256 lands on 25 + 8 = 33 of 34 rows.
  const cairo_matrix_t m{f->s, 0, 0, -f->s, 1 - f->s * float(o->x_min), f->s * float(o->y_max) + 1};
  cairo_set_matrix(cr, &m);
  add_outline(cr, *o);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  RasterizedPayload out;
  out.width = uint16_t(f->w);
  out.height = uint16_t(f->h);
  out.left = f->left;
  out.top = f->top;
  out.pixels.resize(size_t(f->w) * f->h);
  const uint8_t* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  // A8 rows are padded by cairo, while the payload is packed at one byte a pixel.
  for (uint32_t y = 0; y < f->h; ++y) std::memcpy(&out.pixels[size_t(y) * f->w], data + size_t(y) * stride, f->w);
  cairo_surface_destroy(s);
  return out;
}

// Declares no palette, so a payload without a CPAL table of its own is refused.
constexpr uint8_t kEmptyCpal[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12};

std::optional<RasterizedPayload> rasterize_color(const Payload& payload, uint16_t upem, uint16_t width,
                                                 uint16_t height, Rgba8 foreground) {
  const std::span<const uint8_t> cpal_bytes =
      payload.cpal.empty() ? std::span<const uint8_t>(kEmptyCpal) : bytes(payload.cpal);
  const auto cpal = colr::Cpal::parse(cpal_bytes);
  // Without a palette table that parses, the COLR data is not even read, and the glyph is refused.
  const auto colr = cpal ? colr::Colr::parse(bytes(payload.colr)) : std::nullopt;
  if (!colr) return std::nullopt;

  // The first base glyph listed, or else the first listed that has an outline record.
  const auto& glyphs = payload.glyphs;
  // Version 1 records take precedence; the version 0 list serves older tables and those whose
  // version 1 list is empty.
  std::vector<uint16_t> bases = colr->version() >= 1 ? colr->base_glyphs_v1() : std::vector<uint16_t>{};
  if (bases.empty()) bases = colr->base_glyphs_v0();
  if (bases.empty()) return std::nullopt;
  auto usable_glyph = [&](uint16_t g) { return g < glyphs.size() && !glyphs[g].empty(); };
  uint16_t base = bases.front();
  if (!usable_glyph(base)) {
    auto it = std::find_if(bases.begin() + 1, bases.end(), usable_glyph);
    // If no listed glyph has an outline record the first stays chosen, and it can then only be
    // drawn when the table gives it a clip box.
    if (it != bases.end()) base = *it;
  }

  int32_t x0, y0, x1, y1;
  if (auto clip = colr->clip_box(base)) {
    // Rounded outwards so that no ink is cut off: 10.2 to 20.6 becomes 10 to 21.
    x0 = int32_t(std::floor(clip->x_min)), y0 = int32_t(std::floor(clip->y_min));
    x1 = int32_t(std::ceil(clip->x_max)), y1 = int32_t(std::ceil(clip->y_max));
  } else {
    // Without a clip box the bounds come from the glyf header, whose four corners end at byte 10.
    if (base >= glyphs.size() || glyphs[base].size() < 10) return std::nullopt;
    const auto rec = bytes(glyphs[base]);
    // The cast to int16_t restores the sign: 0xFF38 reads as 65336 and becomes -200.
    x0 = int16_t(be16(rec, 2)), y0 = int16_t(be16(rec, 4)), x1 = int16_t(be16(rec, 6)), y1 = int16_t(be16(rec, 8));
  }
  auto f = fit(x0, y0, x1, y1, upem, width, height);
  if (!f) return std::nullopt;

  const cairo_matrix_t base_transform{f->s, 0, 0, -f->s, 1 - f->s * float(x0), f->s * float(y1) + 1};
  ColorRaster raster(f->w, f->h, base_transform, glyphs);
  // Checked before the walk for a missing bottom layer, and again after it because a refused clip
  // mask does not stop the walk.
  if (raster.refused() || !colr->walk(base, *cpal, foreground, raster) || raster.refused()) return std::nullopt;
  auto rgba = raster.take_rgba();
  if (!rgba) return std::nullopt;
  RasterizedPayload out;
  out.pixels = std::move(*rgba);
  out.width = uint16_t(f->w);
  out.height = uint16_t(f->h);
  out.left = f->left;
  out.top = f->top;
  out.is_color = true;
  return out;
}

}  // namespace

// Hinting instructions are skipped, and any decoding error becomes nullopt without its reason.
std::optional<Outline> decode_glyf(std::span<const uint8_t> record) {
  auto r = glyf_decode::decode(record, glyf_decode::Instructions::Skip);
  if (auto* o = std::get_if<Outline>(&r)) return std::move(*o);
  return std::nullopt;
}

std::vector<FloatStop> collect_stops(const std::vector<colr::ColorStop>& stops) {
  std::vector<FloatStop> out;
  out.reserve(stops.size());
  for (const auto& s : stops)
    out.push_back({s.offset, s.color.r / 255.0f, s.color.g / 255.0f, s.color.b / 255.0f, s.color.a / 255.0f});
  // Stable, so stops sharing an offset keep their listed order; that order decides which colour
  // lies on which side of a hard edge.
  std::stable_sort(out.begin(), out.end(), [](const FloatStop& a, const FloatStop& b) { return a.offset < b.offset; });
  return out;
}

// Shifts whole words rather than reading bytes, so the result does not depend on the machine's
// byte order: 0x80402010 becomes 40 20 10 80. The colours stay premultiplied by alpha, as cairo
// stores them.
std::vector<uint8_t> pixmap_to_rgba(std::span<const uint32_t> pixels) {
  std::vector<uint8_t> out(pixels.size() * 4);
  for (size_t i = 0; i < pixels.size(); ++i) {
    const uint32_t p = pixels[i];
    out[i * 4 + 0] = uint8_t(p >> 16);
    out[i * 4 + 1] = uint8_t(p >> 8);
    out[i * 4 + 2] = uint8_t(p);
    out[i * 4 + 3] = uint8_t(p >> 24);
  }
  return out;
}

std::optional<RasterizedPayload> rasterize_payload(const Payload& payload, uint16_t units_per_em, uint16_t width,
                                                   uint16_t height, Rgba8 foreground) {
  // fit divides by the em size, and a zero side would scale the glyph to nothing. Any format other
  // than glyf is handled as COLR, and foreground matters only there.
  if (units_per_em == 0 || width == 0 || height == 0) return std::nullopt;
  if (payload.format == Payload::Format::glyf) return rasterize_glyf(payload, units_per_em, width, height);
  return rasterize_color(payload, units_per_em, width, height, foreground);
}

}  // namespace kel::color_glyph
