#include <gtest/gtest.h>

#include "commandbar/fuzzy_match.hpp"

namespace orvanel {
namespace {

struct Case {
  const char* query;
  const char* title;
  std::optional<const char*> subtitle;
  std::optional<int64_t> score;  // none: no match
  std::set<int> highlights;
};

TEST(FuzzyMatch, WorkedTable) {
  const Case cases[] = {
      {"term", "Terminal", std::nullopt, 140, {0, 1, 2, 3}},
      {"nt", "New Terminal", "Action", 107, {0, 4}},
      // "a" from "terminal", "c" from the subtitle: only the title's offsets are highlighted.
      {"act", "New Terminal", "Action", 37, {10}},
      {"t s", "Toggle Sidebar", "Action", 103, {0, 7}},
      {"ba", "abc", std::nullopt, std::nullopt, {}},
      {"", "anything", "anything", 0, {}},
      {" \t\n ", "anything", std::nullopt, 0, {}},
      // Words match independently, each from the start.
      {"ab ab", "abc", std::nullopt, 170, {0, 1}},
      {"TERM", "terminal", std::nullopt, 140, {0, 1, 2, 3}},
      {"term", "TERMINAL", std::nullopt, 140, {0, 1, 2, 3}},
      // One word that cannot match sinks the whole query.
      {"term zz", "Terminal", "Action", std::nullopt, {}},
      {"terminals", "Terminal", std::nullopt, std::nullopt, {}},
      // Only the subtitle matches: a result without highlights. U+0001 is a word start.
      {"ac", "xyz", "Action", -4 + 45 + 20, {}},
      // Word starts after "-", "_", "/" and ".".
      {"b", "a-b", std::nullopt, -2 + 45, {2}},
      {"b", "a_b", std::nullopt, -2 + 45, {2}},
      {"b", "a/b", std::nullopt, -2 + 45, {2}},
      {"b", "a.b", std::nullopt, -2 + 45, {2}},
      {"b", "a:b", std::nullopt, -2 + 15, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.query << "\" in \"" << c.title << '"');
    const auto subtitle = c.subtitle ? std::optional<QString>(QString::fromUtf8(*c.subtitle)) : std::nullopt;
    const auto m = FuzzyMatch::match(QString::fromUtf8(c.query), QString::fromUtf8(c.title), subtitle);
    ASSERT_EQ(m.has_value(), c.score.has_value());
    if (!m) continue;
    EXPECT_EQ(m->score, *c.score);
    EXPECT_EQ(m->titleHighlights, c.highlights);
  }
}

TEST(FuzzyMatch, CharactersAreWholeAndCanonicallyEqual) {
  const QString composed = QStringLiteral("caf\u00e9 bar");
  const QString decomposed = QStringLiteral("cafe\u0301 bar");
  // "é" typed composed matches the decomposed title as one character, at offset 3.
  auto m = FuzzyMatch::match(QStringLiteral("\u00e9b"), decomposed);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->titleHighlights, (std::set<int>{3, 5}));
  EXPECT_EQ(FuzzyMatch::match(QStringLiteral("e\u0301b"), composed)->score, m->score);
  // A plain "e" is not the accented character.
  EXPECT_FALSE(FuzzyMatch::match(QStringLiteral("\u00e9"), QStringLiteral("cafe")));
  // An emoji with a modifier counts as one character: the "x" after it sits at offset 2.
  m = FuzzyMatch::match(QStringLiteral("x"), QStringLiteral("a\U0001F44D\U0001F3FDx"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->titleHighlights, std::set<int>{2});
  // CR LF is one character too.
  m = FuzzyMatch::match(QStringLiteral("x"), QStringLiteral("\r\nx"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->titleHighlights, std::set<int>{1});
}

TEST(FuzzyMatch, OffsetsCountTheLowerCasedTitleAndTheLimitTheTitleAsGiven) {
  // U+0130 lower-cases to "i" plus a combining dot: still one character, so the title keeps
  // three characters and "x" stays at offset 2 and highlighted.
  const auto m = FuzzyMatch::match(QStringLiteral("x"), QStringLiteral("\u0130ax"), QStringLiteral("x"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->titleHighlights, std::set<int>{2});
  // Lower-casing ignores the locale: a Turkish dotless rule would not match "I" to "i".
  EXPECT_TRUE(FuzzyMatch::match(QStringLiteral("I"), QStringLiteral("vim")));
}

}  // namespace
}  // namespace orvanel
