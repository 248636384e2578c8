#include "vt/crosswords/grid.hpp"

#include <algorithm>
#include <array>
#include <bit>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "support/log.hpp"
#include "vt/crosswords/cpu_features.hpp"

namespace kel {

namespace {

// One bit per possible 16-bit id.
constexpr size_t kMarkIds = 65536;
constexpr size_t kMarkWords = kMarkIds / 64;

inline void set_mark(std::vector<uint64_t>& marks, uint16_t id) { marks[id >> 6] |= uint64_t(1) << (id & 63); }

inline uint16_t style_id_of(uint64_t bits) {
  return (bits & Square::kTagMask) == 0 ? uint16_t(bits >> Square::kStyleShift) : 0;
}

// The style ids of a row, for the reclaim's tally. Cells come in runs of one style, so only a
// cell whose tag and style bits differ from its left neighbour's can bring an id the row has not
// shown yet: the ids at those cells (with repeats, never 0) are what the tally counts.
constexpr uint64_t kIdBits = Square::kTagMask | Square::kStyleMask;

// Appends the id (when not 0) at out[k] and returns the new count; `out` has room for a row.
inline size_t push_id(uint16_t* out, size_t k, uint64_t bits) {
  const uint16_t id = style_id_of(bits);
  out[k] = id;
  return k + (id != 0);
}

size_t collect_row_styles_scalar(const Square* cells, size_t n, uint16_t* out) {
  if (n == 0) return 0;
  size_t k = push_id(out, 0, cells[0].bits);
  for (size_t i = 1; i < n; ++i) {
    const uint64_t b = cells[i].bits;
    if ((b ^ cells[i - 1].bits) & kIdBits) k = push_id(out, k, b);
  }
  return k;
}

#if defined(__x86_64__)
// Four neighbour comparisons per step; only the cells that differ are looked at one by one.
__attribute__((target("avx2"))) size_t collect_row_styles_avx2(const Square* cells, size_t n, uint16_t* out) {
  if (n == 0) return 0;
  size_t k = push_id(out, 0, cells[0].bits);
  const __m256i id_bits = _mm256_set1_epi64x(int64_t(kIdBits));
  const __m256i zero = _mm256_setzero_si256();
  size_t i = 1;
  for (; i + 4 <= n; i += 4) {
    const __m256i cur = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cells + i));
    const __m256i prev = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cells + i - 1));
    const __m256i same = _mm256_cmpeq_epi64(_mm256_and_si256(_mm256_xor_si256(cur, prev), id_bits), zero);
    for (unsigned changed = ~unsigned(_mm256_movemask_pd(_mm256_castsi256_pd(same))) & 0xF; changed != 0;
         changed &= changed - 1) {
      k = push_id(out, k, cells[i + size_t(std::countr_zero(changed))].bits);
    }
  }
  for (; i < n; ++i) {
    const uint64_t b = cells[i].bits;
    if ((b ^ cells[i - 1].bits) & kIdBits) k = push_id(out, k, b);
  }
  return k;
}

#endif

// The row's ids become its counted ids, through `scratch`, which grows to the row's width.
void collect_row_styles(Row& row, std::vector<uint16_t>& scratch) {
  const size_t n = row.cells.size();
  if (scratch.size() < n) scratch.resize(n);
  size_t k = 0;
#if defined(__x86_64__)
  if (cpu::kAvx2) {
    k = collect_row_styles_avx2(row.cells.data(), n, scratch.data());
  } else
#endif
  {
    k = collect_row_styles_scalar(row.cells.data(), n, scratch.data());
  }
  row.set_counted_styles(scratch.data(), k);
}

// Sets the mark of every id below n whose count is not 0.
void mark_counted_scalar(const uint32_t* counts, size_t n, uint64_t* marks) {
  for (size_t id = 0; id < n; ++id) marks[id >> 6] |= uint64_t(counts[id] != 0) << (id & 63);
}

#if defined(__x86_64__)
// Eight counts per compare: a full table is 65536 of them at every reclaim.
__attribute__((target("avx2"))) void mark_counted_avx2(const uint32_t* counts, size_t n, uint64_t* marks) {
  const __m256i zero = _mm256_setzero_si256();
  size_t id = 0;
  for (; id + 64 <= n; id += 64) {
    uint64_t word = 0;
    for (size_t j = 0; j < 64; j += 8) {
      const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(counts + id + j));
      const auto zeros = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(c, zero))));
      word |= uint64_t(~zeros & 0xFF) << j;
    }
    marks[id >> 6] |= word;
  }
  mark_counted_scalar(counts + id, n - id, marks + (id >> 6));
}
#endif

