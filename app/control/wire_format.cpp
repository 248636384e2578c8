/*
 * Turns the bytes of a control connection into request values, and reply values back into bytes.
 * RequestReader::feed takes the format from the first byte, appends to one buffer and cuts
 * requests from its front; start_ marks what is consumed and scanned_ what has been searched for a
 * newline. JSON lines go through a recursive-descent parser that yields the same value type as the
 * MessagePack decoder, so a sink handles both alike and gets none for a bad request. Replies go
 * the other way, through encodeReply.
 */
#include "control/wire_format.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace orvanel {

namespace {

// Recursive descent over one JSON text, with the codec's nesting bound.
class JsonParser {
 public:
  explicit JsonParser(std::string_view text) : s_(text) {}

  // Only white space may follow the object, so two objects on one line are refused together. A
  // carriage return counts as white space, which lets lines ending in CR LF through.
  std::optional<MessagePackValue> parseDocument() {
    skipSpace();
    if (peek() != '{') return std::nullopt;
    auto v = value(0);
    if (!v) return std::nullopt;
    skipSpace();
    if (pos_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  // Gives a NUL at the end of the text. No token starts with one, so callers can compare without a
  // bounds check.
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  bool atEnd() const { return pos_ >= s_.size(); }
  void skipSpace() {
    while (!atEnd() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\n')) ++pos_;
  }
  // Moves only on a match. substr clips at the end of the text, so a cut-off "tru" compares
  // unequal instead of being read past.
  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // Whatever opens no other form goes to number(), which refuses input without a digit. A stray
  // comma or bracket and the end of the text fail there, and so does the trailing comma in [1,].
  std::optional<MessagePackValue> value(int depth) {
    skipSpace();
    switch (peek()) {
      case '{': return object(depth);
      case '[': return array(depth);
      case '"': {
        auto s = string();
        if (!s) return std::nullopt;
        return MessagePackValue(std::move(*s));
      }
      case 't': return literal("true") ? std::optional(MessagePackValue(true)) : std::nullopt;
      case 'f': return literal("false") ? std::optional(MessagePackValue(false)) : std::nullopt;
      case 'n': return literal("null") ? std::optional(MessagePackValue()) : std::nullopt;
      default: return number();
    }
  }

  std::optional<MessagePackValue> object(int depth) {
    // The outermost object has depth 0, so 64 nested containers parse and the 65th is refused.
    if (depth >= MessagePack::kMaxDepth) return std::nullopt;
    ++pos_;
    // Keys are hashed while reading: a line may hold hundreds of thousands of distinct keys, and
    // looking each up in the entries read so far took the reader thread, and every client with
    // it, for minutes. Entries keep the order they were first set in.
    MessagePackValue::Map entries;
    // live[i] tells whether entries[i] still counts. A removed entry keeps its slot until
    // finish(), so the indexes stored in `at` stay right.
    std::vector<bool> live;
    std::unordered_map<std::string, size_t> at;
    auto finish = [&] {
      MessagePackValue::Map kept;
      kept.reserve(at.size());
      for (size_t i = 0; i < entries.size(); ++i) {
        if (live[i]) kept.push_back(std::move(entries[i]));
      }
      return MessagePackValue::mapOfUniqueKeys(std::move(kept));
    };
    skipSpace();
    if (peek() == '}') {
      ++pos_;
      return finish();
    }
    for (;;) {
      skipSpace();
      if (peek() != '"') return std::nullopt;
      auto key = string();
      if (!key) return std::nullopt;
      skipSpace();
      if (peek() != ':') return std::nullopt;
      ++pos_;
      auto v = value(depth + 1);
      if (!v) return std::nullopt;
      const auto found = at.find(*key);
      // A null also removes a value set earlier in the same object: {"a":1,"a":null} gives an
      // empty map. If the key is set once more after that, it becomes a new entry at the end.
      if (v->isNil()) {
        if (found != at.end()) {
          live[found->second] = false;
          at.erase(found);
        }
      } else if (found != at.end()) {
        // A repeated key takes the last value but keeps its first place: {"a":1,"b":2,"a":3} gives
        // a=3, then b=2.
        entries[found->second].value = std::move(*v);
      } else {
        // The index needs its own copy of the key, made before the next line moves the key into
        // the entry.
        at.emplace(*key, entries.size());
        entries.push_back(MessagePackEntry{std::move(*key), std::move(*v)});
        live.push_back(true);
      }
      skipSpace();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == '}') {
        ++pos_;
        return finish();
      }
      return std::nullopt;
    }
  }

  std::optional<MessagePackValue> array(int depth) {
    if (depth >= MessagePack::kMaxDepth) return std::nullopt;
    ++pos_;
    MessagePackValue::Array items;
    skipSpace();
    if (peek() == ']') {
      ++pos_;
      return MessagePackValue(std::move(items));
    }
    for (;;) {
      auto v = value(depth + 1);
      if (!v) return std::nullopt;
      // Unlike in an object, a null is kept here, so the positions of later items do not shift.
      items.push_back(std::move(*v));
      skipSpace();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == ']') {
        ++pos_;
        return MessagePackValue(std::move(items));
      }
      return std::nullopt;
    }
  }

  std::optional<uint32_t> hex4() {
    if (s_.size() - pos_ < 4) return std::nullopt;
    uint32_t v = 0;
    auto [end, ec] = std::from_chars(s_.data() + pos_, s_.data() + pos_ + 4, v, 16);
    // from_chars succeeds on a shorter run of digits too, so the end is compared as well: "12g4"
    // would otherwise pass as 0x12.
    if (ec != std::errc() || end != s_.data() + pos_ + 4) return std::nullopt;
    pos_ += 4;
    return v;
  }

  // The lead byte carries the top bits and each further byte six more: 0xe9 becomes c3 a9.
  // string() has ruled out lone surrogates, and a joined pair reaches at most 0x10ffff, so four
  // bytes are enough.
  static void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
      out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
  }

