#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "support/log.hpp"
#include "vt/crosswords/square.hpp"
#include "vt/crosswords/style.hpp"

namespace kel {
namespace {

TEST(Square, BitLayout) {
  struct Case {
    const char* name;
    Square cell;
    uint64_t bits;
  };
  const Case cases[] = {
      {"empty", Square{}, 0},
      {"narrow a", Square::character('a'), 0x61},
      {"max scalar", Square::character(0x10FFFF), 0x10FFFF},
      {"wide", Square::character(0x4E00, Width::Wide), 0x4E00 | 1ull << 21},
      {"wide spacer", Square::character(' ', Width::WideSpacer), 0x20 | 2ull << 21},
      {"leading spacer", Square::character(' ', Width::LeadingWideSpacer), 0x20 | 3ull << 21},
      {"soft wrap", Square::character('x').with_wrap(true), 0x78 | 1ull << 23},
      {"hyperlink mark", Square{}.with_hyperlink_mark(true), 1ull << 25},
      {"grapheme mark", Square{}.with_grapheme_mark(true), 1ull << 26},
      {"style id", Square::character('a', Width::Narrow, 0xBEEF), 0x61 | 0xBEEFull << 32},
      {"extras id", Square::character('a', Width::Narrow, 0, 0xCAFE), 0x61 | 0xCAFEull << 48},
      {"palette bg", Square::palette_bg(236), 1ull << 30 | 236ull << 32},
      {"rgb bg", Square::rgb_bg({0x11, 0x22, 0x33}), 2ull << 30 | 0x11ull << 32 | 0x22ull << 40 | 0x33ull << 48},
      {"blank keeps only style", Square::blank_of(Square(0xFFFFFFFFFFFFFFFFull)), 0xFFFF00000000ull},
  };
  for (const auto& c : cases) EXPECT_EQ(c.cell.bits, c.bits) << c.name;
}

TEST(Square, ReadersOfTagsAndIds) {
  const Square rgb = Square::rgb_bg({1, 2, 3});
  EXPECT_EQ(rgb.tag(), Tag::Rgb);
  EXPECT_TRUE(rgb.is_color_only());
  // A colour-only cell has no style or extras, whatever its colour bits hold.
  EXPECT_EQ(rgb.style_id(), 0);
  EXPECT_EQ(rgb.extras_id(), 0);
  EXPECT_EQ(rgb.background(), AnsiColor::Spec({1, 2, 3}));
  EXPECT_EQ(Square::palette_bg(7).background(), AnsiColor::Indexed(7));
  // Tag 3 is never written; readers take it as RGB.
  EXPECT_EQ(Square(3ull << 30 | 9ull << 32).tag(), Tag::Rgb);

  const Square c = Square::character(0x301, Width::Wide, 5, 6).with_wrap(true);
  EXPECT_EQ(c.codepoint(), 0x301u);
  EXPECT_EQ(c.width(), Width::Wide);
  EXPECT_TRUE(c.is_wrapped());
  EXPECT_EQ(c.style_id(), 5);
  EXPECT_EQ(c.extras_id(), 6);
  EXPECT_EQ(c.with_style_id(9).with_extras_id(0), Square::character(0x301, Width::Wide, 9).with_wrap(true));
}

TEST(Style, KeyLayout) {
  struct Case {
    const char* name;
    Style style;
    uint64_t lo;
    uint64_t hi;
  };
  Style named;
  Style indexed;
  indexed.fg = AnsiColor::Indexed(196);
  indexed.bg = AnsiColor::Spec({0x12, 0x34, 0x56});
  Style underlined;
  underlined.underline_color = AnsiColor::Indexed(3);
  underlined.flags = style_flags::kBold | style_flags::kCurlyUnderline;
  Style rgb_underline;
  rgb_underline.fg = AnsiColor::Named(NamedColor::LightRed);
  rgb_underline.underline_color = AnsiColor::Spec({0xFF, 0x00, 0x80});
  const Case cases[] = {
      {"default", named, 0x01000101ull << 32 | 0x01000100ull, 0},
      {"palette fg, rgb bg", indexed, 0x04123456ull << 32 | 0x020000C4ull, 0},
      {"underline colour and flags", underlined, 0x01000101ull << 32 | 0x01000100ull,
       0x0102ull << 32 | (0x02000003ull + 0x08000000ull)},
      {"rgb underline colour", rgb_underline, 0x01000101ull << 32 | 0x01000009ull, 0x04FF0080ull + 0x08000000ull},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.style.key().lo, c.lo) << c.name;
    EXPECT_EQ(c.style.key().hi, c.hi) << c.name;
    EXPECT_NE(c.style.key(), kVacantStyleKey) << c.name;
    // The pen is kept as a key: decoding it must give the same style back.
    const Style back = Style::from_key(StyleKey{c.lo, c.hi});
    EXPECT_EQ(back, c.style) << c.name;
    EXPECT_EQ(back.underline_color.has_value(), c.style.underline_color.has_value()) << c.name;
  }
  // An underline colour that equals "none" in every other field still makes a different style.
  Style with_ul;
  with_ul.underline_color = AnsiColor::Named(NamedColor::Foreground);
  EXPECT_NE(with_ul, Style{});
}

// Styles that differ only in flags, colours or the underline colour must not share a hash: they
// would then share a cache slot and a probe chain, and a theme toggling them would miss every time.
TEST(StyleKeyHash, StylesOfAColourThemeHashApart) {
  using namespace style_flags;
  const uint16_t flags[] = {kBold, kItalic, kUnderline, kDoubleUnderline, kCurlyUnderline, kReverse, kStrikeout};
  std::vector<AnsiColor> fgs{AnsiColor::Named(NamedColor::Foreground)};
  for (int n = 0; n < 16; ++n) fgs.push_back(AnsiColor::Named(NamedColor(n)));
  for (int i = 0; i < 256; ++i) fgs.push_back(AnsiColor::Indexed(uint8_t(i)));
  fgs.push_back(AnsiColor::Spec({0x12, 0x34, 0x56}));
  std::vector<AnsiColor> bgs{AnsiColor::Named(NamedColor::Background), AnsiColor::Spec({40, 42, 54})};
  for (int i = 236; i < 240; ++i) bgs.push_back(AnsiColor::Indexed(uint8_t(i)));
  const std::optional<AnsiColor> underline_colors[] = {std::nullopt, AnsiColor::Indexed(1), AnsiColor::Indexed(3)};
  std::vector<uint64_t> hashes;
  for (const AnsiColor& fg : fgs) {
    for (const AnsiColor& bg : bgs) {
      for (const auto& ul : underline_colors) {
        for (uint32_t set = 0; set < (1u << std::size(flags)); ++set) {
          Style s;
          s.fg = fg;
          s.bg = bg;
          s.underline_color = ul;
          for (size_t f = 0; f < std::size(flags); ++f) s.flags |= (set >> f & 1) ? flags[f] : 0;
          hashes.push_back(StyleKeyHash{}(s.key()));
        }
      }
    }
  }
  std::sort(hashes.begin(), hashes.end());
  EXPECT_EQ(std::adjacent_find(hashes.begin(), hashes.end()), hashes.end());
}

TEST(StyleSet, DefaultIsIdZeroAndEqualStylesShareAnId) {
  StyleSet set;
  EXPECT_EQ(set.intern(Style{}), 0);
  Style bold;
  bold.flags = style_flags::kBold;
  const uint16_t id = set.intern(bold);
  EXPECT_EQ(id, 1);
  // Toggling one attribute back and forth interns it once; later lookups come from the cache.
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(set.intern(Style{}), 0);
    EXPECT_EQ(set.intern(bold), id);
  }
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(set.interned_since_sweep, 1u);
  EXPECT_EQ(set.cache[StyleSet::cache_slot(StyleKeyHash{}(bold.key()))], id);
}

