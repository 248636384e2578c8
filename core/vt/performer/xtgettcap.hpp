// XTGETTCAP (DCS + q Pt ST): programs ask the terminal for its own terminfo capabilities.
// Answers come from a table built into the terminal (the description of the terminal "kel");
// no terminfo file on disk is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kel {

// One entry of the built-in capability table. An empty value is a boolean that is present;
// any other value is in terminfo notation (\E, ^G, %p1%d are the literal characters).
struct TermcapCapability {
  std::string_view name;
  std::string_view value;
};

// The whole table, sorted by name (byte order). Constant data, safe to read from any thread.
std::span<const TermcapCapability> termcap_capabilities();

// The value stored for `name` (terminfo name or termcap alias, matched byte for byte), or none.
std::optional<std::string_view> get_termcap_capability(std::string_view name);

// Answers one request: `request` is the payload after "+q", hex-encoded names separated by ';'.
// Returns one DCS string per answered item ("\x1bP1+rNAME=VALUE\x1b\\", "\x1bP1+rNAME\x1b\\" for a
// boolean, "\x1bP0+rNAME\x1b\\" for an unknown name), or "\x1bP0+r\x1b\\" when nothing was
// answered. Never empty.
std::string process_xtgettcap_request(std::string_view request);

// A program can send an endless DCS + q string; what is kept of it is bounded so it cannot pin
// memory. Every capability name is at most 6 bytes (12 hex digits), so 4 KiB holds hundreds of
// names, far more than any real query.
inline constexpr size_t kMaxXtgettcapRequest = 4096;

// The payload of the DCS + q string being received, collected between the DCS hook and unhook.
class XtgettcapRequest {
 public:
  // DCS + q hook: a request begins.
  void start() {
    buffer_.clear();
    active_ = true;
    overflowed_ = false;
  }

  bool active() const noexcept { return active_; }

  // One payload byte. Past kMaxXtgettcapRequest bytes the rest of the string is dropped.
  void put(uint8_t byte) {
    if (overflowed_) return;
    if (buffer_.size() < kMaxXtgettcapRequest) {
      buffer_.push_back(static_cast<char>(byte));
    } else {
      overflow(byte);
    }
  }

  // DCS unhook: the reply to the collected request; the request ends and the buffer empties
  // (keeping its capacity). Empty when no request was active.
  std::string finish();

  std::string_view buffered() const noexcept { return buffer_; }

 private:
  void overflow(uint8_t next);

  std::string buffer_;
  bool active_ = false;
  bool overflowed_ = false;
};

}  // namespace kel
