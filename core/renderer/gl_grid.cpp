#include "renderer/gl_grid.hpp"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <span>
#include <tuple>
#include <utility>

#include "renderer/gl_pipelines.hpp"
#include "support/log.hpp"

namespace kel::renderer {

namespace {

constexpr size_t kVerticesPerGlyph = 4;
constexpr size_t kIndicesPerGlyph = 6;
constexpr size_t kGlyphBytes = kVerticesPerGlyph * sizeof(CellText);
constexpr uint32_t kInitialQuads = 256;
constexpr size_t kOverLayerOffset = 2 * kGlyphBytes;
// A point is square: for a glyph whose long side is more than this times its short one, the
// software rasteriser shades more blocks of pixels beside the glyph's box than a quad's two
// triangles do, which outweighs the three corners more it sets up.
constexpr float kPointAspectLimit = 1.5f;

void append_expanded(std::vector<CellText>& out, std::span<const CellText> records) {
  for (const CellText& t : records) out.insert(out.end(), kVerticesPerGlyph, t);
}

gl::Buffer make_indices(const std::shared_ptr<gl::Device>& device, uint32_t glyphs) {
  std::vector<uint32_t> indices(size_t(glyphs) * kIndicesPerGlyph);
  for (uint32_t g = 0; g < glyphs; ++g) {
    const uint32_t v = g * kVerticesPerGlyph;
    const uint32_t quad[kIndicesPerGlyph] = {v, v + 1, v + 2, v + 1, v + 3, v + 2};
    std::copy(quad, quad + kIndicesPerGlyph, indices.begin() + ptrdiff_t(g * kIndicesPerGlyph));
  }
  gl::Buffer buffer = gl::make_buffer(device, indices.size() * 4);
  glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(indices.size() * 4), indices.data());
  return buffer;
}

// The glyph's part of its cell's record (all but the background); none when the glyph reaches
// outside its cell box, lies outside the grid, does not fit the packing, or is a colour glyph: a
// second atlas read in the pass would cost every pixel for the few cells that hold one.
std::optional<std::array<uint32_t, 3>> pack_in_cell(const CellText& t, float cell_w, float cell_h, uint32_t columns,
                                                     uint32_t rows) {
  const uint32_t w = t.glyph_size[0], h = t.glyph_size[1];
  const int bx = t.bearings[0], by = t.bearings[1];
  if (t.atlas != ATLAS_GRAYSCALE || t.grid_pos[0] >= columns || t.grid_pos[1] >= rows) return std::nullopt;
  if (t.glyph_pos[0] > 0x1FFF || t.glyph_pos[1] > 0x1FFF) return std::nullopt;
  if (bx < 0 || float(bx) + float(w) > cell_w || float(by) > cell_h || int(h) > by) return std::nullopt;
  // Nine bits each: the low byte in the second word, the ninth bit in the first's top four.
  const uint32_t box[4] = {w, h, uint32_t(bx), uint32_t(by)};
  uint32_t low = 0, high = 0;
  for (int i = 0; i < 4; ++i) {
    if (box[i] > 0x1FF) return std::nullopt;
    low |= (box[i] & 0xFF) << (8 * i);
    high |= (box[i] >> 8) << (28 + i);
  }
  return std::array<uint32_t, 3>{
      t.glyph_pos[0] | uint32_t(t.glyph_pos[1]) << 13 | uint32_t(t.bools & 3) << 26 | high, low,
      uint32_t(t.color[0]) | uint32_t(t.color[1]) << 8 | uint32_t(t.color[2]) << 16 | uint32_t(t.color[3]) << 24};
}

bool drawable(const GridUniforms& u) {
  return u.cell_size[0] > 0 && u.cell_size[1] > 0 && u.grid_size[0] != 0 && u.grid_size[1] != 0;
}

// The first and past-the-last rows holding a background that shows; first >= end when none does.
std::pair<uint32_t, uint32_t> background_rows(std::span<const CellBg> cells, uint32_t columns) {
  const uint32_t rows = columns == 0 ? 0 : uint32_t(cells.size() / columns);
  uint32_t first = rows, end = 0;
  for (uint32_t r = 0; r < rows; ++r) {
    const auto row = cells.subspan(size_t(r) * columns, columns);
    if (std::any_of(row.begin(), row.end(), [](const CellBg& c) { return c.a != 0; })) {
      first = std::min(first, r);
      end = r + 1;
    }
  }
  return {first, end};
}

// What reached_ says of a cell: an earlier quad may draw into it, or it holds a second glyph.
constexpr uint8_t kReached = 1, kHasSecondGlyph = 2;

// Whether a cell's record holds a glyph: its width is not 0.
bool has_glyph(const std::array<uint32_t, 4>& g) { return (g[1] & 0xFF) != 0 || (g[0] >> 28 & 1) != 0; }

uint32_t packed_background(const CellBg& c) {
  return uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | uint32_t(c.a) << 24;
}

uint16_t atlas_limit(const gl::Device& device) {
  return uint16_t(std::min<uint32_t>(kGpuAtlasMaxSide, device.max_texture_size()));
}

}  // namespace

GlGlyphAtlas::GlGlyphAtlas(std::shared_ptr<gl::Device> device, gl::TextureFormat format, uint16_t side)
    : device_(std::move(device)),
      format_(format),
      allocator_(0, 0),
      side_(0),
      max_side_(atlas_limit(*device_)) {
  side_ = std::min(side, max_side_);
  allocator_ = AtlasAllocator(side_, side_);
  texture_ = gl::make_texture(device_, format_, side_, side_, true);
}