// The extras ids of a row's character cells, in cell order, 0 left out; `out` has room for a row.
size_t collect_row_extras_scalar(const Square* cells, size_t n, uint16_t* out) {
  // Without a branch on whether a cell has extras, which mixed text mispredicts: every id is
  // stored and only a non-zero one kept.
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint16_t id = cells[i].extras_id();
    out[k] = id;
    k += id != 0;
  }
  return k;
}

#if defined(__x86_64__)
// Per mask of kept cells among four: the byte shuffle that packs their ids (u16 words 0, 2, 4, 6
// of the packed block) to the front, and how many there are.
struct CompactFour {
  alignas(16) std::array<std::array<uint8_t, 16>, 16> shuffle{};
  std::array<uint8_t, 16> count{};
};
constexpr CompactFour make_compact_four() {
  CompactFour t;
  for (unsigned m = 0; m < 16; ++m) {
    unsigned k = 0;
    for (unsigned j = 0; j < 4; ++j) {
      if ((m >> j & 1) == 0) continue;
      t.shuffle[m][2 * k] = uint8_t(4 * j);
      t.shuffle[m][2 * k + 1] = uint8_t(4 * j + 1);
      ++k;
    }
    for (unsigned b = 2 * k; b < 16; ++b) t.shuffle[m][b] = 0x80;
    t.count[m] = uint8_t(k);
  }
  return t;
}
constexpr CompactFour kCompactFour = make_compact_four();

// Four cells per step, packed without a branch on which of them have an id: how many do varies
// from step to step, and a loop over them mispredicted about once a step.
__attribute__((target("avx2"))) size_t collect_row_extras_avx2(const Square* cells, size_t n, uint16_t* out) {
  const __m256i tag = _mm256_set1_epi64x(int64_t(Square::kTagMask));
  const __m256i extras = _mm256_set1_epi64x(int64_t(Square::kExtrasMask));
  const __m256i zero = _mm256_setzero_si256();
  size_t k = 0;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cells + i));
    const __m256i no_tag = _mm256_cmpeq_epi64(_mm256_and_si256(v, tag), zero);
    const __m256i no_id = _mm256_cmpeq_epi64(_mm256_and_si256(v, extras), zero);
    const auto keep = unsigned(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_andnot_si256(no_id, no_tag))));
    // Each id alone in its 64-bit lane, then the lanes as 16-bit words 0, 2, 4 and 6.
    const __m256i ids = _mm256_srli_epi64(v, Square::kExtrasShift);
    const __m128i packed = _mm_packus_epi32(_mm256_castsi256_si128(ids), _mm256_extracti128_si256(ids, 1));
    const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(kCompactFour.shuffle[keep].data()));
    // Eight bytes at out[k]: k is at most i, so they stay within the row's room.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), _mm_shuffle_epi8(packed, shuffle));
    k += kCompactFour.count[keep];
  }
  return k + collect_row_extras_scalar(cells + i, n - i, out + k);
}
#endif

#if defined(__x86_64__)
// Eight cells per step: the ids narrowed to 16 bits and the kept ones compressed to the front in
// a register (the compressing store to memory is slow on some cores): half the time of the loop
// above over a full history's rows, which a sweep reads in turn.
// GCC 12 takes the undefined vectors inside the intrinsics for uninitialised values.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2"))) size_t collect_row_extras_avx512(const Square* cells,
                                                                                                   size_t n,
                                                                                                   uint16_t* out) {
  const __m512i tag = _mm512_set1_epi64(int64_t(Square::kTagMask));
  size_t k = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m512i v = _mm512_loadu_si512(cells + i);
    const __m512i ids = _mm512_srli_epi64(v, Square::kExtrasShift);
    const __mmask8 keep = _mm512_mask_test_epi64_mask(_mm512_testn_epi64_mask(v, tag), ids, ids);
    const __m128i packed = _mm_maskz_compress_epi16(keep, _mm512_cvtepi64_epi16(ids));
    // Sixteen bytes at out[k]: k is at most i, so they stay within the row's room.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), packed);
    k += size_t(std::popcount(unsigned(keep)));
  }
  return k + collect_row_extras_scalar(cells + i, n - i, out + k);
}
#pragma GCC diagnostic pop
#endif

