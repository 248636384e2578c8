/*
 * Finds regex matches in a terminal grid, in time-limited slices so that the caller can do other
 * work in between. RegexSearch::compile checks and compiles a pattern; a SearchJob then walks the
 * grid from its topmost line down, joins soft-wrapped rows into one text per logical line and maps
 * matched bytes back to cells. Matches are kept by absolute line number, and Results::points turns
 * these into grid lines at the end.
 */
#include "vt/crosswords/search.hpp"

#include <re2/re2.h>

#include <algorithm>

#include "support/log.hpp"
#include "vt/crosswords/text.hpp"

namespace kel {

namespace {

// Groups opened and not yet closed, at the deepest point of the pattern. Escapes, \Q..\E and
// character classes are stepped over.
int nesting_depth(std::string_view p) {
  int depth = 0;
  int deepest = 0;
  bool in_class = false;
  for (size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\') {
      if (i + 1 < p.size() && p[i + 1] == 'Q') {
        const size_t e = p.find("\\E", i + 2);
        // An unclosed \Q quotes the rest of the pattern, so no group can follow; otherwise i stops
        // on the E and the loop's ++i passes it.
        if (e == std::string_view::npos) break;
        i = e + 1;
      } else {
        ++i;
      }
      continue;
    }
    if (in_class) {
      // The ] of a named class such as [:alpha:] does not end the enclosing class.
      if (c == '[' && i + 1 < p.size() && p[i + 1] == ':') {
        const size_t e = p.find(":]", i + 2);
        if (e != std::string_view::npos) i = e + 1;
      } else if (c == ']') {
        in_class = false;
      }
      continue;
    }
    if (c == '[') {
      in_class = true;
      if (i + 1 < p.size() && p[i + 1] == '^') ++i;
      if (i + 1 < p.size() && p[i + 1] == ']') ++i;  // a leading ] is literal
    } else if (c == '(') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ')' && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// A UTF-8 lead byte's sequence length (1 for anything that is not a valid lead).
size_t utf8_len(uint8_t b) { return b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4; }

// Cells whose word has any of these bits take the general path; the others are one ASCII byte
// (code point below 0x80, narrow, character cell, no zero-width code points).
constexpr uint64_t kSlowCellBits =
    (Square::kCodepointMask & ~uint64_t(0x7F)) | Square::kWidthMask | Square::kTagMask | Square::kGraphemeBit;

}  // namespace

bool pattern_has_uppercase(std::string_view pattern) {
  for (char c : pattern) {
    if (c >= 'A' && c <= 'Z') return true;
  }
  if (std::all_of(pattern.begin(), pattern.end(), [](char c) { return uint8_t(c) < 0x80; })) return false;
  // Upper-case letters, and the Other_Uppercase code points (Roman numerals, circled and
  // squared capitals) that the property adds to them.
  static const RE2 upper(
      "[\\p{Lu}\\x{2160}-\\x{216F}\\x{24B6}-\\x{24CF}\\x{1F130}-\\x{1F149}\\x{1F150}-\\x{1F169}"
      "\\x{1F170}-\\x{1F189}]");
  return RE2::PartialMatch(re2::StringPiece(pattern.data(), pattern.size()), upper);
}

RegexSearch::~RegexSearch() = default;

std::shared_ptr<const RegexSearch> RegexSearch::compile(std::string_view pattern, std::string* error) {
  // Checked before RE2 parses the pattern, so one nested too deep never reaches its parser.
  if (nesting_depth(pattern) > kNestingLimit) {
    if (error) *error = fmt::format("nesting limit {} exceeded", kNestingLimit);
    return nullptr;
  }
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingUTF8);
  options.set_max_mem(kMaxMem);
  options.set_log_errors(false);
  // An upper-case letter makes the search exact: foo also finds Foo, but Foo does not find foo.
  const bool sensitive = pattern_has_uppercase(pattern);
  options.set_case_sensitive(sensitive);

  std::shared_ptr<RegexSearch> search(new RegexSearch());
  search->case_sensitive_ = sensitive;
  search->re_ = std::make_unique<RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!search->re_->ok()) {
    if (error) *error = search->re_->error();
    return nullptr;
  }
  return search;
}

SearchJob::SearchJob(std::shared_ptr<const RegexSearch> search, size_t max_matches)
    : search_(std::move(search)), max_matches_(max_matches) {}

