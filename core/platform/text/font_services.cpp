/*
 * Finds, shapes and draws fonts with fontconfig, HarfBuzz and FreeType. Family queries list faces
 * through fontconfig and rank them with the scores of font_score, while fallback queries walk a
 * list sorted by fontconfig. Shaping works in units independent of size, which a cache in the font
 * object may keep, and is scaled to pixels at the end. Drawing tries the installed colour painter,
 * then a bitmap strike, then the outline, and holds the FreeType lock for the last two. The state
 * shared here is the painter, under its own mutex, and one shaping buffer per thread.
 */
#include "platform/text/font_services.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_BBOX_H
#include FT_BITMAP_H
#include FT_OUTLINE_H
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "platform/text/font_object.hpp"
#include "platform/text/font_score.hpp"
#include "support/log.hpp"
#include "unicode/emoji.hpp"

namespace kel::text {

namespace {

// Synthetic italic: a horizontal shear of about 15 degrees.
constexpr double kItalicShear = 0.267949;

// Each entry point that queries fontconfig calls this first; call_once makes threads that arrive
// together wait until the one initialisation is done.
void fontconfig_init() {
  static std::once_flag once;
  std::call_once(once, [] { FcInit(); });
}

struct PatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
// Destroying a set also destroys the patterns in it, so pointers taken from `fonts` are valid only
// while the FontSetPtr lives.
struct FontSetDeleter {
  void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};
using PatternPtr = std::unique_ptr<FcPattern, PatternDeleter>;
using FontSetPtr = std::unique_ptr<FcFontSet, FontSetDeleter>;

// The string fontconfig hands out belongs to the pattern, so it is copied into the location. A
// pattern without a file gives none; one without an index counts as face 0.
std::optional<FontLocation> location_of(FcPattern* font) {
  FcChar8* file = nullptr;
  if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file) return std::nullopt;
  int index = 0;
  FcPatternGetInteger(font, FC_INDEX, 0, &index);
  return FontLocation{reinterpret_cast<const char*>(file), uint32_t(index)};
}

float clamp_size(float size) {
  // The comparison is negated because every comparison with NaN is false: `size <= 0` would let
  // NaN through.
  if (!(size > 0)) return 0;  // also NaN
  if (size > kMaxFontSizePx) {
    static std::atomic<bool> warned{false};
    // exchange returns the old value, so one thread at most sees false and the warning is logged
    // once per run, however many glyphs are asked for at that size.
    if (!warned.exchange(true)) log::warn("Font size {} px clamped to {} px", size, kMaxFontSizePx);
    return kMaxFontSizePx;
  }
  return size;
}

FontSetPtr list_faces(const std::string& family, bool bold, bool italic, const std::optional<std::string>& style,
                      bool with_traits) {
  PatternPtr pattern(FcPatternCreate());
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  // A style name replaces the traits: with one given, bold and italic do not narrow the query,
  // though find_font_path still scores by them.
  if (style) {
    FcPatternAddString(pattern.get(), FC_STYLE, reinterpret_cast<const FcChar8*>(style->c_str()));
  } else if (with_traits) {
    if (bold) FcPatternAddInteger(pattern.get(), FC_WEIGHT, FC_WEIGHT_BOLD);
    if (italic) FcPatternAddInteger(pattern.get(), FC_SLANT, FC_SLANT_ITALIC);
  }
  // The patterns that come back carry only the properties named here, so whatever location_of,
  // facts_of or first_string reads must be in this list.
  FcObjectSet* objects =
      FcObjectSetBuild(FC_FILE, FC_INDEX, FC_STYLE, FC_SLANT, FC_WEIGHT, FC_SPACING, FC_VARIABLE, nullptr);
  FontSetPtr set(FcFontList(nullptr, pattern.get(), objects));
  FcObjectSetDestroy(objects);
  return set;
}

// `pattern` is borrowed from the font set the candidate was found in, so that set must outlive the
// candidate.
struct Candidate {
  FontLocation location;
  FcPattern* pattern;
};

std::vector<Candidate> unique_candidates(FcFontSet* set) {
  std::vector<Candidate> out;
  if (!set) return out;
  for (int i = 0; i < set->nfont; ++i) {
    auto location = location_of(set->fonts[i]);
    if (!location) continue;
    // A face is known by path and index together: two instances of one variable font stay apart,
    // while a face listed twice keeps its first entry and its place in the order.
    bool seen = std::any_of(out.begin(), out.end(), [&](const Candidate& c) { return c.location == *location; });
    if (!seen) out.push_back({*location, set->fonts[i]});
  }
  return out;
}

std::optional<std::string> first_string(FcPattern* pattern, const char* object) {
  FcChar8* value = nullptr;
  if (FcPatternGetString(pattern, object, 0, &value) != FcResultMatch || !value) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(value));
}

// The query of find_font_path: by style name once; by traits, then by family alone when that
// finds nothing.
FontSetPtr query(const std::string& family, bool bold, bool italic, const std::optional<std::string>& style) {
  fontconfig_init();
  FontSetPtr set = list_faces(family, bold, italic, style, true);
  // A family with no bold face finds nothing when bold is asked for; the second query then returns
  // its other faces, and scoring picks the nearest. An unknown style name gets no second try.
  if (!style && (bold || italic) && (!set || set->nfont == 0)) set = list_faces(family, bold, italic, style, false);
  return set;
}

