// Printing: characters from the parser become cells. Character sets, auto-wrap and the pending
// wrap, insert mode, double-width characters with their spacers, zero-width code points attached
// to the previous cell, emoji variation selectors and grapheme clustering.
//
// `input` is the reference for one code point. The run paths (`print_ascii`, `print_codepoints`)
// write new cells, and with clustering the joins to them, straight into the row from the
// template word and must give exactly what `input` gives code point by code point.
#include <algorithm>
#include <array>
#include <bit>

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "unicode/emoji.hpp"
#include "unicode/grapheme.hpp"
#include "unicode/width.hpp"
#include "vt/crosswords/cpu_features.hpp"
#include "vt/crosswords/crosswords.hpp"

namespace kel {
namespace {

using unicode::kWidthIgnore;
using unicode::codepoint_width::width;
using unicode::grapheme_lut::Breaker;

constexpr char32_t kPlaceholder = 0x10EEEE;  // kitty Unicode placeholder
constexpr char32_t kVs15 = 0xFE0E;           // text presentation selector
constexpr char32_t kVs16 = 0xFE0F;           // emoji presentation selector
constexpr char32_t kZwj = 0x200D;            // zero-width joiner
// Below this, code points never join the cluster of the cell before them.
constexpr char32_t kFirstClusteredCodepoint = 0x100;

// DEC Special Graphics replacements for 0x5F-0x7E.
constexpr std::array<char16_t, 32> kDecSpecialGraphics = {
    0x0020, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0,  // 5F-66
    0x00B1, 0x2424, 0x240B, 0x2518, 0x2510, 0x250C, 0x2514, 0x253C,  // 67-6E
    0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524, 0x2534,  // 6F-76
    0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,  // 77-7E
};

// Width and grapheme class in one byte, so the print loops pay one table load per code point:
// the class in bits 2-6, the width in bits 0-1 (3 for the ignore width).
constexpr uint8_t kPropIgnore = 3;

uint8_t compute_props(char32_t c) {
  const uint8_t w = width(c);
  return uint8_t(unicode::grapheme_lut::class_of(c) << 2 | (w == kWidthIgnore ? kPropIgnore : w));
}

const uint8_t* props_table() {
  static const uint8_t* const table = [] {
    auto* t = new std::array<uint8_t, unicode::kFlatLimit>;
    for (char32_t c = 0; c < unicode::kFlatLimit; ++c) (*t)[c] = compute_props(c);
    return t->data();
  }();
  return table;
}

// By class: where the break machine's row lies after a cluster of that class alone.
const uint16_t* start_rows() {
  static const std::array<uint16_t, unicode::grapheme::kClassCount> rows = [] {
    using unicode::grapheme_lut::transition_index;
    const uint8_t* trans = unicode::grapheme_lut::transitions().data();
    std::array<uint16_t, unicode::grapheme::kClassCount> r{};
    for (uint8_t cls = 0; cls < r.size(); ++cls) {
      const uint8_t state = trans[transition_index(0, cls, 0)] & unicode::grapheme_lut::kStateMask;
      r[cls] = uint16_t(transition_index(cls, 0, state));
    }
    return r;
  }();
  return rows.data();
}

// By the props of a cluster alone, then by those of the next code point: its width when it is
// a new cell of width 1 or 2, else 0. Rows by props rather than by class spare the loop a shift.
constexpr size_t kLoneStride = 128;
static_assert(unicode::grapheme::kClassCount * 4 <= kLoneStride);
std::array<uint8_t, kLoneStride * kLoneStride> make_lone_steps() {
  using unicode::grapheme_lut::kBreakBit;
  using unicode::grapheme_lut::transition_index;
  const uint8_t* trans = unicode::grapheme_lut::transitions().data();
  const uint16_t* starts = start_rows();
  std::array<uint8_t, kLoneStride * kLoneStride> r{};
  for (size_t p = 0; p < unicode::grapheme::kClassCount * 4; ++p) {
    for (size_t q = 0; q < unicode::grapheme::kClassCount * 4; ++q) {
      const uint8_t w = q & 3;
      if (w == 0 || w == kPropIgnore) continue;
      if ((trans[starts[p >> 2] + transition_index(0, uint8_t(q >> 2), 0)] & kBreakBit) != 0) r[p * kLoneStride + q] = w;
    }
  }
  return r;
}
// At namespace scope, so that the print loop addresses it rather than keeping it in a register.
// Read before it is made (another unit's static start-up), it is all zeros: no cell goes this way.
const std::array<uint8_t, kLoneStride * kLoneStride> kLoneSteps = make_lone_steps();

inline uint8_t props_of(const uint8_t* table, char32_t c) {
  return c < unicode::kFlatLimit ? table[c] : compute_props(c);
}

bool dec_graphics_active(const Crosswords& t) {
  return t.grid.cursor.charsets[size_t(t.active_charset)] == StandardCharset::SpecialCharacterAndLineDrawing;
}

char32_t map_charset(const Crosswords& t, char32_t c) {
  if (c >= 0x5F && c <= 0x7E && dec_graphics_active(t)) return kDecSpecialGraphics[c - 0x5F];
  return c;
}

constexpr Square with_template(Square tmpl, char32_t c, Width w) {
  return Square(tmpl.bits | uint64_t(c) | uint64_t(w) << Square::kWidthShift);
}

// Whether overwriting cells[0..n) would cut a double-width character (the row's seams then need
// the per-cell repair of write_cell).
bool cuts_wide(const Square* cells, size_t n) {
  uint64_t any = 0;
  for (size_t i = 0; i < n; ++i) any |= cells[i].bits;
  if ((any & Square::kWidthMask) == 0) return false;
  for (size_t i = 0; i < n; ++i) {
    const Width w = cells[i].width();
    if (w == Width::Wide || w == Width::WideSpacer) return true;
  }
  return false;
}

#if defined(__x86_64__)
// Four bytes widened into four cell words, with the template's bits unless it has none.
template <bool kTemplate>
__attribute__((target("avx2"), always_inline)) inline void store4_avx2(Square* cells, const unsigned char* text,
                                                                     __m256i tmpl) {
  uint32_t four;
  std::memcpy(&four, text, 4);
  __m256i w = _mm256_cvtepu8_epi64(_mm_cvtsi32_si128(int(four)));
  if constexpr (kTemplate) w = _mm256_or_si256(w, tmpl);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(cells), w);
}

template <bool kTemplate>
__attribute__((target("avx2"), always_inline)) inline void store16_avx2(Square* cells, const unsigned char* text,
                                                                      __m256i tmpl) {
  for (size_t q = 0; q < 16; q += 4) store4_avx2<kTemplate>(cells + q, text + q, tmpl);
}

// 16 or more cells, 16 a step. Run lengths vary from line to line, so the tail is one more block
// that ends at the run's end and overlaps the one before it (which rewrites equal words): one
// loop exit to mispredict instead of one per tail step.
template <bool kTemplate>
__attribute__((target("avx2"), always_inline)) inline void store_long_avx2(Square* cells, const unsigned char* text,
                                                                         size_t n, __m256i tmpl) {
  size_t j = 0;
  do {
    store16_avx2<kTemplate>(cells + j, text + j, tmpl);
    j += 16;
  } while (j + 16 < n);
  store16_avx2<kTemplate>(cells + n - 16, text + n - 16, tmpl);
}

// Printable ASCII widened with AVX2.
__attribute__((target("avx2"))) void store_ascii_avx2(Square* cells, const unsigned char* text, size_t n,
                                                      uint64_t tmpl) {
  // The long case first: one compare of the length for it, two for the others, none made twice.
  if (n >= 16) {
    // Long runs are mostly default-style text, whose cells are the bytes widened, nothing more.
    if (tmpl == 0) return store_long_avx2<false>(cells, text, n, __m256i{});
    return store_long_avx2<true>(cells, text, n, _mm256_broadcastq_epi64(_mm_cvtsi64_si128(int64_t(tmpl))));
  }
  if (n < 4) {
    for (size_t j = 0; j < n; ++j) cells[j] = Square(tmpl | uint64_t(text[j]));
    return;
  }
  // Broadcast after the scalar case: before it, GCC goes through a realigned stack slot.
  const __m256i t = _mm256_broadcastq_epi64(_mm_cvtsi64_si128(int64_t(tmpl)));
  // 4..15 cells (a word between escape sequences): four blocks, each clamped to end within the
  // run, so no branch on its length (a block past the end rewrites equal words).
  for (size_t q = 0; q < 16; q += 4) {
    const size_t at = std::min(q, n - 4);
    store4_avx2<true>(cells + at, text + at, t);
  }
}

#endif

#if defined(__SSE2__)
// Printable ASCII, the bulk of all output, widened 16 bytes at a time. Out of line: inlined, it
// would cost the print fast path registers even where AVX2 takes its place.
[[gnu::noinline]] void store_ascii_sse2(Square* cells, const unsigned char* text, size_t n, uint64_t tmpl) {
  const __m128i t = _mm_set1_epi64x(int64_t(tmpl));
  const __m128i zero = _mm_setzero_si128();
  auto* out = reinterpret_cast<__m128i*>(cells);
  size_t j = 0;
  for (; j + 16 <= n; j += 16, out += 8) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + j));
    const __m128i w0 = _mm_unpacklo_epi8(b, zero);
    const __m128i w1 = _mm_unpackhi_epi8(b, zero);
    const __m128i d[4] = {_mm_unpacklo_epi16(w0, zero), _mm_unpackhi_epi16(w0, zero),
                          _mm_unpacklo_epi16(w1, zero), _mm_unpackhi_epi16(w1, zero)};
    for (int q = 0; q < 4; ++q) {
      _mm_storeu_si128(out + 2 * q, _mm_or_si128(_mm_unpacklo_epi32(d[q], zero), t));
      _mm_storeu_si128(out + 2 * q + 1, _mm_or_si128(_mm_unpackhi_epi32(d[q], zero), t));
    }
  }
  for (; j < n; ++j) cells[j] = Square(tmpl | uint64_t(text[j]));
}
#endif

// cells[j] = tmpl | text[j]: the template word with the character as its code point.
template <class Char>
[[gnu::always_inline]] inline void store_narrow(Square* cells, const Char* text, size_t n, uint64_t tmpl) {
  // A letter between combining marks or escape sequences: no vector set-up for one cell.
  if (n == 1) {
    cells[0] = Square(tmpl | uint64_t(text[0]));
    return;
  }
  if constexpr (sizeof(Char) == 1) {
#if defined(__x86_64__)
    if (cpu::kAvx2) return store_ascii_avx2(cells, text, n, tmpl);
#endif
#if defined(__SSE2__)
    return store_ascii_sse2(cells, text, n, tmpl);
#endif
  }
  for (size_t j = 0; j < n; ++j) cells[j] = Square(tmpl | uint64_t(text[j]));
}

// Loads the cluster of the previous cell (its base and zero-width code points) into `br`.
// False when there is no previous character cell with a character.
bool load_prev_cluster(const Crosswords& t, Breaker& br, char32_t* base = nullptr) {
  const auto p = t.prev_cell();
  if (!p) return false;
  const Square sq = t.grid.cell(*p);
  if (!sq.is_char_cell() || sq.codepoint() == 0) return false;
  br.start(sq.codepoint());
  if (const Extras* extras = t.grid.extras.get(sq.extras_id())) {
    for (const char32_t z : extras->zerowidth) br.push(z);
  }
  if (base != nullptr) *base = sq.codepoint();
  return true;
}

// The last cell of the row above `line` (history included) stops being a leading spacer.
void drop_leading_spacer_above(Crosswords& t, Line line) {
  if (line - 1 < t.grid.topmost_line()) return;
  Row& above = t.grid[line - 1];
  Square& last = above.cells.back();
  if (last.width() != Width::LeadingWideSpacer) return;
  last = last.with_width(Width::Narrow);
  above.occupied = uint32_t(above.cells.size());
  above.dirty = true;
  if (line - 1 >= 0) t.damage.damage_line(size_t(line - 1));
}

// Attaching a zero-width code point mostly yields a record the table already holds (every
// family emoji, flag or accented letter after its first use). A small cache remembers which
// record (old extras id, code point) led to, for one table's epoch: while the epoch stays, no id
// was freed, so both records still hold. Another epoch (a sweep, or another terminal on this
// thread) empties it. Hits and table lookups allocate nothing.
// Two ways per set: accented text cycles through a few thousand (record, mark) pairs, which a
// direct-mapped cache of this size loses to collisions one lookup in six. A way is the key (id and
// code point) above the id it led to, 0 when empty; one word, so that the whole cache stays in
// the first-level data cache.
constexpr size_t kAttachMemoSets = 2048;
struct AttachMemo {
  uint64_t epoch = 0;  // no table has epoch 0
  alignas(64) std::array<uint64_t, 2 * kAttachMemoSets> ways{};  // per set, most recently filled first
};

inline AttachMemo& attach_memo() {
  thread_local AttachMemo memo;
  return memo;
}

inline uint64_t attach_key(uint16_t from, char32_t c) { return uint64_t(from) << 21 | uint64_t(c & 0x1FFFFF); }

inline uint64_t* attach_memo_set(AttachMemo& memo, uint64_t key) {
  return &memo.ways[2 * size_t((key * 0x9E3779B97F4A7C15ull) >> (64 - std::countr_zero(kAttachMemoSets)))];
}

// Only for a `from` that is 0 or filled, so that filling it later cannot change the answer.
void remember_attach(const ExtrasTable& extras, uint16_t from, char32_t c, uint16_t to) {
  if (from != 0 && !extras.holds(from)) return;
  AttachMemo& memo = attach_memo();
  if (memo.epoch != extras.epoch.value) {
    memo.ways.fill(0);
    memo.epoch = extras.epoch.value;
  }
  const uint64_t key = attach_key(from, c);
  uint64_t* const set = attach_memo_set(memo, key);
  set[1] = set[0];
  set[0] = key << 16 | to;
}

