/*
 * Turns one pane's terminal snapshot into the glyph and background lists of its grid, plus the
 * uniforms to draw them. render_surface makes the pane's context current, has build_surface_frame
 * prepare the grid, and passes the resulting entry to the core. build_surface_frame works out
 * which rows changed and sends those through a FrameBuilder, then sets the cursor, the preedit
 * text and the uniforms. The previous selection, search spans and cursor are kept in Bl between
 * frames, so each is compared before it is overwritten. The snapshot's dirty flags are cleared
 * last, once the rows have been rebuilt from them.
 */
#include "capi/surface_frame.hpp"
#include "renderer/gl_renderer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

#include "support/utf8.hpp"
#include "vt/crosswords/style.hpp"

namespace kel::renderer {

namespace {

// A cell holding this code point is shaped as a space. Its marks stay out of the run's text but
// are still passed to the run's hash.
constexpr uint32_t kPlaceholder = 0x10EEEE;

// Rounds first and clamps second, so infinities end at a bound. The bounds must fit T, or the
// final conversion is undefined.
template <class T>
T clamp_round(double v, double lo, double hi) {
  // Only NaN differs from itself. std::clamp would let it through, and converting it to an integer
  // is undefined, so it becomes the lower bound.
  if (!(v == v)) return T(lo);
  return T(std::clamp(std::round(v), lo, hi));
}

// Controls draw nothing: the cell a tab starts from holds U+0009, kept for copying.
bool valid_char(uint32_t cp) { return cp >= 0x20 && cp != 0x7F && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF); }
// Spacers belong to a wide character in another cell. They start no run and add no text to one.
bool is_spacer(Square sq) { return sq.width() == Width::WideSpacer || sq.width() == Width::LeadingWideSpacer; }
// The tag is tested first, so the code point is read only from cells that hold a character.
bool is_char(Square sq) { return sq.is_char_cell() && valid_char(uint32_t(sq.codepoint())); }

ColorArray rgb_of(ColorRgb c, float factor) {
  if (factor != 1.0f) c = mul(c, factor);
  return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1.0f};
}

}  // namespace

// Channels are truncated, not rounded: 0.5 gives 127.5 and so 127. NaN counts as 0, and values
// outside 0..1 are clamped before the conversion.
Rgba8 to_rgba8(const ColorArray& c) {
  Rgba8 out;
  for (int i = 0; i < 4; ++i) {
    const float v = std::clamp(std::isnan(c[i]) ? 0.0f : c[i], 0.0f, 1.0f);
    out[i] = uint8_t(std::min(255.0f, std::trunc(v * 255.0f)));
  }
  return out;
}

// Takes the font size s, the line height factor h and the pixel scale k; without a font the cell
// is s wide and s * h high, before scaling. Example: advance 8.4, ascent 13, descent 3, leading 0,
// h 1.2 and k 2 give a width of 16.8 and a height of 38.4, so a cell of 17 by 38 pixels.
CellMetrics compute_cell_metrics(const std::optional<LineMetrics>& font, float s, float h, float k) {
  double a = s, line = s, b = 0;
  if (font) {
    a = font->advance;
    b = double(h) * k * (font->descent + font->leading / 2);
    line = font->ascent + font->descent + font->leading;
  }
  CellMetrics m;
  m.scale = k;
  m.width = a * k;
  m.height = line * h * k;
  // Cell sizes are at least one pixel, even for a tiny or NaN measurement; sprites and glyph
  // placement use them as sizes.
  m.cell_width_px = std::max<uint32_t>(clamp_round<uint32_t>(m.width, 0, 1e9), 1);
  m.cell_height_px = std::max<uint32_t>(clamp_round<uint32_t>(m.height, 0, 1e9), 1);
  // The baseline is measured up from the cell's bottom. Half of what rounding added to the height
  // is taken off it, which keeps the text centred: with the numbers above, 7.2 - (38 - 38.4) / 2 =
  // 7.4, stored as 7 pixels with a difference of -0.4.
  const double baseline = b - (double(m.cell_height_px) - m.height) / 2;
  m.baseline_px = clamp_round<uint32_t>(baseline, 0, 1e9);
  m.baseline_diff = std::round(baseline) - baseline;
  m.cell_width = float(m.cell_width_px);
  m.cell_height = float(m.cell_height_px);
  return m;
}

// Measures font 0 at the unscaled size; the overload above applies the line height and scale. The
// advance is the widest ASCII one if known, else that of a shaped space, else the font size
// itself.
CellMetrics compute_cell_metrics(const FontLibrary& library, float s, float h, float k) {
  const text::FontHandle font = library.ct_font(0);
  std::optional<LineMetrics> line;
  if (font) {
    const text::FontMetrics fm = text::font_metrics(font, s);
    LineMetrics lm{fm.ascent, fm.descent, fm.leading, s};
    if (const auto adv = text::max_ascii_advance_px(font, s)) {
      lm.advance = *adv;
    } else if (const uint16_t space = font.glyph_for_char(0x20); space != 0) {
      // Reached only when no ASCII advance was found but the font does have a space glyph. An
      // empty shaping result leaves the advance at s.
      const auto shaped = text::shape_text(font, " ", s);
      if (!shaped.empty()) lm.advance = shaped.front().advance;
    }
    line = lm;
  }
  return compute_cell_metrics(line, s, h, k);
}

// ---- colours ----

ColorArray HostPalette::entry(size_t index) const {
  // An index beyond the table gives the theme's foreground, and overrides are not consulted for
  // it. Otherwise an override wins over the theme.
  if (index >= kColorCount) return (*theme)[size_t(NamedColor::Foreground)];
  if (overrides && (*overrides)[index]) return *(*overrides)[index];
  return (*theme)[index];
}

