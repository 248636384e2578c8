// Turns the parser's callbacks into operations of the terminal. Bound to one terminal type, so
// the parser calls it directly; the dispatch tables of each sequence family live in their own
// source files (performer_<family>.cpp).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "support/log.hpp"
#include "support/utf8.hpp"
#include "vt/crosswords/crosswords.hpp"
#include "vt/crosswords/sgr.hpp"
#include "vt/performer/params.hpp"
#include "vt/performer/processor.hpp"

namespace kel {

class Performer {
 public:
  Performer(Processor& processor, Crosswords& terminal) : proc_(processor), term_(terminal) {}

  void print_ascii(std::string_view bytes) {
    term_.print_ascii(bytes);
    proc_.last_char = char32_t(static_cast<unsigned char>(bytes.back()));
  }
  void print_codepoints(std::span<const char32_t> codepoints) {
    term_.print_codepoints(codepoints);
    proc_.last_char = codepoints.back();
  }
  // Bytes of well-formed text the terminal printed from the start of `text`, decoding them itself.
  size_t print_text(const uint8_t* text, size_t n) {
    const size_t k = term_.print_text(text, n);
    if (k != 0) {
      size_t at = k - 1;
      while (at != 0 && (text[at] & 0xC0) == 0x80) --at;
      proc_.last_char = utf8::decode_sequence(text + at, k - at);
    }
    return k;
  }
  void execute(uint8_t byte);
  // What execute does for CR and then LF.
  void carriage_return_linefeed() { term_.carriage_return_linefeed(); }
  void hook(const Params& params, std::string_view intermediates, bool ignoring, char action);
  void put(uint8_t byte);
  void unhook();
  void osc_dispatch(std::span<const std::string_view> params, bool bell_terminated);
  void csi_dispatch(const Params& params, std::string_view intermediates, bool ignoring, char action) {
    // SGR, the commonest sequence by far, goes straight to the pen when nothing logs it; a lone 0,
    // the reset after nearly every coloured run, without a call.
    if (action == 'm' && intermediates.empty() && !ignoring) {
      // Read before the (atomic) threshold, so that an inlining caller's values need no reload.
      const bool reset = params.size() == 1 && params.values()[0] == 0;
      if (log::threshold() > log::Level::debug) return reset ? sgr_reset() : select_graphic_rendition(params);
    }
    csi_dispatch_logged(params, intermediates, ignoring, action);
  }
  // CSI 0 m or CSI m as csi_dispatch takes it, before any parameter is stored: false, with nothing
  // done, when it must be dispatched after all (logging on).
  bool sgr_reset_unlogged() {
    if (log::threshold() <= log::Level::debug) return false;
    sgr_reset();
    return true;
  }
  // SGR whose values `next()` hands over as sgr_to_pen_unlogged wants them, before they are
  // stored: false, with nothing done, when they must be stored and dispatched after all (a bad
  // group, a value not read, or logging on).
  template <class Next>
  bool select_graphic_rendition_values(Next next) {
    return log::threshold() > log::Level::debug && sgr_to_pen_unlogged(next, term_.grid.cursor);
  }
  // SGR of direct colours alone as the parser reads it whole: the keys of the last foreground and
  // background it sets, 0 for none. False, with nothing done, when logging on wants it dispatched.
  bool sgr_direct_colours(uint32_t foreground, uint32_t background) {
    if (log::threshold() <= log::Level::debug) return false;
    Cursor& cursor = term_.grid.cursor;
    // The pen's low word holds the foreground key below the background key. It is written whole,
    // without a branch on which half changes: the interning that follows reads it whole, and a
    // load cannot take its value from a narrower store.
    const uint64_t changed = (foreground != 0 ? 0xFFFF'FFFFull : 0) | (background != 0 ? 0xFFFF'FFFFull << 32 : 0);
    cursor.pen.lo = (cursor.pen.lo & ~changed) | (uint64_t{background} << 32 | foreground);
    cursor.style_dirty = true;
    // A new colour per cell is a new style per cell: the print that follows probes for it.
    term_.grid.styles.prefetch(cursor.pen);
    return true;
  }
  void esc_dispatch(std::string_view intermediates, char byte);
  void apc_start();
  void apc_end();
  std::vector<uint8_t>& apc_buffer() { return proc_.apc_buffer; }

 private:
  void process_apc_buffer();
  void select_graphic_rendition(const Params& params);
  void sgr_reset() {
    PenWriter{term_.grid.cursor}.terminal_attribute(Attr::of(Attr::Kind::Reset));
  }
  void csi_dispatch_logged(const Params& params, std::string_view intermediates, bool ignoring, char action);

  Processor& proc_;
  Crosswords& term_;
};

}  // namespace kel
