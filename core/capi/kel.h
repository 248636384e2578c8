/* The interface of the terminal core: engine and surfaces, text and keys to the shell, mouse
 * reports, scrolling, resizing, selection, search, serialisation, colours and the per-frame
 * render state. Plain C, usable from C and C++; it is the only way the app reaches the core.
 *
 * Conventions: handles are opaque and owned by the caller between their _new and _free calls.
 * Every pointer argument is checked; a null handle makes a call do nothing and return 0, false
 * or null (orvanel_surface_search returns -1). Text returned by the core is NUL-terminated UTF-8
 * that the caller releases with kel_text_free. Callbacks arrive on reader threads (and on the
 * calling thread for main-thread changes): they must not call back into the surface. */
#ifndef KEL_H
#define KEL_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kel_engine kel_engine_t;
typedef struct kel_surface kel_surface_t;

/* ---- engine and surfaces ---- */

/* Payload of the action callback. */
enum {
  KEL_ACTION_TITLE = 0,        /* text1: the new title; value1: the pane's foreground process group
                                * when the title was parsed, the program that set it (0: unknown) */
  KEL_ACTION_BELL = 1,
  KEL_ACTION_CURSOR_STYLE = 2, /* the cursor shape or blinking changed */
  KEL_ACTION_PROGRESS = 3      /* value1: state, value2: value (0 when none) */
};

typedef struct kel_action_s {
  uint32_t kind;
  const char *text1; /* valid during the call only */
  const char *text2; /* always null */
  uint32_t value1;
  uint32_t value2;
} kel_action_s;

/* Any function may be null: its events are then dropped. Texts live during the call only. */
typedef struct kel_engine_callbacks_s {
  void *user_data;
  void (*wakeup)(void *user_data, uint64_t surface_id);
  void (*action)(void *user_data, uint64_t surface_id, const kel_action_s *action);
  /* clipboard: 0 the clipboard, 1 the primary selection */
  void (*clipboard_write)(void *user_data, uint64_t surface_id, uint8_t clipboard, const char *text);
  void (*close_surface)(void *user_data, uint64_t surface_id);
} kel_engine_callbacks_s;

typedef struct kel_surface_config_s {
  const char *program;           /* null: the user's login shell */
  const char *working_directory; /* null: the default (home for the login shell) */
  uint16_t columns;              /* 0, 1 and 2 become 2 */
  uint16_t rows;                 /* 0, 1 and 2 become 2 */
  uint16_t width_px;             /* text area in pixels; 0 when unknown */
  uint16_t height_px;
  uint64_t scrollback_lines;     /* the app passes 10000 */
  const char *const *args;       /* arguments for `program`; null entries are skipped */
  size_t args_count;
  /* Output the terminal holds before the child can write any (restored text); replies to it are
     dropped. Null or 0: none. Text that names the width it was written at (as
     orvanel_surface_serialize's may) is fed at that width, then reflowed to `columns`. */
  const uint8_t *initial_output;
  size_t initial_output_len;
} kel_surface_config_s;

/* First, before the process runs a second thread: sets what the core's libraries read from the
   environment when they start (the software rasteriser's thread count); the children never see
   it, and a value the user set stays. Raises the soft limit of open descriptors to the hard one,
   for many panes; the children start with the soft limit as it was. */
void kel_prepare_process(void);

/* Copies the callbacks. Null: null. */
kel_engine_t *kel_engine_new(const kel_engine_callbacks_s *callbacks);
/* Surfaces already made keep working and keep calling back. */
void kel_engine_free(kel_engine_t *engine);

/* Opens a pseudo-terminal, starts the child and its reader thread. Null on failure (logged). */
kel_surface_t *kel_surface_new(kel_engine_t *engine, const kel_surface_config_s *config);
/* As kel_surface_new, with "NAME=value" entries added to the child's environment only (entries
 * without a name or "=" and null ones are skipped). This process's environment stays as it is:
 * changing it while other threads read it is unsafe. */
kel_surface_t *kel_surface_new_with_env(kel_engine_t *engine, const kel_surface_config_s *config,
                                        const char *const *env, size_t env_count);