// Gathers what score_candidate needs. The table spans in the result borrow the face's bytes, so
// the facts must be used while `face` is alive.
CandidateFacts facts_of(const Candidate& candidate, const FontHandle& face) {
  CandidateFacts facts;
  // These defaults stay in place when the pattern has no such property or holds it in another
  // form, such as a weight range.
  int slant = FC_SLANT_ROMAN, weight = FC_WEIGHT_REGULAR, spacing = FC_PROPORTIONAL;
  FcPatternGetInteger(candidate.pattern, FC_SLANT, 0, &slant);
  FcPatternGetInteger(candidate.pattern, FC_WEIGHT, 0, &weight);
  FcPatternGetInteger(candidate.pattern, FC_SPACING, 0, &spacing);
  facts.trait_italic = slant != FC_SLANT_ROMAN;
  facts.trait_bold = weight >= FC_WEIGHT_BOLD;
  facts.trait_monospace = spacing == FC_MONO;
  facts.style_name = first_string(candidate.pattern, FC_STYLE).value_or("");
  // A face that could not be opened is still described by its pattern, with empty tables and a
  // glyph count of 0.
  if (!face) return facts;
  facts.head = face.table(tag_of("head"));
  facts.os2 = face.table(tag_of("OS/2"));
  facts.glyph_count = face.glyph_count();
  // The high bits hold the instance plus one, and HarfBuzz counts from 0: index 0x20000 gives 2
  // here and asks for instance 1 below. Zero means no named instance, and `variation` stays
  // absent.
  uint32_t instance = candidate.location.index >> 16;
  if (instance > 0) {
    hb_face_t* hb = face.object().face;
    std::vector<hb_ot_var_axis_info_t> axes(hb_ot_var_get_axis_count(hb));
    unsigned count = unsigned(axes.size());
    hb_ot_var_get_axis_infos(hb, 0, &count, axes.data());
    std::vector<float> coords(axes.size());
    unsigned coord_count = unsigned(coords.size());
    // coord_count goes in as the room available and comes back as the number written; axes beyond
    // it get no value and are skipped in scoring.
    hb_ot_var_named_instance_get_design_coords(hb, instance - 1, &coord_count, coords.data());
    std::vector<AxisValue> values;
    for (size_t i = 0; i < axes.size(); ++i)
      values.push_back({axes[i].tag, i < coord_count ? std::optional<double>(coords[i]) : std::nullopt});
    facts.variation = std::move(values);
  }
  return facts;
}

// The box of a glyph without ink, from its advance and line height. An advance of 8, ascent of 12
// and descent of 3 give 10 by 17 pixels with bottom -3, as glyph_bitmap_box adds two pixels each
// way.
GlyphBox advance_box_source(double advance, double ascent, double descent, double& y) {
  y = -descent;
  GlyphBox box = glyph_bitmap_box(0, y, advance, ascent + descent);
  box.left = -1;
  return box;
}

// The common answer when there is nothing to draw or a step fails; it still tells the caller which
// kind of bitmap was asked for.
RasterizedGlyph empty_glyph(bool color) {
  RasterizedGlyph g;
  g.is_color = color;
  return g;
}

// Places a FreeType bitmap (BGRA or gray) into an R, G, B, A buffer of the glyph's box.
void blit_rgba(const FT_Bitmap& src, int dst_x, int dst_y, RasterizedGlyph& out) {
  for (unsigned row = 0; row < src.rows; ++row) {
    // Parts of the source outside the box are clipped here and in the column loop, so no offset
    // can write beyond `out.data`.
    int y = dst_y + int(row);
    if (y < 0 || y >= int(out.height)) continue;
    const uint8_t* line = src.buffer + ptrdiff_t(row) * src.pitch;
    for (unsigned col = 0; col < src.width; ++col) {
      int x = dst_x + int(col);
      if (x < 0 || x >= int(out.width)) continue;
      uint8_t* px = &out.data[(size_t(y) * out.width + size_t(x)) * 4];
      if (src.pixel_mode == FT_PIXEL_MODE_BGRA) {
        px[0] = line[col * 4 + 2];
        px[1] = line[col * 4 + 1];
        px[2] = line[col * 4 + 0];
        px[3] = line[col * 4 + 3];
      } else if (src.pixel_mode == FT_PIXEL_MODE_GRAY) {
        px[3] = line[col];  // black ink: premultiplied colour stays 0
      }
    }
  }
}

