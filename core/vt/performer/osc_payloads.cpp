/*
 * Turns the parameters of OSC sequences, already split at ";" with the sequence number in front,
 * into typed values such as titles, colours, links, directories and notifications. The parsers
 * check the parameter count before they index, then validate text as UTF-8 where it is to be kept
 * as text. A refused payload comes back as nullopt, or as a null link. The parsers can be called
 * in any order: what they share is a process-wide counter for link ids, and besides that a few
 * keep a throttle for their own warnings.
 */
#include "vt/performer/osc_payloads.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstring>

#include "support/base64.hpp"
#include "support/hex.hpp"
#include "support/log.hpp"
#include "support/utf8.hpp"

namespace kel::osc {
namespace {

// Up to 16 hex digits, no sign; none for anything else (including the empty text).
std::optional<uint64_t> parse_hex(std::string_view digits) {
  // Sixteen digits fill the 64 bits exactly, so the shift below never pushes a digit out. Without
  // the test for empty text the loop would not run and the result would be a valid-looking 0.
  if (digits.empty() || digits.size() > 16) return std::nullopt;
  uint64_t v = 0;
  for (char c : digits) {
    const int d = hex_value(c);
    if (d < 0) return std::nullopt;
    v = v << 4 | uint64_t(d);
  }
  return v;
}

// Folds A-Z only and ignores the locale, so the bytes of multi-byte characters are compared
// exactly.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool istarts_with_ascii(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals_ascii(text.substr(0, prefix.size()), prefix);
}

bool is_valid_utf8(std::string_view bytes) { return utf8::validate(bytes).valid; }

// Decodes the code point that starts at `i` of valid UTF-8.
char32_t decode_at(std::string_view s, size_t i, size_t* len) {
  // `i` must be on the first byte of a character: the length comes from that byte alone, and
  // nothing here compares it with the end of `s`.
  const auto* p = reinterpret_cast<const uint8_t*>(s.data()) + i;
  *len = utf8::sequence_length(*p);
  return utf8::decode_sequence(p, *len);
}

// The White_Space property of Unicode.
constexpr bool is_unicode_space(char32_t c) {
  // Needs decoded code points, not bytes: 0xA0 is a space as a code point but also the second byte
  // of "à" (C3 A0).
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Trims Unicode white space from both ends of valid UTF-8.
std::string_view trim_unicode_space(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t len = 0;
    if (!is_unicode_space(decode_at(s, begin, &len))) break;
    begin += len;
  }
  size_t end = s.size();
  while (end > begin) {
    // Steps back over continuation bytes to the first byte of the last character. For U+3000 (E3
    // 80 80) it moves from the final 80 to the E3.
    size_t start = end - 1;
    while (start > begin && (uint8_t(s[start]) & 0xC0) == 0x80) --start;
    size_t len = 0;
    if (!is_unicode_space(decode_at(s, start, &len))) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

// The longest prefix of valid UTF-8 `s` of at most `max` bytes that ends on a character boundary.
std::string_view cut_at_char_boundary(std::string_view s, size_t max) {
  if (s.size() <= max) return s;
  // s[k] is the first byte left out. If it is a continuation byte, the cut would split a
  // character, so k moves back to that character's start: "aé" (61 C3 A9) with max 2 gives "a".
  size_t k = max;
  while (k > 0 && (uint8_t(s[k]) & 0xC0) == 0x80) --k;
  return s.substr(0, k);
}

std::optional<ColorRgb> parse_rgb_components(std::string_view rest) {
  uint8_t out[3];
  size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    const size_t slash = rest.find('/', pos);
    // The first two parts must be followed by a slash and the third must not: "f/f" fails at the
    // second part, "f/f/f/f" at the third.
    if ((i < 2) == (slash == std::string_view::npos)) return std::nullopt;  // not exactly 3 parts
    const std::string_view part = rest.substr(pos, i < 2 ? slash - pos : std::string_view::npos);
    if (part.size() > 4) return std::nullopt;
    // An empty part is refused here, which also keeps `max` below from being 0 as a divisor.
    const auto v = parse_hex(part);
    if (!v) return std::nullopt;
    // Scale n digits to 8 bits, truncating: f -> 255, 80 -> 128, 800 -> 127, 8000 -> 127.
    const uint64_t max = (uint64_t(1) << (4 * part.size())) - 1;
    out[i] = uint8_t(*v * 255 / max);
    // After the third part `slash` is npos and this wraps to 0, but the loop ends before `pos` is
    // read again.
    pos = slash + 1;
  }
  return ColorRgb{out[0], out[1], out[2]};
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// "file://" path: cut at "?" or "#", decode %XX (a "%" without two hex digits stays).
std::string percent_decode_path(std::string_view path) {
  // npos is the largest size_t, so the minimum is whichever mark comes first, or the whole path
  // when there is neither.
  path = path.substr(0, std::min(path.find('?'), path.find('#')));
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    // Decoded in a single pass, so the output is not read again: "%2541" becomes "%41", not "A".
    if (path[i] == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 &&
        hex_value(path[i + 2]) >= 0) {
      out.push_back(char(hex_value(path[i + 1]) << 4 | hex_value(path[i + 2])));
      i += 2;
    } else {
      out.push_back(path[i]);
    }
  }
  return out;
}

// The position of a name is the numeric value of its PointerShape, and both lookups below cast
// between the two, so the order must follow the enum.
constexpr std::array<std::string_view, 34> kPointerShapeNames = {
    "default",     "context-menu", "help",        "pointer",     "progress",   "wait",
    "cell",        "crosshair",    "text",        "vertical-text", "alias",    "copy",
    "move",        "no-drop",      "not-allowed", "grab",        "grabbing",   "all-scroll",
    "col-resize",  "row-resize",   "n-resize",    "e-resize",    "s-resize",   "w-resize",
    "ne-resize",   "nw-resize",    "se-resize",   "sw-resize",   "ew-resize",  "ns-resize",
    "nesw-resize", "nwse-resize",  "zoom-in",     "zoom-out",
};
// Ties the length to the last enumerator; it does not notice two names that have changed places.
static_assert(size_t(PointerShape::ZoomOut) + 1 == kPointerShapeNames.size());

std::atomic<uint32_t> g_hyperlink_id_counter{0};

}  // namespace

// Leading zeros are accepted, so "007" is 7. Signs, blanks and values above 255 give none.
std::optional<uint8_t> parse_decimal_byte(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + unsigned(c - '0');
    // Tested after each digit, so `v` never exceeds 2559 and a long run of digits cannot overflow.
    if (v > 255) return std::nullopt;
  }
  return uint8_t(v);
}