[[gnu::noinline]] uint16_t lookup_attach_id(ExtrasTable& extras, uint16_t from, char32_t c) {
  if (extras.zerowidth_size(from) >= Grid::kMaxZerowidthPerCell) return 0;
  const uint16_t to = extras.find_appended(from, c);
  if (to != 0) remember_attach(extras, from, c, to);
  return to;
}

// What existing_attach_id answers from the cache alone; 0 on a miss. An entry of the current
// epoch was made when the table held its record, and when the cell's record had room for one
// more code point.
inline uint16_t cached_attach_id(const ExtrasTable& extras, uint16_t from, char32_t c) {
  AttachMemo& memo = attach_memo();
  if (memo.epoch != extras.epoch.value) return 0;
  const uint64_t key = attach_key(from, c);
  const uint64_t* const set = attach_memo_set(memo, key);
  // Both ways at once: which of them holds the key varies from lookup to lookup, and a branch on
  // it mispredicted. Both hold the same id when both hold the key.
  const uint64_t a = set[0], b = set[1];
  return uint16_t((a & (0 - uint64_t(a >> 16 == key))) | (b & (0 - uint64_t(b >> 16 == key))));
}

// The id of the record a cell with extras `from` gets when c is attached, when the table already
// holds that record; 0 when it does not, or when the cell's record is at the cap.
inline uint16_t existing_attach_id(ExtrasTable& extras, uint16_t from, char32_t c) {
  if (extras.live() == 0) return 0;
  if (const uint16_t to = cached_attach_id(extras, from, c)) return to;
  return lookup_attach_id(extras, from, c);
}

// The record existing_attach_id found missing, made as Grid::attach_zerowidth makes it; 0 when the
// per-cell path must take the join: a sweep is due first, no id is free (its warning is that
// path's), or the cell's record is at the cap. Without it a letter that the run loop did not
// write itself sent its marks, and so the letters after it, down the per-cell path.
[[gnu::noinline]] uint16_t make_attach_id(Grid& g, uint16_t from, char32_t c) {
  ExtrasTable& extras = g.extras;
  if (extras.zerowidth_size(from) >= Grid::kMaxZerowidthPerCell || g.extras_reclaim_due() || !extras.has_room()) {
    return 0;
  }
  const uint16_t to = extras.alloc_appended(from, c);
  remember_attach(extras, from, c, to);
  return to;
}

// Attaches c to the character cell at p, from the cache or else through the grid, which looks
// the record up once and makes it when the table lacks it.
bool attach_cell(Grid& g, Point p, char32_t c) {
  Row& row = g[p.line];
  const Square old = row.cells[p.column];
  if (!old.is_char_cell()) return false;
  const uint16_t from = old.extras_id();
  if (const uint16_t to = cached_attach_id(g.extras, from, c)) {
    row.store(p.column, old.with_extras_id(to).with_grapheme_mark(true));
    return true;
  }
  if (!g.attach_zerowidth(p, c)) return false;
  remember_attach(g.extras, from, c, row.cells[p.column].extras_id());
  return true;
}

// The record a fresh cell gets from the first code points that join it (a tone, a flag's second
// half, the parts of a ZWJ sequence), by those code points alone: the record does not depend on
// the base. For one table's epoch, as the attach cache; so few distinct clusters recur that a small
// cache answers nearly all, one lookup for a cluster in place of one per code point.
constexpr size_t kClusterJoins = 3;  // code points below kFlatLimit, 17 bits each: the key
constexpr size_t kClusterMemoSlots = 512;
struct ClusterMemo {
  struct Slot {
    uint64_t key;  // 0 when empty: a join is never U+0000
    uint64_t id;
  };
  uint64_t epoch = 0;
  alignas(64) std::array<Slot, kClusterMemoSlots> slots{};
};

inline ClusterMemo& cluster_memo() {
  thread_local ClusterMemo memo;
  return memo;
}

inline ClusterMemo::Slot& cluster_slot(ClusterMemo& memo, uint64_t key) {
  return memo.slots[size_t((key * 0x9E3779B97F4A7C15ull) >> (64 - std::countr_zero(kClusterMemoSlots)))];
}

// The record the cluster cache holds for the joins of `key` in the table of `extras`, else 0.
inline uint16_t cached_cluster_id(const ExtrasTable& extras, uint64_t key) {
  ClusterMemo& memo = cluster_memo();
  const ClusterMemo::Slot& slot = cluster_slot(memo, key);
  return slot.key == key && memo.epoch == extras.epoch.value ? uint16_t(slot.id) : 0;
}

// The cell at `last` joined into record `id`, widened over the cell at `out` (where a spacer goes)
// when `widen` is 1; otherwise the spacer goes into the joined cell, which then overwrites it.
[[gnu::always_inline]] inline void join_in_place(Square*& out, Square* last, uint16_t id, size_t widen, uint64_t spacer) {
  // A narrow cell's width bits are 0: widening sets Wide's.
  static_assert(uint64_t(Width::Wide) == 1);
  const Square cell = Square(last->with_extras_id(id).with_grapheme_mark(true).bits | uint64_t(widen) << Square::kWidthShift);
  last[widen * size_t(out - last)] = Square(spacer);
  out += widen;
  *last = cell;
}

// On a miss: the records of the joins one after another, as the join loop would find or make
// them; 0 when one of them is the per-cell path's (a sweep is due, no id is free).
[[gnu::noinline]] uint16_t find_cluster_record(Grid& g, ClusterMemo& memo, uint64_t key) {
  uint16_t id = 0;
  for (uint64_t rest = key; rest != 0; rest >>= 17) {
    const char32_t c = char32_t(rest & 0x1FFFF);
    uint16_t to = existing_attach_id(g.extras, id, c);
    if (to == 0 && (to = make_attach_id(g, id, c)) == 0) return 0;
    id = to;
  }
  if (memo.epoch != g.extras.epoch.value) {
    memo.slots.fill({});
    memo.epoch = g.extras.epoch.value;
  }
  cluster_slot(memo, key) = {key, id};
  return id;
}

// Letters with combining marks (accented, transliterated or stacked text): a letter that forms a
// cluster of its own, each followed by up to three marks that only attach, is written a cluster at
// a time. One lookup per cluster, by its marks, gives the record, and how many marks follow is
// counted without a branch, so the random mark counts of such text cost no mispredictions.
constexpr uint8_t kPlainNarrowProps = uint8_t(unicode::grapheme::GraphemeClass::Other) << 2 | 1;
// The props of a plain mark: Extend with or without an Indic conjunct role, width 0 (the two
// classes differ in bit 2 alone). The selectors, also such marks, change the width and are not.
constexpr uint8_t kMarkPropsMask = 0xFB;
constexpr uint8_t kMarkProps = uint8_t(unicode::grapheme::GraphemeClass::Extend) << 2;
static_assert((uint8_t(unicode::grapheme::GraphemeClass::ExtendIncb) << 2 & kMarkPropsMask) == kMarkProps);

// Where the break machine's row lies after a letter and its marks, by the class of the last mark;
// `ok` when the machine says what the fast path assumes: marks after a letter, or after marks,
// join without changing the state, and a letter after either breaks into the state of a lone one.
struct MarkedRows {
  bool ok = false;
  std::array<uint16_t, unicode::grapheme::kClassCount> after{};
};

const MarkedRows& marked_rows() {
  static const MarkedRows rows = [] {
    using unicode::grapheme_lut::kBreakBit;
    using unicode::grapheme_lut::kStateMask;
    using unicode::grapheme_lut::transition_index;
    constexpr uint8_t kOther = uint8_t(unicode::grapheme::GraphemeClass::Other);
    constexpr uint8_t kMarks[] = {uint8_t(unicode::grapheme::GraphemeClass::Extend),
                                  uint8_t(unicode::grapheme::GraphemeClass::ExtendIncb)};
    const uint8_t* trans = unicode::grapheme_lut::transitions().data();
    const uint16_t lone = start_rows()[kOther];
    const auto step = [&](size_t row, uint8_t cls) { return trans[row + transition_index(0, cls, 0)]; };
    const auto breaks_to_lone = [&](uint8_t t) {
      return (t & kBreakBit) != 0 && transition_index(kOther, 0, t & kStateMask) == lone;
    };
    MarkedRows r;
    r.ok = breaks_to_lone(step(lone, kOther));
    for (const uint8_t m : kMarks) {
      const uint8_t t = step(lone, m);
      r.after[m] = uint16_t(transition_index(m, 0, t & kStateMask));
      r.ok = r.ok && (t & kBreakBit) == 0;
    }
    for (const uint8_t m : kMarks) {
      r.ok = r.ok && breaks_to_lone(step(r.after[m], kOther));
      for (const uint8_t m2 : kMarks) r.ok = r.ok && step(r.after[m], m2) == step(lone, m2);
    }
    return r;
  }();
  return rows;
}

// The record of a letter's marks (up to three, each below U+10000, 16 bits apiece: the key) when
// the table holds it, by key, for one table's epoch as the attach cache. A slot holds the key above
// the id; an empty slot (0) answers key 0, no marks, rightly with no record.
constexpr size_t kMarkMemoSlots = 8192;
struct MarkMemo {
  uint64_t epoch = 0;
  alignas(64) std::array<uint64_t, kMarkMemoSlots> slots{};
};

inline MarkMemo& mark_memo(const ExtrasTable& extras) {
  thread_local MarkMemo memo;
  if (memo.epoch != extras.epoch.value) {
    memo.slots.fill(0);
    memo.epoch = extras.epoch.value;
  }
  return memo;
}

inline size_t mark_slot(uint64_t key) {
  return size_t((key * 0x9E3779B97F4A7C15ull) >> (64 - std::countr_zero(kMarkMemoSlots)));
}

// How far prefetch_marks_ahead has looked into the text being printed, and whether the code point
// before is a mark.
struct MarksAhead {
  const char32_t* ahead = nullptr;
  bool after_mark = false;
};

inline MarksAhead& marks_ahead() {
  thread_local MarksAhead state;
  return state;
}

// How far ahead of the cluster being written the index slots of letters' marks are fetched, in
// code points: several clusters, so that their misses overlap the writing of those before.
constexpr size_t kMarksAhead = 64;

// Bit i: whether p[i] is in the combining diacritical marks block, for eight code points.
inline unsigned block_mark_bits(const char32_t* p) {
#if defined(__SSE2__)
  // An unsigned compare as a signed one with the top bit flipped.
  const __m128i base = _mm_set1_epi32(0x0300), flip = _mm_set1_epi32(INT32_MIN);
  const __m128i limit = _mm_set1_epi32(INT32_MIN + (0x0370 - 0x0300));
  const auto in = [&](const char32_t* q) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    return unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(_mm_xor_si128(_mm_sub_epi32(v, base), flip), limit))));
  };
  return in(p) | in(p + 4) << 4;
#else
  unsigned bits = 0;
  for (unsigned i = 0; i < 8; ++i) bits |= unsigned(p[i] - 0x0300 < 0x0070) << i;
  return bits;
#endif
}

// Fetches the index slots of the marks records of the letters in the kMarksAhead code points
// after state.ahead (within the text being printed, from its start on), keyed as put_marked keys
// marks of the combining diacritical marks block, which nearly all accented text uses: with a
// full history nearly every such record is new, and each lookup missed in an index far out of
// the caches. A guess only: a run of such marks after anything else is taken for a letter's.
[[gnu::noinline]] void prefetch_marks_ahead(const ExtrasTable& extras, MarksAhead& state, const char32_t* src,
                                          const char32_t* end) {
  const auto in_block = [](char32_t c) { return c - 0x0300 < 0x0070; };
  const char32_t* at = state.ahead;
  // Whether the code point before `at` is such a mark.
  unsigned carry = state.after_mark;
  if (at <= src) {
    at = src + 1;
    carry = in_block(*src);
  }
  const char32_t* const stop = size_t(end - at) > kMarksAhead ? at + kMarksAhead : end;
  for (; end - at >= 8 && at < stop; at += 8) {
    const unsigned bits = block_mark_bits(at);
    for (unsigned starts = bits & ~(bits << 1 | carry); starts != 0; starts &= starts - 1) {
      const char32_t* const p = at + std::countr_zero(starts);
      // Four marks or more are more than a key holds.
      const size_t left = size_t(end - p);
      const bool m1 = left > 1 && in_block(p[1]), m2 = m1 && left > 2 && in_block(p[2]);
      if (m2 && left > 3 && in_block(p[3])) continue;
      extras.prefetch_marks((uint64_t(p[0]) | (m1 ? uint64_t(p[1]) << 16 : 0)) | (m2 ? uint64_t(p[2]) << 32 : 0));
    }
    carry = bits >> 7;
  }
  state.ahead = at;
  state.after_mark = carry != 0;
}

// Keeps the fetches of prefetch_marks_ahead some clusters ahead of src.
inline void keep_marks_ahead(const ExtrasTable& extras, MarksAhead& state, const char32_t* src, const char32_t* end) {
  if (end - state.ahead >= 8 && state.ahead - src < ptrdiff_t(kMarksAhead / 2)) prefetch_marks_ahead(extras, state, src, end);
}

// On a miss: the record of the whole key, made when the table lacks it as attach_zerowidth makes
// records, unless a sweep is due or no id is free (the caller's slow path then does what the rule
// says): the records of its first marks alone are not made, as no cell would hold them. Cached
// once the table holds it. Else the record of the marks before the first it could not get, with
// their count.
struct MarksRecord {
  uint16_t id;
  uint8_t marks;
};
[[gnu::noinline]] MarksRecord find_marks_record(Grid& g, MarkMemo& memo, uint64_t key) {
  ExtrasTable& extras = g.extras;
  const uint8_t count = uint8_t(ExtrasTable::marks_in(key));
  uint16_t id;
  if (!g.extras_reclaim_due() && extras.has_room()) {
    id = extras.alloc_marks(key);
  } else if ((id = extras.find_marks(key)) == 0) {
    uint8_t found = 0;
    for (uint8_t k = 1; k < count; ++k) {
      const uint16_t to = extras.find_marks(key & ((1ull << (16 * k)) - 1));
      if (to == 0) break;
      id = to;
      found = k;
    }
    return {id, found};
  }
  memo.slots[mark_slot(key)] = key << 16 | id;
  return {id, count};
}

