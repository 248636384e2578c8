// What the terminal keeps from OSC commands and how it answers them: the limits on what a program
// can make it keep, the clipboards, and the replies to colour and clipboard queries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vt/crosswords/color.hpp"

namespace kel::osc {

// Limits on what a program can make the terminal keep.
// A title is shown in a tab and a window bar; 4 KiB is far more than either can show.
constexpr size_t kMaxTitleBytes = 4096;
// No system call takes a path of PATH_MAX (4096) bytes or more, so a longer working directory is
// none that a new pane could start in; the app would only carry it into titles and saved files.
constexpr size_t kMaxDirectoryBytes = 4095;
// Browsers handle URIs of about 8 KiB at most; longer ones are no real links.
constexpr size_t kMaxHyperlinkUriBytes = 8192;
constexpr size_t kMaxHyperlinkIdBytes = 256;
// User variables (OSC 1337 SetUserVar): at most this many per terminal, each name plus value at
// most kMaxUserVarBytes, so one terminal holds at most 1 MiB of them.
constexpr size_t kMaxUserVars = 256;
constexpr size_t kMaxUserVarBytes = 4096;

// OSC 52 ; selection ; data. The clipboard a letter names: "c" the clipboard, "p" and "s" the
// primary selection; any other letter names none.
enum class ClipboardKind : uint8_t { Clipboard = 0, Selection = 1 };
std::optional<ClipboardKind> clipboard_kind(uint8_t letter);
// A clipboard write is text that someone pastes; 8 MiB is far more than that, and a program
// cannot have the app hand the desktop's clipboard tens of megabytes.
constexpr size_t kMaxClipboardBytes = 8u << 20;
// Whether the data decodes to at most kMaxClipboardBytes (white space not counted).
bool clipboard_data_fits(std::string_view data);
// The text to store: forgiving base64 of UTF-8 text (empty data gives the empty text).
std::optional<std::string> decode_clipboard_data(std::string_view data);
// "\x1b]52;{letter};{base64 of text}{terminator}", the answer to a clipboard query.
std::string format_clipboard_reply(uint8_t letter, std::string_view text, std::string_view terminator);
// "\x1b]{prefix};rgb:rrrr/gggg/bbbb{terminator}", the answer to a colour query.
std::string format_color_reply(std::string_view prefix, ColorRgb color, std::string_view terminator);

}  // namespace kel::osc
