/*
 * Walks the paint graph of one colour glyph in an OpenType COLR table and turns it into calls on a
 * Painter, with colours looked up in CPAL. Colr::walk builds a fresh Walk, which looks for a
 * version 1 paint, falls back to version 0 layers, and recurses through child offsets. The whole
 * walk shares one Reader whose bad flag stays set once raised and turns later reads into zeros, so
 * several fields can be read and tested together. Failure travels up as false, while pushes
 * already made on the Painter are still popped.
 */
#include "renderer/colr_walker.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kel::colr {

namespace {

// Big-endian reads that fail softly: out of range gives 0 and marks the reader bad.
struct Reader {
  std::span<const uint8_t> data;
  bool bad = false;

  // The flag is sticky: after one failed check even a read inside the table is refused. Offsets
  // are 64-bit so that a 32-bit offset plus a count times a record size cannot wrap before the
  // comparison.
  bool has(uint64_t at, uint64_t n) {
    if (at + n > data.size()) bad = true;
    return !bad;
  }
  uint8_t u8(uint64_t at) { return has(at, 1) ? data[at] : 0; }
  uint16_t u16(uint64_t at) { return has(at, 2) ? uint16_t(data[at] << 8 | data[at + 1]) : 0; }
  int16_t i16(uint64_t at) { return int16_t(u16(at)); }
  uint32_t u24(uint64_t at) { return has(at, 3) ? uint32_t(data[at] << 16 | data[at + 1] << 8 | data[at + 2]) : 0; }
  uint32_t u32(uint64_t at) {
    return has(at, 4) ? uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 | uint32_t(data[at + 2]) << 8 | data[at + 3]
                      : 0;
  }
  float f2dot14(uint64_t at) { return float(i16(at)) / 16384.0f; }
  float fixed(uint64_t at) { return float(int32_t(u32(at))) / 65536.0f; }
};

constexpr uint16_t kForeground = 0xFFFF;

std::optional<ClipBox> find_clip_box(std::span<const uint8_t> table, uint16_t glyph) {
  // A reader of its own, so a broken clip list only means no clip box and does not mark the walk's
  // reader bad.
  Reader q{table};
  if (table.size() < 34 || q.u16(0) < 1) return std::nullopt;
  const uint64_t list = q.u32(22);
  if (q.bad || list == 0 || q.u8(list) != 1) return std::nullopt;
  const uint32_t count = q.u32(list + 1);
  if (q.bad || !q.has(list + 5, uint64_t(count) * 7)) return std::nullopt;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t clip = list + 5 + uint64_t(i) * 7;
    // Both ends of the range are inclusive, and the first matching record wins.
    if (glyph < q.u16(clip) || glyph > q.u16(clip + 2)) continue;
    const uint64_t box = list + q.u24(clip + 4);
    const uint8_t format = q.u8(box);
    if (format != 1 && format != 2) return std::nullopt;
    const ClipBox b{float(q.i16(box + 1)), float(q.i16(box + 3)), float(q.i16(box + 5)), float(q.i16(box + 7))};
    if (q.bad) return std::nullopt;
    return b;
  }
  return std::nullopt;
}

Transform multiply_translate(float dx, float dy) { return {1, 0, 0, 1, dx, dy}; }

struct Walk {
  Reader r;
  const Cpal& cpal;
  Rgba8 foreground;
  Painter& painter;
  uint32_t visits = 0;
  std::vector<uint32_t> active;  // paint tables on the current path, to refuse cycles

  // A stored alpha can lie outside 0..1, hence the clamp. An entry alpha of 255 scaled by 0.5
  // gives 127.5, rounded to 128. An index outside the palette gives nothing, and the callers then
  // fail the walk.
  std::optional<Rgba8> color(uint16_t index, float alpha) {
    std::optional<Rgba8> c = index == kForeground ? std::optional<Rgba8>(foreground) : cpal.color(index);
    if (!c) return std::nullopt;
    const float a = std::isfinite(alpha) ? std::clamp(alpha, 0.0f, 1.0f) : 0.0f;
    c->a = uint8_t(std::lround(float(c->a) * a));
    return c;
  }