namespace {

// The palette index or name a colour takes when dimmed.
size_t dim_index(size_t i) {
  // The eight normal colours go to their dim names and the eight bright ones to the normal ones;
  // the rest of the palette has no dim partner. So 1 becomes DimBlack + 1, 9 becomes 1, and 200
  // stays 200.
  if (i < 8) return size_t(NamedColor::DimBlack) + i;
  if (i < 16) return i - 8;
  return i;
}
// Names below 16 follow the palette rule. Of the others only the two foregrounds change, each one
// step darker, so the named background is never dimmed here.
size_t dim_named(size_t n) {
  if (n < 16) return dim_index(n);
  if (n == size_t(NamedColor::Foreground)) return size_t(NamedColor::DimForeground);
  if (n == size_t(NamedColor::LightForeground)) return size_t(NamedColor::Foreground);
  return n;
}

// skip_index_dim affects palette indexes only: RGB and named colours are dimmed whenever dim is
// set.
ColorArray resolve(const HostPalette& pal, PackedColor color, bool dim, bool skip_index_dim) {
  switch (color.kind()) {
    // An RGB colour has no dim entry to look up, so its channels are scaled instead.
    case PackedColor::kRgb: return rgb_of({color.bytes[1], color.bytes[2], color.bytes[3]}, dim ? 0.66f : 1.0f);
    case PackedColor::kIndexed: {
      const size_t i = color.bytes[1];
      return pal.entry(dim && !skip_index_dim ? dim_index(i) : i);
    }
    case PackedColor::kNamed: {
      // The name is a 16-bit number stored low byte first.
      const size_t n = size_t(color.bytes[2] | color.bytes[3] << 8);
      return pal.entry(dim ? dim_named(n) : n);
    }
    // An unknown kind gives the foreground, also when the caller asked for a background.
    default: return pal.entry(size_t(NamedColor::Foreground));
  }
}

// Only the two colours change places. The flags stay, so compute_bg_color can still see that the
// style is reversed.
ResolvedStyle swapped(const ResolvedStyle& s) {
  ResolvedStyle out = s;
  std::swap(out.fg, out.bg);
  return out;
}

}  // namespace

ColorArray HostPalette::compute_color(PackedColor color, uint16_t flags) const {
  return resolve(*this, color, flags & style_flags::kDim, false);
}

// Expects a reversed style to be swapped already. The background dims only when reverse and dim
// are both set, since it then shows what was the text colour. Bold cancels that for palette
// colours: index 1 reversed and dim becomes DimBlack + 1, but with bold as well it stays 1.
ColorArray HostPalette::compute_bg_color(const ResolvedStyle& style) const {
  const bool dim = (style.flags & style_flags::kReverse) && (style.flags & style_flags::kDim);
  return resolve(*this, style.bg, dim, style.flags & style_flags::kBold);
}

// A colour-only cell carries its background in the cell itself, so its style, reverse included, is
// ignored.
Rgba8 HostPalette::cell_bg(Square cell, const ResolvedStyle& style) const {
  if (cell.is_color_only()) {
    if (cell.tag() == Tag::Palette) {
      Rgba8 c = to_rgba8(entry(cell.palette_index()));
      c[3] = 255;
      return c;
    }
    const ColorRgb rgb = cell.rgb();
    return {rgb.r, rgb.g, rgb.b, 255};
  }
  Rgba8 c;
  if (style.flags & style_flags::kReverse) {
    // This case is tested before the default background, so a reversed cell is opaque whatever
    // colours it has.
    c = to_rgba8(compute_bg_color(swapped(style)));
  } else if (style.bg == PackedColor::pack(AnsiColor::Named(NamedColor::Background))) {
    // The default background is left transparent, with alpha 0, rather than painted. It returns
    // before the alpha is forced to 255 below.
    return {0, 0, 0, 0};
  } else {
    c = to_rgba8(compute_bg_color(style));
  }
  c[3] = 255;
  return c;
}

// Reversed cells take their text colour from the background, and dimming is applied after the
// swap. Colour-only cells have no text and get the theme's foreground without overrides.
Rgba8 HostPalette::cell_fg(Square cell, const ResolvedStyle& style) const {
  if (cell.is_color_only()) return to_rgba8((*theme)[size_t(NamedColor::Foreground)]);
  const ResolvedStyle s = (style.flags & style_flags::kReverse) ? swapped(style) : style;
  return to_rgba8(compute_color(s.fg, s.flags));
}

// ---- the frame ----

namespace {

// Lives for one frame and keeps references to its inputs, which must outlive it. build_row sets
// the row, its selection and its hints first; the private helpers read that state and are valid
// only during the call.
class FrameBuilder {
 public:
  FrameBuilder(Bl& bl, GridRenderer& grid, RenderState& st, std::span<const bl_search_span_t> spans,
               const CellMetrics& m, const FontLibrary& library)
      : bl_(bl), grid_(grid), st_(st), spans_(spans), library_(library), pal_{&bl.palette, &st.palette} {
    cw_ = m.cell_width;
    ch_ = m.cell_height;
    const double p = double(bl.font_size) * bl.scale;
    // The size in quarter pixels, so that fractional sizes get separate cache keys. A 14 point
    // font at scale 2 gives p = 28: 112 quarters, 28 whole pixels and a line thickness of 2 (2.1
    // rounded).
    size_q_ = clamp_round<uint16_t>(4 * p, 0, 65535);
    size_px_ = clamp_round<uint16_t>(p, 1, 65535);
    thickness_ = std::max<uint32_t>(clamp_round<uint32_t>(0.075 * p, 0, 65535), 1);
    sel_fg_ = to_rgba8(bl.colors.selection_foreground);
    sel_bg_ = to_rgba8(bl.colors.selection_background);
    // Slot 0 holds the colours of an ordinary match and slot 1 those of the focused one, the same
    // numbers that the hints carry.
    hint_fg_[0] = to_rgba8(bl.search_match_fg);
    hint_fg_[1] = to_rgba8(bl.focused_match_fg);
    hint_bg_[0] = to_rgba8(bl.search_match_bg);
    hint_bg_[1] = to_rgba8(bl.focused_match_bg);
  }