// Restores text that itself contained ";" and was split by it. With `start` equal to the count the
// result is an empty string, not none; one parameter that is not UTF-8 refuses the whole text.
std::optional<std::string> join_params(OscParams params, size_t start) {
  if (params.size() < start) return std::nullopt;
  std::string out;
  for (size_t i = start; i < params.size(); ++i) {
    if (!is_valid_utf8(params[i])) return std::nullopt;
    if (i > start) out.push_back(';');
    out.append(params[i]);
  }
  return out;
}

std::optional<std::string> parse_title(OscParams params) {
  if (params.size() < 2) return std::nullopt;
  std::string joined;
  bool first = true;
  for (size_t i = 1; i < params.size(); ++i) {
    // Bad parameters are dropped and the rest kept, unlike join_params. The separator therefore
    // depends on `first` and not on the index, or a dropped first parameter would leave a leading
    // ";".
    if (!is_valid_utf8(params[i])) continue;
    if (!first) joined.push_back(';');
    joined.append(params[i]);
    first = false;
  }
  // A view into `joined`, which must stay unchanged until the copy at the return. A blank title
  // gives an empty string, not none.
  std::string_view title = trim_unicode_space(joined);
  if (title.size() > kMaxTitleBytes) {
    static log::Throttle flood;
    flood.warn("title of {} bytes cut to {} bytes", title.size(), kMaxTitleBytes);
    // Trimmed a second time because the cut may fall right after a blank inside the title.
    title = trim_unicode_space(cut_at_char_boundary(title, kMaxTitleBytes));
  }
  return std::string(title);
}

// Keeps the top 8 bits of the value without stretching it to full range: "f" gives 240, "ab" gives
// 0xAB and "abc" also gives 0xAB.
std::optional<uint8_t> parse_legacy_color(std::string_view part) {
  const auto v = parse_hex(part);
  if (!v) return std::nullopt;
  // (v * 16) >> (4 * (m - 1)) kept to 8 bits, written so that 16 digits cannot overflow.
  if (part.size() == 1) return uint8_t(*v << 4);
  return uint8_t(*v >> (4 * (part.size() - 2)));
}