  // Expects pos_ on the opening quote and leaves it just past the closing one. Object keys are
  // read here too, so they follow the same rules as string values.
  std::optional<std::string> string() {
    ++pos_;  // opening quote
    std::string out;
    for (;;) {
      // Copy the run up to the next quote, backslash or control character at once.
      const size_t runStart = pos_;
      while (!atEnd()) {
        const auto c = static_cast<unsigned char>(s_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++pos_;
      }
      out.append(s_.substr(runStart, pos_ - runStart));
      if (atEnd()) return std::nullopt;
      const char c = s_[pos_++];
      if (c == '"') break;
      if (c != '\\') return std::nullopt;  // raw control character
      if (atEnd()) return std::nullopt;
      switch (s_[pos_++]) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          auto hi = hex4();
          if (!hi) return std::nullopt;
          uint32_t cp = *hi;
          // A low surrogate may not come first, and a high one must be followed at once by an
          // escaped low one.
          if (cp >= 0xdc00 && cp <= 0xdfff) return std::nullopt;
          if (cp >= 0xd800 && cp <= 0xdbff) {
            if (!literal("\\u")) return std::nullopt;
            auto lo = hex4();
            if (!lo || *lo < 0xdc00 || *lo > 0xdfff) return std::nullopt;
            // Each half carries ten bits: d83d and de00 give 0x10000 + (0x3d << 10) + 0x200 =
            // 0x1f600.
            cp = 0x10000 + ((cp - 0xd800) << 10) + (*lo - 0xdc00);
          }
          appendUtf8(out, cp);
          break;
        }
        default: return std::nullopt;
      }
    }
    // Escapes produce well-formed UTF-8 by themselves; this catches malformed bytes copied raw
    // from the text.
    if (!isValidUtf8(out)) return std::nullopt;
    return out;
  }

  std::optional<MessagePackValue> number() {
    const size_t start = pos_;
    if (peek() == '-') ++pos_;
    auto digits = [&] {
      const size_t from = pos_;
      while (!atEnd() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      return pos_ - from;
    };
    const size_t intStart = pos_;
    const size_t intDigits = digits();
    // 0 and -0 pass; 01 is refused for its leading zero, and a lone minus sign for having no
    // digits.
    if (intDigits == 0 || (intDigits > 1 && s_[intStart] == '0')) return std::nullopt;
    bool integral = true;
    if (peek() == '.') {
      ++pos_;
      if (digits() == 0) return std::nullopt;
      integral = false;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (digits() == 0) return std::nullopt;
      integral = false;
    }
    const char* first = s_.data() + start;
    const char* last = s_.data() + pos_;
    if (integral) {
      int64_t v = 0;
      // Read directly as an integer because a double is exact only up to 2^53: 9007199254740993
      // would come back as 9007199254740992. A value too large for int64_t falls through to the
      // double below.
      auto [end, ec] = std::from_chars(first, last, v);
      if (ec == std::errc() && end == last) return MessagePackValue(v);
    }
    double d = 0;
    auto [end, ec] = std::from_chars(first, last, d);
    if (end != last || ec != std::errc()) return std::nullopt;  // also numbers out of double's range
    // A number with an exact integer value counts as an integer, written as 3.0 or 1e2 alike.
    if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
      // The range test keeps this cast defined. Its upper bound is strict because 2^63 is one more
      // than the largest int64_t, while -2^63 fits exactly.
      return MessagePackValue(static_cast<int64_t>(d));
    }
    return MessagePackValue(d);
  }

