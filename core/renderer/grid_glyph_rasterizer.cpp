/*
 * Turns characters into shaped runs, atlas slots and cell quads. A font is resolved for each
 * character or marked cluster; then begin_run, the push and feed calls and finish_key build a
 * run's text and hash in shared members, and shape_cached returns its glyphs from a cache or
 * shapes them. Each glyph is then looked up in the grid's atlases and rasterized on a miss, using
 * a font that shaping has already loaded, so shaping must come first. The free functions make
 * masks for decorations, sprites and cursors, which share the grayscale atlas with the glyphs, and
 * trim quads to their cells.
 */
#include "renderer/grid_glyph_rasterizer.hpp"

#include <algorithm>
#include <cmath>

#include "renderer/sprite.hpp"

namespace kel::renderer {

namespace {

constexpr uint32_t kPlaceholder = 0x10EEEE;

// NaN is unequal to itself and becomes 0. Other values are clamped before the cast, because
// converting a double outside the range of int16_t is undefined: 40000 gives 32767, and -3.7 gives
// -3.
int16_t clamp_i16(double v) {
  if (!(v == v)) return 0;
  return int16_t(std::clamp(v, -32768.0, 32767.0));
}

// Each step can be undone (a shift by 33 with xor, a multiplication by an odd number), so two
// different inputs never give the same output. The mixing also reaches the low bits, which pick
// the cache bucket.
uint64_t mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return h;
}

// These two choose between text and emoji presentation. They steer the font lookup through the
// style bits and stay out of the shaped text and the cluster key.
bool presentation_selector(char32_t c) { return c == 0xFE0E || c == 0xFE0F; }

// The blocks of combining marks, where none is a character shaping may drop (U+034F is); the
// software renderer's lacksMark takes the same blocks.
bool combining_mark(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F && c != 0x034F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F);
}

// Past this many clusters the fonts are looked up again.
constexpr size_t kMaxClusterFonts = 4096;
// Past this many one-cell runs they are shaped again: a few hundred emoji and marked letters
// fill most screens, and letters with several marks seldom repeat.
constexpr size_t kMaxCellRuns = 8192;

void append_utf16(std::vector<uint16_t>& out, uint32_t cp) {
  // Above U+FFFF a code point takes a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose upper
  // bits 0x3D give 0xD83D and whose low ten bits 0x200 give 0xDE00.
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(uint16_t(0xD800 | (cp >> 10)));
    out.push_back(uint16_t(0xDC00 | (cp & 0x3FF)));
  } else {
    out.push_back(uint16_t(cp));
  }
}

std::optional<AtlasSlot> insert_coverage(GridRenderer& grid, const GlyphKey& key, const CoverageBitmap& b) {
  return grid.insert_glyph(key, GlyphBitmap{b.pixels, uint16_t(std::min<uint32_t>(b.width, 65535)),
                                            uint16_t(std::min<uint32_t>(b.height, 65535)), clamp_i16(b.bearing_x),
                                            clamp_i16(b.bearing_y)});
}

// A cell larger than the largest atlas could never be stored: refuse before drawing its mask.
bool drawable_size(uint32_t w, uint32_t h) { return w <= sprite::kMaxSpriteSide && h <= sprite::kMaxSpriteSide; }

}  // namespace

GridGlyphRasterizer::GridGlyphRasterizer() {
  // shape_cached evicts an entry before it adds one to a full bucket, so the space reserved here
  // is enough and the buckets do not reallocate.
  for (auto& bucket : buckets_) bucket.reserve(kBucketDepth);
}

// What is dropped here was derived from the library's fonts or is keyed by their ids, so it has to
// go together. Run references handed out earlier point into these caches and must not be used
// afterwards. Glyphs already stored in a grid's atlas are not touched, though their keys hold font
// ids too.
void GridGlyphRasterizer::clear_font_caches() {
  char_fonts_.clear();
  cluster_fonts_.clear();
  ascents_.clear();
  synthesis_.clear();
  for (auto& bucket : buckets_) bucket.clear();
  cells_.clear();
  features_.reset();
  fonts_.clear();
}

