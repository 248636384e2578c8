// C0 controls and the routing of DCS and APC strings to the protocols that own them.
#include <algorithm>

#include "support/log.hpp"
#include "support/utf8.hpp"
#include "vt/performer/performer.hpp"

namespace kel {
namespace {

// Up to `max` bytes of a payload as text, ill-formed UTF-8 replaced, for log lines.
std::string preview(const std::vector<uint8_t>& bytes, size_t len, size_t max) {
  // `len` must not exceed the vector's size, since only `len` and `max` bound the view. The cut
  // counts bytes, so it can split a multi-byte character, whose remains are then replaced.
  return utf8::to_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), std::min(len, max)));
}

}  // namespace

void Performer::execute(uint8_t byte) {
  switch (byte) {
    case 0x07: term_.bell(); break;                              // BEL
    case 0x08: term_.backspace(); break;                         // BS
    case 0x09: term_.put_tab(); break;                           // HT
    case 0x0a: case 0x0b: case 0x0c: term_.linefeed(); break;    // LF, VT, FF
    case 0x0d: term_.carriage_return(); break;                   // CR
    case 0x0e: term_.set_active_charset(CharsetIndex::G1); break;  // SO
    case 0x0f: term_.set_active_charset(CharsetIndex::G0); break;  // SI
    case 0x1a: log::warn("[unimplemented] Substitute"); break;   // SUB
    default: log::warn("[unhandled] execute byte={:02x}", byte); break;
  }
}

// Leaves no record of which protocol took the string: `put` and `unhook` find the receiver again
// by asking the sixel state first, then `xtgettcap`.
void Performer::hook(const Params& params, std::string_view intermediates, bool ignoring, char action) {
  const auto values = params.values();
  if (action == 's' && intermediates == "=") {
    // ESC P = 1 s / ESC P = 2 s: synchronized update.
    const uint16_t first = values.empty() ? 0 : values[0];
    // Values other than 1 and 2, including a missing one read as 0, leave the deadline as it is
    // and log nothing.
    if (first == 1) {
      // A set deadline is what marks an update as open. `Processor::advance` tests it on entry
      // only, so the rest of the chunk being parsed still takes effect at once and holding starts
      // with the next chunk. Repeating the sequence restarts the timeout.
      proc_.sync.deadline = proc_.now() + Processor::kSyncTimeout;
      log::trace("Setting private mode: {}", "SyncUpdate");
    } else if (first == 2) {
      proc_.sync.deadline.reset();
      log::trace("Unsetting private mode: {}", "SyncUpdate");
    }
    return;
  }
  if (action == 'q' && intermediates.empty()) {
    term_.start_sixel(params.values());
    return;
  }
  if (action == 'q' && intermediates == "+") {
    proc_.xtgettcap.start();
    return;
  }
  log::debug("[unhandled hook] params={}, ints: {:?}, ignore: {}, action: {:?}", params.to_string(),
             intermediates, ignoring, action);
}

void Performer::put(uint8_t byte) {
  if (term_.sixel_put(byte)) return;
  if (proc_.xtgettcap.active()) {
    proc_.xtgettcap.put(byte);
    return;
  }
  log::debug("[unhandled put] byte={}", byte);
}

void Performer::unhook() {
  if (term_.sixel_finish()) return;
  if (proc_.xtgettcap.active()) {
    term_.emit(event::WriteBack{proc_.xtgettcap.finish()});
    return;
  }
  log::debug("[unhandled dcs_unhook]");
}

void Performer::apc_start() {
  log::debug("[apc_start] Beginning APC accumulation");
  // Clearing keeps the capacity, so the reserve below does not allocate again for later strings.
  proc_.apc_buffer.clear();
  if (proc_.apc_buffer.capacity() < 4096) proc_.apc_buffer.reserve(4096);
}

void Performer::apc_end() {
  log::debug("[apc_end] APC complete, accumulated {} bytes", proc_.apc_buffer.size());
  if (proc_.apc_buffer.empty()) return;
  process_apc_buffer();
}

void Performer::process_apc_buffer() {
  const auto& buf = proc_.apc_buffer;
  size_t len = buf.size();
  // The buffer may still end in its terminator, whole or just the ESC. Only `len` shrinks: the six
  // bytes `Gi=1 ESC \` (without the spaces) give 4, and so do the five bytes without the
  // backslash.
  if (len >= 2 && buf[len - 2] == 0x1b && buf[len - 1] == '\\') {
    len -= 2;
  } else if (len >= 1 && buf[len - 1] == 0x1b) {
    len -= 1;
  }
  log::debug("[process_apc_buffer] Processing {} bytes (stripped to {}), starts with: {}", buf.size(), len,
             preview(buf, len, 50));
  // This view points into `apc_buffer`, which the next `apc_start` clears. It can be empty here,
  // when the buffer held nothing but a terminator, hence the check before `payload[0]`.
  const std::string_view payload(reinterpret_cast<const char*>(buf.data()), len);
  if (payload.size() >= 4 && payload.starts_with("25a1")) {
    term_.glyph_protocol(payload);
  } else if (!payload.empty() && payload[0] == 'G') {
    log::debug("[process_apc_buffer] Kitty graphics APC detected");
    term_.kitty_graphics(payload);
  } else {
    log::warn("[process_apc_buffer] Unknown APC sequence: {}", preview(buf, len, 20));
  }
}

}  // namespace kel
