// What the app does to a live surface besides creating and freeing it: text, paste, injected
// output, scrolling, resizing, selection, queries, search, serialisation, keys and mouse. Main
// thread; each takes the terminal's lock in the main-thread manner for as short as it can.
#include <algorithm>

#include "capi/key_encode.hpp"
#include "capi/mouse_report.hpp"
#include "capi/surface.hpp"
#include "support/log.hpp"
#include "support/utf8.hpp"
#include "vt/crosswords/grid_copy.hpp"
#include "vt/crosswords/search.hpp"
#include "vt/crosswords/text.hpp"

using kel::Crosswords;
using kel::TerminalMode;


// Returns what write returns. The mode is read under the lock, which is released before the text
// is rewritten, so a large paste does not hold up the reader thread.
bool kel_surface::paste(std::string_view raw) {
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
      // Without the escape byte an end marker inside the text is plain characters: "a\x1b[201~b"
      // is sent as "a[201~b". Line ends pass unchanged in this branch.
      if (c == '\x1b' || c == '\x03') continue;
      // C2 9B is the UTF-8 form of U+009B, the single-character equivalent of ESC [, so dropping
      // ESC alone would still let a control sequence start. Both bytes go, one skipped here and
      // one by the loop's own step. A C2 followed by anything else is kept.
      if (uint8_t(c) == 0xC2 && i + 1 < text.size() && uint8_t(text[i + 1]) == 0x9B) {
        ++i;
        continue;
      }
      out += c;
    }
    out += kel::msg::kPasteEnd;
  } else {
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      // Line ends become the carriage return that the Enter key sends: "a\r\nb\nc" is sent as
      // "a\rb\rc". The pair has to be matched first, or CR LF would come out as two returns.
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
  return write(std::move(out), bracketed ? kel::msg::InputKind::bracketed_paste : kel::msg::InputKind::paste);
}

// inject_mutex is taken before the terminal's lock and held to the end, so two injections cannot
// mix their bytes in the parser. The parser is made on first use and kept, so a later call goes on
// with the same one.
void kel_surface::inject_output(std::span<const uint8_t> bytes) {
  std::lock_guard parser_lock(inject_mutex);
  if (!inject_parser) inject_parser = std::make_unique<kel::Processor>();
  auto lock = terminal->mutex.lock();
  // Replies are muted for this call alone. The guard is declared after the lock and so is
  // destroyed before it, which means no other holder of the lock sees the flag set here, even when
  // advance throws.
  struct Mute {
    kel::Crosswords& t;
    explicit Mute(kel::Crosswords& term) : t(term) { t.replies_muted = true; }
    ~Mute() { t.replies_muted = false; }
  } mute(terminal->term);
  inject_parser->advance(terminal->term, bytes);
}

void kel_surface::scroll(int32_t delta) {
  auto lock = terminal->mutex.lock();
  terminal->term.scroll_display(kel::ViewScroll::by_lines(delta));
}

// The terminal and the message get the same clamped size. The terminal is resized first, and the
// message goes out after the lock is released; with no sender only the terminal changes.
void kel_surface::resize(uint16_t columns_in, uint16_t rows_in, uint16_t width_px, uint16_t height_px) {
  const kel::WindowSize size{kel::clamp_rows(rows_in), kel::clamp_columns(columns_in), width_px, height_px};
  {
    auto lock = terminal->mutex.lock();
    terminal->term.resize(size);
  }
  if (sender) (void)sender->send(kel::msg::Resize{size});
}

namespace {

// A viewport cell from the app, clamped to the screen, as a grid point.
kel::Point viewport_point(const Crosswords& t, int32_t row, uint32_t column) {
  const int64_t last_row = int64_t(t.screen_lines()) - 1;
  const int64_t r = std::clamp<int64_t>(row, 0, last_row);
  const size_t c = std::min<size_t>(column, t.columns() - 1);
  return kel::Point{kel::Line(r - int64_t(t.grid.display_offset)), kel::Column(c)};
}

kel::CellHalf half(bool side) { return side ? kel::CellHalf::Right : kel::CellHalf::Left; }

}  // namespace