// Area-weighted scaling of a bitmap strike (BGRA, at `ppem`) into the glyph's box.
void resample_strike(const FT_Bitmap& src, int src_left, int src_top, double k, RasterizedGlyph& out, int left,
                     int top) {
  for (uint32_t dy = 0; dy < out.height; ++dy) {
    // Rows count downwards but heights upwards, so the row's edges are taken from `top` and
    // divided by k to reach strike pixels. With k = 0.5 each output pixel covers a 2 by 2 square
    // of the strike.
    double y0 = src_top - (top - double(dy)) / k, y1 = src_top - (top - double(dy) - 1) / k;
    for (uint32_t dx = 0; dx < out.width; ++dx) {
      double x0 = (left + double(dx)) / k - src_left, x1 = (left + double(dx) + 1) / k - src_left;
      // The sum is divided by the whole area of the output pixel, also where it lies partly off
      // the strike, so the uncovered part counts as transparent and edges fade out.
      double acc[4] = {0, 0, 0, 0}, area = (x1 - x0) * (y1 - y0);
      for (int sy = std::max(0, int(std::floor(y0))); sy < std::min(int(src.rows), int(std::ceil(y1))); ++sy) {
        // The height of the overlap between strike row sy and the output pixel, at most 1;
        // multiplied by the overlap in x it is the weight of one strike pixel.
        double wy = std::min(y1, sy + 1.0) - std::max(y0, double(sy));
        const uint8_t* line = src.buffer + ptrdiff_t(sy) * src.pitch;
        for (int sx = std::max(0, int(std::floor(x0))); sx < std::min(int(src.width), int(std::ceil(x1))); ++sx) {
          double w = wy * (std::min(x1, sx + 1.0) - std::max(x0, double(sx)));
          for (int c = 0; c < 4; ++c) acc[c] += w * line[sx * 4 + c];
        }
      }
      uint8_t* px = &out.data[(size_t(dy) * out.width + dx) * 4];
      // B, G, R, A in the strike; R, G, B, A out.
      static constexpr int kOrder[4] = {2, 1, 0, 3};
      for (int c = 0; c < 4; ++c) px[c] = uint8_t(std::clamp(std::lround(acc[kOrder[c]] / area), 0L, 255L));
    }
  }
}

bool allocate(RasterizedGlyph& g, GlyphBox box, bool color) {
  // Checked before anything is set or allocated, so a refused glyph leaves `g` as it was. Callers
  // answer false with an empty glyph.
  if (box.width > kMaxGlyphBitmapSide || box.height > kMaxGlyphBitmapSide) return false;
  g.width = box.width;
  g.height = box.height;
  g.left = box.left;
  // `top` is the height of the bitmap's upper edge above the baseline. The lower edge is one pixel
  // under `bottom`, hence the -1: bottom -3 and height 13 give top 9.
  g.top = box.bottom + int32_t(box.height) - 1;
  g.is_color = color;
  // The zero fill is needed: drawing writes only where there is ink, and the rest must read as
  // transparent.
  g.data.assign(size_t(box.width) * box.height * (color ? 4 : 1), 0);
  return true;
}

// Guards g_painter, which one thread may replace while others draw.
std::mutex g_painter_mutex;
ColorGlyphPainter g_painter;

// Strike index for a bitmap-only face: the smallest at least `size`, else the largest.
int pick_strike(FT_Face face, float size) {
  int best = -1;
  for (int i = 0; i < face->num_fixed_sizes; ++i) {
    double ppem = face->available_sizes[i].y_ppem / 64.0;
    if (best < 0) {
      best = i;
      continue;
    }
    double best_ppem = face->available_sizes[best].y_ppem / 64.0;
    bool fits = ppem >= size, best_fits = best_ppem >= size;
    // A strike that fits beats one that does not; among fitting ones the smaller wins, among the
    // others the larger. Strikes of 20, 40 and 64 give 40 for size 32, and 64 for size 100.
    // Without strikes the result is -1.
    if ((fits && (!best_fits || ppem < best_ppem)) || (!fits && !best_fits && ppem > best_ppem)) best = i;
  }
  return best;
}

// The caller must hold freetype_lock, since selecting a strike and loading a glyph change the
// shared face.
RasterizedGlyph rasterize_strike(const FontHandle& font, FT_Face face, uint16_t glyph, float size) {
  int strike = pick_strike(face, size);
  if (strike < 0 || FT_Select_Size(face, strike) != 0) return empty_glyph(true);
  if (FT_Load_Glyph(face, glyph, FT_LOAD_COLOR) != 0) return empty_glyph(true);
  FT_GlyphSlot slot = face->glyph;
  double ppem = face->available_sizes[strike].y_ppem / 64.0;
  double k = size / ppem;
  const FT_Bitmap& bm = slot->bitmap;
  RasterizedGlyph out;
  // A glyph with no colour picture, such as a space, gets a transparent bitmap as wide as its
  // advance and as high as the line, provided both are positive.
  if (bm.width == 0 || bm.rows == 0 || bm.pixel_mode != FT_PIXEL_MODE_BGRA) {
    FontMetrics m = font_metrics(font, size);
    hb_position_t adv = hb_font_get_glyph_h_advance(font.object().font, glyph);
    double advance = adv * font.object().scale_to_px(size), y = 0;
    if (advance <= 0 || m.ascent + m.descent <= 0) return empty_glyph(true);
    if (!allocate(out, advance_box_source(advance, m.ascent, m.descent, y), true)) return empty_glyph(true);
    return out;
  }
  // bitmap_top is the height of the upper edge, so the rows are subtracted to reach the lower one.
  // Top 50, 64 rows and k = 0.5 put y at -7.
  double x = slot->bitmap_left * k, y = (slot->bitmap_top - int(bm.rows)) * k;
  GlyphBox box = glyph_bitmap_box(x, y, bm.width * k, bm.rows * k);
  if (!allocate(out, box, true)) return empty_glyph(true);
  resample_strike(bm, slot->bitmap_left, slot->bitmap_top, k, out, out.left, out.top);
  return out;
}

}  // namespace