  // Rebuilds one row completely. Selection and hints come first, because the colours and run
  // breaks after them depend on both. The text list is filled in the order underlines, glyphs,
  // strikethroughs.
  void build_row(uint32_t r) {
    auto& sc = bl_.scratch;
    const size_t columns = st_.columns;
    const Row& row = st_.rows[r];
    // The snapshot row may be shorter than the grid. The columns past it get a transparent
    // background and no text, and its cells are never read beyond this count.
    const size_t n = std::min(columns, row.cells.size());
    row_ = &row;
    r_ = r;
    ncols_ = n;

    // Selection span.
    has_sel_ = false;
    const SnapshotSelection& sel = st_.selection;
    if (sel.kind != SnapshotSelection::kNone && r >= sel.start_row && r <= sel.end_row && columns > 0) {
      const uint32_t last = uint32_t(columns - 1);
      uint32_t lo, hi;
      if (sel.kind == SnapshotSelection::kBlock) {
        // A block may have been dragged leftwards, so its columns are put in order, and each row
        // gets the same span.
        lo = std::min(sel.start_col, sel.end_col);
        hi = std::max(sel.start_col, sel.end_col);
      } else {
        // A linear selection takes the rest of its first row, whole middle rows and the start of
        // its last. In 80 columns, from row 2 column 5 to row 4 column 3, the spans are 5..79,
        // 0..79 and 0..3.
        lo = r == sel.start_row ? sel.start_col : 0;
        hi = r == sel.end_row ? sel.end_col : last;
      }
      // Both ends are inclusive and kept on the grid, even if the selection holds columns past its
      // last one.
      sel_lo_ = std::min(lo, last);
      sel_hi_ = std::min(hi, last);
      has_sel_ = true;
    }
    // Search hints.
    sc.hints.clear();
    if (columns > 0) {
      for (const bl_search_span_t& s : spans_) {
        if (s.line != r) continue;
        const uint16_t lo = uint16_t(std::min<size_t>(s.lo, columns - 1));
        if (s.hi < lo) continue;
        const uint16_t hi = uint16_t(std::min<size_t>(s.hi, columns - 1));
        sc.hints.push_back({lo, hi, uint16_t(s.focused ? 1 : 0)});
      }
    }
    // Lets fg_at skip both lookups on rows without any highlight.
    override_row_ = has_sel_ || !sc.hints.empty();

    // Backgrounds.
    sc.bgs.resize(columns);
    // The first case that holds decides: past the row, selected, matched, then the cell's own
    // colour. Text colours below use the same order, so a selected match looks selected.
    for (size_t c = 0; c < columns; ++c) {
      Rgba8 bg;
      if (c >= n) {
        bg = {0, 0, 0, 0};
      } else if (in_sel(c)) {
        bg = sel_bg_;
      } else if (const int h = hint_at(c); h >= 0) {
        bg = hint_bg_[h];
      } else {
        bg = pal_.cell_bg(row.cells[c], style(c));
      }
      sc.bgs[c] = CellBg{bg[0], bg[1], bg[2], bg[3]};
    }

    // Underlines.
    sc.texts.clear();
    sc.strikes.clear();
    for (size_t c = 0; c < n; ++c) {
      const ResolvedStyle& s = style(c);
      const uint16_t u = s.flags & style_flags::kAllUnderlines;
      if (u == 0 || (s.flags & style_flags::kHidden)) continue;
      // One underline is drawn even if several kinds are set; the first in this order wins.
      const Decoration kind = (u & style_flags::kUnderline)         ? Decoration::Single
                              : (u & style_flags::kDoubleUnderline) ? Decoration::Double
                              : (u & style_flags::kCurlyUnderline)  ? Decoration::Curly
                              : (u & style_flags::kDottedUnderline) ? Decoration::Dotted
                                                                    : Decoration::Dashed;
      // A highlight replaces the cell's own underline colour too, so that the line stays readable
      // on the highlight's background.
      Rgba8 color;
      if (in_sel(c)) {
        color = sel_fg_;
      } else if (const int h = hint_at(c); h >= 0) {
        color = hint_fg_[h];
      } else if (s.underline.present()) {
        color = to_rgba8(pal_.compute_color(s.underline, s.flags));
      } else {
        color = pal_.cell_fg(row.cells[c], s);
      }
      add_slot(sc.texts, ensure_decoration_slot(grid_, kind, uint32_t(cw_), uint32_t(ch_), thickness_), c, color,
               false);
    }

    build_glyphs();

    // Strikethroughs.
    const size_t styled = r < st_.styles.size() ? std::min(n, st_.styles[r].size()) : 0;
    for (size_t c = 0; c < styled; ++c) {
      const ResolvedStyle& s = style(c);
      // One comparison for two conditions: strikeout is set and hidden is not.
      if ((s.flags & (style_flags::kStrikeout | style_flags::kHidden)) != style_flags::kStrikeout) continue;
      Rgba8 color;
      if (in_sel(c)) {
        color = sel_fg_;
      } else if (const int h = hint_at(c); h >= 0) {
        color = hint_fg_[h];
      } else {
        color = pal_.cell_fg(row.cells[c], s);
      }
      add_slot(sc.strikes, ensure_decoration_slot(grid_, Decoration::Strikethrough, uint32_t(cw_), uint32_t(ch_),
                                                  thickness_),
               c, color, false);
    }
    // The strikethroughs go in last, after the glyphs they cross.
    sc.texts.insert(sc.texts.end(), sc.strikes.begin(), sc.strikes.end());
    grid_.write_row(r, sc.bgs, sc.texts);
  }

  // Counts the runs of every row built so far, including those that came from the shape cache or
  // could not be shaped.
  uint32_t runs() const { return runs_; }