TEST(StyleSet, StaleCacheEntryIsNotTrusted) {
  StyleSet set;
  Style a;
  a.fg = AnsiColor::Indexed(1);
  const uint16_t id = set.intern(a);
  // A new style enters the cache when it comes again.
  ASSERT_EQ(set.intern(a), id);
  // Free the id and hand it to another style: the cache still points at it for `a`.
  uint64_t marks[1024] = {};
  marks[0] = 1;
  set.sweep_unmarked(marks, 0);
  Style b;
  b.fg = AnsiColor::Indexed(2);
  EXPECT_EQ(set.intern(b), id);
  EXPECT_EQ(set.cache[StyleSet::cache_slot(StyleKeyHash{}(a.key()))], id);
  const uint16_t again = set.intern(a);
  EXPECT_NE(again, id);
  EXPECT_EQ(set.get(again), a);
  EXPECT_EQ(set.get(id), b);
}

// More cached styles than the cache has slots, a sweep that frees two in three, new styles that
// take the freed ids, then every old style again: each must get an id that reads back as itself.
TEST(StyleSet, NoCachedIdOutlivesItsSweep) {
  auto style_of = [](uint32_t i) {
    Style s;
    s.fg = AnsiColor::Spec({uint8_t(i), uint8_t(i >> 8), 1});
    return s;
  };
  auto fresh_style = [](uint32_t i) {
    Style s;
    s.bg = AnsiColor::Spec({uint8_t(i), uint8_t(i >> 8), 2});
    return s;
  };
  constexpr uint32_t kStyles = 3 * StyleSet::kCacheSize / 2;
  StyleSet set;
  std::vector<uint16_t> ids;
  for (uint32_t i = 0; i < kStyles; ++i) ids.push_back(set.intern(style_of(i)));
  for (uint32_t i = 0; i < kStyles; ++i) ASSERT_EQ(set.intern(style_of(i)), ids[i]);
  std::vector<uint64_t> marks(1024, 0);
  marks[0] = 1;
  for (uint32_t i = 0; i < kStyles; i += 3) marks[ids[i] >> 6] |= uint64_t(1) << (ids[i] & 63);
  set.sweep_unmarked(marks.data(), 0);
  for (uint32_t i = 0; i < kStyles; ++i) {
    const uint16_t id = set.intern(fresh_style(i));
    ASSERT_EQ(set.get(id), fresh_style(i)) << i;
  }
  for (uint32_t i = 0; i < kStyles; ++i) {
    const uint16_t id = set.intern(style_of(i));
    EXPECT_EQ(set.get(id), style_of(i)) << i;
    if (i % 3 == 0) { EXPECT_EQ(id, ids[i]) << i; }
  }
}