// The marks of `key` (one to three, as a key) on a cell of record `id`, one at a time as the code
// point path takes a letter's marks once find_marks_record could not take them all (with a full
// history, most marked text): with `join_first` as its run loop joins them (a record the table
// holds or can make) up to the first it cannot, and from there on as the per-cell path attaches
// them, which drops a mark whose record a full table lacks and goes on with the next. The same
// calls in the same order keep the table's records, sweeps and drops exactly those paths'. `done`
// stops short at a mark for which the per-cell path sweeps first: only that path does, once the
// cells written are the row's. `last` is the last mark that went on (0: none); `per_cell` whether
// a mark went the per-cell path's way.
struct MarksLeft {
  uint16_t id;
  uint8_t done;
  bool per_cell;
  char32_t last;
};
[[gnu::noinline]] MarksLeft attach_marks_in_order(Grid& g, uint64_t key, uint16_t id, bool join_first) {
  ExtrasTable& extras = g.extras;
  const size_t count = ExtrasTable::marks_in(key);
  char32_t last = 0;
  bool per_cell = false;
  for (size_t k = 0; k < count; ++k) {
    const char32_t m = char32_t(key >> (16 * k) & 0xFFFF);
    uint16_t to = 0;
    const bool joined = join_first;
    if (join_first) {
      to = existing_attach_id(extras, id, m);
      if (to == 0) to = make_attach_id(g, id, m);
      join_first = to != 0;
    }
    if (to == 0) {
      // As attach_cell, whose look at the cache the run loop's has just made.
      per_cell = true;
      if (!joined) to = cached_attach_id(extras, id, m);
      if (to == 0) {
        if (g.extras_reclaim_due()) return {id, uint8_t(k), true, last};
        if ((to = extras.alloc_appended(id, m)) == 0) continue;
        remember_attach(extras, id, m, to);
      }
    }
    id = to;
    last = m;
  }
  return {id, uint8_t(count), per_cell, last};
}

// The previous cell's cluster (base character `base`) goes on with c. True when c was attached.
bool join_cluster(Crosswords& t, char32_t c, uint8_t w, char32_t base) {
  if (c == kVs15 || c == kVs16) {
    // A selector that makes no standard variation sequence with the base is dropped.
    if (!unicode::emoji::vs_is_valid_base(base, c)) return false;
    if (c == kVs15) {
      t.narrow_prev_cell();
    } else {
      t.widen_prev_cell();
    }
  } else if (w != 0) {
    // The cluster goes on with a visible character (ZWJ sequence, flag, Hangul parts).
    t.widen_prev_cell();
  }
  return t.attach_to_prev_cell(c);
}

// Steps 4c-4h of input: a new cell of width 1 or 2 at the cursor, whose pending wrap is done.
void place_cell(Crosswords& t, char32_t c, uint8_t w) {
  Grid& g = t.grid;
  Cursor& cur = g.cursor;
  const size_t cols = g.columns;
  if (w == 2 && cols < 2) {
    c = U' ';
    w = 1;
  }
  if (w == 2 && size_t(cur.point.column) + 1 >= cols) {
    if (!t.has(TerminalMode::LineWrap)) {
      cur.pending_wrap = true;
      return;
    }
    t.write_cell(with_template(g.template_bits(), U' ', Width::LeadingWideSpacer));
    t.wrapline();
  }
  c = map_charset(t, c);
  const Square tmpl = g.template_bits();
  if (w == 2) {
    t.write_cell(with_template(tmpl, c, Width::Wide));
    cur.point.column += 1;
    t.write_cell(with_template(tmpl, U' ', Width::WideSpacer));
  } else {
    t.write_cell(with_template(tmpl, c, Width::Narrow));
  }
  // Set on the row that received the placeholder, also when a wrap came first.
  if (c == kPlaceholder) g[cur.point.line].has_placeholders = true;
  t.damage_cursor_line();
  if (size_t(cur.point.column) + 1 < cols) {
    cur.point.column += 1;
  } else {
    cur.pending_wrap = true;
  }
}

// Insert mode: makes room for `w` cells at the cursor. The cells shifted right keep whole
// double-width characters: a character cut at the cursor, one whose right half would fall off
// the edge and a leading spacer left without its character are blanked first, as for ICH.
void insert_shift(Crosswords& t, size_t w) {
  Grid& g = t.grid;
  const Line line = g.cursor.point.line;
  const size_t col = g.cursor.point.column;
  const size_t cols = g.columns;
  const Square blank{};
  t.split_wide_seam(line, Column(col), blank);
  t.split_wide_seam(line, Column(cols), blank);
  Row& row = g[line];
  Square* cells = row.cells.data();
  if (cells[cols - 1 - w].width() == Width::Wide) {
    for (size_t i = cols - 1 - w; i <= cols - w; ++i) cells[i] = blank.with_wrap(cells[i].is_wrapped());
  }
  row.occupied = uint32_t(cols);
  row.dirty = true;
  std::copy_backward(cells + col, cells + cols - w, cells + cols);
  // The vacated cells are written next; blank them so the write repairs no stale seam.
  std::fill(cells + col, cells + col + w, blank);
}

// Writes text[0..n), every character of width `w` (1 or 2), as new cells at the cursor, as
// write_codepoint_cell would one by one: row by row from the template, falling back to the
// per-cell path where a double-width character would be cut or does not fit.
template <class Char, uint8_t w>
void write_run_of_width(Crosswords& t, const Char* text, size_t n) {
  Grid& g = t.grid;
  Cursor& cur = g.cursor;
  const size_t cols = g.columns;
  const Square tmpl = g.template_bits();
  const bool line_wrap = t.has(TerminalMode::LineWrap);
  size_t i = 0;
  while (i < n) {
    if (cur.pending_wrap) {
      if (!line_wrap) {
        // Without auto-wrap each character lands in the last column (or is dropped).
        for (; i < n; ++i) t.write_codepoint_cell(char32_t(text[i]), w);
        return;
      }
      t.wrapline();
    }
    const size_t col = cur.point.column;
    const size_t room = (cols - col) / w;
    if (room == 0) {
      // A double-width character in the last column: leading spacer and wrap.
      t.write_codepoint_cell(char32_t(text[i++]), w);
      continue;
    }
    const size_t k = std::min(room, n - i);
    const size_t span = k * w;
    Row& row = g.storage.logging_row(cur.point.line);
    Square* cells = row.cells.data() + col;
    // Cells at or past `occupied` hold the fill of the last clear, never a wide character; on
    // fresh output nothing is left to look at.
    const size_t written = row.occupied > col ? std::min<size_t>(row.occupied - col, span) : 0;
    if (written != 0 && cuts_wide(cells, written)) {
      for (size_t j = 0; j < k; ++j) t.write_codepoint_cell(char32_t(text[i + j]), w);
      i += k;
      continue;
    }
    t.clip_atlas_placements(cur.point.line, Column(col), Column(col + span));
    row.log_cells(col, tmpl.style_id());
    const Char* src = text + i;
    if (w == 1) {
      store_narrow(cells, src, k, tmpl.bits);
    } else {
      const Square spacer = with_template(tmpl, U' ', Width::WideSpacer);
      const uint64_t wide = with_template(tmpl, 0, Width::Wide).bits;
      for (size_t j = 0; j < k; ++j) {
        cells[2 * j] = Square(wide | uint64_t(src[j]));
        cells[2 * j + 1] = spacer;
      }
    }
    row.occupied = std::max<uint32_t>(row.occupied, uint32_t(col + span));
    row.dirty = true;
    if (tmpl.style_id() != 0) row.has_styles = true;
    if (tmpl.extras_id() != 0) row.has_extras = true;
    t.damage_cursor_line();
    i += k;
    if (col + span >= cols) {
      cur.point.column = Column(cols - 1);
      cur.pending_wrap = true;
    } else {
      cur.point.column = Column(col + span);
    }
  }
}

// The width is a constant in each copy, so the room on the row costs no division.
template <class Char>
void write_run(Crosswords& t, const Char* text, size_t n, uint8_t w) {
  if (w == 1) {
    write_run_of_width<Char, 1>(t, text, n);
  } else {
    write_run_of_width<Char, 2>(t, text, n);
  }
}

// Consecutive code points of a run that become new cells of one width, written together.
class Segment {
 public:
  Segment(Crosswords& t, std::span<const char32_t> cps) : t_(t), cps_(cps) {}
  void add(size_t i, uint8_t w) { add(i, i + 1, w); }
  // Code points [i, j), all of width w.
  void add(size_t i, size_t j, uint8_t w) {
    if (end_ != i || (end_ > start_ && w != width_)) {
      flush();
      start_ = i;
    }
    width_ = w;
    end_ = j;
  }
  // Writes what was gathered; call before anything else touches the grid.
  void flush() {
    if (end_ > start_) write_run(t_, cps_.data() + start_, end_ - start_, width_);
    start_ = end_;
  }

 private:
  Crosswords& t_;
  std::span<const char32_t> cps_;
  size_t start_ = 0;
  size_t end_ = 0;
  uint8_t width_ = 1;
};

// Without clustering: zero-width code points attach through input, the rest are new cells.
void print_plain(Crosswords& t, std::span<const char32_t> cps) {
  const uint8_t* props = props_table();
  Segment seg(t, cps);
  for (size_t i = 0; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    const uint8_t w = props_of(props, c) & 3;
    if (w == kPropIgnore) continue;
    if (w == 0 || c == kPlaceholder) {
      seg.flush();
      if (w == 0) {
        t.input(c);
      } else {
        t.write_codepoint_cell(c, w);
      }
      continue;
    }
    seg.add(i, w);
  }
  seg.flush();
}

bool is_double_width_part(Square sq) {
  const Width w = sq.width();
  return w == Width::Wide || w == Width::WideSpacer;
}

// How many of the four code points after a letter are marks of the combining diacritical marks
// block (U+0300-U+036F), as in nearly all accented text, from the first on; -1 when fewer than
// four follow. A mark of another block after them ends the letter's marks in put_marked, and its
// caller attaches it, as it does the marks of a letter with four or more.
constexpr char32_t kMarkBlock = 0x0300, kMarkBlockEnd = 0x0370;
constexpr uint64_t kKeyMasks[] = {0, 0xFFFF, 0xFFFF'FFFF, 0xFFFF'FFFF'FFFF};

// Whether the block holds plain marks only. At namespace scope, as kLoneSteps; read before it is
// made, it is false and the per-mark test does it all. The block's props are computed here rather
// than read from props_table(), which would build the whole table at start-up.
bool compute_block_marks_hold() {
  for (char32_t c = kMarkBlock; c < kMarkBlockEnd; ++c) {
    if ((compute_props(c) & kMarkPropsMask) != kMarkProps) return false;
  }
  return true;
}
const bool kBlockMarksHold = compute_block_marks_hold();

inline int block_marks(const char32_t* src, const char32_t* end) {
#if defined(__SSE2__)
  if (end - src < 5 || !kBlockMarksHold) return -1;
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 1));
  // An unsigned compare as a signed one with the top bit flipped.
  const __m128i offset = _mm_sub_epi32(v, _mm_set1_epi32(int(kMarkBlock)));
  const __m128i in = _mm_cmplt_epi32(_mm_xor_si128(offset, _mm_set1_epi32(INT32_MIN)),
                                     _mm_set1_epi32(INT32_MIN + int(kMarkBlockEnd - kMarkBlock)));
  return std::countr_one(unsigned(_mm_movemask_ps(_mm_castsi128_ps(in))));
#else
  (void)src;
  (void)end;
  return -1;
#endif
}

// Where put_marked stopped: `src` at the last code point it took, `out` past the last cell.
struct MarkedRun {
  const char32_t* src;
  Square* out;
  bool marked;  // the last cluster has marks
  bool any;     // some cluster got a record
};

// From a letter (at src, in the cell before out, in a template without extras) on: its marks,
// then clusters of a letter and up to three marks, each a new cell that fits and cuts nothing,
// for as long as the table holds their records or has room for them.
[[gnu::noinline]] MarkedRun put_marked(const char32_t* src, const char32_t* end, Square* out, Square* row_end,
                                       const Square* occupied_end, uint64_t tmpl, const uint8_t* props, Grid& g) {
  MarkMemo& memo = mark_memo(g.extras);
  MarksAhead& ahead = marks_ahead();
  uint64_t cell = out[-1].bits;
  bool marked = false;
  bool any = false;
  for (;;) {
    keep_marks_ahead(g.extras, ahead, src, end);
    // Mark k after the letter as a key part, else 0, read within the run without a branch.
    const size_t left = size_t(end - src) - 1;
    const auto mark = [&](size_t k) -> uint64_t {
      const char32_t m = src[std::min(k, left)];
      const uint64_t is = uint64_t(k <= left) & uint64_t(m < 0x10000) &
                          uint64_t((props[m & 0xFFFF] & kMarkPropsMask) == kMarkProps) & uint64_t((m | 1) != kVs16);
      return m & (0 - is);
    };
    uint64_t key;
    size_t marks;
    if (const int count = block_marks(src, end); count >= 0) {
      if (count == 4) break;  // more than the key holds
      key = (uint64_t(src[1]) | uint64_t(src[2]) << 16 | uint64_t(src[3]) << 32) & kKeyMasks[count];
      marks = size_t(count);
    } else {
      const uint64_t m1 = mark(1);
      const uint64_t m2 = mark(2) & (0 - uint64_t(m1 != 0));
      const uint64_t m3 = mark(3) & (0 - uint64_t(m2 != 0));
      if (m3 != 0 && mark(4) != 0) break;  // more than the key holds
      key = m1 | m2 << 16 | m3 << 32;
      marks = size_t(m1 != 0) + size_t(m2 != 0) + size_t(m3 != 0);
    }
    const uint64_t entry = memo.slots[mark_slot(key)];
    if (entry >> 16 != key && key != 0) [[unlikely]] {
      // The marks the table has or makes records for go on the letter; the caller attaches the rest.
      const MarksRecord r = find_marks_record(g, memo, key);
      if (r.marks != marks) {
        if (r.marks != 0) {
          out[-1] = Square(cell | uint64_t(r.id) << Square::kExtrasShift | Square::kGraphemeBit);
          src += r.marks;
          marked = any = true;
        }
        break;
      }
      out[-1] = Square(cell | uint64_t(r.id) << Square::kExtrasShift | Square::kGraphemeBit);
    } else {
      // A slot of another key answers key 0 with no record too.
      const uint64_t id = entry >> 16 == key ? entry & 0xFFFF : 0;
      out[-1] = Square(cell | id << Square::kExtrasShift | (key != 0 ? Square::kGraphemeBit : 0));
    }
    marked = key != 0;
    any |= marked;
    src += marks;
    if (src + 1 == end) break;
    const char32_t d = src[1];
    if (d >= unicode::kFlatLimit || props[d] != kPlainNarrowProps || out == row_end || out < occupied_end) break;
    cell = tmpl | d;
    *out++ = Square(cell);
    ++src;
    marked = false;
    // A letter with printable ASCII after it has no marks, and what follows is a letter of its
    // own: the words between marked letters go in without a look for marks or at the cache.
    while (src + 1 != end && src[1] - 0x20 < 0x5F && out != row_end) {
      cell = tmpl | src[1];
      *out++ = Square(cell);
      ++src;
    }
  }
  return {src, out, marked, any};
}

