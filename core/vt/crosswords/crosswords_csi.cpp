// Cursor motion, tab stops, REP, saving the cursor, the title stack, the kitty keyboard-mode
// stack, the cursor style and the modify-other-keys level.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <span>
#include <string_view>

#include "support/log.hpp"
#include "vt/crosswords/crosswords.hpp"

namespace kel {

Line Crosswords::origin_relative_line() const {
  const Line line = grid.cursor.point.line;
  return has(TerminalMode::Origin) ? line - scroll_region.start : line;
}

Line Crosswords::moved_line(int64_t delta) const {
  const int64_t line = grid.cursor.point.line;
  const int64_t top = scroll_region.start, bottom = scroll_region.end;
  int64_t target = line + delta;
  // A cursor inside the scrolling region stops at its margins, as programs written for the
  // hardware terminals expect; from outside it, at the screen's edge.
  if (delta < 0 && line >= top) target = std::max(target, top);
  if (delta > 0 && line < bottom) target = std::min(target, bottom - 1);
  return Line(has(TerminalMode::Origin) ? target - top : target);
}

void Crosswords::go_to(Line line, size_t column) {
  log::trace("Going to: line={}, col={}", line, column);
  damage_cursor_line();
  const bool origin = has(TerminalMode::Origin);
  const int64_t offset = origin ? scroll_region.start : 0;
  const int64_t limit = origin ? scroll_region.end : int64_t(screen_lines());
  // In origin mode an empty region may put the limit at or above the top; the line then clamps
  // to 0 like any negative result.
  const int64_t target = std::max<int64_t>(std::min<int64_t>(int64_t(line) + offset, limit - 1), 0);
  Cursor& cursor = grid.cursor;
  cursor.point.line = Line(std::min<int64_t>(target, int64_t(screen_lines()) - 1));
  cursor.point.column = Column(std::min(column, columns() - 1));
  damage_cursor_line();
  cursor.pending_wrap = false;
}

void Crosswords::move_forward(size_t n) {
  Cursor& cursor = grid.cursor;
  cursor.point.column = Column(std::min(size_t(cursor.point.column) + n, columns() - 1));
  damage_cursor_line();
  cursor.pending_wrap = false;
}

void Crosswords::move_backward(size_t n) {
  Cursor& cursor = grid.cursor;
  cursor.point.column = Column(cursor.point.column > n ? cursor.point.column - n : 0);
  damage_cursor_line();
  cursor.pending_wrap = false;
}

void Crosswords::move_forward_tabs(uint16_t count) {
  log::trace("Moving forward {} tabs", count);
  Column& column = grid.cursor.point.column;
  const Column last = Column(columns() - 1);
  for (uint16_t i = 0; i < count && column < last; ++i) {
    Column next = column + 1;
    while (next < last && !tabs[next]) ++next;
    column = next;
  }
  damage_cursor_line();
}

void Crosswords::move_backward_tabs(uint16_t count) {
  log::trace("Moving backward {} tabs", count);
  Column& column = grid.cursor.point.column;
  for (uint16_t i = 0; i < count && column > 0; ++i) {
    Column c = column;
    while (c > 0 && !tabs[c - 1]) --c;
    // No stop to the left: the cursor stays, and so will every further step.
    if (c == 0) break;
    column = c - 1;
  }
  damage_cursor_line();
}

void Crosswords::clear_tabs(TabClearMode mode) {
  log::trace("Clearing tabs: {}", mode == TabClearMode::All ? "All" : "Current");
  if (mode == TabClearMode::All) {
    std::fill(tabs.begin(), tabs.end(), false);
  } else if (grid.cursor.point.column < tabs.size()) {
    tabs[grid.cursor.point.column] = false;
  }
}

void Crosswords::save_cursor_position() {
  log::trace("Saving cursor position");
  grid.saved_cursor = grid.cursor;
}

void Crosswords::restore_cursor_position() {
  log::trace("Restoring cursor position");
  damage_cursor_line();
  grid.cursor = grid.saved_cursor;
  damage_cursor_line();
}

void Crosswords::push_title() {
  log::trace("Pushing '{:?}' onto title stack", title);
  if (title_stack.size() >= kMaxTitleStack) {
    log::trace("Removing '{:?}' from bottom of title stack that exceeds its maximum depth", title_stack.front().text);
    title_stack.pop_front();
  }
  title_stack.push_back({title, title_owner});
}

void Crosswords::pop_title() {
  log::trace("Attempting to pop title from stack...");
  if (title_stack.empty()) return;
  StackedTitle popped = std::move(title_stack.back());
  title_stack.pop_back();
  log::trace("Title '{:?}' popped from stack", popped.text);
  store_title(std::move(popped.text), popped.owner);
}

void Crosswords::set_keyboard_mode(uint8_t mode, KeyboardModeBehaviour behaviour) {
  KeyboardModeStack& stack = keyboard_mode_stack;
  const uint8_t current = stack.modes[stack.index];
  uint8_t next = mode;
  if (behaviour == KeyboardModeBehaviour::Union) next = uint8_t(mode | current);
  if (behaviour == KeyboardModeBehaviour::Difference) next = uint8_t(current & ~mode);
  static log::Throttle flood;
  flood.info("Setting keyboard mode to {}", next);
  stack.modes[stack.index] = next;
  this->mode.set_keyboard_flags(next);
}

void Crosswords::push_keyboard_mode(uint8_t mode) {
  KeyboardModeStack& stack = keyboard_mode_stack;
  stack.index = uint8_t((stack.index + 1) % stack.modes.size());
  stack.modes[stack.index] = mode;
  this->mode.set_keyboard_flags(mode);
}

void Crosswords::pop_keyboard_modes(uint16_t count) {
  KeyboardModeStack& stack = keyboard_mode_stack;
  const size_t depth = stack.modes.size();
  if (count >= depth) {
    stack = KeyboardModeStack{};
  } else {
    for (uint16_t i = 0; i < count; ++i) {
      stack.modes[stack.index] = 0;
      stack.index = uint8_t((stack.index + depth - 1) % depth);
    }
  }
  mode.set_keyboard_flags(stack.top());
}

void Crosswords::set_cursor_style(std::optional<CursorShape> shape, bool blinking) {
  log::trace("Setting cursor style: shape={}, blinking={}", shape ? int(*shape) : -1, blinking);
  cursor_shape = shape.value_or(default_cursor_shape);
  blinking_cursor = blinking;
  emit(event::CursorBlinkChanged{});
}

void Crosswords::set_modify_other_keys(uint8_t level) {
  log::trace("Setting modify other keys: {}", level);
  modify_other_keys = level;
}

void Crosswords::repeat_preceding_char(std::optional<char32_t> c, uint16_t count) {
  if (!c) {
    static log::Throttle flood;
    flood.warn("tried to repeat with no preceding char");
    return;
  }
  // A count of 65535 a few bytes long, over and over: through the run paths it costs what the
  // text it makes would, where one character at a time held the lock for seconds on a big pane.
  if (*c >= 0x20 && *c < 0x7F) {
    char chunk[1024];
    std::memset(chunk, int(*c), sizeof chunk);
    for (size_t left = count; left > 0;) {
      const size_t n = std::min(left, sizeof chunk);
      print_ascii(std::string_view(chunk, n));
      left -= n;
    }
    return;
  }
  char32_t chunk[256];
  std::fill(std::begin(chunk), std::end(chunk), *c);
  for (size_t left = count; left > 0;) {
    const size_t n = std::min(left, std::size(chunk));
    print_codepoints(std::span<const char32_t>(chunk, n));
    left -= n;
  }
}

}  // namespace kel