  bool color_line(uint64_t at, bool var, Paint& p) {
    const uint8_t extend = r.u8(at);
    p.extend = extend <= 2 ? Extend(extend) : Extend::pad;
    const uint16_t n = r.u16(at + 1);
    // A variable stop has four more bytes of variation index after the same three fields; they are
    // stepped over and the default values used.
    const uint32_t size = var ? 10 : 6;
    // Comes before the reserve, so the memory asked for is bounded by the bytes present in the
    // table.
    if (!r.has(at + 3, uint64_t(n) * size)) return false;
    p.stops.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
      const uint64_t s = at + 3 + uint64_t(i) * size;
      auto c = color(r.u16(s + 2), r.f2dot14(s + 4));
      if (!c) return false;
      p.stops.push_back({r.f2dot14(s), *c});
    }
    return !r.bad;
  }

  // A gradient's colour line sits at the Offset24 right after its format byte.
  bool gradient(Paint& p, uint64_t at, bool var) {
    if (r.bad || !color_line(at + r.u24(at + 1), var, p)) return false;
    painter.paint(p);
    return true;
  }

  // A child paint whose Offset24 sits at `field` of the paint at `at`.
  bool child(uint64_t at, uint64_t field, uint32_t depth) {
    const uint32_t off = r.u24(at + field);
    // Offsets count from the start of the parent paint, so zero would lead back to the parent; it
    // is taken as a missing child.
    if (r.bad || off == 0) return false;
    return paint(at + off, depth + 1);
  }

  bool transformed(const Transform& t, uint64_t at, uint32_t depth) {
    painter.push_transform(t);
    const bool ok = child(at, 1, depth);
    painter.pop_transform();
    return ok;
  }

  // Scaling by 2 about (100, 50) gives a translation of (100 - 200, 50 - 100) = (-100, -50); the
  // centre then maps to (200 - 100, 100 - 50), which is itself.
  bool around(float cx, float cy, Transform t, uint64_t at, uint32_t depth) {
    // Translate the centre to the origin, apply, translate back: T(c) . t . T(-c).
    const Transform m{t.a, t.b, t.c, t.d, cx - (t.a * cx + t.c * cy), cy - (t.b * cx + t.d * cy)};
    return transformed(m, at, depth);
  }

  bool colr_layers(uint64_t at, uint32_t depth) {
    const uint8_t n = r.u8(at + 1);
    const uint32_t first = r.u32(at + 2);
    const uint64_t list = r.u32(18);
    if (r.bad || list == 0) return false;
    const uint32_t count = r.u32(list);
    // Summed in 64 bits, since a first layer near the 32-bit limit would otherwise wrap and pass.
    // It also keeps first + i below count in the loop.
    if (r.bad || uint64_t(first) + n > count) return false;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t off = r.u32(list + 4 + uint64_t(first + i) * 4);
      if (r.bad || off == 0 || !paint(uint64_t(list) + off, depth + 1)) return false;
    }
    return true;
  }

  // The only way into paint_table. An offset stays in active just while its subtree is painted, so
  // two branches may share a paint but none may contain itself. The visit count is not taken back
  // on return, so a shared subtree is charged each time it is entered.
  bool paint(uint64_t at, uint32_t depth) {
    if (depth > kMaxPaintDepth || ++visits > kMaxPaintVisits) return false;
    if (!r.has(at, 1)) return false;
    if (std::find(active.begin(), active.end(), uint32_t(at)) != active.end()) return false;
    active.push_back(uint32_t(at));
    const bool ok = paint_table(at, depth) && !r.bad;
    active.pop_back();
    return ok;
  }

  bool paint_table(uint64_t at, uint32_t depth) {
    const uint8_t format = r.u8(at);
    // Apart from 10, 11 and 32, the formats from 2 up come in pairs, static and variable, with the
    // same leading fields. They share cases and no variation is applied; only gradients need the
    // flag, for the size of their stops.
    const bool var = format % 2 == 1 && format >= 3 && format != 11;
    switch (format) {
      case 1: return colr_layers(at, depth);
      case 2:
      case 3: {
        auto c = color(r.u16(at + 1), r.f2dot14(at + 3));
        if (!c || r.bad) return false;
        Paint p;
        p.color = *c;
        painter.paint(p);
        return true;
      }
      case 4:
      case 5: {
        Paint p;
        p.kind = Paint::Kind::linear;
        p.x0 = r.i16(at + 4), p.y0 = r.i16(at + 6), p.x1 = r.i16(at + 8), p.y1 = r.i16(at + 10);
        p.x2 = r.i16(at + 12), p.y2 = r.i16(at + 14);
        return gradient(p, at, var);
      }
      case 6:
      case 7: {
        Paint p;
        p.kind = Paint::Kind::radial;
        p.x0 = r.i16(at + 4), p.y0 = r.i16(at + 6), p.r0 = r.u16(at + 8);
        p.x1 = r.i16(at + 10), p.y1 = r.i16(at + 12), p.r1 = r.u16(at + 14);
        return gradient(p, at, var);
      }
      case 8:
      case 9: {
        Paint p;
        p.kind = Paint::Kind::sweep;
        p.x0 = r.i16(at + 4), p.y0 = r.i16(at + 6);
        p.start_angle = r.f2dot14(at + 8), p.end_angle = r.f2dot14(at + 10);
        return gradient(p, at, var);
      }
      case 10: {
        const uint16_t glyph = r.u16(at + 4);
        if (r.bad) return false;
        painter.outline_glyph(glyph);
        painter.push_clip();
        const bool ok = child(at, 1, depth);
        painter.pop_clip();
        return ok;
      }
      // The current paint is still in active, so a glyph that reaches itself through its own paint
      // is refused when that paint is entered again.
      case 11: return colr_glyph(r.u16(at + 1), depth);
      case 12:
      case 13: {
        const uint64_t t = at + r.u24(at + 4);
        const Transform m{r.fixed(t), r.fixed(t + 4), r.fixed(t + 8), r.fixed(t + 12), r.fixed(t + 16), r.fixed(t + 20)};
        return !r.bad && transformed(m, at, depth);
      }
      case 14:
      case 15: return transformed(multiply_translate(r.i16(at + 4), r.i16(at + 6)), at, depth);
      case 16:
      case 17: return transformed({r.f2dot14(at + 4), 0, 0, r.f2dot14(at + 6), 0, 0}, at, depth);
      case 18:
      case 19:
        return around(r.i16(at + 8), r.i16(at + 10), {r.f2dot14(at + 4), 0, 0, r.f2dot14(at + 6), 0, 0}, at, depth);
      case 20:
      case 21: {
        const float s = r.f2dot14(at + 4);
        return transformed({s, 0, 0, s, 0, 0}, at, depth);
      }
      case 22:
      case 23: {
        const float s = r.f2dot14(at + 4);
        return around(r.i16(at + 6), r.i16(at + 8), {s, 0, 0, s, 0, 0}, at, depth);
      }
      case 24:
      case 25:
      case 26:
      case 27: {
        // Counter-clockwise, in half turns.
        const float angle = r.f2dot14(at + 4) * std::numbers::pi_v<float>;
        // A stored 0.5 is a quarter turn: the cosine is about 0 and the sine 1, so (1, 0) goes to
        // (0, 1).
        const Transform rot{std::cos(angle), std::sin(angle), -std::sin(angle), std::cos(angle), 0, 0};
        if (format <= 25) return transformed(rot, at, depth);
        return around(r.i16(at + 6), r.i16(at + 8), rot, at, depth);
      }
      case 28:
      case 29:
      case 30:
      case 31: {
        // A positive x skew leans the glyph counter-clockwise, to the left.
        const float kx = -std::tan(r.f2dot14(at + 4) * std::numbers::pi_v<float>);
        const float ky = std::tan(r.f2dot14(at + 6) * std::numbers::pi_v<float>);
        // With an x angle of 0.25, 45 degrees, kx is -1 and the point (0, 100) moves to (-100,
        // 100).
        const Transform skew{1, ky, kx, 1, 0, 0};
        if (format <= 29) return transformed(skew, at, depth);
        return around(r.i16(at + 8), r.i16(at + 10), skew, at, depth);
      }
      case 32: {
        const uint8_t mode = r.u8(at + 4);
        if (r.bad || mode >= kCompositeModeCount) return false;
        // The backdrop on a layer of its own, the source composited onto it.
        if (!painter.push_layer(CompositeMode::source_over)) return false;
        // The backdrop's offset is stored second, at byte 5, but it is painted first so that the
        // source has something to combine with. A layer the Painter refused was not pushed and so
        // is not popped; one that was pushed is popped even when its paint fails.
        bool ok = paint_offset(at, 5, depth);
        if (ok && painter.push_layer(CompositeMode(mode))) {
          ok = paint_offset(at, 1, depth);
          painter.pop_layer();
        } else {
          ok = false;
        }
        painter.pop_layer();
        return ok;
      }
      default: return false;
    }
  }

  bool paint_offset(uint64_t at, uint64_t field, uint32_t depth) { return child(at, field, depth); }

  // The paint of a base glyph from the version 1 list, or its version 0 layers.
  bool colr_glyph(uint16_t glyph, uint32_t depth) {
    if (r.bad || depth > kMaxPaintDepth) return false;
    // A version 1 record wins, and if its paint fails the version 0 layers are not tried. A glyph
    // found in neither list fails the walk.
    if (auto paint_at = v1_paint(glyph)) {
      // Clipped by its clip box, as a glyph painted from the list is.
      const std::optional<ClipBox> clip = find_clip_box(r.data, glyph);
      if (clip) painter.push_clip_box(*clip);
      const bool ok = paint(*paint_at, depth + 1);
      if (clip) painter.pop_clip();
      return ok;
    }
    return v0_layers(glyph);
  }

  std::optional<uint64_t> v1_paint(uint16_t glyph) {
    // The size is tested before any read, so a short version 0 table leaves the reader good for
    // v0_layers.
    if (r.data.size() < 34 || r.u16(0) < 1) return std::nullopt;
    const uint64_t list = r.u32(14);
    if (r.bad || list == 0) return std::nullopt;
    const uint32_t count = r.u32(list);
    if (r.bad || !r.has(list + 4, uint64_t(count) * 6)) return std::nullopt;
    // Records are sorted by glyph id.
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      const uint16_t g = r.u16(list + 4 + uint64_t(mid) * 6);
      if (g == glyph) return uint64_t(list) + r.u32(list + 4 + uint64_t(mid) * 6 + 2);
      if (g < glyph) lo = mid + 1;
      else hi = mid;
    }
    return std::nullopt;
  }

  bool v0_layers(uint16_t glyph) {
    const uint16_t count = r.u16(2);
    const uint32_t records = r.u32(4), layers = r.u32(8);
    const uint16_t layer_count = r.u16(12);
    if (r.bad || !r.has(records, uint64_t(count) * 6)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t rec = records + uint64_t(i) * 6;
      if (r.u16(rec) != glyph) continue;
      const uint16_t first = r.u16(rec + 2), n = r.u16(rec + 4);
      if (uint32_t(first) + n > layer_count || !r.has(layers + uint64_t(first) * 4, uint64_t(n) * 4)) return false;
      for (uint32_t k = 0; k < n; ++k) {
        const uint64_t layer = layers + uint64_t(first + k) * 4;
        auto c = color(r.u16(layer + 2), 1.0f);
        if (!c) return false;
        // No clip is pushed here, unlike format 10: the Painter gets an outline followed directly
        // by a solid paint, so it must handle both sequences.
        painter.outline_glyph(r.u16(layer));
        Paint p;
        p.color = *c;
        painter.paint(p);
      }
      return !r.bad;
    }
    return false;
  }

};