// A character of the text print_text takes: its code point and length, or length 0 for a control,
// an ill-formed or cut sequence, a C1 control and anything past the flat tables.
struct Decoded {
  char32_t c;
  uint32_t len;
};

// The code point of a four-byte character F0 9x and two continuation bytes, read little-endian.
inline char32_t four_byte_char(uint32_t v) {
  return char32_t(0x10000 | (v & 0xF00) << 4 | (v >> 10 & 0xFC0) | (v >> 24 & 0x3F));
}

inline Decoded decode_one(const uint8_t* s, const uint8_t* end) {
  const uint8_t b = s[0];
  const size_t left = size_t(end - s);
  if (uint8_t(b - 0x20) < 0x5F) return {b, 1};
  const auto cont = [](uint8_t x) { return uint8_t(x ^ 0x80) < 0x40; };
  if (b >= 0xF0) {
    // Below the flat tables' end, a four-byte character is F0 9x and two continuation bytes: one
    // compare of the four bytes read at once checks the form and the range together (pictographs,
    // tones and flags are most of what comes this way).
    static_assert(unicode::kFlatLimit == 0x20000);
    if (left < 4) return {0, 0};
    uint32_t v;
    std::memcpy(&v, s, 4);
    if (std::endian::native == std::endian::little) {
      if ((v & 0xC0C0F0FFu) != 0x808090F0u) return {0, 0};
      return {four_byte_char(v), 4};
    }
    if (b != 0xF0 || (s[1] & 0xF0) != 0x90 || !cont(s[2]) || !cont(s[3])) return {0, 0};
    return {char32_t(0x10000 | (s[1] & 0x0F) << 12 | (s[2] & 0x3F) << 6 | (s[3] & 0x3F)), 4};
  }
  if (b >= 0xE0) {
    if (left < 3 || !cont(s[1]) || !cont(s[2])) return {0, 0};
    const char32_t c = char32_t(b & 0x0F) << 12 | char32_t(s[1] & 0x3F) << 6 | char32_t(s[2] & 0x3F);
    return c >= 0x800 && c - 0xD800 >= 0x800 ? Decoded{c, 3} : Decoded{0, 0};
  }
  if (b >= 0xC2) {
    if (left < 2 || !cont(s[1])) return {0, 0};
    const char32_t c = char32_t(b & 0x1F) << 6 | char32_t(s[1] & 0x3F);
    return c >= 0xA0 ? Decoded{c, 2} : Decoded{0, 0};
  }
  return {0, 0};
}

// The code point of the combining diacritical mark (U+0300-U+036F) whose two bytes are `v`, read
// little-endian, else 0.
inline uint64_t block_mark_of(uint32_t v) {
  const uint32_t c = (v & 0x1F) << 6 | (v >> 8 & 0x3F);
  return (v & 0xC0FE) == 0x80CC && c - kMarkBlock < kMarkBlockEnd - kMarkBlock ? c : 0;
}

// Up to four such marks from s on, as put_marked keys them: mark k in bits 16k-16k+15, up to the
// first that is not one.
inline uint64_t block_marks_key(const uint8_t* s, const uint8_t* end) {
#if defined(__SSE2__)
  if (end - s >= 8) {
    // The four two-byte characters as 16-bit lanes: each a mark when its lead byte is CC or CD,
    // its second a continuation, and its offset in the block (the lead's low bit and the
    // continuation's payload) below 0x70.
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
    const __m128i form = _mm_and_si128(_mm_xor_si128(v, _mm_set1_epi16(short(0x80CC))), _mm_set1_epi16(short(0xC0FE)));
    const __m128i offset = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, _mm_set1_epi16(1)), 6),
                                        _mm_and_si128(_mm_srli_epi16(v, 8), _mm_set1_epi16(0x3F)));
    const __m128i ok = _mm_and_si128(_mm_cmpeq_epi16(form, _mm_setzero_si128()),
                                     _mm_cmplt_epi16(offset, _mm_set1_epi16(kMarkBlockEnd - kMarkBlock)));
    const unsigned marks = unsigned(std::countr_one(unsigned(_mm_movemask_epi8(ok)) | 0x100u)) / 2;
    const uint64_t key = uint64_t(_mm_cvtsi128_si64(_mm_add_epi16(offset, _mm_set1_epi16(short(kMarkBlock)))));
    return marks == 4 ? key : key & kKeyMasks[marks];
  }
#endif
  uint64_t m[4] = {};
  if (end - s >= 8) {
    uint64_t v;
    std::memcpy(&v, s, 8);
    for (int k = 0; k < 4; ++k) m[k] = block_mark_of(uint32_t(v >> (16 * k)) & 0xFFFF);
  } else {
    for (int k = 0; k < 4 && end - s >= 2 * (k + 1); ++k) m[k] = block_mark_of(uint32_t(s[2 * k] | s[2 * k + 1] << 8));
  }
  m[1] &= 0 - uint64_t(m[0] != 0);
  m[2] &= 0 - uint64_t(m[1] != 0);
  m[3] &= 0 - uint64_t(m[2] != 0);
  return m[0] | m[1] << 16 | m[2] << 32 | m[3] << 48;
}

// Whether printable ASCII are all plain narrow characters of a cluster of their own, as print_text
// writes them. At namespace scope, as kLoneSteps; read before it is made, it is false.
bool compute_ascii_plain() {
  for (char32_t c = 0x20; c < 0x7F; ++c) {
    if (compute_props(c) != kPlainNarrowProps) return false;
  }
  return true;
}
const bool kAsciiPlain = compute_ascii_plain();

// A break machine row in which every class breaks: what nothing before a cell leaves.
constexpr std::array<uint8_t, unicode::grapheme::kClassCount * unicode::grapheme_lut::transition_index(0, 1, 0)>
    kBreaksAll = [] {
      std::array<uint8_t, unicode::grapheme::kClassCount * unicode::grapheme_lut::transition_index(0, 1, 0)> r{};
      r.fill(unicode::grapheme_lut::kBreakBit);
      return r;
    }();

// How long the run of printable ASCII from s (one of them) is.
inline size_t printable_run(const uint8_t* s, const uint8_t* end) {
  size_t k = 0;
#if defined(__SSE2__)
  for (; end - (s + k) >= 16; k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k));
    const __m128i printable = _mm_cmpgt_epi8(_mm_add_epi8(v, _mm_set1_epi8(1)), _mm_set1_epi8(0x20));
    const unsigned bits = unsigned(_mm_movemask_epi8(printable));
    if (bits != 0xFFFF) return k + size_t(std::countr_one(bits));
  }
#endif
  while (s + k != end && uint8_t(s[k] - 0x20) < 0x5F) ++k;
  return k;
}

// How far ahead of the character being written put_text fetches the index slots of letters'
// marks, in bytes: several clusters, as kMarksAhead.
constexpr size_t kTextAhead = 192;

// How far the look-ahead went in the text print_text took last, which the next text goes on
// from when it starts within it: a text ends where put_text leaves the rest to the caller (at a
// run of pictographs or of CJK text, say), and looking at that rest again cost the look-ahead
// half as much again. A guess, as the fetches are: a text elsewhere that starts there goes
// unfetched.
struct TextAhead {
  const uint8_t* from = nullptr;
  const uint8_t* ahead = nullptr;
};

inline TextAhead& text_ahead() {
  thread_local TextAhead state;
  return state;
}

// prefetch_marks_ahead on UTF-8: for kTextAhead bytes from `at`, past the character being written
// at `s`, the index slots of the marks of the block after printable ASCII. Returns how far it
// looked. Opaque to the caller's optimiser, which takes fetches for no effect and drops the call.
[[gnu::noipa]] const uint8_t* prefetch_text_marks(const ExtrasTable& extras, const MarkMemo& memo, const uint8_t* s,
                                                  const uint8_t* at, const uint8_t* end) {
  const uint8_t* const stop = size_t(end - at) > kTextAhead ? at + kTextAhead : end;
  // Whatever the key (none, or more marks than a key holds, both rare), the slot fetched is in
  // bounds: no branch on it.
  const auto fetch = [&](const uint8_t* q) {
    const uint64_t key = block_marks_key(q, end);
    extras.prefetch_marks(key);
    // The memo is larger than a core's L1, and the print asks it first.
    __builtin_prefetch(&memo.slots[mark_slot(key)]);
  };
  const uint8_t* q = at == s ? at + 1 : at;
#if defined(__SSE2__)
  // The lead bytes of the block's marks whose byte before is printable, as bits.
  const auto leads = [](const uint8_t* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1));
    const __m128i lead = _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(char(0xFE))), _mm_set1_epi8(char(0xCC)));
    const __m128i printable = _mm_cmpgt_epi8(_mm_add_epi8(before, _mm_set1_epi8(1)), _mm_set1_epi8(0x20));
    return uint64_t(unsigned(_mm_movemask_epi8(_mm_and_si128(lead, printable))));
  };
  const auto leads64 = [&](const uint8_t* p) {
    return leads(p) | leads(p + 16) << 16 | leads(p + 32) << 32 | leads(p + 48) << 48;
  };
  // 64 bytes a step: whether 16 bytes hold a letter's marks is a coin toss in marked text, and
  // a branch on it per 16 bytes mispredicted every other time.
  for (; stop - q >= 64; q += 64) {
    for (uint64_t bits = leads64(q); bits != 0; bits &= bits - 1) fetch(q + std::countr_zero(bits));
  }
  // The rest, at the end of every text, as the step of 64 bytes that ends at stop, less what was
  // looked at: 16 bytes and then one at a time cost more than all the steps before.
  if (q != stop && stop - s > 64) {
    const uint8_t* const w = stop - 64;
    for (uint64_t bits = leads64(w) & ~0ull << (q - w); bits != 0; bits &= bits - 1) fetch(w + std::countr_zero(bits));
    return stop;
  }
  for (; stop - q >= 16; q += 16) {
    for (uint64_t bits = leads(q); bits != 0; bits &= bits - 1) fetch(q + std::countr_zero(bits));
  }
#endif
  for (; q < stop; ++q) {
    if ((q[0] & 0xFE) == 0xCC && uint8_t(q[-1] - 0x20) < 0x5F) fetch(q);
  }
  return q;
}

// New cells written straight into the cursor's row, the row's bookkeeping done once when the
// row is closed. It takes only cells that fit and cut no double-width character, where the
// result is plainly what place_cell gives; a join to the cell it wrote last changes that cell
// in place. Everything else is left to the caller's per-cell path, after close().
class RowWriter {
 public:
  explicit RowWriter(Crosswords& t) : t_(t), g_(t.grid), cols_(t.grid.columns) {}

  // Stores c (width w, 1 or 2) as a new cell; false when the per-cell path must do it.
  bool put(char32_t c, uint8_t w) {
    if (row_ == nullptr || col_ == cols_) reopen();
    if (col_ + w > cols_) {
      // A double-width character at the last column leaves a leading spacer there and goes to
      // the next row, as place_cell does (the caller prints only with auto-wrap on).
      if (w != 2 || (col_ < occupied_ && is_double_width_part(cells_[col_]))) return false;
      cells_[col_] = with_template(tmpl_, U' ', Width::LeadingWideSpacer);
      col_ = cols_;
      reopen();
    }
    if (col_ < occupied_ && cuts(cells_, col_, w, occupied_)) return false;
    last_ = col_;
    if (w == 1) {
      cells_[col_] = with_template(tmpl_, c, Width::Narrow);
    } else {
      cells_[col_] = with_template(tmpl_, c, Width::Wide);
      cells_[col_ + 1] = with_template(tmpl_, U' ', Width::WideSpacer);
    }
    col_ += w;
    return true;
  }