// An owner checks the reclaim rule only when the cache misses, so from the intern that makes the
// rule true until the sweep, no key may hit, not even one that a caller without the check
// interns meanwhile.
TEST(StyleSet, CacheAnswersNothingWhileAReclaimIsDue) {
  StyleSet set;
  Style kept;
  kept.flags = style_flags::kItalic;
  const uint16_t id = set.intern(kept);
  ASSERT_EQ(set.intern(kept), id);
  const uint64_t h = StyleKeyHash{}(kept.key());
  ASSERT_EQ(set.cached_id(kept.key(), h), id);
  for (uint32_t i = 1; !set.should_reclaim(); ++i) {
    Style s;
    s.fg = AnsiColor::Spec({uint8_t(i), uint8_t(i >> 8), 3});
    set.intern(s);
  }
  EXPECT_EQ(set.cached_id(kept.key(), h), -1);
  EXPECT_EQ(set.cached_id(StyleSet::kDefaultKey, StyleKeyHash{}(StyleSet::kDefaultKey)), -1);
  EXPECT_EQ(set.intern(kept), id);
  EXPECT_EQ(set.intern(Style{}), 0);
  EXPECT_EQ(set.cached_id(kept.key(), h), -1);

  std::vector<uint64_t> marks(1024, 0);
  marks[id >> 6] |= uint64_t(1) << (id & 63);
  set.sweep_unmarked(marks.data(), 0);
  ASSERT_FALSE(set.should_reclaim());
  EXPECT_EQ(set.intern(kept), id);
  EXPECT_EQ(set.cached_id(kept.key(), h), id);
}

// The cache keeps the id in key bits that no style sets. A key that does set them is still
// interned under an id of its own, also when it shares a cache slot with the key it would
// otherwise be taken for.
TEST(StyleSet, KeyWithBitsWhereTheCacheKeepsItsIdGetsItsOwnId) {
  StyleSet set;
  Style plain;
  plain.fg = AnsiColor::Indexed(9);
  const StyleKey key = plain.key();
  const uint32_t slot = StyleSet::cache_slot(StyleKeyHash{}(key));
  StyleKey odd = key;
  for (uint64_t top = 1; top < 0x10000; ++top) {
    odd.hi = key.hi | top << 48;
    if (StyleSet::cache_slot(StyleKeyHash{}(odd)) == slot) break;
  }
  ASSERT_EQ(StyleSet::cache_slot(StyleKeyHash{}(odd)), slot);
  const uint16_t id = set.intern(key);
  const uint16_t odd_id = set.intern(odd);
  EXPECT_NE(odd_id, id);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(set.intern(odd), odd_id);
    EXPECT_EQ(set.intern(key), id);
  }
  EXPECT_EQ(set.keys[odd_id], odd);
}

