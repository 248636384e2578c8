/*
 * Keeps one pane's grid as a flat array of cell backgrounds plus lists of glyph quads, and on the
 * CPU back end paints both into a pixel frame. Writers replace a row or the cursor lists and
 * report what they touched through the on_* hooks. Quads hold atlas positions, so emptying an
 * atlas makes the stored quads stale and raises the full-rebuild flag. Backgrounds must be painted
 * before text, because an opaque cell overwrites the pixels under it.
 */
#include "renderer/grid_renderer.hpp"

#include <algorithm>

namespace kel::renderer {

// The buffers are sized from the already cut members, which works because columns_ and rows_ are
// declared before them.
GridRenderer::GridRenderer(ContextKind kind, uint32_t columns, uint32_t rows)
    : kind_(kind),
      columns_(std::min(columns, kMaxGridRendererColumns)),
      rows_(std::min(rows, kMaxGridRendererRows)),
      cells_(size_t(columns_) * rows_),
      texts_(size_t(rows_) + 2) {}

void GridRenderer::resize(uint32_t columns, uint32_t rows) {
  columns = std::min(columns, kMaxGridRendererColumns);
  rows = std::min(rows, kMaxGridRendererRows);
  // Compared after cutting, so asking for 3000 columns on a grid already 2048 wide keeps its
  // contents.
  if (columns == columns_ && rows == rows_) return;
  columns_ = columns;
  rows_ = rows;
  // Old contents are dropped rather than moved: a cell's index is row * columns, so a new width
  // gives each index another meaning.
  cells_.assign(size_t(columns) * rows, CellBg{});
  texts_.assign(size_t(rows) + 2, {});
  full_rebuild_ = true;
  // Called last, so that an override sees the new sizes and emptied buffers.
  on_resized();
}

void GridRenderer::write_row(uint32_t row, std::span<const CellBg> bgs, std::span<const CellText> texts) {
  if (row >= rows_) return;
  texts_[row + 1].assign(texts.begin(), texts.end());
  const auto cells = std::span(cells_).subspan(size_t(row) * columns_, columns_);
  // Surplus backgrounds are cut and a short row is padded with transparent cells, so nothing of
  // the previous row remains: 78 given for 80 columns clears columns 78 and 79.
  const size_t n = std::min<size_t>(bgs.size(), columns_);
  std::copy_n(bgs.begin(), n, cells.begin());
  std::fill(cells.begin() + ptrdiff_t(n), cells.end(), CellBg{});
  on_cells_changed(true, true);
}

void GridRenderer::clear_row(uint32_t row) {
  if (row >= rows_) return;
  auto& list = texts_[row + 1];
  const bool had_text = !list.empty();
  list.clear();
  const auto cells = std::span(cells_).subspan(size_t(row) * columns_, columns_);
  // Must be read before the fill below; clearing an already empty row then reports no change.
  const bool had_bg = std::any_of(cells.begin(), cells.end(), [](const CellBg& c) { return c != CellBg{}; });
  std::fill(cells.begin(), cells.end(), CellBg{});
  if (had_text || had_bg) on_cells_changed(had_bg, had_text);
}

void GridRenderer::set_cursor(std::span<const CellText> under, std::span<const CellText> over) {
  bool changed = false;
  for (auto [list, records] : {std::pair{&texts_.front(), under}, std::pair{&texts_.back(), over}}) {
    // The four-iterator form also compares lengths, so a cursor that vanishes (empty records)
    // counts as a change.
    if (!std::equal(list->begin(), list->end(), records.begin(), records.end())) {
      list->assign(records.begin(), records.end());
      changed = true;
    }
  }
  if (changed) on_cursor_changed();
}

void GridRenderer::atlas_was_reset() {
  full_rebuild_ = true;
  // Backgrounds don't refer to the atlas, so only the texts are reported.
  on_cells_changed(false, true);
}

CpuGridRenderer::CpuGridRenderer(uint32_t columns, uint32_t rows) : GridRenderer(ContextKind::Cpu, columns, rows) {}

std::optional<AtlasSlot> CpuGridRenderer::insert_into(CpuGridAtlas& atlas, const GlyphKey& key,
                                                      const GlyphBitmap& bitmap) {
  // Both atlases share this path, one generation counter and one rebuild flag, so a reset of
  // either asks for all rows again.
  return insert_growing(
      atlas, key, bitmap, [](CpuGridAtlas& a) { return a.grow(); },
      [this] {
        ++atlas_generation_;
        atlas_was_reset();
      });
}

std::optional<AtlasSlot> CpuGridRenderer::insert_glyph(const GlyphKey& key, const GlyphBitmap& bitmap) {
  return insert_into(grayscale_, key, bitmap);
}

std::optional<AtlasSlot> CpuGridRenderer::insert_glyph_color(const GlyphKey& key, const GlyphBitmap& bitmap) {
  return insert_into(color_, key, bitmap);
}

std::optional<AtlasSlot> CpuGridRenderer::lookup_glyph(const GlyphKey& key) const { return grayscale_.lookup(key); }

std::optional<AtlasSlot> CpuGridRenderer::lookup_glyph_color(const GlyphKey& key) const {
  return color_.lookup(key);
}

void CpuGridRenderer::clear_atlas() {
  grayscale_.reset();
  color_.reset();
  ++atlas_generation_;
  // Row lists still hold quads with the old positions until the rebuild rewrites them.
  request_full_rebuild();
}

namespace {

bool drawable(const GridUniforms& u) {
  return u.cell_size[0] > 0 && u.cell_size[1] > 0 && u.grid_size[0] != 0 && u.grid_size[1] != 0;
}

// The cells' pixel edges along one axis: edge i = round(origin + size * i), clamped to the frame.
void cell_edges(std::vector<int32_t>& edges, uint32_t count, float origin, float size, uint32_t limit) {
  // Neighbours share an edge, so fractional sizes leave neither gaps nor overlaps: origin 0 and
  // size 8.4 give edges 0, 8, 17, 25, hence widths 8, 9, 8.
  edges.resize(size_t(count) + 1);
  for (uint32_t i = 0; i <= count; ++i) {
    edges[i] = std::clamp<int32_t>(cpu::round_px(double(origin + size * float(i))), 0, int32_t(limit));
  }
}

}  // namespace

void CpuGridRenderer::render_bg(cpu::FrameView frame, const GridUniforms& u) const {
  if (!drawable(u)) return;
  // The uniforms may name another size than the grid holds; the smaller one bounds the loops,
  // while indexing keeps the grid's own width as stride.
  const uint32_t rows = std::min(this->rows(), u.grid_size[1]);
  const uint32_t cols = std::min(columns(), u.grid_size[0]);
  // Cell i starts at round(top + height * i): computed once per edge, as the per-cell formula.
  thread_local std::vector<int32_t> xs, ys;
  cell_edges(xs, cols, u.grid_padding[3], u.cell_size[0], frame.width);
  cell_edges(ys, rows, u.grid_padding[0], u.cell_size[1], frame.height);
  const bool cursor_bg = u.cursor_bg_color[3] > 0;
  const CellBg cursor{cpu::color_byte(u.cursor_bg_color[0]), cpu::color_byte(u.cursor_bg_color[1]),
                      cpu::color_byte(u.cursor_bg_color[2]), cpu::color_byte(u.cursor_bg_color[3])};
  const auto all = cells();
  for (uint32_t i = 0; i < rows; ++i) {
    const int32_t y0 = ys[i], y1 = ys[i + 1];
    // Clamping gives rows outside the frame equal edges, so they are skipped here.
    if (y1 <= y0) continue;
    for (uint32_t j = 0; j < cols; ++j) {
      const int32_t x0 = xs[j], x1 = xs[j + 1];
      if (x1 <= x0) continue;
      CellBg c = all[size_t(i) * columns() + j];
      // The cursor's background replaces the cell's own instead of blending over it.
      if (cursor_bg && i == u.cursor_pos[1] && j == u.cursor_pos[0]) c = cursor;
      if (c.a == 0) continue;
      for (int32_t y = y0; y < y1; ++y) {
        uint32_t* px = frame.pixels + size_t(y) * frame.width;
        if (c.a == 255) {
          std::fill(px + x0, px + x1, cpu::pack(255, c.r, c.g, c.b));
        } else {
          const uint32_t src = cpu::premultiply(c.r, c.g, c.b, c.a);
          for (int32_t x = x0; x < x1; ++x) px[x] = cpu::blend_over_rounded(src, px[x]);
        }
      }
    }
  }
}

void CpuGridRenderer::render_text(cpu::FrameView frame, const GridUniforms& u) const {
  if (!drawable(u)) return;
  const bool cursor_swap = u.cursor_color[3] > 0;
  const uint8_t cursor_color[4] = {cpu::color_byte(u.cursor_color[0]), cpu::color_byte(u.cursor_color[1]),
                                   cpu::color_byte(u.cursor_color[2]), cpu::color_byte(u.cursor_color[3])};
  const cpu::AtlasView gray{grayscale_.pixels(), grayscale_.side()};
  const cpu::AtlasView color{color_.pixels(), color_.side()};
  const float left = u.grid_padding[3], top = u.grid_padding[0], cw = u.cell_size[0], ch = u.cell_size[1];
  // List order is paint order: under-cursor, rows, then over-cursor.
  for (const auto& list : text_lists()) {
    for (const CellText& t : list) {
      if (t.glyph_size[0] == 0 || t.glyph_size[1] == 0) continue;
      // The vertical bearing counts up from the cell's bottom: with height 20, top padding 4, row
      // 2 and bearing 15, the cell spans 44 to 64 and the bitmap starts at 49.
      const cpu::GlyphQuad quad{cpu::trunc_px(left + cw * float(t.grid_pos[0]) + float(t.bearings[0])),
                                cpu::trunc_px(ch + top + ch * float(t.grid_pos[1]) - float(t.bearings[1])),
                                t.glyph_pos[0],
                                t.glyph_pos[1],
                                t.glyph_size[0],
                                t.glyph_size[1]};
      // Colour bitmaps bring their own colours, so neither the cursor swap nor the alpha test
      // below applies to them.
      if (t.atlas == ATLAS_COLOR) {
        cpu::blit_color(frame, color, quad);
        continue;
      }
      const uint8_t* c = t.color;
      // Cursor sprites share the cursor's cell and are exempt, keeping their own colour.
      if (cursor_swap && !(t.bools & BOOL_IS_CURSOR_GLYPH) && t.grid_pos[0] == u.cursor_pos[0] &&
          t.grid_pos[1] == u.cursor_pos[1]) {
        c = cursor_color;
      }
      // Tested after the swap, so fully transparent text still shows under a cursor that recolours
      // it.
      if (c[3] == 0) continue;
      cpu::blit_coverage(frame, gray, quad, c);
    }
  }
}

}  // namespace kel::renderer
