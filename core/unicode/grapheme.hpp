#pragma once

// Extended grapheme cluster boundaries (UAX #29, Unicode 17.0) and the width of a cluster.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "unicode/width.hpp"

namespace kel::unicode {

namespace grapheme {

// The numbers index the transition table; do not reorder.
enum class GraphemeClass : uint8_t {
    Other = 0,
    CR = 1,
    LF = 2,
    Control = 3,
    Extend = 4,          // Extend without an Indic conjunct role (U+200C)
    ExtendIncb = 5,      // Extend with Indic_Conjunct_Break=Extend
    Linker = 6,          // Extend with Indic_Conjunct_Break=Linker (viramas)
    ZWJ = 7,
    RegionalIndicator = 8,
    Prepend = 9,
    SpacingMark = 10,
    L = 11,
    V = 12,
    T = 13,
    LV = 14,
    LVT = 15,
    ExtendedPictographic = 16,
    Consonant = 17,      // Indic_Conjunct_Break=Consonant
};
inline constexpr int kClassCount = 18;

// What the break rules remember of the code points before the current one.
struct BreakState {
    bool ri_odd = false;  // an odd number of regional indicators so far
    uint8_t emoji = 0;    // 0 none, 1 after ExtPict Extend*, 2 after that and a ZWJ
    uint8_t incb = 0;     // 0 none, 1 after Consonant [Extend|Linker]*, 2 once a Linker was seen

    constexpr uint8_t packed() const noexcept {
        return static_cast<uint8_t>(emoji * 6 + incb * 2 + (ri_odd ? 1 : 0));
    }
    static constexpr BreakState unpack(uint8_t s) noexcept {
        return BreakState{(s & 1) != 0, static_cast<uint8_t>(s / 6),
                          static_cast<uint8_t>((s % 6) / 2)};
    }
    friend constexpr bool operator==(const BreakState&, const BreakState&) = default;
};
inline constexpr int kStateCount = 18;

// Binary search over the class ranges; Other outside them and for non-scalar values.
GraphemeClass grapheme_class(uint32_t cp) noexcept;

// Whether a cluster boundary lies between a code point of class `prev` and one of class `cur`.
// `state` describes what came before `cur` and is updated to include `cur`, break or not.
bool is_break(GraphemeClass prev, GraphemeClass cur, BreakState& state) noexcept;

}  // namespace grapheme

namespace grapheme_lut {

using grapheme::GraphemeClass;

// One class byte per code point U+0000-U+1FFFF.
using ClassTable = std::array<uint8_t, kFlatLimit>;
// Byte at prev * 324 + cur * 18 + state: bit 7 = break before cur, bits 0-6 = next state.
using TransitionTable =
    std::array<uint8_t, grapheme::kClassCount * grapheme::kClassCount * grapheme::kStateCount>;
inline constexpr uint8_t kBreakBit = 0x80;
inline constexpr uint8_t kStateMask = 0x7F;

namespace detail {
const ClassTable& make_class_table() noexcept;
const TransitionTable& make_transitions() noexcept;
}  // namespace detail

// Both are built on first use and shared, read-only, by every thread.
inline const ClassTable& class_table() noexcept {
    static const ClassTable& t = detail::make_class_table();
    return t;
}
inline const TransitionTable& transitions() noexcept {
    static const TransitionTable& t = detail::make_transitions();
    return t;
}

inline uint8_t class_of(uint32_t cp) noexcept {
    return cp < kFlatLimit ? class_table()[cp]
                           : static_cast<uint8_t>(grapheme::grapheme_class(cp));
}

inline constexpr size_t transition_index(uint8_t prev, uint8_t cur, uint8_t state) noexcept {
    return size_t{prev} * 324 + size_t{cur} * 18 + state;
}

// The break machine over a run of code points: one class load and one transition load each.
class Breaker {
public:
    Breaker() noexcept : classes_(class_table().data()), trans_(transitions().data()) {}
    explicit Breaker(uint32_t first) noexcept : Breaker() { start(first); }

    // Begins a cluster with `first`.
    void start(uint32_t first) noexcept {
        prev_ = lookup(first);
        state_ = trans_[transition_index(0, prev_, 0)] & kStateMask;
    }
    // Whether a boundary lies before `cp`; changes nothing.
    bool breaks_before(uint32_t cp) const noexcept {
        return (trans_[transition_index(prev_, lookup(cp), state_)] & kBreakBit) != 0;
    }
    // Takes `cp` as the next code point; returns whether a boundary lies before it.
    bool push(uint32_t cp) noexcept {
        const uint8_t cls = lookup(cp);
        const uint8_t t = trans_[transition_index(prev_, cls, state_)];
        prev_ = cls;
        state_ = t & kStateMask;
        return (t & kBreakBit) != 0;
    }

    uint8_t prev_class() const noexcept { return prev_; }
    uint8_t state() const noexcept { return state_; }

private:
    uint8_t lookup(uint32_t cp) const noexcept {
        return cp < kFlatLimit ? classes_[cp]
                               : static_cast<uint8_t>(grapheme::grapheme_class(cp));
    }

    const uint8_t* classes_;
    const uint8_t* trans_;
    uint8_t prev_ = 0;
    uint8_t state_ = 0;
};

struct ClusterWidth {
    size_t consumed = 0;  // code points of the first cluster
    uint8_t width = 0;    // cells: 0 only for empty input, else 1 or 2
    friend constexpr bool operator==(const ClusterWidth&, const ClusterWidth&) = default;
};

// The display width of the first grapheme cluster of `cps`. Values that are not scalar values
// end the cluster (a leading one is a cluster of width 1 by itself).
ClusterWidth cluster_width(std::span<const uint32_t> cps) noexcept;
ClusterWidth cluster_width(std::span<const char32_t> cps) noexcept;

}  // namespace grapheme_lut

}  // namespace kel::unicode
