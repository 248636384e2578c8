#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/log.hpp"
#include "vt/crosswords/extras.hpp"

namespace kel {
namespace {

Hyperlink link(std::string id, std::string uri) {
  return std::make_shared<const HyperlinkInner>(HyperlinkInner{std::move(id), std::move(uri)});
}

TEST(Extras, Equality) {
  struct Case {
    const char* name;
    Extras a;
    Extras b;
    bool equal;
  };
  const Case cases[] = {
      {"both empty", {}, {}, true},
      {"same marks", {{0x301, 0x302}, nullptr}, {{0x301, 0x302}, nullptr}, true},
      {"mark order matters", {{0x301, 0x302}, nullptr}, {{0x302, 0x301}, nullptr}, false},
      {"separate equal links", {{}, link("1", "http://a")}, {{}, link("1", "http://a")}, true},
      {"different id", {{}, link("1", "http://a")}, {{}, link("2", "http://a")}, false},
      {"different uri", {{}, link("1", "http://a")}, {{}, link("1", "http://b")}, false},
      {"link and none", {{}, link("1", "http://a")}, {}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.name;
    if (c.equal) {
      EXPECT_EQ(ExtrasHash{}(c.a), ExtrasHash{}(c.b)) << c.name;
    }
  }
}

TEST(ExtrasTable, EqualRecordsShareOneId) {
  ExtrasTable table;
  EXPECT_EQ(table.get(0), nullptr);
  // A linked record with code points is its link's record with them appended: two ids.
  const uint16_t a = table.alloc({{0x301}, link("x", "http://a")});
  const uint16_t b = table.alloc({{0x301}, link("x", "http://a")});
  const uint16_t c = table.alloc({{0x301}, nullptr});
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, a);
  EXPECT_EQ(c, 3);
  // A record found in the map is not counted as a new allocation.
  EXPECT_EQ(table.allocs_since_sweep, 3u);
  ASSERT_NE(table.get(a), nullptr);
  EXPECT_EQ(table.get(a)->hyperlink->uri, "http://a");
  EXPECT_EQ(table.get(99), nullptr);
}

// A record built in its slot from another and one more code point is the record alloc makes:
// found by value both ways, carrying the link, and with nothing left from the slot's last record.
TEST(ExtrasTable, AppendedRecordsAreTheRecordsAllocMakes) {
  ExtrasTable table;
  const uint16_t linked = table.alloc({{0x301}, link("x", "http://a")});
  const uint16_t appended = table.alloc_appended(linked, 0x302);
  ASSERT_NE(appended, 0);
  EXPECT_EQ(*table.get(appended), (Extras{{0x301, 0x302}, link("x", "http://a")}));
  EXPECT_EQ(table.alloc({{0x301, 0x302}, link("x", "http://a")}), appended);
  EXPECT_EQ(table.find_appended(linked, 0x302), appended);
  EXPECT_EQ(table.alloc_appended(linked, 0x302), appended);
  EXPECT_EQ(table.find_appended(linked, 0x303), 0);
  // From no record: no link.
  const uint16_t bare = table.alloc_appended(0, 0x301);
  EXPECT_NE(bare, linked);
  EXPECT_EQ(table.alloc({{0x301}, nullptr}), bare);

  // The freed slot of a longer record takes a shorter one whole.
  uint64_t marks[1024] = {};
  marks[0] = 1ull << linked | 1ull << bare;
  EXPECT_EQ(table.sweep_unmarked(marks), 1u);
  EXPECT_EQ(table.find_appended(linked, 0x302), 0);
  EXPECT_EQ(table.alloc_appended(bare, 0x308), appended);
  EXPECT_EQ(*table.get(appended), (Extras{{0x301, 0x308}, nullptr}));
  // The link's own record stays with the linked one.
  EXPECT_EQ(table.live(), 4u);
}

// The print path asks for a record it lacks once to look and again to make it: the table answers
// the second from its last miss, but only while its index is unchanged.
TEST(ExtrasTable, ALookupMissHoldsOnlyUntilTheIndexChanges) {
  ExtrasTable table;
  EXPECT_EQ(table.find_appended(0, 0x301), 0);
  const uint16_t a = table.alloc_appended(0, 0x301);
  ASSERT_NE(a, 0);
  EXPECT_EQ(table.find_appended(0, 0x301), a);
  EXPECT_EQ(table.find_appended(a, 0x302), 0);
  const uint16_t other = table.alloc_appended(0, 0x308);
  const uint16_t ab = table.alloc_appended(a, 0x302);
  ASSERT_NE(ab, 0);
  EXPECT_NE(ab, other);
  EXPECT_EQ(table.find_appended(a, 0x302), ab);
  EXPECT_EQ(*table.get(ab), (Extras{{0x301, 0x302}, nullptr}));
  // Freed, looked for, and made again under the same key.
  uint64_t marks[1024] = {};
  marks[0] = 1ull << a;
  EXPECT_EQ(table.sweep_unmarked(marks), 2u);
  EXPECT_EQ(table.find_appended(a, 0x302), 0);
  const uint16_t again = table.alloc_appended(a, 0x302);
  ASSERT_NE(again, 0);
  EXPECT_EQ(table.find_appended(a, 0x302), again);
}

// Appended records are built on first read from their chain of origins: through records not
// built yet, up to a built one (a link's record, or one read before), and the empty record is the
// same parent as none.
TEST(ExtrasTable, AppendedRecordsAreBuiltFromTheirChain) {
  ExtrasTable table;
  const uint16_t linked = table.alloc({{}, link("x", "http://a")});
  const uint16_t a = table.alloc_appended(linked, 0x301);
  const uint16_t ab = table.alloc_appended(a, 0x302);
  EXPECT_EQ(table.zerowidth_size(ab), 2u);
  EXPECT_EQ(*table.get(ab), (Extras{{0x301, 0x302}, link("x", "http://a")}));
  EXPECT_EQ(*table.get(a), (Extras{{0x301}, link("x", "http://a")}));
  const uint16_t abc = table.alloc_appended(ab, 0x303);
  EXPECT_EQ(*table.get(abc), (Extras{{0x301, 0x302, 0x303}, link("x", "http://a")}));
  EXPECT_EQ(*table.get(linked), (Extras{{}, link("x", "http://a")}));

  const uint16_t empty = table.alloc({});
  ASSERT_NE(empty, 0);
  const uint16_t bare = table.alloc_appended(empty, 0x301);
  EXPECT_EQ(table.alloc_appended(0, 0x301), bare);
  EXPECT_EQ(table.find_appended(empty, 0x301), bare);
  EXPECT_EQ(table.alloc({{0x301}, nullptr}), bare);
  EXPECT_EQ(*table.get(bare), (Extras{{0x301}, nullptr}));
}

// A record is found by what it was appended to, so a sweep keeps the records that kept ones
// extend; once both go, their ids take other records and lookups see only those. (Code points
// past U+FFFF: shorter runs of smaller ones make records that extend nothing.)
TEST(ExtrasTable, SweepKeepsWhatKeptRecordsExtend) {
  ExtrasTable table;
  const uint16_t a = table.alloc_appended(0, 0x1F3FB);
  const uint16_t ab = table.alloc_appended(a, 0x302);
  const uint16_t other = table.alloc_appended(0, 0x1F3FC);
  uint64_t marks[1024] = {};
  marks[0] = 1ull << ab;
  EXPECT_EQ(table.sweep_unmarked(marks), 1u);
  EXPECT_EQ(table.get(other), nullptr);
  ASSERT_NE(table.get(a), nullptr);
  EXPECT_EQ(table.zerowidth_size(ab), 2u);
  EXPECT_EQ(table.find_appended(a, 0x302), ab);

  marks[0] = 0;
  EXPECT_EQ(table.sweep_unmarked(marks), 2u);
  EXPECT_EQ(table.find_appended(a, 0x302), 0);
  // The freed ids come back holding other records, one extending the other the same way.
  const uint16_t c = table.alloc_appended(0, 0x1F3FD);
  const uint16_t cb = table.alloc_appended(c, 0x302);
  EXPECT_EQ(*table.get(cb), (Extras{{0x1F3FD, 0x302}, nullptr}));
  EXPECT_EQ(table.find_appended(c, 0x302), cb);
  EXPECT_EQ(table.find_appended(0, 0x1F3FB), 0);
  EXPECT_EQ(table.alloc({{0x1F3FD, 0x302}, nullptr}), cb);
  EXPECT_EQ(table.alloc_appended(cb, 0x304), table.alloc({{0x1F3FD, 0x302, 0x304}, nullptr}));

  // Filling ids keeps the epoch that caches go by; a copy, whose ids may go on to hold other
  // records, gets one of its own.
  const uint64_t epoch = table.epoch.value;
  table.alloc_appended(cb, 0x305);
  EXPECT_EQ(table.epoch.value, epoch);
  const ExtrasTable copy = table;
  EXPECT_NE(copy.epoch.value, epoch);
  EXPECT_EQ(table.epoch.value, epoch);
}

// Against a model of what every live id holds, through records appended to records, to links
// and to nothing, read at random times and swept at random: the index grows, erases with its
// chains shifted back and hands out freed ids again, and no record changes or is lost.
TEST(ExtrasTable, KeepsEveryRecordThroughGrowthAndSweeps) {
  ExtrasTable table;
  std::map<uint16_t, Extras> model;
  std::mt19937 rng(5);
  // Links enough that their roots share chains of the index with appended records and each other.
  std::vector<Hyperlink> links;
  for (int i = 0; i < 40; ++i) links.push_back(link(std::to_string(i), "http://host/" + std::to_string(i)));
  const auto any_live = [&] {
    auto it = model.begin();
    std::advance(it, rng() % model.size());
    return it->first;
  };
  for (int round = 0; round < 30; ++round) {
    for (int i = 0; i < 500; ++i) {
      uint16_t from = model.empty() || rng() % 4 == 0 ? 0 : any_live();
      if (rng() % 16 == 0) {
        Extras root{{}, links[rng() % links.size()]};
        from = table.alloc(root);
        model[from] = root;
      }
      // Few code points, so that the same records come up again; some past U+FFFF, which make
      // records that extend others where smaller ones would not.
      const char32_t c = rng() % 6 == 0 ? 0x1F3FB + rng() % 3 : 0x300 + rng() % 12;
      Extras want = from != 0 ? model.at(from) : Extras{};
      want.zerowidth.push_back(c);
      const uint16_t id = table.alloc_appended(from, c);
      ASSERT_NE(id, 0);
      if (const auto it = model.find(id); it != model.end()) {
        ASSERT_EQ(it->second, want) << "round " << round;
      }
      model[id] = want;
      if (rng() % 8 == 0) {
        ASSERT_EQ(*table.get(id), want);
      }
    }
    ASSERT_EQ(table.live(), model.size());
    for (const auto& [id, e] : model) {
      ASSERT_EQ(*table.get(id), e) << "round " << round << " id " << id;
      ASSERT_EQ(table.alloc(e), id) << "round " << round << " id " << id;
    }
    ASSERT_EQ(table.live(), model.size());

    std::vector<uint64_t> marks(1024, 0);
    for (const auto& [id, e] : model) {
      // Some sweeps free most records, which purges the index in one pass, others a few, each
      // erased where it sits.
      if (round % 2 == 0 ? rng() % 3 == 0 : rng() % 64 != 0) marks[id >> 6] |= 1ull << (id & 63);
    }
    // What stays: the marked records and what they extend, their prefixes under the same link,
    // down to a record of one to three code points below U+10000 and no link, which extends none.
    std::set<std::pair<std::vector<char32_t>, std::string>> extended;
    const auto link_key = [](const Extras& e) { return e.hyperlink ? e.hyperlink->id + "\n" + e.hyperlink->uri : ""; };
    const auto extends_none = [](const Extras& e) {
      if (e.hyperlink || e.zerowidth.size() > 3) return false;
      return std::all_of(e.zerowidth.begin(), e.zerowidth.end(), [](char32_t c) { return c != 0 && c <= 0xFFFF; });
    };
    for (const auto& [id, e] : model) {
      if ((marks[id >> 6] >> (id & 63) & 1) == 0) continue;
      Extras prefix = e;
      while (!prefix.zerowidth.empty() && !extends_none(prefix)) {
        prefix.zerowidth.pop_back();
        if (prefix.zerowidth.empty() && !prefix.hyperlink) break;  // the empty record is none
        extended.insert({prefix.zerowidth, link_key(prefix)});
      }
    }
    const size_t freed = table.sweep_unmarked(marks.data());
    size_t gone = 0;
    for (auto it = model.begin(); it != model.end();) {
      const bool marked = (marks[it->first >> 6] >> (it->first & 63) & 1) != 0;
      const bool kept = marked || extended.count({it->second.zerowidth, link_key(it->second)}) != 0;
      ASSERT_EQ(table.get(it->first) != nullptr, kept) << "round " << round << " id " << it->first;
      if (table.get(it->first) == nullptr) {
        ASSERT_FALSE(marked);
        it = model.erase(it);
        ++gone;
      } else {
        ++it;
      }
    }
    ASSERT_EQ(freed, gone);
  }
}

// One to three code points below U+10000 without a link make one record, found by the whole
// sequence and extending none; anything longer, larger or linked extends the record of what came
// before it. Made whole or one code point at a time, equal records share one id, and a sweep that
// keeps a record keeps what it extends and frees the rest.
TEST(ExtrasTable, RecordsOfFewMarksStandAlone) {
  struct Case {
    const char* name;
    Extras e;
    size_t records;  // that alloc makes, and a sweep keeps
  };
  const Case cases[] = {
      {"one mark", {{0x301}, nullptr}, 1},
      {"three marks", {{0x301, 0x302, 0x303}, nullptr}, 1},
      {"a fourth mark extends the first three", {{0x301, 0x302, 0x303, 0x304}, nullptr}, 2},
      {"the largest code points below U+10000", {{0xFFFF, 0xFFFF, 0xFFFF}, nullptr}, 1},
      {"a code point past U+FFFF first", {{0x1F3FB, 0x301}, nullptr}, 2},
      {"a code point past U+FFFF last", {{0x301, 0x302, 0x1F3FB}, nullptr}, 2},
      {"a zero", {{0x301, 0}, nullptr}, 2},
      {"a link", {{0x301}, link("x", "http://a")}, 2},
  };
  for (const Case& c : cases) {
    ExtrasTable table;
    const uint16_t id = table.alloc(c.e);
    ASSERT_NE(id, 0) << c.name;
    EXPECT_EQ(table.live(), c.records) << c.name;
    EXPECT_EQ(table.zerowidth_size(id), c.e.zerowidth.size()) << c.name;
    EXPECT_EQ(table.alloc(c.e), id) << c.name;
    uint16_t step = c.e.hyperlink ? table.alloc({{}, c.e.hyperlink}) : 0;
    for (const char32_t z : c.e.zerowidth) step = table.alloc_appended(step, z);
    EXPECT_EQ(step, id) << c.name;
    uint64_t marks[1024] = {};
    marks[id >> 6] |= 1ull << (id & 63);
    table.sweep_unmarked(marks);
    EXPECT_EQ(table.live(), c.records) << c.name;
    ASSERT_NE(table.get(id), nullptr) << c.name;
    EXPECT_EQ(*table.get(id), c.e) << c.name;
    EXPECT_EQ(table.alloc(c.e), id) << c.name;
    // What it is found by, under the key of its first three.
    uint64_t key = 0;
    for (size_t k = 0; k < c.e.zerowidth.size(); ++k) key |= uint64_t(c.e.zerowidth[k] & 0xFFFF) << (16 * k);
    EXPECT_EQ(table.find_marks(key) == id, c.records == 1) << c.name;
    std::fill(std::begin(marks), std::end(marks), 0);
    EXPECT_EQ(table.sweep_unmarked(marks), c.records) << c.name;
    EXPECT_EQ(table.live(), 0u) << c.name;
  }
}

TEST(ExtrasTable, SweepFreesUnmarkedAndReusesLastFreedFirst) {
  ExtrasTable table;
  for (char32_t c = 1; c <= 5; ++c) ASSERT_EQ(table.alloc({{0x300 + c}, nullptr}), c);
  uint64_t marks[1024] = {};
  marks[0] = 1ull << 2 | 1ull << 4;
  EXPECT_EQ(table.sweep_unmarked(marks), 3u);
  EXPECT_EQ(table.allocs_since_sweep, 0u);
  EXPECT_EQ(table.sweep_threshold, ExtrasTable::kInitialSweepThreshold);
  // The table never shrinks.
  EXPECT_EQ(table.size(), 6u);
  EXPECT_EQ(table.get(5), nullptr);
  EXPECT_NE(table.get(4), nullptr);
  EXPECT_EQ(table.live(), 2u);
  EXPECT_EQ(table.alloc({{0x400}, nullptr}), 5);
  EXPECT_EQ(table.alloc({{0x401}, nullptr}), 3);
  // A freed record is no longer found by value: it gets a fresh id.
  EXPECT_EQ(table.alloc({{0x301}, nullptr}), 1);
}

TEST(ExtrasTable, FullTableDropsWithWarning) {
  ExtrasTable table;
  for (uint32_t i = 1; i <= 65534; ++i) ASSERT_EQ(table.alloc({{char32_t(0x10000 + i)}, nullptr}), i);
  log::LogCapture capture;
  EXPECT_EQ(table.alloc({{0x301}, nullptr}), 0);
  // A stream of dropped marks logs once until the next sweep, not once per mark.
  EXPECT_EQ(table.alloc({{0x302}, nullptr}), 0);
  EXPECT_EQ(capture.count("ExtrasTable hit u16::MAX slots; dropping new extras", log::Level::warn), 1u);
  uint64_t marks[1024];
  std::fill(std::begin(marks), std::end(marks), ~0ull);
  table.sweep_unmarked(marks);
  EXPECT_TRUE(table.full_at_last_sweep);
  // Later drops, also after a sweep, are counted without another line.
  EXPECT_EQ(table.alloc({{0x303}, nullptr}), 0);
  EXPECT_EQ(capture.count("ExtrasTable hit u16::MAX slots; dropping new extras", log::Level::warn), 1u);
  EXPECT_EQ(table.dropped.count, 3u);
  // An existing record is still found.
  EXPECT_EQ(table.alloc({{0x10000 + 7}, nullptr}), 7);
}

// A flood of new records into a full table whose every record is held: each sweep that frees
// next to nothing puts the next one twice as far off, up to a cap, and one that frees room brings
// the threshold back.
TEST(ExtrasTable, FruitlessSweepsComeFurtherApart) {
  ExtrasTable table;
  for (uint32_t i = 1; i <= 65534; ++i) ASSERT_EQ(table.alloc({{char32_t(0x10000 + i)}, nullptr}), i);
  uint64_t all[1024];
  std::fill(std::begin(all), std::end(all), ~0ull);
  std::vector<uint32_t> thresholds;
  for (int i = 0; i < 8; ++i) {
    table.sweep_unmarked(all, 5000);
    thresholds.push_back(table.sweep_threshold);
  }
  EXPECT_EQ(thresholds, (std::vector<uint32_t>{10000, 20000, 40000, 80000, 160000, 160000, 160000, 160000}));
  uint64_t none[1024] = {};
  EXPECT_EQ(table.sweep_unmarked(none, 5000), 65534u);
  EXPECT_FALSE(table.full_at_last_sweep);
  EXPECT_EQ(table.sweep_threshold, 5000u);
}

TEST(ExtrasTable, ReclaimRule) {
  struct Case {
    const char* name;
    size_t slots;
    size_t free;
    uint32_t allocs;
    bool full_at_last_sweep;
    bool reclaim;
  };
  const Case cases[] = {
      {"quiet", 10, 0, 4095, false, false},
      {"many allocations", 10, 0, 4096, false, true},
      {"full with few free ids", 65535, 255, 0, false, true},
      {"full with enough free ids", 65535, 256, 0, false, false},
      {"full again right after a fruitless sweep", 65535, 10, 4095, true, false},
      {"full, a threshold's worth of attempts since the fruitless sweep", 65535, 10, 4096, true, true},
  };
  for (const auto& c : cases) {
    ExtrasTable t;
    t.slots.resize(c.slots);
    t.free.resize(c.free);
    t.allocs_since_sweep = c.allocs;
    t.full_at_last_sweep = c.full_at_last_sweep;
    EXPECT_EQ(t.should_reclaim(), c.reclaim) << c.name;
  }
}

}  // namespace
}  // namespace kel