/* Shuts the reader thread down and hangs the child up; never waits for either. */
void kel_surface_free(kel_surface_t *surface);
/* Ids start at 1 and are never reused within an engine. */
uint64_t kel_surface_id(const kel_surface_t *surface);
int32_t kel_surface_child_pid(const kel_surface_t *surface);
bool kel_surface_hangup_child(kel_surface_t *surface);
/* At exit: hangs up every surface's child still running (freed surfaces' too), kills those
 * still there three quarters into `timeout_ms` and reaps them; true when all are gone in time. */
bool kel_finish_children(uint32_t timeout_ms);

/* ---- text, paste, injected output, scrolling, resizing ---- */

/* Bytes to the shell as they are; also returns the view to the bottom and clears the selection.
 * False when the bytes were dropped whole: 64 MiB of input already wait for a program that does
 * not read, or the reader thread has ended. */
bool kel_surface_text(kel_surface_t *surface, const uint8_t *bytes, size_t len);
/* Pasted text: bracketed when the program asked for it, else with line ends as CR. False as for
 * kel_surface_text. */
bool kel_surface_paste(kel_surface_t *surface, const char *text, size_t len);
/* The pane gained or lost the keyboard: told to the program as CSI I or CSI O while it asked for
 * focus reports (mode 1004), else nothing. True when a report was sent. */
bool kel_surface_report_focus(kel_surface_t *surface, bool focused);
/* Output fed to the terminal as if the shell had printed it (saved scrollback); its queries get
 * no reply. */
void kel_surface_inject_output(kel_surface_t *surface, const uint8_t *bytes, size_t len);
/* Positive delta moves the view up into the scrollback. */
void kel_surface_scroll(kel_surface_t *surface, int32_t delta);
void kel_surface_resize(kel_surface_t *surface, uint16_t columns, uint16_t rows, uint16_t width_px,
                        uint16_t height_px);

/* ---- selection (rows and columns are cells of the visible screen) ---- */

enum {
  KEL_SELECTION_SIMPLE = 0,
  KEL_SELECTION_SEMANTIC = 1,
  KEL_SELECTION_LINES = 2,
  KEL_SELECTION_BLOCK = 3
};

/* side: false the left half of the cell, true the right half */
void kel_surface_selection_begin(kel_surface_t *surface, int32_t row, uint32_t column, uint32_t kind, bool side);
void kel_surface_selection_update(kel_surface_t *surface, int32_t row, uint32_t column, bool side);
void kel_surface_selection_clear(kel_surface_t *surface);
/* Null when nothing is selected. */
char *kel_surface_selection_text(kel_surface_t *surface);

/* ---- queries ---- */

enum {
  KEL_MODE_MOUSE = 1,            /* a mouse reporting mode is on */
  KEL_MODE_APP_CURSOR = 2,       /* application cursor keys */
  KEL_MODE_ALT_SCREEN = 4,       /* the alternate screen is shown */
  KEL_MODE_BRACKETED_PASTE = 8,
  KEL_MODE_FOCUS_REPORTS = 16    /* focus in and out are reported (mode 1004) */
};

void kel_surface_set_grapheme_clustering(kel_surface_t *surface, bool on);
uint32_t kel_surface_mode_bits(kel_surface_t *surface);
/* Plain text of scrollback and screen. */
char *kel_surface_dump(kel_surface_t *surface);
/* Null when unknown. */
char *kel_surface_working_dir(kel_surface_t *surface);
char *kel_surface_foreground_process_name(kel_surface_t *surface);
/* Every name the foreground process goes by, one a line: the executable's, argv[0]'s and, for a
 * script run by an interpreter, the script's without its extension. Null when unknown. */