// The two notations scale differently: "rgb:f/f/f" is 255 in each component, while "#fff" is 240.
std::optional<ColorRgb> xparse_color(std::string_view text) {
  if (text.starts_with("rgb:")) return parse_rgb_components(text.substr(4));
  if (text.starts_with("#")) {
    const std::string_view digits = text.substr(1);
    const size_t k = digits.size() / 3;
    if (k == 0) return std::nullopt;
    const auto r = parse_legacy_color(digits.substr(0, k));
    const auto g = parse_legacy_color(digits.substr(k, k));
    // For "#12345" k is 1, so red is 0x10, green is 0x20 and blue reads "345", giving 0x34.
    const auto b = parse_legacy_color(digits.substr(2 * k));  // blue takes the remainder
    if (!r || !g || !b) return std::nullopt;
    return ColorRgb{*r, *g, *b};
  }
  return std::nullopt;
}

std::optional<std::vector<PaletteEntry>> parse_palette_entries(OscParams params) {
  // The sequence number plus whole pairs of index and colour make an odd count, so an even one
  // means a pair is incomplete.
  if (params.size() < 3 || params.size() % 2 == 0) return std::nullopt;
  std::vector<PaletteEntry> out;
  out.reserve(params.size() / 2);
  for (size_t i = 1; i + 1 < params.size(); i += 2) {
    const auto index = parse_decimal_byte(params[i]);
    if (!index) return std::nullopt;
    // An entry left without a colour stands for the query "?". One bad index or colour refuses the
    // whole list, so no part of it is returned.
    PaletteEntry entry{*index, std::nullopt};
    if (params[i + 1] != "?") {
      entry.color = xparse_color(params[i + 1]);
      if (!entry.color) return std::nullopt;
    }
    out.push_back(entry);
  }
  return out;
}

std::optional<std::vector<DynamicColorEntry>> parse_dynamic_colors(OscParams params) {
  if (params.size() < 2) return std::nullopt;
  const auto first = parse_decimal_byte(params[0]);
  if (!first || *first < 10 || *first > 12) return std::nullopt;
  // Each further parameter applies to the next code up to 12, so a start at 10 has room for three
  // colours and a start at 12 for one.
  const size_t slots = size_t(13 - *first);
  if (params.size() - 1 > slots) return std::nullopt;
  std::vector<DynamicColorEntry> out;
  out.reserve(params.size() - 1);
  for (size_t k = 0; k + 1 < params.size(); ++k) {
    // For "11;#000000;?" the first entry is slot 257 with code 11, and the second is slot 258 with
    // code 12, which is a query.
    DynamicColorEntry entry{uint16_t(256 + (*first - 10) + k), uint16_t(*first + k), std::nullopt};
    if (params[k + 1] != "?") {
      entry.color = xparse_color(params[k + 1]);
      if (!entry.color) return std::nullopt;
    }
    out.push_back(entry);
  }
  return out;
}

// A missing or empty first parameter asks for a reset of everything. Otherwise, parameters that
// are not 0 to 255 are skipped one by one, where parse_palette_entries refuses the whole list.
PaletteReset parse_palette_reset(OscParams params) {
  if (params.size() < 2 || params[1].empty()) return {true, {}};
  PaletteReset out;
  for (size_t i = 1; i < params.size(); ++i)
    if (const auto index = parse_decimal_byte(params[i])) out.indices.push_back(*index);
  return out;
}

std::string next_generated_hyperlink_id() {
  // Only the uniqueness of the number matters and no other data is published with it, so relaxed
  // ordering is enough. Numbers repeat after 2^32 links.
  const uint32_t n = g_hyperlink_id_counter.fetch_add(1, std::memory_order_relaxed);
  return std::to_string(n) + "_kel";
}

