// Operations of the ESC sequences: charset designation, index and reverse index, next line, tab
// stop setting, keypad mode, the alignment test and the full reset.
#include <algorithm>

#include "support/log.hpp"
#include "vt/crosswords/crosswords.hpp"

namespace kel {
namespace {

// These operations act at once on the shown grid, its cursor and the mode word. Index and reverse
// index scroll when the cursor sits on the region's edge; elsewhere they move it one line and
// damage both the line it leaves and the one it reaches. The reset depends on its order: the grids
// are swapped back before both are cleared, while the mode word that says which one is shown still
// holds its old value.
std::string_view name(CharsetIndex index) {
  static constexpr std::string_view kNames[] = {"G0", "G1", "G2", "G3"};
  return kNames[size_t(index) & 3];
}

std::string_view name(StandardCharset charset) {
  return charset == StandardCharset::Ascii ? "Ascii" : "SpecialCharacterAndLineDrawing";
}

}  // namespace

void Crosswords::configure_charset(CharsetIndex index, StandardCharset charset) {
  log::trace("Configuring charset {} as {}", name(index), name(charset));
  grid.cursor.charsets[size_t(index)] = charset;
}

void Crosswords::linefeed_index() {
  const Line line = grid.cursor.point.line;
  if (line + 1 == scroll_region.end) {
    scroll_up_relative(scroll_region.start, 1);
  } else if (size_t(line + 1) < screen_lines()) {
    damage_cursor_line();
    grid.cursor.point.line = line + 1;
    damage_cursor_line();
  }
}

void Crosswords::next_line() {
  linefeed_index();
  damage_cursor_line();
  grid.cursor.point.column = 0;
  grid.cursor.pending_wrap = false;
}

void Crosswords::reverse_index() {
  const Line line = grid.cursor.point.line;
  if (line == scroll_region.start) {
    scroll_down_relative(scroll_region.start, 1);
  } else {
    damage_cursor_line();
    grid.cursor.point.line = std::max<Line>(line - 1, 0);
    damage_cursor_line();
  }
}

void Crosswords::set_horizontal_tabstop() {
  const Column column = grid.cursor.point.column;
  if (column < tabs.size()) tabs[column] = true;
}

void Crosswords::set_keypad_application_mode() {
  log::trace("Setting keypad application mode");
  mode.insert(TerminalMode::KeypadApplication);
}

void Crosswords::unset_keypad_application_mode() {
  log::trace("Unsetting keypad application mode");
  mode.remove(TerminalMode::KeypadApplication);
}

void Crosswords::decaln() {
  log::trace("Decalnning");
  const Square e = Square::character(U'E');
  for (Line line = 0; line < Line(screen_lines()); ++line) {
    Row& row = grid[line];
    std::fill(row.cells.begin(), row.cells.end(), e);
    // The cells are filled directly, so the row's occupied count and dirty flag have to be set by
    // hand.
    row.occupied = uint32_t(row.cells.size());
    row.dirty = true;
  }
  damage_full();
}

void Crosswords::reset_state() {
  // The main screen's grid comes back; the rest of the per-screen state is reset below.
  if (has(TerminalMode::AlternateScreen)) std::swap(grid, other_grid);

  active_charset = CharsetIndex::G0;
  cursor_shape = default_cursor_shape;

  grid.reset();
  other_grid.reset();

  scroll_region = LineRange{0, Line(screen_lines())};
  tabs.assign(columns(), false);
  // The default stops fall on columns 0, 8, 16 and so on.
  for (size_t c = 0; c < tabs.size(); c += 8) tabs[c] = true;
  title_stack.clear();

  modify_other_keys = 0;
  keyboard_mode_stack = KeyboardModeStack{};
  other_keyboard_mode_stack = KeyboardModeStack{};

  if (!title.empty()) store_title(std::string(), foreground_group());
  selection.reset();

  graphics.clear_all_kitty_state();
  hand_off_graphics();

  // A reset terminal equals a new one: the construction word, with the pane's grapheme setting.
  mode = TerminalMode::Initial;
  mode.set(TerminalMode::GraphemeCluster, grapheme_default);

  emit(event::CursorBlinkChanged{});
  damage_full();
}

}  // namespace kel