char *orvanel_surface_foreground_program_names(kel_surface_t *surface);
/* The foreground process group of the pane's terminal; 0 when unknown. */
int32_t orvanel_surface_foreground_group(kel_surface_t *surface);
/* How the pane's terminal takes input now, for text that must come once its program reads it. */
enum {
  ORVANEL_INPUT_CANONICAL = 1,      /* the terminal gathers lines itself (ICANON) */
  ORVANEL_INPUT_ECHO = 2,           /* and echoes what is typed (ECHO) */
  ORVANEL_INPUT_READING = 4,        /* the foreground process waits in read() on the terminal */
  ORVANEL_INPUT_READING_UNKNOWN = 8, /* whether it waits cannot be told here */
  ORVANEL_INPUT_UNREAD = 16          /* text sent to the pane is still on its way to its program */
};
/* -1 when the terminal's settings cannot be read (a null surface, or the terminal gone). */
int32_t orvanel_surface_input_state(kel_surface_t *surface);
size_t orvanel_surface_history_size(kel_surface_t *surface);

/* Lines count from the oldest scrollback line (0); the first screen line is the history size.
 * The end is inclusive. */
typedef struct orvanel_search_match_s {
  uint32_t start_line;
  uint16_t start_col;
  uint32_t end_line;
  uint16_t end_col;
} orvanel_search_match_s;

/* Matches written to `out` (at most `max`), or -1 for a null surface or pattern, a pattern that
 * is not UTF-8 or one that does not compile. */
ssize_t orvanel_surface_search(kel_surface_t *surface, const char *pattern, orvanel_search_match_s *out,
                               size_t max);
/* As orvanel_surface_search; `dropped_lines`, when not null, receives how many lines had left the
 * top of the scrollback when the matches were numbered. A match's line plus that count is the
 * numbering of kel_render_state_top_line, which output does not shift. */
ssize_t orvanel_surface_search_fixed(kel_surface_t *surface, const char *pattern, orvanel_search_match_s *out,
                                     size_t max, uint64_t *dropped_lines);
/* Styled text of scrollback and screen, for feeding back through kel_surface_inject_output; the
 * main screen's, also while a program has the alternate screen. */
char *orvanel_surface_serialize(kel_surface_t *surface);

/* Frees text returned by any function of this interface; null is ignored. */
void kel_text_free(char *text);

/* Code points in the first grapheme cluster; its display width goes to *out_width (may be null). */
size_t kel_cluster_width(const uint32_t *codepoints, size_t count, uint8_t *out_width);

/* ---- fonts ---- */

/* The embedded symbols font (the Nerd Font symbol set), for the app's fallback cascade. Valid for
 * the life of the process; never freed or written. Its size goes to *size (may be null). */
const uint8_t *kel_symbols_nerd_font(size_t *size);

/* The colour font the GPU renderer draws emoji from in a pane of `family` (null or empty: the
 * default family): the first colour font of that family's font library. Writes the file's path,
 * NUL-terminated and cut to capacity - 1 bytes, to `path` and its face to *face_index (either may
 * be null); returns the path's length, 0 when the system has no colour font. */
size_t kel_color_emoji_font(const char *family, char *path, size_t capacity, uint32_t *face_index);
/* Whether a character shows as emoji with no presentation selector after it. */
bool kel_shows_as_emoji(uint32_t code_point);

/* The built-in sprite of a code point (box drawing, blocks, Braille, mosaics, powerline and branch
 * symbols) as the GPU renderer draws it: a width x height coverage mask, top row first, written to
 * out. False, and out untouched, when the code point has none, a side is 0 or too large, or out
 * holds fewer than width x height bytes. */
bool kel_sprite_mask(uint32_t code_point, uint32_t width, uint32_t height, uint8_t *out, size_t capacity);

/* Fits an icon glyph of a symbol font into the cell (or two cells when span is 2; 0 counts as 1,
 * more as 2). The box (x, y upwards from the cell's bottom-left, width, height) is the glyph as
 * its font would draw it; out receives the box to draw into as x, y, width, height. False, and
 * out untouched, when out is null or the code point has no fit rule. */
bool kel_nerd_constrain(uint32_t code_point, uint32_t span, double *out, double x, double y, double width,
                        double height, double cell_width, double cell_height, double icon_height);

/* ---- keys and mouse ---- */

enum { KEL_KEY_PRESS = 0, KEL_KEY_REPEAT = 1, KEL_KEY_RELEASE = 2 };