std::optional<AtlasSlot> GlGlyphAtlas::insert(const GlyphKey& key, const GlyphBitmap& bitmap) {
  const auto slot = place_bitmap(allocator_, bitmap, uint8_t(gl::bytes_per_pixel(format_)));
  if (!slot) return std::nullopt;
  gl::upload_region(*device_, texture_, format_, slot->x, slot->y, slot->width, slot->height, bitmap.pixels.data());
  map_[key] = *slot;
  return slot;
}

std::optional<AtlasSlot> GlGlyphAtlas::lookup(const GlyphKey& key) const {
  const auto it = map_.find(key);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

bool GlGlyphAtlas::grow() {
  const uint32_t s = allocator_.width;
  if (s == 0 || s >= max_side_) return false;
  const uint16_t side = uint16_t(std::min<uint32_t>(s >= 4096 ? 8192 : 2 * s, max_side_));
  gl::Texture bigger = gl::make_texture(device_, format_, side, side, true);
  gl::copy_texture(texture_, bigger, s);
  texture_ = std::move(bigger);
  side_ = side;
  allocator_.width = allocator_.height = side;
  log::debug("GPU glyph atlas grew {} -> {}", s, side);
  return true;
}

void GlGlyphAtlas::reset() {
  allocator_.reset();
  map_.clear();
}

GlGridRenderer::GlGridRenderer(std::shared_ptr<gl::Device> device, std::shared_ptr<const gl::Pipelines> pipelines,
                               uint32_t columns, uint32_t rows)
    : GridRenderer(ContextKind::Gpu, columns, rows),
      device_(std::move(device)),
      pipelines_(std::move(pipelines)),
      grayscale_(device_, gl::TextureFormat::R8) {
  make_slot_storage();
  for (Slot& s : slots_) {
    s.cursor = gl::make_buffer(device_, 4 * kGlyphBytes);
    s.uniforms = gl::make_buffer(device_, sizeof(GridUniforms));
  }
}

void GlGridRenderer::make_slot_storage() {
  const uint32_t w = std::max(columns(), 1u), h = std::max(rows(), 1u);
  // Quads carry only the glyphs the cell pass cannot (wide, overhanging, a cell's second): few
  // on most screens, so the buffers start small and grow with the frames that need more.
  const uint32_t capacity = kInitialQuads;
  for (Slot& s : slots_) {
    s.glyphs = gl::make_texture(device_, gl::TextureFormat::Rgba32ui, w, h, true);
    s.text = gl::make_buffer(device_, size_t(capacity) * kGlyphBytes);
    s.indices = make_indices(device_, capacity);
    s.text_capacity = capacity;
    s.text_count = s.under = s.over = 0;
    s.glyph_rows_from = s.glyph_rows_to = 0;
    s.quads_dirty = s.cursor_dirty = true;
  }
  cell_glyphs_.assign(size_t(columns()) * rows(), CellGlyph{});
  quads_.clear();
  in_cell_count_ = 0;
  bg_first_ = bg_end_ = 0;
  cells_changed_ = true;
}

void GlGridRenderer::on_cells_changed(bool backgrounds, bool texts) { cells_changed_ |= backgrounds || texts; }

void GlGridRenderer::split_glyphs(float cell_w, float cell_h) {
  const uint32_t columns = this->columns(), rows = this->rows();
  next_cell_glyphs_.assign(size_t(columns) * rows, CellGlyph{});
  reached_.assign(size_t(columns) * rows, 0);
  reach_boxes_.resize(size_t(columns) * rows);
  over_glyphs_.clear();
  next_quads_.clear();
  uint32_t in_cell = 0, first_row = rows, end_row = 0;
  const auto& lists = text_lists();
  for (size_t i = 1; i + 1 < lists.size(); ++i) {
    for (const CellText& t : lists[i]) {
      if (t.glyph_size[0] == 0 || t.glyph_size[1] == 0) continue;  // draws nothing either way
      // The glyph's box in the grid's pixels: left, top, right, bottom.
      const float x0 = cell_w * float(t.grid_pos[0]) + float(t.bearings[0]);
      const float y0 = cell_h * float(t.grid_pos[1]) + cell_h - float(t.bearings[1]);
      const ReachBox box{x0, y0, x0 + float(t.glyph_size[0]), y0 + float(t.glyph_size[1])};
      if (const auto packed = pack_in_cell(t, cell_w, cell_h, columns, rows)) {
        const size_t at = size_t(t.grid_pos[1]) * columns + t.grid_pos[0];
        // The pass draws before every quad: a glyph an earlier quad overlaps must follow it. A
        // quad that reaches the cell elsewhere (a descender into the top of the cell below) shares
        // no pixel with it; boxes that touch count as overlapping.
        const ReachBox& reach = reach_boxes_[at];
        const bool overlapped = (reached_[at] & kReached) && box[0] <= reach[2] && reach[0] <= box[2] &&
                                box[1] <= reach[3] && reach[1] <= box[3];
        if (!overlapped && !has_glyph(next_cell_glyphs_[at])) {
          std::copy(packed->begin(), packed->end(), next_cell_glyphs_[at].begin());
          ++in_cell;
          first_row = std::min<uint32_t>(first_row, t.grid_pos[1]);
          end_row = std::max<uint32_t>(end_row, t.grid_pos[1] + 1u);
          continue;
        }
        // A second glyph follows the cell's first and comes before every quad too.
        if (!overlapped && !(reached_[at] & kHasSecondGlyph)) {
          const uint32_t cell = uint32_t(t.grid_pos[0]) | uint32_t(t.grid_pos[1]) << 16;
          over_glyphs_.push_back({(*packed)[0], (*packed)[1], (*packed)[2], cell});
          reached_[at] |= kHasSecondGlyph;
          continue;
        }
      }
      next_quads_.push_back(t);
      if (columns == 0 || rows == 0) continue;
      // Every cell the quad's box touches, counting a cell edge on either side, with the box
      // of the quads that reach it.
      const auto span = [](float from, float length, float cell, uint32_t count) {
        const float first = std::floor(from / cell), last = std::floor((from + length) / cell);
        return std::pair{uint32_t(std::clamp(first, 0.0f, float(count))),
                         uint32_t(std::clamp(last + 1, 0.0f, float(count)))};
      };
      const auto [c0, c1] = span(x0, float(t.glyph_size[0]), cell_w, columns);
      const auto [r0, r1] = span(y0, float(t.glyph_size[1]), cell_h, rows);
      for (uint32_t r = r0; r < r1; ++r) {
        for (uint32_t c = c0; c < c1; ++c) {
          const size_t at = size_t(r) * columns + c;
          ReachBox& reach = reach_boxes_[at];
          if (reached_[at] & kReached) {
            reach = {std::min(reach[0], box[0]), std::min(reach[1], box[1]), std::max(reach[2], box[2]),
                     std::max(reach[3], box[3])};
          } else {
            reach = box;
          }
          reached_[at] |= kReached;
        }
      }
    }
  }
  const auto bgs = cells();
  for (size_t i = 0; i < next_cell_glyphs_.size() && i < bgs.size(); ++i) next_cell_glyphs_[i][3] = packed_background(bgs[i]);
  std::tie(bg_first_, bg_end_) = background_rows(bgs, columns);
  segments_.clear();
  plain_glyphs_.clear();
  // Drawn by row, as the records' rows come.
  const auto by_row = [](const GlyphQuad& a, const GlyphQuad& b) { return (a[3] >> 16) < (b[3] >> 16); };
  if (!std::is_sorted(over_glyphs_.begin(), over_glyphs_.end(), by_row)) {
    std::stable_sort(over_glyphs_.begin(), over_glyphs_.end(), by_row);
  }
  for (uint32_t r = 0; r < rows; ++r) {
    bool open = false;
    for (uint32_t c = 0; c < columns; ++c) {
      const CellGlyph& g = next_cell_glyphs_[size_t(r) * columns + c];
      if ((g[3] >> 24) == 0) {
        if (has_glyph(g)) plain_glyphs_.push_back({g[0], g[1], g[2], c | r << 16});
        open = false;
        continue;
      }
      if (!open) segments_.push_back({r, c, c});
      open = true;
      segments_.back().end = c + 1;
    }
  }
  for (uint32_t r = 0; r < rows; ++r) {
    const size_t at = size_t(r) * columns;
    if (std::equal(next_cell_glyphs_.begin() + ptrdiff_t(at), next_cell_glyphs_.begin() + ptrdiff_t(at + columns),
                   cell_glyphs_.begin() + ptrdiff_t(at))) {
      continue;
    }
    for (Slot& s : slots_) {
      if (s.glyph_rows_from == s.glyph_rows_to) {
        s.glyph_rows_from = r, s.glyph_rows_to = r + 1;
      } else {
        s.glyph_rows_from = std::min(s.glyph_rows_from, r), s.glyph_rows_to = std::max(s.glyph_rows_to, r + 1);
      }
    }
  }
  cell_glyphs_.swap(next_cell_glyphs_);
  in_cell_count_ = in_cell;
  in_cell_first_ = first_row, in_cell_end_ = end_row;
  if (next_quads_ != quads_) {
    quads_.swap(next_quads_);
    for (Slot& s : slots_) s.quads_dirty = true;
  }
  split_cell_[0] = cell_w, split_cell_[1] = cell_h;
  cells_changed_ = false;
}

void GlGridRenderer::prepare_spans(Slot& slot, const GridUniforms& u) {
  span_staging_.clear();
  // Beyond the uniforms' grid the pass draws only padding, which the edge rows' spans reach.
  const uint32_t rows = std::min(this->rows(), u.grid_size[1]);
  const uint32_t columns = std::min(this->columns(), u.grid_size[0]);
  const float width = float(device_->width()), height = float(device_->height());
  const float left = u.grid_padding[3], top = u.grid_padding[0], cw = u.cell_size[0], ch = u.cell_size[1];
  const bool cursor_bg = u.cursor_bg_color[3] > 0 && u.cursor_pos[1] < rows && u.cursor_pos[0] < columns;
  const auto add = [&](uint32_t r, uint32_t first, uint32_t end) {
    end = std::min(end, columns);
    if (first >= end) return;
    // Adjacent rows share their edge exactly, so that no pixel is shaded, and blended, twice.
    const float x0 = first == 0 ? 0 : left + float(first) * cw, x1 = end >= columns ? width : left + float(end) * cw;
    const float y0 = r == 0 ? 0 : top + float(r) * ch, y1 = r + 1 >= rows ? height : top + float(r + 1) * ch;
    for (const auto& corner : {std::array{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, y1}}) {
      span_staging_.push_back(corner);
    }
  };
  bool cursor_done = !cursor_bg;
  for (const Segment& s : segments_) {
    if (s.row >= rows) break;
    if (!cursor_done && s.row > u.cursor_pos[1]) {
      add(u.cursor_pos[1], u.cursor_pos[0], u.cursor_pos[0] + 1);
      cursor_done = true;
    }
    if (!cursor_done && s.row == u.cursor_pos[1] && u.cursor_pos[0] < s.end) {
      // Within the run the cursor's cell is shaded with it.
      if (u.cursor_pos[0] < s.first) add(s.row, u.cursor_pos[0], u.cursor_pos[0] + 1);
      cursor_done = true;
    }
    add(s.row, s.first, s.end);
  }
  if (!cursor_done) add(u.cursor_pos[1], u.cursor_pos[0], u.cursor_pos[0] + 1);
  // The cursor's cell, whole in a span, draws its first glyph there; a glyph outside the
  // uniforms' grid is not drawn.
  glyph_staging_.clear();
  const uint32_t cursor_cell = cursor_bg ? u.cursor_pos[0] | u.cursor_pos[1] << 16 : UINT32_MAX;
  const float point_limit = device_->max_point_size();
  uint32_t max_quads = 0;
  // Appends the glyphs as points, then the rest as quads; gives the number of points.
  const auto stage = [&](std::span<const GlyphQuad> list, uint32_t skipped_cell) {
    glyph_quad_staging_.clear();
    const size_t first = glyph_staging_.size();
    for (const GlyphQuad& g : list) {
      const uint32_t col = g[3] & 0xFFFF, row = g[3] >> 16;
      if (row >= rows) break;
      if (col >= columns || g[3] == skipped_cell) continue;
      const auto part = [&](int i) { return float((g[1] >> (8 * i) & 0xFF) | (g[0] >> (28 + i) & 1) << 8); };
      const float w = part(0), h = part(1), side = std::max(w, h) + 0.5f;
      const float cx = left + cw * float(col) + part(2) + w / 2, cy = top + ch * float(row) + ch - part(3) + h / 2;
      // A point whose centre leaves the drawable is dropped whole; a pixel of margin keeps the
      // rounding here from deciding. A glyph far from square ('l', '|', '_') takes a quad too.
      const bool point = std::max(w, h) <= kPointAspectLimit * std::min(w, h) && side <= point_limit &&
                         cx - side / 2 >= 1 && cy - side / 2 >= 1 &&
                         cx + side / 2 + 1 <= width && cy + side / 2 + 1 <= height;
      if (point) {
        glyph_staging_.push_back(g);
      } else {
        glyph_quad_staging_.insert(glyph_quad_staging_.end(), 4, g);
      }
    }
    const uint32_t points = uint32_t(glyph_staging_.size() - first);
    glyph_staging_.insert(glyph_staging_.end(), glyph_quad_staging_.begin(), glyph_quad_staging_.end());
    max_quads = std::max(max_quads, uint32_t(glyph_quad_staging_.size() / 4));
    return points;
  };
  const uint32_t points = stage(plain_glyphs_, cursor_cell);
  const uint32_t plain_records = uint32_t(glyph_staging_.size());
  const uint32_t over_points = stage(over_glyphs_, UINT32_MAX);
  if (glyph_staging_ != slot.glyph_quads_sent || points != slot.glyph_points || plain_records != slot.glyph_records ||
      over_points != slot.over_points) {
    const uint32_t records = uint32_t(glyph_staging_.size());
    if (records > slot.glyph_capacity) {
      slot.glyph_capacity = std::bit_ceil(records);
      slot.glyph_quads = gl::make_buffer(device_, size_t(slot.glyph_capacity) * sizeof(GlyphQuad));
    }
    if (max_quads > slot.glyph_quad_capacity) {
      slot.glyph_quad_capacity = std::bit_ceil(max_quads);
      slot.glyph_indices = make_indices(device_, slot.glyph_quad_capacity);
    }
    if (records) {
      glBindBuffer(GL_ARRAY_BUFFER, slot.glyph_quads.id());
      glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(records * sizeof(GlyphQuad)), glyph_staging_.data());
      device_->count_upload(records * sizeof(GlyphQuad));
    }
    slot.glyph_quads_sent.swap(glyph_staging_);
    slot.glyph_points = points;
    slot.glyph_records = plain_records;
    slot.over_points = over_points;
  }
  if (span_staging_ == slot.spans_sent) return;
  const uint32_t count = uint32_t(span_staging_.size());
  if (count > slot.span_capacity) {
    slot.span_capacity = std::bit_ceil(count);
    slot.spans = gl::make_buffer(device_, size_t(slot.span_capacity) * sizeof(std::array<float, 2>));
  }
  if (count) {
    glBindBuffer(GL_ARRAY_BUFFER, slot.spans.id());
    glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(count * sizeof(std::array<float, 2>)), span_staging_.data());
    device_->count_upload(count * sizeof(std::array<float, 2>));
  }
  slot.spans_sent = span_staging_;
}