  // Takes code points from text[0] on for as long as each is plainly a new cell of width 1 or 2
  // that fits on the row, or a join to the cell written last whose record the extras table
  // already holds (what join_cluster does, in place); returns how many. `prev` and `state`
  // follow the break machine as the caller's loop does. Everything else is the caller's.
  // Kept out of line: inlined into the caller its loop runs short of registers.
  [[gnu::noinline]] size_t put_run(const char32_t* text, size_t n, const uint8_t* props, const uint8_t* trans,
                                   uint8_t& prev_io, uint8_t& state_io) {
    using unicode::grapheme_lut::kBreakBit;
    using unicode::grapheme_lut::kStateMask;
    using unicode::grapheme_lut::transition_index;
    if (row_ == nullptr) return 0;
    // Locals, as the stores could alias the members; pointers rather than columns, so that the
    // loop's values fit in registers.
    Square* const cells = cells_;
    Square* const row_end = cells + cols_;
    Square* const occupied_end = cells + occupied_;  // past it no cell is wide
    const uint64_t tmpl = tmpl_.bits;
    const uint64_t spacer = with_template(tmpl_, U' ', Width::WideSpacer).bits;
    ExtrasTable& extras = g_.extras;
    Square* out = cells + col_;
    Square* last = last_ == kNone ? nullptr : cells + last_;
    // The machine's row for the previous cell's cluster: its transitions by class at steps of
    // kClassStride.
    constexpr size_t kClassStride = transition_index(0, 1, 0);
    const uint16_t* const starts = start_rows();
    const uint8_t* row = trans + transition_index(prev_io, 0, state_io);
    const char32_t* src = text;
    const char32_t* const end = text + n;
    const MarkedRows& marked = marked_rows();
    // Goes on after a letter and its marks, written a cluster at a time.
    const auto resume_after = [&](const MarkedRun& r) {
      src = r.src;
      out = r.out;
      last = out - 1;
      if (r.marked) row = trans + marked.after[props[*src] >> 2];
      has_extras_ = has_extras_ || r.any;
    };
    // A cluster of two that the cache knows (an emoji and its tone, a flag) goes in at once, as
    // the join path below would do it, after the cell of src[0] (width w, the last written, in the
    // state a lone cluster leaves, on fresh cells): for such text that path's set-up and the
    // loop's head cost more than the cells. A ZWJ sequence, a selector, a mark or a miss is left
    // to that path. True when src[1] was taken.
    const auto take_pair = [&](size_t w, uint8_t after) {
      // Marks and selectors, the joins that most text has, are told apart first.
      if ((after & kMarkPropsMask) == kMarkProps) return false;
      const char32_t d = src[1];
      const uint8_t join = row[(after >> 2) * kClassStride];
      if ((join & kBreakBit) != 0 || d < kFirstClusteredCodepoint || (after & 3) == kPropIgnore || (d | 1) == kVs16 ||
          d == kZwj || (src + 2 != end && src[2] == kZwj) || (tmpl & Square::kExtrasMask) != 0) {
        return false;
      }
      const size_t widen = size_t((after & 3) != 0) & size_t(w == 1);
      if (widen != 0 && out == row_end) return false;
      const uint16_t id = cached_cluster_id(extras, d);
      if (id == 0) return false;
      join_in_place(out, last, id, widen, spacer);
      has_extras_ = true;
      row = trans + transition_index(after >> 2, 0, join & kStateMask);
      ++src;
      return true;
    };
    for (; src != end; ++src) {
      const char32_t c = *src;
      if (c >= unicode::kFlatLimit) break;
      const uint8_t p = props[c];
      const size_t w = p & 3;
      if (w == kPropIgnore) break;
      const uint8_t cls = p >> 2;
      const uint8_t next = row[cls * kClassStride];
      if ((next & kBreakBit) != 0 || c < kFirstClusteredCodepoint) {
        // A new cell; one that is dropped or does not fit is the caller's.
        if (w == 0 || size_t(row_end - out) < w || (out < occupied_end && cuts(out, w, occupied_end))) break;
        const uint64_t bits = tmpl | uint64_t(w - 1) << Square::kWidthShift;
        // The spacer goes into the second cell of a double-width character, else into the one
        // that the character then takes: text that mixes the widths mispredicted a branch on it.
        out[w - 1] = Square(spacer);
        out[0] = Square(bits | c);
        last = out;
        out += w;
        row = trans + starts[cls];
        if (p == kPlainNarrowProps && src + 1 != end && src[1] < 0x10000 &&
            (props[src[1]] & kMarkPropsMask) == kMarkProps && (tmpl & Square::kExtrasMask) == 0 && marked.ok) {
          resume_after(put_marked(src, end, out, row_end, occupied_end, tmpl, props, g_));
          continue;
        }
        // What follows as clusters alone (ideographs, letters, most pictographs) is new cells, each
        // in the state a lone cluster leaves: the class against the one before, the width and the
        // room are all that is checked. A run with the same props (ideographs, letters) goes first
        // with only the room checked.
        if (out < occupied_end || src + 1 == end || src[1] >= unicode::kFlatLimit) continue;
        const uint8_t* step = kLoneSteps.data() + p * kLoneStride;
        const uint8_t after = props[src[1]];
        if (step[after] == 0) {
          take_pair(w, after);
          continue;
        }
        const char32_t* more = src + 1;
        if (after == p) {
          const char32_t* const stop = more + std::min<size_t>(size_t(end - more), size_t(row_end - out) >> (w - 1));
          Square* o = out;
          if (w == 2) {
            for (; more != stop && *more < unicode::kFlatLimit && props[*more] == p; ++more, o += 2) {
              o[0] = Square(bits | *more);
              o[1] = Square(spacer);
            }
          } else {
            for (; more != stop && *more < unicode::kFlatLimit && props[*more] == p; ++more) *o++ = Square(bits | *more);
          }
          if (o != out) {
            out = o;
            last = o - w;
          }
        }
        for (; more != end; ++more) {
          const char32_t d = *more;
          if (d >= unicode::kFlatLimit) break;
          const uint8_t q = props[d];
          const size_t wq = step[q];
          if (wq == 0 || out + wq > row_end) break;
          out[0] = Square(tmpl | uint64_t(wq - 1) << Square::kWidthShift | d);
          if (wq == 2) out[1] = Square(spacer);
          last = out;
          out += wq;
          step = kLoneSteps.data() + q * kLoneStride;
        }
        src = more - 1;
        row = trans + starts[size_t(step - kLoneSteps.data()) / kLoneStride >> 2];
        continue;
      }
      if (last == nullptr || c == kVs15) break;
      // Inline, as a call here costs the loop's values their registers; a base past the bit
      // table is the caller's.
      Square cell = *last;
      // Marks on a letter that the loops above wrote without looking past it go a cluster at a
      // time too: one at a time, each left the records of the first marks behind.
      if ((p & kMarkPropsMask) == kMarkProps && c < 0x10000 && last + 1 == out && src != text &&
          cell.bits == (tmpl | src[-1]) && props[src[-1]] == kPlainNarrowProps && (tmpl & Square::kExtrasMask) == 0 &&
          marked.ok) {
        const MarkedRun r = put_marked(src - 1, end, out, row_end, occupied_end, tmpl, props, g_);
        if (r.src != src - 1) {
          resume_after(r);
          continue;
        }
      }
      if ((p & kMarkPropsMask) != kMarkProps && (cell.bits & Square::kExtrasMask) == 0 && c != kVs16) {
        // The cluster's first join, and up to kClusterJoins - 1 after it, go in at once. A
        // selector stops the gathering, as does what stops the loop; a join that widens
        // without room leaves it all to the loop. Marks are left to it too: on letters they
        // are mostly new records, which would crowd the cache out.
        uint64_t key = c;
        size_t widening = size_t(w != 0);
        const uint8_t* r = trans + transition_index(cls, 0, next & kStateMask);
        size_t joins = 1;
        for (; joins < kClusterJoins && src + joins != end; ++joins) {
          const char32_t d = src[joins];
          // Past a tone or a flag's second half the cluster mostly ends: only a ZWJ sequence
          // is looked at further.
          if (d != kZwj && src[joins - 1] != kZwj) break;
          if (d - kFirstClusteredCodepoint >= unicode::kFlatLimit - kFirstClusteredCodepoint || (d | 1) == kVs16) break;
          const uint8_t q = props[d];
          const uint8_t step = r[(q >> 2) * kClassStride];
          if ((q & 3) == kPropIgnore || (step & kBreakBit) != 0) break;
          widening |= size_t((q & 3) != 0);
          key |= uint64_t(d) << (17 * joins);
          r = trans + transition_index(q >> 2, 0, step & kStateMask);
        }
        if (place_cached_cluster(out, last, cell, key, widening, row_end, occupied_end, spacer)) {
          has_extras_ = true;
          row = r;
          src += joins - 1;
          continue;
        }
      }
      if (!join_last(out, last, cell, c, w, row_end, occupied_end, spacer)) break;
      has_extras_ = true;
      row = trans + transition_index(cls, 0, next & kStateMask);
    }
    col_ = size_t(out - cells);
    last_ = last == nullptr ? kNone : size_t(last - cells);
    const size_t at = size_t(row - trans);
    prev_io = uint8_t(at / transition_index(1, 0, 0));
    state_io = uint8_t(at % transition_index(1, 0, 0));
    return size_t(src - text);
  }

  // The whole cluster `key` read ahead of the cell at `last` put there from the cluster cache, as
  // put_run and put_text take it; false when its record is not there or it cannot widen in place.
  [[gnu::always_inline]] bool place_cached_cluster(Square*& out, Square* last, Square cell, uint64_t key, size_t widening,
                                                   const Square* row_end, const Square* occupied_end, uint64_t spacer) {
    const size_t widen = widening & size_t(cell.width() == Width::Narrow);
    if (widen != 0 && (out == row_end || (out < occupied_end && is_double_width_part(*out)))) return false;
    uint16_t to = cached_cluster_id(g_.extras, key);
    if (to == 0) to = find_cluster_record(g_, cluster_memo(), key);
    if (to == 0) return false;
    join_in_place(out, last, to, widen, spacer);
    return true;
  }

  // One join of c (of width w) to the cell at `last`, as put_run and put_text take it; false when
  // it is the per-cell path's (VS16 on a base it leaves alone, no room to widen, no free record).
  [[gnu::always_inline]] bool join_last(Square*& out, Square* last, Square cell, char32_t c, size_t w,
                                        const Square* row_end, const Square* occupied_end, uint64_t spacer) {
    if (c == kVs16) {
      const char32_t base = cell.codepoint();
      if (base >= unicode::emoji::kVs16BitLimit || (unicode::emoji::kVs16BaseBits[base >> 6] >> (base & 63) & 1) == 0) {
        return false;
      }
    }
    // Widening in place needs the next column, free of double-width characters; at the edge
    // the character moves to the next row.
    // Which joins widen (a flag's second half) and which do not (marks, tones, the parts of a
    // ZWJ sequence) follows the text: no branch on it below.
    const size_t widen = size_t((c == kVs16) | (w != 0)) & size_t(cell.width() == Width::Narrow);
    if ((out == row_end || (out < occupied_end && is_double_width_part(*out))) && widen != 0) return false;
    uint16_t to = existing_attach_id(g_.extras, cell.extras_id(), c);
    if (to == 0 && (to = make_attach_id(g_, cell.extras_id(), c)) == 0) return false;
    join_in_place(out, last, to, widen, spacer);
    return true;
  }

  // Why put_text stopped.
  enum class TextStop : uint8_t {
    kOther,     // at what it does not take, or at the end
    kRowFull,   // at a new cell that goes on the next row
    kWideEdge,  // at a double-width character that finds one column left on fresh cells
    kPastRoom,  // at a letter's marks whose record the extras table neither holds nor can make
    kJoinAtEdge,  // at a join that widens the row's last cell, which then moves to the next row
  };