// Rounds an ink rectangle out to whole pixels with room for antialiasing. The bitmap starts one
// pixel left of floor(x) and one below floor(y), although `bottom` itself holds floor(y). For x
// 0.4 and w 7.2, left is -1 and width 10, which covers -1 to 9 around ink from 0.4 to 7.6.
GlyphBox glyph_bitmap_box(double x, double y, double w, double h) {
  GlyphBox box;
  box.left = int32_t(std::floor(x)) - 1;
  box.bottom = int32_t(std::floor(y));
  box.width = uint32_t(std::max(1.0, std::ceil(w) + 2));
  box.height = uint32_t(std::max(1.0, std::ceil(h) + 2));
  return box;
}

// The faces come in fontconfig's order, without scores; find_font_path starts from the same query
// and ranks them.
std::vector<FontCandidate> font_candidates(const std::string& family, bool bold, bool italic,
                                           const std::optional<std::string>& style) {
  FontSetPtr set = query(family, bold, italic, style);
  std::vector<FontCandidate> out;
  for (const Candidate& c : unique_candidates(set.get()))
    out.push_back({c.location, first_string(c.pattern, FC_STYLE).value_or("")});
  return out;
}

std::optional<FontLocation> find_font_path(const std::string& family, bool bold, bool italic,
                                           const std::optional<std::string>& style) {
  FontSetPtr set = query(family, bold, italic, style);
  std::vector<Candidate> candidates = unique_candidates(set.get());
  if (candidates.empty()) return std::nullopt;
  std::vector<std::string> wanted = wanted_style_names(bold, italic, style);
  std::map<std::string, FontHandle> files;  // one mapping per file, for every face in it
  std::vector<FontScore> scores;
  for (const Candidate& c : candidates) {
    auto [it, fresh] = files.try_emplace(c.location.path);
    // Face 0 is opened first, whichever face is wanted, and the result is kept even when it fails,
    // so a broken file is not tried again for each of its faces.
    if (fresh) it->second = FontHandle::from_path(c.location.path, 0);
    FontHandle face;
    if (it->second) {
      face = c.location.index == 0 ? it->second : FontHandle::from_path(c.location.path, c.location.index);
    }
    // Exactly one score is pushed per candidate, also for a face that did not open, so that a
    // position in `scores` is the same position in `candidates`.
    scores.push_back(score_candidate(facts_of(c, face), wanted, bold, italic));
  }
  // The early return for an empty list guarantees a score here, so best_candidate has a value.
  return candidates[*best_candidate(scores)].location;
}

namespace {

thread_local hb_buffer_t* t_buffer = nullptr;

// HarfBuzz buffers cannot be shared between threads, so each thread reuses its own. The pointer is
// good until the same thread asks again, as that clears the contents.
hb_buffer_t* shaping_buffer() {
  if (!t_buffer) t_buffer = hb_buffer_create();
  hb_buffer_clear_contents(t_buffer);
  return t_buffer;
}

// The shaping of the text `fill` adds to an empty buffer.
std::vector<UnitGlyph> shape_units(const FontObject& object, const std::function<void(hb_buffer_t*)>& fill) {
  hb_buffer_t* buffer = shaping_buffer();
  fill(buffer);
  // Direction, script and language are guessed from the text, so this must come after `fill` and
  // before shaping.
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(object.font, buffer, object.hb_features.data(), unsigned(object.hb_features.size()));
  unsigned n = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &n);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, nullptr);
  std::vector<UnitGlyph> glyphs;
  glyphs.reserve(n);
  // HarfBuzz returns right-to-left runs in visual order, which puts a cluster's first character
  // last; the search below therefore goes the other way.
  const bool rtl = HB_DIRECTION_IS_BACKWARD(hb_buffer_get_direction(buffer));
  for (unsigned i = 0; i < n; ++i) {
    // A mark the font lacks would draw its empty box over the letter it belongs to, and take a
    // box's room after it: it is left out. The letter's own box, where the font lacks the letter,
    // stays.
    if (info[i].codepoint == 0 && !glyphs.empty()) {
      unsigned first = i;  // the cluster's first glyph in the text's order
      if (!rtl) {
        while (first > 0 && info[first - 1].cluster == info[i].cluster) --first;
      } else {
        while (first + 1 < n && info[first + 1].cluster == info[i].cluster) ++first;
      }
      // After shaping `codepoint` holds a glyph id, and 0 is the missing-glyph box. If a cluster's
      // letter has glyph 36 and its mark 0, the mark and its advance are dropped; if the letter is
      // 0 too, both are kept.
      if (first != i && info[first].codepoint != 0) continue;
    }
    glyphs.push_back({info[i].codepoint, info[i].cluster, pos[i].x_advance, pos[i].x_offset, pos[i].y_offset});
  }
  return glyphs;
}