Hyperlink parse_hyperlink(std::string_view link_params, std::string_view uri) {
  // An empty URI is how OSC 8 closes a link, so null means "no link" as well as "refused".
  if (uri.empty() || !is_valid_utf8(uri)) return nullptr;
  if (uri.size() > kMaxHyperlinkUriBytes) {
    static log::Throttle flood;
    flood.warn("ignoring OSC 8 link: URI of {} bytes is over {}", uri.size(), kMaxHyperlinkUriBytes);
    return nullptr;
  }
  std::optional<std::string_view> id;
  // `link_params` is a list of key=value pieces separated by ":". The last piece sets `pos` to
  // size + 1, which ends the loop. The first "id=" decides; if it is not UTF-8 the search still
  // stops and an id is generated.
  for (size_t pos = 0; pos <= link_params.size();) {
    const size_t colon = std::min(link_params.find(':', pos), link_params.size());
    const std::string_view piece = link_params.substr(pos, colon - pos);
    if (piece.starts_with("id=")) {
      if (is_valid_utf8(piece.substr(3))) id = piece.substr(3);
      break;
    }
    pos = colon + 1;
  }
  // The link is dropped and the id is not shortened, since two long ids with the same beginning
  // would become one.
  if (id && id->size() > kMaxHyperlinkIdBytes) {
    static log::Throttle flood;
    flood.warn("ignoring OSC 8 link: id of {} bytes is over {}", id->size(), kMaxHyperlinkIdBytes);
    return nullptr;
  }
  return std::make_shared<const HyperlinkInner>(
      HyperlinkInner{id ? std::string(*id) : next_generated_hyperlink_id(), std::string(uri)});
}

std::optional<ProgressReport> parse_progress_report(OscParams params) {
  if (params.size() < 3 || params[1] != "4") return std::nullopt;
  if (params[2].size() != 1 || params[2][0] < '0' || params[2][0] > '4') return std::nullopt;
  ProgressReport out{uint8_t(params[2][0] - '0'), std::nullopt};
  if (params.size() > 3)
    if (const auto v = parse_decimal_byte(params[3])) out.value = std::min<uint8_t>(*v, 100);
  return out;
}

// Only the first character of the parameter selects the mark. "P" is a prompt unless a later
// parameter is k=s or k=c, which make it a continuation line.
std::optional<uint8_t> parse_semantic_prompt(OscParams params) {
  if (params.size() < 2 || params[1].empty()) return std::nullopt;
  switch (params[1][0]) {
    case 'A':
      return kPromptMarkPrompt;
    case 'P':
      for (size_t i = 2; i < params.size(); ++i)
        if (params[i] == "k=s" || params[i] == "k=c") return kPromptMarkContinuation;
      return kPromptMarkPrompt;
    default:
      return std::nullopt;
  }
}

std::optional<std::string> system_host_name() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf) != 0) return std::nullopt;
  buf[sizeof buf - 1] = '\0';  // a truncated name need not be terminated
  const std::string_view name(buf, std::strlen(buf));
  if (name.empty() || !is_valid_utf8(name)) return std::nullopt;
  return std::string(name);
}

// `undecodable` may be null. It is only ever set to true here, so the caller must clear it before
// the call.
std::optional<std::string> parse_current_directory(std::string_view text, HostNameFn host_name, bool* undecodable) {
  // A local report whose path is not UTF-8 still says the shell left the directory before: the
  // kitty scheme writes the path as it is. Nothing else of such a text is read.
  const bool text_utf8 = is_valid_utf8(text);
  constexpr std::string_view kFile = "file://";
  constexpr std::string_view kKittyCwd = "kitty-shell-cwd://";
  const bool file = istarts_with_ascii(text, kFile);
  if (!file && !istarts_with_ascii(text, kKittyCwd)) return std::nullopt;
  const std::string_view rest = text.substr(file ? kFile.size() : kKittyCwd.size());
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host_as_written = rest.substr(0, slash);
  const std::string_view path = rest.substr(slash);
  if (!text_utf8 && !is_valid_utf8(host_as_written)) return std::nullopt;

  std::string_view host = host_as_written;
  // "host." is the fully qualified spelling of "host", so the dot must not make a local name look
  // foreign.
  if (host.ends_with('.')) host.remove_suffix(1);
  if (!host.empty() && !iequals_ascii(host, "localhost")) {
    // An unknown local name cannot prove the host foreign, so it lets the directory through.
    const std::optional<std::string> local = host_name ? host_name() : std::nullopt;
    if (local && !iequals_ascii(host, *local)) {
      if (!text_utf8) return std::nullopt;
      static log::Throttle flood;
      flood.warn("ignoring OSC 7 for non-local host {:?}{}", log::excerpt(host_as_written),
                 log::cut_note(host_as_written.size()));
      return std::nullopt;
    }
  }
  if (!text_utf8) {
    // Only the path's own bytes: a query or fragment that is not UTF-8 names no directory.
    if (undecodable && !is_valid_utf8(file ? percent_decode_path(path) : std::string(path))) *undecodable = true;
    return std::nullopt;
  }

  if (!file) return std::string(path);
  std::string decoded = percent_decode_path(path);
  // Checked again after decoding: "%FF" is plain ASCII in the report but becomes a byte that is
  // not UTF-8.
  if (!is_valid_utf8(decoded)) {
    if (undecodable) *undecodable = true;
    return std::nullopt;
  }
  // %00 would cut the path short wherever it is handed on as a C string.
  if (has_nul(decoded)) return std::nullopt;
  return decoded;
}