size_t collect_row_extras(const Square* cells, size_t n, uint16_t* out) {
#if defined(__x86_64__)
  if (cpu::kAvx512Compress) return collect_row_extras_avx512(cells, n, out);
  if (cpu::kAvx2) return collect_row_extras_avx2(cells, n, out);
#endif
  return collect_row_extras_scalar(cells, n, out);
}

// Sets the mark of every id last seen on line `oldest` or later, and makes the line of every
// other one `oldest` - 1, so that all lines stay within 2^31 of the newest and compare right
// modulo 2^32. `seen` and `marks` hold every id there can be.
void mark_seen_scalar(uint32_t* seen, size_t n, uint32_t oldest, uint64_t* marks) {
  for (size_t id = 0; id < n; ++id) {
    const bool kept = int32_t(seen[id] - oldest) >= 0;
    marks[id >> 6] |= uint64_t(kept) << (id & 63);
    if (!kept) seen[id] = oldest - 1;
  }
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void mark_seen_avx2(uint32_t* seen, size_t n, uint32_t oldest, uint64_t* marks) {
  const __m256i base = _mm256_set1_epi32(int32_t(oldest));
  const __m256i gone = _mm256_set1_epi32(int32_t(oldest - 1));
  const __m256i before = _mm256_set1_epi32(-1);
  size_t id = 0;
  for (; id + 64 <= n; id += 64) {
    uint64_t word = 0;
    for (size_t j = 0; j < 64; j += 8) {
      auto* const at = reinterpret_cast<__m256i*>(seen + id + j);
      const __m256i v = _mm256_loadu_si256(at);
      const __m256i kept = _mm256_cmpgt_epi32(_mm256_sub_epi32(v, base), before);
      _mm256_storeu_si256(at, _mm256_blendv_epi8(gone, v, kept));
      word |= uint64_t(unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(kept)))) << j;
    }
    marks[id >> 6] |= word;
  }
  mark_seen_scalar(seen + id, n - id, oldest, marks + (id >> 6));
}
#endif

void mark_seen(uint32_t* seen, size_t n, uint32_t oldest, uint64_t* marks) {
#if defined(__x86_64__)
  if (cpu::kAvx2) return mark_seen_avx2(seen, n, oldest, marks);
#endif
  mark_seen_scalar(seen, n, oldest, marks);
}

void mark_counted(const uint32_t* counts, size_t n, uint64_t* marks) {
#if defined(__x86_64__)
  if (cpu::kAvx2) return mark_counted_avx2(counts, n, marks);
#endif
  mark_counted_scalar(counts, n, marks);
}

// How many line feeds ahead the fast scroll fetches the row it will clear, and how many 64-byte
// lines of it: those of a row of 80 cells, and on wider rows as many again as a clear always
// stores (Row::kWholeFill cells).
constexpr size_t kPrefetchRows = 4;
constexpr size_t kPrefetchLines = 10;
constexpr size_t kPrefetchWideLines = Row::kWholeFill * sizeof(Square) / 64;

// Lines after which the extras reclaim reads every row again (Grid::reclaim_extras).
constexpr uint64_t kSeenSpan = uint64_t(1) << 30;

// How many rows of ids the extras reclaim reads before it sets their lines.
constexpr size_t kSeenAhead = 4;

// How many rows ahead the reclaims fetch a row's ids and log.
constexpr size_t kSweepAhead = 16;

// Rows whose ids a style count takes out of the tally for the cost of clearing it.
constexpr size_t kRowsPerClear = 512;

}  // namespace

TermDamageState::TermDamageState(size_t screen_lines) : lines(screen_lines) {
  for (size_t i = 0; i < screen_lines; ++i) lines[i].line = i;
}

Grid::Grid(size_t lines, size_t cols, size_t limit)
    : storage(lines, cols), columns(cols), screen_lines(lines), scrollback_limit(limit) {}

void Grid::reset() {
  clear_history();
  cursor = Cursor{};
  saved_cursor = Cursor{};
  display_offset = 0;
  for (Line l = 0; l < Line(screen_lines); ++l) blank_line(l, Square{});
}