ResolvedFont GridGlyphRasterizer::resolve_font(uint32_t cp, uint8_t style_bits, const FontLibrary& library) {
  // Printable ASCII without style bits is font 0 by definition, which spares the commonest text a
  // map lookup. A bold letter has a style bit and takes the full path.
  if (cp == kPlaceholder || (cp >= 0x20 && cp <= 0x7E && style_bits == 0)) return {0, false};
  // The style fills the low 8 bits and the code point those above: U+0041 with style bits 1 gives
  // 0x4101.
  const uint64_t key = uint64_t(cp) << 8 | style_bits;
  if (const auto it = char_fonts_.find(key); it != char_fonts_.end()) return it->second;
  FontAttributes attrs;
  attrs.weight = (style_bits & kFontBold) ? 700 : 400;
  attrs.style = (style_bits & kFontItalic) ? FontStyle::Italic : FontStyle::Normal;
  if (style_bits & kFontEmoji) attrs.presentation = Presentation::Emoji;
  // Tested last, so text presentation wins when both bits are set.
  if (style_bits & kFontText) attrs.presentation = Presentation::Text;
  ++font_lookups_;
  const ResolvedFont font = library.resolve_font_for_char(cp, attrs);
  char_fonts_.emplace(key, font);
  return font;
}

// Null when the cell has no marks or its id is not in the snapshot. Otherwise the pointer leads
// into the extras themselves, so it must not outlive them.
const GridGlyphRasterizer::Marks* GridGlyphRasterizer::marks_of(const SnapshotExtras& extras, Square cell) {
  if (!cell.has_grapheme_mark() || cell.extras_id() == 0) return nullptr;
  const Extras* e = extras.find(cell.extras_id());
  return e == nullptr ? nullptr : &e->zerowidth;
}

uint8_t GridGlyphRasterizer::presentation_bits(const Marks* marks) {
  if (marks == nullptr || marks->empty()) return 0;
  // A selector further on belongs to another character of the sequence.
  return (*marks)[0] == 0xFE0F ? kFontEmoji : (*marks)[0] == 0xFE0E ? kFontText : 0;
}

ResolvedFont GridGlyphRasterizer::resolve_marked_font(uint32_t cp, uint8_t style_bits, const Marks& marks,
                                                      const FontLibrary& library) {
  // A presentation selector acts only through these bits, so it also separates entries in both
  // font caches.
  style_bits |= presentation_bits(&marks);
  const ResolvedFont own = resolve_font(cp, style_bits, library);
  // Colour fonts and the custom glyph font are kept as they are, without a check for missing
  // marks.
  if (own.is_color || own.font_id == kCustomGlyphFontId) return own;
  // The key is the style, the letter, then the marks without selectors: e with U+0301 in the
  // regular style is {0, 0x65, 0x301}. The code below relies on this order, taking the marks from
  // index 2 and the cluster to look up from index 1.
  cluster_key_.assign(1, char32_t(style_bits));
  cluster_key_.push_back(char32_t(cp));
  for (char32_t c : marks)
    if (!presentation_selector(c)) cluster_key_.push_back(c);
  if (const auto it = cluster_fonts_.find(cluster_key_); it != cluster_fonts_.end()) return it->second;
  ResolvedFont font = own;
  // A mark its letter's font lacks would be shaped from that font as a missing glyph, or left off:
  // the letter and its marks come from one font that has them all, where the shaper places the
  // marks as that font says. A letter no font has keeps its font.
  const text::FontHandle* handle = platform_font(own.font_id, library);
  // Only characters in the combining blocks count as missing. A joiner such as U+200D without a
  // glyph does not send the cluster to another font.
  if (handle && handle->glyph_for_char(cp) != 0 &&
      std::any_of(cluster_key_.begin() + 2, cluster_key_.end(),
                  [&](char32_t c) { return combining_mark(c) && handle->glyph_for_char(uint32_t(c)) == 0; })) {
    FontAttributes attrs;
    attrs.weight = (style_bits & kFontBold) ? 700 : 400;
    attrs.style = (style_bits & kFontItalic) ? FontStyle::Italic : FontStyle::Normal;
    std::vector<uint32_t> cluster(cluster_key_.begin() + 1, cluster_key_.end());
    ++font_lookups_;
    if (const auto found = library.resolve_font_for_cluster(cluster, attrs)) font = *found;
  }
  // The result is kept even when no font had all the marks, so a failed search is not repeated for
  // each such cell.
  if (cluster_fonts_.size() >= kMaxClusterFonts) cluster_fonts_.clear();
  cluster_fonts_.emplace(cluster_key_, font);
  return font;
}

