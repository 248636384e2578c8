/*
 * Turns base64 text into bytes and back. Decoding maps characters through one 256-entry table,
 * converts whole groups of four in a fast loop, then lets a per-character loop deal with white
 * space, padding, errors and the last group. The vector and string decoders allocate the upper
 * bound, run that same core and shrink to the count it returns. Encoding grows the output string
 * once and writes straight into it.
 */
#include "support/base64.hpp"

#include <array>

namespace kel::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Values 0-63 are sextets; everything else is >= 64 so one compare spots any special byte.
constexpr uint8_t kInvalid = 0xFF;
constexpr uint8_t kSpace = 0xFE;
constexpr uint8_t kPad = 0xFD;

constexpr std::array<uint8_t, 256> make_table() {
  std::array<uint8_t, 256> t{};
  // Every byte starts out invalid, so only the characters entered below are ever accepted.
  for (auto& v : t) v = kInvalid;
  for (uint8_t i = 0; i < 64; ++i) t[uint8_t(kAlphabet[i])] = i;
  // ASCII white space as the WHATWG infra standard defines it (no vertical tab).
  for (uint8_t c : {' ', '\t', '\n', '\f', '\r'}) t[c] = kSpace;
  t[uint8_t('=')] = kPad;
  return t;
}

constexpr std::array<uint8_t, 256> kTable = make_table();

}  // namespace

// White space inside the input still counts as characters, which only loosens the bound. "QQ=="
// drops its padding to length 2 and gives 0 + 1 = 1.
size_t maximal_decoded_length(std::string_view input) {
  size_t length = input.size();
  if (length > 0 && input[length - 1] == '=') {
    --length;
    if (length > 0 && input[length - 1] == '=') --length;
  }
  // A last group of 2 or 3 characters adds 1 or 2 bytes; a lone character adds none (it fails).
  const size_t rest = length % 4;
  return length / 4 * 3 + (rest > 1 ? rest - 1 : 0);
}

Result decode_into(std::string_view input, uint8_t* out, Mode mode) {
  const auto* p = reinterpret_cast<const uint8_t*>(input.data());
  const size_t n = input.size();
  size_t i = 0;
  size_t o = 0;

  // Whole groups of four alphabet characters, the common case for payloads without line breaks.
  while (i + 4 <= n) {
    const uint32_t a = kTable[p[i]], b = kTable[p[i + 1]], c = kTable[p[i + 2]], d = kTable[p[i + 3]];
    // Sextets use only the low six bits and the special values have higher bits set, so the OR
    // reaches 64 if one of the four is special. The group is left unconsumed, and the loop below
    // reads it again.
    if ((a | b | c | d) >= 64) break;
    const uint32_t v = a << 18 | b << 12 | c << 6 | d;
    out[o] = uint8_t(v >> 16);
    out[o + 1] = uint8_t(v >> 8);
    out[o + 2] = uint8_t(v);
    o += 3;
    i += 4;
  }

  uint32_t acc = 0;
  int have = 0;  // sextets in `acc`, the characters of the open group
  size_t last_pos = 0;
  size_t pad = 0;
  size_t pad_pos = 0;
  for (; i < n; ++i) {
    const uint8_t v = kTable[p[i]];
    if (v < 64) {
      // Only white space or more padding may follow the first "=".
      if (pad > 0) return {Error::invalid_character, i};
      acc = acc << 6 | v;
      last_pos = i;
      if (++have == 4) {
        out[o] = uint8_t(acc >> 16);
        out[o + 1] = uint8_t(acc >> 8);
        out[o + 2] = uint8_t(acc);
        o += 3;
        acc = 0;
        have = 0;
      }
    } else if (v == kSpace) {
      if (mode == Mode::strict) return {Error::invalid_character, i};
    } else if (v == kPad) {
      if (pad == 0) pad_pos = i;
      if (++pad > 2) return {Error::bad_padding, i};
    } else {
      return {Error::invalid_character, i};
    }
  }

  if (pad > 0) {
    // Two sextets need two "=" and three need one. "QUJD=" fails here: its group is already
    // closed, and 0 + 1 is not 4.
    if (have + pad != 4) return {Error::bad_padding, pad_pos};
  } else if (have == 1 || (have != 0 && mode == Mode::strict)) {
    return {Error::remainder, last_pos};
  }
  if (have == 2) {
    if (mode == Mode::strict && (acc & 0xF) != 0) return {Error::trailing_bits, last_pos};
    // Two sextets are 12 bits, one byte and four spare bits. "TQ==" gives 19 and 16, so acc is
    // 0x4D0 and the shift leaves 0x4D.
    out[o++] = uint8_t(acc >> 4);
  } else if (have == 3) {
    if (mode == Mode::strict && (acc & 0x3) != 0) return {Error::trailing_bits, last_pos};
    // Three sextets are 18 bits: two bytes above two spare bits.
    out[o++] = uint8_t(acc >> 10);
    out[o++] = uint8_t(acc >> 2);
  }
  return {Error::none, o};
}

std::optional<std::vector<uint8_t>> decode(std::string_view input, Mode mode) {
  std::vector<uint8_t> out(maximal_decoded_length(input));
  const Result r = decode_into(input, out.data(), mode);
  if (!r.ok()) return std::nullopt;
  out.resize(r.count);
  return out;
}

std::optional<std::string> decode_to_string(std::string_view input, Mode mode) {
  std::string out(maximal_decoded_length(input), '\0');
  const Result r = decode_into(input, reinterpret_cast<uint8_t*>(out.data()), mode);
  if (!r.ok()) return std::nullopt;
  out.resize(r.count);
  return out;
}

void encode_append(std::span<const uint8_t> bytes, std::string& out) {
  const size_t start = out.size();
  // The resize may move the string's storage, so the write pointer is taken after it, and `bytes`
  // must not view `out` itself.
  out.resize(start + encoded_length(bytes.size()));
  char* w = out.data() + start;
  const uint8_t* p = bytes.data();
  size_t n = bytes.size();
  for (; n >= 3; n -= 3, p += 3) {
    const uint32_t v = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    *w++ = kAlphabet[v >> 18];
    *w++ = kAlphabet[v >> 12 & 63];
    *w++ = kAlphabet[v >> 6 & 63];
    *w++ = kAlphabet[v & 63];
  }
  // Absent bytes count as zero bits, which keeps strict decoding happy: 0x4D becomes sextets 19
  // and 16, "TQ", then two "=".
  if (n == 1) {
    const uint32_t v = uint32_t(p[0]) << 16;
    *w++ = kAlphabet[v >> 18];
    *w++ = kAlphabet[v >> 12 & 63];
    *w++ = '=';
    *w++ = '=';
  } else if (n == 2) {
    const uint32_t v = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8;
    *w++ = kAlphabet[v >> 18];
    *w++ = kAlphabet[v >> 12 & 63];
    *w++ = kAlphabet[v >> 6 & 63];
    *w++ = '=';
  }
}

std::string encode(std::span<const uint8_t> bytes) {
  std::string out;
  encode_append(bytes, out);
  return out;
}

std::string encode(std::string_view bytes) {
  return encode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace kel::base64
