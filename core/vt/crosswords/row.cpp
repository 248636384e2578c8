#include "vt/crosswords/row.hpp"

#include "vt/crosswords/cpu_features.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kel {

#if defined(__x86_64__)
namespace {

__attribute__((target("avx2"), always_inline)) inline __m256i broadcast_avx2(uint64_t fill) {
  __m128i low = _mm_cvtsi64_si128(int64_t(fill));
  // Keeps the word in a register: left to itself GCC broadcasts from a stack slot, and sets up
  // an aligned frame for it on every call.
  asm("" : "+x"(low));
  return _mm256_broadcastq_epi64(low);
}

__attribute__((target("avx2"), always_inline)) inline void store4_avx2(Square* at, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), v);
}

__attribute__((target("avx2"), always_inline)) inline void fill16_avx2(Square* cells, __m256i v) {
  auto* at = reinterpret_cast<__m256i*>(cells);
  _mm256_storeu_si256(at, v);
  _mm256_storeu_si256(at + 1, v);
  _mm256_storeu_si256(at + 2, v);
  _mm256_storeu_si256(at + 3, v);
}

}  // namespace

// Every line feed at the bottom clears a row. Up to kWholeFill cells (any common width) the
// count of 4-cell stores is entered straight: one ends at the last cell, the others start on
// the row's cache lines. No loop, and the jump, the same for every row of a width, is
// predicted. Wider rows loop over 16 cells a step, the last step ending at the last cell.
__attribute__((target("avx2"))) void Row::fill_cells_avx2(Square* cells, size_t n, uint64_t fill) {
  static_assert(kWholeFill == 128, "one case per 4-cell store but the last");
  if (n - 4 > kWholeFill - 4) [[unlikely]] {
    fill_cells_avx2_outside(cells, n, fill);
    return;
  }
  const __m256i v = broadcast_avx2(fill);
  store4_avx2(cells + n - 4, v);
  switch ((n - 1) / 4) {
    case 31: store4_avx2(cells + 120, v); [[fallthrough]];
    case 30: store4_avx2(cells + 116, v); [[fallthrough]];
    case 29: store4_avx2(cells + 112, v); [[fallthrough]];
    case 28: store4_avx2(cells + 108, v); [[fallthrough]];
    case 27: store4_avx2(cells + 104, v); [[fallthrough]];
    case 26: store4_avx2(cells + 100, v); [[fallthrough]];
    case 25: store4_avx2(cells + 96, v); [[fallthrough]];
    case 24: store4_avx2(cells + 92, v); [[fallthrough]];
    case 23: store4_avx2(cells + 88, v); [[fallthrough]];
    case 22: store4_avx2(cells + 84, v); [[fallthrough]];
    case 21: store4_avx2(cells + 80, v); [[fallthrough]];
    case 20: store4_avx2(cells + 76, v); [[fallthrough]];
    case 19: store4_avx2(cells + 72, v); [[fallthrough]];
    case 18: store4_avx2(cells + 68, v); [[fallthrough]];
    case 17: store4_avx2(cells + 64, v); [[fallthrough]];
    case 16: store4_avx2(cells + 60, v); [[fallthrough]];
    case 15: store4_avx2(cells + 56, v); [[fallthrough]];
    case 14: store4_avx2(cells + 52, v); [[fallthrough]];
    case 13: store4_avx2(cells + 48, v); [[fallthrough]];
    case 12: store4_avx2(cells + 44, v); [[fallthrough]];
    case 11: store4_avx2(cells + 40, v); [[fallthrough]];
    case 10: store4_avx2(cells + 36, v); [[fallthrough]];
    case 9: store4_avx2(cells + 32, v); [[fallthrough]];
    case 8: store4_avx2(cells + 28, v); [[fallthrough]];
    case 7: store4_avx2(cells + 24, v); [[fallthrough]];
    case 6: store4_avx2(cells + 20, v); [[fallthrough]];
    case 5: store4_avx2(cells + 16, v); [[fallthrough]];
    case 4: store4_avx2(cells + 12, v); [[fallthrough]];
    case 3: store4_avx2(cells + 8, v); [[fallthrough]];
    case 2: store4_avx2(cells + 4, v); [[fallthrough]];
    case 1: store4_avx2(cells, v); [[fallthrough]];
    default: break;
  }
}

// Fewer than 4 cells, or more than kWholeFill.
__attribute__((target("avx2"))) void Row::fill_cells_avx2_outside(Square* cells, size_t n, uint64_t fill) {
  if (n < 4) {
    for (size_t i = 0; i < n; ++i) cells[i] = Square(fill);
    return;
  }
  const __m256i v = broadcast_avx2(fill);
  for (size_t i = 0; i + 16 < n; i += 16) fill16_avx2(cells + i, v);
  fill16_avx2(cells + n - 16, v);
}

#endif

void Row::reset(size_t columns) {
  cells.assign(columns, Square{});
  occupied = 0;
  tail = 0;
  has_placeholders = false;
  has_extras = false;
  has_styles = false;
  dirty = true;
  // A row coming back from the spare list is in no tally.
  styles_counted = false;
  fresh = 0;
  ids_size = 0;
  styles_logged = true;
  log_fill = 0;
  log_size = 0;
  log_last = 0;
  prompt_mark = 0;
}

void Row::grow_log() { style_log.resize(std::max<size_t>(2 * style_log.size(), kLogStart)); }

void Row::grow_ids(size_t n) { style_ids.resize(std::max({n, 2 * style_ids.size(), kLogStart})); }

size_t Row::line_length() const {
  if (is_soft_wrapped()) return cells.size();
  size_t i = std::min<size_t>(occupied, cells.size());
  while (i > 0) {
    const Square c = cells[i - 1];
    if (c.is_char_cell() && (c.codepoint() != 0 || c.extras_id() != 0)) return i;
    --i;
  }
  return 0;
}

}  // namespace kel