// The first code point enters the hash only; its text still has to be added with push_code_point.
// The hash starts from a fixed seed, so equal runs get equal keys.
void GridGlyphRasterizer::begin_run(uint32_t cp) {
  run_text_.clear();
  run_offsets_.clear();
  run_columns_.clear();
  hash_ = 0x9E3779B97F4A7C15ull;
  feed(cp);
}

// The new value is mixed with the hash so far, which makes the order of the calls part of the key.
void GridGlyphRasterizer::feed(uint64_t value) { hash_ = mix(hash_ ^ (value + 0x2545F4914F6CDD1Dull)); }

void GridGlyphRasterizer::push_code_point(uint32_t cp) { append_utf16(run_text_, cp); }

void GridGlyphRasterizer::push_cluster_text(const Marks* marks) {
  if (marks == nullptr) return;
  for (char32_t c : *marks) {
    if (!presentation_selector(c)) append_utf16(run_text_, uint32_t(c));
  }
}

void GridGlyphRasterizer::hash_combining(const Marks* marks, uint32_t offset) {
  if (marks == nullptr) return;
  for (char32_t c : *marks) {
    // The mark sits in the upper half and its offset in the lower, so the same accent on another
    // letter changes the key: U+0301 at offset 2 feeds 0x30100000002.
    if (!presentation_selector(c)) feed(uint64_t(c) << 32 | offset);
  }
}

// Closes the key and must be called once per run, after the other feeds: a second call would mix
// the values in again and return another key.
uint64_t GridGlyphRasterizer::finish_key(uint32_t cells, uint32_t font, uint16_t size_q) {
  feed(cells);
  feed(font);
  feed(size_q);
  return hash_;
}

// The low 8 bits pick the bucket, and the search runs from the back, where recent entries are. A
// hit is rotated to the back, so that [A, B, C] becomes [B, C, A] after a hit on A and the front
// stays the least recently used.
RunCacheEntry* GridGlyphRasterizer::run_cache_get(uint64_t key) {
  auto& bucket = buckets_[key & 0xFF];
  for (size_t i = bucket.size(); i-- > 0;) {
    if (bucket[i].key != key) continue;
    if (i + 1 != bucket.size()) std::rotate(bucket.begin() + i, bucket.begin() + i + 1, bucket.end());
    return &bucket.back();
  }
  return nullptr;
}

// Loads a font on first use and keeps it with the library's features applied. A font that cannot
// be loaded is not remembered, so the next call tries again.
const text::FontHandle* GridGlyphRasterizer::platform_font(uint32_t font, const FontLibrary& library) {
  if (const auto it = fonts_.find(font); it != fonts_.end()) return &it->second;
  text::FontHandle handle = library.ct_font(font);
  if (!handle) return nullptr;
  // Read once for all fonts; clear_font_caches makes the next load read them again.
  if (!features_) features_ = library.read([](const FontLibraryData& d) { return d.features; });
  if (features_ && !features_->empty()) handle = handle.with_features(*features_);
  return &fonts_.emplace(font, std::move(handle)).first->second;
}