void GlGridRenderer::prepare_cells(Slot& slot, const GridUniforms& u) {
  if (drawable(u) && (cells_changed_ || u.cell_size[0] != split_cell_[0] || u.cell_size[1] != split_cell_[1])) {
    split_glyphs(u.cell_size[0], u.cell_size[1]);
  }
  if (slot.glyph_rows_from == slot.glyph_rows_to) return;
  gl::upload_region(*device_, slot.glyphs, gl::TextureFormat::Rgba32ui, 0, slot.glyph_rows_from, columns(),
                    slot.glyph_rows_to - slot.glyph_rows_from,
                    cell_glyphs_.data() + size_t(slot.glyph_rows_from) * columns());
  slot.glyph_rows_from = slot.glyph_rows_to = 0;
  ++slot_uploads_;
}

void GlGridRenderer::on_cursor_changed() {
  for (Slot& s : slots_) s.cursor_dirty = true;
}

void GlGridRenderer::on_resized() { make_slot_storage(); }

namespace {

// Blank margins are cut off before storing: they draw nothing, and a glyph rasterised with a
// margin around its ink would otherwise reach past its cell and leave the cell pass.
GlyphBitmap trim_to_ink(const GlyphBitmap& bitmap, uint32_t bytes_per_pixel, std::vector<uint8_t>& scratch) {
  const uint32_t w = bitmap.width, h = bitmap.height;
  const size_t row_bytes = size_t(w) * bytes_per_pixel;
  if (w == 0 || h == 0 || bitmap.pixels.size() < row_bytes * h) return bitmap;
  uint32_t left = w, right = 0, top = h, bottom = 0;
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* row = bitmap.pixels.data() + y * row_bytes;
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* px = row + size_t(x) * bytes_per_pixel;
      if (std::all_of(px, px + bytes_per_pixel, [](uint8_t v) { return v == 0; })) continue;
      left = std::min(left, x), right = std::max(right, x + 1);
      top = std::min(top, y), bottom = y + 1;
    }
  }
  if (left == 0 && top == 0 && right == w && bottom == h) return bitmap;
  if (right <= left) return {{}, 0, 0, bitmap.bearing_x, bitmap.bearing_y};
  const uint32_t tw = right - left, th = bottom - top;
  scratch.resize(size_t(tw) * th * bytes_per_pixel);
  for (uint32_t y = 0; y < th; ++y) {
    std::memcpy(scratch.data() + size_t(y) * tw * bytes_per_pixel,
                bitmap.pixels.data() + (top + y) * row_bytes + size_t(left) * bytes_per_pixel, size_t(tw) * bytes_per_pixel);
  }
  return {scratch, uint16_t(tw), uint16_t(th), int16_t(bitmap.bearing_x + int(left)),
          int16_t(bitmap.bearing_y - int(top))};
}

}  // namespace

