/*
 * Finds grapheme cluster boundaries and measures the first cluster of a run. The break rules are
 * written once, as `decide` and `advance` over a small state, and `is_break` joins them.
 * `make_transitions` runs `is_break` over every combination of previous class, current class and
 * state, so that text loops need one table load per step. `cluster_width_impl` walks that table
 * and adjusts the width as the cluster grows.
 */
#include "unicode/grapheme.hpp"

#include <algorithm>

#include "unicode/emoji.hpp"
#include "unicode/ucd_tables.hpp"

namespace kel::unicode {

namespace grapheme {

GraphemeClass grapheme_class(uint32_t cp) noexcept {
    const auto& ranges = ucd::kClassRanges;
    auto it = std::upper_bound(ranges.begin(), ranges.end(), cp,
                               [](uint32_t c, const ucd::ClassRange& r) { return c < r.first; });
    // No range starts at or before `cp`, so there is nothing to step back to.
    if (it == ranges.begin()) {
        return GraphemeClass::Other;
    }
    --it;
    return cp <= it->last ? static_cast<GraphemeClass>(it->cls) : GraphemeClass::Other;
}

namespace {

using C = GraphemeClass;

// The three classes behave alike for GB9 and for emoji sequences; they differ just in how
// `advance` treats the conjunct state.
constexpr bool is_extend(C c) noexcept {
    return c == C::Extend || c == C::ExtendIncb || c == C::Linker;
}
constexpr bool is_control(C c) noexcept { return c == C::CR || c == C::LF || c == C::Control; }

// The first matching rule wins, so the order matters: CR LF must be tested before the control
// rule, which would split it. `s` covers everything up to and including `prev`.
constexpr bool decide(C prev, C cur, const BreakState& s) noexcept {
    if (prev == C::CR && cur == C::LF) {
        return false;  // GB3
    }
    if (is_control(prev) || is_control(cur)) {
        return true;  // GB4, GB5
    }
    if (prev == C::L && (cur == C::L || cur == C::V || cur == C::LV || cur == C::LVT)) {
        return false;  // GB6
    }
    if ((prev == C::LV || prev == C::V) && (cur == C::V || cur == C::T)) {
        return false;  // GB7
    }
    if ((prev == C::LVT || prev == C::T) && cur == C::T) {
        return false;  // GB8
    }
    if (is_extend(cur) || cur == C::ZWJ || cur == C::SpacingMark || prev == C::Prepend) {
        return false;  // GB9, GB9a, GB9b
    }
    // `prev` needs no test here, because `advance` clears `incb` on any class that may not stand
    // between the linker and the consonant.
    if (cur == C::Consonant && s.incb == 2) {
        return false;  // GB9c
    }
    if (prev == C::ZWJ && cur == C::ExtendedPictographic && s.emoji == 2) {
        return false;  // GB11
    }
    if (prev == C::RegionalIndicator && cur == C::RegionalIndicator) {
        // Pairs up flags: of four indicators in a row, the second sees an odd count and joins, the
        // third sees an even count and breaks, the fourth joins again.
        return !s.ri_odd;  // GB12, GB13
    }
    return true;  // GB999
}

// `n` starts cleared, so a sequence the current class does not continue is forgotten. That also
// makes the state right after a break, with no separate reset.
constexpr BreakState advance(C cur, BreakState s) noexcept {
    BreakState n;
    if (cur == C::ExtendedPictographic) {
        n.emoji = 1;
    } else if (s.emoji == 1 && is_extend(cur)) {
        n.emoji = 1;
    } else if (s.emoji == 1 && cur == C::ZWJ) {
        n.emoji = 2;
    }
    if (cur == C::Consonant) {
        n.incb = 1;
    } else if (cur == C::Linker) {
        // A linker counts just after a consonant. Consonant, Linker, ZWJ gives 1, 2, 2, so a
        // following consonant joins and sets the state back to 1.
        n.incb = s.incb != 0 ? 2 : 0;
    } else if (cur == C::ExtendIncb || cur == C::ZWJ) {
        n.incb = s.incb;
    }
    n.ri_odd = cur == C::RegionalIndicator ? !s.ri_odd : false;
    return n;
}

}  // namespace

bool is_break(GraphemeClass prev, GraphemeClass cur, BreakState& state) noexcept {
    // The decision must come first, since it needs the state from before `cur`.
    const bool brk = decide(prev, cur, state);
    state = advance(cur, state);
    return brk;
}

}  // namespace grapheme

namespace grapheme_lut {

namespace detail {

const ClassTable& make_class_table() noexcept {
    static const ClassTable table = [] {
        // Zero is `Other`, so code points between ranges need no write.
        ClassTable t{};
        for (const auto& r : ucd::kClassRanges) {
            // Stopping here relies on the ranges being sorted by `first`.
            if (r.first >= kFlatLimit) {
                break;
            }
            // A range may run past the table's end, so its last code point is clamped to U+1FFFF.
            const uint32_t end = std::min<uint32_t>(r.last, kFlatLimit - 1);
            std::fill(t.begin() + r.first, t.begin() + end + 1, r.cls);
        }
        return t;
    }();
    return table;
}

const TransitionTable& make_transitions() noexcept {
    static const TransitionTable table = [] {
        TransitionTable t{};
        for (int prev = 0; prev < grapheme::kClassCount; ++prev) {
            for (int cur = 0; cur < grapheme::kClassCount; ++cur) {
                // Packed states run from 0 to 17 (2 * 6 + 2 * 2 + 1), which leaves bit 7 free for
                // the break flag.
                for (int s = 0; s < grapheme::kStateCount; ++s) {
                    auto state = grapheme::BreakState::unpack(static_cast<uint8_t>(s));
                    const bool brk = grapheme::is_break(static_cast<GraphemeClass>(prev),
                                                        static_cast<GraphemeClass>(cur), state);
                    // For ZWJ (7), ExtendedPictographic (16) and state 12, index 2568 receives 6:
                    // no break, next `emoji` is 1.
                    t[transition_index(prev, cur, s)] =
                        static_cast<uint8_t>((brk ? kBreakBit : 0) | state.packed());
                }
            }
        }
        return t;
    }();
    return table;
}

}  // namespace detail

namespace {

template <typename CP>
ClusterWidth cluster_width_impl(std::span<const CP> cps) noexcept {
    if (cps.empty()) {
        return {0, 0};
    }
    const uint32_t first = static_cast<uint32_t>(cps[0]);
    if (!is_scalar_value(first)) {
        return {1, 1};
    }
    uint8_t width = codepoint_width::width(first);
    // A control character standing first still takes one cell here, as 255 is a marker and not a
    // width.
    if (width == kWidthIgnore) {
        width = 1;
    }
    const auto& trans = transitions();
    uint8_t prev = class_of(first);
    // Entering from class Other with state 0 yields the state after `first`; the break bit of that
    // step is masked off as meaningless.
    uint8_t state = trans[transition_index(0, prev, 0)] & kStateMask;
    size_t i = 1;
    for (; i < cps.size(); ++i) {
        const uint32_t cp = static_cast<uint32_t>(cps[i]);
        if (!is_scalar_value(cp)) {
            break;
        }
        const uint8_t cls = class_of(cp);
        const uint8_t t = trans[transition_index(prev, cls, state)];
        if (t & kBreakBit) {
            break;
        }
        if (cp == emoji::kTextSelector || cp == emoji::kEmojiSelector) {
            // A selector that forms no standard sequence is swallowed without effect.
            if (!emoji::vs_is_valid_base(static_cast<uint32_t>(cps[i - 1]), cp)) {
                // Skips the update of `prev` and `state`, so the next code point is judged as if
                // the selector were absent, yet `i` still counts it as consumed.
                continue;
            }
            // Overrides the width so far: a two-cell base with a valid VS15 shrinks to 1.
            width = cp == emoji::kTextSelector ? 1 : 2;
        } else {
            // A second visible code point in one cluster (ZWJ sequence, flag, conjunct) makes
            // the cluster wide.
            const uint8_t w = codepoint_width::width(cp);
            // Zero-width marks and the 255 marker leave the width alone.
            if (w == 1 || w == 2) {
                width = 2;
            }
        }
        prev = cls;
        state = t & kStateMask;
    }
    return {i, width};
}

}  // namespace

ClusterWidth cluster_width(std::span<const uint32_t> cps) noexcept {
    return cluster_width_impl(cps);
}

ClusterWidth cluster_width(std::span<const char32_t> cps) noexcept {
    return cluster_width_impl(cps);
}

}  // namespace grapheme_lut

}  // namespace kel::unicode