std::optional<std::string> parse_conemu_working_directory(OscParams params) {
  if (params.size() < 3 || params[1] != "9") return std::nullopt;
  // The path may contain ";" itself, so it is put together again from all the remaining
  // parameters.
  auto path = join_params(params, 2);
  if (!path || path->empty()) return std::nullopt;
  if (path->size() >= 3 && path->front() == '"' && path->back() == '"') {
    *path = path->substr(1, path->size() - 2);
  }
  const std::string& p = *path;
  const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const bool absolute = !p.empty() && p[0] == '/';
  // Accepts "C:/" and "C:\" but not "C:" alone, which names no absolute directory.
  const bool drive = p.size() >= 3 && is_letter(p[0]) && p[1] == ':' && (p[2] == '/' || p[2] == '\\');
  if (!absolute && !drive) return std::nullopt;
  return path;
}

std::optional<CursorShape> parse_cursor_shape(OscParams params) {
  constexpr std::string_view kPrefix = "CursorShape=";
  // The extra 1 guarantees a character after the prefix for the switch to read.
  if (params.size() < 2 || params[1].size() < kPrefix.size() + 1 || !params[1].starts_with(kPrefix))
    return std::nullopt;
  switch (params[1][kPrefix.size()]) {
    case '0': return CursorShape::Block;
    case '1': return CursorShape::Beam;
    case '2': return CursorShape::Underline;
    default: return std::nullopt;
  }
}

std::optional<PointerShape> parse_mouse_cursor_icon(std::string_view text) {
  // The keywords are ASCII, so bytes that are not UTF-8 can never match: no need to replace them.
  for (size_t i = 0; i < kPointerShapeNames.size(); ++i)
    if (kPointerShapeNames[i] == text) return PointerShape(i);
  return std::nullopt;
}

std::string_view pointer_shape_name(PointerShape shape) {
  const auto i = size_t(shape);
  // A value outside the enum gives an empty name and does not read past the table.
  return i < kPointerShapeNames.size() ? kPointerShapeNames[i] : std::string_view();
}

std::optional<UserVar> parse_set_user_var(OscParams params) {
  constexpr std::string_view kPrefix = "SetUserVar=";
  if (params.size() < 2 || !params[1].starts_with(kPrefix)) return std::nullopt;
  const std::string_view rest = params[1].substr(kPrefix.size());
  // Splits at the first "=", since base64 padding may add more at the end: "foo=YmFy" sets foo to
  // "bar".
  const size_t eq = rest.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  const std::string_view name = rest.substr(0, eq);
  if (name.empty() || !is_valid_utf8(name)) return std::nullopt;
  auto value = base64::decode_to_string(rest.substr(eq + 1));
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  if (!user_var_fits(name, *value)) {
    static log::Throttle flood;
    flood.warn("ignoring user variable {:?}{}: {} bytes is over {}", log::excerpt(name), log::cut_note(name.size()),
               name.size() + value->size(), kMaxUserVarBytes);
    return std::nullopt;
  }
  return UserVar{std::string(name), std::move(*value)};
}

bool is_iterm2_file(OscParams params) { return params.size() >= 2 && params[1].starts_with("File="); }

std::optional<ClipboardRequest> parse_clipboard_request(OscParams params) {
  if (params.size() < 3) return std::nullopt;
  // An empty selection parameter means the clipboard, "c"; of several letters only the first is
  // used. The data goes on undecoded.
  const uint8_t letter = params[1].empty() ? uint8_t('c') : uint8_t(params[1][0]);
  return ClipboardRequest{letter, params[2] == "?", params[2]};
}

std::optional<Notification> parse_notify(OscParams params) {
  if (params.size() < 4 || params[1] != "notify") return std::nullopt;
  // A title or body that is not UTF-8 becomes empty and the notification is still returned.
  return Notification{text_or_empty(params[2]), text_or_empty(params[3])};
}

std::string text_or_empty(std::string_view bytes) {
  return is_valid_utf8(bytes) ? std::string(bytes) : std::string();
}

}  // namespace kel::osc
