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


// Per mask of eight byte positions: the positions set, packed as nibbles from the lowest up. The
// second half is for positions 8-15.
struct StartTable {
  std::uint32_t low[256];
  std::uint32_t high[256];
};

constexpr StartTable make_start_table() {
  StartTable t{};
  for (unsigned m = 0; m < 256; ++m) {
    unsigned k = 0;
    for (unsigned b = 0; b < 8; ++b) {
      if ((m >> b & 1) == 0) continue;
      t.low[m] |= b << (4 * k);
      t.high[m] |= (b + 8) << (4 * k);
      ++k;
    }
  }
  return t;
}

constexpr StartTable kStartTable = make_start_table();

// Per class of lead byte (ASCII, two, three, four bytes) in 32-bit lanes, twice: the right shift
// that drops the bytes past the sequence from a four-byte decode and the mask that keeps the
// payload bits.
struct alignas(32) MixedConstants {
  std::int32_t shift[8] = {18, 12, 6, 0, 18, 12, 6, 0};
  std::uint32_t payload[8] = {0x3F3F3F7F, 0x3F3F3F1F, 0x3F3F3F0F, 0x3F3F3F07,
                              0x3F3F3F7F, 0x3F3F3F1F, 0x3F3F3F0F, 0x3F3F3F07};
  // Class by the high nibble of the lead byte; continuation bytes never lead a lane.
  std::uint8_t lead_class[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 3,
                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 3};
  // The low byte of each lane in all four, and the shift that brings nibble j down in lane j.
  std::uint8_t spread[32] = {0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12,
                             0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12};
  std::uint32_t nibble_shift[8] = {0, 4, 8, 12, 16, 20, 24, 28};
  std::uint8_t within[32] = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3,
                             0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3};
  std::uint32_t nibble[8] = {0xF, 0xF, 0xF, 0xF, 0xF, 0xF, 0xF, 0xF};
  std::uint32_t weights[8] = {0x01400140, 0x01400140, 0x01400140, 0x01400140,
                              0x01400140, 0x01400140, 0x01400140, 0x01400140};
  std::uint32_t fields[8] = {0x00011000, 0x00011000, 0x00011000, 0x00011000,
                             0x00011000, 0x00011000, 0x00011000, 0x00011000};
  // Leads that well-formed text cannot hold with the byte after them, as the intersection of
  // what the lead's high nibble, its low nibble and the next byte's high nibble allow: C0 and C1
  // (overlong), C2 before 80-9F (a C1 control, which executes), E0 before 80-9F (overlong), ED
  // before A0-BF (surrogate), F0 before 80-8F (overlong), F4 before 90-BF (above U+10FFFF), F5-FF.
  std::uint8_t lead_high[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x03, 0, 0x0C, 0x70};
  std::uint8_t lead_low[16] = {0x15, 0x01, 0x02, 0, 0x20, 0x40, 0x40, 0x40,
                               0x40, 0x40, 0x40, 0x40, 0x40, 0x48, 0x40, 0x40};
  std::uint8_t next_high[16] = {0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41,
                                0x57, 0x67, 0x69, 0x69, 0x41, 0x41, 0x41, 0x41};
  std::uint8_t low_nibbles[16] = {0xF, 0xF, 0xF, 0xF, 0xF, 0xF, 0xF, 0xF, 0xF, 0xF, 0xF, 0xF, 0xF, 0xF, 0xF, 0xF};
};

constexpr MixedConstants kMixed;

// The constants through a pointer the compiler cannot see through: known, they are built afresh
// from immediates in every step of the loop instead of read as operands from memory.
inline const MixedConstants& mixed_constants() {
  const MixedConstants* k = &kMixed;
#if defined(__GNUC__)
  __asm__("" : "+r"(k));
#endif
  return *k;
}

__attribute__((target("avx2"), always_inline)) inline __m256i load32(const void* p) {
  return _mm256_load_si256(static_cast<const __m256i*>(p));
}