  // put_run on UTF-8, decoding as it writes: from s on, characters that are plainly new cells on
  // the row, letters with up to three marks of the combining diacritical marks block a cluster at
  // a time, and joins whose records the table holds or makes, as put_run takes them. `row_io` is
  // the break machine's row for the last cell's cluster, null when not known (then only a
  // character below U+0100, which breaks before it, goes in). Advances s_io past what it took.
  // Only for a writer whose row is open, in a template the caller checked (see print_text).
  [[gnu::noinline]] TextStop put_text(const uint8_t*& s_io, const uint8_t* end, const uint8_t* props,
                                      const uint8_t* trans, const uint8_t*& row_io) {
    using unicode::grapheme_lut::kBreakBit;
    using unicode::grapheme_lut::kStateMask;
    using unicode::grapheme_lut::transition_index;
    constexpr size_t kClassStride = transition_index(0, 1, 0);
    Square* const cells = cells_;
    Square* const row_end = cells + cols_;
    Square* const occupied_end = cells + occupied_;
    const uint64_t tmpl = tmpl_.bits;
    const uint64_t spacer = with_template(tmpl_, U' ', Width::WideSpacer).bits;
    const bool plain_tmpl = (tmpl & Square::kExtrasMask) == 0;
    ExtrasTable& extras = g_.extras;
    const MarkedRows& marked = marked_rows();
    const uint16_t* const starts = start_rows();
    const uint8_t* const lone_ascii = trans + starts[kPlainNarrowProps >> 2];
    Square* out = cells + col_;
    Square* last = last_ == kNone ? nullptr : cells + last_;
    const uint8_t* row = row_io;
    const uint8_t* s = s_io;
    TextStop stop = TextStop::kOther;
    // Nothing here frees an id: the epoch holds throughout.
    MarkMemo& memo = mark_memo(extras);
    // The slots of the marks ahead are fetched again once s is past `refetch`: never when the
    // index is small or the text was looked at to its end, so that the test is one compare.
    const uint8_t* ahead = std::max(ahead_, s);
    uintptr_t refetch = extras.marks_index_cold() && ahead != end ? uintptr_t(ahead) - kTextAhead / 2 : UINTPTR_MAX;
    const auto keep_ahead = [&] {
      if (uintptr_t(s) <= refetch) return;
      ahead = prefetch_text_marks(extras, memo, s, std::max(ahead, s), end);
      refetch = ahead != end ? uintptr_t(ahead) - kTextAhead / 2 : UINTPTR_MAX;
    };
    const uint8_t* lone_pictograph = nullptr;  // past a four-byte character just written as a new cell
    bool joined = false;                       // has_extras_, kept in a register
    // The marks from s on go on the letter in *last, a cluster at a time as put_marked does: 1
    // when they went on, 0 when none are there or more than a key holds, -1 when only some went on
    // (the table neither holds nor can make the record of all).
    const auto take_marks = [&]() -> int {
      const uint64_t key = block_marks_key(s, end);
      if (key == 0 || key >> 48 != 0) return 0;
      const size_t marks = ExtrasTable::marks_in(key);
      const uint64_t entry = memo.slots[mark_slot(key)];
      uint16_t id = uint16_t(entry);
      size_t took = marks;
      if (entry >> 16 != key) [[unlikely]] {
        const MarksRecord r = find_marks_record(g_, memo, key);
        id = r.id;
        took = r.marks;
      }
      if (took != 0) {
        *last = Square(last->bits | uint64_t(id) << Square::kExtrasShift | Square::kGraphemeBit);
        joined = true;
        row = trans + marked.after[props[key >> (16 * (took - 1)) & 0xFFFF] >> 2];
        s += 2 * took;
      }
      return took == marks ? 1 : -1;
    };
    while (s != end) {
      keep_ahead();
      // Printable ASCII: a run of new cells, as many as the row has room for.
      if (uint8_t(*s - 0x20) < 0x5F) {
        const size_t room = size_t(row_end - out);
        // A letter alone before its marks needs no look for a run.
        size_t k = 1;
        if (s + 1 != end && uint8_t(s[1] - 0x20) < 0x5F) k = printable_run(s, end);
        k = std::min(k, room);
        if (k == 0) {
          stop = TextStop::kRowFull;
          break;
        }
        if (out < occupied_end && cuts_wide(out, std::min(k, size_t(occupied_end - out)))) break;
        store_narrow(out, s, k, tmpl);
        out += k;
        last = out - 1;
        s += k;
        row = lone_ascii;
        // The letter's marks, then the letters and their marks after it, a cluster at a time as
        // put_marked takes them: how many marks a letter has, none included, costs no branch.
        if (s != end && (*s & 0xFE) == 0xCC && plain_tmpl) {
          bool partial = false;
          for (;;) {
            const uint64_t key = block_marks_key(s, end);
            if (key >> 48 != 0) break;  // more than a key holds: the join path takes them
            const size_t marks = size_t(key != 0) + size_t(key >> 16 != 0) + size_t(key >> 32 != 0);
            const uint64_t entry = memo.slots[mark_slot(key)];
            uint64_t id = entry >> 16 == key ? entry & 0xFFFF : 0;
            size_t took = marks;
            if (entry >> 16 != key && key != 0) [[unlikely]] {
              const MarksRecord r = find_marks_record(g_, memo, key);
              id = r.id;
              took = r.marks;
              partial = took != marks;
            }
            *last = Square(last->bits | id << Square::kExtrasShift | (took != 0 ? Square::kGraphemeBit : 0));
            joined |= took != 0;
            row = took != 0 ? trans + marked.after[props[key >> (16 * (took - 1)) & 0xFFFF] >> 2] : lone_ascii;
            s += 2 * took;
            if (partial || s == end || uint8_t(*s - 0x20) >= 0x5F || out == row_end || out < occupied_end) break;
            keep_ahead();
            // Letters with printable ASCII after them have no marks. Between marked letters
            // mostly one or two go in; a longer run (a word) goes in as the runs above.
            size_t k = 1;
            if (s + 2 < end && uint8_t(s[1] - 0x20) < 0x5F) {
              k = std::min(uint8_t(s[2] - 0x20) < 0x5F ? printable_run(s, end) : 2, size_t(row_end - out));
            }
            if (k < 4) {
              for (size_t j = 0; j < k; ++j) out[j] = Square(tmpl | s[j]);
            } else {
              store_narrow(out, s, k, tmpl);
            }
            out += k;
            s += k;
            last = out - 1;
            row = lone_ascii;
          }
          if (partial) {
            stop = TextStop::kPastRoom;
            break;
          }
        }
        continue;
      }
      const Decoded d = decode_one(s, end);
      if (d.len == 0) break;
      const char32_t c = d.c;
      const uint8_t p = props[c];
      const size_t w = p & 3;
      if (w == kPropIgnore || row == nullptr) break;
      const uint8_t cls = p >> 2;
      const uint8_t next = row[cls * kClassStride];
      if ((next & kBreakBit) != 0 || c < kFirstClusteredCodepoint) {
        // A new cell; one that is dropped or does not fit is the caller's.
        if (w == 0) break;
        if (size_t(row_end - out) < w) {
          stop = out == row_end ? TextStop::kRowFull : out < occupied_end ? TextStop::kOther : TextStop::kWideEdge;
          break;
        }
        if (out < occupied_end && cuts(out, w, occupied_end)) break;
        // Runs of three-byte characters (CJK text) and of four-byte clusters alone (pictographs)
        // go faster through the decoder's runs and put_run's.
        if ((d.len == 3 && s + 3 != end && (s[3] & 0xF0) == 0xE0) || (d.len == 4 && s == lone_pictograph)) break;
        out[w - 1] = Square(spacer);
        out[0] = Square(tmpl | uint64_t(w - 1) << Square::kWidthShift | c);
        last = out;
        out += w;
        row = trans + starts[cls];
        s += d.len;
        if (d.len == 4) {
          lone_pictograph = s;
          // A four-byte join alone after it (an emoji's tone, a flag's second half) whose record
          // the cluster cache holds goes on as the join path below puts it, without the loop's
          // head and the tests for the joins that most text has. One load reads the join (F0 9x
          // and two continuation bytes, as decode_one takes it) and the three bytes after it: a
          // ZWJ there (E2 80 8D) makes a longer cluster, which the join path gathers.
          uint64_t x;
          if (end - s >= 8 && plain_tmpl && std::endian::native == std::endian::little &&
              (std::memcpy(&x, s, 8), (x & 0xC0C0F0FFu) == 0x808090F0u && (x >> 32 & 0xFFFFFF) != 0x8D80E2)) {
            const char32_t join = four_byte_char(uint32_t(x));
            const uint8_t pe = props[join];
            const uint8_t step = row[(pe >> 2) * kClassStride];
            const size_t widen = size_t((pe & 3) != 0) & size_t(w == 1);
            if ((pe & 3) != kPropIgnore && (step & kBreakBit) == 0 && (pe & kMarkPropsMask) != kMarkProps &&
                (widen == 0 || (out != row_end && !(out < occupied_end && is_double_width_part(*out))))) {
              if (const uint16_t id = cached_cluster_id(extras, join)) {
                join_in_place(out, last, id, widen, spacer);
                joined = true;
                row = trans + transition_index(pe >> 2, 0, step & kStateMask);
                s += 4;
              }
            }
          }
        }
        continue;
      }
      if (last == nullptr || c == kVs15) break;
      Square cell = *last;
      // Marks on a letter with none yet.
      if ((*s & 0xFE) == 0xCC && plain_tmpl && last + 1 == out && cell.bits == (tmpl | cell.codepoint()) &&
          cell.codepoint() < 0x80) {
        const int took = take_marks();
        if (took < 0) {
          stop = TextStop::kPastRoom;
          break;
        }
        if (took > 0) continue;
      }
      const uint8_t* after = s + d.len;
      if ((p & kMarkPropsMask) != kMarkProps && (cell.bits & Square::kExtrasMask) == 0 && c != kVs16) {
        // The cluster's first join and up to kClusterJoins - 1 after it at once, as put_run
        // takes them.
        uint64_t key = c;
        size_t widening = size_t(w != 0);
        const uint8_t* r = trans + transition_index(cls, 0, next & kStateMask);
        const uint8_t* q = after;
        char32_t before = c;
        for (size_t joins = 1; joins < kClusterJoins && q != end; ++joins) {
          // Past anything but a ZWJ only a ZWJ (E2 80 8D) goes on: after a tone or a flag's
          // second half the next character is seldom one, and is decoded next anyway.
          if (before != kZwj && (end - q < 3 || q[0] != 0xE2 || q[1] != 0x80 || q[2] != 0x8D)) break;
          const Decoded e = decode_one(q, end);
          const char32_t dc = e.c;
          if (e.len == 0 || (dc != kZwj && before != kZwj)) break;
          if (dc < kFirstClusteredCodepoint || (dc | 1) == kVs16) break;
          const uint8_t pq = props[dc];
          const uint8_t step = r[(pq >> 2) * kClassStride];
          if ((pq & 3) == kPropIgnore || (step & kBreakBit) != 0) break;
          widening |= size_t((pq & 3) != 0);
          key |= uint64_t(dc) << (17 * joins);
          r = trans + transition_index(pq >> 2, 0, step & kStateMask);
          before = dc;
          q += e.len;
        }
        if (place_cached_cluster(out, last, cell, key, widening, row_end, occupied_end, spacer)) {
          joined = true;
          row = r;
          s = q;
          continue;
        }
      }
      if (!join_last(out, last, cell, c, w, row_end, occupied_end, spacer)) {
        if (w != 0 && c != kVs16 && out == row_end && last + 1 == out) stop = TextStop::kJoinAtEdge;
        break;
      }
      joined = true;
      row = trans + transition_index(cls, 0, next & kStateMask);
      s = after;
    }
    col_ = size_t(out - cells);
    last_ = last == nullptr ? kNone : size_t(last - cells);
    ahead_ = ahead;
    has_extras_ = has_extras_ || joined;
    row_io = row;
    s_io = s;
    return stop;
  }

  // Where put_text stopped at kPastRoom (s at the marks it left on the letter in last_), or at the
  // start of a row after it did so in this text: what the code point path, which took all text
  // from there on until now, does. The letter's marks, and each letter that path writes alone
  // (after one whose marks went its per-cell way, and the first of a row) with its marks, go on
  // one at a time. True when put_text goes on from s (the break machine's row in row_io); false
  // when the rest is that path's, which a letter after such marks, written alone, would start
  // with anyway.
  [[gnu::noinline]] bool take_past_room(const uint8_t*& s, const uint8_t* end, bool row_start, const uint8_t* props,
                                        const uint8_t* trans, const uint8_t*& row_io) {
    const MarkedRows& marked = marked_rows();
    const uint64_t tmpl = tmpl_.bits;
    bool per_cell = true;
    const auto attach = [&](uint64_t key, bool join_first) {
      Square& cell = cells_[last_];
      const MarksLeft taken = attach_marks_in_order(g_, key, cell.extras_id(), join_first);
      if (taken.last != 0) {
        cell = cell.with_extras_id(taken.id).with_grapheme_mark(true);
        has_extras_ = true;
        row_io = trans + marked.after[props[taken.last] >> 2];
      }
      s += 2 * size_t(taken.done);
      per_cell = taken.per_cell;
      const size_t count = ExtrasTable::marks_in(key);
      if (taken.done == count) return true;
      // A sweep is due: the per-cell path makes it, on the row as the cells written so far leave
      // it, and attaches the rest of the marks.
      close();
      for (size_t k = taken.done; k < count; ++k) t_.attach_to_prev_cell(char32_t(key >> (16 * k) & 0xFFFF));
      s += 2 * (count - taken.done);
      if (g_.cursor.pending_wrap) return false;
      reopen();
      return true;
    };
    if (!row_start) {
      // The first such letter of a text sends the code point path the per-cell way at once, the
      // later ones through its run loop first.
      const bool join_first = past_room_;
      past_room_ = true;
      const uint64_t key = block_marks_key(s, end);
      if (key == 0 || key >> 48 != 0 || last_ == kNone || !attach(key, join_first)) return false;
    }
    while (per_cell) {
      if (s == end) return false;
      if (uint8_t(*s - 0x20) >= 0x5F) return row_start && new_pictograph(s, end, props, row_io);
      const uint64_t key = block_marks_key(s + 1, end);
      if (key == 0 || key >> 48 != 0) return true;
      if (col_ == cols_ || col_ < occupied_) return false;
      cells_[col_] = Square(tmpl | *s);
      last_ = col_++;
      ++s;
      row_io = trans + start_rows()[kPlainNarrowProps >> 2];
      if (!attach(key, true)) return false;
    }
    return true;
  }

  bool past_room() const { return past_room_; }

  // Whether s is at a four-byte character (a pictograph, mostly) that starts a cluster after the
  // one of row_io, a new cell of the row's fresh part: the code point path writes it alone and its
  // joins as put_text does, which takes it. A letter is take_past_room's: its marks differ.
  bool new_pictograph(const uint8_t* s, const uint8_t* end, const uint8_t* props, const uint8_t* row_io) const {
    using unicode::grapheme_lut::kBreakBit;
    const Decoded d = decode_one(s, end);
    if (d.len != 4 || row_io == nullptr) return false;
    const uint8_t p = props[d.c];
    const size_t w = p & 3;
    if (w == 0 || w == kPropIgnore || col_ < occupied_ || col_ + w > cols_) return false;
    return (row_io[(p >> 2) * unicode::grapheme_lut::transition_index(0, 1, 0)] & kBreakBit) != 0;
  }

  // From the cursor on, text goes in the code point path's order, as after join_at_edge: that
  // path has taken what came before in this text. True when put_text goes on from s, at printable
  // ASCII; the row is opened for it.
  bool go_on_as_code_points(const uint8_t*& s, const uint8_t* end, const uint8_t* props, const uint8_t* trans,
                            const uint8_t*& row_io) {
    past_room_ = true;
    reopen();
    row_io = kBreaksAll.data();
    return take_past_room(s, end, true, props, trans, row_io);
  }

  // Where put_text stopped at kJoinAtEdge (s at the join): the per-cell path moves the cell to the
  // next row, widened, and joins it, as the code point path does. That path then took the rest of
  // the text, and put_text goes on in its order (take_past_room). True when put_text goes on from
  // s. A flag whose first half fell in the last column sent a tenth of mixed text that way.
  [[gnu::noinline]] bool join_at_edge(const uint8_t*& s, const uint8_t* end, const uint8_t* props, const uint8_t* trans,
                                      const uint8_t*& row_io) {
    using unicode::grapheme_lut::kStateMask;
    using unicode::grapheme_lut::transition_index;
    const Decoded d = decode_one(s, end);
    close();
    const uint8_t cls = props[d.c] >> 2;
    const uint8_t next = row_io[cls * transition_index(0, 1, 0)];
    join_cluster(t_, d.c, props[d.c] & 3, g_.cell(*t_.prev_cell()).codepoint());
    row_io = trans + transition_index(cls, 0, next & kStateMask);
    s += d.len;
    past_room_ = true;
    if (g_.cursor.pending_wrap) return false;
    reopen();
    // put_text goes on only from a letter, which sets the break machine's row anew.
    return take_past_room(s, end, true, props, trans, row_io);
  }

