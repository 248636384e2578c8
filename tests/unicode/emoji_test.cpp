/*
 * Checks the emoji lookups, first by single code point and then by whole grapheme. Counts and rows
 * of known values pin the variation sequences, and a sweep holds the separate lookup for the emoji
 * selector to the same answers. The grapheme test works on UTF-8 text, where the base and its
 * selector must first be decoded.
 */
#include "unicode/emoji.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kel::unicode {
namespace {

using emoji::GraphemePresentation;
using emoji::Presentation;

// A base has one text and one emoji sequence, so 371 bases make 2 * 371 = 742 sequences. Both
// totals depend on the Unicode data behind the tables and change when an update adds bases.
TEST(EmojiVariation, SequenceCountMatchesUnicode17) {
    int bases = 0;
    int sequences = 0;
    for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        bases += emoji::is_variation_base(cp);
        sequences += emoji::vs_is_valid_base(cp, emoji::kTextSelector);
        sequences += emoji::vs_is_valid_base(cp, emoji::kEmojiSelector);
    }
    EXPECT_EQ(bases, 371);
    EXPECT_EQ(sequences, 742);
}

// The bit table of the print loop answers as the hash table does, for every value.
TEST(EmojiVariation, EmojiSelectorBitsAgreeWithTheTable) {
    // The sweep runs 17 values past U+10FFFF, so both lookups must also answer, and agree, for
    // input outside Unicode.
    for (uint32_t cp = 0; cp <= 0x110010; ++cp) {
        ASSERT_EQ(emoji::vs16_is_valid_base(cp), emoji::vs_is_valid_base(cp, emoji::kEmojiSelector))
            << std::hex << cp;
    }
    EXPECT_FALSE(emoji::vs16_is_valid_base(0xFFFFFFFFu));
}

TEST(EmojiVariation, ValidPairs) {
    struct Row {
        uint32_t base;
        uint32_t selector;
        bool valid;
    };
    // U+12764 is U+2764 plus 0x10000: a lookup that kept just the low 16 bits would take it for
    // the heart. U+1F600 is an emoji without variation sequences, and U+0301 is no selector.
    const Row rows[] = {
        {0x2764, 0xFE0F, true},  {0x2764, 0xFE0E, true},  {0x0023, 0xFE0F, true},
        {0x231A, 0xFE0E, true},  {0x1F5FA, 0xFE0F, true}, {0x0041, 0xFE0F, false},
        {0x2764, 0x0301, false}, {0x1F600, 0xFE0F, false}, {0x0000, 0xFE0F, false},
        {0x12764, 0xFE0F, false}, {0x110000, 0xFE0F, false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(emoji::vs_is_valid_base(r.base, r.selector), r.valid)
            << std::hex << r.base << " " << r.selector;
    }
}

TEST(EmojiVariation, PresentationForGrapheme) {
    struct Row {
        std::string text;
        GraphemePresentation expected;
    };
    // In these rows the first flag is true for the watch alone, where a selector overrides an
    // emoji default; U+1F600 has no selector and gets false. The second flag is true when the text
    // starts with an intact emoji code point, # included, with or without a selector.
    const Row rows[] = {
        {"\u2764\uFE0F", {Presentation::Emoji, false, true}},
        {"\u2764\uFE0E", {Presentation::Text, false, true}},
        {"\u231A\uFE0E", {Presentation::Text, true, true}},     // watch defaults to emoji
        {"#\uFE0F", {Presentation::Emoji, false, true}},
        {"\u2764", {Presentation::None, false, true}},
        {"\U0001F600", {Presentation::None, false, true}},
        {"A\uFE0F", {Presentation::None, false, false}},
        {"abc", {Presentation::None, false, false}},
        {"", {Presentation::None, false, false}},
        {"\u2764\uFE0F\uFE0F", {Presentation::None, false, true}},  // more than the sequence
        {"\xE2\x9D\uFE0F", {Presentation::None, false, false}},     // truncated base
    };
    for (const auto& r : rows) {
        EXPECT_EQ(emoji::for_grapheme(r.text), r.expected) << r.text;
    }
}

TEST(EmojiProperties, ExtendedPictographicAndEmoji) {
    EXPECT_TRUE(emoji::is_extended_pictographic(0x2764));
    EXPECT_TRUE(emoji::is_extended_pictographic(0x1F600));
    EXPECT_TRUE(emoji::is_extended_pictographic(0x1FFFD));  // reserved for future emoji
    // The two properties differ here: # counts as an emoji because it can start a keycap sequence,
    // but it is not pictographic.
    EXPECT_FALSE(emoji::is_extended_pictographic(0x0023));
    EXPECT_TRUE(emoji::is_emoji(0x0023));
    EXPECT_TRUE(emoji::is_emoji(0x1F1E6));
    EXPECT_FALSE(emoji::is_emoji(0x0041));
}

TEST(EmojiProperties, ShowsAsEmojiWithoutASelector) {
    const struct {
        uint32_t cp;
        bool emoji;
    } rows[] = {
        {0x1F600, true},   // no variation sequences
        {0x1F44D, true},   // a variation base whose default is emoji
        {0x231A, true},    // the same, below the astral planes
        {0x2764, false},   // a variation base whose default is text
        {0x0023, false},   // a keycap base
        {0x0041, false},   // no emoji at all
    };
    for (const auto& r : rows) EXPECT_EQ(emoji::shows_as_emoji(r.cp), r.emoji) << std::hex << r.cp;
}

}  // namespace
}  // namespace kel::unicode
