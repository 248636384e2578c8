// The whole state of one terminal: both grids, damage, modes, tab stops, scroll region, titles,
// colour overrides, selection, images and the listener through which the terminal talks to its
// surface. Every operation runs with the terminal's lock held; the surface builds the record.
//
// Operations are grouped by the area that owns them; each group lives in its own source file
// (crosswords_<area>.cpp) so the areas can grow independently.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vt/crosswords/color.hpp"
#include "vt/crosswords/event.hpp"
#include "vt/crosswords/grid.hpp"
#include "vt/crosswords/mode.hpp"
#include "vt/crosswords/selection.hpp"
#include "vt/crosswords/view_scroll.hpp"
#include "vt/crosswords/window_size.hpp"
#include "vt/ansi/graphics.hpp"

namespace kel {

class GlyphRegistry;
struct Attr;

enum class CursorShape : uint8_t { Block = 0, Underline = 1, Beam = 2 };

// Kitty keyboard protocol flag stack: a ring of 8 entries and the index of the top.
struct KeyboardModeStack {
  std::array<uint8_t, 8> modes{};
  uint8_t index = 0;
  uint8_t top() const { return modes[index]; }
};

enum class TabClearMode : uint8_t { Current = 0, All = 1 };
enum class KeyboardModeBehaviour : uint8_t { Replace = 0, Union = 1, Difference = 2 };
// ED: below the cursor, above it, the whole screen, the saved lines (history).
enum class ClearMode : uint8_t { Below = 0, Above = 1, All = 2, Saved = 3 };
// EL: right of the cursor, left of it, the whole line.
enum class LineClearMode : uint8_t { Right = 0, Left = 1, All = 2 };

// Colour override indices of the dynamic colours.
inline constexpr size_t kForegroundIndex = 256;
inline constexpr size_t kBackgroundIndex = 257;
inline constexpr size_t kCursorColorIndex = 258;

class Crosswords {
 public:
  // Default word separators for semantic selection (20 bytes in UTF-8).
  static constexpr std::string_view kDefaultWordSeparators = ",\u2502`|:\"' ()[]{}<>\t";  // + NUL
  // Construction with the defaults every field has in a new terminal. Pixel sizes may be 0.
  Crosswords(size_t lines, size_t columns, uint32_t width_px, uint32_t height_px,
             size_t scrollback_limit, uint64_t id, Listener listener);

  size_t screen_lines() const { return grid.screen_lines; }
  size_t columns() const { return grid.columns; }
  bool has(TerminalMode m) const { return mode.intersects(m); }

  void emit(KelEvent&& event) {
    if (replies_muted && asks_program_reply(event)) return;
    listener.dispatch(std::move(event));
  }
  // Output the app feeds in itself (a restored history, a command's echo) was asked nothing by
  // the program in the pane: replies to its queries would reach that program as typed input.
  bool replies_muted = false;
  // Sets the damage's full flag; emits one Redraw when it was clear.
  void damage_full() {
    if (damage.set_full()) emit(event::Redraw{});
  }
  void damage_cursor_line() { damage.damage_line(size_t(grid.cursor.point.line)); }

  // Copies the extras of the character cells of `row` into `map` (for the render state).
  void refresh_row_extras(const Row& row, std::unordered_map<uint16_t, Extras>& map) const;