TEST(StyleSet, ReclaimRule) {
  struct Case {
    const char* name;
    size_t entries;
    uint32_t interned;
    uint32_t threshold;
    bool has_free;
    bool reclaim;
    bool full_at_last_sweep = false;
  };
  const Case cases[] = {
      {"small table", 1000, 5000, 4096, false, false},
      {"half full", 40000, 20000, 4096, false, false},
      {"three quarters full, below threshold", 50000, 4095, 4096, false, false},
      {"three quarters full, at threshold", 50000, 4096, 4096, false, true},
      {"exactly 49151 entries", 49151, 9000, 4096, false, false},
      {"raised threshold", 50000, 5000, 8000, false, false},
      {"full, 4095 since sweep", 65535, 4095, 100000, false, false},
      {"full, 4096 since sweep", 65535, 4096, 100000, false, true},
      {"free ids left", 65535, 9000, 4096, true, false},
      {"full after a fruitless sweep", 65535, 9000, 4096, false, false, true},
      {"full after a fruitless sweep, a table's worth since", 65535, 65536, 4096, false, true, true},
  };
  for (const auto& c : cases) {
    StyleSet set;
    set.keys.resize(c.entries);
    set.interned_since_sweep = c.interned;
    set.sweep_threshold = c.threshold;
    if (c.has_free) set.free.push_back(7);
    set.full_at_last_sweep = c.full_at_last_sweep;
    EXPECT_EQ(set.should_reclaim(), c.reclaim) << c.name;
  }
}

TEST(StyleSet, SweepShrinksAndReusesLastFreedFirst) {
  StyleSet set;
  std::vector<Style> styles(11);
  for (int i = 1; i <= 10; ++i) {
    styles[i].fg = AnsiColor::Indexed(uint8_t(i));
    ASSERT_EQ(set.intern(styles[i]), i);
  }
  uint64_t marks[1024] = {};
  for (int id : {1, 3, 5}) marks[0] |= 1ull << id;
  EXPECT_EQ(set.sweep_unmarked(marks, 0), 7u);
  // The highest ids went: the table is shorter and no free id lies beyond it.
  EXPECT_EQ(set.size(), 6u);
  EXPECT_EQ(set.free, (std::vector<uint16_t>{2, 4}));
  EXPECT_EQ(set.map.size(), 4u);
  EXPECT_EQ(set.interned_since_sweep, 0u);
  EXPECT_EQ(set.sweep_threshold, 4096u);
  EXPECT_EQ(set.get(3), styles[3]);
  EXPECT_EQ(set.get(4), Style{});
  EXPECT_EQ(set.get(60000), Style{});

  Style fresh;
  fresh.flags = style_flags::kItalic;
  EXPECT_EQ(set.intern(fresh), 4);
  EXPECT_EQ(set.intern(styles[2]), 2);
  EXPECT_EQ(set.intern(styles[10]), 6);
}

// Styles 1..200 interned in order, so that style i has id i; index 0 is the default.
std::vector<Style> intern_numbered_styles(StyleSet& set) {
  std::vector<Style> styles(201);
  for (int i = 1; i <= 200; ++i) {
    styles[i].fg = AnsiColor::Spec({uint8_t(i), 7, 9});
    EXPECT_EQ(set.intern(styles[i]), i);
  }
  return styles;
}

// A sweep that frees a few ids erases them from the map; one that frees many builds the map
// again. Either way only the kept styles may be found, each under its own id.
TEST(StyleSet, SweepLeavesExactlyTheKeptStylesInTheMap) {
  struct Case {
    const char* name;
    int every;  // ids 1..200 divisible by this are freed
  };
  for (const Case c : {Case{"most freed", 1}, Case{"half freed", 2}, Case{"few freed", 50}}) {
    StyleSet set;
    const std::vector<Style> styles = intern_numbered_styles(set);
    uint64_t marks[1024] = {};
    size_t kept = 0;
    for (int i = 1; i <= 200; ++i) {
      if (i % c.every != 0 || i == 200) {
        marks[i >> 6] |= 1ull << (i & 63);
        ++kept;
      }
    }
    set.sweep_unmarked(marks, 0);
    EXPECT_EQ(set.map.size(), kept + 1) << c.name;
    for (int i = 1; i <= 200; ++i) {
      const bool is_kept = (marks[i >> 6] >> (i & 63)) & 1;
      EXPECT_EQ(set.map.find(styles[i].key(), set.keys.data()), is_kept ? i : -1) << c.name << " " << i;
    }
    EXPECT_EQ(set.map.find(Style{}.key(), set.keys.data()), 0) << c.name;
  }
}