  std::string_view s_;
  size_t pos_ = 0;
};

void appendJsonString(std::string_view s, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char ch : s) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters.
    // As unsigned they reach the output unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xf]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

// Stops at the first part that has no JSON form and leaves the text written so far in `out`.
// Callers must discard it on false: toJson returns none and encodeReply overwrites it.
bool appendJson(const MessagePackValue& v, std::string& out) {
  using Kind = MessagePackValue::Kind;
  switch (v.kind()) {
    case Kind::nil: out += "null"; return true;
    case Kind::boolean: out += v.boolean() ? "true" : "false"; return true;
    case Kind::integer: out += std::to_string(v.integer()); return true;
    case Kind::floating: {
      if (!std::isfinite(v.floating())) return false;
      char buf[32];
      // Writes the shortest text that reads back as the same double. A floating 3.0 is written as
      // 3, which parseJsonObject would read as an integer.
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.floating());
      if (ec != std::errc()) return false;
      out.append(buf, end);
      return true;
    }
    case Kind::string: appendJsonString(v.text(), out); return true;
    case Kind::bytes: return false;
    case Kind::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v.array()) {
        if (!first) out.push_back(',');
        first = false;
        if (!appendJson(item, out)) return false;
      }
      out.push_back(']');
      return true;
    }
    case Kind::map: {
      out.push_back('{');
      bool first = true;
      for (const auto& entry : v.entries()) {
        if (!first) out.push_back(',');
        first = false;
        appendJsonString(entry.key, out);
        out.push_back(':');
        if (!appendJson(entry.value, out)) return false;
      }
      out.push_back('}');
      return true;
    }
  }
  return false;
}

}  // namespace

namespace Wire {

// A frame begins with the high byte of its length, which is zero for any length up to
// kMaxFrameBody, so no acceptable frame starts with "{". White space before the first object
// selects MessagePack.
WireFormat formatFor(char firstByte) { return firstByte == '{' ? WireFormat::json : WireFormat::messagePack; }

std::optional<MessagePackValue> parseJsonObject(std::string_view text) { return JsonParser(text).parseDocument(); }

std::optional<std::string> toJson(const MessagePackValue& value) {
  std::string out;
  if (!appendJson(value, out)) return std::nullopt;
  return out;
}

std::string encodeReply(const MessagePackValue& reply, WireFormat format) {
  std::string out;
  if (format == WireFormat::messagePack) {
    // The length is known only after encoding, so four bytes are held for it and then filled,
    // highest byte first: a body of 300 bytes gets 00 00 01 2c.
    out.assign(4, '\0');
    MessagePack::append(reply, out);
    const size_t length = out.size() - 4;
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((length >> (24 - 8 * i)) & 0xff);
    return out;
  }
  if (!appendJson(reply, out)) out = R"({"error":"unencodable"})";
  // Newlines inside strings have been escaped, so this one is the only newline in the reply.
  out.push_back('\n');
  return out;
}

}  // namespace Wire