std::optional<AtlasSlot> GlGridRenderer::insert_into(GlGlyphAtlas& atlas, const GlyphKey& key,
                                                     const GlyphBitmap& bitmap) {
  const GlyphBitmap inked = trim_to_ink(bitmap, gl::bytes_per_pixel(atlas.format()), trimmed_);
  return insert_growing(
      atlas, key, inked, [](GlGlyphAtlas& a) { return a.grow(); }, [this] { atlas_was_reset(); });
}

std::optional<AtlasSlot> GlGridRenderer::insert_glyph(const GlyphKey& key, const GlyphBitmap& bitmap) {
  return insert_into(grayscale_, key, bitmap);
}

std::optional<AtlasSlot> GlGridRenderer::insert_glyph_color(const GlyphKey& key, const GlyphBitmap& bitmap) {
  if (!color_) color_.emplace(device_, gl::TextureFormat::Rgba8);
  return insert_into(*color_, key, bitmap);
}

std::optional<AtlasSlot> GlGridRenderer::lookup_glyph(const GlyphKey& key) const { return grayscale_.lookup(key); }

std::optional<AtlasSlot> GlGridRenderer::lookup_glyph_color(const GlyphKey& key) const {
  if (!color_) return std::nullopt;
  return color_->lookup(key);
}

