// Base64 with the standard alphabet (RFC 4648 section 4: A-Z a-z 0-9 + /, "=" padding).
//
// Two decoders:
// - forgiving (the WHATWG "forgiving-base64 decode"): ASCII white space (space, tab, LF, FF, CR)
//   anywhere is ignored; padding is optional, but when present it must complete the last group
//   of four; a lone character in the last group is an error; non-zero bits left over in the last
//   character are dropped. OSC 52, OSC 1337 and the kitty and iTerm2 image payloads use it.
// - strict: no white space, canonical "=" padding to a multiple of four, and the unused bits of
//   the last character must be zero. The custom-glyph payload uses it (its caller trims the ends).
//
// Both decode into a caller's buffer sized by maximal_decoded_length(), or into a new vector.
// A failed decode returns no partial output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kel::base64 {

enum class Mode : uint8_t { forgiving, strict };

enum class Error : uint8_t {
  none,
  invalid_character,  // outside the alphabet, white space in strict mode, or text after padding
  bad_padding,        // "=" where it cannot be (too many, or not completing a group of four)
  remainder,          // a last group of one character (or, strict, a group without its padding)
  trailing_bits,      // strict: the last character carries bits that are not part of any byte
};

struct Result {
  Error error = Error::none;
  // Success: the number of bytes written. Failure: the offset in the input of the fault.
  size_t count = 0;
  constexpr bool ok() const { return error == Error::none; }
};

// An upper bound on the decoded size of `input` in either mode; exact for canonical input.
size_t maximal_decoded_length(std::string_view input);

// The encoded size of `n` bytes with padding: 4 * ceil(n / 3).
constexpr size_t encoded_length(size_t n) { return (n + 2) / 3 * 4; }

// `out` must hold maximal_decoded_length(input) bytes. On failure the content of `out` is
// unspecified and nothing should be read from it.
Result decode_into(std::string_view input, uint8_t* out, Mode mode = Mode::forgiving);

// The decoded bytes, or nothing when the input is not base64 in that mode. Empty input gives an
// empty vector.
std::optional<std::vector<uint8_t>> decode(std::string_view input, Mode mode = Mode::forgiving);
inline std::optional<std::vector<uint8_t>> decode_strict(std::string_view input) {
  return decode(input, Mode::strict);
}
// The same, with the bytes held in a string (they need not be text).
std::optional<std::string> decode_to_string(std::string_view input, Mode mode = Mode::forgiving);

// Appends the padded encoding of `bytes` to `out`.
void encode_append(std::span<const uint8_t> bytes, std::string& out);
std::string encode(std::span<const uint8_t> bytes);
std::string encode(std::string_view bytes);

}  // namespace kel::base64
