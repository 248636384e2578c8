// Two conversions from the grid to text: the plain text a user expects to copy (wide characters
// once, combining marks kept, trailing blanks dropped, soft-wrapped lines joined), and the styled
// serialisation of history and screen that the workspace stores per pane and feeds back into a
// fresh terminal at the next start.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vt/crosswords/grid.hpp"
#include "vt/crosswords/selection.hpp"

namespace kel {

// One flag per column; columns beyond its end have a stop every 8 columns (the default).
using TabStops = std::vector<bool>;

// Code points the cell word can hold that are not Unicode scalar values read as this.
constexpr bool is_scalar_value(char32_t c) { return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF); }

// Appends the UTF-8 form of a scalar value; anything else is written as U+FFFD.
void append_utf8(std::string& out, char32_t c);

// Decodes the UTF-8 text `s` into code points; invalid bytes are skipped.
std::u32string decode_utf8(std::string_view s);

// Appends the text of cells start..end (end included) of one line; `pending_blanks` counts blank
// cells met but not yet written, kept by the caller across calls of one logical line. Returns
// whether anything was appended.
bool append_cells(std::string& out, const Grid& grid, const TabStops& tabs, Line line, Column start,
                  Column end, bool append_wrapped_wide, size_t& pending_blanks);

// The text of the stream of cells from `start` to `end` (both included): soft-wrapped lines run
// on, hard line ends become "\n", empty lines between text keep their newlines, empty lines at
// the end vanish.
std::string bounds_to_string(const Grid& grid, const TabStops& tabs, Point start, Point end);

// The text copied for a selection's span.
std::string selection_to_string(const Grid& grid, const TabStops& tabs, const SelectedSpan& span, SelectionKind kind);

// The plain-text dump: every line of the history and the screen.
std::string plain_text(const Grid& grid, const TabStops& tabs);

// Appends the SGR sequence that reproduces `style`, e.g. "\x1b[0;1;31;48;5;236m". Named colours
// above 15 are not written, so they come back as the defaults.
void write_sgr(std::string& out, const Style& style);

// Appends the SGR parameters (each with its leading ";") of one colour.
void push_color(std::string& out, const AnsiColor& color, bool foreground);

// Serialised scrollback beyond this is cut at the oldest logical lines (with a warning): a
// program can make every cell carry its own long link.
inline constexpr size_t kMaxSerialisedBytes = size_t(64) << 20;

// The styled serialisation of the history and the screen of `grid`: text, SGR styles and OSC 8
// links that, fed to a fresh terminal with the same number of columns, reproduce each cell.
// Control characters are never written from cell text or link fields, so the result holds no
// escape sequence other than SGR, OSC 8, ECH, CHA and the width mark below. It begins and ends
// with ESC [0m, rows are separated by CR LF (none after the last), and a grid with nothing
// written gives just the two resets. Beyond `max_bytes` the oldest logical lines are dropped.
std::string serialise_scrollback(const Grid& grid, size_t max_bytes = kMaxSerialisedBytes);

// The same for a grid whose lock is held by the caller and may be released between slices of
// about `budget` each, in `between_slices` (which must take it back). History rows go in slices;
// rows that leave the history meanwhile are left out (and the rest then goes without release),
// and a resize starts the text over (after three, the rest goes without release). The screen
// goes in one piece.
std::string serialise_scrollback(const Grid& grid, size_t max_bytes, const std::function<void()>& between_slices,
                                 std::chrono::nanoseconds budget = std::chrono::milliseconds(2));

// Text that moves the cursor to a column (CHA), or holds a cluster narrow on a screen one column
// wide, names the width it was written at right after its leading reset, in a privacy message the
// terminal ignores: ESC ^ columns=N ESC \. Such text puts cells in place only at that width, so a
// restore at another width feeds it at that width and then reflows it, as the pane itself would
// have been reflowed.
inline constexpr std::string_view kWrittenColumnsMark = "\x1b^columns=";

// The width the mark at the start of `text` names (after an optional leading ESC [0m), or 0 when
// it has none or names no width from 1 to 65535.
size_t written_columns(std::string_view text);

}  // namespace kel
