// Replies to a program's questions about the terminal: status and cursor position, identity,
// version, sizes and keyboard flags. Every reply leaves as a WriteBack event.
#include <cmath>

#include <fmt/format.h>

#include "support/log.hpp"
#include "vt/crosswords/crosswords.hpp"

namespace kel {

// DSR
void Crosswords::device_status(uint16_t arg) {
  log::trace("Reporting device status: {}", arg);
  switch (arg) {
    case 5: emit(event::WriteBack{"\x1b[0n"}); break;
    // The line counts from the top of the screen, also in origin mode.
    case 6: {
      const Point p = grid.cursor.point;
      emit(event::WriteBack{fmt::format("\x1b[{};{}R", p.line + 1, p.column + 1)});
      break;
    }
    default: log::debug("unknown device status query: {}", arg); break;
  }
}

// DA1 (no intermediate) and DA2 ('>')
void Crosswords::identify_terminal(std::optional<char> intermediate) {
  if (!intermediate) {
    log::trace("Reporting primary device attributes");
    // VT220 class, sixel, selective erase, ANSI colour, clipboard access (OSC 52).
    emit(event::WriteBack{"\x1b[?62;4;6;22;52c"});
  } else if (*intermediate == '>') {
    log::trace("Reporting secondary device attributes");
    emit(event::WriteBack{fmt::format("\x1b[>0;{};1c", version_number(kVersion))});
  } else {
    log::debug("Unsupported device attributes intermediate");
  }
}

// XTVERSION
void Crosswords::report_version() {
  log::trace("Reporting terminal version (XTVERSION)");
  emit(event::WriteBack{fmt::format("\x1bP>|Kel {}\x1b\\", kVersion)});
}

// XTWINOPS 14: only the surface knows the pixel size, so the listener formats the reply.
void Crosswords::text_area_size_pixels() {
  log::debug("text_area_size_pixels");
  using Format = std::function<std::string(uint16_t, uint16_t, uint16_t, uint16_t)>;
  static const auto format = std::make_shared<Format>(
      [](uint16_t, uint16_t, uint16_t width, uint16_t height) { return fmt::format("\x1b[4;{};{}t", height, width); });
  emit(event::TextAreaSizeQuery{format});
}

// XTWINOPS 16. The cell sizes are floats (a fractional scale gives 28.5), but a '.' is no part
// of a CSI parameter: the reply would not parse. They go out rounded to whole pixels.
void Crosswords::cells_size_pixels() {
  const auto whole = [](float v) { return std::isfinite(v) && v > 0 ? long(std::lround(v)) : 0L; };
  std::string reply = fmt::format("\x1b[6;{};{}t", whole(graphics.cell_height), whole(graphics.cell_width));
  log::debug("cells_size_pixels {:?}", reply);
  emit(event::WriteBack{std::move(reply)});
}

// XTWINOPS 18
void Crosswords::text_area_size_chars() {
  std::string reply = fmt::format("\x1b[8;{};{}t", screen_lines(), columns());
  log::debug("text_area_size_chars {:?}", reply);
  emit(event::WriteBack{std::move(reply)});
}

// CSI ? u: the kitty keyboard flags of the active screen.
void Crosswords::report_keyboard_mode() {
  emit(event::WriteBack{fmt::format("\x1b[?{}u", keyboard_mode_stack.top() & 0x1F)});
}

}  // namespace kel