void Grid::clear_history() {
  discarded_lines += history_size();
  storage.len = std::min(storage.len, screen_lines);
  if (storage.slots.size() > storage.len + Storage::kGrowStep) storage.truncate();
  display_offset = 0;
}

void Grid::reset_region(Line start, Line end) {
  start = std::max<Line>(start, 0);
  end = std::min<Line>(end, Line(screen_lines));
  const Square fill = blank();
  for (Line l = start; l < end; ++l) blank_line(l, fill);
}

void Grid::recycle_oldest_row_live() {
  discarded_lines += 1;
  // In bytes: counting rows would divide by sizeof(Row) on every line feed.
  char* const first = reinterpret_cast<char*>(storage.slots.data());
  const size_t span = storage.span;
  if (storage.bottom_at == 0) [[unlikely]] {
    storage.bottom_at = span;
    storage.top_at += span;
  }
  storage.bottom_at -= sizeof(Row);
  storage.top_at -= sizeof(Row);
  Row& row = *reinterpret_cast<Row*>(first + storage.bottom_at);
  // The row a line feed a few lines on recycles has long left the caches: fetching it now
  // means that line feed does not wait for memory. Fixed numbers of lines, so the loops' exits
  // are always predicted; longer lines fetch the rest.
  if (span > kPrefetchRows * sizeof(Row)) [[likely]] {
    size_t ahead = storage.bottom_at - kPrefetchRows * sizeof(Row);
    if (ahead >= span) ahead += span;
    const Row& next = *reinterpret_cast<const Row*>(first + ahead);
    const char* cells = reinterpret_cast<const char*>(next.cells.data());
    for (size_t line = 0; line < kPrefetchLines; ++line) __builtin_prefetch(cells + 64 * line, 1);
    // Styled text logs its ids in the row: the log's block and the end of the log's vector (in
    // the row's second line, which the clear does not touch) had left the caches as well. Only
    // a row that had styles has a log; unstyled text reads neither.
    if (const uint16_t* log = next.style_log.data(); log != nullptr) {
      __builtin_prefetch(reinterpret_cast<const char*>(&next) + 64);
      __builtin_prefetch(log, 1);
    }
    // The rows of the ring have one width: this row's, which the clear reads anyway.
    if (row.cells.size() * sizeof(Square) > 64 * kPrefetchLines) [[unlikely]] {
      for (size_t line = kPrefetchLines; line < kPrefetchWideLines; ++line) __builtin_prefetch(cells + 64 * line, 1);
    }
  }
  // Last, so that the clear's fill ends the call.
  row.clear(blank());
}

void Grid::scroll_up(LineRange region, size_t n) {
  // One line of the whole screen into a full history needs no more than the oldest row; the
  // general path below gives the same.
  if (n == 1 && region.start <= 0 && size_t(region.end) == screen_lines && history_at_limit()) {
    recycle_oldest_row();
    return;
  }
  const Line end = std::min<Line>(region.end, Line(screen_lines));
  const Line start = std::clamp<Line>(region.start, 0, end);
  const size_t height = size_t(end - start);
  if (height == 0) return;
  const Square fill = blank();

  if (start != 0) {
    if (n >= height) {
      for (Line l = start; l < end; ++l) blank_line(l, fill);
      return;
    }
    for (Line l = start; l < end - Line(n); ++l) storage.swap_lines(l, l + Line(n));
  } else {
    n = std::min(n, height);
    if (display_offset != 0) display_offset = std::min(display_offset + n, scrollback_limit);

    const size_t history = history_size();
    const size_t room = scrollback_limit > history ? scrollback_limit - history : 0;
    const size_t kept = std::min(room, n);
    discarded_lines += n - kept;
    if (kept > 0 && storage.slots.size() < storage.len + kept) {
      storage.rotate_to_zero();
      const size_t slots = storage.slots.size();
      storage.refill_to(kept <= Storage::kGrowStep ? slots + Storage::kGrowStep : slots + kept, columns);
    }
    storage.len += kept;

    const size_t slots = storage.slots.size();
    // n is at most the screen height, never more than the ring: one wrap at most, no division.
    const size_t bottom = storage.bottom_slot();
    storage.place(bottom >= n ? bottom - n : bottom + slots - n, storage.visible_rows);

    // Lines below the region must not move: exchange their rows back.
    for (Line l = Line(screen_lines) - 1; l >= end; --l) storage.swap_lines(l, l - Line(n));
  }

  for (Line l = end - Line(n); l < end; ++l) blank_line(l, fill);

  if (!(start == 0 && size_t(end) == screen_lines)) {
    for (Line l = start; l < end; ++l) storage[l].dirty = true;
  }
}

