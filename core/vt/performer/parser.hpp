// VT500-style escape-sequence parser with bulk paths. Bytes go in; callbacks on a performer
// come out. The performer is a template parameter, so every callback is a direct (inlinable)
// call: one parser type, one performer, no function tables.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "support/utf8.hpp"
#include "vt/crosswords/cpu_features.hpp"
#include "vt/performer/params.hpp"

namespace kel {

// Image payloads (kitty graphics in APC, iTerm2 in OSC 1337) are the largest strings in use;
// 64 MiB holds a large uncompressed image and keeps a hostile stream from exhausting memory.
inline constexpr std::size_t kMaxOscBytes = 64u << 20;
inline constexpr std::size_t kMaxApcBytes = 64u << 20;

struct ParserLimits {
  std::size_t max_osc_bytes = kMaxOscBytes;
  std::size_t max_apc_bytes = kMaxApcBytes;
};

// What the parser calls. Text arrives in runs: print_ascii with bytes 0x20-0x7E, print_codepoints
// with decoded code points that are neither C0, DEL nor C1 (ill-formed UTF-8 already replaced by
// U+FFFD); controls arrive one at a time through execute (C0, DEL and C1 0x80-0x9F). APC payload
// bytes are appended by the parser straight to apc_buffer() between apc_start and apc_end.
template <class P>
concept Perform = requires(P& p, const Params& params, std::string_view intermediates,
                           std::span<const std::string_view> osc_params, std::span<const char32_t> codepoints,
                           std::string_view ascii, std::uint8_t byte, bool flag, char final) {
  p.print_ascii(ascii);
  p.print_codepoints(codepoints);
  p.execute(byte);
  p.hook(params, intermediates, flag, final);
  p.put(byte);
  p.unhook();
  p.osc_dispatch(osc_params, flag);
  p.csi_dispatch(params, intermediates, flag, final);
  p.esc_dispatch(intermediates, final);
  p.apc_start();
  p.apc_end();
  { p.apc_buffer() } -> std::same_as<std::vector<std::uint8_t>&>;
};

// OSC payload: inline until 2048 bytes, then on the heap.
class OscBuffer {
 public:
  static constexpr std::size_t kInlineBytes = 2048;

  std::size_t size() const { return len_; }
  const std::uint8_t* data() const { return spilled_ ? heap_.data() : inline_.data(); }
  void append(const std::uint8_t* bytes, std::size_t n) {
    if (!spilled_ && len_ + n <= kInlineBytes) {
      std::memcpy(inline_.data() + len_, bytes, n);
      len_ += n;
      return;
    }
    append_slow(bytes, n);
  }
  // Empties the buffer; a large heap buffer is given back rather than kept for the next string.
  void clear();

 private:
  void append_slow(const std::uint8_t* bytes, std::size_t n);

  std::array<std::uint8_t, kInlineBytes> inline_;
  std::size_t len_ = 0;
  bool spilled_ = false;
  std::vector<std::uint8_t> heap_;
};

namespace parser_scan {

// Each scanner returns the offset of the first byte matching its rule, or n.
template <class VectorMask, class ByteTest>
inline std::size_t find_first(const std::uint8_t* p, std::size_t n, VectorMask vector_mask, ByteTest byte_test) {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const int mask = vector_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
  }
#else
  (void)vector_mask;
#endif
  for (; i < n; ++i) {
    if (byte_test(p[i])) return i;
  }
  return n;
}

#if defined(__SSE2__)
// Bytes <= limit, compared unsigned.
inline __m128i at_most(__m128i x, std::uint8_t limit) {
  return _mm_cmpeq_epi8(_mm_subs_epu8(x, _mm_set1_epi8(static_cast<char>(limit))), _mm_setzero_si128());
}
#endif

#if defined(__x86_64__)
// The same scan 32 bytes at a time, for long runs of text on CPUs that have AVX2 (parser.cpp).
std::size_t find_non_printable_avx2(const std::uint8_t* p, std::size_t n);
// utf8::decode_short_run 16 bytes a step, for CPUs that have AVX2 (parser.cpp). Like it, it needs
// room for a code point per byte of the run; it stores past what it reports written.
utf8::ShortRun decode_short_run_avx2(const std::uint8_t* s, std::size_t n, char32_t* out);
// Decodes the leading well-formed text of one- to four-byte characters, 16 bytes a step, for CPUs
// that have AVX2 (parser.cpp): stops before a control (C0, DEL, C1 in either form), before an
// ill-formed sequence and before one that runs past the input, and leaves the last 15 bytes. It
// needs room for a code point per byte of the input; it stores past what it reports written.
utf8::ShortRun decode_mixed_avx2(const std::uint8_t* s, std::size_t n, char32_t* out);
#endif

// First byte outside 0x20-0x7E.
inline std::size_t find_non_printable(const std::uint8_t* p, std::size_t n) {
  const auto vector_mask = [](auto x) {
#if defined(__SSE2__)
    // Adding 1 takes 0x20-0x7E to 0x21-0x7F, the only bytes above 0x20 as signed; DEL and
    // 0x80-0xFF become negative.
    const __m128i printable = _mm_cmpgt_epi8(_mm_add_epi8(x, _mm_set1_epi8(1)), _mm_set1_epi8(0x20));
    return _mm_movemask_epi8(printable) ^ 0xFFFF;
#else
    return 0;
#endif
  };
#if defined(__x86_64__)
  // Most text between escape sequences is short: its end is found inline, without a call.
  if (n >= 48 && cpu::kAvx2) {
    const int mask = vector_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    if (mask != 0) return static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    return 16 + find_non_printable_avx2(p + 16, n - 16);
  }
#endif
  return find_first(p, n, vector_mask, [](std::uint8_t b) { return b < 0x20 || b >= 0x7F; });
}

// First byte below 0x20 or ';'.
inline std::size_t find_osc_boundary(const std::uint8_t* p, std::size_t n) {
  return find_first(
      p, n,
      [](auto x) {
#if defined(__SSE2__)
        return _mm_movemask_epi8(_mm_or_si128(at_most(x, 0x1F), _mm_cmpeq_epi8(x, _mm_set1_epi8(';'))));
#else
        return 0;
#endif
      },
      [](std::uint8_t b) { return b < 0x20 || b == ';'; });
}

// First CAN, SUB, ESC, DEL or byte 0x80 and above.
inline std::size_t find_dcs_boundary(const std::uint8_t* p, std::size_t n) {
  return find_first(
      p, n,
      [](auto x) {
#if defined(__SSE2__)
        __m128i m = _mm_cmplt_epi8(x, _mm_setzero_si128());
        m = _mm_or_si128(m, _mm_cmpeq_epi8(x, _mm_set1_epi8(0x18)));
        m = _mm_or_si128(m, _mm_cmpeq_epi8(x, _mm_set1_epi8(0x1A)));
        m = _mm_or_si128(m, _mm_cmpeq_epi8(x, _mm_set1_epi8(0x1B)));
        m = _mm_or_si128(m, _mm_cmpeq_epi8(x, _mm_set1_epi8(0x7F)));
        return _mm_movemask_epi8(m);
#else
        return 0;
#endif
      },
      [](std::uint8_t b) { return b == 0x18 || b == 0x1A || b == 0x1B || b >= 0x7F; });
}

// First byte below 0x20.
inline std::size_t find_string_c0(const std::uint8_t* p, std::size_t n) {
  return find_first(
      p, n,
      [](auto x) {
#if defined(__SSE2__)
        return _mm_movemask_epi8(at_most(x, 0x1F));
#else
        return 0;
#endif
      },
      [](std::uint8_t b) { return b < 0x20; });
}

#if defined(__SSE2__)
// The bytes of a plain CSI among the 32 after ESC [: bit i of each mask stands for byte i.
struct CsiLayout {
  std::uint32_t fields;      // digits and ';'
  std::uint32_t semicolons;
  // The fourth digit of a run and every one after it, and byte 29: a field that ends past one is
  // not in the values read with the layout.
  std::uint32_t unread;
};

// Digits of 16 bytes become -128 to -119, the only bytes below -118 as signed, when 0x50 is added.
inline __m128i digit_mask(__m128i x) {
  return _mm_cmplt_epi8(_mm_add_epi8(x, _mm_set1_epi8(0x50)), _mm_set1_epi8(-118));
}

// The value of each field of a CSI window, by the byte after it (0 for an empty field): the last
// two digits in `low` and the third from the end in `hundreds`, so that no value is widened.
struct CsiValues {
  std::uint8_t low[32];
  std::uint8_t hundreds[32];
  std::uint32_t operator[](unsigned at) const { return low[at] + 100u * hundreds[at]; }
};

// The values of the fields that end in the 16 bytes read from byte `at` of the window, given their
// digits: up to three digits each, read from the bytes the block holds. Answers the fourth digit of
// each run and every one after it, which the values leave out.
inline std::uint32_t csi_values(__m128i x, __m128i digit, CsiValues& values, unsigned at) {
  const __m128i d = _mm_and_si128(_mm_sub_epi8(x, _mm_set1_epi8('0')), digit);
  const __m128i digits2 = _mm_and_si128(digit, _mm_slli_si128(digit, 1));
  // A digit times 8 stays within its byte.
  const __m128i d1 = _mm_slli_si128(d, 1);
  const __m128i tens = _mm_add_epi8(_mm_slli_epi16(d1, 3), _mm_slli_epi16(d1, 1));
  const __m128i low = _mm_and_si128(_mm_add_epi8(d, tens), digit);
  const __m128i hundreds = _mm_and_si128(_mm_slli_si128(d, 2), digits2);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(values.low + at + 1), low);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(values.hundreds + at + 1), hundreds);
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_and_si128(digits2, _mm_slli_si128(digits2, 2))));
}