  // ---- printing ----
  // A run of printable code points from the parser (crosswords_print.cpp).
  void print_codepoints(std::span<const char32_t> codepoints);
  // Prints well-formed UTF-8 text from the parser from its start for as long as its characters
  // go in as print_codepoints would put them, decoding as it goes; returns how many bytes it took
  // (whole characters; 0 when the modes leave it all to print_codepoints).
  size_t print_text(const uint8_t* text, size_t n);
  // A run of printable ASCII bytes (0x20-0x7E) from the parser's bulk path.
  // The pen is interned here, inline in the caller, so that the common case of the run itself
  // makes no call but the store that ends it.
  void print_ascii(std::string_view bytes) {
    if (bytes.empty()) return;
    grid.intern_cursor_style();
    print_ascii_interned(bytes.data(), bytes.size());
  }
  // Prints one code point: the reference behaviour every faster path reproduces.
  void input(char32_t c);
  // Writes one character of width 1 or 2 as a new cell (no insert mode, no clustering).
  void write_codepoint_cell(char32_t c, uint8_t width);
  // Stores one cell word at the cursor, repairing the wide-character seams it cuts.
  void write_cell(Square cell);
  // Performs the pending auto-wrap (nothing when DECAWM is off).
  void wrapline();
  // The cell zero-width code points attach to: the last written one (the left half of a
  // double-width one). None at column 0.
  std::optional<Point> prev_cell() const {
    const Cursor& cur = grid.cursor;
    Point p = cur.point;
    if (!cur.pending_wrap) {
      if (p.column == 0) return std::nullopt;
      p.column -= 1;
    }
    if (p.column > 0 && grid.cell(p).width() == Width::WideSpacer) p.column -= 1;
    return p;
  }
  // False when nothing was attached (no character cell, the per-cell cap, a full table).
  bool attach_to_prev_cell(char32_t c);
  void widen_prev_cell();   // VS16 or a cluster that goes on with a visible character
  void narrow_prev_cell();  // VS15 on a double-width character
  // Called before cells from `column` on are overwritten, moved or erased, so that no wide
  // character is cut in half: a cut one becomes two `blank` cells (the fill the caller uses).
  void split_wide_seam(Line line, Column column, Square blank);

  // ---- C0 controls ----
  void bell();                          // BEL
  void backspace();                     // BS
  void put_tab();                       // HT
  void linefeed();                      // LF, VT, FF
  void carriage_return();               // CR
  void carriage_return_linefeed();      // CR then LF, as text lines end
  void set_active_charset(CharsetIndex index);  // SO, SI

  // ---- scrolling ----
  void scroll_up_relative(Line origin, size_t lines);
  void scroll_down_relative(Line origin, size_t lines);
  void set_scrolling_region(size_t top, std::optional<size_t> bottom);  // DECSTBM (1-based)
  // Moves the view over the scrollback; the text stays where it is.
  void scroll_display(ViewScroll scroll);

  // ---- ESC sequences (crosswords_esc.cpp) ----
  void configure_charset(CharsetIndex index, StandardCharset charset);  // ESC ( 0, ESC ) B ...
  void linefeed_index();   // IND: down one line, scrolling at the region's bottom
  void next_line();        // NEL: IND, then column 0
  void reverse_index();    // RI: up one line, scrolling at the region's top
  void set_horizontal_tabstop();  // HTS
  void set_keypad_application_mode();
  void unset_keypad_application_mode();
  void decaln();       // screen alignment test: every cell an "E"
  void reset_state();  // RIS

  // ---- cursor motion, tabs, stacks and cursor style (crosswords_csi.cpp) ----
  // The title stack keeps at most this many titles; a push beyond drops the oldest.
  static constexpr size_t kMaxTitleStack = 4096;
  // Moves to (line, column); line counts from the region's top in origin mode. Clamped.
  void go_to(Line line, size_t column);
  // The cursor line as the relative moves see it: from the region's top in origin mode.
  Line origin_relative_line() const;
  // The line (for go_to) `delta` lines from the cursor, kept within the scrolling region's
  // margins when the cursor is inside them (CUU, CUD, CNL, CPL).
  Line moved_line(int64_t delta) const;
  void move_forward(size_t columns);
  void move_backward(size_t columns);
  void move_forward_tabs(uint16_t count);
  void move_backward_tabs(uint16_t count);
  void clear_tabs(TabClearMode mode);
  void save_cursor_position();     // DECSC, CSI s
  void restore_cursor_position();  // DECRC, CSI u
  void push_title();
  void pop_title();
  void set_keyboard_mode(uint8_t mode, KeyboardModeBehaviour behaviour);
  void push_keyboard_mode(uint8_t mode);
  void pop_keyboard_modes(uint16_t count);
  // DECSCUSR: none selects the configured default shape.
  void set_cursor_style(std::optional<CursorShape> shape, bool blinking);
  void set_modify_other_keys(uint8_t level);  // XTMODKEYS
  // REP: prints `c` `count` more times; `c` is the performer's last printed character.
  void repeat_preceding_char(std::optional<char32_t> c, uint16_t count);