// Serves both versions, because their base glyph records are both six bytes long with the glyph id
// first. A list that runs past the table gives an empty result, not a partial one.
std::vector<uint16_t> glyph_ids(Reader& r, uint64_t at, uint64_t count) {
  std::vector<uint16_t> out;
  if (!r.has(at, count * 6)) return out;
  out.reserve(size_t(count));
  for (uint64_t i = 0; i < count; ++i) out.push_back(r.u16(at + i * 6));
  return out;
}

}  // namespace

std::optional<Cpal> Cpal::parse(std::span<const uint8_t> table) {
  Reader r{table};
  const uint16_t version = r.u16(0), entries = r.u16(2), palettes = r.u16(4), records = r.u16(6);
  const uint32_t records_offset = r.u32(8);
  if (r.bad || version > 1 || palettes == 0) return std::nullopt;
  // These checks are what lets color() index the table directly later. Only a view is kept, so the
  // table's bytes must outlive the Cpal.
  if (!r.has(12, uint64_t(palettes) * 2) || !r.has(records_offset, uint64_t(records) * 4)) return std::nullopt;
  Cpal c;
  c.table_ = table;
  c.entries_ = entries;
  c.records_ = records;
  c.records_offset_ = records_offset;
  c.first_of_palette0_ = r.u16(12);
  return c;
}