// The layout of the window at `p`, and the values of the fields that end up to byte 29.
inline CsiLayout csi_layout(const std::uint8_t* p, CsiValues& values) {
  const auto load = [p](int at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)); };
  const auto masks = [](__m128i x, __m128i digit) {
    const __m128i semicolon = _mm_cmpeq_epi8(x, _mm_set1_epi8(';'));
    return std::pair{static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(digit, semicolon))),
                     static_cast<std::uint32_t>(_mm_movemask_epi8(semicolon))};
  };
  values.low[0] = 0;
  values.hundreds[0] = 0;
  const __m128i x = load(0);
  const __m128i digit = digit_mask(x);
  const auto [fields, semicolons] = masks(x, digit);
  // Most sequences end within the first half.
  if (fields != 0xFFFF) return {fields, semicolons, csi_values(x, digit, values, 0)};
  // The fields that end from byte 16 on are read with the three bytes before them, from byte 13;
  // those that end at bytes 13 to 15 are then written again from the first half, in this order.
  const __m128i y = load(13);
  const std::uint32_t hi_runs = csi_values(y, digit_mask(y), values, 13);
  const std::uint32_t runs = hi_runs << 13 | csi_values(x, digit, values, 0);
  const __m128i z = load(16);
  const auto [hi_fields, hi_semicolons] = masks(z, digit_mask(z));
  return {fields | hi_fields << 16, semicolons | hi_semicolons << 16, runs | std::uint32_t{1} << 29};
}
#endif

// The value of up to 4 decimal digits starting at `p`, read as one word: the field's bytes are
// shifted to the top, so the bytes after it fall out and zeros lead. `p` must have 4 readable bytes.
inline std::uint32_t decimal_field(const std::uint8_t* p, unsigned len) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap32(w);
  // Shifted as 64 bits, so that a length of 0 leaves 0 rather than shifting by 32.
  w = static_cast<std::uint32_t>(std::uint64_t{w} << (32 - 8 * len)) & 0x0F0F0F0Fu;
  w = (w * 2561) >> 8;                      // pairs of digits in bytes 0 and 2
  return ((w & 0x00FF00FFu) * 6553601) >> 16;
}

}  // namespace parser_scan

class Parser {
 public:
  enum class State : std::uint8_t {
    ground,
    escape,
    escape_intermediate,
    csi_entry,
    csi_param,
    csi_intermediate,
    csi_ignore,
    dcs_entry,
    dcs_param,
    dcs_intermediate,
    dcs_ignore,
    dcs_passthrough,
    osc_string,
    sos_pm_string,
    apc_string,
  };

  // VT500 terminals collect at most a few intermediates; nothing in use needs more than 2.
  static constexpr std::size_t kMaxIntermediates = 4;
  static constexpr std::size_t kMaxOscParams = 16;
  // Non-ASCII text is decoded in pieces of at most this many bytes, so the code-point buffer
  // stays small and is never reallocated.
  static constexpr std::size_t kMaxTextChunk = 4096;
  // Bytes after ESC [ in which csi_window looks for the final byte (two 16-byte loads): more than
  // the longest truecolour SGR, 38;2;255;255;255m.
  static constexpr std::ptrdiff_t kCsiWindow = 32;
  // ESC [ 0 m and ESC [ m as words read from memory, in either byte order.
  static constexpr std::uint32_t kSgrResetWord =
      std::bit_cast<std::uint32_t>(std::array<char, 4>{'\x1b', '[', '0', 'm'});
  static constexpr std::uint32_t kShortSgrResetWord =
      std::bit_cast<std::uint32_t>(std::array<char, 4>{'\x1b', '[', 'm', '\0'});
  static constexpr std::uint32_t kThreeBytes =
      std::bit_cast<std::uint32_t>(std::array<unsigned char, 4>{0xFF, 0xFF, 0xFF, 0});