std::optional<ShapedRunRef> GridGlyphRasterizer::shape_cached(uint64_t key, uint32_t font, uint16_t size_px,
                                                              uint16_t size_q, const FontLibrary& library) {
  // Every font sits on the regular face's baseline: a fallback font's own ascent (a CJK font's is
  // a fifth of an em taller) put its glyphs below the row's text and out of the cell.
  const uint64_t ascent_key = size_q;
  // A run with a single offset uses the cache keyed by its whole text, so its hash is not needed.
  if (run_offsets_.size() == 1) return shape_cell(font, size_px, ascent_key, library);
  RunCacheEntry* hit = run_cache_get(key);
  // Different runs can share a 64-bit hash, so the font, size and text are compared before the
  // glyphs are used.
  if (hit && (hit->font != font || hit->size_px != size_px || hit->text != run_text_)) {
    // Another run under the same key: forget it, the run is shaped below.
    auto& bucket = buckets_[key & 0xFF];
    // run_cache_get has just moved the hit to the back, so this removes exactly that entry.
    bucket.pop_back();
    hit = nullptr;
  }
  if (hit) {
    const auto a = ascents_.find(ascent_key);
    return ShapedRunRef{a == ascents_.end() ? int16_t(0) : a->second, hit->width, &hit->glyphs};
  }
  const text::FontHandle* handle = platform_font(font, library);
  if (!handle) return std::nullopt;
  const int16_t ascent = ascent_of(ascent_key, font, *handle, size_px, library);
  RunCacheEntry entry = shape_run(*handle, font, size_px);
  entry.key = key;
  auto& bucket = buckets_[key & 0xFF];
  // The front entry is the one unused for longest, since hits move to the back.
  if (bucket.size() >= kBucketDepth) bucket.erase(bucket.begin());
  bucket.push_back(std::move(entry));
  // The glyphs stay owned by the bucket. The caller must be done with the reference before the
  // next shaping call, which may move or evict the entry.
  return ShapedRunRef{ascent, bucket.back().width, &bucket.back().glyphs};
}

// Shapes the text collected since begin_run and adds up the advances as its width. The key is left
// unset: shape_cached fills it in, and the one-cell cache does not use it.
RunCacheEntry GridGlyphRasterizer::shape_run(const text::FontHandle& handle, uint32_t font, uint16_t size_px) {
  RunCacheEntry entry;
  entry.glyphs = text::shape_text_utf16(handle, run_text_, size_px);
  for (const auto& g : entry.glyphs) entry.width += g.advance;
  entry.font = font;
  entry.size_px = size_px;
  entry.text = run_text_;
  ++shaped_count_;
  return entry;
}

int16_t GridGlyphRasterizer::ascent_of(uint64_t ascent_key, uint32_t font, const text::FontHandle& handle,
                                       uint16_t size_px, const FontLibrary& library) {
  auto a = ascents_.find(ascent_key);
  if (a == ascents_.end()) {
    // Font 0 sets the baseline whichever font is asked about; the given font's own ascent serves
    // only when font 0 cannot be loaded. The first answer for a size is kept.
    const text::FontHandle* regular = font == 0 ? &handle : platform_font(0, library);
    const double ascent = std::round(text::font_metrics(regular ? *regular : handle, size_px).ascent);
    a = ascents_.emplace(ascent_key, clamp_i16(ascent)).first;
  }
  return a->second;
}