void SearchJob::restart(const Grid& grid) {
  found_.clear();
  next_line_ = grid.absolute_line(grid.topmost_line());
  columns_ = grid.columns;
  started_ = true;
  done_ = false;
}

// Returns true once the job is done, and from then on at once, even if the grid has changed. The
// clock is read only after a whole logical line, so a zero budget still makes progress and a long
// line can overrun the budget.
bool SearchJob::step(const Grid& grid, std::chrono::nanoseconds budget) {
  if (done_) return true;
  if (!search_ || max_matches_ == 0 || grid.columns == 0 || grid.screen_lines == 0) {
    done_ = true;
    return true;
  }
  // Reflow moves text between lines: what was found no longer says where it is.
  if (!started_ || grid.columns != columns_) restart(grid);
  ++slices_;

  const Line top = grid.topmost_line();
  const Line bottom = grid.bottommost_line();
  const uint64_t top_abs = grid.absolute_line(top);
  // Lines that left the top of the history since the last slice can no longer be read, so the job
  // skips ahead. With top -50 at absolute 1000, a next_line_ of 1020 is grid line -30.
  next_line_ = std::max(next_line_, top_abs);
  Line line = Line(int64_t(next_line_) - int64_t(top_abs) + top);
  if (line > bottom) {
    done_ = true;
    return true;
  }
  // The line where the last slice stopped may since have become the continuation of a soft
  // wrap (output reached it): search the whole logical line again.
  if (line > top && grid[line - 1].is_soft_wrapped()) {
    while (line > top && grid[line - 1].is_soft_wrapped()) --line;
    // The search below finds the matches from this line on again, so keeping the old ones would
    // give duplicates. found_ is in text order, so they are all at its back.
    const uint64_t from = grid.absolute_line(line);
    while (!found_.empty() && found_.back().start.line >= from) found_.pop_back();
  }

  const auto deadline = std::chrono::steady_clock::now() + budget;
  while (line <= bottom) {
    Line last = line;
    while (last < bottom && grid[last].is_soft_wrapped()) ++last;
    search_logical_line(grid, line, last);
    line = last + 1;
    if (found_.size() >= max_matches_) {
      found_.resize(max_matches_);
      done_ = true;
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  next_line_ = grid.absolute_line(line);
  done_ = line > bottom;
  return done_;
}

// Joins rows first to last with no separator, so that a match can run across a soft wrap, and
// appends the matches to found_.
void SearchJob::search_logical_line(const Grid& grid, Line first, Line last) {
  text_.clear();
  rows_.clear();
  cell_starts_.clear();
  const size_t columns = grid.columns;

  for (Line l = first; l <= last; ++l) {
    const Row& row = grid[l];
    const size_t base = text_.size();
    text_.resize(base + columns);
    char* out = text_.data() + base;
    size_t col = 0;
    for (; col < columns; ++col) {
      const uint64_t bits = row.cells[col].bits;
      if (bits & kSlowCellBits) break;
      // A cell with code point 0 goes in as a NUL byte, which a dot matches but a space does not.
      out[col] = char(bits & 0x7F);
    }
    if (col == columns) {
      // UINT32_MAX marks a row with one byte per cell, whose columns need no table.
      rows_.push_back(RowText{uint32_t(base), UINT32_MAX});
      continue;
    }

    // One slow cell sends the entire row down the general path: its partial bytes are dropped and
    // it starts again at column 0.
    text_.resize(base);
    rows_.push_back(RowText{uint32_t(base), uint32_t(cell_starts_.size())});
    for (col = 0; col < columns; ++col) {
      const Square c = row.cells[col];
      if (c.width() == Width::LeadingWideSpacer) continue;  // the character is on the next row
      // The Wide cell before it already stands for the character; a spacer without one gets an
      // entry of its own.
      if (c.width() == Width::WideSpacer && col > 0 && row.cells[col - 1].width() == Width::Wide) continue;
      // Zero-width code points get no entry, so a match on one leads to its base cell. Entries
      // stay in byte order, which the binary search in locate needs.
      cell_starts_.emplace_back(uint32_t(text_.size()), Column(col));
      if (c.is_color_only()) {
        text_.push_back(' ');
        continue;
      }
      const char32_t cp = c.codepoint();
      append_utf8(text_, is_scalar_value(cp) ? cp : 0);
      if (c.has_grapheme_mark()) {
        if (const Extras* e = grid.extras.get(c.extras_id())) {
          for (char32_t z : e->zerowidth) append_utf8(text_, is_scalar_value(z) ? z : 0);
        }
      }
    }
  }

  const uint64_t first_abs = grid.absolute_line(first);
  // Finds the cell that holds a byte of text_: first the last row starting at or before it, then
  // the column. With two plain rows of 80 columns, byte 85 is row 1, column 5. The first row
  // starts at byte 0, so the step back stays in range.
  auto locate = [&](size_t byte) {
    auto it = std::upper_bound(rows_.begin(), rows_.end(), byte,
                               [](size_t b, const RowText& r) { return b < r.byte_start; });
    const size_t r = size_t(it - rows_.begin()) - 1;
    const RowText& row = rows_[r];
    Column col;
    if (row.cells_begin == UINT32_MAX) {
      col = Column(byte - row.byte_start);
    } else {
      const auto begin = cell_starts_.begin() + row.cells_begin;
      // Later rows' cells all start beyond `byte`, so the search may run to the end.
      auto c = std::upper_bound(begin, cell_starts_.end(), uint32_t(byte),
                                [](uint32_t b, const std::pair<uint32_t, Column>& s) { return b < s.first; });
      col = std::prev(c)->second;
    }
    return AbsPoint{first_abs + r, col};
  };

  const RE2& re = search_->regex();
  const re2::StringPiece text(text_.data(), text_.size());
  size_t pos = 0;
  re2::StringPiece m;
  while (pos <= text_.size() && found_.size() < max_matches_) {
    // The whole text is passed with an offset, not just the rest of it, so that ^ and \b see what
    // comes before pos.
    if (!re.Match(text, pos, text_.size(), RE2::UNANCHORED, &m, 1)) break;
    const size_t start = size_t(m.data() - text_.data());
    const size_t end = start + m.size();
    // Without moving on, the loop would find the same empty match forever. With x* on ab, pos goes
    // 0, 1, 2, then 3, which ends the loop.
    if (m.empty()) {
      // An empty match covers no cell; look again from the next character.
      pos = end + (end < text_.size() ? utf8_len(uint8_t(text_[end])) : 1);
      continue;
    }
    found_.push_back(AbsMatch{locate(start), locate(end - 1)});
    pos = end;
  }
}

namespace {

SearchJob::Results numbering(const Grid& grid) {
  SearchJob::Results r;
  r.top = grid.topmost_line();
  r.top_abs = int64_t(grid.absolute_line(r.top));
  r.bottom_abs = r.top_abs + int64_t(grid.total_lines()) - 1;
  return r;
}

}  // namespace

std::vector<SearchMatch> SearchJob::Results::points() const {
  std::vector<SearchMatch> out;
  out.reserve(found.size());
  for (const AbsMatch& m : found) {
    // A match that has even partly left the grid is dropped, since that part has no grid line.
    if (int64_t(m.start.line) < top_abs || int64_t(m.end.line) > bottom_abs) continue;
    out.push_back(SearchMatch{Point{Line(int64_t(m.start.line) - top_abs + top), m.start.column},
                              Point{Line(int64_t(m.end.line) - top_abs + top), m.end.column}});
  }
  return out;
}

// Moves the matches out without copying, which leaves the job with none; matches() copies them
// instead.
SearchJob::Results SearchJob::take_results(const Grid& grid) {
  Results r = numbering(grid);
  r.found.swap(found_);
  return r;
}

std::vector<SearchMatch> SearchJob::matches(const Grid& grid) const {
  Results r = numbering(grid);
  r.found = found_;
  return r.points();
}

// The budget applies to each slice, not to the whole search; between_slices may be empty.
std::vector<SearchMatch> regex_search_all(const Grid& grid, std::shared_ptr<const RegexSearch> search,
                                          size_t max_matches, const std::function<void()>& between_slices,
                                          std::chrono::nanoseconds budget) {
  SearchJob job(std::move(search), max_matches);
  while (!job.step(grid, budget)) {
    if (between_slices) between_slices();
  }
  return job.take_results(grid).points();
}

}  // namespace kel
