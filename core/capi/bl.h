/* The interface of the frame renderer: one renderer handle per pane and the cell-grid handles
 * drawn through it, fonts, theme, padding, scale, cell metrics, images, and the per-frame
 * builder that turns a pane's render state into a frame. Plain C, usable from C and C++.
 *
 * Conventions: handles are opaque and owned by the caller between their _new and _free calls; a
 * grid is freed before the renderer it came from. Records cross by pointer and are read during
 * the call only. Every pointer argument is checked; a null handle makes a call do nothing and
 * return 0, false or null. All calls come from the main thread. Record layouts are fixed. */
#ifndef BL_H
#define BL_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "kel_render_state.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct bl_renderer bl_renderer_t;
typedef struct bl_grid bl_grid_t;

/* Where frames go. With a native window (an X11 Window id, on the X11 Display* `native_display`)
 * the renderer draws into it on the GPU, and bl_new fails when no GPU context can be made there,
 * so the host can fall back to its software renderer. With BL_VIEW_OFFSCREEN as the window it
 * draws on the GPU into a framebuffer of its own, needing no window or display (bl_new fails the
 * same way), and the host takes each frame with bl_read_frame. Without a window every frame is
 * handed to `present` as width x height pixels 0xXXRRGGBB (valid during the call only). */
#define BL_VIEW_OFFSCREEN ((void *)~(uintptr_t)0)

typedef struct bl_view_s {
  void *native_window;
  void *user_data;
  void (*present)(void *user_data, const uint32_t *pixels, uint32_t width, uint32_t height);
  void *native_display;
} bl_view_s;

/* Colours: r, g, b, a in 0..1, gamma-encoded, in the input colour space chosen by bl_new. */
typedef struct bl_theme_t {
  float ansi[16][4];
  float foreground[4];
  float background[4];
  float cursor[4];
  float selection_background[4];
  float selection_foreground[4];
} bl_theme_t;

/* NUL-terminated UTF-8 texts; null, empty or ill-formed counts as absent. */
typedef struct bl_font_config_t {
  const char *regular;
  const char *bold;
  const char *italic;
  const char *bold_italic;
  const char *features; /* comma-separated OpenType feature settings */
} bl_font_config_t;

typedef struct bl_cell_metrics_t {
  uint32_t cell_width_px;  /* at least 1 */
  uint32_t cell_height_px; /* at least 1 */
  uint32_t baseline_px;    /* text baseline above the cell's bottom edge */
} bl_cell_metrics_t;

#define BL_PAD_EXTEND_LEFT 1u
#define BL_PAD_EXTEND_RIGHT 2u
#define BL_PAD_EXTEND_UP 4u
#define BL_PAD_EXTEND_DOWN 8u

/* The per-grid uniform block (160 bytes). */
typedef struct bl_grid_params_t {
  float projection[16];     /* column by column, frame pixels to clip space */
  float grid_padding[4];    /* top, right, bottom, left */
  float cursor_color[4];    /* text colour in the cursor cell; alpha 0 switches it off */
  float cursor_bg_color[4]; /* background of the cursor cell; alpha 0 switches it off */
  float cell_size[2];
  uint32_t grid_size[2];    /* columns, rows */
  uint32_t cursor_pos[2];   /* column, row */
  uint32_t _pad_cursor[2];
  float min_contrast;       /* carried, not used */
  uint32_t flags;           /* carried, not used */
  uint32_t padding_extend;  /* BL_PAD_EXTEND_* */
  uint32_t input_colorspace; /* 0 sRGB, 1 Display P3, 2 Rec. 2020 */
} bl_grid_params_t;

typedef struct bl_atlas_slot_t {
  uint16_t x;
  uint16_t y;
  uint16_t width;
  uint16_t height;
  int16_t bearing_x;
  int16_t bearing_y;
  uint8_t kind;
} bl_atlas_slot_t;

typedef struct bl_image_overlay_t {
  uint32_t id;
  float x; /* destination in frame pixels */
  float y;
  float w;
  float h;
  int32_t z_index; /* < -1073741824 under the backgrounds, < 0 under the glyphs, else over them */
  float src_x;     /* shown part of the image, fractions 0..1 */
  float src_y;
  float src_w;
  float src_h;
} bl_image_overlay_t;

/* One visible search match on one screen row (columns inclusive). */
typedef struct bl_search_span_t {
  uint16_t line;
  uint16_t lo;
  uint16_t hi;
  uint8_t focused;
} bl_search_span_t;

typedef struct bl_frame_params_t {
  uint8_t cursor_r;
  uint8_t cursor_g;
  uint8_t cursor_b;
  uint8_t focused;
  uint8_t cursor_blinking;      /* the cursor blinks (only while focused) */
  uint8_t cursor_blink_visible; /* the visible phase of the blink */
  const bl_search_span_t *search_spans; /* may be null */
  size_t search_span_count;
  const char *preedit; /* the input method's pre-edit text, or null */
} bl_frame_params_t;

/* ---- the renderer handle ---- */

/* colour_space: 1 Display P3, 2 Rec. 2020, anything else sRGB. Null view: null. */
bl_renderer_t *bl_new(const bl_view_s *view, uint32_t colour_space, float width, float height, float scale,
                      float font_size, float line_height);
void bl_free(bl_renderer_t *bl);
void bl_resize(bl_renderer_t *bl, uint32_t width, uint32_t height);
void bl_rescale(bl_renderer_t *bl, float scale);
void bl_set_window_opaque(bl_renderer_t *bl, bool opaque);
void bl_set_background_color(bl_renderer_t *bl, float r, float g, float b, float a);
void bl_set_font(bl_renderer_t *bl, const bl_font_config_t *config);
void bl_set_font_size(bl_renderer_t *bl, float font_size, float line_height);
void bl_set_grid_padding(bl_renderer_t *bl, uint32_t padding_extend, float top, float right, float bottom,
                         float left);