  explicit Parser(ParserLimits limits = {});

  // Consumes all of `bytes`. State carries over between calls, so a sequence (or a UTF-8
  // character) may be split anywhere.
  template <Perform P>
  void advance(P& performer, std::span<const std::uint8_t> bytes);
  template <Perform P>
  void advance(P& performer, std::string_view bytes) {
    advance(performer, utf8::as_bytes(bytes));
  }

  State state() const { return state_; }

 private:
  using Ptr = const std::uint8_t*;

  static bool is_c1(char32_t c) { return c >= 0x80 && c <= 0x9F; }

  std::string_view intermediates() const {
    return {intermediates_.data(), static_cast<std::size_t>(intermediate_count_)};
  }

  void clear() {
    intermediate_count_ = 0;
    param_ = 0;
    ignoring_ = false;
    params_.clear();
  }
  void collect(std::uint8_t b) {
    if (intermediate_count_ == kMaxIntermediates) {
      ignoring_ = true;
      return;
    }
    intermediates_[intermediate_count_++] = static_cast<char>(b);
  }
  void add_digit(std::uint8_t digit) {
    if (params_.is_full()) {
      ignoring_ = true;
      return;
    }
    const std::uint32_t value = std::uint32_t{param_} * 10u + digit;
    param_ = value > Params::kMaxParamValue ? Params::kMaxParamValue : static_cast<std::uint16_t>(value);
  }
  // Digit, ':' or ';'.
  void param_byte(std::uint8_t b) {
    if (b <= '9') {
      add_digit(static_cast<std::uint8_t>(b - '0'));
    } else if (params_.is_full()) {
      ignoring_ = true;
    } else {
      if (b == ':') {
        params_.extend(param_);
      } else {
        params_.push(param_);
      }
      param_ = 0;
    }
  }
  void close_last_param() {
    if (params_.is_full()) {
      ignoring_ = true;
    } else {
      params_.push(param_);
    }
  }

  void osc_append(const std::uint8_t* bytes, std::size_t n) {
    if (osc_dropping_ || n == 0) return;
    if (osc_raw_.size() + n > limits_.max_osc_bytes) {
      osc_overflow();
      return;
    }
    osc_raw_.append(bytes, n);
  }
  void osc_separator() {
    if (osc_dropping_ || osc_num_params_ == kMaxOscParams) return;
    osc_params_[osc_num_params_++] = {osc_param_start_, osc_raw_.size()};
    osc_param_start_ = osc_raw_.size();
  }
  void osc_reset() {
    osc_raw_.clear();
    osc_num_params_ = 0;
    osc_param_start_ = 0;
    osc_dropping_ = false;
  }
  void osc_overflow();  // cold: logs once and drops the string
  void apc_overflow(std::vector<std::uint8_t>& buffer);

  template <Perform P> void step(P& p, std::uint8_t b);
  template <Perform P> Ptr complete_partial(P& p, Ptr s, Ptr end);
  template <Perform P> Ptr ground(P& p, Ptr s, Ptr end);
  template <Perform P> Ptr ground_text(P& p, Ptr s, Ptr end);
  template <Perform P> void decode_text(P& p, Ptr s, Ptr end);
  template <Perform P> Ptr csi_param_run(P& p, Ptr s, Ptr end);
  template <Perform P> Ptr csi_plain(P& p, Ptr s, Ptr end);
  // Inlined: it runs once per sequence, and the caller's registers and constants serve it.
  template <Perform P> [[gnu::always_inline]] inline Ptr csi_window(P& p, Ptr s);
  template <Perform P> [[gnu::noinline]] Ptr csi_window_long(P& p, Ptr s, unsigned f, std::uint32_t ends);
  template <Perform P> [[gnu::always_inline]] inline Ptr sgr_direct_colours(P& p, Ptr s, Ptr end);
  template <Perform P> [[gnu::always_inline]] inline Ptr lone_cell(P& p, Ptr s, Ptr end);
  template <Perform P, class Value>
  [[gnu::always_inline]] inline Ptr csi_window_fields(P& p, Ptr s, unsigned f, std::uint32_t ends, Value value);
  template <Perform P> Ptr osc_run(P& p, Ptr s, Ptr end);
  template <Perform P> Ptr dcs_run(P& p, Ptr s, Ptr end);
  template <Perform P> Ptr sos_pm_run(P& p, Ptr s, Ptr end);
  template <Perform P> Ptr apc_run(P& p, Ptr s, Ptr end);
  template <Perform P> void csi_dispatch(P& p, std::uint8_t final);
  template <Perform P> void csi_dispatch_plain(P& p, std::uint8_t final);
  template <Perform P> void hook(P& p, std::uint8_t final);
  template <Perform P> void osc_end(P& p, bool bell_terminated);
  template <Perform P> void apc_append(P& p, const std::uint8_t* bytes, std::size_t n);
  template <Perform P> void apc_finish(P& p);

  ParserLimits limits_;
  State state_ = State::ground;
  std::uint8_t intermediate_count_ = 0;
  bool ignoring_ = false;
  std::uint16_t param_ = 0;
  std::array<char, kMaxIntermediates> intermediates_{};
  Params params_;

  OscBuffer osc_raw_;
  std::array<std::pair<std::size_t, std::size_t>, kMaxOscParams> osc_params_{};
  std::size_t osc_num_params_ = 0;
  std::size_t osc_param_start_ = 0;
  bool osc_dropping_ = false;

  bool apc_dropping_ = false;

  std::array<std::uint8_t, 4> partial_utf8_{};
  std::size_t partial_len_ = 0;

  std::vector<char32_t> codepoints_;
};

// ---------------------------------------------------------------------------------------------

template <Perform P>
void Parser::advance(P& p, std::span<const std::uint8_t> bytes) {
  Ptr s = bytes.data();
  const Ptr end = s + bytes.size();
  if (partial_len_ != 0 && s != end) s = complete_partial(p, s, end);
  while (s < end) {
    switch (state_) {
      case State::ground: s = ground(p, s, end); break;
      case State::csi_entry:
      case State::csi_param: s = csi_param_run(p, s, end); break;
      case State::osc_string: s = osc_run(p, s, end); break;
      case State::dcs_passthrough: s = dcs_run(p, s, end); break;
      case State::sos_pm_string: s = sos_pm_run(p, s, end); break;
      case State::apc_string: s = apc_run(p, s, end); break;
      default: step(p, *s++); break;
    }
  }
}

