/*
 * Checks the cell width of single code points, then the flat table against the trie, and last that
 * the committed tables are up to date. Widths are 0, 1 or 2, with kWidthIgnore for values that are
 * not printed.
 */
#include "unicode/width.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace kel::unicode {
namespace {

TEST(CodepointWidth, Examples) {
    struct Row {
        uint32_t cp;
        uint8_t width;
    };
    // Controls, surrogates and values past U+10FFFF give kWidthIgnore, but U+0000 gives 0. Several
    // rows sit on either side of a boundary, such as U+2FFFD with 2 and U+2FFFE with 1.
    const Row rows[] = {
        {0x0000, 0},           {0x0001, kWidthIgnore}, {0x001F, kWidthIgnore},
        {0x0020, 1},           {0x007E, 1},            {0x007F, kWidthIgnore},
        {0x0085, kWidthIgnore}, {0x009F, kWidthIgnore}, {0x00A0, 1},
        {0x00AD, 1},           {0x00A1, 1},            {0x0300, 0},
        {0x0903, 1},           {0x200B, 0},            {0x200D, 0},
        {0xFE0F, 0},           {0x1160, 0},            {0x11FF, 0},
        {0x1100, 2},           {0xD7B0, 1},            {0xD800, kWidthIgnore},
        {0xDFFF, kWidthIgnore}, {0x3000, 2},           {0x4E00, 2},
        {0x9FFF, 2},           {0xFF01, 2},            {0xFF61, 1},
        {0x1F1E6, 1},          {0x1F600, 2},           {0x2630, 2},
        {0x1FAEA, 2},          {0x0600, 0},            {0xE000, 1},
        {0x20000, 2},          {0x2FFFD, 2},           {0x3FFFD, 2},
        {0x2FFFE, 1},          {0xE0001, 0},           {0xE0080, 1},
        {0xE0100, 0},          {0x10FFFF, 1},          {0x110000, kWidthIgnore},
        {0xFFFFFFFF, kWidthIgnore},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(codepoint_width::width(r.cp), r.width) << std::hex << "U+" << r.cp;
    }
}

TEST(CodepointWidth, FlatTableAgreesWithTrie) {
    const auto& table = codepoint_width::table();
    for (uint32_t cp = 0xA0; cp < kFlatLimit; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            continue;
        }
        const uint8_t v = codepoint_width::trie_value(cp);
        // The trie marks ambiguous width as 3, which the flat table stores as 1: U+00A1 is 3 in
        // the trie and 1 in the table.
        ASSERT_EQ(table[cp], v == 3 ? 1 : v) << std::hex << cp;
    }
    EXPECT_EQ(codepoint_width::trie_value(0x00A1), 3);  // ambiguous is kept in the trie
}

// The committed tables must be what the generator makes of the committed data.
TEST(UnicodeTables, GeneratedHeaderIsCurrent) {
    const std::string cmd = std::string("python3 ") + ORVANEL_SOURCE_DIR +
                            "/tools/unicode/gen_tables.py --check";
    // Any status but 0 fails the test, so it also fails where python3 is not installed.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
}  // namespace kel::unicode