void bl_set_theme(bl_renderer_t *bl, const bl_theme_t *theme);
void bl_cell_metrics(bl_renderer_t *bl, bl_cell_metrics_t *out, float font_size, float line_height, float scale);
void bl_orthographic_projection(float *out16, float width, float height);
void bl_render(bl_renderer_t *bl);
void bl_render_grid(bl_renderer_t *bl, bl_grid_t *grid, const bl_grid_params_t *params);
void bl_render_grids(bl_renderer_t *bl, bl_grid_t *const *grids, const bl_grid_params_t *params, size_t count);
bool bl_take_frame_dropped(bl_renderer_t *bl);
void bl_discard_frame(bl_renderer_t *bl);
void bl_image_upload(bl_renderer_t *bl, uint32_t id, uint32_t width, uint32_t height, const uint8_t *pixels,
                     size_t byte_count);
void bl_image_set_overlays(bl_renderer_t *bl, const bl_image_overlay_t *overlays, size_t count);
void bl_image_evict_all(bl_renderer_t *bl);
/* Whether the renderer holds an upload of image `id`: past its image budget it lets go of uploads
 * no placement shows on its own, which then must go up again before they are shown. */
bool bl_image_held(bl_renderer_t *bl, uint32_t id);

/* Copies the last frame of an offscreen view into `pixels` as 0xAARRGGBB words, top row first,
 * when `capacity` words hold it; its size goes to `width` and `height` (either may be null) in any
 * case. Returns the words written: 0 for other views or a short buffer. */
size_t bl_read_frame(bl_renderer_t *bl, uint32_t *pixels, size_t capacity, uint32_t *width, uint32_t *height);
/* The same for rows first_row ..< first_row + row_count only (clamped to the frame): `pixels` holds
 * the whole frame and its other rows are left as they are. Returns the frame's words, or 0. */
size_t bl_read_frame_rows(bl_renderer_t *bl, uint32_t *pixels, size_t capacity, uint32_t first_row,
                          uint32_t row_count);

/* The next frame of an offscreen view need change only pixel rows first_row ..< first_row +
 * row_count (top row first): the rest keeps the last frame's pixels. A view whose drawable is new
 * or resized draws whole; other views ignore it. */
void bl_clip_next_frame(bl_renderer_t *bl, uint32_t first_row, uint32_t row_count);
/* The pixel rows the last frame changed (all of the frame unless it was clipped). A clipped frame
 * also redraws wherever the ink of the rows it rewrote reaches, before and after. Zeros for a null
 * handle. */
void bl_last_frame_rows(bl_renderer_t *bl, uint32_t *first_row, uint32_t *row_count);

/* Builds the pane's frame from its render state and draws it; clears the rows' dirty flags. */
void bl_render_surface(bl_renderer_t *bl, bl_grid_t *grid, kel_render_state_t *state,
                       const bl_frame_params_t *params);

/* ---- grid handles ---- */

/* Cell records of a grid row: backgrounds 4 bytes (r, g, b, a), glyph quads 32 bytes. */
typedef struct bl_cell_bg_t {
  uint8_t r, g, b, a;
} bl_cell_bg_t;

typedef struct bl_cell_text_t {
  uint32_t glyph_pos[2];
  uint32_t glyph_size[2];
  int16_t bearings[2];
  uint16_t grid_pos[2];
  uint8_t color[4];
  uint8_t atlas; /* 0 grayscale, 1 colour */
  uint8_t bools; /* 1 no minimum contrast, 2 cursor glyph */
  uint8_t padding[2];
} bl_cell_text_t;

bl_grid_t *bl_grid_new(bl_renderer_t *bl, uint32_t columns, uint32_t rows);
void bl_grid_free(bl_grid_t *grid);
void bl_grid_resize(bl_grid_t *grid, uint32_t columns, uint32_t rows);
void bl_grid_write_row(bl_grid_t *grid, uint32_t row, const bl_cell_bg_t *bgs, size_t bg_count,
                       const bl_cell_text_t *texts, size_t text_count);
void bl_grid_clear_row(bl_grid_t *grid, uint32_t row);
void bl_grid_set_cursor(bl_grid_t *grid, const bl_cell_text_t *under, size_t under_count,
                        const bl_cell_text_t *over, size_t over_count);
int bl_grid_insert_glyph(bl_grid_t *grid, uint32_t key0, uint32_t key1, uint16_t key2, uint16_t width,
                         uint16_t height, int16_t bearing_x, int16_t bearing_y, const uint8_t *pixels,
                         size_t byte_count, bl_atlas_slot_t *out);
int bl_grid_lookup_glyph(bl_grid_t *grid, uint32_t key0, uint32_t key1, uint16_t key2, bl_atlas_slot_t *out);
void bl_grid_clear_atlas(bl_grid_t *grid);
void bl_grid_request_full_rebuild(bl_grid_t *grid);
bool bl_grid_needs_full_rebuild(bl_grid_t *grid);
void bl_grid_mark_full_rebuild_done(bl_grid_t *grid);
// Rows (one byte each, non-zero = rewrite) the next frame rewrites even if the snapshot has them clean.
void bl_grid_request_rows(bl_grid_t *grid, const uint8_t *rows, size_t count);

#ifdef __cplusplus
}
#endif

#endif /* BL_H */