void kel_surface::selection_begin(int32_t row, uint32_t column, uint32_t kind, bool side) {
  auto lock = terminal->mutex.lock();
  Crosswords& t = terminal->term;
  // A kind above INT32_MAX would turn negative in the cast, so it is passed as 0.
  const kel::SelectionKind k = kel::selection_kind_from_app(kind > INT32_MAX ? 0 : int32_t(kind));
  t.selection.emplace(k, viewport_point(t, row, column), half(side));
  // Everything is damaged, since a selection replaced by emplace may have covered rows that the
  // new one does not touch.
  t.damage_full();
}

void kel_surface::selection_update(int32_t row, uint32_t column, bool side) {
  auto lock = terminal->mutex.lock();
  Crosswords& t = terminal->term;
  // An update without a selection is ignored, so a drag that outlives its selection does not start
  // another.
  if (!t.selection) return;
  t.selection->update(viewport_point(t, row, column), half(side));
  t.damage_full();
}

void kel_surface::selection_clear() {
  auto lock = terminal->mutex.lock();
  Crosswords& t = terminal->term;
  if (!t.selection) return;
  t.selection.reset();
  t.damage_full();
}

// Gives no value both when nothing is selected and when the selection yields no range. The lock is
// held until the string is built, since the range refers to the live grid.
std::optional<std::string> kel_surface::selection_text() {
  auto lock = terminal->mutex.lock();
  const Crosswords& t = terminal->term;
  if (!t.selection) return std::nullopt;
  auto span = t.selection->to_range(t.grid, t.word_separators);
  if (!span) return std::nullopt;
  return kel::selection_to_string(t.grid, t.tabs, *span, t.selection->kind);
}

// The default and the mode now in force are set together so that they agree.
void kel_surface::set_grapheme_clustering(bool on) {
  auto lock = terminal->mutex.lock();
  terminal->term.grapheme_default = on;
  terminal->term.mode.set(TerminalMode::GraphemeCluster, on);
}

uint32_t kel_surface::mode_bits() {
  auto lock = terminal->mutex.lock();
  const TerminalMode m = terminal->term.mode;
  uint32_t bits = 0;
  // One bit of the MouseTracking mask is enough here, hence intersects; the modes below are tested
  // with contains.
  if (m.intersects(TerminalMode::MouseTracking)) bits |= KEL_MODE_MOUSE;
  if (m.contains(TerminalMode::CursorKeys)) bits |= KEL_MODE_APP_CURSOR;
  if (m.contains(TerminalMode::AlternateScreen)) bits |= KEL_MODE_ALT_SCREEN;
  if (m.contains(TerminalMode::BracketedPaste)) bits |= KEL_MODE_BRACKETED_PASTE;
  if (m.contains(TerminalMode::ReportFocusInOut)) bits |= KEL_MODE_FOCUS_REPORTS;
  return bits;
}

std::string kel_surface::dump() {
  auto lock = terminal->mutex.lock();
  const Crosswords& t = terminal->term;
  if (t.screen_lines() == 0 || t.columns() == 0) return {};
  return kel::plain_text(t.grid, t.tabs);
}

// The directory recorded in the terminal wins. Otherwise the foreground process is asked, after
// the inner scope has released the lock, so the system query does not delay the reader. A result
// that is not a string gives no value.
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

std::vector<std::string> kel_surface::foreground_program_names() {
  return kel::ptyforge::foreground_program_names(master->fd(), child_pid);
}

size_t kel_surface::history_size() {
  auto lock = terminal->mutex.lock();
  const Crosswords& t = terminal->term;
  const size_t total = t.grid.total_lines();
  // The comparison keeps the unsigned subtraction from wrapping. 1000 lines in all with a 24-line
  // screen give 976.
  return total > t.screen_lines() ? total - t.screen_lines() : 0;
}