// The byte table for the states without a bulk path (and single bytes of CsiParam).
template <Perform P>
void Parser::step(P& p, std::uint8_t b) {
  if (b == 0x18 || b == 0x1A) {  // CAN, SUB abort the sequence
    p.execute(b);
    state_ = State::ground;
    return;
  }
  if (b == 0x1B) {
    clear();
    state_ = State::escape;
    return;
  }
  const bool c0 = b < 0x20;
  if (b >= 0x7F) return;  // DEL and high bytes: ignored in every state handled here
  switch (state_) {
    case State::escape:
      if (c0) {
        p.execute(b);
      } else if (b < 0x30) {
        collect(b);
        state_ = State::escape_intermediate;
      } else if (b == 'P') {
        clear();
        state_ = State::dcs_entry;
      } else if (b == '[') {
        clear();
        state_ = State::csi_entry;
      } else if (b == ']') {
        osc_reset();
        state_ = State::osc_string;
      } else if (b == 'X' || b == '^') {
        state_ = State::sos_pm_string;
      } else if (b == '_') {
        p.apc_start();
        apc_dropping_ = false;
        state_ = State::apc_string;
      } else {
        p.esc_dispatch(intermediates(), static_cast<char>(b));
        state_ = State::ground;
      }
      return;
    case State::escape_intermediate:
      if (c0) {
        p.execute(b);
      } else if (b < 0x30) {
        collect(b);
      } else {
        p.esc_dispatch(intermediates(), static_cast<char>(b));
        state_ = State::ground;
      }
      return;
    case State::csi_entry:
    case State::csi_param:
      if (c0) {
        p.execute(b);
      } else if (b < 0x30) {
        collect(b);
        state_ = State::csi_intermediate;
      } else if (b < 0x3C) {
        param_byte(b);
        state_ = State::csi_param;
      } else if (b < 0x40) {
        if (state_ == State::csi_entry) {
          collect(b);  // private marker
          state_ = State::csi_param;
        } else {
          state_ = State::csi_ignore;
        }
      } else {
        csi_dispatch(p, b);
      }
      return;
    case State::csi_intermediate:
      if (c0) {
        p.execute(b);
      } else if (b < 0x30) {
        collect(b);
      } else if (b < 0x40) {
        state_ = State::csi_ignore;
      } else {
        csi_dispatch(p, b);
      }
      return;
    case State::csi_ignore:
      if (c0) {
        p.execute(b);
      } else if (b >= 0x40) {
        state_ = State::ground;
      }
      return;
    case State::dcs_entry:
    case State::dcs_param:
      if (c0) return;
      if (b < 0x30) {
        collect(b);
        state_ = State::dcs_intermediate;
      } else if (b < 0x3C) {
        param_byte(b);
        state_ = State::dcs_param;
      } else if (b < 0x40) {
        if (state_ == State::dcs_entry) {
          collect(b);
          state_ = State::dcs_param;
        } else {
          state_ = State::dcs_ignore;
        }
      } else {
        hook(p, b);
      }
      return;
    case State::dcs_intermediate:
      if (c0) return;
      if (b < 0x30) {
        collect(b);
      } else if (b < 0x40) {
        state_ = State::dcs_ignore;
      } else {
        hook(p, b);
      }
      return;
    default:  // dcs_ignore; the bulk states never get here
      return;
  }
}

template <Perform P>
void Parser::csi_dispatch(P& p, std::uint8_t final) {
  close_last_param();
  p.csi_dispatch(params_, intermediates(), ignoring_, static_cast<char>(final));
  state_ = State::ground;
}

template <Perform P>
void Parser::hook(P& p, std::uint8_t final) {
  close_last_param();
  p.hook(params_, intermediates(), ignoring_, static_cast<char>(final));
  state_ = State::dcs_passthrough;
}

// The end of a CSI read without the table: the parameters are stored and there are no
// intermediates.
template <Perform P>
void Parser::csi_dispatch_plain(P& p, std::uint8_t final) {
  p.csi_dispatch(params_, std::string_view(intermediates_.data(), 0), false, static_cast<char>(final));
  state_ = State::ground;
}

// CsiEntry and CsiParam: parameters and the final byte without a trip through the table.
template <Perform P>
Parser::Ptr Parser::csi_param_run(P& p, Ptr s, Ptr end) {
  while (s < end) {
    const std::uint8_t b = *s++;
    if (b >= 0x30 && b <= 0x3B) {  // digit, ':' or ';'
      param_byte(b);
      state_ = State::csi_param;
      continue;
    }
    if (b >= 0x40 && b <= 0x7E) {
      csi_dispatch(p, b);
      break;
    }
    step(p, b);
    if (state_ != State::csi_param && state_ != State::csi_entry) break;
  }
  return s;
}

// A CSI of digits, ':' and ';' up to its final byte, all within the input, dispatched as the
// table would do it. It needs no clear(): it sets the size of the parameters it stores and has no
// intermediates. Anything else (a marker, an intermediate, a control, too many parameters, the end
// of the input) answers null, and the table takes it from the start.
template <Perform P>
Parser::Ptr Parser::csi_plain(P& p, Ptr s, Ptr end) {
  std::uint32_t value = 0;
  std::size_t len = 0;    // values stored
  std::size_t first = 0;  // where the open group starts
  for (; s < end; ++s) {
    const std::uint8_t b = *s;
    const std::uint32_t digit = b - std::uint32_t{'0'};
    if (digit < 10) {
      value = std::min<std::uint32_t>(value * 10 + digit, Params::kMaxParamValue);
      continue;
    }
    if (len == Params::kMaxParams) break;
    if (b == ';') {
      params_.store(len, first, static_cast<std::uint16_t>(value));
      first = ++len;
    } else if (b == ':') {
      params_.store(len, first, static_cast<std::uint16_t>(value));
      ++len;
    } else if (b >= 0x40 && b <= 0x7E) {
      params_.store(len, first, static_cast<std::uint16_t>(value));
      params_.set_size(len + 1);
      csi_dispatch_plain(p, b);
      return s + 1;
    } else {
      break;
    }
    value = 0;
  }
  return nullptr;
}

#if defined(__SSE2__)
// csi_plain for the commonest case, a CSI of digits and ';' whose final byte lies within the
// kCsiWindow bytes at `s` (kCsiWindow + 4 of which are readable): the fields are found from masks
// and their values read at once, with no test per byte. So few bytes hold at most kMaxParams
// values. Anything else (a ':', a field of more than 4 digits) answers null.
template <Perform P>
Parser::Ptr Parser::csi_window(P& p, Ptr s) {
  static_assert(kCsiWindow == 32 && Params::kMaxParams >= kCsiWindow);
  const auto is_final = [](std::uint8_t b) { return static_cast<std::uint8_t>(b - 0x40) <= 0x7E - 0x40; };
  // One digit: most single attributes, and the reset where the performer has no path of its own
  // for it. The final byte is tested first: in a longer sequence it is a digit or ';'.
  if (const std::uint8_t second = s[1]; is_final(second)) [[unlikely]] {
    if (const std::uint8_t digit = static_cast<std::uint8_t>(s[0] - '0'); digit < 10) {
      params_.store_ungrouped(0, digit);
      params_.set_size(1);
      csi_dispatch_plain(p, second);
      return s + 2;
    }
  }
  parser_scan::CsiValues values;
  const parser_scan::CsiLayout layout = parser_scan::csi_layout(s, values);
  const std::uint32_t others = ~layout.fields;
  if (others == 0) return nullptr;
  const unsigned f = static_cast<unsigned>(std::countr_zero(others));
  if (!is_final(s[f])) return nullptr;
  const std::uint32_t below = (std::uint32_t{1} << f) - 1;
  const std::uint32_t ends = (layout.semicolons & below) | std::uint32_t{1} << f;
  if ((layout.unread & below) != 0) [[unlikely]] return csi_window_long(p, s, f, ends);
  return csi_window_fields(p, s, f, ends, [&](unsigned, unsigned field_end) -> std::int32_t {
    return static_cast<std::int32_t>(values[field_end]);
  });
}