  // Opens the cursor's row, after the wrap a full row leaves pending; at a double-width character
  // that found one column left, a leading spacer goes there first, as put does it.
  void next_row(bool leading_spacer) {
    if (leading_spacer) {
      cells_[col_] = with_template(tmpl_, U' ', Width::LeadingWideSpacer);
      col_ = cols_;
    }
    reopen();
  }

  // Opens the cursor's row, without a pending wrap, for put_text: the break machine's row for
  // what comes before the cursor. At the row's start nothing does, and anything breaks; a cell
  // before it that holds printable ASCII alone in the template's style is a cluster of its own, and
  // is taken as the last written. Null for anything else.
  const uint8_t* open_for_text(const uint8_t* trans) {
    reopen();
    if (col_ == 0) return kBreaksAll.data();
    const Square prev = cells_[col_ - 1];
    if (prev.bits != (tmpl_.bits | prev.codepoint()) || prev.codepoint() - 0x20 >= 0x5F) return nullptr;
    last_ = col_ - 1;
    return trans + start_rows()[kPlainNarrowProps >> 2];
  }

  // How far put_text has fetched marks records' slots ahead in the text.
  const uint8_t* ahead() const { return ahead_; }
  void set_ahead(const uint8_t* ahead) { ahead_ = ahead; }

  // Hands the cursor and the row back in the state the per-cell path leaves them.
  void close() {
    if (row_ == nullptr) return;
    // Joins alone may have gone to the cell before start_ (open_for_text).
    if (col_ > start_ || has_extras_) {
      if (col_ > start_) t_.clip_atlas_placements(line_, Column(start_), Column(col_));
      row_->occupied = std::max<uint32_t>(row_->occupied, uint32_t(col_));
      row_->dirty = true;
      if (tmpl_.style_id() != 0) row_->has_styles = true;
      if (has_extras_ || tmpl_.extras_id() != 0) row_->has_extras = true;
      t_.damage.damage_line(size_t(line_));
      Cursor& cur = g_.cursor;
      if (col_ == cols_) {
        cur.point.column = Column(cols_ - 1);
        cur.pending_wrap = true;
      } else {
        cur.point.column = Column(col_);
      }
    }
    row_ = nullptr;
    last_ = kNone;
  }

 private:
  static constexpr size_t kNone = ~size_t{0};

  // Starts on the cursor's row, after the wrap a full row leaves pending.
  void reopen() {
    close();
    Cursor& cur = g_.cursor;
    if (cur.pending_wrap) t_.wrapline();
    // Only once a cell is written: interning the cursor's style is a change of its own.
    tmpl_ = g_.template_bits();
    line_ = cur.point.line;
    row_ = &g_[line_];
    cells_ = row_->cells.data();
    start_ = col_ = cur.point.column;
    occupied_ = row_->occupied;
    has_extras_ = false;
  }

  // Whether cells [col, col + w) below the occupied mark hold part of a double-width character.
  static bool cuts(const Square* cells, size_t col, size_t w, size_t occupied) {
    return cuts(cells + col, w, cells + occupied);
  }
  static bool cuts(const Square* at, size_t w, const Square* occupied_end) {
    return is_double_width_part(at[0]) || (w == 2 && at + 1 < occupied_end && is_double_width_part(at[1]));
  }

  Crosswords& t_;
  Grid& g_;
  const size_t cols_;
  Square tmpl_;
  Row* row_ = nullptr;
  Square* cells_ = nullptr;
  Line line_ = 0;
  size_t start_ = 0;     // first column written since the row was opened
  size_t col_ = 0;       // next column to write; cols_ once the row is full
  size_t occupied_ = 0;  // the row's occupied mark when opened: past it no cell is wide
  size_t last_ = kNone;  // column of the last cell written
  bool has_extras_ = false;
  // put_text stopped at kPastRoom or kJoinAtEdge in this text, where the code point path took the
  // rest until now: from there on, text goes in that path's order.
  bool past_room_ = false;
  const uint8_t* ahead_ = nullptr;  // how far put_text has fetched marks records' slots ahead
};

// The break machine after the previous cell's cluster, as the code point path follows it: loaded
// from the grid when first needed, then kept up with each code point joined or written.
struct PrevCluster {
  uint8_t prev = 0;    // class of the last code point of the previous cell's cluster
  uint8_t state = 0;   // break state after it
  bool known = false;  // prev and state describe the previous cell

  void load(const Crosswords& t) {
    Breaker br;
    known = load_prev_cluster(t, br);
    prev = br.prev_class();
    state = br.state();
  }
  // What input does for a join of c, whose transition from the machine is `next`, without walking
  // the cluster again: once c is attached, the machine state is the one the cell's cluster gives.
  void join(Crosswords& t, char32_t c, uint8_t w, uint8_t cls, uint8_t next) {
    if (!join_cluster(t, c, w, t.grid.cell(*t.prev_cell()).codepoint())) {
      known = false;
      return;
    }
    prev = cls;
    state = next & unicode::grapheme_lut::kStateMask;
  }
};

// A text that starts with joins to a cell written before it: what the code point path does with
// them, each joined per cell, and zero-width code points that join nothing dropped. Advances s
// past them; true when s is then at printable ASCII. Pictographs after them stay the code point
// path's, the cheaper one for text of ZWJ sequences alone. A chunk of the parser's that ended
// within a cluster sent the rest of its line that way.
bool join_before_text(Crosswords& t, const uint8_t*& s, const uint8_t* end, const uint8_t* props,
                      const uint8_t* trans) {
  using unicode::grapheme_lut::kBreakBit;
  using unicode::grapheme_lut::transition_index;
  PrevCluster pc;
  while (s != end && uint8_t(*s - 0x20) >= 0x5F) {
    const Decoded d = decode_one(s, end);
    if (d.len == 0 || d.c < kFirstClusteredCodepoint) return false;
    const uint8_t p = props[d.c];
    const uint8_t w = p & 3;
    if (w != kPropIgnore) {
      if (!pc.known) pc.load(t);
      const uint8_t next = trans[transition_index(pc.prev, p >> 2, pc.state)];
      if (pc.known && (next & kBreakBit) == 0) {
        pc.join(t, d.c, w, p >> 2, next);
      } else if (w != 0) {
        return false;  // a new cell
      }
    }
    s += d.len;
  }
  return s != end;
}

// With clustering: a code point that starts a new cluster is a new cell; one that joins the
// previous cell's cluster goes into that cell. The break machine follows the cluster of the
// previous cell, so only joins to a cell from before this run pay for a look at the grid.
void print_clustered(Crosswords& t, std::span<const char32_t> cps) {
  using unicode::grapheme_lut::kBreakBit;
  using unicode::grapheme_lut::kStateMask;
  using unicode::grapheme_lut::transition_index;
  if (!t.has(TerminalMode::LineWrap) || t.grid.columns < 2) {
    // Here a new cell may be dropped or replaced, so the previous cell is not what was written.
    for (const char32_t c : cps) t.input(c);
    return;
  }
  const uint8_t* props = props_table();
  const uint8_t* trans = unicode::grapheme_lut::transitions().data();
  RowWriter out(t);
  // The index slots of the first letters' marks are on their way before their cells are written;
  // a small index is left to the caches, as if the text were looked at already.
  MarksAhead& ahead = marks_ahead();
  ahead.ahead = t.grid.extras.marks_index_cold() ? cps.data() : cps.data() + cps.size();
  ahead.after_mark = false;
  keep_marks_ahead(t.grid.extras, ahead, cps.data(), cps.data() + cps.size());
  PrevCluster pc;
  for (size_t i = 0; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    const uint8_t p = props_of(props, c);
    const uint8_t w = p & 3;
    if (w == kPropIgnore) continue;
    const uint8_t cls = p >> 2;
    if (c >= kFirstClusteredCodepoint) {
      if (!pc.known) {
        out.close();
        pc.load(t);
      }
      const uint8_t next = trans[transition_index(pc.prev, cls, pc.state)];
      if (pc.known && (next & kBreakBit) == 0) {
        if (const size_t k = out.put_run(cps.data() + i, cps.size() - i, props, trans, pc.prev, pc.state)) {
          i += k - 1;
          continue;
        }
        out.close();
        pc.join(t, c, w, cls, next);
        continue;
      }
    }
    if (w == 0) continue;  // nothing to join: dropped
    pc.prev = cls;
    pc.state = trans[transition_index(0, cls, 0)] & kStateMask;
    pc.known = true;
    if (c == kPlaceholder) {
      out.close();
      t.write_codepoint_cell(c, w);
      continue;
    }
    if (!out.put(c, w)) {
      out.close();
      t.write_codepoint_cell(c, w);
    }
    // What follows it, new cells and joins alike, goes in one loop while it can. A character
    // alone (a cell of ANSI art between colour changes) skips the loop's set-up.
    if (i + 1 < cps.size()) i += out.put_run(cps.data() + i + 1, cps.size() - i - 1, props, trans, pc.prev, pc.state);
  }
  out.close();
}

// damage_cursor_line without the bounds check: the cursor's line is on the screen, which the
// damage has a line for, always.
inline void damage_cursor_row(Crosswords& t) { t.damage.lines[size_t(t.grid.cursor.point.line)].damaged = true; }

// Cells [col, col + n) of the cursor's row, at or past its occupied mark, get n characters in a
// template whose ids the row's log and flags have already taken: the row's bookkeeping, the cursor
// moves past them (into the pending wrap at the row's end, which was not pending), and the cells
// go in.
inline void place_fresh_cells(Crosswords& t, Row& row, size_t col, const unsigned char* text, size_t n,
                              uint64_t tmpl) {
  Cursor& cur = t.grid.cursor;
  t.clip_atlas_placements(cur.point.line, Column(col), Column(col + n));
  // The line, kept from the row lookup, is used first, and the row's end is taken from the row
  // rather than from the grid's width: held longer, they would cost the print path a saved
  // register.
  damage_cursor_row(t);
  Square* const cells = row.cells.data() + col;
  const size_t end = col + n;
  if (cells + n == row.cells.data() + row.cells.size()) [[unlikely]] {
    cur.point.column = Column(end - 1);
    cur.pending_wrap = true;
  } else {
    cur.point.column = Column(end);
  }
  row.occupied = uint32_t(end);
  row.dirty = true;
  store_narrow(cells, text, n, tmpl);
}

// The ids of a template whose characters go into cells from `col` on, at or past the row's
// occupied mark: the row's log (which has room) and its flags take them.
inline void take_template_ids(Row& row, size_t col, uint64_t tmpl) {
  const uint16_t id = Square(tmpl).style_id();
  row.log_fresh_cells(col, id);
  if (id != 0) row.has_styles = true;
  if ((tmpl & Square::kExtrasMask) != 0) row.has_extras = true;
}

// place_fresh_cells for a template with ids or a row cleared in a style.
inline void place_fresh_ascii(Crosswords& t, Row& row, size_t col, const unsigned char* text, size_t n,
                              uint64_t tmpl) {
  take_template_ids(row, col, tmpl);
  place_fresh_cells(t, row, col, text, n, tmpl);
}

// place_fresh_ascii for the first n characters of a run that fills the row from `col` and goes on
// in the next: the last cell, which carries the wrap mark as wrapline sets it, goes in first, so
// that nothing of the row is needed once the store of the others returns.
inline void place_wrapped_row(Crosswords& t, Row& row, size_t col, const unsigned char* text, size_t n,
                              uint64_t tmpl) {
  Cursor& cur = t.grid.cursor;
  take_template_ids(row, col, tmpl);
  t.clip_atlas_placements(cur.point.line, Column(col), Column(col + n));
  damage_cursor_row(t);
  Square* const cells = row.cells.data() + col;
  cells[n - 1] = Square(tmpl | uint64_t(text[n - 1])).with_wrap(true);
  cur.point.column = Column(col + n - 1);
  cur.pending_wrap = true;
  row.occupied = uint32_t(col + n);
  row.dirty = true;
  store_narrow(cells, text, n - 1, tmpl);
}

// The ways out of the row paths that write cell by cell, out of line: inlined, they would give
// the row loop, which wraps the long lines of plain text, a large frame to set up.
[[gnu::noinline]] void input_each(Crosswords& t, const unsigned char* text, size_t n) {
  for (size_t i = 0; i < n; ++i) t.input(char32_t(text[i]));
}
[[gnu::noinline]] void write_ascii_run(Crosswords& t, const unsigned char* text, size_t n) { write_run(t, text, n, 1); }

// print_fresh_rows without auto-wrap: what does not fit in the row goes cell by cell, each
// character into the last column.
[[gnu::noinline]] void print_unwrapped(Crosswords& t, Row& row, const unsigned char* text, size_t n, uint64_t tmpl) {
  const size_t col = t.grid.cursor.point.column;
  const size_t k = t.grid.columns - col;
  row.make_log_room(Square(tmpl).style_id());
  place_fresh_ascii(t, row, col, text, k, tmpl);
  write_ascii_run(t, text + k, n - k);
}

// Row by row from the cursor's row, whose cells from the cursor's column on (which is not in a
// pending wrap) were not written since the row was cleared, while the run lands on such cells;
// the rest goes cell by cell. Its callers have looked at the row and the modes already.
[[gnu::noinline]] void print_fresh_rows(Crosswords& t, const unsigned char* text, size_t n, Row& first,
                                        uint64_t tmpl) {
  Grid& g = t.grid;
  Cursor& cur = g.cursor;
  Row* row = &first;
  size_t col = cur.point.column;
  while (n > g.columns - col) {
    if (!t.has(TerminalMode::LineWrap)) return print_unwrapped(t, *row, text, n, tmpl);
    const size_t k = g.columns - col;
    // Moved on first, so that only the rest of the run is kept across the calls.
    const unsigned char* const done = text;
    text += k;
    n -= k;
    row->make_log_room(Square(tmpl).style_id());
    place_wrapped_row(t, *row, col, done, k, tmpl);
    t.linefeed();
    // No damage here: whatever goes on writes to the new row, and damages it.
    cur.point.column = 0;
    cur.pending_wrap = false;
    col = 0;
    row = &g.storage.logging_row(cur.point.line);
    if (row->occupied != 0) return write_ascii_run(t, text, n);
  }
  row->make_log_room(Square(tmpl).style_id());
  place_fresh_ascii(t, *row, col, text, n, tmpl);
}