void GlGridRenderer::clear_atlas() {
  grayscale_.reset();
  if (color_) color_->reset();
  request_full_rebuild();
  on_cells_changed(true, true);
}

namespace {

// The drawable's pixel rows (from its top) of grid rows [first, end), with a pixel more on each
// side: a full-drawable pass kept to them draws nothing wrong there, as it gives those pixels what
// it would have anyway.
std::pair<int, int> row_pixels(const GridUniforms& u, uint32_t first, uint32_t end) {
  const float top = u.grid_padding[0], cell_h = u.cell_size[1];
  return {int(std::floor(top + float(first) * cell_h)) - 1, int(std::ceil(top + float(end) * cell_h)) + 1};
}

// The first of `count` ordered items for which `holds` is false (it holds for a leading run).
template <typename Holds>
size_t first_index(size_t count, Holds holds) {
  size_t low = 0, high = count;
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    if (holds(mid)) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

// Keeps drawing to some pixel rows within the scissor as it stood, and puts the scissor back.
class RowScissor {
 public:
  // Rows [top, bottom) of a drawable of that size, counted from its top.
  RowScissor(uint32_t width, uint32_t height, int top, int bottom) : was_on_(glIsEnabled(GL_SCISSOR_TEST)) {
    GLint box[4] = {0, 0, GLint(width), GLint(height)};
    if (was_on_) glGetIntegerv(GL_SCISSOR_BOX, was_);
    if (was_on_) std::copy(was_, was_ + 4, box);
    const int low = std::max(int(height) - bottom, box[1]);
    const int high = std::min(int(height) - top, box[1] + box[3]);
    empty_ = high <= low;
    top_ = int(height) - high, bottom_ = int(height) - low;
    if (empty_) return;
    glEnable(GL_SCISSOR_TEST);
    glScissor(box[0], low, box[2], high - low);
  }
  ~RowScissor() {
    if (was_on_) {
      glScissor(was_[0], was_[1], was_[2], was_[3]);
    } else {
      glDisable(GL_SCISSOR_TEST);
    }
  }
  RowScissor(const RowScissor&) = delete;
  RowScissor& operator=(const RowScissor&) = delete;
  bool empty() const { return empty_; }
  // The pixel rows, from the drawable's top, that drawing reaches.
  int top() const { return top_; }
  int bottom() const { return bottom_; }

 private:
  bool was_on_;
  bool empty_ = false;
  int top_ = 0, bottom_ = 0;
  GLint was_[4] = {};
};

}  // namespace

// Each slot keeps its own uniform buffer, rewritten only when the uniforms change: a buffer the
// GPU may still read from a frame in flight is never written.
void GlGridRenderer::bind_uniforms(Slot& slot, const GridUniforms& u) {
  if (!slot.uniforms_sent || std::memcmp(&*slot.uniforms_sent, &u, sizeof u) != 0) {
    glBindBuffer(GL_UNIFORM_BUFFER, slot.uniforms.id());
    glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof u, &u);
    slot.uniforms_sent = u;
  }
  glBindBufferBase(GL_UNIFORM_BUFFER, gl::kGridUniformBinding, slot.uniforms.id());
}