// The same for fields read one at a time, each as one word.
template <Perform P>
Parser::Ptr Parser::csi_window_long(P& p, Ptr s, unsigned f, std::uint32_t ends) {
  return csi_window_fields(p, s, f, ends, [s](unsigned from, unsigned field_end) -> std::int32_t {
    const unsigned len = field_end - from;
    if (len > 4) return -2;  // may need saturating
    return static_cast<std::int32_t>(parser_scan::decimal_field(s + from, len));
  });
}

// Dispatches the CSI at `s` whose final byte is at `f`, its fields ending at the bits of `ends`:
// `value(from, field_end)` reads a field, or answers -2 when it cannot.
template <Perform P, class Value>
Parser::Ptr Parser::csi_window_fields(P& p, Ptr s, unsigned f, std::uint32_t ends, Value value) {
  const std::uint8_t final = s[f];
  if constexpr (requires { p.select_graphic_rendition_values([] { return std::int32_t{-1}; }); }) {
    // SGR applies its values as they are read, in one loop with no stores; only a sequence it
    // turns back is read again below.
    if (final == 'm') {
      std::uint32_t left = ends;
      unsigned from = 0;
      const auto next = [&]() -> std::int32_t {
        if (left == 0) return -1;
        const unsigned field_end = static_cast<unsigned>(std::countr_zero(left));
        const std::int32_t v = value(from, field_end);
        from = field_end + 1;
        left &= left - 1;
        return v;
      };
      if (p.select_graphic_rendition_values(next)) return s + f + 1;
    }
  }
  std::size_t n = 0;
  unsigned first = 0;
  do {
    const unsigned field_end = static_cast<unsigned>(std::countr_zero(ends));
    const std::int32_t v = value(first, field_end);
    if (v < 0) return nullptr;
    params_.store_ungrouped(n++, static_cast<std::uint16_t>(v));
    first = field_end + 1;
    ends &= ends - 1;
  } while (ends != 0);
  params_.set_size(n);
  csi_dispatch_plain(p, final);
  return s + f + 1;
}
#endif

#if defined(__SSE2__)
// An SGR of direct colours alone, 38;2;r;g;b and 48;2;r;g;b with channels of 1 to 3 digits, as
// gradients and ANSI art send one per cell, often longer than the window: read a group at a time
// from the masks of the 16 bytes after its introducer. `s` is past ESC [. Anything else, a group
// the table would refuse, more values than it stores, or the end of the input within reach,
// answers null with nothing done.
template <Perform P>
Parser::Ptr Parser::sgr_direct_colours(P& p, Ptr s, Ptr end) {
  constexpr std::uint64_t kForeground = std::bit_cast<std::uint64_t>(std::array<char, 8>{'3', '8', ';', '2', ';'});
  constexpr std::uint64_t kHeadBytes = 0xFF'FFFF'FFFF;
  constexpr std::uint64_t kBackground = kForeground ^ ('3' ^ '4');
  static_assert(std::endian::native == std::endian::little);
  // In registers, not an array indexed by the introducer: the two stores of such an array would be
  // read back as one word, which waits for them to reach the cache.
  std::uint32_t foreground = 0;
  std::uint32_t background = 0;
  for (std::size_t groups = 0;; ++groups) {
    if (end - s < 5 + 16 || groups == Params::kMaxParams / 5) return nullptr;
    std::uint64_t w;
    std::memcpy(&w, s, 8);
    const std::uint64_t head = w & kHeadBytes;
    if (head != kForeground && head != kBackground) return nullptr;
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 5));
    // 64 bits, the high ones set, so that every count and shift below stays defined.
    const auto digits = static_cast<std::uint16_t>(_mm_movemask_epi8(parser_scan::digit_mask(x)));
    const std::uint64_t others = ~std::uint64_t{digits};
    const auto semicolons = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8(';'))));
    const unsigned r_len = static_cast<unsigned>(std::countr_zero(others));
    const unsigned g_at = r_len + 1;
    const unsigned g_len = static_cast<unsigned>(std::countr_zero(others >> g_at));
    const unsigned b_at = g_at + g_len + 1;
    const unsigned b_len = static_cast<unsigned>(std::countr_zero(others >> b_at));
    const bool lengths = (r_len - 1 < 3) & (g_len - 1 < 3) & (b_len - 1 < 3);
    if (!(lengths && (semicolons >> r_len & semicolons >> (b_at - 1) & 1) != 0)) return nullptr;
    const Ptr channels = s + 5;
    const std::uint32_t r = parser_scan::decimal_field(channels, r_len);
    const std::uint32_t g = parser_scan::decimal_field(channels + g_at, g_len);
    const std::uint32_t b = parser_scan::decimal_field(channels + b_at, b_len);
    if ((r | g | b) > 255) return nullptr;
    const std::uint32_t key = 0x04000000u | r << 16 | g << 8 | b;
    const bool is_background = head != kForeground;
    foreground = is_background ? foreground : key;
    background = is_background ? key : background;
    const std::uint8_t after = channels[b_at + b_len];
    s = channels + b_at + b_len + 1;
    if (after == 'm') break;
    if (after != ';') return nullptr;
  }
  return p.sgr_direct_colours(foreground, background) ? s : nullptr;
}

// A character alone between a colour change and the next one, as in ANSI art and gradients:
// printed as the text scan and the decoder would print it, without them. Anything else is left
// to them (answers `s`).
template <Perform P>
Parser::Ptr Parser::lone_cell(P& p, Ptr s, Ptr end) {
  if (end - s < 4) return s;
  const std::uint8_t b = s[0];
  if (static_cast<std::uint8_t>(b - 0x20) < 0x7F - 0x20) {
    if (s[1] != 0x1B) return s;
    p.print_ascii(std::string_view(reinterpret_cast<const char*>(s), 1));
    return s + 1;
  }
  // Three bytes: block elements, box drawing, most symbols.
  if ((b & 0xF0) != 0xE0 || s[3] != 0x1B) return s;
  std::uint32_t w;
  std::memcpy(&w, s, 4);
  if ((w & 0x00C0C000u) != 0x00808000u) return s;
  const char32_t c = (w & 0x0Fu) << 12 | (w & 0x3F00u) >> 2 | (w & 0x3F0000u) >> 16;
  if (c < 0x800 || c - 0xD800 < 0x800) return s;
  p.print_codepoints(std::span<const char32_t>(&c, 1));
  return s + 3;
}
#endif

