// UTF-8 helpers for outside input: validation with the error position, code-point counting,
// conversion to UTF-32, and the maximal-subpart rule for replacing ill-formed sequences.
// Every function has an ASCII fast path; none allocates except to_lossy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kel::utf8 {

using Bytes = std::span<const std::uint8_t>;

inline Bytes as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct Validation {
  bool valid = true;
  // Offset of the first byte of the first ill-formed sequence, or the input size when valid.
  std::size_t position = 0;
};

struct Conversion {
  bool valid = true;
  // Bytes converted: the whole input when valid, else the offset of the ill-formed sequence.
  std::size_t consumed = 0;
  // Code points written for those bytes.
  std::size_t written = 0;
};

// Length of the leading run of bytes below 0x80.
std::size_t ascii_prefix(Bytes bytes) noexcept;

Validation validate(Bytes bytes) noexcept;
inline Validation validate(std::string_view text) noexcept { return validate(as_bytes(text)); }

// Number of code points in valid UTF-8 (on ill-formed input: the number of non-continuation bytes).
std::size_t count_code_points(Bytes bytes) noexcept;

// Converts up to the first ill-formed sequence. `out` needs room for bytes.size() code points.
Conversion to_utf32(Bytes bytes, char32_t* out) noexcept;

// Sequence length announced by a lead byte: 1 for ASCII, 2-4 for 0xC2-0xF4, 0 for anything else.
constexpr std::size_t sequence_length(std::uint8_t lead) noexcept {
  if (lead < 0x80) return 1;
  if (lead < 0xC2) return 0;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF5) return 4;
  return 0;
}

// Length of the maximal subpart at the start of `bytes` (non-empty): 1 for a byte that cannot
// start a sequence, the length of the valid prefix otherwise, or the full sequence length when
// the sequence is complete and well-formed.
std::size_t maximal_subpart(Bytes bytes) noexcept;

// Number of trailing bytes (0-3) that form the valid but incomplete beginning of a sequence, i.e.
// what must be held back until more input arrives.
std::size_t incomplete_suffix(Bytes bytes) noexcept;

// Decodes one complete, well-formed sequence of `length` bytes (as checked by maximal_subpart).
char32_t decode_sequence(const std::uint8_t* bytes, std::size_t length) noexcept;

// Appends the UTF-8 encoding of a scalar value.
void append(std::string& out, char32_t c);

// The text with one U+FFFD per maximal ill-formed subpart.
std::string to_lossy(Bytes bytes);
inline std::string to_lossy(std::string_view text) { return to_lossy(as_bytes(text)); }

}  // namespace kel::utf8
