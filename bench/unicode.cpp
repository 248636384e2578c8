// Width lookup and grapheme breaking over decoded text. Throughput is given in bytes of the
// UTF-8 the code points came from, so the figures compare with the printer's goals.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "unicode/emoji.hpp"
#include "unicode/grapheme.hpp"
#include "unicode/width.hpp"

namespace {

using namespace kel::unicode;

// The code points and the UTF-8 length they stand for travel together, because the benchmarks walk
// the former and report throughput in the latter.
struct Text {
    std::vector<uint32_t> cps;
    size_t utf8_bytes = 0;
};

// Expects a valid code point and does not check for surrogates or values past U+10FFFF. U+0301
// gives 2, U+4EBA gives 3 and U+1F600 gives 4.
size_t utf8_length(uint32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// Decodes valid UTF-8 (the samples below are literals) and repeats it to about 1 MiB.
Text make_text(const std::u32string& sample) {
    Text t;
    // The size is tested only between whole samples, so no cluster is cut and the text overshoots
    // by less than one sample. The 69-byte ASCII sample goes in 15197 times, for 1048593 bytes. An
    // empty sample would never end the loop.
    while (t.utf8_bytes < (1u << 20)) {
        for (char32_t c : sample) {
            t.cps.push_back(static_cast<uint32_t>(c));
            t.utf8_bytes += utf8_length(c);
        }
    }
    return t;
}

const Text& ascii() {
    // Built on the first call and then shared by every benchmark that asks for this text.
    static const Text t = make_text(
        U"The quick brown fox jumps over the lazy dog; 0123456789 {}[]()<>!?.,\n");
    return t;
}
const Text& cjk() {
    static const Text t = make_text(
        U"\u4EBA\u4EBA\u751F\u800C\u81EA\u7531\uFF0C\u5728\u5C0A\u4E25\u548C\u6743\u5229\u4E0A"
        U"\u4E00\u5F8B\u5E73\u7B49\u3002\u3059\u3079\u3066\u306E\u4EBA\u9593\u306F\u3001\u751F"
        U"\u307E\u308C\u306A\u304C\u3089\u306B\u3057\u3066\u81EA\u7531\uC778\uAC04\uC740 "
        U"\uD0DC\uC5B4\uB0A0 \uB54C\uBD80\uD130\n");
    return t;
}
// Joiner sequences, a skin tone, both variation selectors and two flags side by side: the four
// regional indicators in a row must be paired off, not merely joined to their neighbour.
const Text& emoji_text() {
    static const Text t = make_text(
        U"\U0001F600\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466 \U0001F1E9\U0001F1EA"
        U"\U0001F1EF\U0001F1F5\u2764\uFE0F\U0001F44D\U0001F3FD\U0001F3F3\uFE0F\u200D\U0001F308"
        U"\u231A\uFE0E\U0001F9D1\u200D\U0001F4BB \U0001FAEA\U0001F525\u2728\n");
    return t;
}
const Text& combining() {
    static const Text t = make_text(
        U"Vie\u0302\u0323t Nam co\u0301 nhie\u0302\u0300u ngu\u031Bo\u031B\u0300i "
        U"\u0915\u094D\u0937\u0924\u094D\u0930\u093F\u092F \u0939\u093F\u0928\u094D\u0926"
        U"\u0940 \u0627\u064E\u0644\u0652\u0639\u064E\u0631\u064E\u0628\u0650\u064A\u064E\u0651"
        U"\u0629\u064F Z\u0335\u0317\u0359a\u0334\u031Bl\u0338\u0330g\u0337o\u0336\u0353\n");
    return t;
}

// Call it after the timing loop, once the iteration count is final. Items are code points, so the
// two rates differ for text outside ASCII.
void set_throughput(benchmark::State& state, const Text& t) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.utf8_bytes));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * t.cps.size()));
}

