/* The render-state snapshot of a surface, as the app's renderers read it.
 *
 * Call kel_render_state_update once per frame tick; every other function reads the snapshot taken
 * then and never locks the terminal (the image functions excepted: images live in the terminal).
 * A null state, a null pointer argument, or a row, column or index out of range gives the
 * function's neutral value (0, false, a blank cell, a colour of kind 3) and changes nothing.
 * All functions are for the main thread. */
#ifndef KEL_RENDER_STATE_H
#define KEL_RENDER_STATE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A terminal colour resolved for the app. Shared with kel.h, which guards it the same way. */
#ifndef KEL_COLOR_S_DEFINED
#define KEL_COLOR_S_DEFINED
typedef struct kel_color_s {
  uint8_t kind;   /* 0 named colour, 1 palette index, 2 direct RGB, 3 default (nothing resolved) */
  uint16_t value; /* kind 0: the named-colour number; kind 1: the palette index; else 0 */
  uint8_t r;
  uint8_t g;
  uint8_t b;
} kel_color_s;
#endif

/* Added to kel_cell_s.style_flags on top of the style's own attribute flags. */
#define KEL_CELL_HAS_UNDERLINE_COLOR 0x4000u
#define KEL_CELL_HAS_COMBINING 0x8000u

/* kel_cell_s.width: how many columns the cell's character takes, as the terminal laid it out. */
#define KEL_CELL_NARROW 0u
#define KEL_CELL_WIDE 1u          /* the first of a double-width character's two cells */
#define KEL_CELL_SPACER 2u        /* the second of them */
#define KEL_CELL_LEADING_SPACER 3u /* a line's last cell left blank for a wide character moved on */

typedef struct kel_cell_s {
  uint32_t codepoint; /* 0 when not a Unicode scalar value; U+0020 for the blank cell */
  kel_color_s fg;
  kel_color_s bg;
  uint16_t style_flags;
  uint8_t width; /* KEL_CELL_NARROW for the blank cell and background-only cells */
} kel_cell_s;

/* The visible part of the selection, both ends included. With active 0 every field is 0. */
typedef struct kel_selection_s {
  uint8_t active;
  uint16_t start_row;
  uint16_t start_col;
  uint16_t end_row;
  uint16_t end_col;
  uint8_t is_block; /* 1 for a rectangular selection */
} kel_selection_s;

/* One image to draw: destination in pixels relative to the cell grid's top-left corner, source
 * as fractions 0 to 1 of the image. */
typedef struct kel_image_placement_s {
  uint32_t id;
  int32_t z_index; /* -1 for a run of placeholder cells */
  float x;
  float y;
  float w;
  float h;
  float src_x;
  float src_y;
  float src_w;
  float src_h;
} kel_image_placement_s;

typedef struct kel_render_state_t kel_render_state_t;

/* Drops the snapshot and its reference to the terminal. */
void kel_render_state_free(kel_render_state_t *state);
/* Takes the snapshot: copies what changed since the previous update. */
void kel_render_state_update(kel_render_state_t *state);

uint16_t kel_render_state_lines(kel_render_state_t *state);
uint16_t kel_render_state_columns(kel_render_state_t *state);
bool kel_render_state_row_dirty(kel_render_state_t *state, uint32_t row);
/* Clears every row's dirty flag (the software renderer, after drawing). */
void kel_render_state_reset_dirty(kel_render_state_t *state);

/* (cursor column << 16) | cursor row, each cut to 16 bits. */
uint32_t kel_render_state_cursor(kel_render_state_t *state);
/* 0 block, 1 underline, 2 beam, 3 hidden. */
uint8_t kel_render_state_cursor_shape(kel_render_state_t *state);
size_t kel_render_state_display_offset(kel_render_state_t *state);
/* The first live screen line counted from the first line the terminal ever had, lines dropped
 * from the scrollback included: a line keeps its number while the text scrolls. */
uint64_t kel_render_state_top_line(kel_render_state_t *state);
/* Lines in the scrollback at the snapshot, as orvanel_surface_history_size counts them; a frame
 * that reads it here takes the terminal's lock once, not twice. */
size_t kel_render_state_history_size(kel_render_state_t *state);
bool kel_render_state_alt_screen(kel_render_state_t *state);
kel_selection_s kel_render_state_selection(kel_render_state_t *state);

kel_cell_s kel_render_state_cell(kel_render_state_t *state, uint32_t row, uint32_t column);
/* Writes up to `capacity` code points of the cell's cluster (base, then combining marks) and
 * returns the cluster's full length; 0 for a cell without combining marks. */
size_t kel_render_state_cell_cluster(kel_render_state_t *state, uint32_t row, uint32_t column, uint32_t *out,
                                     size_t capacity);
kel_color_s kel_render_state_cell_underline_color(kel_render_state_t *state, uint32_t row, uint32_t column);
/* index 0 foreground, 1 background, 2 cursor: true and out = r, g, b when the terminal overrides it. */
bool kel_render_state_dynamic_color(kel_render_state_t *state, uint32_t index, uint8_t out[3]);

size_t kel_render_state_kitty_count(kel_render_state_t *state);
bool kel_render_state_kitty_placement(kel_render_state_t *state, size_t index, kel_image_placement_s *out,
                                      float cell_width_px, float cell_height_px);
/* Any of width, height and stamp may be null. The stamp changes whenever the image is replaced. */
bool kel_render_state_kitty_image_info(kel_render_state_t *state, uint32_t image_id, uint32_t *width,
                                       uint32_t *height, int64_t *stamp);
/* Bytes written (width x height x 4), or 0 when the image is missing or dst is too small. */
size_t kel_render_state_kitty_image_rgba(kel_render_state_t *state, uint32_t image_id, uint8_t *dst,
                                         size_t dst_len);

#ifdef __cplusplus
}
#endif

#endif /* KEL_RENDER_STATE_H */