// The same from the object's cache, or shaped now and kept.
UnitRun shaped_units(const FontObject& object, std::string_view key, const std::function<void(hb_buffer_t*)>& fill) {
  // The cache is locked for the look-up and again for the insert, not while shaping. Two threads
  // may thus shape the same text at once; the later insert replaces an equal run, and shared
  // ownership keeps both usable.
  if (UnitRun run = object.shapes.find(key)) return run;
  auto glyphs = std::make_shared<const std::vector<UnitGlyph>>(shape_units(object, fill));
  object.shapes.insert(std::string(key), glyphs);
  return glyphs;
}

// Scales a run to pixels and folds the x offsets into the advances. Advances of 100 and 100 with
// offsets 0 and 10 become 110 and 90, still 200 in all. The first glyph alone keeps an x offset,
// as no advance comes before it.
std::vector<ShapedGlyph> collect(const FontObject& object, const std::vector<UnitGlyph>& units, float size) {
  const size_t n = units.size();
  std::vector<ShapedGlyph> out(n);
  if (n == 0) return out;
  // Each glyph's x on the line, as a line layout places it; the advances handed out are the
  // distances between those, so they add up to the line's width.
  int64_t width = 0;
  for (const UnitGlyph& u : units) width += u.x_advance;
  const double k = object.scale_to_px(size);
  int64_t pen_units = 0;
  int64_t x = units[0].x_offset;
  double pen = 0;
  for (size_t i = 0; i < n; ++i) {
    pen_units += units[i].x_advance;
    // The last glyph ends at the run's full width, so its advance takes up whatever the offsets
    // moved.
    int64_t next = i + 1 < n ? pen_units + units[i + 1].x_offset : width;
    ShapedGlyph& g = out[i];
    g.x_offset = float(x * k - pen);
    g.y_offset = float(units[i].y_offset * k);
    g.advance = float((next - x) * k);
    g.cluster = units[i].cluster;
    g.glyph_id = uint16_t(units[i].glyph);
    // The pen is recomputed from the integer sum for each glyph, so rounding errors do not build
    // up along a long line.
    pen = next * k;
    x = next;
  }
  return out;
}

// Cache keys: the encoding, then the text's bytes.
std::string shape_key(char encoding, const void* text, size_t bytes) {
  std::string key;
  key.reserve(bytes + 1);
  key.push_back(encoding);
  key.append(static_cast<const char*>(text), bytes);
  return key;
}

}  // namespace

// The key holds no size, because the cached units do not depend on it: one text drawn at two sizes
// is shaped once. Nor does it name features, since every font object has a cache of its own.
// Clusters are byte offsets into the text.
std::vector<ShapedGlyph> shape_text(const FontHandle& font, std::string_view utf8, float size) {
  if (!font || utf8.empty()) return {};
  const FontObject& object = font.object();
  const UnitRun run = shaped_units(object, shape_key('8', utf8.data(), utf8.size()), [&](hb_buffer_t* buffer) {
    hb_buffer_add_utf8(buffer, utf8.data(), int(utf8.size()), 0, int(utf8.size()));
  });
  return collect(object, *run, clamp_size(size));
}

// Clusters count 16-bit units here, not bytes, so a character outside the basic plane advances
// them by two.
std::vector<ShapedGlyph> shape_text_utf16(const FontHandle& font, std::span<const uint16_t> units, float size) {
  if (!font || units.empty()) return {};
  const FontObject& object = font.object();
  // Its callers keep the runs they shaped: a copy here too would only cost a key, a look-up and
  // an entry for every run of a flood, where the runs are new.
  const std::vector<UnitGlyph> run = shape_units(object, [&](hb_buffer_t* buffer) {
    hb_buffer_add_utf16(buffer, units.data(), int(units.size()), 0, int(units.size()));
  });
  return collect(object, run, clamp_size(size));
}

