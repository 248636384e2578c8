/*
 * Validates, counts, converts and repairs UTF-8. One template pass, run(), serves both validation
 * and conversion to UTF-32, and stops at the first ill-formed sequence. Lossy conversion
 * alternates that validation with maximal_subpart(), which says how many bytes one replacement
 * character stands for. incomplete_suffix() uses the same rule to tell a sequence cut off at the
 * end from a broken one. The functions keep no state between calls.
 */
#include "support/utf8.hpp"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kel::utf8 {
namespace {

// The top bit of each of eight bytes; a byte is ASCII exactly when its top bit is clear.
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

inline bool is_continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// Allowed range of the second byte after each lead (the first continuation is narrowed after
// E0, ED, F0 and F4 to exclude overlongs, surrogates and values above U+10FFFF).
inline void second_byte_range(std::uint8_t lead, std::uint8_t& lo, std::uint8_t& hi) {
  lo = 0x80;
  hi = 0xBF;
  switch (lead) {
    case 0xE0: lo = 0xA0; break;
    case 0xED: hi = 0x9F; break;
    case 0xF0: lo = 0x90; break;
    case 0xF4: hi = 0x8F; break;
    default: break;
  }
}

// Widens 16 ASCII bytes to code points.
inline void widen16(const std::uint8_t* in, char32_t* out) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  // Interleaving with zero bytes turns 8-bit values into 16-bit ones, and the second round into
  // 32-bit ones. Each store then writes four code points in input order.
  const __m128i lo = _mm_unpacklo_epi8(x, zero);
  const __m128i hi = _mm_unpackhi_epi8(x, zero);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(lo, zero));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(lo, zero));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpacklo_epi16(hi, zero));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm_unpackhi_epi16(hi, zero));
#else
  for (int i = 0; i < 16; ++i) out[i] = in[i];
#endif
}

inline bool all_ascii16(const std::uint8_t* p) {
  std::uint64_t a, b;
  // memcpy allows the read at any alignment.
  std::memcpy(&a, p, 8);
  std::memcpy(&b, p + 8, 8);
  return ((a | b) & kHighBits) == 0;
}

// One pass that validates and, when Write is set, converts. Stops at the first ill-formed
// sequence.
template <bool Write>
Conversion run(const std::uint8_t* p, std::size_t n, char32_t* out) {
  // `i` stands at the start of a sequence on each round, and `o` never passes `i`, since a code
  // point takes at least one byte. That is why room for n code points is enough.
  std::size_t i = 0;
  std::size_t o = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      while (i + 16 <= n && all_ascii16(p + i)) {
        if constexpr (Write) widen16(p + i, out + o);
        i += 16;
        o += 16;
      }
      while (i < n && p[i] < 0x80) {
        if constexpr (Write) out[o] = p[i];
        ++i;
        ++o;
      }
      continue;
    }
    const std::uint8_t b0 = p[i];
    // Below 0xC2 lie stray continuation bytes and the leads C0 and C1, which could only encode
    // ASCII in overlong form.
    if (b0 < 0xC2) return {false, i, o};
    if (b0 < 0xE0) {
      if (i + 1 >= n || !is_continuation(p[i + 1])) return {false, i, o};
      // C3 A9 gives 3 << 6 | 0x29 = U+00E9.
      if constexpr (Write) out[o] = (char32_t(b0 & 0x1F) << 6) | (p[i + 1] & 0x3F);
      i += 2;
      ++o;
      continue;
    }
    if (b0 > 0xF4) return {false, i, o};
    std::uint8_t lo, hi;
    second_byte_range(b0, lo, hi);
    // A sequence cut off by the end of the input counts as ill-formed here, like one with a wrong
    // byte. Only the second byte has a lead-dependent range, so later ones need just the
    // continuation test.
    if (i + 1 >= n || p[i + 1] < lo || p[i + 1] > hi) return {false, i, o};
    if (b0 < 0xF0) {
      if (i + 2 >= n || !is_continuation(p[i + 2])) return {false, i, o};
      if constexpr (Write) {
        // E2 82 AC gives 0x2000 | 0x80 | 0x2C = U+20AC.
        out[o] = (char32_t(b0 & 0x0F) << 12) | (char32_t(p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
      }
      i += 3;
      ++o;
      continue;
    }
    if (i + 3 >= n || !is_continuation(p[i + 2]) || !is_continuation(p[i + 3])) return {false, i, o};
    if constexpr (Write) {
      // F0 9F 98 80 gives 0x1F000 | 0x600 = U+1F600.
      out[o] = (char32_t(b0 & 0x07) << 18) | (char32_t(p[i + 1] & 0x3F) << 12) |
               (char32_t(p[i + 2] & 0x3F) << 6) | (p[i + 3] & 0x3F);
    }
    i += 4;
    ++o;
  }
  return {true, n, o};
}

}  // namespace

