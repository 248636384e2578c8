/*
 * Turns short strings into queued glyph quads and paints them on a frame. draw gets a shaped run
 * from shape_for, finds or rasterises each glyph in one of two atlases and queues a quad;
 * render_cpu later blits the queue. Callers work in points, while runs, atlases and the queue use
 * device pixels, so scale_ is applied on the way in and divided out of returned widths. init_cpu
 * has to come before draw, or nothing is queued. The queue stays until clear_queue, whereas fonts,
 * ascents and runs remain cached across frames.
 */
#include "renderer/text_renderer.hpp"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <cmath>

#include "support/utf8.hpp"

namespace kel::renderer {

namespace {

template <class T>
T clamp_round(double v, double lo, double hi) {
  // NaN is the one value unequal to itself; it must be caught here because clamping would let it
  // through to the integer conversion.
  if (!(v == v)) return T(lo);
  return T(std::clamp(std::round(v), lo, hi));
}

int16_t clamp_i16(int64_t v) { return int16_t(std::clamp<int64_t>(v, -32768, 32767)); }

// The string's first character; U+FFFD when it does not start with a well-formed one.
uint32_t first_char(std::string_view text) {
  // The text must not be empty, as bytes[0] is read; shape_for returns early for that case.
  const auto bytes = utf8::as_bytes(text);
  const size_t n = utf8::maximal_subpart(bytes);
  if (n != utf8::sequence_length(bytes[0])) return 0xFFFD;
  return uint32_t(utf8::decode_sequence(bytes.data(), n));
}

}  // namespace

// The fields are hashed one by one, so no struct padding gets in. The text comes last and is the
// one part of variable length, so it needs no separator.
uint64_t RunCache::default_hash(uint32_t font, uint16_t size_q, uint8_t style, std::string_view text) {
  XXH3_state_t state;
  XXH3_64bits_reset(&state);
  XXH3_64bits_update(&state, &font, sizeof font);
  XXH3_64bits_update(&state, &size_q, sizeof size_q);
  XXH3_64bits_update(&state, &style, sizeof style);
  XXH3_64bits_update(&state, text.data(), text.size());
  return XXH3_64bits_digest(&state);
}

// The pointer leads into the cache and its contents change when a run with the same hash is
// inserted, so shape_for hands out a copy.
const ShapedRun* RunCache::find(uint32_t font, uint16_t size_q, uint8_t style, std::string_view text) const {
  const auto it = entries_.find(hash_(font, size_q, style, text));
  if (it == entries_.end()) return nullptr;
  const Entry& e = it->second;
  if (e.font != font || e.size_q != size_q || e.style != style || e.text != text) return nullptr;
  return &e.run;
}

void RunCache::insert(uint32_t font, uint16_t size_q, uint8_t style, std::string_view text, ShapedRun run) {
  // Two inputs with the same hash replace each other; find then misses for the one pushed out,
  // which costs another shaping but gives correct glyphs.
  entries_.insert_or_assign(hash_(font, size_q, style, text),
                            Entry{font, size_q, style, std::string(text), std::move(run)});
}

Text::Text(FontLibrary library, float scale) : library_(std::move(library)), scale_(scale >= 1.0f ? scale : 1.0f) {}

void Text::init_cpu() {
  if (!cpu_) cpu_.emplace();
}

// The returned pointer survives later additions, since unordered_map does not move its elements
// when it grows.
const Text::FontInfo* Text::font_info(uint32_t font_id) {
  if (auto it = fonts_.find(font_id); it != fonts_.end()) return &it->second;
  FontInfo info;
  const bool known = library_.read([&](const FontLibraryData& data) {
    const FontData* font = data.owned(font_id);
    if (!font || !font->handle) return false;
    info = {font->handle, font->synthesize_bold, font->synthesize_italic, font->is_emoji};
    return true;
  });
  // Nothing is remembered for an id the library has no font for.
  if (!known) return nullptr;
  return &fonts_.emplace(font_id, std::move(info)).first->second;
}

std::optional<ShapedRun> Text::shape_for(std::string_view text, const TextStyle& style) {
  if (text.empty()) return std::nullopt;
  const double p = double(style.size) * scale_;
  // Size 14 at scale 1.5 gives p = 21, size_q = 84 and size_px = 21. The pixel size is at least 1
  // even when the quarter-pixel key rounds to 0.
  const uint16_t size_q = clamp_round<uint16_t>(4 * p, 0, 65535);
  const uint16_t size_px = clamp_round<uint16_t>(p, 1, 65535);
  const uint8_t bits = style.style_bits();

  uint32_t font_id;
  if (style.font) {
    font_id = *style.font;
  } else {
    const uint32_t c = first_char(text);
    // The style bits fit in the low byte: a bold 'A' has the key 0x4101.
    const uint64_t key = uint64_t(c) << 8 | bits;
    auto it = char_fonts_.find(key);
    if (it == char_fonts_.end()) {
      FontAttributes attrs;
      attrs.weight = style.bold ? 700 : 400;
      attrs.style = style.italic ? FontStyle::Italic : FontStyle::Normal;
      it = char_fonts_.emplace(key, library_.resolve_font_for_char(c, attrs).font_id).first;
    }
    font_id = it->second;
  }

  // The lookup needs the font id but not the font itself, so a hit skips the library and the
  // shaper.
  if (const ShapedRun* run = runs_.find(font_id, size_q, bits, text)) return *run;

  const FontInfo* info = font_info(font_id);
  if (!info) return std::nullopt;
  // size_q fills the low 16 bits exactly, so different pairs cannot share a key.
  const uint64_t ascent_key = uint64_t(font_id) << 16 | size_q;
  auto ascent = ascents_.find(ascent_key);
  if (ascent == ascents_.end()) {
    const double a = text::font_metrics(info->handle, size_px).ascent;
    ascent = ascents_.emplace(ascent_key, clamp_round<int16_t>(a, -32768, 32767)).first;
  }
  ShapedRun run{text::shape_text(info->handle, text, size_px), font_id, size_px, size_q, ascent->second,
                info->embolden, info->slant, info->color};
  ++shaped_count_;
  runs_.insert(font_id, size_q, bits, text, run);
  return run;
}

// Adds up the advances without touching atlases or queue; empty text or an unknown font measures
// 0.
float Text::measure(std::string_view text, const TextStyle& style) {
  const auto run = shape_for(text, style);
  if (!run) return 0;
  float width = 0;
  for (const auto& g : run->glyphs) width += g.advance;
  return width / scale_;
}

float Text::draw(std::string_view text, const TextStyle& style, float x, float y) {
  const auto run = shape_for(text, style);
  if (!run) return 0;
  float width = 0;
  for (const auto& g : run->glyphs) width += g.advance;
  float pen = x * scale_;
  const float top = y * scale_;
  for (const auto& g : run->glyphs) {
    const float advance = g.advance;
    const GlyphKey key{run->font_id, g.glyph_id, run->size_q};
    bool color = false;
    std::optional<AtlasSlot> slot;
    if (cpu_) {
      // A key does not tell which atlas holds the glyph, so both are tried, and a hit in the
      // second marks it as coloured.
      slot = cpu_->grayscale.lookup(key);
      if (!slot && (slot = cpu_->color.lookup(key))) color = true;
      if (!slot) {
        const FontInfo* info = font_info(run->font_id);
        if (info) {
          const auto raster =
              text::rasterize_glyph(info->handle, g.glyph_id, run->color, run->slant, run->embolden, run->size_px);
          // A bitmap with a zero side, such as a space, is still offered to the atlas; one that
          // has a size but no data is not.
          if (!raster.data.empty() || raster.width == 0 || raster.height == 0) {
            const GlyphBitmap bitmap{raster.data, uint16_t(std::min<uint32_t>(raster.width, 65535)),
                                     uint16_t(std::min<uint32_t>(raster.height, 65535)), clamp_i16(raster.left),
                                     clamp_i16(int64_t(run->ascent) - clamp_i16(raster.top))};
            // The bitmap decides the atlas, not the font's flag, because the pixel formats differ:
            // one byte per pixel against four.
            color = raster.is_color;
            CpuGridAtlas& atlas = color ? cpu_->color : cpu_->grayscale;
            // The text renderer's atlases grow once per failed insert and are never reset.
            slot = atlas.insert(key, bitmap);
            if (!slot && atlas.grow()) slot = atlas.insert(key, bitmap);
          }
        }
      }
    }
    if (slot && slot->width != 0 && slot->height != 0) {
      TextInstance t;
      t.pos[0] = pen + (std::isnan(g.x_offset) ? 0.0f : g.x_offset);
      // Only positive vertical offsets shift the glyph; negative ones and NaN fail the comparison
      // and count as 0.
      t.pos[1] = top + (g.y_offset > 0 ? g.y_offset : 0.0f);
      t.glyph_pos[0] = slot->x;
      t.glyph_pos[1] = slot->y;
      t.glyph_size[0] = slot->width;
      t.glyph_size[1] = slot->height;
      t.bearings[0] = slot->bearing_x;
      t.bearings[1] = slot->bearing_y;
      if (color) {
        // A colour bitmap brings its own colours, so the style's colour is not used for it.
        std::fill(std::begin(t.color), std::end(t.color), uint8_t(255));
      } else {
        std::copy(std::begin(style.color), std::end(style.color), t.color);
      }
      t.atlas = color ? ATLAS_COLOR : ATLAS_GRAYSCALE;
      t.kind = slot->kind;
      queue_.push_back(t);
    }
    // The pen moves even when no quad was queued, so blank or failed glyphs keep their space and
    // the returned width still matches.
    pen += advance;
  }
  return width / scale_;
}

void Text::render_cpu(cpu::FrameView frame) const {
  if (!cpu_) return;
  // The views are made anew on each call because growing an atlas in draw can change its pixels
  // and side.
  const cpu::AtlasView gray{cpu_->grayscale.pixels(), cpu_->grayscale.side()};
  const cpu::AtlasView color{cpu_->color.pixels(), cpu_->color.side()};
  for (const TextInstance& t : queue_) {
    if (t.glyph_size[0] == 0 || t.glyph_size[1] == 0) continue;
    const cpu::GlyphQuad quad{cpu::trunc_px(t.pos[0] + float(t.bearings[0])),
                              cpu::trunc_px(t.pos[1] + float(t.bearings[1])),
                              t.glyph_pos[0], t.glyph_pos[1], t.glyph_size[0], t.glyph_size[1]};
    // Coverage glyphs with alpha 0 are skipped, while colour glyphs are drawn whatever the text's
    // alpha.
    if (t.atlas == ATLAS_COLOR) {
      cpu::blit_color(frame, color, quad);
    } else if (t.color[3] != 0) {
      cpu::blit_coverage(frame, gray, quad, t.color);
    }
  }
}

}  // namespace kel::renderer
