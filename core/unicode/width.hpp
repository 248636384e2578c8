#pragma once

// Display width of a code point in terminal cells (Unicode 17.0).

#include <array>
#include <cstdint>

namespace kel::unicode {

// Width of code points that take no cell and are not attached either: C0, DEL, C1, surrogates
// and values above U+10FFFF.
inline constexpr uint8_t kWidthIgnore = 255;

// The flat tables cover the Basic and Supplementary Multilingual Planes, where nearly all text
// lives; higher planes go through the compact trie.
inline constexpr uint32_t kFlatLimit = 0x20000;

constexpr bool is_scalar_value(uint32_t cp) noexcept {
    return cp < 0xD800 || (cp >= 0xE000 && cp <= 0x10FFFF);
}

namespace codepoint_width {

using FlatTable = std::array<uint8_t, kFlatLimit>;

// The raw 2-bit width property of the compact trie: 0, 1, 2 or 3 (East Asian ambiguous).
// Meaningful from U+00A0 on; below that the control rules of `width` take over.
uint8_t trie_value(uint32_t cp) noexcept;

// One byte per code point U+0000-U+1FFFF: 0, 1, 2 or kWidthIgnore (ambiguous folded to 1).
FlatTable build_table() noexcept;

namespace detail {
const FlatTable& make_shared_table() noexcept;
uint8_t width_above_flat(uint32_t cp) noexcept;
}  // namespace detail

// The process-wide flat table, built on first use. Hot loops fetch it once and index it.
inline const FlatTable& table() noexcept {
    static const FlatTable& t = detail::make_shared_table();
    return t;
}

// 0, 1, 2 or kWidthIgnore for any 32-bit value.
inline uint8_t width(uint32_t cp) noexcept {
    return cp < kFlatLimit ? table()[cp] : detail::width_above_flat(cp);
}

}  // namespace codepoint_width

}  // namespace kel::unicode