void Grid::scroll_down(LineRange region, size_t n) {
  const Line end = std::min<Line>(region.end, Line(screen_lines));
  const Line start = std::clamp<Line>(region.start, 0, end);
  const size_t height = size_t(end - start);
  if (height == 0) return;
  n = std::min(n, height);
  const Square fill = blank();
  if (n < height) {
    for (Line l = end - 1; l >= start + Line(n); --l) storage.swap_lines(l, l - Line(n));
    for (Line l = start; l < start + Line(n); ++l) blank_line(l, fill);
    for (Line l = start; l < end; ++l) storage[l].dirty = true;
  } else {
    for (Line l = start; l < end; ++l) blank_line(l, fill);
  }
}

void Grid::intern_cursor_style_slow() {
  const StyleKey key = cursor.pen;
  const uint64_t h = StyleKeyHash{}(key);
  const int32_t id = styles.cached_id(key, h);
  if (id < 0) return intern_cursor_style_missed(h);
  cursor.set_template_style(uint16_t(id));
  cursor.style_dirty = false;
}

void Grid::intern_cursor_style_missed(uint64_t h) {
  // The pen is read where it lies: kept in registers it would be spilled to store it as a whole.
  const int32_t id = styles.intern_with_free_id(cursor.pen, h);
  if (id < 0) [[unlikely]] return intern_cursor_style_without_free_id(cursor.pen, h);
  cursor.set_template_style(uint16_t(id));
  cursor.style_dirty = false;
}

void Grid::intern_cursor_style_without_free_id(StyleKey key, uint64_t h) {
  // The cache misses whenever the rule says to reclaim: a hit needs no check.
  if (styles_reclaim_due()) reclaim_styles();
  cursor.set_template_style(styles.intern_uncached(key, h));
  cursor.style_dirty = false;
}

size_t Grid::reclaim_styles() {
  std::vector<uint32_t>& counts = storage.style_counts;
  Row* const rows = storage.slots.data();
  const size_t slots = storage.slots.size();
  // Taking a changed row's old ids out of the tally reads them from a block that has long left
  // the caches. When most rows changed since the last count, as a flood into a full history
  // recycles them all in turn, counting every row from zero costs less; clearing the tally costs
  // about what taking out the ids of kRowsPerClear rows does.
  const size_t changed = std::min<uint64_t>(discarded_lines - discarded_at_style_count, slots);
  const bool afresh = 2 * changed >= slots + kRowsPerClear;
  discarded_at_style_count = discarded_lines;
  if (counts.empty()) {
    counts.assign(65536, 0);
    // Whatever emptied the tally (a resize) may have changed cells behind the logs' back.
    for (Row& row : storage.slots) {
      row.styles_counted = false;
      row.styles_logged = false;
    }
  } else if (afresh) {
    // Ids at or past the table's end have no cells, so their counts are 0 already.
    std::fill_n(counts.begin(), std::min<size_t>(styles.keys.size(), counts.size()), 0u);
  }
  size_t cells = 0;
  std::vector<uint16_t> scratch;
  // Every slot, also those beyond the rows in use: they keep their cells until recycled. Only
  // rows changed since the last count are read again; the others keep their share of the tally.
  for (size_t i = 0; i < slots; ++i) {
    Row& row = rows[i];
    // The ids and the log of a row are heap blocks that have long left the caches: fetching
    // them some rows ahead overlaps their misses. Only those the count reads: a changed row's
    // log, and its old ids unless the count starts from zero; an unchanged row's ids only then.
    if (i + kSweepAhead < slots) {
      const Row& ahead = rows[i + kSweepAhead];
      const bool changed = !ahead.styles_counted || (ahead.fresh & Row::kStylesFresh) == 0;
      if (changed) __builtin_prefetch(ahead.style_log.data());
      if (changed != afresh) __builtin_prefetch(ahead.style_ids.data());
    }
    if (row.has_styles) cells += row.cells.size();
    if (row.styles_counted && (row.fresh & Row::kStylesFresh) != 0) {
      if (afresh) {
        for (const uint16_t id : row.counted_styles()) counts[id] += 1;
      }
      continue;
    }
    if (row.styles_counted && !afresh) {
      for (const uint16_t id : row.counted_styles()) counts[id] -= 1;
    }
    if (row.styles_logged) {
      row.take_log_as_ids();
    } else if (row.has_styles) {
      collect_row_styles(row, scratch);
    } else {
      row.ids_size = 0;
    }
    for (const uint16_t id : row.counted_styles()) counts[id] += 1;
    row.styles_counted = true;
    row.fresh |= Row::kStylesFresh;
  }

  std::vector<uint64_t> marks(kMarkWords, 0);
  const size_t used = std::min<size_t>(styles.keys.size(), 65536);
  mark_counted(counts.data(), used, marks.data());
  set_mark(marks, cursor.template_cell.style_id());
  set_mark(marks, saved_cursor.template_cell.style_id());
  const uint32_t hint = uint32_t(std::min<size_t>(cells / 256, 16383));
  const size_t freed = styles.sweep_unmarked(marks.data(), hint);
  styles.resume_at = resume_point();
  log::debug("Reclaimed {} styles; {} remain", freed, styles.size() - styles.free.size());
  return freed;
}