RasterizedGlyph rasterize_glyph(const FontHandle& font, uint16_t glyph, bool color, bool italic, bool bold,
                                float size) {
  size = clamp_size(size);
  if (!font || size <= 0) return empty_glyph(color);
  const FontObject& object = font.object();
  // COLR version 1 paints gradients and transforms that FreeType here does not draw.
  auto colr = font.table(tag_of("COLR"));
  // The table starts with its version as a big-endian 16-bit number. Version 0 goes on to FreeType
  // below.
  if (color && colr.size() >= 2 && (colr[0] << 8 | colr[1]) >= 1) {
    ColorGlyphPainter painter;
    {
      // The painter is copied under the mutex and called after it is released, so a slow painter
      // holds up no other thread. The call also comes before freetype_lock, which a thread could
      // not take twice.
      std::lock_guard lock(g_painter_mutex);
      painter = g_painter;
    }
    if (painter)
      if (auto painted = painter(font, glyph, italic, size)) return std::move(*painted);
  }

  // Held until the function returns: the glyph slot and its outline belong to the face, and the
  // next load on it overwrites them.
  auto lock = freetype_lock();
  FT_Face face = object.freetype_face();
  if (!face) return empty_glyph(color);
  if (color && !FT_IS_SCALABLE(face) && FT_HAS_FIXED_SIZES(face)) return rasterize_strike(font, face, glyph, size);

  // Sizes are in 1/64 points, and at 72 dpi a point is a pixel: 13.5 px becomes 864.
  if (FT_Set_Char_Size(face, 0, FT_F26Dot6(std::lround(size * 64.0)), 72, 72) != 0) return empty_glyph(color);
  // Matrix entries are 16.16 fixed point. The shear moves a point right in proportion to its
  // height, about 2.7 px at 10 px above the baseline, and leaves the baseline in place.
  FT_Matrix shear{0x10000, FT_Fixed(std::lround(kItalicShear * 0x10000)), 0, 0x10000};
  FT_Set_Transform(face, italic ? &shear : nullptr, nullptr);
  FT_Int32 flags = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | (color ? FT_LOAD_COLOR : 0);
  FT_Error error = FT_Load_Glyph(face, glyph, flags);
  // The transform would stay on the face and slant later glyphs, so it is removed before any
  // return can happen.
  FT_Set_Transform(face, nullptr, nullptr);
  if (error != 0 || face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return empty_glyph(color);
  FT_Outline& outline = face->glyph->outline;

  double x = 0, y = 0, w = 0, h = 0;
  if (outline.n_points > 0) {
    FT_BBox bbox;
    FT_Outline_Get_BBox(&outline, &bbox);
    x = bbox.xMin / 64.0, y = bbox.yMin / 64.0, w = (bbox.xMax - bbox.xMin) / 64.0, h = (bbox.yMax - bbox.yMin) / 64.0;
  }
  // Synthetic bold adds a fourteenth of the size and at least one pixel: 2 px at size 28, 1 px at
  // size 10. Colour glyphs are not thickened.
  const double stroke = std::max(size / 14.0, 1.0);
  if (bold && !color) {
    x -= stroke / 2, y -= stroke / 2, w += stroke, h += stroke;
  }

  RasterizedGlyph out;
  // A glyph without ink is empty in gray, but in colour gets a transparent bitmap of its advance
  // and line height, as in rasterize_strike.
  if (w <= 0 || h <= 0) {
    if (!color) return empty_glyph(false);
    hb_position_t ascender = 0, descender = 0;
    hb_ot_metrics_get_position_with_fallback(object.font, HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER, &ascender);
    hb_ot_metrics_get_position_with_fallback(object.font, HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER, &descender);
    const double k = object.scale_to_px(size);
    double advance = hb_font_get_glyph_h_advance(object.font, glyph) * k;
    double ascent = ascender * k, descent = -descender * k;
    if (advance <= 0 || ascent + descent <= 0) return empty_glyph(true);
    if (!allocate(out, advance_box_source(advance, ascent, descent, y), true)) return empty_glyph(true);
    return out;
  }

  GlyphBox box = glyph_bitmap_box(x, y, w, h);
  if (!allocate(out, box, color)) return empty_glyph(color);
  if (color) {
    // FreeType places its bitmap by its own left and top; subtracting the box's gives the position
    // inside `out`. If rendering fails, the bitmap stays transparent.
    if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0)
      blit_rgba(face->glyph->bitmap, face->glyph->bitmap_left - out.left, out.top - face->glyph->bitmap_top, out);
    return out;
  }
  if (bold) FT_Outline_EmboldenXY(&outline, FT_Pos(std::lround(stroke * 64)), FT_Pos(std::lround(stroke * 64)));
  // The outline's origin goes where the box puts the pen: left of the bitmap by -left, one
  // pixel above its bottom edge below the ink.
  FT_Outline_Translate(&outline, -FT_Pos(out.left) * 64, FT_Pos(1 - box.bottom) * 64);
  FT_Bitmap target;
  FT_Bitmap_Init(&target);
  target.rows = out.height;
  target.width = out.width;
  target.pitch = int(out.width);
  // FreeType draws straight into the glyph's own buffer, so the bitmap owns nothing and must not
  // be released. The positive pitch means rows run from the top down, as elsewhere in `out`.
  target.buffer = out.data.data();
  target.num_grays = 256;
  target.pixel_mode = FT_PIXEL_MODE_GRAY;
  FT_Outline_Get_Bitmap(freetype_library(), &outline, &target);
  return out;
}

// Reads yStrikeoutSize at byte 26 and yStrikeoutPosition at byte 28, both signed and big-endian,
// in font units. With 1000 units per em and size 20, a position of 300 is 6 px. The size is used
// as given, so callers clamp it first.
std::optional<Strikeout> read_os2_strikeout(const FontHandle& font, float size) {
  if (!font) return std::nullopt;
  auto os2 = font.table(tag_of("OS/2"));
  if (os2.size() < 30) return std::nullopt;
  // Size and position both zero count as not set, and font_metrics then derives a strikeout of its
  // own.
  if ((os2[26] | os2[27] | os2[28] | os2[29]) == 0 || font.units_per_em() == 0) return std::nullopt;
  auto s16 = [&](size_t at) { return int16_t(uint16_t(os2[at] << 8 | os2[at + 1])); };
  float per_unit = size / float(font.units_per_em());
  return Strikeout{per_unit * float(s16(28)), per_unit * float(s16(26))};
}

