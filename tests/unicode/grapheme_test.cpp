/*
 * Checks how code points are grouped into clusters and how many cells a cluster takes. The same
 * cases, read from the Unicode break test file in the source tree, go through the rule function
 * is_break and through the table-driven Breaker, so the two must agree on them. Further tests hold
 * the flat class table to the range lookup and the packed state to its unpacked form. The last one
 * covers cluster_width, which measures the first cluster of a sequence.
 */
#include "unicode/grapheme.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kel::unicode {
namespace {

using grapheme::BreakState;
using grapheme::GraphemeClass;

// break_before is one shorter than cps: entry i - 1 tells whether a break comes before cps[i].
struct BreakCase {
    int line = 0;
    std::vector<uint32_t> cps;
    std::vector<bool> break_before;  // for cps[1..]
};

// A mark is kept until the next code point arrives. "÷ 0020 × 0308 ÷ 0020 ÷" gives cps {20, 308,
// 20} and break_before {false, true}: the first mark has no code point before it and the last none
// after it, so both are dropped. A file that cannot be opened gives no cases, which the size check
// in the first test reports.
std::vector<BreakCase> load_break_tests() {
    std::ifstream in(std::string(ORVANEL_SOURCE_DIR) + "/core/unicode/data/GraphemeBreakTest.txt");
    std::vector<BreakCase> cases;
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        // Without a # find returns npos, and substr then keeps the whole line.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        BreakCase c;
        c.line = n;
        std::string w;
        bool pending_break = false;
        while (words >> w) {
            if (w == "\xC3\xB7") {  // ÷
                pending_break = true;
            } else if (w == "\xC3\x97") {  // ×
                pending_break = false;
            } else {
                if (!c.cps.empty()) {
                    c.break_before.push_back(pending_break);
                }
                c.cps.push_back(static_cast<uint32_t>(std::stoul(w, nullptr, 16)));
            }
        }
        // Blank and comment lines end up without code points. Skipping them lets the tests read
        // cps[0] unchecked.
        if (!c.cps.empty()) {
            cases.push_back(std::move(c));
        }
    }
    return cases;
}

std::string show(const BreakCase& c) {
    std::ostringstream s;
    // The line number goes out before std::hex, which stays in force on the stream, so it prints
    // in decimal.
    s << "line " << c.line << ":";
    for (uint32_t cp : c.cps) {
        s << " " << std::hex << cp;
    }
    return s.str();
}

TEST(GraphemeBreak, OfficialTestFileThroughIsBreak) {
    const auto cases = load_break_tests();
    ASSERT_GT(cases.size(), 700u);
    for (const auto& c : cases) {
        BreakState state;
        GraphemeClass prev = grapheme::grapheme_class(c.cps[0]);
        // The result is dropped because the call is made for its effect on state. Later answers
        // can depend on more than the last pair: whether two regional indicators break, for
        // example, depends on how many came before them.
        grapheme::is_break(GraphemeClass::Other, prev, state);  // a cluster's first code point
        for (size_t i = 1; i < c.cps.size(); ++i) {
            const GraphemeClass cur = grapheme::grapheme_class(c.cps[i]);
            EXPECT_EQ(grapheme::is_break(prev, cur, state), c.break_before[i - 1])
                << show(c) << " before position " << i;
            prev = cur;
        }
    }
}

TEST(GraphemeBreak, OfficialTestFileThroughTransitionTable) {
    for (const auto& c : load_break_tests()) {
        grapheme_lut::Breaker breaker(c.cps[0]);
        for (size_t i = 1; i < c.cps.size(); ++i) {
            // breaks_before has to come first and leave the breaker where it is. push gives the
            // same answer but also moves on, so the reverse order would ask about a code point
            // following itself.
            EXPECT_EQ(breaker.breaks_before(c.cps[i]), c.break_before[i - 1]) << show(c);
            EXPECT_EQ(breaker.push(c.cps[i]), c.break_before[i - 1]) << show(c);
        }
    }
}

TEST(GraphemeBreak, FlatClassTableAgreesWithRanges) {
    const auto& table = grapheme_lut::class_table();
    for (uint32_t cp = 0; cp < kFlatLimit; ++cp) {
        // The table stores the numeric values of GraphemeClass, so renumbering the enum without
        // rebuilding the table fails here.
        ASSERT_EQ(table[cp], static_cast<uint8_t>(grapheme::grapheme_class(cp))) << std::hex << cp;
    }
}

