#include "vt/performer/parser.hpp"

#include "support/log.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kel {
namespace {

// A spilled buffer up to this size is kept for the next long string; a larger one goes back.
constexpr std::size_t kKeptOscCapacity = 64 * 1024;

}  // namespace

#if defined(__x86_64__)
namespace parser_scan {

namespace {

// Bit i set when byte i is outside 0x20-0x7E: adding 1 leaves only printable bytes above 0x20 as
// signed (see find_non_printable).
__attribute__((target("avx2"), always_inline)) inline unsigned non_printable32(const std::uint8_t* p) {
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i printable = _mm256_cmpgt_epi8(_mm256_add_epi8(x, _mm256_set1_epi8(1)), _mm256_set1_epi8(0x20));
  return ~static_cast<unsigned>(_mm256_movemask_epi8(printable));
}

}  // namespace

__attribute__((target("avx2"))) std::size_t find_non_printable_avx2(const std::uint8_t* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    if (const unsigned mask = non_printable32(p + i); mask != 0) return i + std::countr_zero(mask);
  }
  if (i == n) return n;
  // The last 32 bytes again, overlapping what was already found printable.
  const std::size_t last = n - 32;
  const unsigned mask = non_printable32(p + last);
  return mask != 0 ? last + std::countr_zero(mask) : n;
}

// Per mask of the eight 16-bit lanes to keep: the byte shuffle that packs them to the front.
struct PackTable {
  alignas(16) std::uint8_t control[256][16];
};

constexpr PackTable make_pack_table() {
  PackTable t{};
  for (unsigned m = 0; m < 256; ++m) {
    unsigned k = 0;
    for (unsigned lane = 0; lane < 8; ++lane) {
      if ((m >> lane & 1) == 0) continue;
      t.control[m][k++] = std::uint8_t(2 * lane);
      t.control[m][k++] = std::uint8_t(2 * lane + 1);
    }
    while (k < 16) t.control[m][k++] = 0x80;
  }
  return t;
}

constexpr PackTable kPackTable = make_pack_table();

// Eight 16-bit code points, those in `keep` packed to the front, widened and stored at out; the
// lanes past them are stored too, to be overwritten.
__attribute__((target("avx2,popcnt"), always_inline)) inline unsigned pack8(__m128i values, unsigned keep,
                                                                           char32_t* out) {
  const __m128i control = _mm_load_si128(reinterpret_cast<const __m128i*>(kPackTable.control[keep]));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_cvtepu16_epi32(_mm_shuffle_epi8(values, control)));
  return static_cast<unsigned>(std::popcount(keep));
}

__attribute__((target("avx2,popcnt"))) utf8::ShortRun decode_short_run_avx2(const std::uint8_t* s, std::size_t n,
                                                                     char32_t* out) {
  // Bytes <= limit, compared unsigned.
  const auto at_most = [](__m128i x, std::uint8_t limit) {
    return _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(static_cast<char>(limit))), x);
  };
  std::size_t i = 0;
  std::size_t w = 0;
  while (i + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i next = _mm_srli_si128(v, 1);  // byte k + 1 in lane k; nothing after the last
    const __m128i ascii = at_most(_mm_sub_epi8(v, _mm_set1_epi8(0x20)), 0x5E);
    const __m128i lead = at_most(_mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(0xC2))), 0x1D);
    const __m128i cont = _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xC0))),
                                        _mm_set1_epi8(static_cast<char>(0x80)));
    // A lead byte counts with its continuation only, and C2 80-9F (a C1 control) not at all; a
    // continuation counts after such a lead only. A run of counted bytes thus ends between
    // characters: the last lane's lead, whose continuation is in the next block, ends it too.
    const __m128i c1 = _mm_andnot_si128(at_most(_mm_sub_epi8(next, _mm_set1_epi8(static_cast<char>(0xA0))), 0x5F),
                                        _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xC2))));
    const __m128i pair = _mm_andnot_si128(c1, _mm_and_si128(lead, _mm_srli_si128(cont, 1)));
    const __m128i tail = _mm_and_si128(cont, _mm_slli_si128(pair, 1));
    const unsigned ok = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(ascii, pair), tail)));
    const unsigned taken = static_cast<unsigned>(std::countr_one(ok));
    if (taken == 0) break;
    const unsigned keep = ~static_cast<unsigned>(_mm_movemask_epi8(tail)) & ((1u << taken) - 1);
    // A lead's lane gets its character; the others keep their byte.
    const __m256i lo = _mm256_cvtepu8_epi16(v);
    const __m256i hi = _mm256_cvtepu8_epi16(next);
    const __m256i two = _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(lo, _mm256_set1_epi16(0x1F)), 6),
                                        _mm256_and_si256(hi, _mm256_set1_epi16(0x3F)));
    const __m256i values = _mm256_blendv_epi8(lo, two, _mm256_cvtepi8_epi16(pair));
    w += pack8(_mm256_castsi256_si128(values), keep & 0xFF, out + w);
    w += pack8(_mm256_extracti128_si256(values, 1), keep >> 8, out + w);
    i += taken;
    // Past a block that ends early only for a lead in its last lane, the run goes on.
    if (taken < 15) break;
  }
  const utf8::ShortRun rest = utf8::decode_short_run(s + i, n - i, out + w);
  return {i + rest.consumed, w + rest.written};
}

}  // namespace parser_scan
#endif

void OscBuffer::clear() {
  len_ = 0;
  spilled_ = false;
  if (heap_.capacity() > kKeptOscCapacity) {
    std::vector<std::uint8_t>().swap(heap_);
  } else {
    heap_.clear();
  }
}

void OscBuffer::append_slow(const std::uint8_t* bytes, std::size_t n) {
  if (!spilled_) {
    heap_.reserve(std::max<std::size_t>(2 * kInlineBytes, len_ + n));
    heap_.assign(inline_.data(), inline_.data() + len_);
    spilled_ = true;
  }
  heap_.insert(heap_.end(), bytes, bytes + n);
  len_ = heap_.size();
}

Parser::Parser(ParserLimits limits) : limits_(limits), codepoints_(kMaxTextChunk) {}

void Parser::osc_overflow() {
  static log::Throttle flood;
  flood.warn("[parser] OSC string longer than {} bytes dropped", limits_.max_osc_bytes);
  osc_raw_.clear();
  osc_num_params_ = 0;
  osc_param_start_ = 0;
  osc_dropping_ = true;
}

void Parser::apc_overflow(std::vector<std::uint8_t>& buffer) {
  static log::Throttle flood;
  flood.warn("[parser] APC string longer than {} bytes dropped", limits_.max_apc_bytes);
  std::vector<std::uint8_t>().swap(buffer);
  apc_dropping_ = true;
}

}  // namespace kel
