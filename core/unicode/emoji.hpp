#pragma once

// Emoji presentation and the standard emoji variation sequences (Unicode 17.0).

#include <array>
#include <cstdint>
#include <string_view>

namespace kel::unicode::emoji {

inline constexpr uint32_t kTextSelector = 0xFE0E;   // VS15
inline constexpr uint32_t kEmojiSelector = 0xFE0F;  // VS16

enum class Presentation : uint8_t {
    Text = 0,
    Emoji = 1,
    None = 2,  // not a standard emoji variation sequence
};

struct GraphemePresentation {
    Presentation presentation = Presentation::None;
    // For a variation sequence: whether its base shows as emoji without a selector.
    bool base_default_emoji = false;
    // Whether any code point of the text has the Emoji property.
    bool has_emoji = false;
    friend constexpr bool operator==(const GraphemePresentation&,
                                     const GraphemePresentation&) = default;
};

// `text` is UTF-8. A presentation other than None only when the text is exactly one standard
// emoji variation sequence (base + VS15 or VS16).
GraphemePresentation for_grapheme(std::string_view text) noexcept;

// Whether (base, selector) is a standard emoji variation sequence.
bool vs_is_valid_base(uint32_t base, uint32_t selector) noexcept;

// Whether (base, VS16) is a standard emoji variation sequence, with a bit table for the code
// points below U+20000 (where every such base lies).
bool vs16_is_valid_base(uint32_t base) noexcept;

// That bit table, for loops that test it inline: bit cp answers for cp below kVs16BitLimit.
inline constexpr uint32_t kVs16BitLimit = 0x20000;
extern const std::array<uint64_t, kVs16BitLimit / 64> kVs16BaseBits;

// Whether `base` is the base of any standard emoji variation sequence.
bool is_variation_base(uint32_t base) noexcept;

// Whether cp shows as emoji without a selector: an emoji that is the base of no variation
// sequence, or a base whose default presentation is emoji (Emoji_Presentation).
bool shows_as_emoji(uint32_t cp) noexcept;

// The Emoji and Extended_Pictographic properties.
bool is_emoji(uint32_t cp) noexcept;
bool is_extended_pictographic(uint32_t cp) noexcept;

}  // namespace kel::unicode::emoji
