// Regular-expression search over history and screen. Each logical line (rows joined by soft
// wraps) is searched as one text; no match runs across a hard line end. The search runs in
// slices of whole logical lines, so a caller holding the terminal lock can let go of it between
// slices when the buffer is large.
//
// What the pattern sees of a cell: a colour-only cell is a space, an empty cell U+0000, a
// double-width character appears once, zero-width code points follow their base character.
// Empty matches are not reported: they cover no cell.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vt/crosswords/grid.hpp"

namespace re2 {
class RE2;
}

namespace kel {

// A match's first and last cell (both included). A double-width character is its left cell.
struct SearchMatch {
  Point start;
  Point end;
  constexpr bool operator==(const SearchMatch&) const = default;
};

// A compiled pattern. Immutable once built, so one may serve several searches at once.
class RegexSearch {
 public:
  // Size limit of the compiled program; a larger pattern is rejected.
  static constexpr size_t kProgramLimit = size_t(2) << 20;
  // The engine's whole budget: the program gets two thirds of it, its lazy automata the rest.
  static constexpr int64_t kMaxMem = int64_t(kProgramLimit) * 3 / 2;
  // Deepest nesting of groups a pattern may have.
  static constexpr int kNestingLimit = 250;

  // The compiled pattern (UTF-8), or null with `error` set when the pattern is invalid, nests
  // too deep or is too large. Case-insensitive unless the pattern holds an upper-case letter.
  static std::shared_ptr<const RegexSearch> compile(std::string_view pattern, std::string* error);

  ~RegexSearch();
  RegexSearch(const RegexSearch&) = delete;
  RegexSearch& operator=(const RegexSearch&) = delete;

  bool case_sensitive() const { return case_sensitive_; }
  const re2::RE2& regex() const { return *re_; }

 private:
  RegexSearch() = default;
  std::unique_ptr<re2::RE2> re_;
  bool case_sensitive_ = false;
};

// Smart case: whether the pattern holds an upper-case character (A-Z or any other letter with
// the Unicode upper-case property). Nothing else of the pattern is looked at, so \W or [A-Z]
// count too.
bool pattern_has_uppercase(std::string_view pattern);

// A search in progress. Call step() with the terminal lock held until it returns true; between
// calls the lock may be released and the grid may change: lines already searched keep their
// matches, and the search resumes where it stopped (following lines into the history as the
// text scrolls). A resize restarts it from the top.
class SearchJob {
 public:
  // Lock hold time a slice aims for; a slice always finishes the logical line it began.
  static constexpr std::chrono::microseconds kDefaultSlice{2000};

  SearchJob(std::shared_ptr<const RegexSearch> search, size_t max_matches);

  // Searches on, whole logical lines at a time, until `budget` has passed (at least one logical
  // line per call), `max_matches` are found or the last screen line is done. True when done.
  bool step(const Grid& grid, std::chrono::nanoseconds budget = kDefaultSlice);

  bool done() const { return done_; }
  size_t slices() const { return slices_; }

  struct AbsPoint {
    uint64_t line;  // absolute line: discarded lines + history size + screen line
    Column column;
  };
  struct AbsMatch {
    AbsPoint start;
    AbsPoint end;
  };

  // The matches of a search with the grid's line numbering at the moment they were taken.
  // Taking them moves them out (nothing is copied under the lock); points() may then run
  // after the lock is released.
  struct Results {
    std::deque<AbsMatch> found;
    int64_t top_abs = 0;     // absolute line of the topmost history line
    Line top = 0;            // that line's number
    int64_t bottom_abs = -1;  // absolute line of the last screen line

    // From the top of the history down; matches whose text had left the history are left out.
    std::vector<SearchMatch> points() const;
  };

  // Hands over the matches found so far and empties the job's list.
  Results take_results(const Grid& grid);

  // The matches found so far, in the grid's current lines (a copy; see take_results).
  std::vector<SearchMatch> matches(const Grid& grid) const;

 private:

  void restart(const Grid& grid);
  void search_logical_line(const Grid& grid, Line first, Line last);

  std::shared_ptr<const RegexSearch> search_;
  size_t max_matches_;
  // A deque: growing it never copies what was found, so no slice pays for one large move.
  std::deque<AbsMatch> found_;
  uint64_t next_line_ = 0;  // absolute line where the next slice starts
  size_t columns_ = 0;
  bool started_ = false;
  bool done_ = false;
  size_t slices_ = 0;

  // Reused from line to line.
  struct RowText {
    uint32_t byte_start;
    uint32_t cells_begin;  // into cell_starts_; UINT32_MAX when every cell is one byte
  };
  std::string text_;
  std::vector<RowText> rows_;
  std::vector<std::pair<uint32_t, Column>> cell_starts_;  // (first byte, column) of each cell that adds text
};

// Runs a whole search in slices. `between_slices`, when given, is called after each slice that
// leaves work to do; a caller that holds the terminal lock may release and retake it there.
std::vector<SearchMatch> regex_search_all(const Grid& grid, std::shared_ptr<const RegexSearch> search,
                                          size_t max_matches, const std::function<void()>& between_slices = {},
                                          std::chrono::nanoseconds budget = SearchJob::kDefaultSlice);

}  // namespace kel