std::optional<std::pair<int, int>> GlGridRenderer::background_pixels(const Slot& slot, const GridUniforms& u,
                                                                     bool cursor) const {
  // The pass shades every pixel it covers, which a software driver pays for in full: it is kept
  // to the rows with a background to show (cells, the cursor's, the padding they extend into).
  uint32_t first = bg_first_, end = bg_end_;
  if (cursor && u.cursor_bg_color[3] > 0 && u.cursor_pos[1] < rows()) {
    first = std::min(first, u.cursor_pos[1]);
    end = std::max(end, u.cursor_pos[1] + 1);
  }
  if (first >= end) return std::nullopt;
  auto [top_px, bottom_px] = row_pixels(u, first, end);
  if (first == 0 && (u.padding_extend & PAD_EXTEND_UP)) top_px = 0;
  if (end >= std::min(u.grid_size[1], rows()) && (u.padding_extend & PAD_EXTEND_DOWN)) bottom_px = int(device_->height());
  return std::pair{top_px, bottom_px};
}

void GlGridRenderer::render_bg(int slot_index, const GridUniforms& u, bool text_follows,
                               std::optional<std::array<float, 4>> cleared_to) {
  Slot& slot = slots_[size_t(slot_index)];
  prepare_cells(slot, u);
  bg_deferred_ = text_follows;
  cleared_to_ = text_follows ? cleared_to : std::nullopt;
  if (text_follows || !drawable(u)) return;
  if (const auto rows = background_pixels(slot, u, true)) draw_backgrounds(slot, u, rows->first, rows->second);
}

void GlGridRenderer::draw_backgrounds(Slot& slot, const GridUniforms& u, int top, int bottom) {
  const RowScissor scissor(device_->width(), device_->height(), top, bottom);
  if (scissor.empty()) return;
  const gl::Pipeline& p = pipelines_->grid_bg(u.input_colorspace);
  p.use();
  glUniform2f(p.viewport, float(device_->width()), float(device_->height()));
  bind_uniforms(slot, u);
  glActiveTexture(GL_TEXTURE0 + gl::kUnit2);
  glBindTexture(GL_TEXTURE_2D, slot.glyphs.id());
  glBindSampler(gl::kUnit2, 0);
  gl::disable_attributes_from(0);
  glDrawArrays(GL_TRIANGLES, 0, 3);
}

void GlGridRenderer::bind_atlases() {
  glActiveTexture(GL_TEXTURE0 + gl::kUnit0);
  glBindTexture(GL_TEXTURE_2D, grayscale_.texture().id());
  glBindSampler(gl::kUnit0, 0);
  glActiveTexture(GL_TEXTURE0 + gl::kUnit1);
  glBindTexture(GL_TEXTURE_2D, color_ ? color_->texture().id() : grayscale_.texture().id());
  glBindSampler(gl::kUnit1, 0);
}

