// One grid row: a flat array of cell words with its occupied length and flags.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <vector>

#include "vt/crosswords/cpu_features.hpp"
#include "vt/crosswords/square.hpp"

namespace kel {

// Cells start on a cache line, so that the 32-byte stores of the fills and of the text never
// straddle two lines.
template <class T>
struct CacheLineAllocator {
  using value_type = T;
  static constexpr std::align_val_t kAlign{64};
  CacheLineAllocator() = default;
  template <class U>
  constexpr CacheLineAllocator(const CacheLineAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlign)); }
  void deallocate(T* p, size_t) noexcept { ::operator delete(p, kAlign); }
  template <class U>
  bool operator==(const CacheLineAllocator<U>&) const noexcept {
    return true;
  }
};

// On a cache line of its own, so that the fields a clear resets and those a reclaim reads of
// every row share one line.
struct alignas(64) Row {
  std::vector<Square, CacheLineAllocator<Square>> cells;  // exactly `columns` long
  // The fields a clear resets come next and together, so that it needs few stores.
  //
  // Upper bound of the written cells: cells at or beyond it were not written since the last clear.
  uint32_t occupied = 0;
  // Since the last clear, writers that only add cells at or past `occupied` (runs of text, the
  // wrap mark) log the style ids they write, so a sweep need not read the cells: while
  // `styles_logged`, the cells hold exactly the ids of `style_log`, and `log_fill` (the clear's
  // fill) when a cell at or past `occupied` is left. Any other mutable access ends the log.
  // The log is style_log[0, log_size); the vector is only its storage, grown out of the print
  // path (log_has_room) so that appending never allocates there.
  uint32_t log_size = 0;
  // The high word of the blank (a style id alone) that every cell at or past `occupied` holds,
  // so a clear in the same blank stores only the written prefix; kUnknownTail when they may
  // differ (another fill, or a resize).
  uint32_t tail = 0;
  uint16_t log_fill = 0;  // the clear's style id, for the log
  uint16_t log_last = 0;  // the last logged id, 0 for none
  bool has_placeholders = false;  // holds a kitty Unicode placeholder (U+10EEEE)
  bool has_extras = false;        // some cell may hold an extras id
  bool dirty = true;              // changed since the render state last copied it
  uint8_t prompt_mark = 0;        // 0 none, 1 prompt start, 2 prompt continuation
  // The style reclaim keeps, per row, the ids it found in it and counts them in the ring's tally
  // (Storage::style_counts), so a sweep rescans only rows changed since. `styles_counted`:
  // counted_styles() is in the tally; `fresh` (kStylesFresh): no change since that tally took the
  // row. Every mutable access to a row through the ring clears `fresh`. What a reclaim reads of
  // every row comes before the vectors, within the row's first cache line: a row it skips costs
  // it no more.
  static constexpr uint8_t kStylesFresh = 1;
  uint8_t fresh = 0;
  bool styles_logged = false;
  bool has_styles = false;  // some character cell may hold a non-zero style id
  bool styles_counted = false;
  // The counted style ids are style_ids[0, ids_size): like the log's, the vector is only their
  // storage, so that a count can take the log as the ids by exchanging the two (take_log_as_ids).
  uint32_t ids_size = 0;
  std::vector<uint16_t> style_log;
  std::vector<uint16_t> style_ids;

  static constexpr size_t kWholeFill = 128;
  static constexpr size_t kLogStart = 16;
  // No style-only blank has all extras bits set.
  static constexpr uint32_t kUnknownTail = 0xFFFFFFFF;

  Row() = default;
  explicit Row(size_t columns) : cells(columns) {}

  size_t size() const { return cells.size(); }
  Square& operator[](size_t column) { return cells[column]; }
  const Square& operator[](size_t column) const { return cells[column]; }

  // Stores a cell word and keeps the row's bookkeeping: occupied length, dirty, flags.
  void store(size_t column, Square sq) {
    // A cell that keeps its style id (the wrap mark) leaves the ids as they are.
    if (column >= occupied || cells[column].style_id() != sq.style_id()) log_cells(column, sq.style_id());
    cells[column] = sq;
    occupied = std::max<uint32_t>(occupied, uint32_t(column + 1));
    dirty = true;
    fresh = 0;
    if (sq.extras_id() != 0) has_extras = true;
    if (sq.style_id() != 0) has_styles = true;
  }

  // Cells from `column` on, all with style id `id`, are about to be written: called before
  // `occupied` moves past them.
  void log_cells(size_t column, uint16_t id) {
    if (!styles_logged) return;
    if (column < occupied) {
      styles_logged = false;
      return;
    }
    make_log_room(id);
    log_fresh_cells(column, id);
  }

  // log_cells for `column` at or past `occupied`, when the log has room (log_has_room).
  void log_fresh_cells(size_t column, uint16_t id) {
    // Unstyled text on an unstyled row, the common case, logs nothing.
    if ((id | log_fill) == 0 || !styles_logged) return;
    // A gap left before the new cells keeps the fill.
    if (column > occupied) log_id(log_fill);
    log_id(id);
  }

