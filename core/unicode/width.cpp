/*
 * Computes code point widths from a three-level trie and expands the lower planes into a flat
 * table, built once and shared.
 */
#include "unicode/width.hpp"

#include "unicode/ucd_tables.hpp"

namespace kel::unicode::codepoint_width {

uint8_t trie_value(uint32_t cp) noexcept {
    if (cp > 0x10FFFF) {
        return 1;
    }
    // Level 1 covers 8192 code points, level 2 covers 64, and a leaf byte packs four 2-bit values.
    // U+4E2D reads level 1 entry 2, level 2 offset 56, leaf byte 11, bits 2 and 3.
    const uint32_t block = ucd::kWidthLevel1[cp >> 13];
    const uint32_t leaf = ucd::kWidthLevel2[block * 128u + ((cp >> 6) & 0x7F)];
    return (ucd::kWidthLeaves[leaf * 16u + ((cp >> 2) & 0xF)] >> (2 * (cp & 3))) & 3;
}

namespace {

// Ambiguous-width characters are narrow: that is what programs running in the terminal assume
// unless told otherwise.
constexpr uint8_t fold_ambiguous(uint8_t v) noexcept { return v == 3 ? 1 : v; }

}  // namespace

FlatTable build_table() noexcept {
    FlatTable t{};
    for (uint32_t cp = 0; cp < kFlatLimit; ++cp) {
        uint8_t w;
        // Must precede the control test, which would give U+0000 the ignore marker instead of 0.
        if (cp == 0) {
            w = 0;
        } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0xD800 && cp <= 0xDFFF)) {
            w = kWidthIgnore;
        } else if (cp < 0x7F) {
            w = 1;
        } else {
            w = fold_ambiguous(trie_value(cp));
        }
        t[cp] = w;
    }
    return t;
}

namespace detail {

const FlatTable& make_shared_table() noexcept {
    static const FlatTable table = build_table();
    return table;
}

uint8_t width_above_flat(uint32_t cp) noexcept {
    if (cp > 0x10FFFF) {
        return kWidthIgnore;
    }
    return fold_ambiguous(trie_value(cp));
}

}  // namespace detail

}  // namespace kel::unicode::codepoint_width
