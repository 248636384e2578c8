// The custom-glyph protocol: APC strings "25a1;verb;key=value...;payload" that register, clear and
// query glyphs for private-use code points, and the exact replies they get. Parsing is pure;
// the terminal carries the result out on its glyph registry.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "graphics/glyph_registry.hpp"

namespace kel::glyph_protocol {

// The largest decoded register payload.
inline constexpr size_t kMaxPayloadBytes = 65536;
// Glyph records one colour container may carry.
inline constexpr size_t kMaxContainerGlyphs = 1024;

enum class Reason : uint8_t {
  OutOfNamespace = 0,
  CompositeUnsupported = 1,
  HintingUnsupported = 2,
  MalformedPayload = 3,
  PayloadTooLarge = 4,
  OutlineTooLarge = 5,
};
std::string_view reason_text(Reason r);

enum class ReplyMode : uint8_t { None, ErrorsOnly, All };

struct NotGlyph {};
struct Support {};
struct Query {
  uint32_t cp = 0;
};
struct Clear {
  std::optional<uint32_t> cp;  // none: everything
};
struct Register {
  GlyphPayload payload;  // its format is the request's
  uint16_t upm = 1000;
  uint32_t cp = 0;
  ReplyMode reply = ReplyMode::All;
  uint8_t width = 1;
};
struct Malformed {
  std::string_view message;
};
struct RegisterError {
  Reason reason = Reason::MalformedPayload;
  ReplyMode reply = ReplyMode::All;
  uint32_t cp = 0;
};
struct ClearError {};

using Request = std::variant<NotGlyph, Support, Query, Clear, Register, Malformed, RegisterError, ClearError>;

Request parse(std::string_view payload);

// Helpers, exposed for the tests.
std::string_view trim(std::string_view s);
std::vector<std::pair<std::string_view, std::string_view>> parse_params(std::string_view text);
std::optional<uint32_t> parse_hex_cp(std::string_view text);
// The container of colrv0/colrv1 payloads: N records, the COLR table, the CPAL table.
std::optional<GlyphPayload> parse_colr_container(std::span<const uint8_t> bytes);
// The points of all the container's records together must stay within one glyph's limit.
std::optional<Reason> container_budget(const std::vector<std::string>& records);
// What a glyf payload's decode says about it: nothing when it is a usable outline.
std::optional<Reason> validate_glyf(std::string_view record);

std::string format_support_response(std::span<const std::string_view> formats);
std::string format_register_ok(uint32_t cp);
std::string format_register_error(uint32_t cp, Reason reason);
std::string format_clear_ok(std::optional<uint32_t> cp);
std::string format_clear_error_out_of_namespace();

}  // namespace kel::glyph_protocol