std::optional<Rgba8> Cpal::color(uint16_t index) const {
  if (index >= entries_) return std::nullopt;
  // If palette 0 starts at record 10, entry 3 is record 13. The entry count bounds the palette,
  // the record count the array it points into.
  const uint32_t record = uint32_t(first_of_palette0_) + index;
  if (record >= records_) return std::nullopt;
  const uint8_t* p = table_.data() + records_offset_ + uint64_t(record) * 4;
  return Rgba8{p[2], p[1], p[0], p[3]};  // stored blue, green, red, alpha
}

std::optional<Colr> Colr::parse(std::span<const uint8_t> table) {
  if (table.size() < 8) return std::nullopt;
  Colr c;
  c.table_ = table;
  c.version_ = uint16_t(table[0] << 8 | table[1]);
  return c;
}

std::vector<uint16_t> Colr::base_glyphs_v1() const {
  Reader r{table_};
  if (table_.size() < 18) return {};
  const uint64_t list = r.u32(14);
  if (list == 0) return {};
  const uint32_t count = r.u32(list);
  if (r.bad) return {};
  return glyph_ids(r, uint64_t(list) + 4, count);
}

std::vector<uint16_t> Colr::base_glyphs_v0() const {
  Reader r{table_};
  const uint16_t count = r.u16(2);
  const uint32_t records = r.u32(4);
  if (r.bad || count == 0) return {};
  return glyph_ids(r, records, count);
}

std::optional<ClipBox> Colr::clip_box(uint16_t glyph_id) const { return find_clip_box(table_, glyph_id); }

bool Colr::walk(uint16_t glyph_id, const Cpal& cpal, Rgba8 foreground, Painter& painter) const {
  // The visit count and active path start afresh, so the budget applies to one glyph. When this
  // returns false the Painter may already have received calls, and what it drew is incomplete.
  Walk w{Reader{table_}, cpal, foreground, painter, 0, {}};
  return w.colr_glyph(glyph_id, 0) && !w.r.bad;
}

}  // namespace kel::colr