 private:
  // Rows and columns without a stored style get the default one. It is static, so the returned
  // reference stays valid.
  const ResolvedStyle& style(size_t c) const {
    static constexpr ResolvedStyle kDefault{};
    if (r_ >= st_.styles.size()) return kDefault;
    const auto& line = st_.styles[r_];
    return c < line.size() ? line[c] : kDefault;
  }
  bool in_sel(size_t c) const { return has_sel_ && c >= sel_lo_ && c <= sel_hi_; }
  // Returns 0 for a match, 1 for the focused match and -1 for neither. Where spans overlap, the
  // first in the list wins.
  int hint_at(size_t c) const {
    for (const auto& h : bl_.scratch.hints) {
      if (c >= h[0] && c <= h[1]) return h[2];
    }
    return -1;
  }
  // The column must be inside the row, since the cell is read unchecked; build_run skips later
  // columns before it calls this.
  Rgba8 fg_at(size_t c) const {
    if (override_row_) {
      if (in_sel(c)) return sel_fg_;
      if (const int h = hint_at(c); h >= 0) return hint_fg_[h];
    }
    return pal_.cell_fg(row_->cells[c], style(c));
  }

  // A missing or empty slot adds nothing, so callers may pass the result of a failed lookup. dx
  // and dy move the glyph from its own bearings.
  void add_slot(std::vector<CellText>& out, const std::optional<AtlasSlot>& slot, size_t c, const Rgba8& color,
                bool is_color, int32_t dx = 0, int32_t dy = 0) {
    if (!slot || slot->width == 0 || slot->height == 0) return;
    CellText t;
    t.glyph_pos[0] = slot->x;
    t.glyph_pos[1] = slot->y;
    t.glyph_size[0] = slot->width;
    t.glyph_size[1] = slot->height;
    // The sum is made in 32 bits and clamped, because the instance stores 16-bit bearings and a
    // plain cast could wrap to the other side of the cell.
    t.bearings[0] = int16_t(std::clamp<int32_t>(slot->bearing_x + dx, INT16_MIN, INT16_MAX));
    t.bearings[1] = int16_t(std::clamp<int32_t>(slot->bearing_y + dy, INT16_MIN, INT16_MAX));
    // An emoji stays in the cells the terminal gave it: one laid out narrow would cover the next
    // character.
    if (is_color) {
      const int32_t span = c + 1 < ncols_ && row_->cells[c].width() == Width::Wide ? 2 : 1;
      if (!clip_to_cells(t, int32_t(cw_) * span, int32_t(ch_))) return;
    }
    t.grid_pos[0] = uint16_t(c);
    t.grid_pos[1] = uint16_t(r_);
    if (is_color) {
      // Colour glyphs get white in place of the cell's text colour, which is why callers may pass
      // an empty colour for them.
      std::fill(std::begin(t.color), std::end(t.color), uint8_t(255));
    } else {
      std::copy(color.begin(), color.end(), t.color);
    }
    t.atlas = is_color ? ATLAS_COLOR : ATLAS_GRAYSCALE;
    out.push_back(t);
  }

  // Walks the row from left to right, and each step consumes one cell or one whole run. Trailing
  // cells without a character are cut off first, so no run extends into them.
  void build_glyphs() {
    const auto& cells = row_->cells;
    size_t end = ncols_;
    while (end > 0 && !is_char(cells[end - 1])) --end;
    // The remembered font is matched by column alone, so one left from the previous row could be
    // taken for this row's.
    next_font_.reset();
    size_t c = 0;
    while (c < end) {
      const Square cell = cells[c];
      // Concealed text (SGR 8) keeps its background and draws nothing over it.
      if (!is_char(cell) || is_spacer(cell) || (style(c).flags & style_flags::kHidden)) {
        ++c;
        continue;
      }
      const uint32_t cp = uint32_t(cell.codepoint());
      const uint8_t bits = uint8_t(style(c).flags & (style_flags::kBold | style_flags::kItalic));
      const GridGlyphRasterizer::Marks* marks = GridGlyphRasterizer::marks_of(st_.extras, cell);
      // When the last run ended on a change of font, this cell's font was already resolved there
      // and is used again. Any other start resolves it here.
      const ResolvedFont rf = next_font_ && next_font_->first == c ? next_font_->second
                                                                   : bl_.rasterizer.resolve_cell_font(cp, bits, marks, library_);
      next_font_.reset();
      // The library holds no custom-glyph registry: such cells draw nothing.
      if (rf.font_id == kCustomGlyphFontId) {
        ++c;
        continue;
      }
      if (bl_.sprites_enabled && is_grid_sprite(cp)) {
        // Sprites are made to the cell's size and need no shaping. If none can be made, the cell
        // goes on to the font like any other.
        if (auto slot = ensure_drawable_sprite(grid_, cp, uint32_t(cw_), uint32_t(ch_))) {
          add_slot(bl_.scratch.texts, slot, c, fg_at(c), false);
          ++c;
          continue;
        }
      }
      c = build_run(c, end, rf, bits, marks);
    }
  }

