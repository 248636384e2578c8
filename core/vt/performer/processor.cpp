#include "vt/performer/processor.hpp"

#include <algorithm>
#include <cstring>

#include "support/log.hpp"
#include "vt/crosswords/crosswords.hpp"
#include "vt/performer/performer.hpp"

namespace kel {
namespace {

constexpr std::string_view kBeginCsi = "\x1b[?2026h";
constexpr std::string_view kBeginDcs = "\x1bP=1s\x1b\\";
constexpr std::string_view kEndCsi = "\x1b[?2026l";
constexpr std::string_view kEndDcs = "\x1bP=2s\x1b\\";
// The shortest marker; a marker can start no later than this many bytes before the end.
constexpr size_t kShortestMarker = 7;

bool marker_at(const std::vector<uint8_t>& buf, size_t pos, std::string_view marker) {
  return pos + marker.size() <= buf.size() && std::memcmp(buf.data() + pos, marker.data(), marker.size()) == 0;
}

}  // namespace

void Processor::parse(Crosswords& terminal, std::span<const uint8_t> bytes) {
  terminal.begin_parse_pass();
  Performer performer(*this, terminal);
  parser.advance(performer, bytes);
}

void Processor::advance(Crosswords& terminal, std::span<const uint8_t> bytes) {
  if (!sync.deadline) {
    parse(terminal, bytes);
  } else if (*sync.deadline <= now()) {
    stop_sync_internal(terminal);
    parse(terminal, bytes);
  } else {
    advance_sync(terminal, bytes);
  }
}

void Processor::advance_sync(Crosswords& terminal, std::span<const uint8_t> bytes) {
  // One byte short of the full size: the buffer never has to grow.
  if (sync.buffer.size() + bytes.size() >= kSyncBufferSize - 1) {
    stop_sync_internal(terminal);
    parse(terminal, bytes);
    return;
  }
  if (sync.buffer.capacity() < kSyncBufferSize) sync.buffer.reserve(kSyncBufferSize);
  const size_t old_len = sync.buffer.size();
  sync.buffer.insert(sync.buffer.end(), bytes.begin(), bytes.end());
  const size_t new_len = sync.buffer.size();

  // Only the last marker matters, so scan backwards over the new bytes and the overlap in which a
  // marker split across chunks can start.
  const size_t from = old_len > kShortestMarker ? old_len - kShortestMarker : 0;
  if (new_len < kShortestMarker - 1) return;
  const size_t to = new_len - (kShortestMarker - 1);
  std::optional<size_t> begin_after_end;
  for (size_t i = to; i > from;) {
    --i;
    if (sync.buffer[i] != 0x1b) continue;
    if (marker_at(sync.buffer, i, kBeginCsi) || marker_at(sync.buffer, i, kBeginDcs)) {
      sync.deadline = now() + kSyncTimeout;
      begin_after_end = i;
    } else if (marker_at(sync.buffer, i, kEndCsi) || marker_at(sync.buffer, i, kEndDcs)) {
      if (begin_after_end) {
        stop_sync_internal(terminal, true, *begin_after_end);
      } else {
        stop_sync_internal(terminal);
      }
      return;
    }
  }
}

void Processor::stop_sync_internal(Crosswords& terminal, bool keep, size_t offset) {
  // The buffer leaves the processor while it is parsed and comes back afterwards, so it keeps
  // its capacity.
  std::vector<uint8_t> held;
  held.swap(sync.buffer);
  const size_t parse_len = keep ? std::min(offset, held.size()) : held.size();
  parse(terminal, std::span(held.data(), parse_len));
  if (keep) {
    held.erase(held.begin(), held.begin() + std::ptrdiff_t(parse_len));
    sync.deadline = now() + kSyncTimeout;
  } else {
    held.clear();
    sync.deadline.reset();
    log::trace("Unsetting private mode: {}", "SyncUpdate");
  }
  sync.buffer.swap(held);
}

}  // namespace kel