  // ---- SGR (sgr.cpp) ----
  // Applies one attribute to the cursor's full style; interned at the next write.
  void terminal_attribute(Attr attr);

  // ---- erasing, inserting and deleting (crosswords_erase.cpp) ----
  // None of these moves the cursor or changes its pending wrap.
  void clear_screen(ClearMode mode);     // ED
  void clear_line(LineClearMode mode);   // EL
  void erase_chars(size_t count);        // ECH
  void delete_chars(size_t count);       // DCH
  void insert_blank(size_t count);       // ICH
  void delete_lines(size_t count);       // DL
  // What erased cells inside a line receive: the background of the cursor's style alone.
  Square erase_cell();

  // ---- selection ----
  // After a resize: the selection follows its text `moved` lines down and stays inside the grid;
  // gone when the text was rewrapped to another width or has left the grid.
  void follow_selection(int64_t moved, bool columns_changed);

  // ---- titles ----
  // Stores a new title, owned by the pty's foreground group, and emits Title. A repeated identical
  // title emits nothing, unless another known group set it: the new owner must still reach the
  // app. A title over osc::kMaxTitleBytes is cut at a character boundary.
  void set_title(std::string new_title);
  void store_title(std::string new_title, int32_t owner);
  // The pty's foreground group, asked of the listener once per pass of the parser: a program that
  // sets its title with every frame costs no call into the kernel per title. Every title of a pass
  // was read before the pass began; asking again within it would only tell the group of a later
  // moment, not a truer owner.
  int32_t foreground_group() {
    if (!foreground_group_known) {
      foreground_group_cached = listener.foreground_group();
      foreground_group_known = true;
    }
    return foreground_group_cached;
  }
  void begin_parse_pass() { foreground_group_known = false; }

  // ---- OSC effects (crosswords_osc.cpp) ----
  // Sets colour override `index` (0-258). Any change but the cursor colour's redraws the screen.
  void set_color(size_t index, ColorRgb rgb);
  // Clears colour override `index`; a cleared override other than the cursor colour's redraws.
  void reset_color(size_t index);
  // Asks the listener for colour `index`; the reply reads ESC ] prefix ; rgb:... terminator.
  void dynamic_color_sequence(std::string prefix, size_t index, std::string_view terminator);
  // OSC 52 write: `data` is base64 of UTF-8 text; letter c is the clipboard, p and s the
  // selection, any other letter does nothing.
  void clipboard_store(uint8_t letter, std::string_view data);
  // OSC 52 read: asks the listener for the clipboard; the reply ends with `terminator`.
  void clipboard_load(uint8_t letter, std::string_view terminator);
  // Characters written from now on carry `link` (null: no link).
  void set_hyperlink(Hyperlink link);
  void set_current_directory(std::string path);
  void forget_current_directory() { current_directory.reset(); }
  // Marks the row under the cursor (osc::kPromptMark*).
  void set_semantic_prompt(uint8_t mark);
  // At most osc::kMaxUserVars names; a new name past that is dropped with a warning.
  void set_user_var(std::string name, std::string value);

  // ---- modes (the Performer handles ?2026, whose state lives in the Processor) ----
  void set_mode(Mode mode);
  void unset_mode(Mode mode);
  void set_private_mode(PrivateMode mode);
  void unset_private_mode(PrivateMode mode);
  void report_mode(Mode mode);                // DECRQM
  void report_private_mode(PrivateMode mode);  // DECRQM ?
  // Forgets the sixel colour registers shared between images (mode 1070 reset).
  void discard_shared_sixel_registers();

