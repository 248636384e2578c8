// Whether a typed query matches an item's title and optional subtitle, how well, and which
// characters of the title matched. Pure; lower-casing ignores the user's locale.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <set>

namespace orvanel {

struct FuzzyMatch {
  int64_t score = 0;
  // Offsets in characters (grapheme clusters) of the lower-cased title.
  std::set<int> titleHighlights;

  // None when some word of the query cannot be matched. Every word is matched on its own from the
  // start of "title U+0001 subtitle", greedily; an empty or all-space query matches with score 0.
  static std::optional<FuzzyMatch> match(const QString& query, const QString& title,
                                         const std::optional<QString>& subtitle = std::nullopt);

  bool operator==(const FuzzyMatch&) const = default;
};

}  // namespace orvanel
