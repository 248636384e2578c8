// Per-terminal parsing state owned by the PTY reader thread: the parser, the synchronized-update
// buffer and deadline, the XTGETTCAP and APC buffers and the last printed character. Every call
// runs with the terminal's lock held.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vt/performer/parser.hpp"
#include "vt/performer/xtgettcap.hpp"

namespace kel {

class Crosswords;

// A monotonic clock that tests can replace, so deadlines need no sleeping.
struct SyncClock {
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;
  time_point (*now)() = &std::chrono::steady_clock::now;
};

struct SyncState {
  // Held output of an open update. Allocated at first use, not per terminal.
  std::vector<uint8_t> buffer;
  std::optional<SyncClock::time_point> deadline;
};

class Processor {
 public:
  // An update closes at most this long after its last begin marker.
  static constexpr std::chrono::milliseconds kSyncTimeout{150};
  // Held bytes are parsed at once when the buffer would reach this size.
  static constexpr size_t kSyncBufferSize = 2 * 1024 * 1024;

  Processor() = default;
  explicit Processor(SyncClock clock) : clock_(clock) {}

  // Feeds one chunk of output (or injected output) as the reader thread does: parsed at once, or
  // held while a synchronized update is open.
  void advance(Crosswords& terminal, std::span<const uint8_t> bytes);
  void advance(Crosswords& terminal, std::string_view bytes) {
    advance(terminal, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }
  // Parses without looking at the synchronized-update state.
  void parse(Crosswords& terminal, std::span<const uint8_t> bytes);

  void advance_sync(Crosswords& terminal, std::span<const uint8_t> bytes);
  void stop_sync_internal(Crosswords& terminal, bool keep = false, size_t offset = 0);

  std::optional<SyncClock::time_point> sync_deadline() const { return sync.deadline; }
  SyncClock::time_point now() const { return clock_.now(); }

  // State the performer reads and writes.
  SyncState sync;
  XtgettcapRequest xtgettcap;
  std::vector<uint8_t> apc_buffer;
  // The last printed character, 0 before any: printing never yields U+0000 (NUL is a control),
  // and one plain store per text run is cheaper than an optional's two.
  char32_t last_char = 0;
  Parser parser;

 private:
  SyncClock clock_;
};

}  // namespace kel
