// Feeds arbitrary OSC command texts to every payload parser and the base64 codec, and checks the
// promises their callers rely on (caps, UTF-8 results, decode bounds).
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "support/base64.hpp"
#include "support/log.hpp"
#include "support/utf8.hpp"
#include "vt/performer/osc_payloads.hpp"

namespace {

using namespace kel::osc;

bool is_valid_utf8(std::string_view text) { return kel::utf8::validate(text).valid; }

void check(bool ok) {
  if (!ok) std::abort();
}

// A constant host name keeps the result of parse_current_directory dependent on the input alone,
// so a failing input fails again on any machine.
std::optional<std::string> fixed_host() { return std::string("fuzzhost"); }

void fuzz_base64(std::string_view in) {
  namespace b64 = kel::base64;
  // Both buffers are exactly as long as the bound, with no slack, so a decoder that writes past
  // what maximal_decoded_length promised leaves its allocation.
  const size_t bound = b64::maximal_decoded_length(in);
  std::vector<uint8_t> loose(bound), strict(bound);
  const b64::Result rl = b64::decode_into(in, loose.data(), b64::Mode::forgiving);
  const b64::Result rs = b64::decode_into(in, strict.data(), b64::Mode::strict);
  if (rl.ok()) {
    check(rl.count <= bound);
    loose.resize(rl.count);
    // What the forgiving mode accepts may be oddly written, so the text is not compared: the
    // decoded bytes are encoded afresh, and the strict decoder must take that and give the same
    // bytes.
    check(b64::decode_strict(b64::encode(loose)) == loose);
  } else {
    check(rl.count < in.size());  // the offset of the fault is inside the input
  }
  if (rs.ok()) {
    // Strict input is a subset of forgiving input with the same meaning.
    check(rl.ok() && rs.count == rl.count && std::equal(loose.begin(), loose.end(), strict.begin()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kel::log::set_threshold(kel::log::Level::off);
  return 0;
}

// The first input byte picks a command prefix, so that every parser gets past its keyword
// without a seed corpus.
constexpr std::string_view kPrefixes[] = {
    "",          "0;",          "4;1;",        "4;1;rgb:", "4;1;#",          "10;",
    "11;rgb:",   "104;",        "8;id=",       "8;;",      "9;4;",           "9;9;",
    "133;",      "7;file://",   "7;file:///",  "7;kitty-shell-cwd://",       "50;CursorShape=",
    "22;",       "1337;SetUserVar=", "1337;SetUserVar=a=", "1337;File=", "52;c;",
    "52;",       "777;notify;",
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The prefix byte must exist before data[0] is read and size - 1 is formed; one byte alone is
  // enough and leaves raw empty.
  if (size == 0) return 0;
  const std::string_view raw(reinterpret_cast<const char*>(data) + 1, size - 1);
  fuzz_base64(raw);
  // The byte wraps round the table: with its 24 entries, 26 picks index 2, "4;1;". Adding or
  // reordering entries changes what an already stored input means.
  std::string command(kPrefixes[data[0] % std::size(kPrefixes)]);
  command.append(raw);
  // The parts below are views into command, which must not change from here on.
  const std::string_view text = command;

  // Split like the OSC parser: at ";", at most 16 parameters.
  std::vector<std::string_view> parts;
  // "4;1;#" gives "4", "1" and "#"; a trailing ";" gives an empty last part. Empty text still
  // gives one empty part, so parts[0] is there to read. Whatever follows the sixteenth part is
  // dropped.
  for (size_t pos = 0; parts.size() < 16;) {
    const size_t semi = text.find(';', pos);
    parts.push_back(text.substr(pos, semi == std::string_view::npos ? semi : semi - pos));
    if (semi == std::string_view::npos) break;
    pos = semi + 1;
  }
  const OscParams params(parts);
  const std::string_view p1 = parts.size() > 1 ? parts[1] : std::string_view();
  const std::string_view p2 = parts.size() > 2 ? parts[2] : std::string_view();

  // Where a result is discarded, as here, the call only has to return without a fault.
  parse_decimal_byte(parts[0]);
  if (auto joined = join_params(params, 1)) check(is_valid_utf8(*joined));
  if (auto title = parse_title(params)) check(title->size() <= kMaxTitleBytes && is_valid_utf8(*title));
  xparse_color(p1);
  parse_legacy_color(p1);
  // The keyword plus one index and one colour for each entry: "4;1;#fff" has 3 parts, so 1 * 2 +
  // 1. A list with a half pair must be refused whole, not cut short.
  if (auto entries = parse_palette_entries(params)) check(entries->size() * 2 + 1 == parts.size());
  if (auto entries = parse_dynamic_colors(params)) {
    check(entries->size() <= 3);
    for (const auto& e : *entries) check(e.index >= 256 && e.index <= 258);
  }
  parse_palette_reset(params);
  if (auto link = parse_hyperlink(p1, p2)) {
    check(!link->uri.empty() && link->uri.size() <= kMaxHyperlinkUriBytes);
    check(link->id.size() <= kMaxHyperlinkIdBytes && is_valid_utf8(link->id));
  }
  // A missing value counts as 0 and passes.
  if (auto progress = parse_progress_report(params)) check(progress->state <= 4 && progress->value.value_or(0) <= 100);
  parse_semantic_prompt(params);
  // The parser is given both the command with its keyword and the first parameter alone.
  for (std::string_view candidate : {text, p1}) {
    if (auto dir = parse_current_directory(candidate, fixed_host)) {
      check(is_valid_utf8(*dir) && !dir->empty() && (*dir)[0] == '/');
    }
  }
  if (auto dir = parse_conemu_working_directory(params)) check(is_valid_utf8(*dir));
  parse_cursor_shape(params);
  // A name that is accepted must be the very one its shape is written as, so an alias would fail
  // here.
  if (auto shape = parse_mouse_cursor_icon(p1)) check(pointer_shape_name(*shape) == p1);
  if (auto var = parse_set_user_var(params)) check(user_var_fits(var->name, var->value) && is_valid_utf8(var->value));
  is_iterm2_file(params);
  if (auto request = parse_clipboard_request(params)) {
    clipboard_kind(request->letter);
    if (auto clip = decode_clipboard_data(request->data)) {
      check(is_valid_utf8(*clip));
      // Decoded text must survive another round unchanged; a refusal the second time fails as
      // well, since an empty optional differs from clip.
      check(decode_clipboard_data(kel::base64::encode(*clip)) == clip);
    }
  }
  parse_notify(params);
  return 0;
}