  // The run starting at `t`, whose cell has the marks `marks0`; returns the first column after it.
  size_t build_run(size_t t, size_t end, ResolvedFont rf, uint8_t bits, const GridGlyphRasterizer::Marks* marks0) {
    // The run's text, offsets and columns are collected in the rasterizer. Offsets and columns
    // have one entry per cell: where its text begins, and its column. For e with one combining
    // mark in column 4 and x in column 5, the offsets are 0 and 2 and the columns 4 and 5.
    GridGlyphRasterizer& ras = bl_.rasterizer;
    const auto& cells = row_->cells;
    const auto& extras = st_.extras;
    const Square first = cells[t];
    const uint32_t cp0 = uint32_t(first.codepoint());
    const bool placeholder0 = cp0 == kPlaceholder;
    ras.begin_run(placeholder0 ? 0x20 : cp0);
    ras.run_offsets().push_back(0);
    ras.run_columns().push_back(uint16_t(std::min<size_t>(t, 65535)));
    ras.push_code_point(placeholder0 ? 0x20 : cp0);
    if (!placeholder0) ras.push_cluster_text(marks0);
    ras.hash_combining(marks0, 0);

    const bool cursor_row = st_.cursor_visible && st_.cursor_row == r_;
    // A visible cursor on this row splits the text around it. With the cursor in column 5, text in
    // columns 0..9 gives the runs 0..4, 5 and 6..9, so no ligature crosses the cursor cell.
    const size_t ccol = st_.cursor_col;
    uint16_t prev_style = first.style_id();
    size_t next = t + 1;
    // Emoji are shaped one cluster at a time: nothing in a colour font joins across clusters,
    // and a screen of them then repeats the same few hundred shapes instead of ever new runs.
    for (; next < end && !rf.is_color; ++next) {
      const Square cell = cells[next];
      if (!is_char(cell)) break;
      // A spacer gets no entry of its own, so a cell's position in the run can differ from its
      // distance in columns. That is why run_columns is kept.
      if (is_spacer(cell)) continue;
      const uint32_t cp = uint32_t(cell.codepoint());
      if (is_grid_sprite(cp)) break;
      // Cut at both edges of the selection, so that no shaped glyph lies half inside it.
      if (has_sel_ && (next == sel_lo_ || next == size_t(sel_hi_) + 1)) break;
      const Square prev = cells[next - 1];
      if (!cell.has_grapheme_mark() && !prev.has_grapheme_mark()) {
        const uint32_t pcp = uint32_t(prev.codepoint());
        // These pairs are split so that the font cannot join them into one ligature glyph; each
        // letter keeps its own cell. Pairs with combining marks are left alone.
        if ((pcp == 'f' && (cp == 'i' || cp == 'l')) || (pcp == 's' && cp == 't')) break;
      }
      if (cursor_row && ((t < ccol && next == ccol) || (t == ccol && next == ccol + 1))) break;
      if (style(next).flags & style_flags::kHidden) break;
      // A new style does not end the run if bold and italic stay the same, as colours are looked
      // up per column afterwards. Comparing ids first avoids the style lookup for unchanged
      // neighbours.
      if (cell.style_id() != prev_style &&
          uint8_t(style(next).flags & (style_flags::kBold | style_flags::kItalic)) != bits) {
        break;
      }
      const GridGlyphRasterizer::Marks* marks = GridGlyphRasterizer::marks_of(extras, cell);
      if (const ResolvedFont font = ras.resolve_cell_font(cp, bits, marks, library_); font.font_id != rf.font_id) {
        // The run after starts here, in that font: its style bits are this run's.
        next_font_ = std::pair{next, font};
        break;
      }
      prev_style = cell.style_id();
      const bool placeholder = cp == kPlaceholder;
      // The distance in columns, not in text. It goes into the hash, so the same characters with
      // different spacers between them feed different values: after a wide character and its
      // spacer the next one has offset 2.
      const uint32_t offset = uint32_t(next - t);
      ras.run_offsets().push_back(uint32_t(ras.run_text().size()));
      ras.run_columns().push_back(uint16_t(std::min<size_t>(next, 65535)));
      ras.push_code_point(placeholder ? 0x20 : cp);
      if (!placeholder) ras.push_cluster_text(marks);
      ras.feed(uint64_t(placeholder ? 0x20 : cp) << 32 | offset);
      ras.hash_combining(marks, offset);
    }
    ++runs_;

    const uint32_t cells_in_run = uint32_t(ras.run_offsets().size());
    // The cell count, font and quarter-pixel size complete the key, so equal text in another font
    // or size is shaped separately.
    const uint64_t key = ras.finish_key(cells_in_run, rf.font_id, size_q_);
    const auto shaped = ras.shape_cached(key, rf.font_id, size_px_, size_q_, library_);
    // Without a shape these cells keep their backgrounds and draw no glyphs; the row goes on after
    // the run.
    if (!shaped) return next;
    const Synthesis synth = ras.synthesis(rf.font_id, library_);
    const auto& offsets = ras.run_offsets();
    const auto& columns = ras.run_columns();
    // Each glyph's cell and x on the line, and the leftmost x of each cell's glyphs: a mark goes
    // where the shaper put it against its letter, which comes after its marks in right-to-left text.
    placed_.clear();
    // Infinity lets the first glyph of a cell set its leftmost x. Only cells that received a glyph
    // are read later.
    cell_left_.assign(offsets.size(), std::numeric_limits<float>::infinity());
    cell_advance_.assign(offsets.size(), 0.0f);
    size_t index = 0;
    float pen = 0;
    for (const text::ShapedGlyph& g : *shaped->glyphs) {
      // NaN offsets and advances count as zero; one of them would otherwise make every later
      // position in the run NaN.
      const float x = pen + (std::isnan(g.x_offset) ? 0.0f : g.x_offset);
      pen = x + (std::isnan(g.advance) ? 0.0f : g.advance);
      // Right-to-left text (Hebrew, Arabic) is shaped into glyphs in visual order: each still
      // goes to the cell of its own character.
      if (g.cluster < offsets[index]) {
        // Finds the last cell whose text begins at or before the cluster. The first offset is 0,
        // so the result is never before the first cell. With offsets 0, 2, 3 and cluster 1,
        // upper_bound gives entry 1 and the cell is 0.
        index = size_t(std::upper_bound(offsets.begin(), offsets.end(), g.cluster) - offsets.begin()) - 1;
      }
      while (index + 1 < offsets.size() && offsets[index + 1] <= g.cluster) ++index;
      placed_.emplace_back(index, x);
      cell_left_[index] = std::min(cell_left_[index], x);
      if (!std::isnan(g.advance)) cell_advance_[index] = std::max(cell_advance_[index], g.advance);
    }
    // Whether a cell's text holds a mark drawn over its letter and the next.
    auto reaches_next = [&](size_t at) {
      // A cell's text ends where the next one's begins, or at the end of the run for the last
      // cell.
      const auto& text = ras.run_text();
      const size_t to = at + 1 < offsets.size() ? offsets[at + 1] : text.size();
      for (size_t k = offsets[at]; k < to && k < text.size(); ++k)
        if ((text[k] >= 0x035C && text[k] <= 0x0362) || text[k] == 0x1DCD || text[k] == 0x1DFC) return true;
      return false;
    };
    for (size_t i = 0; i < placed_.size(); ++i) {
      const text::ShapedGlyph& g = (*shaped->glyphs)[i];
      const auto [at, x] = placed_[i];
      const size_t col = at < columns.size() ? columns[at] : std::min<size_t>(t + at, 65535);
      // Also protects the cell reads below, which are not checked.
      if (col >= ncols_) continue;
      const auto slot = ras.ensure_glyph_by_id(grid_, rf.font_id, g.glyph_id, size_q_, size_px_, shaped->ascent,
                                               rf.is_color, ch_, synth);
      if (!slot) continue;
      // Positions are taken from the cell's leftmost glyph, not from the start of the run, so
      // differences between font advances and cell width do not add up along the line.
      float rel = x - cell_left_[at];
      const int32_t span = col + 1 < ncols_ && cells[col].width() == Width::Wide ? 2 : 1;
      const int32_t room = span * int32_t(cw_), left = slot->slot.bearing_x, width = int32_t(slot->slot.width);
      int32_t dx;
      const float advance = cell_advance_[at];
      if (advance > 0 && !(g.advance > 0) && width > advance && reaches_next(at)) {
        // A double mark reaches over this letter and the next: where the shaper puts it.
        dx = int32_t(std::lround(rel));
      } else if (advance > 0 && !(g.advance > 0) && width > 0) {
        // A mark its font does not attach lands after the letter's advance, or a whole advance
        // further for each such mark before it: it goes back over the letter, its ink inside the
        // letter's advance, as the software renderer puts it. An attached mark's ink is there already.
        const float ink = rel + float(left) + float(width) / 2;
        // Takes off whole advances until the ink's centre is over the letter. With advance 10,
        // bearing 1 and width 4, a mark at 10 has its centre at 13 and moves back by 10; a second
        // one at 20 has it at 23 and moves back by 20. The small addition absorbs rounding just
        // below a multiple.
        rel -= advance * std::floor((ink + 0.01f) / advance);
        dx = int32_t(std::lround(rel));
        // A letter wider than its cells (from a fallback face, or slanted) leaves its marks
        // hanging over a neighbour: they are moved inside, or centred when they cannot fit.
        if (width > room) {
          // Too wide to fit, so it overhangs both sides equally. With room 10, width 14 and
          // bearing 1, dx is -3 and the ink covers -2..12.
          dx = (room - width) / 2 - left;
        } else if (left + dx + width > room + 1) {
          // One pixel of overhang is tolerated on either side before a mark is moved. With room
          // 10, bearing 2, width 6 and dx 4, the ink would end at 12, so dx becomes 2 and it ends
          // at 10.
          dx = room - width - left;
        } else if (left + dx < -1) {
          dx = -left;
        }
      } else {
        dx = int32_t(std::lround(rel));
        // Ink beyond the letter's cells would cover the next character: the glyph keeps its own
        // place in the cell.
        if (dx > 0 && 2 * (left + dx) + width > 2 * room) dx = 0;
      }
      const float dy = std::isnan(g.y_offset) ? 0.0f : g.y_offset;
      add_slot(bl_.scratch.texts, slot->slot, col, slot->is_color ? Rgba8{} : fg_at(col), slot->is_color, dx,
               int32_t(std::lround(dy)));
    }
    return next;
  }