__attribute__((target("avx2"), always_inline)) inline __m128i load16(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

__attribute__((target("avx2,popcnt"))) utf8::ShortRun decode_mixed_avx2(const std::uint8_t* s, std::size_t n,
                                                                 char32_t* out) {
  const MixedConstants& k = mixed_constants();
  const __m128i low_nibbles = load16(k.low_nibbles);
  const __m128i lead_high = load16(k.lead_high);
  const __m128i lead_low = load16(k.lead_low);
  const __m128i next_high = load16(k.next_high);
  std::size_t i = 0;
  std::size_t w = 0;
  while (i + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    // Bits 7, 6, 5 and 4 of every byte.
    const unsigned b7 = static_cast<unsigned>(_mm_movemask_epi8(v));
    const unsigned b6 = static_cast<unsigned>(_mm_movemask_epi8(_mm_slli_epi16(v, 1)));
    const unsigned b5 = static_cast<unsigned>(_mm_movemask_epi8(_mm_slli_epi16(v, 2)));
    const unsigned b4 = static_cast<unsigned>(_mm_movemask_epi8(_mm_slli_epi16(v, 3)));
    const unsigned printable = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpgt_epi8(_mm_add_epi8(v, _mm_set1_epi8(1)), _mm_set1_epi8(0x20))));
    const __m128i high = _mm_and_si128(_mm_srli_epi16(v, 4), low_nibbles);
    const __m128i illegal = _mm_and_si128(
        _mm_and_si128(_mm_shuffle_epi8(lead_high, high), _mm_shuffle_epi8(lead_low, _mm_and_si128(v, low_nibbles))),
        _mm_shuffle_epi8(next_high, _mm_srli_si128(high, 1)));
    const unsigned bad =
        ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(illegal, _mm_setzero_si128()))) & 0xFFFF;
    const unsigned cont = b7 & ~b6;
    const unsigned lead = b7 & b6;
    const unsigned lead3 = lead & b5;
    // Where a lead says continuation bytes belong; bit 16 and up for a sequence that runs past
    // the block.
    const unsigned required = lead << 1 | lead3 << 2 | (lead3 & b4) << 3;
    const unsigned control = ~(printable | b7) & 0xFFFF;
    const unsigned wrong = (required ^ cont) | control | bad | 1u << 16;
    const unsigned edge = static_cast<unsigned>(std::countr_zero(wrong));
    // The block is taken up to the last character boundary at or before the first wrong byte:
    // a sequence that it (or the block's end) cuts off is left for later. Bit 0 is a boundary.
    const unsigned boundaries = ~required & ((2u << edge) - 1);
    std::size_t taken = 31 ^ static_cast<unsigned>(__builtin_clz(boundaries));
    const unsigned starts = (printable | lead) & ((1u << taken) - 1);
    if (starts == 0) break;
    const unsigned low_starts = starts & 0xFF;
    const std::uint64_t packed = std::uint64_t(kStartTable.low[low_starts]) |
                                 std::uint64_t(kStartTable.high[starts >> 8])
                                     << (4 * std::popcount(low_starts));
    // Eight characters a step: past them, the ninth starts the next step.
    const unsigned count = static_cast<unsigned>(std::popcount(starts));
    const bool more = count > 8;
    taken = more ? (packed >> 32 & 0xF) : taken;
    // Lane j reads bytes start[j] .. start[j] + 3, start[j] being nibble j.
    const __m256i first = _mm256_and_si256(
        _mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int>(packed)), load32(k.nibble_shift)), load32(k.nibble));
    const __m256i index = _mm256_add_epi8(_mm256_shuffle_epi8(first, load32(k.spread)), load32(k.within));
    const __m256i lanes = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(v), index);
    const __m256i cls =
        _mm256_shuffle_epi8(load32(k.lead_class), _mm256_and_si256(_mm256_srli_epi32(lanes, 4), load32(k.nibble)));
    const __m256i x = _mm256_and_si256(lanes, _mm256_permutevar8x32_epi32(load32(k.payload), cls));
    // b0 << 18 | b1 << 12 | b2 << 6 | b3, then the bytes past the sequence shifted out.
    const __m256i pairs = _mm256_maddubs_epi16(x, load32(k.weights));
    const __m256i joined = _mm256_madd_epi16(pairs, load32(k.fields));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + w),
                        _mm256_srlv_epi32(joined, _mm256_permutevar8x32_epi32(load32(k.shift), cls)));
    w += more ? 8 : count;
    i += taken;
    if (edge < 16 && !more) break;
  }
  return {i, w};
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