  // log_fresh_cells for cells from `occupied` on, when the log has room for what it adds; false,
  // with nothing logged, when it has not.
  bool log_next_cells(uint16_t id) {
    if (id == 0 || id == log_last || !styles_logged) return true;
    uint16_t* const at = style_log.data() + log_size;
    if (at == style_log.data() + style_log.size()) [[unlikely]]
      return false;
    *at = id;
    log_size += 1;
    log_last = id;
    return true;
  }

  // Room for what one log_cells with style id `id` may add.
  bool log_has_room(uint16_t id) const { return (id | log_fill) == 0 || log_size + 2 <= style_log.size(); }
  void make_log_room(uint16_t id) {
    if (!log_has_room(id)) [[unlikely]]
      grow_log();
  }

  std::span<const uint16_t> logged_styles() const { return {style_log.data(), log_size}; }
  std::span<const uint16_t> counted_styles() const { return {style_ids.data(), ids_size}; }

  // The ids a logged row holds become its counted ids: the log's block changes place with the
  // ids' old one, so nothing is copied, and the old ids are not read. The log ends there; the
  // row's writes go unlogged until its next clear.
  void take_log_as_ids() {
    std::swap(style_log, style_ids);
    ids_size = log_size;
    if (occupied < cells.size() && log_fill != 0) {
      if (ids_size == style_ids.size()) [[unlikely]]
        grow_ids(ids_size + 1);
      style_ids[ids_size++] = log_fill;
    }
    styles_logged = false;
    log_size = 0;
    log_last = 0;
  }
  // The counted ids become ids[0, n).
  void set_counted_styles(const uint16_t* ids, size_t n) {
    if (style_ids.size() < n) grow_ids(n);
    std::copy(ids, ids + n, style_ids.data());
    ids_size = uint32_t(n);
  }

  // Fills every cell with `fill` and resets the row: occupied 0, placeholder and extras flags
  // clear, has_styles when the fill carries a style, dirty, no prompt mark. Inline: every line
  // feed into a full history clears a row.
  void clear(Square fill) {
    const size_t n = cells.size();
    // Cells past `occupied` hold the blank of the last clear: with the same blank only the
    // written prefix needs storing, and the cells past it are not even read (a recycled row has
    // long left the caches). How far a row was written varies from row to row: no branch on it.
    const uint64_t hi = fill.bits >> 32;
    const bool style_only = (fill.bits & ~Square::kStyleMask) == 0;
    const size_t same = size_t(style_only) & size_t(hi == tail);
    // The first kWholeFill cells are filled all the same: stores of a constant count cost less
    // than the mispredicted exit of a loop whose count varies with the written prefix.
    const size_t occ = n <= kWholeFill ? n : std::max<size_t>(std::min<size_t>(occupied, n), kWholeFill);
    const size_t len = n - ((n - occ) & (0 - same));
    tail = style_only ? uint32_t(hi) : kUnknownTail;
    occupied = 0;
    has_placeholders = false;
    has_extras = false;
    has_styles = fill.style_id() != 0;
    dirty = true;
    fresh = 0;
    styles_logged = true;
    log_fill = fill.style_id();
    log_size = 0;
    log_last = 0;
    prompt_mark = 0;
    // Last, so that the fill can end the caller.
    fill_cells(cells.data(), len, fill.bits);
  }

  // Resizes to `columns` empty cells with every flag cleared but dirty (a recycled row).
  void reset(size_t columns);

  // The last cell carries the soft-wrap mark: the text goes on in the next row.
  bool is_soft_wrapped() const { return !cells.empty() && cells.back().is_wrapped(); }

  // The whole width for a soft-wrapped row; else 1 + the last cell holding a character or an
  // extras id, 0 when there is none. Colour-only cells count as empty.
  size_t line_length() const;

 private:
  // cells[0..n) = fill.
  static void fill_cells(Square* cells, size_t n, uint64_t fill) {
#if defined(__x86_64__)
    if (cpu::kAvx2) return fill_cells_avx2(cells, n, fill);
#endif
    std::fill(cells, cells + n, Square(fill));
  }
#if defined(__x86_64__)
  static void fill_cells_avx2(Square* cells, size_t n, uint64_t fill);
  [[gnu::noinline]] static void fill_cells_avx2_outside(Square* cells, size_t n, uint64_t fill);
#endif

  void grow_log();
  // Room for at least n ids; the block may serve as a log later, so it is never smaller than one.
  void grow_ids(size_t n);

  // Needs room for one more entry when id is not 0.
  void log_id(uint16_t id) {
    if (id != 0 && id != log_last) {
      style_log[log_size++] = id;
      log_last = id;
    }
  }
};

}  // namespace kel