size_t Grid::reclaim_extras() {
  // A history row keeps the ids it had when it entered the history until it leaves, oldest
  // first: each id needs only the newest history line that held it, and lines that left free
  // their records without being read. A reclaim reads the rows that entered since the last one,
  // and the screen, where rows still change. A flood of marked text into a full table sweeps
  // every few dozen lines, and visiting every row of the ring each time, if only to skip it,
  // cost three quarters of reclaiming.
  std::vector<uint32_t>& seen = storage.extras_seen;
  const uint64_t oldest = discarded_lines;
  const uint64_t top = absolute_line(0);
  // Each reclaim brings every line before `oldest` up to `oldest` - 1 (mark_seen); after 2^30
  // lines without one, lines may no longer compare right, and every row is read again.
  if (seen.empty() || storage.extras_seen_to > top || top - storage.extras_seen_to > kSeenSpan) {
    // Also when lines may have moved or changed in the history (a resize).
    seen.assign(kMarkIds, uint32_t(oldest - 1));
    storage.extras_seen_to = oldest;
  }
  const Storage& ring = storage;
  std::vector<uint16_t>& scratch = storage.extras_scratch;
  const uint64_t from = std::max(storage.extras_seen_to, oldest);
  // Newest first: the slots of older lines follow in memory, where the processor fetches ahead.
  // An id keeps the first line this pass finds it on; every line it had before is before `from`.
  // The lines of a row's ids are fetched some rows before they are set: the rows passing
  // through the caches push `seen` out of them.
  size_t width = columns;
  scratch.resize(std::max(scratch.size(), kSeenAhead * width));
  struct Pending {
    size_t count = 0;
    uint32_t at = 0;
  };
  std::array<Pending, kSeenAhead> pending{};
  size_t next = 0;  // rows read, the last kSeenAhead of them pending
  const auto note = [&](size_t row) {
    const Pending& p = pending[row % kSeenAhead];
    const uint16_t* const ids = scratch.data() + row % kSeenAhead * width;
    for (size_t j = 0; j < p.count; ++j) {
      uint32_t& line = seen[ids[j]];
      if (int32_t(line - uint32_t(from)) < 0) line = p.at;
    }
  };
  const auto note_pending = [&] {
    for (size_t r = next >= kSeenAhead ? next - kSeenAhead : 0; r < next; ++r) note(r);
    next = 0;
  };
  for (uint64_t at = top; at-- > from;) {
    if (at >= from + kSweepAhead) {
      const Row& ahead = ring[Line(int64_t(at - kSweepAhead - top))];
      if (ahead.has_extras) __builtin_prefetch(ahead.cells.data());
    }
    const Row& row = ring[Line(int64_t(at - top))];
    if (!row.has_extras) continue;
    if (row.cells.size() > width) [[unlikely]] {
      note_pending();
      width = row.cells.size();
      scratch.resize(kSeenAhead * width);
    }
    // The oldest pending row goes first: its slot takes this one.
    if (next >= kSeenAhead) note(next - kSeenAhead);
    uint16_t* const ids = scratch.data() + next % kSeenAhead * width;
    const size_t k = collect_row_extras(row.cells.data(), row.cells.size(), ids);
    for (size_t j = 0; j < k; ++j) __builtin_prefetch(&seen[ids[j]], 1);
    pending[next % kSeenAhead] = Pending{k, uint32_t(at)};
    ++next;
  }
  note_pending();
  storage.extras_seen_to = top;
  std::vector<uint64_t>& marks = storage.extras_marks;
  marks.assign(kMarkWords, 0);
  mark_seen(seen.data(), kMarkIds, uint32_t(oldest), marks.data());
  for (Line l = 0; l < Line(screen_lines); ++l) {
    const Row& row = ring[l];
    if (!row.has_extras) continue;
    scratch.resize(std::max(scratch.size(), row.cells.size()));
    const size_t k = collect_row_extras(row.cells.data(), row.cells.size(), scratch.data());
    for (size_t j = 0; j < k; ++j) set_mark(marks, scratch[j]);
  }
  set_mark(marks, cursor.template_cell.extras_id());
  set_mark(marks, saved_cursor.template_cell.extras_id());
  // The next sweep comes after twice as many new records as this one keeps, or when the table
  // fills, whichever is first: the table holds at most three times what cells hold, and each
  // sweep, which passes over the whole index when it frees many, comes after as many new records
  // as a 16th of a full history's cells gave before (sweeping after as many as it keeps made
  // clusters into a full history a twentieth slower).
  size_t kept = 0;
  for (const uint64_t w : marks) kept += size_t(std::popcount(w));
  const size_t freed = extras.sweep_unmarked(marks.data(), uint32_t(std::min<size_t>(2 * kept, 65535)));
  extras.resume_at = resume_point();
  log::debug("Reclaimed {} extras", freed);
  return freed;
}