FontMetrics font_metrics(const FontHandle& font, float size) {
  size = clamp_size(size);
  FontMetrics m;
  if (!font) return m;
  const FontObject& object = font.object();
  const double k = object.scale_to_px(size);
  auto get = [&](hb_ot_metrics_tag_t tag) {
    hb_position_t v = 0;
    hb_ot_metrics_get_position_with_fallback(object.font, tag, &v);
    return float(v * k);
  };
  m.ascent = get(HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER);
  // HarfBuzz gives a negative value for a descender below the baseline; the sign is turned so that
  // ascent + descent is the height of the line.
  m.descent = -get(HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER);
  m.leading = get(HB_OT_METRICS_TAG_HORIZONTAL_LINE_GAP);
  m.underline_position = get(HB_OT_METRICS_TAG_UNDERLINE_OFFSET);
  m.underline_thickness = get(HB_OT_METRICS_TAG_UNDERLINE_SIZE);
  m.x_height = get(HB_OT_METRICS_TAG_X_HEIGHT);
  if (auto strike = read_os2_strikeout(font, size)) {
    m.strikeout_position = strike->position;
    m.strikeout_thickness = strike->thickness;
  } else {
    // Without values from the font, the line runs through the middle of the lowercase letters and
    // is as thick as the underline.
    m.strikeout_position = m.x_height * 0.5f;
    m.strikeout_thickness = m.underline_thickness;
  }
  return m;
}

FontHandle discover_fallback(const FontHandle& font, uint32_t cp) { return discover_fallback(font, std::span(&cp, 1)); }

// Finds one face that holds all the given code points, so a sequence is not split between fonts.
// The handle is empty when no face does or none of them opens.
FontHandle discover_fallback(const FontHandle& font, std::span<const uint32_t> cps) {
  if (!font || cps.empty()) return {};
  fontconfig_init();
  PatternPtr pattern(FcPatternCreate());
  std::string family = font.family_name();
  if (!family.empty()) FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  const uint32_t traits = font.symbolic_traits();
  if (traits & kTraitMonospace) FcPatternAddInteger(pattern.get(), FC_SPACING, FC_MONO);
  // An italic or bold face falls back to the italic or bold of the fallback's family, where it has one.
  if (traits & kTraitItalic) FcPatternAddInteger(pattern.get(), FC_SLANT, FC_SLANT_ITALIC);
  if (traits & kTraitBold) FcPatternAddInteger(pattern.get(), FC_WEIGHT, FC_WEIGHT_BOLD);
  FcCharSet* wanted = FcCharSetCreate();
  for (uint32_t cp : cps) FcCharSetAddChar(wanted, cp);
  FcPatternAddCharSet(pattern.get(), FC_CHARSET, wanted);
  // The pattern keeps its own reference to the set, so this one is given up at once.
  FcCharSetDestroy(wanted);
  // A character that shows as emoji without a selector asks for a colour font, as it would be
  // drawn by one.
  if (cps.size() == 1 && unicode::emoji::shows_as_emoji(cps[0])) FcPatternAddBool(pattern.get(), FC_COLOR, FcTrue);
  // Configuration rules and then defaults complete the pattern. Both must run after the properties
  // are added and before sorting, which compares the completed pattern.
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result;
  // The list is not trimmed: trimming drops a font whose characters earlier fonts already cover
  // between them, and that may be the only one holding all of `cps`.
  FontSetPtr sorted(FcFontSort(nullptr, pattern.get(), FcFalse, nullptr, &result));
  if (!sorted) return {};
  for (int i = 0; i < sorted->nfont; ++i) {
    FcCharSet* charset = nullptr;
    if (FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &charset) != FcResultMatch) continue;
    if (!std::all_of(cps.begin(), cps.end(), [&](uint32_t cp) { return FcCharSetHasChar(charset, cp); })) continue;
    auto location = location_of(sorted->fonts[i]);
    if (!location) continue;
    // A face that cannot be opened is passed over and the search goes on with the next in order.
    if (FontHandle found = FontHandle::from_path(location->path, location->index)) return found;
  }
  return {};
}

std::vector<FontLocation> default_cascade_list(const FontHandle& font) {
  std::vector<FontLocation> out;
  if (!font) return out;
  fontconfig_init();
  PatternPtr pattern(FcPatternCreate());
  std::string family = font.family_name();
  if (!family.empty()) FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  if (font.symbolic_traits() & kTraitMonospace) FcPatternAddInteger(pattern.get(), FC_SPACING, FC_MONO);
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result;
  // Trimmed, unlike in discover_fallback: a cascade is tried font by font, so one that adds no new
  // characters is of no use in it.
  FontSetPtr sorted(FcFontSort(nullptr, pattern.get(), FcTrue, nullptr, &result));
  if (!sorted) return out;
  // Fonts the program registered itself (the bundled symbols font) come first: system fonts map
  // private-use code points to glyphs of their own, such as a division sign for the branch symbol.
  if (FcFontSet* own = FcConfigGetFonts(nullptr, FcSetApplication)) {
    // The application set belongs to fontconfig, so it is only read here and not destroyed.
    for (int i = 0; i < own->nfont; ++i)
      if (auto location = location_of(own->fonts[i])) out.push_back(*location);
  }
  const size_t own_count = out.size();
  for (int i = 0; i < sorted->nfont; ++i) {
    auto location = location_of(sorted->fonts[i]);
    if (!location) continue;
    // Taken anew each round because push_back may move the vector's storage. The range covers just
    // the program's own fonts, so one that also appears in the sorted list is not added again.
    const auto own_end = out.begin() + std::ptrdiff_t(own_count);
    if (std::find(out.begin(), own_end, *location) == own_end) out.push_back(*location);
  }
  return out;
}

