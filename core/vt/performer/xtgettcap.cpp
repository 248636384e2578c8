/*
 * Answers XTGETTCAP queries from the built-in capability table. Payload bytes collect in a bounded
 * buffer until finish() passes them on to be split at ';'. Each non-empty item is hex-decoded,
 * looked up and appended to one shared reply string, so answers keep the order of the request.
 */
#include "vt/performer/xtgettcap.hpp"

#include "support/hex.hpp"
#include "support/log.hpp"
#include "support/utf8.hpp"

namespace kel {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void append_hex(std::string& out, std::string_view bytes) {
  for (unsigned char b : bytes) {
    out.push_back(kHexDigits[b >> 4]);
    out.push_back(kHexDigits[b & 0x0F]);
  }
}

// Strict: an even number of hex digits (either case) that decodes to UTF-8.
std::optional<std::string> decode_hex_name(std::string_view item) {
  if (item.size() % 2 != 0) return std::nullopt;
  std::string name;
  name.reserve(item.size() / 2);
  for (size_t i = 0; i < item.size(); i += 2) {
    const int hi = hex_value(item[i]);
    const int lo = hex_value(item[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    name.push_back(static_cast<char>((hi << 4) | lo));
  }
  // The decoded name is echoed in the reply and logged, so bytes that are not UTF-8 drop the item
  // here.
  if (!utf8::validate(name).valid) return std::nullopt;
  return name;
}

// Expands the escapes a program can use directly (\E, \\, \n, \r, \t, ^X). Parameterised
// strings are not passed here: the asker runs them through tparm itself.
std::string unescape_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    const bool has_next = i + 1 < value.size();
    if (c == '\\' && has_next) {
      switch (value[i + 1]) {
        case 'E': out.push_back('\x1b'); ++i; continue;
        case '\\': out.push_back('\\'); ++i; continue;
        case 'n': out.push_back('\n'); ++i; continue;
        case 'r': out.push_back('\r'); ++i; continue;
        case 't': out.push_back('\t'); ++i; continue;
        default: out.push_back('\\'); continue;  // the next character is read normally
      }
    }
    if (c == '^' && has_next) {
      const char x = value[++i];
      // Clears the caret offset: "^G" gives 71 - 64 = 7, while "^?" gives 127. The index has
      // already moved past X.
      out.push_back(x == '?' ? '\x7f' : static_cast<char>(static_cast<unsigned char>(x) - 64));
      continue;
    }
    out.push_back(c);
  }
  return out;
}

void answer_item(std::string& reply, std::string_view item) {
  const auto name = decode_hex_name(item);
  if (!name) {
    log::debug("Invalid hex encoding in XTGETTCAP request");
    return;
  }
  log::debug("XTGETTCAP query for: {}", *name);

  const auto value = get_termcap_capability(*name);
  reply += value ? "\x1bP1+r" : "\x1bP0+r";
  // Encoded again from the decoded name, so a query for 636f is answered with 636F.
  append_hex(reply, *name);
  if (value && !value->empty()) {
    reply.push_back('=');
    // A '%' anywhere keeps the stored notation: \E then goes out as 5C45, not as 1B.
    if (value->find('%') != std::string_view::npos) {
      append_hex(reply, *value);
    } else {
      append_hex(reply, unescape_value(*value));
    }
  }
  reply += "\x1b\\";
}

}  // namespace

std::string process_xtgettcap_request(std::string_view request) {
  log::debug("Processing XTGETTCAP request: {:?}", request);
  std::string reply;
  size_t start = 0;
  // After a trailing ';' start equals the size, and one last pass sees an empty item, which is
  // skipped.
  while (start <= request.size()) {
    size_t end = request.find(';', start);
    if (end == std::string_view::npos) end = request.size();
    const auto item = request.substr(start, end - start);
    if (!item.empty()) answer_item(reply, item);
    start = end + 1;
  }
  // Reached when every item was empty or undecodable; a bad item among good ones gets no answer.
  if (reply.empty()) reply = "\x1bP0+r\x1b\\";
  return reply;
}

void XtgettcapRequest::overflow(uint8_t next) {
  // From here put() drops every byte, so this runs once per request.
  overflowed_ = true;
  // Answer only whole items: unless the byte past the cap ends the last item, that item was cut.
  if (next != ';') {
    // A buffer ending in "544E;52" shrinks to "544E"; with no ';' at all nothing is kept.
    const auto last_separator = buffer_.rfind(';');
    buffer_.resize(last_separator == std::string::npos ? 0 : last_separator);
  }
  static log::Throttle flood;
  flood.warn("XTGETTCAP request longer than {} bytes, answering the names before the cut", kMaxXtgettcapRequest);
}

std::string XtgettcapRequest::finish() {
  // Without a hook there is no reply at all, whereas an active but empty request still gets the
  // failure reply.
  if (!active_) return {};
  std::string reply = process_xtgettcap_request(buffer_);
  buffer_.clear();
  active_ = false;
  overflowed_ = false;
  return reply;
}

}  // namespace kel