std::optional<ShapedRunRef> GridGlyphRasterizer::shape_cell(uint32_t font, uint16_t size_px, uint64_t ascent_key,
                                                            const FontLibrary& library) {
  // The font id is split into two 16-bit units, followed by the size and the text: font 0x10002 at
  // 24 pixels starts with 2, 1, 24. With three fixed units in front, the text cannot be mistaken
  // for them, and unlike a hash the key cannot collide.
  cell_key_.assign({char16_t(font), char16_t(font >> 16), char16_t(size_px)});
  cell_key_.append(run_text_.begin(), run_text_.end());
  const auto it = cells_.find(cell_key_);
  // Sizes a quarter point apart shape alike but may sit on another baseline.
  if (it != cells_.end()) {
    if (const auto a = ascents_.find(ascent_key); a != ascents_.end()) {
      return ShapedRunRef{a->second, it->second.width, &it->second.glyphs};
    }
  }
  const text::FontHandle* handle = platform_font(font, library);
  if (!handle) return std::nullopt;
  const int16_t ascent = ascent_of(ascent_key, font, *handle, size_px, library);
  // The iterator is still good, because neither loading a font nor finding the ascent changes
  // cells_.
  if (it != cells_.end()) return ShapedRunRef{ascent, it->second.width, &it->second.glyphs};
  // The whole cache goes at once, and with it the glyphs that earlier one-cell results point to.
  if (cells_.size() >= kMaxCellRuns) cells_.clear();
  const auto added = cells_.emplace(cell_key_, shape_run(*handle, font, size_px)).first;
  return ShapedRunRef{ascent, added->second.width, &added->second.glyphs};
}

Synthesis GridGlyphRasterizer::synthesis(uint32_t font, const FontLibrary& library) {
  if (const auto it = synthesis_.find(font); it != synthesis_.end()) return it->second;
  const Synthesis s = library.read([&](const FontLibraryData& d) {
    const FontData* data = d.owned(font);
    // A font the library does not own gets the default, and that answer is cached as well.
    return data ? Synthesis{data->synthesize_bold, data->synthesize_italic} : Synthesis{};
  });
  synthesis_.emplace(font, s);
  return s;
}

std::optional<GlyphSlot> GridGlyphRasterizer::ensure_glyph_by_id(GridRenderer& grid, uint32_t font, uint16_t glyph,
                                                                 uint16_t size_q, uint16_t size_px, int16_t ascent,
                                                                 bool is_color, float cell_height,
                                                                 Synthesis synthesis) {
  // The bearing below bakes in the cell height: it is part of the key, so that a line-height
  // change at the same font size never reuses a glyph placed for the old height.
  const int64_t ch = int64_t(std::min<double>(std::round(std::max<double>(cell_height, 0)), 32767));
  // The glyph takes the low 16 bits and the cell height the next 16: glyph 5 in a cell 20 high
  // gives 0x140005.
  const GlyphKey key{font, uint32_t(glyph) | uint32_t(ch & 0xFFFF) << 16, size_q};
  // Both atlases are searched, because the rasterizer's result, not the is_color argument, decided
  // where the glyph was stored.
  if (auto slot = grid.lookup_glyph(key)) return GlyphSlot{*slot, false};
  if (auto slot = grid.lookup_glyph_color(key)) return GlyphSlot{*slot, true};
  // The font is not loaded here: without an earlier platform_font call for it there is no glyph.
  const auto it = fonts_.find(font);
  if (it == fonts_.end()) return std::nullopt;
  const text::RasterizedGlyph r =
      text::rasterize_glyph(it->second, glyph, is_color, synthesis.slant, synthesis.embolden, size_px);
  // A size without pixels means that rasterizing failed. A glyph of zero width or height, such as
  // a space, goes on to be inserted.
  if (r.data.empty() && r.width != 0 && r.height != 0) return std::nullopt;
  // The baseline sits `ascent` pixels below the top of the cell.
  const int16_t bearing_y = clamp_i16(double(clamp_i16(r.top)) + double(clamp_i16(double(ch) - ascent)));
  // The vertical bearing counts up from the bottom of the cell. With a height of 20, an ascent of
  // 15 and a glyph top of 12 it is 12 + (20 - 15) = 17, so the glyph starts 3 rows down.
  const GlyphBitmap bitmap{r.data, uint16_t(std::min<uint32_t>(r.width, 65535)),
                           uint16_t(std::min<uint32_t>(r.height, 65535)), clamp_i16(r.left), bearing_y};
  auto slot = r.is_color ? grid.insert_glyph_color(key, bitmap) : grid.insert_glyph(key, bitmap);
  if (!slot) return std::nullopt;
  return GlyphSlot{*slot, r.is_color};
}