  // ---- device and window reports ----
  void device_status(uint16_t arg);                        // DSR
  void identify_terminal(std::optional<char> intermediate);  // DA1, DA2
  void report_version();                                   // XTVERSION
  void text_area_size_pixels();                            // CSI 14 t
  void cells_size_pixels();                                // CSI 16 t
  void text_area_size_chars();                             // CSI 18 t
  void report_keyboard_mode();                             // CSI ? u
  void graphics_attribute(uint16_t item, uint16_t action);  // XTSMGRAPHICS

  // ---- alternate screen and column mode ----
  void swap_alt();
  void deccolm();

  // ---- resize ----
  // The one entry point for a new pane size: both grids (the main screen reflowed), the cell size
  // in pixels, tab stops, scroll region, damage, and images and selection following the text.
  // Lines and columns below 2 are raised to 2 (crosswords_resize.cpp).
  void resize(WindowSize size);

  // ---- image pieces in the grid: keep them in step with text that moves or is erased ----
  // Whether image pieces or kitty placements are anchored in `g`, so a resize must report where
  // its rows go.
  bool holds_images(const Grid& g) const;
  // Moves the pieces and placements of `g` after a resize: `remap[i]` is the new position (from
  // the oldest row) of old row i (from the oldest row, whose absolute line was `g.remap_base` + i).
  void follow_line_remap(const Grid& g, const std::vector<int32_t>& remap);
  void follow_line_remap_kitty(const Grid& g, const std::vector<int32_t>& remap);
  // These run on every text write and line feed: inline, they cost one test while no image
  // piece is on the screen.
  void clip_atlas_placements(Line line, Column column_start, Column column_end) {
    if (!graphics.atlas_placements.empty()) clip_atlas_rect(line, line + 1, column_start, column_end);
  }
  // Cuts screen lines line_start..line_end, columns column_start..column_end (exclusive) out.
  void clip_atlas_rect(Line line_start, Line line_end, Column column_start, Column column_end);
  void shift_atlas_placements_in_region(LineRange region, int64_t delta);
  // A scroll of a region from line 0 that ends above the screen's bottom: pieces from absolute
  // line `edge` down keep their place on screen, so they move n absolute lines.
  void keep_pieces_below(uint64_t edge, size_t n);
  // Also drops kitty placements whose last row has left the top of the history.
  void expire_atlas_placements() {
    if (!graphics.kitty_placements.empty()) expire_kitty_placements();
    if (!graphics.atlas_placements.empty()) expire_atlas_pieces();
  }
  // Entering the alternate screen again: its pieces from the last visit are dropped.
  void drop_parked_alt_pieces();
  // A decoded sixel or iTerm2 image placed at the cursor (or the top-left corner in sixel
  // display mode). `cursor_movement`: none for sixel, 1 to stay, 2 to move past the image.
  void insert_graphic(GraphicData graphic, std::optional<sixel::Registers> palette,
                      std::optional<uint8_t> cursor_movement);

  // ---- image and glyph protocols ----
  // The values of the DCS q parameters, in order.
  void start_sixel(std::span<const uint16_t> params);
  // False when no sixel image is being received.
  bool sixel_put(uint8_t byte);
  bool sixel_finish();
  void glyph_protocol(std::string_view payload);

  // ---- kitty graphics (crosswords_kitty.cpp) ----
  // APC G: `content` is the string without ESC _ and the terminator, starting with "G".
  void kitty_graphics(std::string_view content);
  void store_graphic(GraphicData image, uint32_t image_number = 0);
  void kitty_transmit_and_display(GraphicData image, const kitty::KittyPlacementRequest& request,
                                  uint32_t image_number = 0);
  // False when no image is stored under the request's id (or number).
  bool place_graphic(const kitty::KittyPlacementRequest& request);
  void place_kitty_overlay(uint32_t image_id, const kitty::KittyPlacementRequest& request);
  void place_virtual_graphic(uint32_t image_id, const kitty::KittyPlacementRequest& request);
  void advance_cursor_past_placement(uint64_t column, uint32_t columns, uint32_t rows);
  void cleanup_unused_kitty_images();
  // Returns how many placements and virtual placements went.
  size_t delete_graphics(const kitty::KittyDeleteRequest& request);
  void expire_kitty_placements();
  // Recomputes every placement of both screens for the current cell size.
  void rescale_kitty_placements();
  // Sends what the image store queued for the renderer, if anything.
  void hand_off_graphics();
  // OSC 1337 ; File=...: an inline image for the cursor position.
  void insert_iterm2_image(std::span<const std::string_view> params);