// Finishes a UTF-8 sequence whose first bytes ended the previous input.
template <Perform P>
Parser::Ptr Parser::complete_partial(P& p, Ptr s, Ptr end) {
  std::array<std::uint8_t, 4> seq{};
  const std::size_t held = partial_len_;
  std::memcpy(seq.data(), partial_utf8_.data(), held);
  const std::size_t take = std::min<std::size_t>(4 - held, static_cast<std::size_t>(end - s));
  std::memcpy(seq.data() + held, s, take);
  const std::size_t total = held + take;
  const std::size_t subpart = utf8::maximal_subpart({seq.data(), total});
  const std::size_t length = utf8::sequence_length(seq[0]);
  if (subpart == length) {
    partial_len_ = 0;
    const char32_t c = utf8::decode_sequence(seq.data(), length);
    // A C1 control encoded in UTF-8 executes, as it does when not split.
    if (is_c1(c)) {
      p.execute(static_cast<std::uint8_t>(c));
    } else {
      p.print_codepoints(std::span<const char32_t>(&c, 1));
    }
    return s + (length - held);
  }
  if (subpart < total) {  // shown to be ill-formed
    partial_len_ = 0;
    const char32_t replacement = 0xFFFD;
    p.print_codepoints(std::span<const char32_t>(&replacement, 1));
    return s + (subpart - held);
  }
  std::memcpy(partial_utf8_.data(), seq.data(), total);  // still incomplete
  partial_len_ = total;
  return end;
}

template <Perform P>
Parser::Ptr Parser::ground(P& p, Ptr s, Ptr end) {
  while (s < end) {
    const std::size_t n = parser_scan::find_non_printable(s, static_cast<std::size_t>(end - s));
    if (n != 0) {
      p.print_ascii(std::string_view(reinterpret_cast<const char*>(s), n));
      s += n;
      if (s == end) break;
    }
    const std::uint8_t b = *s;
    if (b == 0x1B) {
      // CSI is by far the most common sequence in output: go straight to its parameters.
      if (end - s >= 2 + kCsiWindow + 4) {
        if constexpr (requires { p.sgr_reset_unlogged(); }) {
          // CSI 0 m or CSI m, the reset after nearly every coloured run: no parameters to store.
          std::uint32_t w;
          std::memcpy(&w, s, 4);
          if (w == kSgrResetWord && p.sgr_reset_unlogged()) {
            s += 4;
            continue;
          }
          if ((w & kThreeBytes) == kShortSgrResetWord && p.sgr_reset_unlogged()) {
            s += 3;
            continue;
          }
        }
#if defined(__SSE2__)
        if (s[1] == '[') {
          if constexpr (requires { p.sgr_direct_colours(std::uint32_t{}, std::uint32_t{}); }) {
            Ptr next;
            while ((next = sgr_direct_colours(p, s + 2, end)) != nullptr) {
              s = lone_cell(p, next, end);
              // A cell per colour: the next change is read here, without the scan for text. What
              // it is not goes on below, where every sequence starting so far from the end does.
              if (end - s < 2 + kCsiWindow + 4 || s[0] != 0x1B || s[1] != '[') break;
            }
            if (next != nullptr) continue;
          }
          if (const Ptr next = csi_window(p, s + 2); next != nullptr) {
            s = next;
            continue;
          }
        }
#endif
      }
      if (end - s >= 2 && s[1] == '[') {
        if (const Ptr next = csi_plain(p, s + 2, end); next != nullptr) {
          s = next;
          continue;
        }
        clear();
        state_ = State::csi_entry;
        s = csi_param_run(p, s + 2, end);
        if (state_ != State::ground) return s;
        continue;
      }
      clear();
      state_ = State::escape;
      return s + 1;
    }
    if (b < 0xA0) {  // C0, DEL, and a lone C1 byte
      // CR LF ends most lines of text: one call for both, in the same order.
      if (b == '\r' && end - s >= 2 && s[1] == '\n') {
        if constexpr (requires { p.carriage_return_linefeed(); }) {
          p.carriage_return_linefeed();
        } else {
          p.execute(b);
          p.execute(s[1]);
        }
        s += 2;
        continue;
      }
      p.execute(b);
      ++s;
      continue;
    }
    s = ground_text(p, s, end);
  }
  return s;
}

// Non-ASCII text from `s`: up to kMaxTextChunk bytes, never past an ESC, never ending inside a
// character that continues after it.
template <Perform P>
Parser::Ptr Parser::ground_text(P& p, Ptr s, Ptr end) {
  const std::size_t avail = static_cast<std::size_t>(end - s);
  const std::size_t span = std::min(avail, kMaxTextChunk);
  const void* esc = std::memchr(s, 0x1B, span);
  if (esc != nullptr) {
    const Ptr stop = static_cast<Ptr>(esc);
    decode_text(p, s, stop);
    return stop;
  }
  if (span == avail) {
    // The input ends inside this piece: hold back an incomplete character for the next call.
    const std::size_t held = utf8::incomplete_suffix({s, avail});
    const Ptr stop = end - held;
    decode_text(p, s, stop);
    std::memcpy(partial_utf8_.data(), stop, held);
    partial_len_ = held;
    return end;
  }
  const Ptr limit = s + span;
  const Ptr stop = limit - utf8::incomplete_suffix({s, span});
  decode_text(p, s, stop);
  return stop;
}