// Calls the sink for each request these bytes complete, before returning. Empty input leaves the
// format unset; once set, it stays for the connection.
void RequestReader::feed(std::string_view bytes, const Sink& sink) {
  if (bytes.empty()) return;
  if (!format_) format_ = Wire::formatFor(bytes.front());
  // Skipped bytes never enter the buffer, so the rest of a refused line takes no memory. What
  // follows its newline is read as a new line.
  if (skippingLine_) {
    const void* nl = std::memchr(bytes.data(), '\n', bytes.size());
    if (!nl) return;
    skippingLine_ = false;
    bytes.remove_prefix(static_cast<const char*>(nl) - bytes.data() + 1);
  }
  buffer_.append(bytes);
  while (nextRequest(sink)) {
  }
  // Consumed bytes are dropped in bulk, so that a buffer of many small requests is not moved
  // once per request.
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > 65536 && start_ * 2 > buffer_.size()) {
    // The tail moved here is shorter than the part erased, so the cost stays in proportion to the
    // bytes consumed. scanned_ counts from start_ and stays right.
    buffer_.erase(0, start_);
    start_ = 0;
  }
}

void RequestReader::refuseBuffered(const Sink& sink) {
  if (buffered() == 0) return;
  dropAll();
  if (format_ == WireFormat::json) skippingLine_ = true;
  sink(std::nullopt);
}

void RequestReader::finishInput(const Sink& sink) {
  const std::string_view rest = std::string_view(buffer_).substr(start_);
  // A line already refused as too long has had its answer.
  const bool answer = format_ && !rest.empty() && !skippingLine_ &&
                      // Only white space after the last newline is no line at all.
                      (*format_ == WireFormat::messagePack || rest.find_first_not_of(" \t\r") != std::string_view::npos);
  std::optional<MessagePackValue> request;
  // Parsed before dropAll, because `rest` is a view into buffer_. For MessagePack the request
  // stays none: feed has already cut every complete frame, so what is left is a partial one.
  if (answer && *format_ == WireFormat::json) request = Wire::parseJsonObject(rest);
  dropAll();
  skippingLine_ = false;
  if (answer) sink(std::move(request));
}

bool RequestReader::nextRequest(const Sink& sink) {
  if (start_ == buffer_.size()) return false;
  return *format_ == WireFormat::json ? nextJson(sink) : nextFrame(sink);
}

// scanned_ is relative to start_; kept across the move, it would make the next search skip bytes
// not yet looked at.
void RequestReader::consume(size_t count) {
  start_ += count;
  scanned_ = 0;
}

void RequestReader::dropAll() {
  buffer_.clear();
  start_ = 0;
  scanned_ = 0;
}

bool RequestReader::nextJson(const Sink& sink) {
  const std::string_view pending = std::string_view(buffer_).substr(start_);
  const void* nl = std::memchr(pending.data() + scanned_, '\n', pending.size() - scanned_);
  if (!nl) {
    // The next call searches only the new bytes, so a long line arriving in small pieces is not
    // searched from its start each time.
    scanned_ = pending.size();
    if (pending.size() > Wire::kMaxJsonLine) {
      // The line is refused once, and what is left of it is skipped as it arrives.
      dropAll();
      skippingLine_ = true;
      sink(std::nullopt);
    }
    return false;
  }
  const size_t length = static_cast<const char*>(nl) - pending.data();
  std::optional<MessagePackValue> request;
  // The newline may arrive together with the bytes that take the line past the bound, so the
  // length is checked here too. The whole line is at hand then, and consuming it is enough.
  if (length <= Wire::kMaxJsonLine) request = Wire::parseJsonObject(pending.substr(0, length));
  // Consumed before the sink runs, so buffered() no longer counts this request if the sink asks.
  // An empty line goes out as a bad request.
  consume(length + 1);
  sink(std::move(request));
  return true;
}

bool RequestReader::nextFrame(const Sink& sink) {
  const std::string_view pending = std::string_view(buffer_).substr(start_);
  if (pending.size() < 4) return false;
  size_t length = 0;
  // Highest byte first. Without the cast, a byte from 0x80 up could be sign-extended and overwrite
  // the bits gathered so far.
  for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<uint8_t>(pending[i]);
  // Decided from the prefix alone, so an over-long body is never waited for.
  if (length == 0 || length > Wire::kMaxFrameBody) {
    dropAll();
    sink(std::nullopt);
    return false;
  }
  if (pending.size() < length + 4) return false;
  size_t position = 0;
  auto value = MessagePack::tryDecode(pending.substr(4, length), position);
  // As in JSON, a request must be a map. Any other value is a bad request, but its frame is still
  // consumed so that the next one is found.
  if (value && value->kind() != MessagePackValue::Kind::map) value.reset();
  consume(length + 4);
  sink(std::move(value));
  return true;
}

}  // namespace orvanel