// Trims a quad to a box w wide and h high, moving its atlas position along with any cut at the
// left or top so that the remaining pixels stay in place. When it returns false nothing is left to
// draw, and the quad may already be partly changed, so it should be dropped.
bool clip_to_cells(CellText& quad, int32_t w, int32_t h) {
  int32_t left = quad.bearings[0], top = h - quad.bearings[1];
  int32_t width = int32_t(quad.glyph_size[0]), height = int32_t(quad.glyph_size[1]);
  // With a left bearing of -2, a width of 10 and w of 7, the atlas x moves on by 2, the width
  // falls to 8, and the limit below makes it 7.
  if (left < 0) {
    quad.glyph_pos[0] += uint32_t(-left);
    width += left;
    left = 0;
  }
  if (top < 0) {
    quad.glyph_pos[1] += uint32_t(-top);
    height += top;
    top = 0;
  }
  width = std::min(width, w - left);
  height = std::min(height, h - top);
  if (width <= 0 || height <= 0) return false;
  quad.glyph_size[0] = uint32_t(width);
  quad.glyph_size[1] = uint32_t(height);
  quad.bearings[0] = int16_t(left);
  // Turns the top row back into a bearing from the bottom: h of 20 and top of 3 give 17.
  quad.bearings[1] = int16_t(h - top);
  return true;
}

CoverageBitmap decoration_bitmap(Decoration kind, uint32_t w, uint32_t h, uint32_t t) {
  CoverageBitmap b;
  b.width = w;
  // The gap left under an underline, at least one pixel. For h of 40 and t of 2 it is 2, so a
  // single line has bearing 4 and fills rows 36 and 37 of the cell.
  const uint32_t g = std::max<uint32_t>(h / 20, 1);
  auto fill_rows = [&](uint32_t from, uint32_t to) {
    for (uint32_t y = from; y < std::min(to, b.height); ++y) std::fill_n(&b.pixels[size_t(y) * w], w, uint8_t(255));
  };
  auto fill_cols = [&](uint32_t from, uint32_t to) {
    for (uint32_t y = 0; y < b.height; ++y) {
      for (uint32_t x = from; x < std::min(to, w); ++x) b.pixels[size_t(y) * w + x] = 255;
    }
  };
  switch (kind) {
    case Decoration::Single:
    case Decoration::Strikethrough:
      b.height = t;
      b.pixels.assign(size_t(w) * b.height, 0);
      fill_rows(0, t);
      // A strikethrough is centred on the middle of the cell: h of 40 and t of 2 give bearing 21,
      // which is rows 19 and 20.
      b.bearing_y = kind == Decoration::Single ? int32_t(t + g) : int32_t(h / 2 + (t + 1) / 2);
      break;
    case Decoration::Double:
      b.height = 3 * t;
      b.pixels.assign(size_t(w) * b.height, 0);
      fill_rows(0, t);
      // The second line follows a gap as thick as the line itself.
      fill_rows(2 * t, 3 * t);
      b.bearing_y = int32_t(3 * t + g);
      break;
    case Decoration::Dotted: {
      b.height = t;
      b.pixels.assign(size_t(w) * b.height, 0);
      // At least 1, or the loop below would never advance for a thickness of 0.
      const uint32_t d = std::max<uint32_t>(t, 1);
      for (uint32_t x = 0; x < w; x += 2 * d) fill_cols(x, x + d);
      b.bearing_y = int32_t(t + g);
      break;
    }
    case Decoration::Dashed:
      b.height = t;
      b.pixels.assign(size_t(w) * b.height, 0);
      if (w > 3) fill_cols(0, w / 4);
      // Two dashes of a quarter cell each: for w of 8, columns 0 and 1, then 4 and 5, which
      // carries on evenly into the next cell.
      fill_cols(w / 2, 3 * w / 4);
      b.bearing_y = int32_t(t + g);
      break;
    case Decoration::Curly: {
      const float pi = 3.1415927f;
      // The wave's height is about a third of the cell width and no less than the line's
      // thickness. For w of 10 and t of 1 it is 3.18, which makes the bitmap 1 + 4 + 1 = 6 rows.
      const float amp = std::max(float(w) / pi, float(t));
      const uint32_t c = t + uint32_t(std::ceil(amp)) + 1;
      b.height = c;
      b.pixels.assign(size_t(w) * c, 0);
      const float q = float(t) / 2;
      const float m = float(c) - q - 0.5f;
      for (uint32_t x = 0; x < w; ++x) {
        // One cosine period per cell, lowest at both edges and highest in the middle, so the waves
        // of neighbouring cells join. Half a pixel is added to sample at column centres.
        const float y = m - amp * (1 - std::cos(2 * pi * (float(x) + 0.5f) / float(w))) / 2;
        // Rows the stroke only partly covers are filled too, and the range is kept inside the
        // bitmap. In the example above, column 0 fills rows 4 and 5 and column 5 fills rows 1 and
        // 2.
        const int64_t from = std::max<int64_t>(int64_t(std::floor(y - q)), 0);
        const int64_t to = std::min<int64_t>(int64_t(std::ceil(y + q)), c);
        for (int64_t row = from; row < to; ++row) b.pixels[size_t(row) * w + x] = 255;
      }
      b.bearing_y = int32_t(c + g);
      break;
    }
  }
  return b;
}