uint16_t Grid::alloc_extras(Extras e) {
  if (extras_reclaim_due()) reclaim_extras();
  return extras.alloc(std::move(e));
}

bool Grid::attach_zerowidth(Point p, char32_t c) {
  Row& row = storage[p.line];
  const Square old = row.cells[p.column];
  if (!old.is_char_cell()) return false;

  if (extras.zerowidth_size(old.extras_id()) >= kMaxZerowidthPerCell) {
    ++zerowidth_dropped;
    static log::Throttle flood;
    flood.warn("Cell holds {} zero-width code points; dropping U+{:04X} ({} dropped so far)", kMaxZerowidthPerCell,
               uint32_t(c), zerowidth_dropped);
    return false;
  }
  // The cell holds its extras id: a sweep keeps the record that the new one extends.
  if (extras_reclaim_due()) reclaim_extras();
  const uint16_t id = extras.alloc_appended(old.extras_id(), c);
  if (id == 0) return false;
  row.store(p.column, old.with_extras_id(id).with_grapheme_mark(true));
  return true;
}

void Grid::resolve_row_styles(const Row& row, std::vector<Style>& out) const {
  out.clear();
  const Style def{};
  if (!row.has_styles) {
    out.assign(row.cells.size(), def);
    return;
  }
  out.reserve(row.cells.size());
  for (const Square c : row.cells) out.push_back(styles.get(c.style_id()));
}

std::optional<GridIterator::Indexed> GridIterator::at() const {
  if (point_.line < grid_->topmost_line() || point_.line > grid_->bottommost_line()) return std::nullopt;
  const Row& row = (*grid_)[point_.line];
  if (point_.column >= row.cells.size()) return std::nullopt;
  return Indexed{point_, &row.cells[point_.column]};
}

std::optional<GridIterator::Indexed> GridIterator::next() {
  if (!(point_ < end_)) return std::nullopt;
  if (size_t(point_.column) + 1 >= grid_->columns) {
    point_.line += 1;
    point_.column = 0;
  } else {
    point_.column += 1;
  }
  return at();
}

std::optional<GridIterator::Indexed> GridIterator::prev() {
  if (point_.line <= grid_->topmost_line() && point_.column == 0) return std::nullopt;
  if (point_.column == 0) {
    point_.line -= 1;
    point_.column = Column(grid_->columns ? grid_->columns - 1 : 0);
  } else {
    point_.column -= 1;
  }
  return at();
}

}  // namespace kel
