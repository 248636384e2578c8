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