void GlGridRenderer::draw_cell_pass(Slot& slot, const GridUniforms& u, bool backgrounds, int top, int bottom) {
  const RowScissor scissor(device_->width(), device_->height(), top, bottom);
  if (scissor.empty() || (slot.spans_sent.empty() && slot.glyph_quads_sent.empty())) return;
  // What lies beneath is known: the pass writes it in itself, and a software driver reads and
  // blends nothing.
  const std::array<float, 4> base =
      backgrounds ? cleared_to_.value_or(std::array<float, 4>{0, 0, 0, 0}) : std::array<float, 4>{0, 0, 0, 0};
  const bool blend = !backgrounds || !cleared_to_;
  if (!slot.spans_sent.empty()) {
    const gl::Pipeline& p =
        backgrounds ? pipelines_->grid_cells(u.input_colorspace) : pipelines_->grid_cell_text(u.input_colorspace);
    p.use();
    glUniform2f(p.viewport, float(device_->width()), float(device_->height()));
    bind_uniforms(slot, u);
    bind_atlases();
    glActiveTexture(GL_TEXTURE0 + gl::kUnit2);
    glBindTexture(GL_TEXTURE_2D, slot.glyphs.id());
    glBindSampler(gl::kUnit2, 0);
    if (backgrounds) glUniform4f(p.base_color, base[0], base[1], base[2], base[3]);
    if (!blend) glDisable(GL_BLEND);
    glBindBuffer(GL_ARRAY_BUFFER, slot.spans.id());
    gl::attribute(0, 2, GL_FLOAT, false, sizeof(std::array<float, 2>), 0, 0);
    gl::disable_attributes_from(1);
    // A pass kept to some rows (a frame's changed rows, the bands around the cursor) hands the
    // driver only what lies in them: it would shade the vertices of the rest, and bin them, to
    // no effect. Spans come a row at a time, top down, six corners each.
    const std::span<const std::array<float, 2>> corners(slot.spans_sent);
    const size_t spans = corners.size() / 6;
    const auto span_at = [&](size_t k) { return std::pair{corners[6 * k][1], corners[6 * k + 2][1]}; };
    const size_t first = first_index(spans, [&](size_t k) { return span_at(k).second <= float(scissor.top()); });
    const size_t end = first_index(spans, [&](size_t k) { return span_at(k).first < float(scissor.bottom()); });
    if (end > first) glDrawArrays(GL_TRIANGLES, GLint(6 * first), GLsizei(6 * (end - first)));
    ++text_draws_;
  }
  // Where a glyph's box leaves the pane's background, the pass would write the clear or nothing:
  // the glyph's own draw leaves those pixels as they are.
  // A cell's second glyph blends over what is there, with nothing beneath it written in.
  const auto glyphs = [&](const gl::Pipeline& p, size_t first, bool over) {
    p.use();
    glUniform2f(p.viewport, float(device_->width()), float(device_->height()));
    bind_uniforms(slot, u);
    bind_atlases();
    if (over) {
      glUniform4f(p.base_color, 0, 0, 0, 0);
    } else {
      glUniform4f(p.base_color, base[0], base[1], base[2], base[3]);
      if (!blend) glDisable(GL_BLEND);
    }
    glBindBuffer(GL_ARRAY_BUFFER, slot.glyph_quads.id());
    gl::attribute(0, 4, GL_UNSIGNED_INT, true, sizeof(GlyphQuad), first * sizeof(GlyphQuad), 0);
    gl::disable_attributes_from(1);
    ++text_draws_;
  };
  // Glyphs stay in their cells and come in row order: those of rows outside the scissor (with a
  // row to spare each way) are left out.
  const float cell_h = std::max(u.cell_size[1], 1.0f);
  const auto row_of_pixel = [&](int y) { return std::floor((float(y) - u.grid_padding[0]) / cell_h); };
  const float first_row = row_of_pixel(scissor.top()) - 1, end_row = row_of_pixel(scissor.bottom() - 1) + 2;
  const auto before = [&](const GlyphQuad& g) { return float(g[3] >> 16) < first_row; };
  const auto within = [&](const GlyphQuad& g) { return float(g[3] >> 16) < end_row; };
  const std::span<const GlyphQuad> records(slot.glyph_quads_sent);
  // One part of the records: its points, then its quads' corners.
  const auto draw_glyphs = [&](std::span<const GlyphQuad> part, size_t offset, uint32_t point_count, bool over) {
    const auto points = part.first(point_count);
    size_t first = first_index(points.size(), [&](size_t i) { return before(points[i]); });
    size_t end = first_index(points.size(), [&](size_t i) { return within(points[i]); });
    if (end > first) {
      glyphs(pipelines_->grid_glyph(u.input_colorspace), offset, over);
      glDrawArrays(GL_POINTS, GLint(first), GLsizei(end - first));
    }
    const auto quads = part.subspan(point_count);
    const size_t count = quads.size() / 4;
    first = first_index(count, [&](size_t q) { return before(quads[4 * q]); });
    end = first_index(count, [&](size_t q) { return within(quads[4 * q]); });
    if (end > first) {
      glyphs(pipelines_->grid_glyph_quad(u.input_colorspace), offset + point_count + 4 * first, over);
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, slot.glyph_indices.id());
      glDrawElements(GL_TRIANGLES, GLsizei((end - first) * kIndicesPerGlyph), GL_UNSIGNED_INT, nullptr);
    }
  };
  draw_glyphs(records.first(slot.glyph_records), 0, slot.glyph_points, false);
  draw_glyphs(records.subspan(slot.glyph_records), slot.glyph_records, slot.over_points, true);
  combined_passes_ += backgrounds;
}