// Decodes and prints in one pass: well-formed sequences are decoded inline, the text between
// controls goes out in runs, and only an ill-formed sequence takes the slow path.
template <Perform P>
void Parser::decode_text(P& p, Ptr s, Ptr end) {
  const std::size_t n = static_cast<std::size_t>(end - s);
  char32_t* out = codepoints_.data();
  std::size_t written = 0;
  std::size_t start = 0;  // first code point not yet printed
  auto control = [&](std::uint8_t c) {
    if (written > start) p.print_codepoints(std::span<const char32_t>(out + start, written - start));
    p.execute(c);
    start = written;
  };
  auto continuation = [](std::uint8_t b) { return static_cast<std::uint8_t>(b ^ 0x80) < 0x40; };
  // At the start and after each control, with nothing decoded waiting, the terminal takes what it
  // can decoding as it prints; the loop below goes on from where it stopped until the next control.
  const auto terminal_text = [&](std::size_t at) -> std::size_t {
    if constexpr (requires { p.print_text(s, n); }) {
      if (at < n && s[at] >= 0x20) return p.print_text(s + at, n - at);
    }
    return 0;
  };
  std::size_t i = terminal_text(0);
  while (i < n) {
#if defined(__x86_64__)
    // From a letter or a mark on: accented text alone goes fastest 16 bytes a step; past it, text
    // that mixes in longer characters goes in blocks, without a branch per character. Runs of
    // three- and four-byte characters (CJK, emoji) go faster below, and a control is not worth a
    // block.
    const auto letter_or_mark = [](std::uint8_t b) { return static_cast<std::uint8_t>(b - 0x20) < 0xE0 - 0x20; };
    if (letter_or_mark(s[i]) && n - i >= 16 && cpu::kAvx2) {
      if (n - i >= 32) {
        const utf8::ShortRun run = parser_scan::decode_short_run_avx2(s + i, n - i, out + written);
        i += run.consumed;
        written += run.written;
      }
      if (n - i >= 16 && (s[i] >= 0xC2 || static_cast<std::uint8_t>(s[i] - 0x20) < 0x7F - 0x20)) {
        const utf8::ShortRun run = parser_scan::decode_mixed_avx2(s + i, n - i, out + written);
        i += run.consumed;
        written += run.written;
      }
      if (i == n) break;
    }
#endif
    const std::uint8_t b0 = s[i];
    if (b0 < 0x80) {
      if (b0 < 0x20 || b0 == 0x7F) {
        control(b0);
        ++i;
        i += terminal_text(i);
        continue;
      }
#if defined(__SSE2__)
      // The words between clusters: the printable run from here, up to 16 bytes, in one step.
      // All 16 bytes are widened and stored, to be overwritten past the run, as the four-byte
      // path does: the buffer holds a code point per input byte. A letter alone before its marks
      // costs less one byte at a time.
      if (i + 16 <= n && static_cast<std::uint8_t>(s[i + 1] - 0x20) < 0x5F) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        // 0x20-0x7E are the bytes that stay above 0x20, signed, after adding 1.
        const __m128i printable = _mm_cmpgt_epi8(_mm_add_epi8(v, _mm_set1_epi8(1)), _mm_set1_epi8(0x20));
        const auto run = static_cast<std::size_t>(std::countr_one(unsigned(_mm_movemask_epi8(printable))));
        const __m128i zero = _mm_setzero_si128();
        const __m128i lo = _mm_unpacklo_epi8(v, zero);
        const __m128i hi = _mm_unpackhi_epi8(v, zero);
        auto* const o = reinterpret_cast<__m128i*>(out + written);
        _mm_storeu_si128(o, _mm_unpacklo_epi16(lo, zero));
        _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(lo, zero));
        _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(hi, zero));
        _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(hi, zero));
        written += run;
        i += run;
        continue;
      }
#endif
      out[written++] = b0;
      ++i;
      continue;
    }
    if (b0 >= 0xE0) {
      // Runs of three- and four-byte characters (CJK text, emoji), one 32-bit load each.
      const std::size_t run_start = i;
      while (i + 4 <= n) {
        std::uint32_t w;
        std::memcpy(&w, s + i, 4);
        if ((w & 0x00C0C0F0u) == 0x008080E0u) {
          const char32_t c = (w & 0x0Fu) << 12 | (w & 0x3F00u) >> 2 | (w & 0x3F0000u) >> 16;
          if (c < 0x800 || c - 0xD800 < 0x800) break;
          out[written++] = c;
          i += 3;
        } else if ((w & 0xC0C0C0F8u) == 0x808080F0u) {
#if defined(__SSE2__)
          // Four characters from one 16-byte load, one per lane; the leading lanes that hold a
          // well-formed four-byte character are kept. The lanes after them are stored too, to be
          // overwritten: the buffer holds a code point per input byte.
          if (i + 16 <= n) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            const __m128i form = _mm_xor_si128(_mm_and_si128(v, _mm_set1_epi32(int(0xC0C0C0F8u))),
                                               _mm_set1_epi32(int(0x808080F0u)));
            const __m128i c = _mm_or_si128(
                _mm_or_si128(_mm_slli_epi32(_mm_and_si128(v, _mm_set1_epi32(0x07)), 18),
                             _mm_slli_epi32(_mm_and_si128(v, _mm_set1_epi32(0x3F00)), 4)),
                _mm_or_si128(_mm_srli_epi32(_mm_and_si128(v, _mm_set1_epi32(0x3F0000)), 10),
                             _mm_and_si128(_mm_srli_epi32(v, 24), _mm_set1_epi32(0x3F))));
            // Below U+10000 or above U+10FFFF leaves bits 20-31 set after the subtraction.
            const __m128i range =
                _mm_and_si128(_mm_sub_epi32(c, _mm_set1_epi32(0x10000)), _mm_set1_epi32(int(0xFFF00000u)));
            const __m128i ok = _mm_cmpeq_epi32(_mm_or_si128(form, range), _mm_setzero_si128());
            const unsigned lanes = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(ok)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + written), c);
            // A whole block advances by constants, so the next load need not wait for this one.
            if (lanes == 0xF) {
              written += 4;
              i += 16;
              continue;
            }
            if (const int good = std::countr_one(lanes); good != 0) {
              written += static_cast<std::size_t>(good);
              i += 4 * static_cast<std::size_t>(good);
              continue;
            }
          }
