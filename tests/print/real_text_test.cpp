// Real text in many scripts, printed through the parser and checked against a layout computed
// independently from the cluster widths: which cluster lands in which cell of which row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/terminal.hpp"
#include "print/print_util.hpp"
#include "support/utf8.hpp"
#include "unicode/grapheme.hpp"

namespace kel {
namespace {

const char* const kParagraphs[] = {
    "The quick brown fox jumps over the lazy dog; naïve café, façade, Ångström, smørrebrød.",
    "Decomposed accents: cafe\u0301 nai\u0308ve re\u0301sume\u0301 and a tilde n\u0303.",
    "中文：我们在终端里测试自动换行，宽字符必须整字移到下一行，不能被截成两半。",
    "日本語のテキスト：吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。",
    "한국어 텍스트: 다람쥐 헌 쳇바퀴에 타고파. 완성형 음절은 두 칸을 차지합니다.",
    "हिन्दी: यह एक परीक्षण वाक्य है। क्षत्रिय, द्वार, श्री और संयुक्ताक्षर एक समूह बनाते हैं।",
    "العربية: هذه جملة اختبار قصيرة، مَرْحَبًا بِكُمْ في الطرفية.",
    "Emoji: 👨\u200D👩\u200D👧\u200D👦 family, 👩🏽\u200D💻 coder, 🏳️\u200D🌈 flag, ❤️ heart, 👍🏿 thumbs, "
    "🧑\u200D🤝\u200D🧑 people.",
    "Flags: 🇩🇪 🇫🇷 🇯🇵 🇧🇷 🇮🇳 🇺🇸 and three indicators 🇩🇪🇫 in a row.",
    "Mixed: ASCII 中文 हिन्दी عربي 😀 ½ ™ ← → ▒ █ ✓ ✔️ ☂️ ☂ ⌚ 🕐 — end.",
    "Long word without spaces: "
    "Donaudampfschifffahrtsgesellschaftskapitänsmützenabzeichenherstellungsbetriebsgenehmigung.",
    "全角ＡＢＣ１２３！　記号「括弧」『二重』【隅付き】〜〜〜",
};

// The text as the test feeds it: every paragraph repeated, lines ended by CR LF.
std::string corpus() {
  std::string out;
  for (int rep = 0; rep < 4; ++rep) {
    for (const char* p : kParagraphs) {
      out += p;
      out += "\r\n";
    }
  }
  return out;
}

std::u32string decode(std::string_view text) {
  std::u32string out(text.size(), U'\0');
  const auto r = utf8::to_utf32(utf8::as_bytes(text), out.data());
  out.resize(r.written);
  return out;
}

// The expected rows: each cluster takes cluster_width cells; a cluster that does not fit wraps,
// a double-width one leaving a leading spacer in the last column.
std::vector<std::vector<std::string>> expected_layout(const std::string& text, size_t cols) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  auto end_row = [&](bool wrapped) {
    if (wrapped) row.back() += "|";
    while (!row.empty() && row.back() == ".") row.pop_back();
    rows.push_back(row);
    row.clear();
  };
  size_t start = 0;
  while (start < text.size()) {
    size_t eol = text.find("\r\n", start);
    const std::u32string line = decode(text.substr(start, eol - start));
    start = eol + 2;
    size_t i = 0;
    while (i < line.size()) {
      const auto cw = unicode::grapheme_lut::cluster_width(std::span<const char32_t>(line.data() + i, line.size() - i));
      if (row.size() + cw.width > cols) {
        if (cw.width == 2 && row.size() + 1 == cols) row.push_back("L");
        end_row(true);
      }
      std::string tok = cw.width == 2 ? "W:" : "";
      if (line[i] == U' ') {
        tok += "_";
      } else {
        utf8::append(tok, line[i]);
      }
      for (size_t k = 1; k < cw.consumed; ++k) tok += fmt::format("+U+{:04X}", uint32_t(line[i + k]));
      row.push_back(tok);
      if (cw.width == 2) row.push_back("S");
      i += cw.consumed;
    }
    end_row(false);
  }
  return rows;
}

class RealText : public ::testing::TestWithParam<size_t> {};

TEST_P(RealText, WrapsRowsAndWidthsAsTheClustersSay) {
  const size_t cols = GetParam();
  const std::string text = corpus();
  ASSERT_GT(text.size(), 4000u);
  test::TestTerminal t(24, cols, 10000);
  t.feed(text);

  const auto want = expected_layout(text, cols);
  std::vector<std::vector<std::string>> got;
  for (Line l = t.grid().topmost_line(); l < t.cursor().line; ++l) got.push_back(test::row_tokens(t.grid(), l));
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "row " << i;
  EXPECT_EQ(test::wide_invariant_violation(t.grid()), "");
}

INSTANTIATE_TEST_SUITE_P(Columns, RealText, ::testing::Values(80, 37));

}  // namespace
}  // namespace kel