std::optional<AtlasSlot> ensure_decoration_slot(GridRenderer& grid, Decoration kind, uint32_t w, uint32_t h,
                                                uint32_t t) {
  // The width stands in the glyph field, and the last field packs the thickness above 12 bits of
  // height: t of 2 and h of 40 give 0x2028.
  const GlyphKey key{kDecorationKey + uint32_t(kind), w, uint16_t(t << 12 | std::min<uint32_t>(h, 4095))};
  if (auto slot = grid.lookup_glyph(key)) return slot;
  if (!drawable_size(w, h) || t > sprite::kMaxSpriteSide) return std::nullopt;
  return insert_coverage(grid, key, decoration_bitmap(kind, w, h, t));
}

bool is_grid_sprite(uint32_t cp) {
  struct Range {
    uint32_t lo, hi;
  };
  static constexpr Range kRanges[] = {
      {0x2500, 0x259F}, {0x2800, 0x28FF}, {0x1FB00, 0x1FB3B}, {0x1CD00, 0x1CDE5}, {0x25FF, 0x25FF},
      {0xE0D2, 0xE0D2}, {0xE0D4, 0xE0D4}, {0x1CEA0, 0x1CEA0}, {0x1CEA3, 0x1CEA3}, {0x1CEA8, 0x1CEA8},
      {0x1CEAB, 0x1CEAB}, {0x1FBE6, 0x1FBE7}, {0xE0B0, 0xE0BF}, {0x25E2, 0x25E5}, {0x25F8, 0x25FA},
      {0xF5D0, 0xF60D}};
  // No range starts lower, so Latin text leaves without walking the table.
  if (cp < 0x2500) return false;
  for (const Range& r : kRanges) {
    if (cp >= r.lo && cp <= r.hi) return true;
  }
  return false;
}

std::optional<AtlasSlot> ensure_drawable_sprite(GridRenderer& grid, uint32_t cp, uint32_t w, uint32_t h) {
  const GlyphKey key{kSpriteKey, cp, uint16_t(std::min<uint32_t>(h, 65535))};
  if (auto slot = grid.lookup_glyph(key)) return slot;
  const auto mask = sprite::rasterize(cp, w, h);
  if (!mask) return std::nullopt;
  // A bearing equal to the cell height puts the mask's first row at the top of the cell.
  return grid.insert_glyph(key, GlyphBitmap{mask->pixels, mask->width, mask->height, 0,
                                            int16_t(std::min<uint32_t>(h, 32767))});
}