#endif
          if constexpr (std::endian::native == std::endian::little) {
            // Emoji come in runs: two four-byte characters from one 64-bit load. Byte-swapped,
            // each half holds its lead byte on top; its payload fields are merged pairwise, then
            // the pairs, in both halves at once, and the halves swapped back into order. A half
            // below U+10000 or above U+10FFFF leaves bits 20-31 set after the subtraction (a
            // borrow out of the low half: that half is out of range itself).
            std::uint64_t q;
            if (i + 8 <= n && (std::memcpy(&q, s + i, 8), (q >> 32 & 0xC0C0C0F8u) == 0x808080F0u)) {
              const std::uint64_t x = __builtin_bswap64(q);
              const std::uint64_t t = (x & 0x003F003F003F003Fu) | ((x & 0x07003F0007003F00u) >> 2);
              const std::uint64_t pairs = t & 0x0000FFFF0000FFFFu;
              const std::uint64_t u = std::rotr(pairs | ((t ^ pairs) >> 4), 32);
              if (((u - 0x0001000000010000u) & 0xFFF00000FFF00000u) == 0) {
                std::memcpy(out + written, &u, 8);
                written += 2;
                i += 8;
                continue;
              }
            }
          }
          const char32_t c =
              (w & 0x07u) << 18 | (w & 0x3F00u) << 4 | (w & 0x3F0000u) >> 10 | (w & 0x3F000000u) >> 24;
          if (c < 0x10000 || c > 0x10FFFF) break;
          out[written++] = c;
          i += 4;
        } else {
          break;
        }
      }
      if (i != run_start) continue;
    }
    // The second-byte limits after E0, ED, F0 and F4 are the range checks on the value.
    if (b0 >= 0xE0 && b0 < 0xF0) {
      if (i + 2 < n && continuation(s[i + 1]) && continuation(s[i + 2])) {
        const char32_t c = char32_t(b0 & 0x0F) << 12 | char32_t(s[i + 1] & 0x3F) << 6 | char32_t(s[i + 2] & 0x3F);
        if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
          out[written++] = c;
          i += 3;
          continue;
        }
      }
    } else if (b0 >= 0xC2 && b0 < 0xE0) {
      // Letters with combining marks: from the first mark on without a branch per character.
      const utf8::ShortRun run =
#if defined(__x86_64__)
          n - i >= 32 && cpu::kAvx2 ? parser_scan::decode_short_run_avx2(s + i, n - i, out + written) :
#endif
                                    utf8::decode_short_run(s + i, n - i, out + written);
      if (run.consumed != 0) {
        i += run.consumed;
        written += run.written;
        continue;
      }
      if (i + 1 < n && continuation(s[i + 1])) {
        const char32_t c = char32_t(b0 & 0x1F) << 6 | char32_t(s[i + 1] & 0x3F);
        // A C1 control encoded in UTF-8 executes.
        if (is_c1(c)) {
          control(static_cast<std::uint8_t>(c));
        } else {
          out[written++] = c;
        }
        i += 2;
        continue;
      }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      if (i + 3 < n && continuation(s[i + 1]) && continuation(s[i + 2]) && continuation(s[i + 3])) {
        const char32_t c = char32_t(b0 & 0x07) << 18 | char32_t(s[i + 1] & 0x3F) << 12 |
                           char32_t(s[i + 2] & 0x3F) << 6 | char32_t(s[i + 3] & 0x3F);
        if (c >= 0x10000 && c <= 0x10FFFF) {
          out[written++] = c;
          i += 4;
          continue;
        }
      }
    }
    // Ill-formed: one replacement for the maximal subpart. A lone C1 byte keeps its value so
    // that it executes; anything else is U+FFFD.
    const std::size_t bad = utf8::maximal_subpart({s + i, n - i});
    if (bad == 1 && is_c1(b0)) {
      control(b0);
    } else {
      out[written++] = 0xFFFD;
    }
    i += bad;
  }
  if (written > start) p.print_codepoints(std::span<const char32_t>(out + start, written - start));
}

template <Perform P>
void Parser::osc_end(P& p, bool bell_terminated) {
  if (!osc_dropping_) {
    if (osc_num_params_ < kMaxOscParams) {
      osc_params_[osc_num_params_++] = {osc_param_start_, osc_raw_.size()};
    }
    std::array<std::string_view, kMaxOscParams> views;
    const char* base = reinterpret_cast<const char*>(osc_raw_.data());
    for (std::size_t i = 0; i < osc_num_params_; ++i) {
      views[i] = std::string_view(base + osc_params_[i].first, osc_params_[i].second - osc_params_[i].first);
    }
    p.osc_dispatch(std::span<const std::string_view>(views.data(), osc_num_params_), bell_terminated);
  }
  osc_reset();
}

template <Perform P>
Parser::Ptr Parser::osc_run(P& p, Ptr s, Ptr end) {
  while (s < end) {
    const std::size_t n = parser_scan::find_osc_boundary(s, static_cast<std::size_t>(end - s));
    osc_append(s, n);
    s += n;
    if (s == end) break;
    const std::uint8_t b = *s++;
    switch (b) {
      case 0x07:
        osc_end(p, true);
        state_ = State::ground;
        return s;
      case 0x1B:
        osc_end(p, false);
        clear();
        state_ = State::escape;
        return s;
      case 0x18:
      case 0x1A:
        osc_end(p, false);
        p.execute(b);
        state_ = State::ground;
        return s;
      case ';':
        osc_separator();
        break;
      default:  // other C0 bytes are dropped
        break;
    }
  }
  return s;
}

template <Perform P>
Parser::Ptr Parser::dcs_run(P& p, Ptr s, Ptr end) {
  while (s < end) {
    const std::size_t n = parser_scan::find_dcs_boundary(s, static_cast<std::size_t>(end - s));
    for (std::size_t i = 0; i < n; ++i) p.put(s[i]);
    s += n;
    if (s == end) break;
    const std::uint8_t b = *s++;
    switch (b) {
      case 0x18:
      case 0x1A:
        p.unhook();
        p.execute(b);
        state_ = State::ground;
        return s;
      case 0x1B:
        p.unhook();
        clear();
        state_ = State::escape;
        return s;
      case 0x9C:  // 8-bit ST, accepted for DCS only
        p.unhook();
        state_ = State::ground;
        return s;
      default:  // DEL and other high bytes are dropped
        break;
    }
  }
  return s;
}

template <Perform P>
Parser::Ptr Parser::sos_pm_run(P& p, Ptr s, Ptr end) {
  while (s < end) {
    s += parser_scan::find_string_c0(s, static_cast<std::size_t>(end - s));
    if (s == end) break;
    const std::uint8_t b = *s++;
    switch (b) {
      case 0x07:
        state_ = State::ground;
        return s;
      case 0x1B:
        clear();
        state_ = State::escape;
        return s;
      case 0x18:
      case 0x1A:
        p.execute(b);
        state_ = State::ground;
        return s;
      default:
        break;
    }
  }
  return s;
}

template <Perform P>
void Parser::apc_append(P& p, const std::uint8_t* bytes, std::size_t n) {
  if (apc_dropping_ || n == 0) return;
  std::vector<std::uint8_t>& buffer = p.apc_buffer();
  if (buffer.size() + n > limits_.max_apc_bytes) {
    apc_overflow(buffer);
    return;
  }
  buffer.insert(buffer.end(), bytes, bytes + n);
}

template <Perform P>
void Parser::apc_finish(P& p) {
  if (!apc_dropping_) p.apc_end();
  apc_dropping_ = false;
}

template <Perform P>
Parser::Ptr Parser::apc_run(P& p, Ptr s, Ptr end) {
  while (s < end) {
    const std::size_t n = parser_scan::find_string_c0(s, static_cast<std::size_t>(end - s));
    apc_append(p, s, n);
    s += n;
    if (s == end) break;
    const std::uint8_t b = *s++;
    switch (b) {
      case 0x07:
        apc_finish(p);
        state_ = State::ground;
        return s;
      case 0x1B:
        apc_finish(p);
        clear();
        state_ = State::escape;
        return s;
      case 0x18:
      case 0x1A:
        apc_append(p, &b, 1);
        apc_finish(p);
        p.execute(b);
        state_ = State::ground;
        return s;
      default:
        break;
    }
  }
  return s;
}

}  // namespace kel
