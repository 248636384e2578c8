#include "vt/crosswords/row.hpp"

#include "vt/crosswords/cpu_features.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kel {
namespace {

#if defined(__x86_64__)
// Every line feed at the bottom clears a row: with AVX2 the loop stores 8 cells at a time.
__attribute__((target("avx2"))) void fill_cells_avx2(Square* cells, size_t n, uint64_t fill) {
  const __m256i v = _mm256_set1_epi64x(int64_t(fill));
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cells + i), v);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cells + i + 4), v);
  }
  if (i + 4 <= n) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cells + i), v);
    i += 4;
  }
  for (; i < n; ++i) cells[i] = Square(fill);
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
  // Cells past `occupied` still hold the fill of the last clear; when that was the same fill
  // (checked at the first and last untouched cells), only the written prefix needs storing.
  const size_t occ = std::min<size_t>(occupied, n);
  if (occ < n && cells[occ] == fill && cells[n - 1] == fill) {
    fill_cells(cells.data(), occ, fill);
  } else {
    fill_cells(cells.data(), n, fill);
  }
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
