// What the app does to a live surface besides creating and freeing it: text, paste, injected
// output, scrolling, resizing, selection, queries, search, serialisation, keys and mouse. Main
// thread; each takes the terminal's lock in the main-thread manner for as short as it can.
#include <algorithm>

#include "capi/key_encode.hpp"
#include "capi/mouse_report.hpp"
#include "capi/surface.hpp"
#include "support/log.hpp"
#include "support/utf8.hpp"

using kel::Crosswords;
using kel::TerminalMode;

namespace {

constexpr bool is_scalar(char32_t c) { return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF); }

// Plain text of history and screen: lines joined by LF unless soft-wrapped, trailing blanks and
// wide-character spacers dropped, combining marks kept.
std::string grid_text(const Crosswords& t) {
  const kel::Grid& g = t.grid;
  std::string out;
  const kel::Line top = g.topmost_line();
  const kel::Line bottom = g.bottommost_line();
  // Empty lines at the end are not written.
  std::string pending_newlines;
  for (kel::Line line = top; line <= bottom; ++line) {
    const kel::Row& row = g[line];
    std::string text;
    size_t keep = 0;
    bool wrapped = false;
    for (size_t c = 0; c < g.columns && c < row.cells.size(); ++c) {
      const kel::Square cell = row.cells[c];
      if (c + 1 == g.columns) wrapped = cell.is_wrapped();
      if (cell.width() == kel::Width::WideSpacer || cell.width() == kel::Width::LeadingWideSpacer) continue;
      const char32_t cp = cell.is_char_cell() ? cell.codepoint() : U' ';
      if (cp == 0 || !is_scalar(cp)) {
        text += ' ';
        continue;
      }
      kel::utf8::append(text, cp);
      if (cell.has_grapheme_mark()) {
        if (const kel::Extras* e = g.extras.get(cell.extras_id())) {
          for (char32_t z : e->zerowidth) kel::utf8::append(text, z);
        }
      }
      if (cp != U' ') keep = text.size();
    }
    if (!wrapped) text.resize(keep);
    if (!text.empty()) {
      out += pending_newlines;
      pending_newlines.clear();
      out += text;
    }
    if (!wrapped && line != bottom) pending_newlines += '\n';
  }
  return out;
}

}  // namespace

void kel_surface::paste(std::string_view raw) {
  const std::string text = kel::utf8::to_lossy(raw);
  bool bracketed = false;
  {
    auto lock = terminal->mutex.lock();
    bracketed = terminal->term.has(TerminalMode::BracketedPaste);
  }
  std::string out;
  if (bracketed) {
    // A pasted text must not end the bracket early or reach the program as commands.
    out.reserve(text.size() + 12);
    out += "\x1b[200~";
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '\x1b' || c == '\x03') continue;
      if (uint8_t(c) == 0xC2 && i + 1 < text.size() && uint8_t(text[i + 1]) == 0x9B) {
        ++i;
        continue;
      }
      out += c;
    }
    out += "\x1b[201~";
  } else {
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        out += '\r';
        ++i;
      } else if (text[i] == '\n') {
        out += '\r';
      } else {
        out += text[i];
      }
    }
  }
  write(std::move(out));
}

void kel_surface::inject_output(std::span<const uint8_t> bytes) {
  std::lock_guard parser_lock(inject_mutex);
  if (!inject_parser) inject_parser = std::make_unique<kel::Processor>();
  auto lock = terminal->mutex.lock();
  inject_parser->advance(terminal->term, bytes);
}

void kel_surface::scroll(int32_t delta) {
  auto lock = terminal->mutex.lock();
  Crosswords& t = terminal->term;
  // Moves the view within the history (what scroll_display does for a line count).
  const int64_t history = int64_t(t.grid.history_size());
  const int64_t target = std::clamp<int64_t>(int64_t(t.grid.display_offset) + int64_t(delta), 0, history);
  if (size_t(target) != t.grid.display_offset) {
    t.grid.display_offset = size_t(target);
  }
  t.damage_full();
}

void kel_surface::resize(uint16_t columns_in, uint16_t rows_in, uint16_t width_px, uint16_t height_px) {
  const uint16_t columns = kel::clamp_columns(columns_in);
  const uint16_t rows = kel::clamp_rows(rows_in);
  {
    auto lock = terminal->mutex.lock();
    Crosswords& t = terminal->term;
    const float cw = columns == 0 ? 0.0f : float(width_px) / float(columns);
    const float ch = rows == 0 ? 0.0f : float(height_px) / float(rows);
    if (columns == t.columns() && rows == t.screen_lines()) {
      if (cw != t.graphics.cell_width || ch != t.graphics.cell_height) {
        t.graphics.cell_width = cw;
        t.graphics.cell_height = ch;
      }
      kel::log::info("Crosswords::resize dimensions unchanged");
    } else {
      // The grids keep their size until the terminal can resize them (reflow).
      t.graphics.cell_width = cw;
      t.graphics.cell_height = ch;
    }
  }
  if (sender) (void)sender->send(kel::msg::Resize{kel::WindowSize{rows, columns, width_px, height_px}});
}

