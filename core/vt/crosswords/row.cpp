#include "vt/crosswords/row.hpp"

#include "vt/crosswords/cpu_features.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kel {

#if defined(__x86_64__)
namespace {

__attribute__((target("avx2"), always_inline)) inline void fill16_avx2(Square* cells, __m256i v) {
  auto* at = reinterpret_cast<__m256i*>(cells);
  _mm256_storeu_si256(at, v);
  _mm256_storeu_si256(at + 1, v);
  _mm256_storeu_si256(at + 2, v);
  _mm256_storeu_si256(at + 3, v);
}

}  // namespace

// Every line feed at the bottom clears a row: with AVX2 the loop stores 16 cells a step. The
// written prefix differs from row to row, so the tail is one more step that ends at the last
// cell and overlaps the one before: a single loop exit to mispredict.
__attribute__((target("avx2"))) void Row::fill_cells_avx2(Square* cells, size_t n, uint64_t fill) {
  if (n < 4) {
    for (size_t i = 0; i < n; ++i) cells[i] = Square(fill);
    return;
  }
  // Broadcast after the scalar case: before it, GCC goes through a realigned stack slot.
  const __m256i v = _mm256_broadcastq_epi64(_mm_cvtsi64_si128(int64_t(fill)));
  if (n < 16) {
    auto* out = reinterpret_cast<__m256i*>(cells);
    _mm256_storeu_si256(out, v);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cells + n - 4), v);
    if (n > 8) {
      _mm256_storeu_si256(out + 1, v);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(cells + n - 8), v);
    }
    return;
  }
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
  styles_fresh = false;
  style_ids.clear();
  styles_logged = true;
  log_fill = 0;
  log_size = 0;
  log_last = 0;
  prompt_mark = 0;
}

void Row::grow_log() { style_log.resize(std::max<size_t>(2 * style_log.size(), kLogStart)); }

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
