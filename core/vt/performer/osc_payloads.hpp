// Payload parsers of the OSC commands: pure functions from the command's parameters (raw byte
// strings, parameter 0 being the command number) to a typed value, or nothing when the payload is
// not accepted. They touch no terminal state; the OSC command table calls them and applies the
// result. Besides their return values their only effects are the generated-hyperlink-id counter,
// the host-name lookup of OSC 7 and the warning logs named below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vt/crosswords/color.hpp"
#include "vt/crosswords/extras.hpp"
#include "vt/crosswords/osc_values.hpp"

namespace kel::osc {

// The parameters of one OSC: byte strings, not assumed to be UTF-8.
using OscParams = std::span<const std::string_view>;

// One or more ASCII digits with a value of at most 255; leading zeros allowed, no sign.
std::optional<uint8_t> parse_decimal_byte(std::string_view text);

// The parameters from `start` on, joined with ";". None when there are fewer than `start`
// parameters or one of them is not UTF-8.
std::optional<std::string> join_params(OscParams params, size_t start);

// OSC 0 / OSC 2. Parameters 1 and later that are UTF-8, joined with ";", Unicode white space
// trimmed from both ends. Cut to kMaxTitleBytes at a character boundary with a warning.
std::optional<std::string> parse_title(OscParams params);

// The X11 notations "rgb:r/g/b" (1-4 hex digits per component, scaled) and "#rgb", "#rrggbb",
// "#rrrgggbbb", ... (up to 16 digits per part). Colour names and "rgbi:" are not accepted.
std::optional<ColorRgb> xparse_color(std::string_view text);
// One part of the "#" notation: 1 to 16 hex digits, keeping their top 8 bits (one digit d gives
// d * 16).
std::optional<uint8_t> parse_legacy_color(std::string_view part);

// OSC 4 entry: a palette index and a colour, or no colour for a query ("?").
struct PaletteEntry {
  uint8_t index = 0;
  std::optional<ColorRgb> color;
  bool is_query() const { return !color; }
  bool operator==(const PaletteEntry&) const = default;
};
// OSC 4 ; index ; colour [; index ; colour]... One bad pair rejects the whole list.
std::optional<std::vector<PaletteEntry>> parse_palette_entries(OscParams params);

// OSC 10/11/12 entry: the colour index (256 foreground, 257 background, 258 cursor), the command
// number that names it (10, 11, 12; used as the reply's prefix) and a colour or a query.
struct DynamicColorEntry {
  uint16_t index = 0;
  uint16_t command = 0;
  std::optional<ColorRgb> color;
  bool is_query() const { return !color; }
  bool operator==(const DynamicColorEntry&) const = default;
};
// OSC 10 ; a [; b [; c]]: consecutive dynamic colours from the command's own on, up to 12.
std::optional<std::vector<DynamicColorEntry>> parse_dynamic_colors(OscParams params);

// OSC 104: every palette index, or the listed ones (possibly none).
struct PaletteReset {
  bool all = false;
  std::vector<uint8_t> indices;
  bool operator==(const PaletteReset&) const = default;
};
PaletteReset parse_palette_reset(OscParams params);

// OSC 8 ; link parameters ; uri: a new shared link record. Null ends the current link: an empty or
// non-UTF-8 URI, and (with a warning) a URI over kMaxHyperlinkUriBytes or an id over
// kMaxHyperlinkIdBytes. The id is the first ":"-separated "id=" piece; without one it is generated
// ("0_kel", "1_kel", ...).
Hyperlink parse_hyperlink(std::string_view link_params, std::string_view uri);
// The next generated id of the process-wide counter: "<n>_kel".
std::string next_generated_hyperlink_id();

// OSC 9 ; 4 ; state ; value. State 0 clear, 1 normal, 2 error, 3 indeterminate, 4 paused.
struct ProgressReport {
  uint8_t state = 0;
  std::optional<uint8_t> value;  // 0 to 100
  bool operator==(const ProgressReport&) const = default;
};
std::optional<ProgressReport> parse_progress_report(OscParams params);

// OSC 133 marks of a row; 0 is a row without one.
constexpr uint8_t kPromptMarkNone = 0;
constexpr uint8_t kPromptMarkPrompt = 1;
constexpr uint8_t kPromptMarkContinuation = 2;
// OSC 133 ; A gives a prompt; OSC 133 ; P gives a continuation when a later parameter is k=s or
// k=c, else a prompt. Every other command (B, C, D, ...) gives none.
std::optional<uint8_t> parse_semantic_prompt(OscParams params);

// The machine's host name, or none when it cannot be known (the host check then passes).
using HostNameFn = std::optional<std::string> (*)();
std::optional<std::string> system_host_name();
// OSC 7; `text` is the parameters from 1 joined with ";", UTF-8 or not (a text that is not gives
// none). "file://host/path" (query and fragment dropped,
// %XX decoded, the result UTF-8 without NUL) or "kitty-shell-cwd://host/path" (as written). A host
// other than empty, "localhost" or this machine's name gives none with the warning
// "ignoring OSC 7 for non-local host {:?}". `undecodable` is set when the report is of this
// machine but its path is not UTF-8.
std::optional<std::string> parse_current_directory(std::string_view text,
                                                   HostNameFn host_name = system_host_name,
                                                   bool* undecodable = nullptr);

// OSC 9 ; 9 ; path: an absolute POSIX path or a drive path (C:/ or C:\), optionally in double
// quotes, returned as written.
std::optional<std::string> parse_conemu_working_directory(OscParams params);

// The shapes OSC 50 can ask for. The numbering of the terminal's own cursor shape differs:
// map by name.
enum class CursorShape : uint8_t { Block, Underline, Beam };
// OSC 50 ; CursorShape=N: 0 block, 1 beam, 2 underline; bytes after N are ignored.
std::optional<CursorShape> parse_cursor_shape(OscParams params);

// The CSS cursor keywords OSC 22 may name.
enum class PointerShape : uint8_t {
  Default, ContextMenu, Help, Pointer, Progress, Wait, Cell, Crosshair, Text, VerticalText,
  Alias, Copy, Move, NoDrop, NotAllowed, Grab, Grabbing, AllScroll, ColResize, RowResize,
  NResize, EResize, SResize, WResize, NeResize, NwResize, SeResize, SwResize,
  EwResize, NsResize, NeswResize, NwseResize, ZoomIn, ZoomOut,
};
// Exact, case-sensitive keyword match.
std::optional<PointerShape> parse_mouse_cursor_icon(std::string_view text);
std::string_view pointer_shape_name(PointerShape shape);

struct UserVar {
  std::string name;
  std::string value;
  bool operator==(const UserVar&) const = default;
};
// Whether a variable is small enough to keep (name plus value at most kMaxUserVarBytes).
constexpr bool user_var_fits(std::string_view name, std::string_view value) {
  return name.size() <= kMaxUserVarBytes && value.size() <= kMaxUserVarBytes - name.size();
}
// OSC 1337 ; SetUserVar=name=base64: a non-empty UTF-8 name and a value that is forgiving base64
// of UTF-8 text. A variable that does not fit gives none with a warning.
std::optional<UserVar> parse_set_user_var(OscParams params);
// Whether an OSC 1337 is an iTerm2 file transfer (parameter 1 begins with "File="), the only
// other OSC 1337 form the terminal acts on.
bool is_iterm2_file(OscParams params);

// OSC 52 ; selection ; data (the clipboard letters: see clipboard_kind).
struct ClipboardRequest {
  uint8_t letter = 'c';   // first byte of parameter 1, "c" when it is empty
  bool query = false;     // the data is exactly "?"
  std::string_view data;  // base64 text to store, a view into the parameters
  bool operator==(const ClipboardRequest&) const = default;
};
// None with fewer than 3 parameters. The letter is not checked here (see clipboard_kind).
std::optional<ClipboardRequest> parse_clipboard_request(OscParams params);

// OSC 777 ; notify ; title ; body. Text that is not UTF-8 becomes empty.
struct Notification {
  std::string title;
  std::string body;
  bool operator==(const Notification&) const = default;
};
std::optional<Notification> parse_notify(OscParams params);
// A parameter as text, or the empty text when it is not UTF-8 (the notification texts of OSC 9).
std::string text_or_empty(std::string_view bytes);

}  // namespace kel::osc