// Marks come from the cells, which may still name an id freed by an earlier sweep only if
// something went wrong; even then a map built again holds no vacant key, and the freed id stays
// free.
TEST(StyleSet, MapBuiltAgainLeavesOutFreedIdsThatAreMarked) {
  StyleSet set;
  const std::vector<Style> styles = intern_numbered_styles(set);
  uint64_t marks[1024] = {};
  for (int i = 1; i <= 200; i += 2) marks[i >> 6] |= 1ull << (i & 63);
  marks[200 >> 6] |= 1ull << (200 & 63);
  set.sweep_unmarked(marks, 0);  // frees the even ids below 200
  ASSERT_EQ(set.free.size(), 99u);
  // Now every even id is marked as well, and the odd ones from 101 on are not: many go, so the
  // map is built again.
  for (int i = 2; i <= 200; i += 2) marks[i >> 6] |= 1ull << (i & 63);
  for (int i = 101; i < 200; i += 2) marks[i >> 6] &= ~(1ull << (i & 63));
  EXPECT_EQ(set.sweep_unmarked(marks, 0), 50u);
  EXPECT_EQ(set.map.size(), 1u + 50u + 1u);  // the default, the odd ids below 100, and 200
  EXPECT_EQ(set.map.find(kVacantStyleKey, set.keys.data()), -1);
  EXPECT_EQ(set.free.size(), 149u);
  for (int i = 1; i <= 200; ++i) {
    const bool kept = (i < 100 && i % 2 == 1) || i == 200;
    EXPECT_EQ(set.map.find(styles[i].key(), set.keys.data()), kept ? i : -1) << i;
  }
}

TEST(StyleSet, SweepThresholdFollowsFreedAndHint) {
  StyleSet set;
  for (int i = 1; i <= 5000; ++i) {
    Style s;
    s.fg = AnsiColor::Spec({uint8_t(i), uint8_t(i >> 8), 0});
    set.intern(s);
  }
  uint64_t marks[1024] = {};
  marks[78] = ~0ull;  // keep ids 4992-5055 so that the table cannot shrink much
  set.sweep_unmarked(marks, 100);
  EXPECT_EQ(set.sweep_threshold, 4991u);
  EXPECT_EQ(set.size(), 5001u);
  set.sweep_unmarked(marks, 9000);
  EXPECT_EQ(set.sweep_threshold, 9000u);
}

// A stream of styles each used once, with only the newest still on screen: with a few or many
// of them live and whatever threshold the grid asks for, the rule sweeps before the table is
// full, so no style falls back to the default.
TEST(StyleSet, SweepComesBeforeTheTableIsFull) {
  for (const size_t live : {size_t(100), size_t(20000), size_t(45000)}) {
    for (const uint32_t hint : {0u, 5000u, 16383u}) {
      StyleSet set;
      std::vector<uint16_t> recent;  // ids of the newest styles, oldest first
      size_t largest = 0;
      for (uint32_t i = 1; i <= 150000; ++i) {
        if (set.should_reclaim()) {
          std::vector<uint64_t> marks(1024, 0);
          const size_t from = recent.size() > live ? recent.size() - live : 0;
          for (size_t k = from; k < recent.size(); ++k) marks[recent[k] >> 6] |= uint64_t(1) << (recent[k] & 63);
          set.sweep_unmarked(marks.data(), hint);
          recent.erase(recent.begin(), recent.begin() + std::ptrdiff_t(from));
        }
        Style s;
        s.fg = AnsiColor::Spec({uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)});
        const uint16_t id = set.intern(s);
        ASSERT_NE(id, 0) << "live " << live << ", hint " << hint << ", style " << i;
        recent.push_back(id);
        largest = std::max(largest, set.size());
      }
      EXPECT_LT(largest, StyleSet::kMaxStyles) << "live " << live << ", hint " << hint;
    }
  }
}

TEST(StyleSet, FullTableFallsBackToDefaultWithOneWarningThenACount) {
  StyleSet set;
  for (uint32_t i = 1; i <= 65534; ++i) {
    Style s;
    s.fg = AnsiColor::Spec({uint8_t(i), uint8_t(i >> 8), 0});
    ASSERT_EQ(set.intern(s), i);
  }
  EXPECT_EQ(set.size(), StyleSet::kMaxStyles);
  log::LogCapture capture;
  Style extra;
  extra.flags = style_flags::kBold;
  EXPECT_EQ(set.intern(extra), 0);
  EXPECT_EQ(set.intern(extra), 0);
  // A stream of new styles into a full table would otherwise log once per style.
  EXPECT_EQ(capture.count("StyleSet hit u16::MAX styles (65535); falling back to default", log::Level::warn), 1u);
  EXPECT_EQ(set.fallbacks.count, 2u);
  EXPECT_EQ(set.size(), StyleSet::kMaxStyles);
}

}  // namespace
}  // namespace kel