// What print_ascii_interned leaves: runs over written cells, after a pending wrap, in the DEC
// graphics set or in insert mode. Out of line, so the common case keeps its registers.
[[gnu::noinline]] void print_ascii_rows(Crosswords& t, const unsigned char* text, size_t n) {
  if (dec_graphics_active(t) || t.has(TerminalMode::Insert)) return input_each(t, text, n);
  Grid& g = t.grid;
  Cursor& cur = g.cursor;
  const uint64_t tmpl = g.template_bits().bits;
  if (cur.pending_wrap) {
    if (!t.has(TerminalMode::LineWrap)) return write_ascii_run(t, text, n);
    t.wrapline();
  }
  Row& row = g.storage.logging_row(cur.point.line);
  if (row.occupied > cur.point.column) return write_ascii_run(t, text, n);
  print_fresh_rows(t, text, n, row, tmpl);
}

// print_fresh_logged for a run that leaves a gap after the row's written cells: the log takes
// the gap's fill too.
[[gnu::noinline]] void print_after_gap(Crosswords& t, const unsigned char* text, size_t n, Row& row, uint64_t tmpl) {
  if (!row.log_has_room(Square(tmpl).style_id())) return print_fresh_rows(t, text, n, row, tmpl);
  place_fresh_ascii(t, row, t.grid.cursor.point.column, text, n, tmpl);
}

// print_ascii_interned for a run that fits on fresh cells of the cursor's row, in a template with
// ids or on a row cleared in a style (coloured words): the log may have to grow first. Runs that
// go on from the row's written cells, the common case, put at most their own id in the log.
[[gnu::noinline]] void print_fresh_logged(Crosswords& t, const unsigned char* text, size_t n, Row& row,
                                          uint64_t tmpl) {
  const size_t col = t.grid.cursor.point.column;
  if (col != row.occupied) [[unlikely]]
    return print_after_gap(t, text, n, row, tmpl);
  const uint16_t id = Square(tmpl).style_id();
  if (!row.log_next_cells(id)) [[unlikely]]
    return print_fresh_rows(t, text, n, row, tmpl);
  if (id != 0) row.has_styles = true;
  if ((tmpl & Square::kExtrasMask) != 0) row.has_extras = true;
  place_fresh_cells(t, row, col, text, n, tmpl);
}

}  // namespace

void Crosswords::print_ascii_interned(const char* bytes, size_t n) {
  const auto* text = reinterpret_cast<const unsigned char*>(bytes);
  Cursor& cur = grid.cursor;
  // Every way on takes the cursor's row for writing, to write to it or to mark its wrap, so the
  // lookup may come first, where it costs this path no saved register.
  Row& row = grid.storage.logging_row(cur.point.line);
  const size_t col = cur.point.column;
  // Most runs fit in the row after the cursor, on cells not written since the row was cleared:
  // nothing wraps and nothing is cut, so the cells go straight in. Everything else goes out of
  // line, so that this path, taken by every word and the space after it, saves no registers.
  if (!cur.pending_wrap && !has(TerminalMode::Insert) && !dec_graphics_active(*this) && row.occupied <= col) {
    const uint64_t tmpl = cur.template_cell.bits & Square::kTemplateMask;
    // A line longer than the rest of the row goes on in the rows after it.
    if (n > grid.columns - col) [[unlikely]]
      return print_fresh_rows(*this, text, n, row, tmpl);
    // Unstyled text on a row cleared unstyled leaves the row's flags and log as they are.
    if ((tmpl >> Square::kStyleShift) != 0 || row.log_fill != 0) return print_fresh_logged(*this, text, n, row, tmpl);
    return place_fresh_cells(*this, row, col, text, n, tmpl);
  }
  print_ascii_rows(*this, text, n);
}

// Aligned: edits elsewhere in this file that shifted where its loops fall cost text of block
// characters (ANSI art) 2-5% with no instruction more; aligned, they stay put.
[[gnu::aligned(64)]] void Crosswords::print_codepoints(std::span<const char32_t> codepoints) {
  if (codepoints.empty()) return;
  if (dec_graphics_active(*this) || has(TerminalMode::Insert)) {
    for (const char32_t c : codepoints) input(c);
    return;
  }
  if (has(TerminalMode::GraphemeCluster)) {
    print_clustered(*this, codepoints);
  } else {
    print_plain(*this, codepoints);
  }
}

size_t Crosswords::print_text(const uint8_t* text, size_t n) {
  // Runs of three-byte characters (CJK text) and of pictographs are put_run's: put_text would
  // stop at once. A tone or a regional indicator after a pictograph joins it.
  const auto three = [](uint8_t b) { return (b & 0xF0) == 0xE0; };
  const auto lone_pictographs = [&] {
    if (n < 8 || text[0] != 0xF0 || text[4] != 0xF0 || text[5] != 0x9F) return false;
    return text[6] != 0x87 && !(text[6] == 0x8F && text[7] >= 0xBB);
  };
  if (n == 0 || text[0] < 0x20 || (n > 3 && three(text[0]) && three(text[3])) || lone_pictographs() || !has(TerminalMode::GraphemeCluster) || !has(TerminalMode::LineWrap) || has(TerminalMode::Insert) ||
      grid.columns < 2 || dec_graphics_active(*this) || !kAsciiPlain || !kBlockMarksHold || !marked_rows().ok) {
    return 0;
  }
  // Opening the row interns the pen, which only a new cell may do: a join to the cell before comes
  // first after a change of the pen, as when a letter and its marks are coloured apart.
  const bool ascii = uint8_t(text[0] - 0x20) < 0x5F;
  if (grid.cursor.style_dirty && !ascii) return 0;
  const uint8_t* props = props_table();
  const uint8_t* trans = unicode::grapheme_lut::transitions().data();
  RowWriter out(*this);
  TextAhead& looked = text_ahead();
  const auto at = [](const uint8_t* p) { return uintptr_t(p); };
  if (at(looked.from) <= at(text) && at(text) < at(looked.ahead) && at(looked.ahead) <= at(text + n)) out.set_ahead(looked.ahead);
  const uint8_t* row;
  if (grid.cursor.pending_wrap) {
    // The cell before is the row's last: only a character that never joins it goes on, wrapped.
    if (!ascii) return 0;
    out.next_row(false);
    row = nullptr;
  } else {
    row = out.open_for_text(trans);
  }
  const uint8_t* s = text;
  const uint8_t* const end = text + n;
  if (row == nullptr && !ascii) {
    out.close();
    if (!join_before_text(*this, s, end, props, trans) || !out.go_on_as_code_points(s, end, props, trans, row)) {
      out.close();
      return size_t(s - text);
    }
  }
  for (;;) {
    const RowWriter::TextStop stop = out.put_text(s, end, props, trans, row);
    if (s == end) break;
    if (stop == RowWriter::TextStop::kPastRoom) {
      if (!out.take_past_room(s, end, false, props, trans, row)) break;
      continue;
    }
    if (stop == RowWriter::TextStop::kJoinAtEdge) {
      if (!out.join_at_edge(s, end, props, trans, row)) break;
      continue;
    }
    if (stop == RowWriter::TextStop::kOther) break;
    out.next_row(stop == RowWriter::TextStop::kWideEdge);
    if (out.past_room() && !out.take_past_room(s, end, true, props, trans, row)) break;
  }
  out.close();
  looked = {text, out.ahead()};
  return size_t(s - text);
}

void Crosswords::input(char32_t c) {
  const uint8_t w = width(c);
  if (w == kWidthIgnore) return;
  const bool clustering = has(TerminalMode::GraphemeCluster);

  if (clustering && c >= kFirstClusteredCodepoint) {
    Breaker br;
    char32_t base = 0;
    if (load_prev_cluster(*this, br, &base) && !br.breaks_before(c)) {
      join_cluster(*this, c, w, base);
      return;
    }
  }

  if (w == 0) {
    if (clustering) return;
    if (c != kVs15 && c != kVs16) {
      attach_to_prev_cell(c);
      return;
    }
    // Without clustering a selector is kept only on an emoji base; the width stays.
    if (const auto p = prev_cell()) {
      const Square sq = grid.cell(*p);
      if (sq.is_char_cell() && unicode::emoji::is_extended_pictographic(sq.codepoint())) attach_to_prev_cell(c);
    }
    return;
  }

  if (grid.cursor.pending_wrap) wrapline();
  if (has(TerminalMode::Insert) && size_t(grid.cursor.point.column) + w < grid.columns) insert_shift(*this, w);
  place_cell(*this, c, w);
}

void Crosswords::write_codepoint_cell(char32_t c, uint8_t w) {
  if (grid.cursor.pending_wrap) wrapline();
  place_cell(*this, c, w);
}

void Crosswords::write_cell(Square cell) {
  const Point p = grid.cursor.point;
  const size_t cols = grid.columns;
  clip_atlas_placements(p.line, p.column, p.column + 1);
  Row& row = grid[p.line];
  const Width old = row.cells[p.column].width();
  if (old == Width::Wide || old == Width::WideSpacer) {
    if (old == Width::Wide) {
      if (size_t(p.column) + 1 < cols) {
        row.cells[p.column + 1] = row.cells[p.column + 1].with_width(Width::Narrow);
        row.occupied = std::max<uint32_t>(row.occupied, p.column + 2);
      }
    } else if (p.column >= 1 && row.cells[p.column - 1].width() == Width::Wide) {
      row.cells[p.column - 1] = Square{};
    }
    // A character at the start of the row may have left a leading spacer on the row above.
    if (p.column <= 1) drop_leading_spacer_above(*this, p.line);
  }
  row.store(p.column, cell);
}

void Crosswords::wrapline() {
  if (!has(TerminalMode::LineWrap)) return;
  const Point p = grid.cursor.point;
  Row& row = grid.storage.logging_row(p.line);
  row.store(p.column, row.cells[p.column].with_wrap(true));
  linefeed();
  grid.cursor.point.column = 0;
  grid.cursor.pending_wrap = false;
  damage_cursor_line();
}

bool Crosswords::attach_to_prev_cell(char32_t c) {
  const Cursor& cur = grid.cursor;
  Point p = cur.point;
  if (!cur.pending_wrap && p.column > 0) p.column -= 1;
  if (p.column > 0 && grid.cell(p).width() == Width::WideSpacer) p.column -= 1;
  // The grid caps the code points per cell and drops what a full table cannot take.
  if (!attach_cell(grid, p, c)) return false;
  damage_cursor_line();
  return true;
}

void Crosswords::widen_prev_cell() {
  const size_t cols = grid.columns;
  if (cols <= 1) return;
  const auto prev = prev_cell();
  if (!prev) return;
  const Point p = *prev;
  const Square old = grid.cell(p);
  if (old.width() != Width::Narrow) return;
  Cursor& cur = grid.cursor;
  const Square tmpl = grid.template_bits();

  if (size_t(p.column) + 1 < cols) {
    grid[p.line].store(p.column, old.with_width(Width::Wide));
    cur.point = Point{p.line, p.column + 1};
    cur.pending_wrap = false;
    write_cell(with_template(tmpl, U' ', Width::WideSpacer));
    if (size_t(p.column) + 2 < cols) {
      cur.point.column = p.column + 2;
    } else {
      cur.pending_wrap = true;
    }
    damage.damage_line(size_t(p.line));
    return;
  }

  // The character sits in the last column: it moves to the start of the next line.
  if (!has(TerminalMode::LineWrap)) return;
  cur.point = p;
  write_cell(with_template(tmpl, U' ', Width::LeadingWideSpacer));
  wrapline();
  const Line line = cur.point.line;
  Row& row = grid[line];
  clip_atlas_placements(line, 0, 2);
  row.store(0, old.with_width(Width::Wide).with_wrap(false));
  // The spacer replaces what held column 1; only a character that started there loses its
  // right half. The moved character and the leading spacer above stay.
  if (row.cells[1].width() == Width::Wide && cols > 2) {
    row.cells[2] = row.cells[2].with_width(Width::Narrow);
    row.occupied = std::max<uint32_t>(row.occupied, 3);
  }
  row.store(1, with_template(tmpl, U' ', Width::WideSpacer));
  if (cols > 2) {
    cur.point.column = 2;
  } else {
    cur.point.column = 1;
    cur.pending_wrap = true;
  }
  damage.damage_line(size_t(p.line));
  damage_cursor_line();
}

void Crosswords::narrow_prev_cell() {
  Cursor& cur = grid.cursor;
  Column spacer = cur.point.column;
  if (!cur.pending_wrap) {
    if (spacer == 0) return;
    spacer -= 1;
  }
  if (spacer < 1) return;
  Row& row = grid[cur.point.line];
  if (row.cells[spacer - 1].width() != Width::Wide) return;
  row.cells[spacer - 1] = row.cells[spacer - 1].with_width(Width::Narrow);
  row.cells[spacer] = Square{};
  row.dirty = true;
  // A character that had wrapped as a whole now fits: the leading spacer above has no
  // double-width character below it any more.
  if (spacer == 1) drop_leading_spacer_above(*this, cur.point.line);
  cur.point.column = spacer;
  cur.pending_wrap = false;
  damage_cursor_line();
}

void Crosswords::split_wide_seam(Line line, Column column, Square blank) {
  Row& row = grid[line];
  const size_t cols = row.cells.size();
  if (cols == 0) return;
  if (column >= cols) {
    Square& last = row.cells[cols - 1];
    if (last.width() == Width::LeadingWideSpacer) {
      last = last.with_width(Width::Narrow);
      row.dirty = true;
    }
    return;
  }
  if (column <= 1 && row.cells[0].width() == Width::Wide) drop_leading_spacer_above(*this, line);
  if (column == 0) return;
  if (row.cells[column - 1].width() == Width::Wide) {
    row.store(column - 1, blank.with_wrap(row.cells[column - 1].is_wrapped()));
    row.store(column, blank.with_wrap(row.cells[column].is_wrapped()));
  }
}

}  // namespace kel