// The widest advance among the printable ASCII characters. A single one the font does not map
// makes the result none, so no width is given for a font that covers only part of them.
std::optional<float> max_ascii_advance_px(const FontHandle& font, float size) {
  size = clamp_size(size);
  if (!font || size <= 0) return std::nullopt;
  const FontObject& object = font.object();
  hb_position_t largest = 0;
  for (uint32_t cp = 0x20; cp <= 0x7E; ++cp) {
    hb_codepoint_t glyph = 0;
    if (!hb_font_get_nominal_glyph(object.font, cp, &glyph)) return std::nullopt;
    if (glyph != 0) largest = std::max(largest, hb_font_get_glyph_h_advance(object.font, glyph));
  }
  if (largest <= 0) return std::nullopt;
  return float(largest * object.scale_to_px(size));
}

bool is_font_file_name(std::string_view name) {
  size_t dot = name.rfind('.');
  // The dot must have something before it: ".ttf" is refused, "a.TTF" is accepted, and "a.ttf.bak"
  // fails by its last extension.
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return ext == "ttf" || ext == "otf" || ext == "ttc" || ext == "otc";
}

namespace {

// Why a file is no usable font, or empty when its table directories are whole. FreeType opens
// a truncated file and fails later, glyph by glyph; this check refuses it up front.
std::string font_file_problem(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot be read";
  in.seekg(0, std::ios::end);
  const uint64_t size = uint64_t(in.tellg());
  auto read = [&](uint64_t at, size_t n, uint8_t* out) {
    // Checked before seeking, since a read past the end would leave the stream failed for later
    // calls. The sum is 64-bit and the offsets come from 32-bit fields, so it cannot wrap.
    if (at + n > size) return false;
    in.seekg(std::streamoff(at));
    return bool(in.read(reinterpret_cast<char*>(out), std::streamsize(n)));
  };
  auto be32 = [](const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; };
  uint8_t header[12];
  if (!read(0, 12, header)) return "too short for a font";
  std::vector<uint64_t> faces;
  // A collection has its face count at byte 8 and one 32-bit offset per face from byte 12; a plain
  // font file is treated as a single face at offset 0.
  if (std::memcmp(header, "ttcf", 4) == 0) {
    // Collections hold a handful of faces; a count in the thousands is garbage.
    constexpr uint32_t kMaxFaces = 1024;
    uint32_t count = be32(header + 8);
    if (count == 0 || count > kMaxFaces) return "bad collection header";
    std::vector<uint8_t> offsets(size_t(count) * 4);
    if (!read(12, offsets.size(), offsets.data())) return "truncated collection header";
    for (uint32_t i = 0; i < count; ++i) faces.push_back(be32(&offsets[i * 4]));
  } else {
    faces.push_back(0);
  }
  for (uint64_t face : faces) {
    uint8_t offset_table[12];
    if (!read(face, 12, offset_table)) return "truncated font header";
    uint32_t version = be32(offset_table);
    if (version != 0x00010000 && version != tag_of("true") && version != tag_of("OTTO")) return "not a font";
    uint16_t tables = uint16_t(offset_table[4] << 8 | offset_table[5]);
    if (tables == 0) return "no tables";
    std::vector<uint8_t> records(size_t(tables) * 16);
    // Each table record takes 16 bytes, with the table's offset at byte 8 and its length at byte
    // 12.
    if (!read(face + 12, records.size(), records.data())) return "truncated table directory";
    for (uint16_t t = 0; t < tables; ++t) {
      uint64_t offset = be32(&records[t * 16 + 8]), length = be32(&records[t * 16 + 12]);
      // Offsets count from the start of the file, also inside a collection, so they are compared
      // with the whole size: offset 900 and length 200 fail in a file of 1000 bytes.
      if (offset + length > size) return "truncated";
    }
  }
  return {};
}

}  // namespace

void register_fonts_in_dir(const std::string& dir) {
  namespace fs = std::filesystem;
  fontconfig_init();
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
  // An error from opening the directory or stepping through it ends the walk quietly, so a missing
  // directory registers nothing.
  for (; !ec && it != end; it.increment(ec)) {
    // A separate error code, so that a file whose status cannot be read is skipped without ending
    // the loop.
    std::error_code status_ec;
    if (!fs::is_regular_file(it->path(), status_ec)) continue;
    if (!is_font_file_name(it->path().filename().string())) continue;
    std::string path = it->path().string();
    std::string problem = font_file_problem(path);
    // The table check runs first, and only a file that passes is handed to fontconfig. Files added
    // here form the application set that default_cascade_list puts first.
    if (problem.empty() && FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(path.c_str())))
      continue;
    log::warn("CTFontManagerRegisterFontsForURL skipped {}", path);
  }
}

// Replaces the painter for later glyphs; a drawing already under way finishes with the copy it
// took. An empty painter sends version 1 colour glyphs on to FreeType.
void set_color_glyph_painter(ColorGlyphPainter painter) {
  std::lock_guard lock(g_painter_mutex);
  g_painter = std::move(painter);
}

}  // namespace kel::text
