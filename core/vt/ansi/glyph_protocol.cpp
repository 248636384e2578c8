/*
 * Parses glyph protocol requests and formats their replies. `parse` checks the prefix, splits off
 * the one-byte verb and hands the rest to `parse_params`, which yields views into the payload; a
 * register request also decodes base64 and, for the colour formats, unpacks a container. Failures
 * before the code point is known come back as `Malformed`, while later payload failures carry the
 * code point and reply mode so that they can be answered. `parse` does not inspect outlines:
 * `container_budget` and `validate_glyf` are separate checks on the stored records.
 */
#include "vt/ansi/glyph_protocol.hpp"

#include <fmt/format.h>

#include "graphics/glyf_outline.hpp"
#include "support/base64.hpp"

namespace kel::glyph_protocol {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::optional<std::string_view> find(const std::vector<std::pair<std::string_view, std::string_view>>& params,
                                     std::string_view key) {
  for (const auto& [k, v] : params) {
    if (k == key) return v;
  }
  return std::nullopt;
}

ReplyMode reply_mode(std::optional<std::string_view> v) {
  // An absent or unrecognised value falls back to answering everything, so a bad `reply` key does
  // not reject the request.
  if (!v || v->size() != 1) return ReplyMode::All;
  if (*v == "0") return ReplyMode::None;
  if (*v == "2") return ReplyMode::ErrorsOnly;
  return ReplyMode::All;
}

// Digits only, at most 65535; an empty text fails.
std::optional<uint32_t> parse_u16(std::string_view v) {
  if (v.empty()) return std::nullopt;
  uint32_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + uint32_t(c - '0');
    // Testing after each digit keeps `n` small enough that the next multiplication cannot
    // overflow. Leading zeros are accepted: "0012" is 12.
    if (n > 65535) return std::nullopt;
  }
  return n;
}

// Reads big-endian fields in order. `at` never exceeds `d.size()`, so the remaining-length
// subtraction cannot wrap, and a failed read leaves `at` where it was.
struct Cursor {
  std::span<const uint8_t> d;
  size_t at = 0;
  std::optional<uint16_t> u16_be() {
    if (d.size() - at < 2) return std::nullopt;
    const uint16_t v = uint16_t(d[at] << 8 | d[at + 1]);
    at += 2;
    return v;
  }
  // Copies the bytes, so the result outlives the input buffer.
  std::optional<std::string> slice(size_t n) {
    if (d.size() - at < n) return std::nullopt;
    std::string s(reinterpret_cast<const char*>(d.data() + at), n);
    at += n;
    return s;
  }
};

std::span<const uint8_t> bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// A code point given with a cp key: absent, several, not valid, or the value.
struct CpValue {
  enum class Kind : uint8_t { Absent, Several, Invalid, Ok } kind;
  // Meaningful just when `kind` is `Ok`.
  uint32_t cp = 0;
};
CpValue read_cp(const std::vector<std::pair<std::string_view, std::string_view>>& params) {
  const auto v = find(params, "cp");
  if (!v) return {CpValue::Kind::Absent};
  // Tested before the hex parse, so that "41,42" is reported as several code points and not as
  // invalid hex.
  if (v->find(',') != std::string_view::npos) return {CpValue::Kind::Several};
  const auto cp = parse_hex_cp(*v);
  if (!cp) return {CpValue::Kind::Invalid};
  return {CpValue::Kind::Ok, *cp};
}

Request parse_register(std::string_view text) {
  std::string_view param_text = text, payload_text;
  // The payload is whatever follows the last semicolon. In "cp=41;upm=1000;AAAA" the parameters
  // are "cp=41;upm=1000"; without the final part, "upm=1000" would be taken as the payload.
  if (const size_t semi = text.rfind(';'); semi != std::string_view::npos) {
    param_text = text.substr(0, semi);
    payload_text = text.substr(semi + 1);
  }
  const auto params = parse_params(param_text);
  const CpValue cp = read_cp(params);
  switch (cp.kind) {
    case CpValue::Kind::Absent: return Malformed{"register missing cp"};
    case CpValue::Kind::Several: return Malformed{"cp must be a single codepoint"};
    case CpValue::Kind::Invalid: return Malformed{"register cp invalid hex"};
    case CpValue::Kind::Ok: break;
  }
  const ReplyMode reply = reply_mode(find(params, "reply"));
  // Checked before the remaining keys, so a code point outside the namespace is reported even when
  // `fmt` or `upm` is also bad.
  if (!in_glyph_namespace(cp.cp)) return RegisterError{Reason::OutOfNamespace, reply, cp.cp};
  Register r;
  r.cp = cp.cp;
  r.reply = reply;
  // A missing `fmt` means a plain outline; an empty or unknown one is an error.
  const std::string_view fmt = find(params, "fmt").value_or("glyf");
  if (fmt == "glyf") {
    r.payload.format = GlyphPayload::Format::glyf;
  } else if (fmt == "colrv0") {
    r.payload.format = GlyphPayload::Format::colrv0;
  } else if (fmt == "colrv1") {
    r.payload.format = GlyphPayload::Format::colrv1;
  } else {
    return Malformed{"register fmt unknown"};
  }
  if (const auto upm = find(params, "upm")) {
    const auto n = parse_u16(*upm);
    if (!n) return Malformed{"register upm invalid"};
    if (*n == 0) return Malformed{"register upm must be non-zero"};
    r.upm = uint16_t(*n);
  }
  if (const auto w = find(params, "width")) {
    if (*w != "1" && *w != "2") return Malformed{"register width must be 1 or 2"};
    r.width = uint8_t((*w)[0] - '0');
  }
  const auto fail = [&](Reason why) { return RegisterError{why, reply, cp.cp}; };
  auto decoded = base64::decode_to_string(trim(payload_text), base64::Mode::strict);
  if (!decoded) return fail(Reason::MalformedPayload);
  // The limit applies to the decoded bytes, not to the longer base64 text.
  if (decoded->size() > kMaxPayloadBytes) return fail(Reason::PayloadTooLarge);
  if (decoded->empty()) return fail(Reason::MalformedPayload);
  if (r.payload.format == GlyphPayload::Format::glyf) {
    r.payload.glyf = std::move(*decoded);
    return r;
  }
  auto container = parse_colr_container(bytes(*decoded));
  if (!container) return fail(Reason::MalformedPayload);
  // The container parser does not know the format. It must be copied over before the move below
  // replaces the whole payload, format included.
  container->format = r.payload.format;
  r.payload = std::move(*container);
  return r;
}

}  // namespace