enum {
  KEL_KEY_CHARACTER = 0, KEL_KEY_ENTER = 1, KEL_KEY_TAB = 2, KEL_KEY_BACKSPACE = 3, KEL_KEY_ESCAPE = 4,
  KEL_KEY_UP = 5, KEL_KEY_DOWN = 6, KEL_KEY_LEFT = 7, KEL_KEY_RIGHT = 8, KEL_KEY_HOME = 9, KEL_KEY_END = 10,
  KEL_KEY_PAGE_UP = 11, KEL_KEY_PAGE_DOWN = 12, KEL_KEY_INSERT = 13, KEL_KEY_DELETE = 14,
  KEL_KEY_FUNCTION = 15, KEL_KEY_TEXT = 16, KEL_KEY_CAPS_LOCK = 17,
  KEL_KEY_LEFT_SHIFT = 18, KEL_KEY_RIGHT_SHIFT = 19, KEL_KEY_LEFT_CONTROL = 20, KEL_KEY_RIGHT_CONTROL = 21,
  KEL_KEY_LEFT_OPTION = 22, KEL_KEY_RIGHT_OPTION = 23, KEL_KEY_LEFT_COMMAND = 24, KEL_KEY_RIGHT_COMMAND = 25
};

enum { KEL_MOD_SHIFT = 1, KEL_MOD_CONTROL = 2, KEL_MOD_OPTION = 4, KEL_MOD_COMMAND = 8 };

typedef struct kel_key_event_s {
  uint32_t action;         /* KEL_KEY_PRESS, _REPEAT or _RELEASE; other values press */
  uint32_t key;            /* KEL_KEY_*; above 25 is rejected */
  uint32_t codepoint;      /* KEL_KEY_CHARACTER */
  uint8_t function_number; /* KEL_KEY_FUNCTION: 1 for F1 */
  uint8_t mods;            /* KEL_MOD_* */
  uint8_t consumed_mods;   /* removed from mods before encoding; the app passes 0 */
  uint8_t suppress;        /* non-zero: nothing is produced */
  const char *text;        /* UTF-8 the key produced, or null */
  size_t text_len;
} kel_key_event_s;

/* True when bytes went to the shell. False when the key produces none, or when they were dropped
 * whole as for kel_surface_text, which sets *out_refused (may be null) to tell the two apart. */
bool kel_surface_key(kel_surface_t *surface, const kel_key_event_s *event, bool *out_refused);
void kel_surface_set_alt_is_meta(kel_surface_t *surface, bool on);

/* Buttons: 0 left, 1 middle, 2 right; 3 in motion: none held. Columns and lines are 0-based cells
 * of the visible screen. True when a report went to the shell. */
bool kel_surface_mouse_button(kel_surface_t *surface, uint16_t column, uint16_t line, uint8_t button, bool pressed,
                              uint8_t mods);
bool kel_surface_mouse_motion(kel_surface_t *surface, uint16_t column, uint16_t line, uint8_t button, uint8_t mods);
/* Positive delta scrolls up. */
bool kel_surface_scroll_wheel(kel_surface_t *surface, int32_t delta, uint16_t column, uint16_t line, uint8_t mods);

/* ---- colours ---- */

enum { KEL_COLOR_NAMED = 0, KEL_COLOR_PALETTE = 1, KEL_COLOR_RGB = 2, KEL_COLOR_DEFAULT = 3 };

#ifndef KEL_COLOR_S_DEFINED
#define KEL_COLOR_S_DEFINED
typedef struct kel_color_s {
  uint8_t kind;   /* KEL_COLOR_* */
  uint16_t value; /* the named-colour number or the palette index */
  uint8_t r;
  uint8_t g;
  uint8_t b;
} kel_color_s;
#endif

/* 57 bytes: RGB of ANSI 0-15, foreground, background, cursor. Null restores the defaults. */
void kel_set_colors(const uint8_t *rgb);

#ifdef __cplusplus
}
#endif

/* ---- render state ---- */
#include "kel_render_state.h"

#ifdef __cplusplus
extern "C" {
#endif
/* A snapshot of the surface's terminal; it keeps the terminal alive after the surface is freed. */
kel_render_state_t *kel_render_state_new(kel_surface_t *surface);
#ifdef __cplusplus
}
#endif

#endif /* KEL_H */
