/*
 * Scores a query by walking each of its words through one lower-cased sequence made of title,
 * separator and subtitle. Plain text takes a fast path with one code unit per character; if any of
 * the three strings is not plain, all go through grapheme clusters instead. Both paths end in the
 * same scoring template, so they rank alike.
 */
#include "commandbar/fuzzy_match.hpp"

#include <QTextBoundaryFinder>

#include <utility>
#include <vector>

namespace orvanel {

namespace {

// Counts as a word start, so the subtitle's first character earns the same bonus as a word in the
// title.
constexpr char16_t kSeparator = u'\x01';

// Below U+0300 there are no combining marks, so every code unit is one character already in NFC,
// which spares the grapheme walk for nearly every title. CR LF is a single character, and U+0130
// is the one code point there whose lower case is longer.
bool simpleText(QStringView text) {
  for (QChar c : text) {
    if (c.unicode() >= 0x300 || c == u'\r' || c.unicode() == 0x130) return false;
  }
  return true;
}

// Characters of the text after NFC, as views into `buffer`: one pass of the boundary finder and
// no string per character. Canonically equivalent characters then compare equal as plain text.
struct Characters {
  // The views in `items` point into this string, so it must not change once they are built.
  QString buffer;
  std::vector<QStringView> items;
  explicit Characters(QString text) : buffer(std::move(text)) {
    items.reserve(static_cast<size_t>(buffer.size()));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, buffer);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
      if (end > start) items.push_back(QStringView(buffer).mid(start, end - start));
      start = end;
    }
  }
};

int characterCount(const QString& text) {
  if (simpleText(text)) return static_cast<int>(text.size());
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int n = 0;
  // A boundary at 0 ends no character and is not counted.
  for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) n += end > 0;
  return n;
}

bool isWordStart(char16_t c) {
  return c == u' ' || c == kSeparator || c == u'-' || c == u'_' || c == u'/' || c == u'.';
}
bool isWordStart(QStringView c) { return c.size() == 1 && isWordStart(c.front().unicode()); }
bool isSpace(char16_t c) { return QChar(c).isSpace(); }
bool isSpace(QStringView c) { return !c.isEmpty() && c.front().isSpace(); }

// Splits at white space; leading, trailing and repeated spaces give no empty words.
template <typename Char>
std::vector<std::vector<Char>> words(const std::vector<Char>& query) {
  std::vector<std::vector<Char>> out;
  std::vector<Char> word;
  for (const Char& c : query) {
    if (isSpace(c)) {
      if (!word.empty()) out.push_back(std::move(word));
      // A moved-from vector has no guaranteed content, so it is emptied before reuse.
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

// Each word restarts at position 0, so words may match in any order and even share characters;
// their scores add up.
template <typename Char>
std::optional<FuzzyMatch> scoreWords(const std::vector<Char>& query, const std::vector<Char>& haystack, int titleLength) {
  const auto list = words(query);
  FuzzyMatch result;
  if (list.empty()) return result;
  const size_t n = haystack.size();
  for (const std::vector<Char>& word : list) {
    int64_t s = 0;
    int64_t run = 0;
    size_t p = 0;
    size_t k = 0;
    std::vector<int> matched;
    while (k < word.size() && p < n) {
      // On a mismatch, jumps to the next occurrence, paying one point per skipped character and
      // losing the run. It never backtracks, so a better-scoring later match can be missed.
      if (!(haystack[p] == word[k])) {
        size_t q = p + 1;
        while (q < n && !(haystack[q] == word[k])) ++q;
        if (q == n) return std::nullopt;
        s -= static_cast<int64_t>(q - p);
        run = 0;
        p = q;
      }
      // For "ab" in title "a b", `a` earns 15 + 30 + 20 = 65, the skipped space costs 1, and `b`
      // earns 15 + 30 for following a space: 109 in all, highlights 0 and 2. In title "ab" the `b`
      // earns 15 + 5 for the run, giving 85.
      s += 15 + 5 * run;
      if (p == 0 || isWordStart(haystack[p - 1])) s += 30;
      if (p == 0) s += 20;
      matched.push_back(static_cast<int>(p));
      ++run;
      ++k;
      ++p;
    }
    // Reached when the text ends right after a match while the word still has characters left.
    if (k < word.size()) return std::nullopt;
    result.score += s;
    for (int position : matched) {
      // The separator sits at index titleLength, so this drops it and the whole subtitle.
      if (position < titleLength) result.titleHighlights.insert(position);
    }
  }
  return result;
}

std::vector<char16_t> lowerSimple(QStringView text) {
  std::vector<char16_t> out;
  out.reserve(static_cast<size_t>(text.size()));
  for (QChar c : text) {
    const char16_t u = c.unicode();
    // Must yield exactly one unit per input unit, or highlight positions would drift from the
    // title.
    out.push_back(u < 0x80 ? (u >= u'A' && u <= u'Z' ? static_cast<char16_t>(u + 32) : u) : c.toLower().unicode());
  }
  return out;
}

}  // namespace

std::optional<FuzzyMatch> FuzzyMatch::match(const QString& query, const QString& title,
                                            const std::optional<QString>& subtitle) {
  const QString subtitleText = subtitle.value_or(QString());
  if (simpleText(query) && simpleText(title) && simpleText(subtitleText)) {
    std::vector<char16_t> haystack = lowerSimple(title);
    haystack.push_back(kSeparator);
    const std::vector<char16_t> tail = lowerSimple(subtitleText);
    haystack.insert(haystack.end(), tail.begin(), tail.end());
    return scoreWords(lowerSimple(query), haystack, static_cast<int>(title.size()));
  }
  const Characters queryCharacters(query.toLower().normalized(QString::NormalizationForm_C));
  // Query and text get the same lowering and composition, so `e` followed by U+0301 in a title
  // matches a typed U+00E9.
  const Characters haystack((title + QChar(kSeparator) + subtitleText).toLower().normalized(QString::NormalizationForm_C));
  return scoreWords(queryCharacters.items, haystack.items, characterCount(title));
}

}  // namespace orvanel