// What the printer does per code point outside the ASCII fast path.
void BM_Width(benchmark::State& state, const Text& (*text)()) {
    // Fetched before the loop, so building the text on first use is not timed.
    const Text& t = text();
    for (auto _ : state) {
        uint32_t sum = 0;
        for (uint32_t cp : t.cps) {
            sum += codepoint_width::width(cp);
        }
        // Without a visible use of the sum the compiler could drop the lookups.
        benchmark::DoNotOptimize(sum);
    }
    set_throughput(state, t);
}

// Same with the table fetched once per run, as a run loop does it.
void BM_WidthHoisted(benchmark::State& state, const Text& (*text)()) {
    const Text& t = text();
    for (auto _ : state) {
        const auto& table = codepoint_width::table();
        uint32_t sum = 0;
        for (uint32_t cp : t.cps) {
            // The flat table may be indexed only below kFlatLimit; higher code points still take
            // the full lookup.
            sum += cp < kFlatLimit ? table[cp] : codepoint_width::width(cp);
        }
        benchmark::DoNotOptimize(sum);
    }
    set_throughput(state, t);
}

void BM_GraphemeBreaks(benchmark::State& state, const Text& (*text)()) {
    const Text& t = text();
    for (auto _ : state) {
        // The breaker starts from the first code point, which already opens a cluster. That is why
        // the count starts at 1 and the pushes at index 1, and why the text must not be empty.
        grapheme_lut::Breaker breaker(t.cps[0]);
        size_t clusters = 1;
        for (size_t i = 1; i < t.cps.size(); ++i) {
            clusters += breaker.push(t.cps[i]);
        }
        benchmark::DoNotOptimize(clusters);
    }
    set_throughput(state, t);
}

void BM_ClusterWidth(benchmark::State& state, const Text& (*text)()) {
    const Text& t = text();
    for (auto _ : state) {
        std::span<const uint32_t> rest(t.cps);
        size_t cells = 0;
        while (!rest.empty()) {
            const auto cw = grapheme_lut::cluster_width(rest);
            cells += cw.width;
            // The span is only a view that shrinks from the front. Each call has to consume at
            // least one code point, or the loop would not end.
            rest = rest.subspan(cw.consumed);
        }
        benchmark::DoNotOptimize(cells);
    }
    set_throughput(state, t);
}

// Asks about every code point, joiners, selectors and spaces included, so the lookup is timed on
// more than emoji bases.
void BM_VariationBaseLookup(benchmark::State& state) {
    const Text& t = emoji_text();
    for (auto _ : state) {
        size_t valid = 0;
        for (uint32_t cp : t.cps) {
            valid += emoji::vs_is_valid_base(cp, emoji::kEmojiSelector);
        }
        benchmark::DoNotOptimize(valid);
    }
    set_throughput(state, t);
}

}  // namespace

// The second argument only labels the case in the output; the third is the function that supplies
// the text.
BENCHMARK_CAPTURE(BM_Width, ascii, ascii);
BENCHMARK_CAPTURE(BM_Width, cjk, cjk);
BENCHMARK_CAPTURE(BM_Width, emoji, emoji_text);
BENCHMARK_CAPTURE(BM_Width, combining, combining);
BENCHMARK_CAPTURE(BM_WidthHoisted, cjk, cjk);
BENCHMARK_CAPTURE(BM_WidthHoisted, emoji, emoji_text);
BENCHMARK_CAPTURE(BM_GraphemeBreaks, cjk, cjk);
BENCHMARK_CAPTURE(BM_GraphemeBreaks, emoji, emoji_text);
BENCHMARK_CAPTURE(BM_GraphemeBreaks, combining, combining);
BENCHMARK_CAPTURE(BM_ClusterWidth, cjk, cjk);
BENCHMARK_CAPTURE(BM_ClusterWidth, emoji, emoji_text);
BENCHMARK_CAPTURE(BM_ClusterWidth, combining, combining);
BENCHMARK(BM_VariationBaseLookup);

BENCHMARK_MAIN();
