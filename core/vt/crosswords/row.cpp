#include "vt/crosswords/row.hpp"

#include "vt/crosswords/cpu_features.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kel {
namespace {

#if defined(__x86_64__)
// Every line feed at the bottom clears a row: with AVX2 the loop stores 16 cells a step. The
// written prefix differs from row to row, so the tail is one more step that ends at the last
// cell and overlaps the one before: a single loop exit to mispredict.
__attribute__((target("avx2"))) void fill_cells_avx2(Square* cells, size_t n, uint64_t fill) {
  const __m256i v = _mm256_set1_epi64x(int64_t(fill));
  auto* out = reinterpret_cast<__m256i*>(cells);
  if (n < 16) {
    if (n < 4) {
      for (size_t i = 0; i < n; ++i) cells[i] = Square(fill);
      return;
    }
    _mm256_storeu_si256(out, v);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cells + n - 4), v);
    if (n > 8) {
      _mm256_storeu_si256(out + 1, v);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(cells + n - 8), v);
    }
    return;
  }
  for (size_t i = 0;; i += 16) {
    if (i + 16 >= n) i = n - 16;
    auto* at = reinterpret_cast<__m256i*>(cells + i);
    _mm256_storeu_si256(at, v);
    _mm256_storeu_si256(at + 1, v);
    _mm256_storeu_si256(at + 2, v);
    _mm256_storeu_si256(at + 3, v);
    if (i + 16 == n) break;
  }
}

#endif

void fill_cells(Square* cells, size_t n, Square fill) {
#if defined(__x86_64__)
  if (cpu::kAvx2) return fill_cells_avx2(cells, n, fill.bits);
#endif
  std::fill(cells, cells + n, fill);
}

}  // namespace

void Row::clear(Square fill) {
  const size_t n = cells.size();
  // Cells past `occupied` hold the blank of the last clear: with the same blank only the written
  // prefix needs storing, and the cells past it are not even read (a recycled row has long left
  // the caches). How far a row was written varies from row to row: no branch on it.
  const uint64_t hi = fill.bits >> 32;
  const bool style_only = (fill.bits & ~Square::kStyleMask) == 0;
  const size_t same = size_t(style_only) & size_t(hi == tail);
  const size_t occ = std::min<size_t>(occupied, n);
  fill_cells(cells.data(), n - ((n - occ) & (0 - same)), fill);
  tail = style_only ? uint32_t(hi) : kUnknownTail;
  occupied = 0;
  has_placeholders = false;
  has_extras = false;
  has_styles = fill.style_id() != 0;
  dirty = true;
  styles_fresh = false;
  prompt_mark = 0;
}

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
  prompt_mark = 0;
}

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
