#include "commandbar/fuzzy_match.hpp"

#include <QTextBoundaryFinder>

#include <vector>

namespace orvanel {

namespace {

constexpr char16_t kSeparator = u'\x01';

// ASCII text without CR is one character per code unit, which spares the grapheme walk for
// nearly every title; CR LF is a single character.
bool plainASCII(QStringView text) {
  for (QChar c : text) {
    if (c.unicode() >= 0x80 || c == u'\r') return false;
  }
  return true;
}

// Characters as NFC strings, so that canonically equivalent ones compare equal.
std::vector<QString> characters(const QString& text) {
  std::vector<QString> out;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype start = 0;
  for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
    if (end > start) out.push_back(text.mid(start, end - start).normalized(QString::NormalizationForm_C));
    start = end;
  }
  return out;
}

bool isWordStart(char16_t c) {
  return c == u' ' || c == kSeparator || c == u'-' || c == u'_' || c == u'/' || c == u'.';
}
bool isWordStart(const QString& c) { return c.size() == 1 && isWordStart(c.front().unicode()); }
bool isSpace(char16_t c) { return QChar(c).isSpace(); }
bool isSpace(const QString& c) { return !c.isEmpty() && c.front().isSpace(); }

template <typename Char>
std::vector<std::vector<Char>> words(const std::vector<Char>& query) {
  std::vector<std::vector<Char>> out;
  std::vector<Char> word;
  for (const Char& c : query) {
    if (isSpace(c)) {
      if (!word.empty()) out.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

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
      if (!(haystack[p] == word[k])) {
        size_t q = p + 1;
        while (q < n && !(haystack[q] == word[k])) ++q;
        if (q == n) return std::nullopt;
        s -= static_cast<int64_t>(q - p);
        run = 0;
        p = q;
      }
      s += 15 + 5 * run;
      if (p == 0 || isWordStart(haystack[p - 1])) s += 30;
      if (p == 0) s += 20;
      matched.push_back(static_cast<int>(p));
      ++run;
      ++k;
      ++p;
    }
    if (k < word.size()) return std::nullopt;
    result.score += s;
    for (int position : matched) {
      if (position < titleLength) result.titleHighlights.insert(position);
    }
  }
  return result;
}

std::vector<char16_t> lowerASCII(QStringView text) {
  std::vector<char16_t> out;
  out.reserve(static_cast<size_t>(text.size()));
  for (QChar c : text) {
    const char16_t u = c.unicode();
    out.push_back(u >= u'A' && u <= u'Z' ? static_cast<char16_t>(u + 32) : u);
  }
  return out;
}

}  // namespace

std::optional<FuzzyMatch> FuzzyMatch::match(const QString& query, const QString& title,
                                            const std::optional<QString>& subtitle) {
  const QString subtitleText = subtitle.value_or(QString());
  if (plainASCII(query) && plainASCII(title) && plainASCII(subtitleText)) {
    std::vector<char16_t> haystack = lowerASCII(title);
    haystack.push_back(kSeparator);
    const std::vector<char16_t> tail = lowerASCII(subtitleText);
    haystack.insert(haystack.end(), tail.begin(), tail.end());
    return scoreWords(lowerASCII(query), haystack, static_cast<int>(title.size()));
  }
  const QString joined = title + QChar(kSeparator) + subtitleText;
  return scoreWords(characters(query.toLower()), characters(joined.toLower()), static_cast<int>(characters(title).size()));
}

}  // namespace orvanel
