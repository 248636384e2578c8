/*
 * Draws a pane offscreen through the bl_ C interface and copies pixel rows of the result into a
 * QImage. The setters pass settings on to the handle and raise changed_, which makes the next
 * renderSurface draw. Without such a change, renderSurface compares a FrameKey and the snapshot's
 * dirty rows with the last frame and skips a repeat. It draws nothing until ensureGrid has made a
 * grid from a non-zero size. readFrame then fetches the rows the caller asks for.
 */
#include "pane/brightloom_renderer.hpp"


#include <algorithm>
#include <cmath>

namespace orvanel {

namespace {

// Alpha is written as 1 whatever the colour carries, so theme colours reach the renderer opaque.
void putColor(float* out, const QColor& color) {
  const QColor c = color.toRgb();
  out[0] = c.redF();
  out[1] = c.greenF();
  out[2] = c.blueF();
  out[3] = 1.0f;
}

// Rounds to the nearest step and clamps: 0.5 gives 127.5 and so 128, where a bare cast would cut
// it to 127.
uint8_t byte(float v) { return static_cast<uint8_t>(std::clamp<long>(std::lround(v * 255.0f), 0, 255)); }

}  // namespace

std::unique_ptr<BrightloomRenderer> BrightloomRenderer::make(float pixelWidth, float pixelHeight, float scale,
                                                             float fontSize) {
  // Offscreen, so that Qt composes the window's overlays over the frame as over the software one.
  bl_view_s desc{};
  desc.native_window = BL_VIEW_OFFSCREEN;
  // The frame goes into a Qt image with no colour space: the scheme's sRGB colours go as they are.
  bl_renderer_t* handle = makeHandle(&desc, 0, pixelWidth, pixelHeight, scale, fontSize, 1.0f);
  if (!handle) return nullptr;
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<BrightloomRenderer>(new BrightloomRenderer(handle));
}

// The grid was made from the handle, so it is freed first.
BrightloomRenderer::~BrightloomRenderer() {
  if (grid_) bl_grid_free(grid_);
  if (handle_) bl_free(handle_);
}

void BrightloomRenderer::setFont(const QString& regular, const QString& bold, const QString& italic,
                                 const QString& boldItalic, const QString& features) {
  // Raised even when the families turn out unchanged below, so the next frame is drawn either way.
  changed_ = true;
  if (!handle_) return;
  // The fonts depend on the families alone, never on the size: a size step that rebuilt them for
  // every pane froze the window for seconds while the keys went on.
  std::array<QString, 5> wanted{regular, bold, italic, boldItalic, features};
  // An empty optional equals no value, so the first call gets past this test whatever the names
  // are.
  if (fontConfig_ == wanted) return;
  fontConfig_ = std::move(wanted);
  // The config holds bare pointers into these arrays, so they need names that live until
  // bl_set_font has returned.
  const QByteArray texts[5] = {regular.toUtf8(), bold.toUtf8(), italic.toUtf8(), boldItalic.toUtf8(),
                               features.toUtf8()};
  const bl_font_config_t config{texts[0].constData(), texts[1].constData(), texts[2].constData(),
                                texts[3].constData(), texts[4].constData()};
  bl_set_font(handle_, &config);
}

bl_theme_t BrightloomRenderer::themeRecord(const ColorScheme& scheme) {
  bl_theme_t theme{};
  for (int i = 0; i < 16; ++i) {
    putColor(theme.ansi[i], ColorScheme::color(scheme.ansi[size_t(i)]));
  }
  putColor(theme.foreground, ColorScheme::color(scheme.foreground));
  putColor(theme.background, ColorScheme::color(scheme.background));
  putColor(theme.cursor, ColorScheme::color(scheme.cursor));
  putColor(theme.selection_background, ColorScheme::color(scheme.selectionBackground));
  putColor(theme.selection_foreground, ColorScheme::color(scheme.selectionForeground));
  return theme;
}

void BrightloomRenderer::setTheme(const ColorScheme& scheme) {
  changed_ = true;
  if (!handle_) return;
  const bl_theme_t theme = themeRecord(scheme);
  bl_set_theme(handle_, &theme);
  // New colours reach rows that the snapshot has clean, so the dirty flags alone would leave those
  // rows in the old ones.
  if (grid_) bl_grid_request_full_rebuild(grid_);
}

void BrightloomRenderer::setBackground(const QColor& color) {
  changed_ = true;
  if (!handle_) return;
  const QColor c = color.toRgb();
  bl_set_background_color(handle_, c.redF(), c.greenF(), c.blueF(), 1.0f);
}

void BrightloomRenderer::setPadding(float pixels) {
  changed_ = true;
  if (handle_) bl_set_grid_padding(handle_, 0, pixels, pixels, pixels, pixels);
}

// A zero size leaves the present grid and its recorded size alone. A repeated size does not touch
// an existing grid, though it still forces a frame through changed_.
void BrightloomRenderer::ensureGrid(uint32_t cols, uint32_t rows) {
  changed_ = true;
  if (!handle_ || cols == 0 || rows == 0) return;
  if (!grid_) {
    grid_ = bl_grid_new(handle_, cols, rows);
  } else if (cols != cols_ || rows != rows_) {
    bl_grid_resize(grid_, cols, rows);
    // Rows the resize emptied are not all dirty in the snapshot.
    bl_grid_request_full_rebuild(grid_);
  }
  cols_ = cols;
  rows_ = rows;
}

void BrightloomRenderer::resize(float pixelWidth, float pixelHeight) {
  changed_ = true;
  if (!handle_) return;
  // Casting a negative float to an unsigned type is undefined, hence the floor at 0; fractions are
  // cut, so 800.7 becomes 800.
  bl_resize(handle_, static_cast<uint32_t>(std::max(pixelWidth, 0.0f)), static_cast<uint32_t>(std::max(pixelHeight, 0.0f)));
}

void BrightloomRenderer::requestRows(const std::vector<uint8_t>& rows) {
  // An empty or all-zero list must not set rowsRequested_, which would force a frame with nothing
  // new in it.
  if (!grid_ || std::none_of(rows.begin(), rows.end(), [](uint8_t r) { return r != 0; })) return;
  bl_grid_request_rows(grid_, rows.data(), rows.size());
  rowsRequested_ = true;
}

std::vector<bl_search_span_t> BrightloomRenderer::spanRecords(const std::vector<CPURenderer::SearchSpan>& spans) {
  std::vector<bl_search_span_t> out;
  out.reserve(spans.size());
  auto clamp16 = [](int v) { return static_cast<uint16_t>(std::min(v, 65535)); };
  for (const auto& s : spans) {
    if (s.line < 0 || s.first < 0) continue;
    out.push_back({clamp16(s.line), clamp16(s.first), clamp16(std::max(s.last, 0)), uint8_t(s.focused ? 1 : 0)});
  }
  return out;
}

// The C records are compared field by field, as memcmp would also read padding bytes. A field
// added to FrameKey must be added here too, or a change in it alone would pass for a repeat.
bool BrightloomRenderer::FrameKey::operator==(const FrameKey& o) const {
  auto sameSpan = [](const bl_search_span_t& a, const bl_search_span_t& b) {
    return a.line == b.line && a.lo == b.lo && a.hi == b.hi && a.focused == b.focused;
  };
  const kel_selection_s &a = selection, &b = o.selection;
  return cursor == o.cursor && shape == o.shape && displayOffset == o.displayOffset && images == o.images &&
         std::equal(std::begin(params), std::end(params), std::begin(o.params)) && a.active == b.active &&
         a.start_row == b.start_row && a.start_col == b.start_col && a.end_row == b.end_row && a.end_col == b.end_col &&
         a.is_block == b.is_block && std::equal(spans.begin(), spans.end(), o.spans.begin(), o.spans.end(), sameSpan) &&
         preedit == o.preedit;
}

bool BrightloomRenderer::renderSurface(kel_render_state_t* state, const QColor& cursor, bool focused,
                                       bool cursorBlinking, bool cursorBlinkVisible,
                                       const std::vector<CPURenderer::SearchSpan>& spans,
                                       const std::optional<QString>& preedit,
                                       std::optional<std::pair<int, int>> pixelRows) {
  if (!handle_ || !grid_) return false;
  const QColor c = cursor.toRgb();
  FrameKey key;
  key.cursor = kel_render_state_cursor(state);
  key.shape = kel_render_state_cursor_shape(state);
  key.displayOffset = kel_render_state_display_offset(state);
  key.selection = kel_render_state_selection(state);
  key.images = kel_render_state_kitty_count(state);
  key.params[0] = byte(c.redF());
  key.params[1] = byte(c.greenF());
  key.params[2] = byte(c.blueF());
  key.params[3] = focused ? 1 : 0;
  key.params[4] = cursorBlinking ? 1 : 0;
  key.params[5] = cursorBlinkVisible ? 1 : 0;
  key.spans = spanRecords(spans);
  // No pre-edit and an empty one give the same key, and both reach the renderer as a null pointer.
  key.preedit = preedit ? preedit->toUtf8() : QByteArray();
  // Images are drawn every frame: their placements follow the snapshot, not the dirty rows.
  bool same = !changed_ && !rowsRequested_ && key.images == 0 && lastKey_ && *lastKey_ == key && !bl_grid_needs_full_rebuild(grid_);
  // Stops at the first dirty row, and looks at none when something else already calls for a frame.
  for (uint32_t r = 0, n = kel_render_state_lines(state); same && r < n; ++r) same = !kel_render_state_row_dirty(state, r);
  if (same) return false;

  bl_frame_params_t params{};
  params.cursor_r = key.params[0];
  params.cursor_g = key.params[1];
  params.cursor_b = key.params[2];
  params.focused = key.params[3];
  params.cursor_blinking = key.params[4];
  params.cursor_blink_visible = key.params[5];
  // The spans and the pre-edit are borrowed from key, so key may be moved into lastKey_ only after
  // bl_render_surface.
  params.search_spans = key.spans.empty() ? nullptr : key.spans.data();
  params.search_span_count = key.spans.size();
  params.preedit = key.preedit.isEmpty() ? nullptr : key.preedit.constData();
  // A settings change or a rebuilt grid may reach any row, whatever the view was told.
  if (pixelRows && !changed_ && !bl_grid_needs_full_rebuild(grid_)) {
    // A bare cast would turn -1 into 4294967295, so negatives become 0 first.
    bl_clip_next_frame(handle_, uint32_t(std::max(pixelRows->first, 0)), uint32_t(std::max(pixelRows->second, 0)));
  }
  bl_render_surface(handle_, grid_, state, &params);
  uint32_t first = 0, count = 0;
  bl_last_frame_rows(handle_, &first, &count);
  rowsDrawn_ = count;
  frameRows_ = {int(std::min<uint32_t>(first, INT_MAX)), int(std::min<uint32_t>(count, INT_MAX))};
  lastKey_ = std::move(key);
  // Cleared only once a frame was drawn: a call that returned early for want of a grid keeps the
  // change pending.
  changed_ = false;
  rowsRequested_ = false;
  ++framesDrawn_;
  rowsRead_ = 0;
  return true;
}

bool BrightloomRenderer::readFrame(QImage& image, int firstRow, int rowCount) {
  if (!handle_) return false;
  uint32_t width = 0, height = 0;
  // With no buffer this call serves only to learn the frame's size.
  bl_read_frame(handle_, nullptr, 0, &width, &height);
  if (width == 0 || height == 0) return false;
  // A new QImage starts with uninitialised pixels, so a partial read would leave garbage in the
  // other rows.
  if (image.width() != int(width) || image.height() != int(height)) {
    image = QImage(int(width), int(height), QImage::Format_RGB32);
    firstRow = 0;
    rowCount = INT_MAX;
  }
  // At 32 bits a pixel the scan lines have no padding, so width * height words cover the whole
  // image.
  auto* bits = reinterpret_cast<uint32_t*>(image.bits());
  const uint32_t first = std::min(uint32_t(std::max(firstRow, 0)), height);
  // Counts only rows inside the frame: 20 rows from row 590 of 600 add 10, and INT_MAX from row 0
  // adds 600.
  rowsRead_ += std::min(uint32_t(std::max(rowCount, 0)), height - first);
  return bl_read_frame_rows(handle_, bits, size_t(width) * height, uint32_t(std::max(firstRow, 0)),
                            uint32_t(std::max(rowCount, 0))) > 0;
}

}  // namespace orvanel