  Bl& bl_;
  GridRenderer& grid_;
  RenderState& st_;
  // Per run, kept for the frame's next: each glyph's cell and x, each cell's leftmost glyph x.
  std::vector<std::pair<size_t, float>> placed_;
  std::vector<float> cell_left_;
  std::vector<float> cell_advance_;
  // The font of the cell that ended the last run, found as it was.
  std::optional<std::pair<size_t, ResolvedFont>> next_font_;
  std::span<const bl_search_span_t> spans_;
  const FontLibrary& library_;
  HostPalette pal_;
  float cw_ = 1, ch_ = 1;
  // The first is the size in quarter pixels, used for cache keys; the second is the whole-pixel
  // size, at least 1.
  uint16_t size_q_ = 0, size_px_ = 1;
  uint32_t thickness_ = 1;
  Rgba8 sel_fg_{}, sel_bg_{};
  Rgba8 hint_fg_[2]{}, hint_bg_[2]{};
  // This and the next two fields describe the row being built and are set at the start of
  // build_row.
  const Row* row_ = nullptr;
  uint32_t r_ = 0;
  size_t ncols_ = 0;
  bool has_sel_ = false, override_row_ = false;
  // Inclusive columns, meaningful only while has_sel_ is true.
  uint32_t sel_lo_ = 0, sel_hi_ = 0;
  uint32_t runs_ = 0;
};

// Null, empty and invalid UTF-8 all give an empty view, and one bad byte rejects the whole text.
// The view points into the caller's string, which must stay alive through the frame.
std::string_view preedit_text(const char* text) {
  if (text == nullptr || *text == 0) return {};
  const std::string_view s(text);
  return utf8::validate(s).valid ? s : std::string_view{};
}

// Draws the composed text at the cursor in inverted colours: a box in the foreground colour, a
// line in the cursor colour along its bottom, and the text in the background colour. Positions are
// computed in unscaled units.
void queue_preedit(Bl& bl, const RenderState& st, std::string_view text, const bl_frame_params_t& p,
                   const CellMetrics& m) {
  // Rows and columns are checked here because the cursor may lie outside the snapshot. A hidden
  // cursor also hides the text.
  if (text.empty() || st.cursor_row >= st.rows.size() || st.cursor_col >= st.columns || !st.cursor_visible) return;
  // Keeps the divisions below from dividing by zero.
  const float s = std::max(bl.scale, std::numeric_limits<float>::min());
  const float cw = m.cell_width / s, ch = m.cell_height / s;
  const float left = bl.padding[3] / s, top = bl.padding[0] / s;
  TextStyle style;
  style.size = bl.font_size;
  const ColorArray& bg = bl.colors.background;
  for (int i = 0; i < 3; ++i) style.color[i] = round_channel(bg[i]);
  style.color[3] = 255;
  Text& txt = bl.core->text();
  const float width = txt.measure(text, style);
  // At least one cell wide, so narrow text still covers the cursor's cell.
  const float box = std::max(width, cw);
  float x = left + float(st.cursor_col) * cw;
  const float right = left + float(st.columns) * cw;
  // Near the right edge the box moves left until it fits, but never past 0. With no padding and 80
  // columns of 8, a box of 40 at column 78 would start at 624 and is put at 600.
  if (x + box > right) x = std::max(right - box, 0.0f);
  const float y = top + float(st.cursor_row) * ch;
  const float k = bl.core->layout().scale;
  const float l = std::max(0.09f * ch, 1.0f);
  const float fg_color[4] = {bl.colors.foreground[0], bl.colors.foreground[1], bl.colors.foreground[2],
                             bl.colors.foreground[3]};
  const float fill[4] = {x * k, y * k, box * k, ch * k};
  // The box is queued first, then the line and the text, so that it does not cover them.
  bl.core->renderer().batches.rect(fill, fg_color);
  const float line[4] = {x * k, (y + ch - l) * k, box * k, l * k};
  const float cursor_color[4] = {p.cursor_r / 255.0f, p.cursor_g / 255.0f, p.cursor_b / 255.0f, 1.0f};
  bl.core->renderer().batches.rect(line, cursor_color);
  txt.draw(text, style, x, y);
}

}  // namespace