TEST(GraphemeBreak, ClassesOfKnownCodePoints) {
    struct Row {
        uint32_t cp;
        GraphemeClass cls;
    };
    // Hangul syllables come in runs of 28 from U+AC00, the first of each run without a trailing
    // consonant: U+AC00 is LV and U+AC01 already LVT. A surrogate and a value past U+10FFFF both
    // fall back to Other.
    const Row rows[] = {
        {0x0041, GraphemeClass::Other},       {0x000D, GraphemeClass::CR},
        {0x000A, GraphemeClass::LF},          {0x0000, GraphemeClass::Control},
        {0x200C, GraphemeClass::Extend},      {0x0301, GraphemeClass::ExtendIncb},
        {0x094D, GraphemeClass::Linker},      {0x200D, GraphemeClass::ZWJ},
        {0x1F1E6, GraphemeClass::RegionalIndicator},
        {0x0600, GraphemeClass::Prepend},     {0x0903, GraphemeClass::SpacingMark},
        {0x1100, GraphemeClass::L},           {0x1161, GraphemeClass::V},
        {0x11A8, GraphemeClass::T},           {0xAC00, GraphemeClass::LV},
        {0xAC01, GraphemeClass::LVT},         {0x1F600, GraphemeClass::ExtendedPictographic},
        {0x00A9, GraphemeClass::ExtendedPictographic},
        {0x0915, GraphemeClass::Consonant},   {0xE0020, GraphemeClass::ExtendIncb},
        {0xD800, GraphemeClass::Other},       {0x110000, GraphemeClass::Other},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(grapheme::grapheme_class(r.cp), r.cls) << std::hex << r.cp;
        EXPECT_EQ(grapheme_lut::class_of(r.cp), static_cast<uint8_t>(r.cls)) << std::hex << r.cp;
    }
}

TEST(GraphemeBreak, PackedStateRoundTrips) {
    // Getting every number back also proves that no two of them unpack to the same state.
    for (uint8_t s = 0; s < grapheme::kStateCount; ++s) {
        EXPECT_EQ(BreakState::unpack(s).packed(), s);
    }
}

TEST(ClusterWidth, Examples) {
    struct Row {
        std::vector<uint32_t> cps;
        grapheme_lut::ClusterWidth expected;
    };
    // Each result is {consumed, width}, and what follows the first cluster is left alone: the ZWJ
    // sequence followed by U+0041 still consumes 3. Only empty input consumes 0, so a caller that
    // advances by consumed always moves on. The width is not a plain sum: U+0600 has width 0 by
    // itself, yet with U+0661 the cluster takes 2 cells.
    const Row rows[] = {
        {{}, {0, 0}},
        {{0xD800, 0x0301}, {1, 1}},              // not a scalar value
        {{0x110000}, {1, 1}},
        {{0x0007}, {1, 1}},                      // ignore counts as one
        {{0x0041}, {1, 1}},
        {{0x4E00}, {1, 2}},
        {{0x1F468, 0x200D, 0x1F469}, {3, 2}},    // ZWJ sequence
        {{0x1F468, 0x200D, 0x1F469, 0x0041}, {3, 2}},
        {{0x0065, 0x0301}, {2, 1}},              // combining mark
        {{0x2764, 0xFE0F}, {2, 2}},              // VS16 widens
        {{0x231A, 0xFE0E}, {2, 1}},              // VS15 narrows a wide emoji
        {{0x0041, 0xFE0F}, {2, 1}},              // invalid selector swallowed
        {{0x1F1E6, 0x1F1E8}, {2, 2}},            // flag
        {{0x1F1E6, 0x1F1E8, 0x1F1E9}, {2, 2}},   // a third indicator starts anew
        {{0x1F1E6}, {1, 1}},
        {{0x0915, 0x094D, 0x0937}, {3, 2}},      // Devanagari conjunct
        {{0x0915, 0x094D}, {2, 1}},
        {{0x000D, 0x000A}, {2, 1}},              // CR LF
        {{0x000A, 0x000D}, {1, 1}},
        {{0x0041, 0x0007}, {1, 1}},              // control breaks before itself
        {{0x1100, 0x1161, 0x11A8}, {3, 2}},      // Hangul jamo
        {{0x0065, 0x0301, 0xD800}, {2, 1}},      // a non-scalar value ends the cluster
        {{0x1F44D, 0x1F3FD}, {2, 2}},            // skin tone modifier
        {{0x0600, 0x0661}, {2, 2}},              // prepend joins a visible character
    };
    for (const auto& r : rows) {
        const auto got = grapheme_lut::cluster_width(std::span<const uint32_t>(r.cps));
        std::ostringstream name;
        for (uint32_t cp : r.cps) {
            name << std::hex << cp << " ";
        }
        EXPECT_EQ(got.consumed, r.expected.consumed) << name.str();
        EXPECT_EQ(got.width, r.expected.width) << name.str();
    }
    // The same heart and selector as char32_t: both element types must give {2, 2}.
    const char32_t heart[] = {U'\u2764', U'\uFE0F'};
    EXPECT_EQ(grapheme_lut::cluster_width(std::span<const char32_t>(heart)),
              (grapheme_lut::ClusterWidth{2, 2}));
}

}  // namespace
}  // namespace kel::unicode
