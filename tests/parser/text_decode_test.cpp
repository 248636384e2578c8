// The parser decodes non-ASCII text inline; it must give what the UTF-8 helpers give: the
// well-formed prefix converted, one replacement per maximal ill-formed subpart (a lone C1 byte
// keeping its value), and the text cut at every control.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/utf8.hpp"
#include "vt/performer/parser.hpp"
#include "vt/performer/recording_performer.hpp"

namespace kel {
namespace {

// The reference: convert with utf8::to_utf32, replace at each error, then split at controls.
// Only for text without ESC, which is what reaches the decoder as one piece; a character cut
// off at the end is held for the next input, not decoded.
std::vector<std::string> reference(const std::string& text) {
  auto bytes = utf8::as_bytes(text);
  bytes = bytes.first(bytes.size() - utf8::incomplete_suffix(bytes));
  std::vector<char32_t> cps(bytes.size() + 1);
  size_t written = 0;
  for (size_t i = 0; i < bytes.size();) {
    const utf8::Conversion r = utf8::to_utf32(bytes.subspan(i), cps.data() + written);
    written += r.written;
    i += r.consumed;
    if (r.valid) break;
    const size_t bad = utf8::maximal_subpart(bytes.subspan(i));
    const uint8_t b = bytes[i];
    cps[written++] = (bad == 1 && b >= 0x80 && b <= 0x9F) ? char32_t{b} : char32_t{0xFFFD};
    i += bad;
  }
  RecordingPerformer rec;
  size_t start = 0;
  for (size_t j = 0; j < written; ++j) {
    const char32_t c = cps[j];
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      if (j > start) rec.print_codepoints(std::span<const char32_t>(cps.data() + start, j - start));
      rec.execute(static_cast<uint8_t>(c));
      start = j + 1;
    }
  }
  if (written > start) rec.print_codepoints(std::span<const char32_t>(cps.data() + start, written - start));
  return rec.lines;
}

std::vector<std::string> parsed(const std::string& text) {
  Parser parser;
  RecordingPerformer rec;
  parser.advance(rec, text);
  return rec.lines;
}

TEST(TextDecode, AgreesWithTheUtf8HelpersOnMixedAndIllFormedText) {
  // Pieces that start non-ASCII text, well-formed or not, at every length and lead: the range
  // limits after E0, ED, F0 and F4, surrogates, overlongs, truncations, C1 in both forms.
  const std::vector<std::string> alphabet = {
      "a", " ", "\n", "\x01", "\x7f", "\x85", "\x9c", "\xa0", "\xbf", "\xc0\x80", "\xc1\xbf", "\xc2\x80",
      "\xc2\x9f", "\xc2\xa0", "\xc3\xa9", "\xdf\xbf", "\xc3", "\xe0\x80\x80", "\xe0\x9f\xbf", "\xe0\xa0\x80",
      "\xe2\x82\xac", "\xe2\x82", "\xe6\x97\xa5", "\xe4\xb8\x80", "\xed\x9f\xbf", "\xed\xa0\x80", "\xee\x80\x80",
      "\xef\xbf\xbf", "\xef\xbf", "\xf0\x8f\xbf\xbf", "\xf0\x90\x80\x80", "\xf0\x9f\x98\x80", "\xf0\x9f\x98",
      "\xf3\xbf\xbf\xbf", "\xf4\x8f\xbf\xbf", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xff", "\x80",
  };
  std::mt19937 rng(17);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(1, 40);
  for (int round = 0; round < 3000; ++round) {
    // Non-ASCII first, so the whole string takes the decoder's path.
    std::string text = "\xe6\x97\xa5";
    for (int k = length(rng); k > 0; --k) text += alphabet[pick(rng)];
    ASSERT_EQ(parsed(text), reference(text)) << RecordingPerformer::escape(text);
  }
}

TEST(TextDecode, LongRunsOfThreeByteCharactersEndingInEveryWay) {
  const std::string run = "\xe4\xb8\x80\xe6\x97\xa5\xe9\xbe\xa5\xe3\x80\x82";
  for (const std::string tail : {"", "a", "\xe2\x82", "\xed\xa0\x80", "\xe0\x80\x80", "\x85", "\xc2\x85", "\n"}) {
    for (int reps = 1; reps <= 5; ++reps) {
      std::string text;
      for (int k = 0; k < reps; ++k) text += run;
      text += tail;
      EXPECT_EQ(parsed(text), reference(text)) << RecordingPerformer::escape(text);
    }
  }
}

// Four-byte characters are decoded four and two at a time: an ill-formed or out-of-range one in
// any place of a block, or a shorter character after the first, must give what the reference gives.
TEST(TextDecode, RunsOfFourByteCharactersWithAnOddOneAtEveryPlace) {
  const std::vector<std::string> valid = {"\xf0\x9f\x98\x80", "\xf0\x90\x80\x80", "\xf4\x8f\xbf\xbf",
                                          "\xf0\x9f\x91\x8d"};
  for (const std::string odd : {"\xf0\x8f\xbf\xbf", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xf7\xbf\xbf\xbf",
                                "\xf0\x9f\x98", "\xe2\x80\x8d", "\xc3\xa9", "a", "\x85"}) {
    for (int at = 0; at < 11; ++at) {
      std::string text;
      for (int k = 0; k < 11; ++k) text += k == at ? odd : valid[size_t(k) % valid.size()];
      EXPECT_EQ(parsed(text), reference(text)) << RecordingPerformer::escape(text);
    }
  }
}

// Printable ASCII among other characters is taken up to 16 bytes a step: a run of any length,
// ended by DEL, a control, a longer character, a lone C1 byte, a cut-off character or the input's
// end, with the input going on past the block or not, must give what the reference gives.
TEST(TextDecode, AsciiRunsOfEveryLengthAmongOtherCharacters) {
  for (const std::string stop : {"", "\x7f", "\n", "\xc3\xa9", "\xe6\x97\xa5", "\xf0\x9f\x98\x80", "\x85", "\xc3"}) {
    for (const std::string after : {"", "\xcc\x81xyz0123456789abcdefghij"}) {
      for (size_t len = 1; len <= 40; ++len) {
        std::string text = "\xe6\x97\xa5";
        for (size_t k = 0; k < len; ++k) text += char(0x20 + (k * 7 + len) % 95);  // space to tilde
        text += stop;
        text += after;
        EXPECT_EQ(parsed(text), reference(text)) << RecordingPerformer::escape(text);
      }
    }
  }
}

// Text of every length mixed, as letters with marks, emoji with joiners and words are, is decoded
// a block at a time: an odd piece after any number of characters (so at every offset of a block
// and across its end), fed whole or split in two anywhere, must give what the reference gives.
TEST(TextDecode, MixedLengthsWithAnOddPieceAtEveryOffsetWholeOrSplit) {
  const std::vector<std::string> filler = {"a", "\xcc\x81", "\xe2\x80\x8d", "\xf0\x9f\x98\x80", " ", "\xc3\xa9",
                                           "\xe6\x97\xa5"};
  for (const std::string odd :
       {"\xf0\x9f\x87\xa9", "\n", "\x7f", "\x85", "\xc2\x85", "\x80", "\xc3", "\xe2\x82", "\xf0\x9f\x98", "\xc0\xaf",
        "\xe0\x9f\xbf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xf8\x88\x80\x80", "\xff"}) {
    for (size_t phase = 0; phase < filler.size(); ++phase) {
      for (size_t before = 0; before < 24; ++before) {
        std::string text = "\xe6\x97\xa5";
        for (size_t k = 0; k < before; ++k) text += filler[(phase + k) % filler.size()];
        text += odd;
        for (size_t k = 0; k < 20; ++k) text += filler[(phase + 3 * k) % filler.size()];
        const std::vector<std::string> want = reference(text);
        ASSERT_EQ(parsed(text), want) << RecordingPerformer::escape(text);
        for (size_t cut = 1; cut < text.size(); ++cut) {
          Parser parser;
          RecordingPerformer rec;
          parser.advance(rec, std::string_view(text).substr(0, cut));
          parser.advance(rec, std::string_view(text).substr(cut));
          ASSERT_EQ(rec.lines, want) << "cut " << cut << " " << RecordingPerformer::escape(text);
        }
      }
    }
  }
}

}  // namespace
}  // namespace kel
