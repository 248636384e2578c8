// Tokens, readiness sets and registration options of the readiness poll.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kel::tidewell {

// Names a registration; chosen by the caller.
struct Token {
  std::size_t value = 0;
  constexpr Token() = default;
  // Explicit, so a plain integer does not turn into a token unnoticed.
  constexpr explicit Token(std::size_t v) : value(v) {}
  friend constexpr bool operator==(Token, Token) = default;
};

// The poller's own wake-up descriptor lives under the largest token; nobody else may use it.
inline constexpr Token kWakeupToken{SIZE_MAX};

std::string to_string(Token token);  // "Token(2)"

// A set of readiness bits, used both for what a caller wants (interest) and for what has happened
// (readiness). The constructor keeps whatever bits it is given, known or not.
class Ready {
 public:
  // One bit each, so that sets combine with |: readable and writable give 3. The state word of
  // user-space sources keeps just the low four bits, so kAio (16) is lost when it is set through a
  // SetReadiness.
  static constexpr std::uintptr_t kReadable = 1;
  static constexpr std::uintptr_t kWritable = 2;
  static constexpr std::uintptr_t kError = 4;
  static constexpr std::uintptr_t kHup = 8;
  static constexpr std::uintptr_t kAio = 16;

  constexpr Ready() = default;
  constexpr explicit Ready(std::uintptr_t bits) : bits_(bits) {}
  static constexpr Ready empty() { return Ready(0); }
  static constexpr Ready readable() { return Ready(kReadable); }
  static constexpr Ready writable() { return Ready(kWritable); }
  static constexpr Ready error() { return Ready(kError); }
  static constexpr Ready hup() { return Ready(kHup); }

  constexpr std::uintptr_t bits() const { return bits_; }
  constexpr bool is_empty() const { return bits_ == 0; }
  constexpr bool is_readable() const { return bits_ & kReadable; }
  constexpr bool is_writable() const { return bits_ & kWritable; }
  constexpr bool is_error() const { return bits_ & kError; }
  constexpr bool is_hup() const { return bits_ & kHup; }
  // An empty `other` is contained in any set; bits 3 contain 1, but 1 does not contain 3.
  constexpr bool contains(Ready other) const { return (bits_ & other.bits_) == other.bits_; }

  friend constexpr Ready operator|(Ready a, Ready b) { return Ready(a.bits_ | b.bits_); }
  friend constexpr Ready operator&(Ready a, Ready b) { return Ready(a.bits_ & b.bits_); }
  // Set difference: 3 minus 1 leaves 2, and taking away a bit that is not set changes nothing.
  friend constexpr Ready operator-(Ready a, Ready b) { return Ready(a.bits_ & ~b.bits_); }
  constexpr Ready& operator|=(Ready o) { bits_ |= o.bits_; return *this; }
  friend constexpr bool operator==(Ready, Ready) = default;

 private:
  std::uintptr_t bits_ = 0;
};

// "Readable | Writable", "(empty)" when none of the first four bits is set.
std::string to_string(Ready ready);

// How a registration reports: on a change (edge) or while the condition lasts (level). Oneshot,
// added to edge, disarms the source after one report until it is registered again. An empty set
// acts as level, because the poll tests just the edge and oneshot bits.
class RegisterOpts {
 public:
  // The user-space state word has four bits for options, so an option above 8 would be cut off
  // there.
  static constexpr std::uint8_t kEdge = 1;
  static constexpr std::uint8_t kLevel = 2;
  static constexpr std::uint8_t kOneshot = 4;

  constexpr RegisterOpts() = default;
  constexpr explicit RegisterOpts(std::uint8_t bits) : bits_(bits) {}
  static constexpr RegisterOpts empty() { return RegisterOpts(0); }
  static constexpr RegisterOpts edge() { return RegisterOpts(kEdge); }
  static constexpr RegisterOpts level() { return RegisterOpts(kLevel); }
  static constexpr RegisterOpts oneshot() { return RegisterOpts(kOneshot); }

  constexpr std::uint8_t bits() const { return bits_; }
  constexpr bool is_edge() const { return bits_ & kEdge; }
  constexpr bool is_level() const { return bits_ & kLevel; }
  constexpr bool is_oneshot() const { return bits_ & kOneshot; }
  friend constexpr RegisterOpts operator|(RegisterOpts a, RegisterOpts b) { return RegisterOpts(a.bits_ | b.bits_); }
  friend constexpr bool operator==(RegisterOpts, RegisterOpts) = default;

 private:
  std::uint8_t bits_ = 0;
};

// One entry of a poll's result. For a descriptor it can carry error or hang-up bits that were not
// asked for, since epoll reports those regardless of interest.
struct Event {
  Ready readiness;
  Token token;
  friend constexpr bool operator==(const Event&, const Event&) = default;
};

}  // namespace kel::tidewell
