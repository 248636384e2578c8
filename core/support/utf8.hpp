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

struct ShortRun {
  std::size_t consumed = 0;
  std::size_t written = 0;
};

// Decodes the leading run of printable ASCII (0x20-0x7E) and two-byte characters from U+00A0
// (Latin, Greek, Cyrillic, combining marks) into `out`, which needs room for one code point per
// byte; stops before anything else and before the last byte. Text that mixes the two lengths at
// random (letters with combining marks) costs no mispredicted branch per character.
inline ShortRun decode_short_run(const std::uint8_t* s, std::size_t n, char32_t* out) noexcept {
  std::size_t i = 0;
  std::size_t w = 0;
  while (i + 1 < n) {
    const std::uint32_t b0 = s[i];
    const std::uint32_t b1 = s[i + 1];
    const std::uint32_t two = b0 >> 7;  // past the check below, a lead byte
    const std::uint32_t c2 = (b0 & 0x1F) << 6 | (b1 & 0x3F);
    // Printable ASCII, or lead C2-DF with a continuation byte above the C1 controls.
    const std::uint32_t ascii = std::uint32_t(b0 - 0x20 < 0x5F);
    const std::uint32_t pair =
        std::uint32_t(b0 - 0xC2 < 0x1E) & std::uint32_t((b1 ^ 0x80) < 0x40) & std::uint32_t(c2 >= 0xA0);
    std::uint32_t ok = ascii | pair;
#if defined(__GNUC__)
    // Opaque to the optimiser, which would otherwise test the two halves with two branches.
    __asm__("" : "+r"(ok));
#endif
    if (ok == 0) break;
    out[w++] = char32_t(b0 ^ ((b0 ^ c2) & (0u - two)));
    i += 1 + two;
  }
  return {i, w};
}

// Appends the UTF-8 encoding of a scalar value.
void append(std::string& out, char32_t c);

// The text with one U+FFFD per maximal ill-formed subpart.
std::string to_lossy(Bytes bytes);
inline std::string to_lossy(std::string_view text) { return to_lossy(as_bytes(text)); }

}  // namespace kel::utf8