// Indexed by the enum's value, so the texts must stay in the order of `Reason`, with one for each
// enumerator.
std::string_view reason_text(Reason r) {
  static constexpr std::string_view kTexts[] = {"out_of_namespace",  "composite_unsupported", "hinting_unsupported",
                                                "malformed_payload", "payload_too_large",     "outline_too_large"};
  return kTexts[size_t(r)];
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// A repeated key keeps its first position but takes the last value: "cp=41;fmt=glyf;cp=42" gives
// cp 42, then fmt. Pieces without '=' are dropped. The views point into `text`, which must outlive
// them.
std::vector<std::pair<std::string_view, std::string_view>> parse_params(std::string_view text) {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  while (true) {
    const size_t semi = text.find(';');
    const std::string_view piece = trim(text.substr(0, semi));
    // Splits at the first '=', so a value may itself contain one.
    if (const size_t eq = piece.find('='); eq != std::string_view::npos) {
      const std::string_view key = trim(piece.substr(0, eq)), value = trim(piece.substr(eq + 1));
      bool replaced = false;
      for (auto& kv : out) {
        if (kv.first == key) {
          kv.second = value;
          replaced = true;
        }
      }
      if (!replaced) out.emplace_back(key, value);
    }
    if (semi == std::string_view::npos) break;
    text.remove_prefix(semi + 1);
  }
  return out;
}

std::optional<uint32_t> parse_hex_cp(std::string_view text) {
  // Six digits reach at most 0xFFFFFF, so the accumulation cannot overflow and the range can be
  // checked once at the end.
  if (text.empty() || text.size() > 6) return std::nullopt;
  uint32_t v = 0;
  for (char c : text) {
    uint32_t d;
    if (c >= '0' && c <= '9') {
      d = uint32_t(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = uint32_t(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = uint32_t(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    v = v * 16 + d;
  }
  if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
  return v;
}

// Layout: a glyph count, that many length-prefixed records, then length-prefixed COLR and CPAL
// data, with 16-bit big-endian numbers. For example, 00 01, 00 02 AA BB, 00 01 CC, 00 00 is one
// two-byte record, one COLR byte and an empty CPAL, 11 bytes in all.
std::optional<GlyphPayload> parse_colr_container(std::span<const uint8_t> data) {
  Cursor c{data};
  const auto n = c.u16_be();
  // The count is bounded before it sizes the reservation.
  if (!n || *n == 0 || *n > kMaxContainerGlyphs) return std::nullopt;
  GlyphPayload p;
  p.glyphs.reserve(*n);
  for (uint16_t i = 0; i < *n; ++i) {
    const auto len = c.u16_be();
    if (!len) return std::nullopt;
    auto record = c.slice(*len);
    if (!record) return std::nullopt;
    p.glyphs.push_back(std::move(*record));
  }
  const auto colr_len = c.u16_be();
  if (!colr_len || *colr_len == 0) return std::nullopt;
  auto colr = c.slice(*colr_len);
  // A failed step leaves the next optional empty, so the single test of `cpal` below catches a
  // failure in any of them.
  const auto cpal_len = colr ? c.u16_be() : std::nullopt;
  auto cpal = cpal_len ? c.slice(*cpal_len) : std::nullopt;
  // Leftover bytes also fail: the container must fill the data exactly.
  if (!cpal || c.at != data.size()) return std::nullopt;
  p.colr = std::move(*colr);
  p.cpal = std::move(*cpal);
  return p;
}

// Sums the points of all records from their headers, without decoding outlines, and stops at the
// first record that fails. An empty result means they fit together.
std::optional<Reason> container_budget(const std::vector<std::string>& records) {
  size_t total = 0;
  for (const std::string& r : records) {
    const auto d = bytes(r);
    if (d.size() < 10) return Reason::MalformedPayload;
    // The signed contour count opens the ten-byte glyph header; a negative one marks a composite
    // glyph.
    const int16_t n = int16_t(d[0] << 8 | d[1]);
    if (n < 0) return Reason::CompositeUnsupported;
    if (n > 0) {
      const size_t end_at = 10 + 2 * size_t(n);
      if (d.size() < end_at) return Reason::MalformedPayload;
      // The last contour's end point index plus one is the point count. With two contours the
      // indices fill bytes 10 to 13, and a last index of 7 means 8 points.
      total += size_t(d[end_at - 2] << 8 | d[end_at - 1]) + 1;
    }
    // Checked after every record, so the sum is cut off soon after passing the limit.
    if (total > glyf_decode::kMaxPoints) return Reason::OutlineTooLarge;
  }
  return std::nullopt;
}

// Runs the full decoder for its verdict alone and discards the outline; an empty result means the
// record decodes.
std::optional<Reason> validate_glyf(std::string_view record) {
  const auto r = glyf_decode::decode(bytes(record));
  if (std::holds_alternative<Outline>(r)) return std::nullopt;
  switch (std::get<glyf_decode::Error>(r)) {
    case glyf_decode::Error::Composite: return Reason::CompositeUnsupported;
    case glyf_decode::Error::Hinting: return Reason::HintingUnsupported;
    case glyf_decode::Error::TooLarge: return Reason::OutlineTooLarge;
    case glyf_decode::Error::Malformed: break;
  }
  return Reason::MalformedPayload;
}

Request parse(std::string_view payload) {
  // The prefix alone separates foreign payloads from broken glyph requests; past this point errors
  // are `Malformed`, not `NotGlyph`. The match is case-sensitive.
  if (payload.size() < 4 || !payload.starts_with("25a1")) return NotGlyph{};
  std::string_view rest = payload.substr(4);
  if (rest.empty() || rest[0] != ';') return Malformed{"missing verb separator"};
  rest.remove_prefix(1);
  const size_t semi = rest.find(';');
  const std::string_view verb = trim(rest.substr(0, semi));
  // The explicit test is needed because `npos + 1` wraps to 0, which would pass the verb itself
  // off as parameters.
  const std::string_view text = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
  if (verb.size() != 1) return Malformed{"verb must be a single byte"};
  switch (verb[0]) {
    case 's': return Support{};
    case 'q': {
      // Unlike clear and register, a query accepts code points outside the glyph namespace.
      const CpValue cp = read_cp(parse_params(text));
      switch (cp.kind) {
        case CpValue::Kind::Absent: return Malformed{"query missing cp"};
        case CpValue::Kind::Several: return Malformed{"cp must be a single codepoint"};
        case CpValue::Kind::Invalid: return Malformed{"query cp invalid hex"};
        case CpValue::Kind::Ok: return Query{cp.cp};
      }
      break;
    }
    case 'c': {
      const CpValue cp = read_cp(parse_params(text));
      switch (cp.kind) {
        // Clearing without a code point is a valid request of its own, whereas a query or a
        // register without one is malformed.
        case CpValue::Kind::Absent: return Clear{};
        case CpValue::Kind::Several: return Malformed{"cp must be a single codepoint"};
        case CpValue::Kind::Invalid: return Malformed{"clear cp invalid hex"};
        case CpValue::Kind::Ok: break;
      }
      if (!in_glyph_namespace(cp.cp)) return ClearError{};
      return Clear{cp.cp};
    }
    case 'r': return parse_register(text);
    default: break;
  }
  return Malformed{"unknown verb"};
}

std::string format_support_response(std::span<const std::string_view> formats) {
  return fmt::format("\x1b_25a1;s;fmt={}\x1b\\", fmt::join(formats, ","));
}
// Code points are written as lowercase hex without a prefix, a form `parse_hex_cp` reads back.
std::string format_register_ok(uint32_t cp) { return fmt::format("\x1b_25a1;r;cp={:x};status=0\x1b\\", cp); }
std::string format_register_error(uint32_t cp, Reason reason) {
  return fmt::format("\x1b_25a1;r;cp={:x};status=1;reason={}\x1b\\", cp, reason_text(reason));
}
// Echoes the code point just when one was given, so the reply mirrors the form of the request.
std::string format_clear_ok(std::optional<uint32_t> cp) {
  return cp ? fmt::format("\x1b_25a1;c;cp={:x};status=0\x1b\\", *cp) : std::string("\x1b_25a1;c;status=0\x1b\\");
}
std::string format_clear_error_out_of_namespace() { return "\x1b_25a1;c;status=1;reason=out_of_namespace\x1b\\"; }

}  // namespace kel::glyph_protocol