// Rewrites only the rows that changed and leaves the others as the grid holds them. Anything new
// that alters how a row looks must therefore mark its row here, or the old drawing stays.
GridFrameEntry build_surface_frame(Bl& bl, GridRenderer& grid, RenderState& st, const bl_frame_params_t& p) {
  const std::string_view preedit = preedit_text(p.preedit);
  const std::span<const bl_search_span_t> spans =
      p.search_spans && p.search_span_count ? std::span(p.search_spans, p.search_span_count)
                                            : std::span<const bl_search_span_t>{};
  const FontLibrary library = bl.core->font_library();  // held for the frame
  const CellMetrics m = compute_cell_metrics(library, bl.font_size, bl.line_height, bl.scale);
  const auto [width, height] = bl.core->context().size();

  // Read before the next call clears the request.
  const bool full = grid.needs_full_rebuild();
  grid.mark_full_rebuild_done();
  // Rows a highlight left or reached since the last frame (the others drew it already), and rows
  // the host asked for.
  std::vector<bool>& marked = bl.scratch.highlight_rows;
  marked.assign(st.rows.size(), false);
  const std::vector<uint8_t> requested = grid.take_requested_rows();
  // The requested list may be longer or shorter than the snapshot's rows, for example after a
  // resize, so both lengths bound the loop.
  for (size_t r = 0; r < requested.size() && r < marked.size(); ++r) marked[r] = requested[r] != 0;
  const auto mark_selection = [&](const SnapshotSelection& s) {
    if (s.kind == SnapshotSelection::kNone) return;
    // The last row is included, and rows past the snapshot are ignored, since the previous
    // selection may come from a taller grid.
    for (size_t r = s.start_row; r <= s.end_row && r < marked.size(); ++r) marked[r] = true;
  };
  // Both the old and the new selection are marked: rows it left must lose the highlight, and rows
  // it reached must gain it.
  if (!(st.selection == bl.prev_selection)) {
    mark_selection(st.selection);
    mark_selection(bl.prev_selection);
    bl.prev_selection = st.selection;
  }
  const auto same_span = [](const bl_search_span_t& a, const bl_search_span_t& b) {
    return a.line == b.line && a.lo == b.lo && a.hi == b.hi && a.focused == b.focused;
  };
  // Both ranges are given with their ends, so a different number of spans counts as a change.
  if (!std::equal(spans.begin(), spans.end(), bl.prev_spans.begin(), bl.prev_spans.end(), same_span)) {
    const auto mark_spans = [&](std::span<const bl_search_span_t> list) {
      for (const bl_search_span_t& s : list) {
        if (s.line < marked.size()) marked[s.line] = true;
      }
    };
    mark_spans(spans);
    mark_spans(bl.prev_spans);
    // Copied, because the spans belong to the caller and are needed again next frame.
    bl.prev_spans.assign(spans.begin(), spans.end());
  }

  // Runs are cut at the cursor, so the rows it left and entered are rewritten even when the
  // snapshot copied neither (a cursor-only move).
  const std::optional<std::pair<size_t, size_t>> cursor_cut =
      st.cursor_visible ? std::optional(std::pair{st.cursor_row, st.cursor_col}) : std::nullopt;
  // Covers hiding and showing as well as moving, since an invisible cursor is stored as no
  // position.
  const bool cursor_moved = cursor_cut != bl.prev_cursor;
  auto cursor_row = [&](const std::optional<std::pair<size_t, size_t>>& c, size_t r) { return c && c->first == r; };
  FrameBuilder builder(bl, grid, st, spans, m, library);
  uint32_t rewritten = 0;
  // Pixel rows a rewritten row's ink reaches beyond its own, as it was and as it is: tall marks
  // and deep descenders must be drawn, and wiped, whole when only their row changed.
  float ink_top = 0, ink_bottom = 0;
  // Called with the row's old glyphs and again with the new ones. Glyphs that stay inside their
  // row add nothing; the rest widen one common range of pixel rows.
  const auto reach = [&](uint32_t r) {
    if (r + 1 >= grid.text_lists().size()) return;
    const float top = bl.padding[0] + m.cell_height * float(r), bottom = top + m.cell_height;
    // Row r's glyphs are in list r + 1.
    for (const CellText& t : grid.text_lists()[r + 1]) {
      // The vertical bearing counts up from the cell's bottom. For a row at 100..120, a bearing of
      // 24 and a height of 26 give ink from 96 to 122.
      const float y0 = bottom - float(t.bearings[1]), y1 = y0 + float(t.glyph_size[1]);
      if (t.glyph_size[1] == 0 || (y0 >= top && y1 <= bottom)) continue;
      // Equal ends mean that no ink has been recorded yet, so the first glyph sets both.
      if (ink_top == ink_bottom) ink_top = y0, ink_bottom = y1;
      ink_top = std::min(ink_top, y0), ink_bottom = std::max(ink_bottom, y1);
    }
  };
  for (uint32_t r = 0; r < st.rows.size(); ++r) {
    const bool cursor_here = cursor_moved && (cursor_row(cursor_cut, r) || cursor_row(bl.prev_cursor, r));
    if (!full && !st.rows[r].dirty && !cursor_here && !marked[r]) continue;
    // Must run before build_row, which replaces the glyphs whose old ink has to be wiped.
    if (!full) reach(r);
    builder.build_row(r);
    if (!full) reach(r);
    ++rewritten;
  }
  // Rounded outwards with one more pixel on each side, so that the edges of the ink are covered.
  if (ink_top != ink_bottom) bl.core->widen_next_clip(int(std::floor(ink_top)) - 1, int(std::ceil(ink_bottom)) + 1);
  bl.last_frame = FrameStats{rewritten, full, builder.runs(), {}};
  // Stored only after the loop, which still needs the previous position to rewrite the row the
  // cursor left.
  bl.prev_cursor = cursor_cut;

  // Cursor.
  const auto cursor_style = cursor_render_style(st.cursor_visible, p.focused, p.cursor_blink_visible,
                                                p.cursor_blinking, !preedit.empty(), st.cursor_shape);
  std::optional<std::pair<CursorLayer, CellText>> cursor;
  if (cursor_style) {
    const uint8_t color[4] = {p.cursor_r, p.cursor_g, p.cursor_b, 255};
    // On a double-width character the cursor covers both its cells, so that the whole character
    // shows through a block and inside a box.
    uint32_t span = 1;
    // A beam marks one edge and keeps the width of a single cell.
    if (*cursor_style != CursorStyle::Beam && st.cursor_row < st.rows.size()) {
      const auto& cells = st.rows[st.cursor_row].cells;
      if (st.cursor_col + 1 < cells.size() && cells[st.cursor_col].width() == Width::Wide) span = 2;
    }
    cursor = cursor_sprite_cell(grid, *cursor_style, uint16_t(std::min<size_t>(st.cursor_col, 65535)),
                                uint16_t(std::min<size_t>(st.cursor_row, 65535)), color,
                                std::max<uint32_t>(m.cell_width_px, 1) * span, std::max<uint32_t>(m.cell_height_px, 1));
  }
  if (!cursor) {
    // Both layers are set in every case, so a cursor that vanished or changed layer does not stay
    // in its old one.
    grid.set_cursor({}, {});
  } else if (cursor->first == CursorLayer::Under) {
    grid.set_cursor(std::span(&cursor->second, 1), {});
  } else {
    grid.set_cursor({}, std::span(&cursor->second, 1));
  }

  queue_preedit(bl, st, preedit, p, m);

  // Uniforms.
  GridFrameEntry entry{&grid, {}};
  GridUniforms& u = entry.params;
  // Maps pixels with the origin at the top left to clip space, in column-major order: x = 0 goes
  // to -1 and x = width to 1, while y = 0 goes to 1 and y = height to -1.
  u.projection[0] = 2 / width;
  u.projection[5] = -2 / height;
  u.projection[10] = 1;
  u.projection[12] = -1;
  u.projection[13] = 1;
  u.projection[15] = 1;
  std::copy(std::begin(bl.padding), std::end(bl.padding), u.grid_padding);
  const bool block = cursor_style == CursorStyle::Block;
  // For a block the uniforms also name the cursor's cell, with the background colour for the text
  // in it and the cursor's colour behind.
  if (block) {
    std::copy(bl.colors.background.begin(), bl.colors.background.end(), u.cursor_color);
    u.cursor_bg_color[0] = p.cursor_r / 255.0f;
    u.cursor_bg_color[1] = p.cursor_g / 255.0f;
    u.cursor_bg_color[2] = p.cursor_b / 255.0f;
    u.cursor_bg_color[3] = 1;
    u.cursor_pos[0] = uint32_t(st.cursor_col);
    u.cursor_pos[1] = uint32_t(st.cursor_row);
  } else {
    // No cell has this position, so nothing is recoloured for the other shapes or without a
    // cursor.
    u.cursor_pos[0] = u.cursor_pos[1] = 0xFFFFFFFF;
  }
  u.cell_size[0] = m.cell_width;
  u.cell_size[1] = m.cell_height;
  u.grid_size[0] = uint32_t(st.columns);
  u.grid_size[1] = uint32_t(st.rows.size());
  u.padding_extend = bl.padding_extend;
  u.input_colorspace = bl.core->input_colorspace();
  bl.last_frame.uniforms = u;
  // Cleared only after the rows were rebuilt; earlier, the loop above would skip the changed rows.
  st.reset_dirty();
  return entry;
}

void render_surface(Bl& bl, GridRenderer& grid, RenderState& st, const bl_frame_params_t& p) {
  // Each pane has its own context: the rows and glyphs built below go into this pane's.
  if (auto* gpu = bl.core->context().gpu()) gpu->device().make_current();
  const GridFrameEntry entry = build_surface_frame(bl, grid, st, p);
  // The span refers to the local entry, which lives until the call returns.
  bl.core->render_with_grids(std::span(&entry, 1));
}

}  // namespace kel::renderer