std::size_t ascii_prefix(Bytes bytes) noexcept {
  const std::uint8_t* p = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const int mask = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    // Mask bit k is the top bit of byte k, so the count of trailing zeros is the offset of the
    // first non-ASCII byte.
    if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
  }
#endif
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    // With little-endian loads the first byte in memory is the lowest. If byte 2 is the first
    // non-ASCII one, the lowest set bit is 23, and 23 / 8 = 2.
    if ((w & kHighBits) != 0) return i + static_cast<std::size_t>(std::countr_zero(w & kHighBits)) / 8;
  }
  for (; i < n; ++i) {
    if (p[i] >= 0x80) return i;
  }
  return n;
}

Validation validate(Bytes bytes) noexcept {
  const Conversion r = run<false>(bytes.data(), bytes.size(), nullptr);
  return {r.valid, r.consumed};
}

std::size_t count_code_points(Bytes bytes) noexcept {
  const std::uint8_t* p = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t continuations = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Continuation bytes 0x80-0xBF are the signed values below -64.
  const __m128i limit = _mm_set1_epi8(-64);
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // The comparison fills each matching byte with ones, so the mask has one bit per continuation
    // byte.
    continuations += static_cast<std::size_t>(
        std::popcount(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(x, limit)))));
  }
#endif
  for (; i < n; ++i) continuations += is_continuation(p[i]) ? 1 : 0;
  // Each well-formed sequence has exactly one byte that is not a continuation.
  return n - continuations;
}

Conversion to_utf32(Bytes bytes, char32_t* out) noexcept {
  return run<true>(bytes.data(), bytes.size(), out);
}

std::size_t maximal_subpart(Bytes bytes) noexcept {
  if (bytes.empty()) return 0;
  const std::uint8_t lead = bytes[0];
  const std::size_t length = sequence_length(lead);
  if (length <= 1) return 1;
  std::uint8_t lo, hi;
  second_byte_range(lead, lo, hi);
  std::size_t i = 1;
  // E2 82 41 gives 2, as 41 cannot continue the sequence; E0 80 gives 1, because E0 needs a second
  // byte of at least A0.
  while (i < length && i < bytes.size()) {
    const std::uint8_t b = bytes[i];
    if (b < lo || b > hi) break;
    // The narrowed range applies to the second byte alone.
    lo = 0x80;
    hi = 0xBF;
    ++i;
  }
  return i;
}

std::size_t incomplete_suffix(Bytes bytes) noexcept {
  const std::size_t n = bytes.size();
  // Three bytes back is far enough, as a sequence has at most four and an incomplete one lacks at
  // least one.
  for (std::size_t k = 1; k <= 3 && k <= n; ++k) {
    const std::uint8_t b = bytes[n - k];
    if (is_continuation(b)) continue;
    const std::size_t length = sequence_length(b);
    // For 41 E2 82 the lead is found at k = 2: it announces 3 bytes and both present ones fit, so
    // 2 is returned. E0 80 returns 0, since more input could not make it valid.
    if (length > k && maximal_subpart(bytes.subspan(n - k)) == k) return k;
    return 0;
  }
  return 0;
}

// Nothing is checked here: a length other than 1 to 3 reads four bytes.
char32_t decode_sequence(const std::uint8_t* b, std::size_t length) noexcept {
  switch (length) {
    case 1: return b[0];
    case 2: return (char32_t(b[0] & 0x1F) << 6) | (b[1] & 0x3F);
    case 3: return (char32_t(b[0] & 0x0F) << 12) | (char32_t(b[1] & 0x3F) << 6) | (b[2] & 0x3F);
    default:
      return (char32_t(b[0] & 0x07) << 18) | (char32_t(b[1] & 0x3F) << 12) | (char32_t(b[2] & 0x3F) << 6) |
             (b[3] & 0x3F);
  }
}

// The thresholds are the largest values that fit 7, 11 and 16 payload bits, plus one. U+00E9
// becomes C3 A9. The value is not checked, so a surrogate would come out as three bytes.
void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string to_lossy(Bytes bytes) {
  std::string out;
  // Only a first estimate: a single bad byte grows to the three bytes of U+FFFD.
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Validation v = validate(bytes);
    out.append(reinterpret_cast<const char*>(bytes.data()), v.position);
    if (v.valid) break;
    out.append("\xEF\xBF\xBD");
    // The subpart is at least one byte long, so each round makes progress. For 41 E2 82 42 the
    // result is "A", one U+FFFD for the two bytes, then "B".
    bytes = bytes.subspan(v.position + maximal_subpart(bytes.subspan(v.position)));
  }
  return out;
}

}  // namespace kel::utf8
