/*
 * Implements the C calls for renderers and grids as thin wrappers over C++ objects. Work on a live
 * handle mostly runs inside `guarded`, which turns a null handle or an exception into a neutral
 * result, while bl_new has its own handler because no handle exists yet. Font size and scale are
 * kept in the handle besides going to the core, because a later font or size change reads them
 * back. Grids come from the renderer's core and are drawn either from rows the caller wrote or
 * from a terminal's render state.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "capi/bl_handle.hpp"
#include "support/log.hpp"
#include "support/utf8.hpp"

namespace kel::renderer {

namespace {

// Records are copied or reinterpreted as a block, not converted field by field, so both sides need
// the same layout. Only the sizes are checked here; the order of the fields must be kept in step
// by hand.
static_assert(sizeof(bl_grid_params_t) == sizeof(GridUniforms));
static_assert(sizeof(bl_cell_text_t) == sizeof(CellText) && sizeof(bl_cell_bg_t) == sizeof(CellBg));

// Hands each CPU frame to the host's callback.
class CallbackPresenter : public FramePresenter {
 public:
  // Copies the two pointers out of the view, so the record itself may go away after bl_new; what
  // user_data points at must live as long as frames are presented.
  explicit CallbackPresenter(const bl_view_s& view) : user_(view.user_data), present_(view.present) {}
  std::vector<uint32_t> present(std::vector<uint32_t> frame, uint32_t width, uint32_t height) override {
    if (present_) present_(user_, frame.data(), width, height);
    // The buffer goes back by move, without a copy of the pixels, whether or not there was a
    // callback to show it to.
    return frame;
  }

 private:
  void* user_;
  void (*present_)(void*, const uint32_t*, uint32_t, uint32_t);
};

// Matches Unicode's White_Space property, no-break spaces included. The zero width space U+200B
// lies just past the 2000 to 200A range and does not count.
bool unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes to code points first, because a space such as U+00A0 takes several bytes. The input must
// be well-formed UTF-8, as the loop does no checking itself: read_font_text has validated the
// text, and cutting it at commas cannot split a character.
std::string trim_unicode(std::string_view s) {
  std::u32string cps;
  const auto bytes = utf8::as_bytes(s);
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = utf8::sequence_length(bytes[i]);
    cps.push_back(utf8::decode_sequence(bytes.data() + i, n));
    i += n;
  }
  size_t lo = 0, hi = cps.size();
  while (lo < hi && unicode_space(cps[lo])) ++lo;
  while (hi > lo && unicode_space(cps[hi - 1])) --hi;
  std::string out;
  for (size_t i = lo; i < hi; ++i) utf8::append(out, cps[i]);
  return out;
}

// Runs `body` on a live handle; failures inside are logged, never thrown across the interface.
template <class H, class R, class F>
R guarded(H* handle, R neutral, F&& body) noexcept {
  // The result type comes from `neutral` alone, so callers pass size_t(0) or false to get that
  // type; a plain 0 makes it int.
  if (handle == nullptr) return neutral;
  try {
    return body(*handle);
  } catch (const std::exception& e) {
    log::error("renderer: {}", e.what());
  } catch (...) {
    // Needed for exceptions not derived from std::exception: the function is noexcept, so one that
    // got out would end the process.
    log::error("renderer: unknown failure");
  }
  return neutral;
}

}  // namespace

std::optional<std::string> read_font_text(const char* text) {
  if (text == nullptr || *text == 0) return std::nullopt;
  const std::string_view s(text);
  if (!utf8::validate(s).valid) return std::nullopt;
  return std::string(s);
}

std::optional<std::vector<std::string>> split_features(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text->size()) {
    size_t end = text->find(',', start);
    // The last piece has no comma, so it ends at the text's size; `start` then moves one past that
    // and the loop stops. For example "liga, ,calt=0" gives liga and calt=0.
    if (end == std::string::npos) end = text->size();
    std::string setting = trim_unicode(std::string_view(*text).substr(start, end - start));
    if (!setting.empty()) out.push_back(std::move(setting));
    start = end + 1;
  }
  return out;
}

// Families fall back in steps: an absent bold or italic face takes the regular family, and without
// a regular one the slot keeps its default. With only regular set to "Mono A", all four slots get
// "Mono A".
BrightloomFonts fonts_from_config(const bl_font_config_t* config, float size) {
  BrightloomFonts fonts;
  fonts.size = size;
  if (config == nullptr) return fonts;
  const auto regular = read_font_text(config->regular);
  auto face = [&](const char* text) {
    auto family = read_font_text(text);
    return family ? family : regular;
  };
  const std::optional<std::string> families[4] = {regular, face(config->bold), face(config->italic),
                                                  face(config->bold_italic)};
  BrightloomFont* slots[4] = {&fonts.regular, &fonts.bold, &fonts.italic, &fonts.bold_italic};
  for (int i = 0; i < 4; ++i) {
    if (families[i]) slots[i]->family = *families[i];
  }
  // Absent features leave the defaults alone, but a text such as "," is present and replaces them
  // with an empty list.
  if (auto features = split_features(read_font_text(config->features))) fonts.features = std::move(features);
  return fonts;
}

}  // namespace kel::renderer

using namespace kel::renderer;

extern "C" {

// Makes the presenter, then the font library, then the core that is given both. Until release()
// the unique_ptr owns the handle, so an early return frees what was made; afterwards the caller
// owns it until bl_free.
bl_renderer_t* bl_new(const bl_view_s* view, uint32_t colour_space, float width, float height, float scale,
                      float font_size, float line_height) {
  if (view == nullptr) return nullptr;
  try {
    auto handle = std::make_unique<bl_renderer>();
    Bl& bl = handle->bl;
    bl.presenter = std::make_unique<CallbackPresenter>(*view);
    BrightloomRenderer options;
    // Without a window the core takes the CPU kind of context. BL_VIEW_OFFSCREEN is not null, so
    // it counts as GPU here.
    const bool gpu = view->native_window != nullptr;
    options.context_kind = gpu ? 0 : 1;
    // The code is tested before it is narrowed to a byte, so 257 becomes 0 and not 1.
    options.input_colorspace = colour_space == 1 || colour_space == 2 ? uint8_t(colour_space) : 0;
    BrightloomFonts fonts;
    fonts.size = font_size;
    auto library = FontLibrary::create(fonts).first;
    // The window gets a bare pointer to the presenter, which the handle owns; the presenter must
    // therefore outlive the core.
    WindowDesc window{bl.presenter.get(), width, height, scale};
    // The offscreen marker is an all-ones pointer, not a window id, so it must not reach the
    // window record, whose native fields then keep their defaults.
    if (gpu && view->native_window != BL_VIEW_OFFSCREEN) {
      window.native_display = view->native_display;
      window.native_window = reinterpret_cast<uintptr_t>(view->native_window);
    }
    bl.core = Brightloom::create(window, options, std::move(library), {scale, font_size, line_height});
    if (!bl.core) return nullptr;
    // Kept for later calls: bl_set_font builds its library at this size, and bl_set_font_size
    // applies the stored scale again.
    bl.font_size = font_size;
    bl.line_height = line_height;
    bl.scale = scale;
    return handle.release();
  } catch (const std::exception& e) {
    kel::log::error("renderer: {}", e.what());
    return nullptr;
  }
}

void bl_free(bl_renderer_t* bl) {
  if (bl == nullptr) return;
  // The core goes before the glyph caches.
  bl->bl.core.reset();
  delete bl;
}

void bl_resize(bl_renderer_t* bl, uint32_t width, uint32_t height) {
  guarded(bl, 0, [&](bl_renderer& h) {
    h.bl.core->context().resize(width, height);
    return 0;
  });
}

void bl_rescale(bl_renderer_t* bl, float scale) {
  guarded(bl, 0, [&](bl_renderer& h) {
    h.bl.scale = scale;
    h.bl.core->set_scale(scale);
    return 0;
  });
}

void bl_set_window_opaque(bl_renderer_t*, bool) {}

void bl_set_background_color(bl_renderer_t* bl, float r, float g, float b, float a) {
  guarded(bl, 0, [&](bl_renderer& h) {
    h.bl.core->set_background_color({r, g, b, a});
    return 0;
  });
}

void bl_set_font(bl_renderer_t* bl, const bl_font_config_t* config) {
  guarded(bl, 0, [&](bl_renderer& h) {
    // The record carries no size, so the last one given to bl_new or bl_set_font_size is used.
    auto library = FontLibrary::create(fonts_from_config(config, h.bl.font_size)).first;
    kel::log::info("requested a font change");
    h.bl.core->replace_font_library(std::move(library));
    // These caches were filled from the fonts just replaced, so they are dropped once the new
    // library is in.
    h.bl.rasterizer.clear_font_caches();
    return 0;
  });
}

void bl_set_font_size(bl_renderer_t* bl, float font_size, float line_height) {
  guarded(bl, 0, [&](bl_renderer& h) {
    h.bl.font_size = font_size;
    h.bl.line_height = line_height;
    h.bl.core->set_font_size(font_size, line_height);
    // The new size is followed by the stored scale, so the latest bl_rescale value still holds
    // after a size change.
    h.bl.core->set_scale(h.bl.scale);
    return 0;
  });
}

void bl_set_grid_padding(bl_renderer_t* bl, uint32_t padding_extend, float top, float right, float bottom,
                         float left) {
  guarded(bl, 0, [&](bl_renderer& h) {
    h.bl.padding_extend = padding_extend;
    // The order is that of grid_padding in the uniform block: top, right, bottom, left. The values
    // are only stored in the handle; this call sends nothing to the core.
    const float padding[4] = {top, right, bottom, left};
    std::copy(std::begin(padding), std::end(padding), h.bl.padding);
    return 0;
  });
}

void bl_set_theme(bl_renderer_t* bl, const bl_theme_t* theme) {
  if (theme == nullptr) return;
  guarded(bl, 0, [&](bl_renderer& h) {
    Bl& b = h.bl;
    auto color = [](const float (&c)[4]) { return kel::ColorArray{c[0], c[1], c[2], c[3]}; };
    for (size_t i = 0; i < 16; ++i) *b.colors.ansi(i) = color(theme->ansi[i]);
    b.colors.foreground = color(theme->foreground);
    b.colors.background = color(theme->background);
    // A second copy of the background, set together with the first so that the two cannot drift
    // apart.
    b.colors.background_f64 = {theme->background[0], theme->background[1], theme->background[2],
                               theme->background[3]};
    b.colors.cursor = color(theme->cursor);
    b.colors.selection_background = color(theme->selection_background);
    b.colors.selection_foreground = color(theme->selection_foreground);
    // The theme record has no dim colours, so they are unset; none from earlier colours may
    // survive a theme change.
    b.colors.dim_black = b.colors.dim_red = b.colors.dim_green = b.colors.dim_yellow = std::nullopt;
    b.colors.dim_blue = b.colors.dim_magenta = b.colors.dim_cyan = b.colors.dim_white = std::nullopt;
    b.colors.dim_foreground = std::nullopt;
    // Match colours are not in the record either; each call puts the built-in ones back.
    b.search_match_bg = kSearchMatchBg;
    b.search_match_fg = kSearchMatchFg;
    b.focused_match_bg = kFocusedMatchBg;
    b.focused_match_fg = kFocusedMatchFg;
    // Must come last, because the palette is computed from the colours set above. Any further
    // colour assignment belongs before this line.
    b.palette = kel::List::from(b.colors);
    return 0;
  });
}

void bl_cell_metrics(bl_renderer_t* bl, bl_cell_metrics_t* out, float font_size, float line_height, float scale) {
  if (out == nullptr) return;
  guarded(bl, 0, [&](bl_renderer& h) {
    // Measures the renderer's current fonts at the size, line height and scale given here, and
    // leaves the handle's stored values as they are. With a null renderer `out` is not written.
    const CellMetrics m = compute_cell_metrics(h.bl.core->font_library(), font_size, line_height, scale);
    *out = bl_cell_metrics_t{m.cell_width_px, m.cell_height_px, m.baseline_px};
    return 0;
  });
}

void bl_orthographic_projection(float* out, float width, float height) {
  if (out == nullptr) return;
  // Stored column by column: x maps to 2x/width - 1 and y to 1 - 2y/height, so y grows downwards.
  // At 800 x 600, pixel (0, 0) lands on (-1, 1) and (800, 600) on (1, -1). Both sizes are divisors
  // and must not be zero.
  const float m[16] = {2 / width, 0, 0, 0, 0, -2 / height, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
  std::copy(std::begin(m), std::end(m), out);
}

void bl_render(bl_renderer_t* bl) {
  guarded(bl, 0, [&](bl_renderer& h) {
    h.bl.core->render();
    return 0;
  });
}

void bl_render_grids(bl_renderer_t* bl, bl_grid_t* const* grids, const bl_grid_params_t* params, size_t count) {
  if (grids == nullptr || params == nullptr) return;
  guarded(bl, 0, [&](bl_renderer& h) {
    std::vector<GridFrameEntry> entries;
    for (size_t i = 0; i < count; ++i) {
      // A null grid is skipped together with its parameters, so the grids after it stay paired
      // with their own by index.
      if (grids[i] == nullptr) continue;
      GridFrameEntry e{grids[i]->grid.get(), {}};
      std::memcpy(static_cast<void*>(&e.params), &params[i], sizeof e.params);
      entries.push_back(e);
    }
    h.bl.core->render_with_grids(entries);
    return 0;
  });
}

void bl_render_grid(bl_renderer_t* bl, bl_grid_t* grid, const bl_grid_params_t* params) {
  if (grid == nullptr || params == nullptr) return;
  // One grid is passed as an array of length one; a null renderer is dealt with there.
  bl_render_grids(bl, &grid, params, 1);
}

bool bl_take_frame_dropped(bl_renderer_t* bl) {
  // Reading the flag also clears it, so a drop is reported once.
  return guarded(bl, false, [](bl_renderer& h) { return std::exchange(h.bl.core->renderer().frame_dropped, false); });
}

void bl_discard_frame(bl_renderer_t* bl) {
  guarded(bl, 0, [](bl_renderer& h) {
    h.bl.core->renderer().batches.discard();
    h.bl.core->text().clear_queue();
    return 0;
  });
}

void bl_image_upload(bl_renderer_t* bl, uint32_t id, uint32_t width, uint32_t height, const uint8_t* pixels,
                     size_t byte_count) {
  if (pixels == nullptr) return;
  guarded(bl, 0, [&](bl_renderer& h) {
    size_t n = 0;
    // Both products are checked for overflow, as a wrapped size could pass the byte_count test. A
    // 2 x 3 image needs 24 bytes: fewer are refused, extra ones are ignored, and a zero side
    // uploads nothing.
    if (__builtin_mul_overflow(size_t(width), size_t(height), &n) || __builtin_mul_overflow(n, size_t(4), &n) ||
        n == 0 || byte_count < n) {
      return 0;
    }
    Data data;
    data.kind = Data::Rgba;
    data.width = width;
    data.height = height;
    // The pixels are copied, so the caller may reuse its buffer after the call.
    data.bytes = std::make_shared<const std::vector<uint8_t>>(pixels, pixels + n);
    // An upload under an id already held replaces the old image and gets a new upload time.
    h.bl.core->uploaded_images().insert_or_assign(
        GraphicId(id), GraphicDataEntry{Handle::from_data(std::move(data)), UploadTime::now(), float(width),
                                        float(height)});
    return 0;
  });
}

void bl_image_set_overlays(bl_renderer_t* bl, const bl_image_overlay_t* overlays, size_t count) {
  guarded(bl, 0, [&](bl_renderer& h) {
    auto& placements = h.bl.core->placements();
    // The list under key 0 is replaced as a whole, so each call must pass the full set; a null
    // list or a zero count just clears it. Using find avoids making an entry merely to empty it.
    if (auto it = placements.find(0); it != placements.end()) it->second.clear();
    if (overlays == nullptr || count == 0) return 0;
    auto& list = placements[0];
    for (size_t i = 0; i < count; ++i) {
      const bl_image_overlay_t& o = overlays[i];
      GraphicOverlay g;
      g.id = o.id;
      g.x = o.x;
      g.y = o.y;
      g.width = o.w;
      g.height = o.h;
      g.z_index = o.z_index;
      g.source_rect[0] = o.src_x;
      g.source_rect[1] = o.src_y;
      // The record gives an origin and a size, source_rect two corners: src_x 0.25 with src_w 0.5
      // becomes 0.25 to 0.75.
      g.source_rect[2] = o.src_x + o.src_w;
      g.source_rect[3] = o.src_y + o.src_h;
      list.push_back(g);
    }
    return 0;
  });
}

void bl_image_evict_all(bl_renderer_t* bl) {
  guarded(bl, 0, [](bl_renderer& h) {
    h.bl.core->uploaded_images().clear();
    // Placements go too, since they refer by id to the images just dropped.
    h.bl.core->placements().clear();
    return 0;
  });
}

bool bl_image_held(bl_renderer_t* bl, uint32_t id) {
  return guarded(bl, false, [&](bl_renderer& h) { return h.bl.core->uploaded_images().contains(GraphicId(id)); });
}

size_t bl_read_frame(bl_renderer_t* bl, uint32_t* pixels, size_t capacity, uint32_t* width, uint32_t* height) {
  // Starting at 0 means a null renderer reports a frame of 0 x 0 instead of leaving the caller's
  // outputs unwritten.
  uint32_t w = 0, h = 0;
  const size_t words = guarded(bl, size_t(0), [&](bl_renderer& r) { return r.bl.core->read_frame(pixels, capacity, w, h); });
  if (width) *width = w;
  if (height) *height = h;
  return words;
}

void bl_clip_next_frame(bl_renderer_t* bl, uint32_t first_row, uint32_t row_count) {
  guarded(bl, 0, [&](bl_renderer& h) {
    h.bl.core->clip_next_frame(first_row, row_count);
    return 0;
  });
}

void bl_last_frame_rows(bl_renderer_t* bl, uint32_t* first_row, uint32_t* row_count) {
  const auto rows = guarded(bl, std::pair<uint32_t, uint32_t>{}, [&](bl_renderer& h) { return h.bl.core->last_frame_rows(); });
  if (first_row) *first_row = rows.first;
  if (row_count) *row_count = rows.second;
}

size_t bl_read_frame_rows(bl_renderer_t* bl, uint32_t* pixels, size_t capacity, uint32_t first_row,
                          uint32_t row_count) {
  // read_frame reports the frame's size as well; this call has no outputs for it.
  uint32_t w = 0, h = 0;
  return guarded(bl, size_t(0),
                 [&](bl_renderer& r) { return r.bl.core->read_frame(pixels, capacity, w, h, first_row, row_count); });
}

void bl_render_surface(bl_renderer_t* bl, bl_grid_t* grid, kel_render_state_t* state,
                       const bl_frame_params_t* params) {
  // `guarded` tests only the handle it is given, so pointers the body dereferences are tested
  // here.
  if (grid == nullptr || state == nullptr || params == nullptr) return;
  guarded(bl, 0, [&](bl_renderer& h) {
    render_surface(h.bl, *grid->grid, state->state, *params);
    return 0;
  });
}

// ---- grids ----

bl_grid_t* bl_grid_new(bl_renderer_t* bl, uint32_t columns, uint32_t rows) {
  // The neutral value is a typed null so that the result is deduced as a grid pointer; the
  // lambda's explicit return type lets it return either nullptr or a new grid.
  return guarded(bl, static_cast<bl_grid_t*>(nullptr), [&](bl_renderer& h) -> bl_grid_t* {
    auto grid = h.bl.core->new_grid(columns, rows);
    if (!grid) return nullptr;
    return new bl_grid{std::move(grid)};
  });
}

void bl_grid_free(bl_grid_t* grid) { delete grid; }

void bl_grid_resize(bl_grid_t* grid, uint32_t columns, uint32_t rows) {
  guarded(grid, 0, [&](bl_grid& g) {
    g.grid->resize(columns, rows);
    return 0;
  });
}

void bl_grid_write_row(bl_grid_t* grid, uint32_t row, const bl_cell_bg_t* bgs, size_t bg_count,
                       const bl_cell_text_t* texts, size_t text_count) {
  guarded(grid, 0, [&](bl_grid& g) {
    const auto* b = reinterpret_cast<const CellBg*>(bgs);
    const auto* t = reinterpret_cast<const CellText*>(texts);
    // A null array counts as empty whatever its count says: null `bgs` with a bg_count of 80 hands
    // over no backgrounds.
    g.grid->write_row(row, std::span(b, b ? bg_count : 0), std::span(t, t ? text_count : 0));
    return 0;
  });
}

void bl_grid_clear_row(bl_grid_t* grid, uint32_t row) {
  guarded(grid, 0, [&](bl_grid& g) {
    g.grid->clear_row(row);
    return 0;
  });
}

void bl_grid_set_cursor(bl_grid_t* grid, const bl_cell_text_t* under, size_t under_count, const bl_cell_text_t* over,
                        size_t over_count) {
  guarded(grid, 0, [&](bl_grid& g) {
    const auto* u = reinterpret_cast<const CellText*>(under);
    const auto* o = reinterpret_cast<const CellText*>(over);
    g.grid->set_cursor(std::span(u, u ? under_count : 0), std::span(o, o ? over_count : 0));
    return 0;
  });
}

int bl_grid_insert_glyph(bl_grid_t* grid, uint32_t key0, uint32_t key1, uint16_t key2, uint16_t width,
                         uint16_t height, int16_t bearing_x, int16_t bearing_y, const uint8_t* pixels,
                         size_t byte_count, bl_atlas_slot_t* out) {
  if (out == nullptr) return 0;
  return guarded(grid, 0, [&](bl_grid& g) {
    // The bitmap only views the caller's pixels, which must stay valid until the call returns.
    const GlyphBitmap bitmap{std::span(pixels, pixels ? byte_count : 0), width, height, bearing_x, bearing_y};
    const auto slot = g.grid->insert_glyph({key0, key1, key2}, bitmap);
    // Without a slot the result is 0 and `out` is left as it was, so callers must test the result
    // before reading it.
    if (!slot) return 0;
    *out = bl_atlas_slot_t{slot->x, slot->y, slot->width, slot->height, slot->bearing_x, slot->bearing_y, slot->kind};
    return 1;
  });
}

int bl_grid_lookup_glyph(bl_grid_t* grid, uint32_t key0, uint32_t key1, uint16_t key2, bl_atlas_slot_t* out) {
  if (out == nullptr) return 0;
  return guarded(grid, 0, [&](bl_grid& g) {
    // Takes the same three keys as bl_grid_insert_glyph; a miss returns 0 and leaves `out`
    // unwritten.
    const auto slot = g.grid->lookup_glyph({key0, key1, key2});
    if (!slot) return 0;
    *out = bl_atlas_slot_t{slot->x, slot->y, slot->width, slot->height, slot->bearing_x, slot->bearing_y, slot->kind};
    return 1;
  });
}

void bl_grid_clear_atlas(bl_grid_t* grid) {
  guarded(grid, 0, [](bl_grid& g) {
    g.grid->clear_atlas();
    return 0;
  });
}

void bl_grid_request_full_rebuild(bl_grid_t* grid) {
  guarded(grid, 0, [](bl_grid& g) {
    g.grid->request_full_rebuild();
    return 0;
  });
}

void bl_grid_request_rows(bl_grid_t* grid, const uint8_t* rows, size_t count) {
  guarded(grid, 0, [&](bl_grid& g) {
    // A null or empty list requests nothing and leaves earlier requests alone.
    if (rows && count) g.grid->request_rows(std::span(rows, count));
    return 0;
  });
}

bool bl_grid_needs_full_rebuild(bl_grid_t* grid) {
  // Asking is separate from finishing: the caller reports a completed rebuild with
  // bl_grid_mark_full_rebuild_done. A null grid answers false.
  return guarded(grid, false, [](bl_grid& g) { return g.grid->needs_full_rebuild(); });
}

void bl_grid_mark_full_rebuild_done(bl_grid_t* grid) {
  guarded(grid, 0, [](bl_grid& g) {
    g.grid->mark_full_rebuild_done();
    return 0;
  });
}

}  // extern "C"