// A pattern that is not valid UTF-8 or does not compile gives no value, while a valid one without
// matches gives an empty list. Both checks come before the lock is taken. A limit of 0 counts as
// 1.
std::optional<std::vector<orvanel_search_match_s>> kel_surface::search(std::string_view pattern, size_t limit,
                                                                       uint64_t* dropped) {
  if (!kel::utf8::validate(pattern).valid) return std::nullopt;
  std::string error;
  auto compiled = kel::RegexSearch::compile(pattern, &error);
  if (!compiled) return std::nullopt;
  auto lock = terminal->mutex.lock();
  // A long history is searched in slices; the reader may parse between them.
  auto found = kel::regex_search_all(terminal->term.grid, compiled, std::max<size_t>(limit, 1), [&] {
    // The callback must return with the lock held again, as the search goes on reading the grid.
    lock.unlock();
    lock = terminal->mutex.lock();
  });
  // Both counts are read before the lock is released, so they describe the same state of the grid.
  const int64_t history = int64_t(terminal->term.grid.history_size());
  if (dropped) *dropped = terminal->term.grid.discarded_lines;
  lock.unlock();
  std::vector<orvanel_search_match_s> out;
  out.reserve(found.size());
  for (const auto& m : found) {
    out.push_back({uint32_t(int64_t(m.start.line) + history), uint16_t(std::min<size_t>(m.start.column, UINT16_MAX)),
                   uint32_t(int64_t(m.end.line) + history), uint16_t(std::min<size_t>(m.end.column, UINT16_MAX))});
  }
  return out;
}

std::string kel_surface::serialize() {
  // While a full-screen program holds the alternate screen, the shell's history and screen are in
  // the main grid. The alternate one has no history, and a restored pane cannot resume the
  // program, so storing it would trade all that was printed for a dead copy of the program's screen.
  const auto main_grid = [](const Crosswords& term) -> const kel::Grid& {
    return term.has(TerminalMode::AlternateScreen) ? term.other_grid : term.grid;
  };
  // The text is written from a copy of the cells, made in slices into rows made before the lock
  // is taken again: the reader thread and the renderer wait only for a slice of the copy.
  size_t lines = 0, columns = 0, styles = 0, most = 0;
  {
    auto lock = terminal->mutex.lock();
    const kel::Grid& grid = main_grid(terminal->term);
    lines = grid.total_lines();
    columns = grid.columns;
    styles = grid.styles.size();
    // The scrollback limit plus the screen: a limit of 10000 and 24 rows give 10024.
    most = grid.scrollback_limit + grid.screen_lines;
  }
  kel::Grid copy = kel::make_grid_copy(lines, columns, styles, most);
  {
    auto lock = terminal->mutex.lock();
    // The grid is looked up through a function, not held by reference, because the program may
    // enter or leave the alternate screen while the lock is free between slices.
    kel::copy_grid_sliced([&]() -> const kel::Grid& { return main_grid(terminal->term); }, copy, [&] {
      lock.unlock();
      lock = terminal->mutex.lock();
    });
  }
  return kel::serialise_scrollback(copy, kel::kMaxSerialisedBytes);
}

// False means either that the key produced no bytes or that write refused them. `refused` tells
// these apart, but it is written only once there are bytes, so the caller must initialise it.
bool kel_surface::key(const kel_key_event_s& e, bool* refused) {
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
  // Only a lone 0x03 byte counts as an interrupt; a longer encoding of the same key is typed
  // input. The test must precede the move of the bytes.
  const bool interrupt = bytes == "\x03";
  const bool sent = write(std::move(bytes), interrupt ? kel::msg::InputKind::interrupt : kel::msg::InputKind::typed);
  if (refused != nullptr) *refused = !sent;
  return sent;
}

namespace {

// Takes the lock itself and returns a value, so the callers encode and write without holding it.
kel::MouseOptions mouse_options(const kel::TerminalHandle& terminal) {
  auto lock = terminal->mutex.lock();
  const Crosswords& t = terminal->term;
  return kel::MouseOptions::from_mode(t.mode, uint16_t(std::min<size_t>(t.screen_lines(), UINT16_MAX)));
}

}  // namespace

// True means that a report was produced, not that write accepted it. False means the current modes
// and this event gave nothing to send.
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
      // scroll takes the lock again, which mouse_options has already released. The result is false
      // though the view moves, because nothing was written to the program.
      scroll(outcome.scroll_lines);
      return false;
  }
  return false;
}