void kel_surface::selection_begin(int32_t, uint32_t, uint32_t, bool) {
  // Selection arrives with the terminal's selection operations.
}

void kel_surface::selection_update(int32_t, uint32_t, bool) {}

void kel_surface::selection_clear() {
  auto lock = terminal->mutex.lock();
  terminal->term.selection.reset();
}

std::optional<std::string> kel_surface::selection_text() { return std::nullopt; }

void kel_surface::set_grapheme_clustering(bool on) {
  auto lock = terminal->mutex.lock();
  terminal->term.grapheme_default = on;
  terminal->term.mode.set(TerminalMode::GraphemeCluster, on);
}

uint32_t kel_surface::mode_bits() {
  auto lock = terminal->mutex.lock();
  const TerminalMode m = terminal->term.mode;
  uint32_t bits = 0;
  if (m.intersects(TerminalMode::MouseTracking)) bits |= KEL_MODE_MOUSE;
  if (m.contains(TerminalMode::CursorKeys)) bits |= KEL_MODE_APP_CURSOR;
  if (m.contains(TerminalMode::AlternateScreen)) bits |= KEL_MODE_ALT_SCREEN;
  if (m.contains(TerminalMode::BracketedPaste)) bits |= KEL_MODE_BRACKETED_PASTE;
  return bits;
}

std::string kel_surface::dump() {
  auto lock = terminal->mutex.lock();
  const Crosswords& t = terminal->term;
  if (t.screen_lines() == 0 || t.columns() == 0) return {};
  return grid_text(t);
}

std::optional<std::string> kel_surface::working_dir() {
  {
    auto lock = terminal->mutex.lock();
    if (terminal->term.current_directory) return kel::utf8::to_lossy(*terminal->term.current_directory);
  }
  auto path = kel::ptyforge::foreground_process_path(master->fd(), child_pid);
  if (auto* p = std::get_if<std::string>(&path)) return *p;
  return std::nullopt;
}

std::string kel_surface::foreground_process_name() {
  return kel::ptyforge::foreground_process_name(master->fd(), child_pid);
}

size_t kel_surface::history_size() {
  auto lock = terminal->mutex.lock();
  const Crosswords& t = terminal->term;
  const size_t total = t.grid.total_lines();
  return total > t.screen_lines() ? total - t.screen_lines() : 0;
}

std::optional<std::vector<orvanel_search_match_s>> kel_surface::search(std::string_view pattern, size_t) {
  if (!kel::utf8::validate(pattern).valid) return std::nullopt;
  // Matches arrive with the terminal's regex search.
  return std::vector<orvanel_search_match_s>{};
}

std::string kel_surface::serialize() {
  // The styled form arrives with the terminal's serialiser.
  return "\x1b[0m\x1b[0m";
}

bool kel_surface::key(const kel_key_event_s& e) {
  kel::key::RawKeyEvent raw{e.action, e.key, e.codepoint, e.function_number, e.mods,
                            e.consumed_mods, e.suppress, e.text, e.text_len};
  auto event = kel::key::key_event_from_raw(raw);
  if (!event) return false;
  kel::key::KeyOptions options;
  {
    auto lock = terminal->mutex.lock();
    const Crosswords& t = terminal->term;
    options = kel::key::KeyOptions::from_terminal(t.mode, t.modify_other_keys, alt_is_meta.load());
  }
  std::string bytes = kel::key::encode(*event, options);
  if (bytes.empty()) return false;
  write(std::move(bytes));
  return true;
}

namespace {

kel::MouseOptions mouse_options(const kel::TerminalHandle& terminal) {
  auto lock = terminal->mutex.lock();
  const Crosswords& t = terminal->term;
  return kel::MouseOptions::from_mode(t.mode, uint16_t(std::min<size_t>(t.screen_lines(), UINT16_MAX)));
}

}  // namespace

bool kel_surface::mouse_button(uint16_t column, uint16_t line, uint8_t button, bool pressed, uint8_t mods) {
  std::string bytes = kel::encode_mouse_button(mouse_options(terminal), column, line, button, pressed, mods);
  if (bytes.empty()) return false;
  write(std::move(bytes));
  return true;
}

bool kel_surface::mouse_motion(uint16_t column, uint16_t line, uint8_t button, uint8_t mods) {
  std::string bytes = kel::encode_mouse_motion(mouse_options(terminal), column, line, button, mods);
  if (bytes.empty()) return false;
  write(std::move(bytes));
  return true;
}

bool kel_surface::scroll_wheel(int32_t delta, uint16_t column, uint16_t line, uint8_t mods) {
  auto outcome = kel::encode_scroll_wheel(mouse_options(terminal), delta, column, line, mods);
  switch (outcome.kind) {
    case kel::WheelOutcome::Kind::None:
      return false;
    case kel::WheelOutcome::Kind::Write:
      write(std::move(outcome.bytes));
      return true;
    case kel::WheelOutcome::Kind::ScrollView:
      scroll(outcome.scroll_lines);
      return false;
  }
  return false;
}