void GlGridRenderer::render_text(int slot_index, const GridUniforms& u) {
  Slot& slot = slots_[size_t(slot_index)];
  const bool backgrounds = std::exchange(bg_deferred_, false);
  prepare_cells(slot, u);
  if (drawable(u)) prepare_spans(slot, u);
  const bool quad_records = slot.quads_dirty;
  if (quad_records) {
    staging_.clear();
    append_expanded(staging_, quads_);
    const uint32_t count = uint32_t(quads_.size());
    if (count > slot.text_capacity) {
      const uint32_t capacity = std::bit_ceil(std::max(count, 1u));
      slot.text = gl::make_buffer(device_, size_t(capacity) * kGlyphBytes);
      slot.indices = make_indices(device_, capacity);
      slot.text_capacity = capacity;
    }
    if (count) {
      glBindBuffer(GL_ARRAY_BUFFER, slot.text.id());
      glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(count * kGlyphBytes), staging_.data());
      device_->count_upload(count * kGlyphBytes);
    }
    slot.text_count = count;
    slot.quads_dirty = false;
  }
  if (quad_records) ++slot_uploads_;
  if (slot.cursor_dirty) {
    const auto& under = text_lists().front();
    const auto& over = text_lists().back();
    slot.under = uint32_t(std::min<size_t>(under.size(), 2));
    slot.over = uint32_t(std::min<size_t>(over.size(), 2));
    glBindBuffer(GL_ARRAY_BUFFER, slot.cursor.id());
    for (auto [records, n, offset] : {std::tuple{&under, slot.under, size_t(0)}, std::tuple{&over, slot.over, kOverLayerOffset}}) {
      if (n == 0) continue;
      staging_.clear();
      append_expanded(staging_, std::span(*records).first(n));
      glBufferSubData(GL_ARRAY_BUFFER, GLintptr(offset), GLsizeiptr(n * kGlyphBytes), staging_.data());
      device_->count_upload(n * kGlyphBytes);
    }
    slot.cursor_dirty = false;
    ++slot_uploads_;
  }
  if (!drawable(u)) return;
  const auto bg_rows = backgrounds ? background_pixels(slot, u, true) : std::nullopt;
  if (!bg_rows && slot.text_count == 0 && slot.under == 0 && slot.over == 0 && in_cell_count_ == 0) return;
  const auto use = [&](const gl::Pipeline& p) {
    p.use();
    glUniform2f(p.viewport, float(device_->width()), float(device_->height()));
    bind_uniforms(slot, u);
    bind_atlases();
  };
  const gl::Pipeline& quads = pipelines_->grid_text(u.input_colorspace);
  const auto draw = [&](const gl::Buffer& buffer, size_t offset, uint32_t count) {
    if (count == 0) return;
    use(quads);
    glBindBuffer(GL_ARRAY_BUFFER, buffer.id());
    constexpr GLsizei stride = sizeof(CellText);
    gl::attribute(0, 2, GL_UNSIGNED_INT, true, stride, offset + offsetof(CellText, glyph_pos), 0);
    gl::attribute(1, 2, GL_UNSIGNED_INT, true, stride, offset + offsetof(CellText, glyph_size), 0);
    gl::attribute(2, 2, GL_SHORT, true, stride, offset + offsetof(CellText, bearings), 0);
    gl::attribute(3, 2, GL_UNSIGNED_SHORT, true, stride, offset + offsetof(CellText, grid_pos), 0);
    gl::attribute(4, 4, GL_UNSIGNED_BYTE, false, stride, offset + offsetof(CellText, color), 0);
    gl::attribute(5, 1, GL_UNSIGNED_BYTE, true, stride, offset + offsetof(CellText, atlas), 0);
    gl::attribute(6, 1, GL_UNSIGNED_BYTE, true, stride, offset + offsetof(CellText, bools), 0);
    gl::disable_attributes_from(7);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, slot.indices.id());
    glDrawElements(GL_TRIANGLES, GLsizei(count * kIndicesPerGlyph), GL_UNSIGNED_INT, nullptr);
    ++text_draws_;
  };
  // Like the background pass, the cell pass is kept to the rows that have glyphs of its own.
  const std::optional<std::pair<int, int>> glyph_px =
      in_cell_count_ > 0 ? std::optional(row_pixels(u, in_cell_first_, in_cell_end_)) : std::nullopt;
  if (!backgrounds) {
    draw(slot.cursor, 0, slot.under);
    if (glyph_px) draw_cell_pass(slot, u, false, glyph_px->first, glyph_px->second);
  } else {
    // Outside the rows of the cursor drawn under the text, the rows with cell backgrounds take
    // them and their glyphs in one pass, and the other rows with glyphs the cell pass alone (a
    // background read there would find nothing); the cursor's rows keep the order background,
    // cursor, glyphs.
    int band_top = 0, band_bottom = 0;
    const auto& under = text_lists().front();
    for (uint32_t i = 0; i < slot.under && i < under.size(); ++i) {
      const CellText& t = under[i];
      const float y0 = u.grid_padding[0] + u.cell_size[1] * float(t.grid_pos[1]) + u.cell_size[1] - float(t.bearings[1]);
      const int top = int(std::floor(y0)) - 1, bottom = int(std::ceil(y0 + float(t.glyph_size[1]))) + 1;
      if (band_top == band_bottom) {
        band_top = top, band_bottom = bottom;
      } else {
        band_top = std::min(band_top, top), band_bottom = std::max(band_bottom, bottom);
      }
    }
    const bool band = band_top != band_bottom;
    // Rows [top, bottom) less the cursor's.
    const auto outside_band = [&](int top, int bottom, const auto& fn) {
      if (!band) return fn(top, bottom);
      fn(top, std::min(bottom, band_top));
      fn(std::max(top, band_bottom), bottom);
    };
    // The cursor's background is the band's when there is one.
    auto cell_bgs = band ? background_pixels(slot, u, false) : bg_rows;
    // Over a known clear the pass writes without blending, which costs a software driver less than
    // the glyph pass's blend: it takes the rows with glyphs alone too.
    if (cleared_to_ && glyph_px) {
      cell_bgs = cell_bgs ? std::pair{std::min(cell_bgs->first, glyph_px->first), std::max(cell_bgs->second, glyph_px->second)}
                          : *glyph_px;
    }
    if (cell_bgs) {
      outside_band(cell_bgs->first, cell_bgs->second,
                   [&](int top, int bottom) { draw_cell_pass(slot, u, true, top, bottom); });
    }
    if (glyph_px) {
      const auto glyphs_only = [&](int top, int bottom) {
        outside_band(top, bottom, [&](int t, int b) { draw_cell_pass(slot, u, false, t, b); });
      };
      if (!cell_bgs) {
        glyphs_only(glyph_px->first, glyph_px->second);
      } else {
        glyphs_only(glyph_px->first, std::min(glyph_px->second, cell_bgs->first));
        glyphs_only(std::max(glyph_px->first, cell_bgs->second), glyph_px->second);
      }
    }
    if (band) {
      const RowScissor scissor(device_->width(), device_->height(), band_top, band_bottom);
      if (!scissor.empty()) {
        if (bg_rows) draw_backgrounds(slot, u, bg_rows->first, bg_rows->second);
        draw(slot.cursor, 0, slot.under);
        if (glyph_px) {
          const auto [top, bottom] = *glyph_px;
          draw_cell_pass(slot, u, false, top, bottom);
        }
      }
    }
  }
  draw(slot.text, 0, slot.text_count);
  draw(slot.cursor, kOverLayerOffset, slot.over);
}

}  // namespace kel::renderer
