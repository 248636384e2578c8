// The terminal's one selection, kept in grid coordinates so that it stays on its text while the
// text scrolls, and the span of cells it covers (highlighted and copied).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "vt/crosswords/grid.hpp"

namespace kel {

// Which half of a cell the pointer was over.
enum class CellHalf : uint8_t { Left = 0, Right = 1 };

enum class SelectionKind : uint8_t {
  Simple = 0,    // a stream of cells in reading order
  Block = 1,     // a rectangle
  Semantic = 2,  // extended to whole words, or to a matching bracket
  Lines = 3,     // extended to whole lines
};

// The app numbers the kinds 0 simple, 1 semantic, 2 lines, 3 block; other numbers are simple.
SelectionKind selection_kind_from_app(int32_t kind);

struct Anchor {
  Point point;
  CellHalf side = CellHalf::Left;
  constexpr bool operator==(const Anchor&) const = default;
};

// Both cells included; for the stream kinds `start` is not after `end` in reading order.
struct SelectedSpan {
  Point start;
  Point end;
  bool rectangular = false;
  constexpr bool operator==(const SelectedSpan&) const = default;
};

// The separators semantic selection stops at when the terminal has set none of its own: comma,
// U+2502, backtick, vertical bar, colon, double quote, apostrophe, space, ( ) [ ] { } < >, TAB
// and NUL (which makes empty cells separators).
inline constexpr std::string_view kDefaultWordSeparators{",\u2502`|:\"' ()[]{}<>\t\0", 20};

class Selection {
 public:
  Selection(SelectionKind kind, Point point, CellHalf side) : start{point, side}, end{point, side}, kind(kind) {}

  // The end anchor follows the pointer.
  void update(Point point, CellHalf side) { end = Anchor{point, side}; }

  // Whether a simple or block selection covers no cell; semantic and line selections never do.
  bool is_empty() const;

  // The span of cells the selection covers on `grid`, or none (nothing covered, or the selected
  // text has left the history). `word_separators` is UTF-8 text; only semantic selections read it.
  std::optional<SelectedSpan> to_range(const Grid& grid,
                                       std::string_view word_separators = kDefaultWordSeparators) const;

  // The two geometric cases of to_range, given the anchors in order.
  std::optional<SelectedSpan> range_simple(Anchor upper, Anchor lower, size_t columns) const;
  std::optional<SelectedSpan> range_block(Anchor upper, Anchor lower) const;

  // Follows a scroll of screen lines origin..end-1 by `delta` (-n up, +n down; with origin 0 every
  // line above `end` moves, history included). False when the selection must be removed. Lines
  // are kept within the grid: never below its last screen line, never further above the history
  // than one line past `scrollback_limit` (enough to say the text has left).
  [[nodiscard]] bool shift_with_region(Line origin, Line end, int32_t delta, const Grid& grid);

  Anchor start;
  Anchor end;
  SelectionKind kind;
};

// Applies Selection::shift_with_region to the terminal's selection and removes it when asked to.
void shift_with_region(std::optional<Selection>& selection, Line origin, Line end, int32_t delta, const Grid& grid);

}  // namespace kel