// The order of the tests decides. Preedit shows a block even for a hidden cursor, and the focus
// test comes before the blink test, so an unfocused cursor stays hollow and does not blink. Shapes
// without a case of their own draw as a block.
std::optional<CursorStyle> cursor_render_style(bool visible, bool focused, bool blink_visible, bool blinking,
                                               bool preedit, uint8_t shape) {
  if (preedit) return CursorStyle::Block;
  if (shape == kShapeHidden || !visible) return std::nullopt;
  if (!focused) return CursorStyle::Hollow;
  if (blinking && !blink_visible) return std::nullopt;
  switch (shape) {
    case kShapeUnderline: return CursorStyle::Underline;
    case kShapeBeam: return CursorStyle::Beam;
    default: return CursorStyle::Block;
  }
}

CoverageBitmap cursor_bitmap(CursorStyle style, uint32_t w, uint32_t h) {
  // cursor_sprite_cell works out the same thickness for its atlas key, so the two must change
  // together.
  const uint32_t t = h < 32 ? 1 : 2;
  CoverageBitmap b;
  switch (style) {
    case CursorStyle::Block:
    case CursorStyle::Hollow:
      b.width = w;
      b.height = h;
      b.bearing_y = int32_t(h);
      b.pixels.assign(size_t(w) * h, style == CursorStyle::Block ? 255 : 0);
      if (style == CursorStyle::Hollow) {
        for (uint32_t y = 0; y < h; ++y) {
          for (uint32_t x = 0; x < w; ++x) {
            // Written as additions because the values are unsigned: with w of 1 and t of 2, w - t
            // would wrap to a huge number and the right edge would be missed.
            if (y < t || y + t >= h || x < t || x + t >= w) b.pixels[size_t(y) * w + x] = 255;
          }
        }
      }
      break;
    case CursorStyle::Beam:
      b.width = t;
      b.height = h;
      // Starts one pixel left of the cell, on the border with the cell before it.
      b.bearing_x = -1;
      b.bearing_y = int32_t(h);
      b.pixels.assign(size_t(t) * h, 255);
      break;
    case CursorStyle::Underline:
      b.width = w;
      b.height = t;
      b.bearing_y = int32_t(t + std::max<uint32_t>(h / 20, 1));
      b.pixels.assign(size_t(w) * t, 255);
      break;
  }
  return b;
}

std::optional<std::pair<CursorLayer, CellText>> cursor_sprite_cell(GridRenderer& grid, CursorStyle style,
                                                                   uint16_t column, uint16_t row,
                                                                   const uint8_t color[4], uint32_t w, uint32_t h) {
  const uint32_t t = h < 32 ? 1 : 2;
  const GlyphKey key{kCursorKey + uint32_t(style), w, uint16_t(t << 12 | std::min<uint32_t>(h, 4095))};
  auto slot = grid.lookup_glyph(key);
  // On a miss the mask is drawn and stored, unless the cell is too large for a sprite. The colour
  // is not in the key, since the mask holds coverage only and the quad below carries the colour.
  if (!slot && drawable_size(w, h)) slot = insert_coverage(grid, key, cursor_bitmap(style, w, h));
  if (!slot || slot->width == 0 || slot->height == 0) return std::nullopt;
  CellText quad;
  quad.glyph_pos[0] = slot->x;
  quad.glyph_pos[1] = slot->y;
  quad.glyph_size[0] = slot->width;
  quad.glyph_size[1] = slot->height;
  quad.bearings[0] = slot->bearing_x;
  quad.bearings[1] = slot->bearing_y;
  quad.grid_pos[0] = column;
  quad.grid_pos[1] = row;
  std::copy_n(color, 4, quad.color);
  quad.atlas = ATLAS_GRAYSCALE;
  quad.bools = BOOL_IS_CURSOR_GLYPH;
  // A block covers its whole cell and goes under the glyphs, or it would hide the character; the
  // other styles are drawn over them.
  return std::pair{style == CursorStyle::Block ? CursorLayer::Under : CursorLayer::Over, quad};
}

}  // namespace kel::renderer
