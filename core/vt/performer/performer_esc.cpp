// ESC sequences that are not string or control-sequence introducers: ESC, optional intermediate
// bytes, one final byte.
#include "support/log.hpp"
#include "vt/performer/performer.hpp"

namespace kel {
namespace {

// G0..G3 from the designator intermediate, none for anything else.
std::optional<CharsetIndex> charset_index(std::string_view intermediates) {
  // Two or more intermediates select no charset, even if the first is a valid designator, and the
  // sequence ends up logged.
  if (intermediates.size() != 1) return std::nullopt;
  switch (intermediates[0]) {
    case '(': return CharsetIndex::G0;
    case ')': return CharsetIndex::G1;
    case '*': return CharsetIndex::G2;
    case '+': return CharsetIndex::G3;
    default: return std::nullopt;
  }
}

}  // namespace

// A handled sequence returns from its case, while `break` leads to the log line at the end.
// Intermediates are part of the match: ESC 8 restores the cursor, ESC # 8 runs `decaln`, and ESC (
// 8 is only logged.
void Performer::esc_dispatch(std::string_view intermediates, char byte) {
  const bool none = intermediates.empty();
  switch (byte) {
    case '0':
    case 'B':
      // ESC ( 0 puts line drawing into G0 and ESC ) B puts ASCII into G1. This fills a slot
      // without selecting it; SO and SI in `execute` switch between G0 and G1.
      if (auto index = charset_index(intermediates)) {
        term_.configure_charset(*index, byte == '0' ? StandardCharset::SpecialCharacterAndLineDrawing
                                                    : StandardCharset::Ascii);
        return;
      }
      break;
    case '7':
      if (none) return term_.save_cursor_position();
      break;
    case '8':
      if (none) return term_.restore_cursor_position();
      if (intermediates == "#") return term_.decaln();
      break;
    case '=':
      if (none) return term_.set_keypad_application_mode();
      break;
    case '>':
      if (none) return term_.unset_keypad_application_mode();
      break;
    case 'D':
      if (none) return term_.linefeed_index();
      break;
    case 'E':
      if (none) return term_.next_line();
      break;
    case 'H':
      if (none) return term_.set_horizontal_tabstop();
      break;
    case 'M':
      if (none) return term_.reverse_index();
      break;
    case 'Z':
      // Makes the same call as CSI c without intermediates.
      if (none) return term_.identify_terminal(std::nullopt);
      break;
    case '\\':
      if (none) return;  // string terminator outside a string
      break;
    case 'c':
      if (none) return term_.reset_state();
      break;
    default:
      break;
  }
  // Being static, this throttle is shared by all terminals in the process, not kept per performer.
  static log::Throttle flood;
  flood.warn("[unhandled] esc_dispatch ints={:?}, byte={:?} ({:02x})", intermediates, byte,
            static_cast<unsigned char>(byte));
}

}  // namespace kel
