/*
 * Answers emoji questions from two sources: a hash table of variation bases packed with flag bits,
 * and sorted range tables for the plain properties. The single-code-point queries go through
 * `lookup` or a range search. `for_grapheme` decodes UTF-8 and combines both to classify a whole
 * text. A bit table derived at compile time from the hash table answers the VS16 question with one
 * load.
 */
#include "unicode/emoji.hpp"

#include <algorithm>
#include <array>
#include <iterator>

#include "unicode/grapheme.hpp"
#include "unicode/ucd_tables.hpp"

namespace kel::unicode::emoji {

namespace {

// An entry packs the base code point into its low 21 bits and the flags into bits 24 to 26, so one
// load yields both.
constexpr uint32_t kBaseMask = 0x1FFFFF;
constexpr uint32_t kHasTextBit = 1u << 24;
constexpr uint32_t kHasEmojiBit = 1u << 25;
constexpr uint32_t kDefaultEmojiBit = 1u << 26;

// The hash table entry for `base`, or 0.
constexpr uint32_t lookup(uint32_t base) noexcept {
    if (base == 0 || base > 0x10FFFF) {
        return 0;
    }
    // Two-step hash: the first product picks a bucket, whose displacement alters the multiplier
    // that picks the slot. The multipliers and both tables must therefore be generated together.
    const uint32_t d = ucd::kVsDisplacement[(base * ucd::kVsBucketMul) >> (32 - ucd::kVsBucketBits)];
    const uint32_t slot = (base * (ucd::kVsSlotMul + 2 * d)) >> (32 - ucd::kVsSlotBits);
    const uint32_t e = ucd::kVsTable[slot];
    // Any input hashes to some slot, so the stored base has to match before the flags mean
    // anything.
    return (e & kBaseMask) == base ? e : 0;
}

// Decodes one UTF-8 sequence at `i`; returns false on malformed input.
bool decode(std::string_view s, size_t& i, uint32_t& cp) noexcept {
    const auto b0 = static_cast<unsigned char>(s[i]);
    int len;
    uint32_t min;
    if (b0 < 0x80) {
        cp = b0;
        i += 1;
        return true;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return false;
    }
    // `i` moves only on success, so the caller decides how to get past bad bytes.
    if (s.size() - i < static_cast<size_t>(len)) {
        return false;
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            return false;
        }
        // Each continuation byte adds six bits: E2 98 80 gives 0x2, then 0x98, then 0x2600.
        cp = (cp << 6) | (b & 0x3F);
    }
    // `min` rejects overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must reach.
    if (cp < min || !is_scalar_value(cp)) {
        return false;
    }
    i += len;
    return true;
}

}  // namespace

bool vs_is_valid_base(uint32_t base, uint32_t selector) noexcept {
    const uint32_t bit = selector == kTextSelector    ? kHasTextBit
                         : selector == kEmojiSelector ? kHasEmojiBit
                                                      : 0;
    return bit != 0 && (lookup(base) & bit) != 0;
}

constexpr std::array<uint64_t, kVs16BitLimit / 64> kVs16BaseBits = [] {
    std::array<uint64_t, kVs16BitLimit / 64> b{};
    for (const uint32_t e : ucd::kVsTable) {
        const uint32_t cp = e & kBaseMask;
        // Comparing with `lookup` admits just the entries a query can reach, so the bits agree
        // with `vs_is_valid_base`.
        if ((e & kHasEmojiBit) != 0 && cp < kVs16BitLimit && lookup(cp) == e) {
            // U+00A9 is bit 41 of word 2 (169 = 2 * 64 + 41).
            b[cp >> 6] |= uint64_t{1} << (cp & 63);
        }
    }
    return b;
}();

bool vs16_is_valid_base(uint32_t base) noexcept {
    if (base >= kVs16BitLimit) {
        return vs_is_valid_base(base, kEmojiSelector);
    }
    return (kVs16BaseBits[base >> 6] >> (base & 63) & 1) != 0;
}

bool is_variation_base(uint32_t base) noexcept { return lookup(base) != 0; }

bool shows_as_emoji(uint32_t cp) noexcept {
    const uint32_t e = lookup(cp);
    // The table entry takes precedence; the Emoji property decides just for code points that are
    // no variation base.
    return e != 0 ? (e & kDefaultEmojiBit) != 0 : is_emoji(cp);
}

bool is_emoji(uint32_t cp) noexcept {
    const auto& ranges = ucd::kEmojiRanges;
    // Finds the first range starting after `cp`; the one before it is the sole candidate, which
    // needs sorted, disjoint ranges.
    auto it = std::upper_bound(ranges.begin(), ranges.end(), cp,
                               [](uint32_t c, const ucd::CodepointRange& r) { return c < r.first; });
    return it != ranges.begin() && cp <= std::prev(it)->last;
}

bool is_extended_pictographic(uint32_t cp) noexcept {
    return grapheme_lut::class_of(cp) ==
           static_cast<uint8_t>(grapheme::GraphemeClass::ExtendedPictographic);
}

GraphemePresentation for_grapheme(std::string_view text) noexcept {
    uint32_t cps[2] = {0, 0};
    size_t count = 0;
    bool has_emoji = false;
    bool valid = true;
    for (size_t i = 0; i < text.size();) {
        uint32_t cp;
        if (!decode(text, i, cp)) {
            valid = false;
            // Resumes one byte later, so `has_emoji` still covers the readable rest although the
            // text can no longer count as a sequence.
            ++i;
            continue;
        }
        if (count < 2) {
            cps[count] = cp;
        }
        // Counts past the two stored code points, so that a longer text starting with a valid pair
        // is not taken for that pair.
        ++count;
        has_emoji = has_emoji || is_emoji(cp);
    }
    if (valid && count == 2 && vs_is_valid_base(cps[0], cps[1])) {
        return {cps[1] == kTextSelector ? Presentation::Text : Presentation::Emoji,
                (lookup(cps[0]) & kDefaultEmojiBit) != 0, has_emoji};
    }
    return {Presentation::None, false, has_emoji};
}

}  // namespace kel::unicode::emoji