  // The version the terminal reports (DA2, XTVERSION).
  static constexpr std::string_view kVersion = "0.5.27";

  // ---- fields, in the record's order ----
  TermDamageState damage;
  std::string word_separators;
  Grid grid;
  Grid other_grid;
  std::vector<bool> tabs;
  std::string title;
  int32_t title_owner = 0;  // the foreground group that set `title`; 0 when unknown
  int32_t foreground_group_cached = 0;
  bool foreground_group_known = false;
  Graphics graphics;
  // A title keeps its owner on the stack: restored, it is still the text of whoever pushed it.
  struct StackedTitle {
    std::string text;
    int32_t owner = 0;
  };
  std::deque<StackedTitle> title_stack;  // a deque: a full stack drops its oldest at every push
  std::optional<std::string> current_directory;
  std::optional<Selection> selection;
  Listener listener;
  std::map<std::string, std::string> user_vars;
  LineRange scroll_region;
  std::shared_ptr<GlyphRegistry> glyph_registry;
  uint64_t id = 0;
  KeyboardModeStack keyboard_mode_stack;
  KeyboardModeStack other_keyboard_mode_stack;
  std::array<std::optional<ColorArray>, kColorCount> colors{};
  TerminalMode mode = TerminalMode::Initial;
  bool blinking_cursor = false;
  bool grapheme_default = true;
  CharsetIndex active_charset = CharsetIndex::G0;
  CursorShape cursor_shape = CursorShape::Block;
  CursorShape default_cursor_shape = CursorShape::Block;
  uint8_t modify_other_keys = 0;
  // Set by the reader thread when it sends a wakeup, cleared by the render-state update: at most
  // one wakeup per surface waits for a frame.
  bool wakeup_pending = false;
  // True, with wakeup_pending set, when the screen changed since the last frame and no wakeup
  // waits for one: the caller then sends the wakeup.
  bool claim_wakeup() {
    if (wakeup_pending) return false;
    bool changed = damage.full || grid.cursor.point != damage.last_cursor;
    for (size_t i = 0; !changed && i < damage.lines.size(); ++i) changed = damage.lines[i].damaged;
    wakeup_pending = changed;
    return changed;
  }

 private:
  // print_ascii once the pen is interned; `bytes` is not empty.
  void print_ascii_interned(const char* bytes, size_t n);
  // Removes the selection when its line span meets lines first..last (inclusive).
  void drop_selection_meeting(Line first, Line last);

  void set_mouse_tracking(TerminalMode tracking);
  // True when the image was already shown (its placements were refitted).
  bool store_and_refit(GraphicData image, uint32_t image_number);
  // Drops image numbers, placements and virtual placements whose image is gone.
  void forget_missing_kitty_images();
  // Replaces the current screen's pieces, releasing the images left without one.
  void commit_pieces(std::vector<AtlasPlacement> pieces);
  // The same after a cut, whose pieces of the keys in `cut` were replaced by their parts, with
  // the counts already moved by the cut.
  void commit_cut_pieces(std::vector<AtlasPlacement> pieces, const std::vector<uint64_t>& cut);
  void expire_atlas_pieces();
};

// The numeric form of a version text for the secondary device attributes: "0.5.27" is 527,
// "1.2.3-beta" is 10203; a part that does not parse counts as 0.
uint64_t version_number(std::string_view version);

}  // namespace kel
