/*
 * Holds a dynamically typed value and converts it to and from MessagePack bytes. Decoding runs a
 * recursive Reader over a buffer, moving one position forward through nested values, and throws
 * DecodeError on truncated, unsupported or too deeply nested input; tryDecode() turns that into an
 * empty optional. append() walks a value the other way, favouring fixed-width forms over the
 * shortest ones. Map entries are kept as a sequence that lookups scan from the front.
 */
#include "control/message_pack.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_map>

namespace orvanel {

// Going through set() collapses repeated keys: the last value wins, in the first one's place. Each
// insertion scans the earlier entries, so the cost grows with the square of the count.
MessagePackValue::MessagePackValue(Map v) : kind_(Kind::map) {
  for (auto& entry : v) set(std::move(entry.key), std::move(entry.value));
}

// Shares text_ with strings, so kind_ alone tells the two apart. The data may hold arbitrary bytes
// and gets no UTF-8 check.
MessagePackValue MessagePackValue::bytes(std::string data) {
  MessagePackValue v;
  v.kind_ = Kind::bytes;
  v.text_ = std::move(data);
  return v;
}

// Skips the duplicate scan that set() does, so the caller must guarantee distinct keys. With a
// repeated key, find() would see only the first entry.
MessagePackValue MessagePackValue::mapOfUniqueKeys(Map entries) {
  MessagePackValue v;
  v.kind_ = Kind::map;
  v.map_ = std::move(entries);
  return v;
}

MessagePackValue MessagePackValue::map(std::initializer_list<MessagePackEntry> entries) {
  return MessagePackValue(Map(entries));
}

// The result points into map_, so a later set() or remove() can leave it dangling.
const MessagePackValue* MessagePackValue::find(std::string_view key) const {
  for (const auto& entry : map_) {
    if (entry.key == key) return &entry.value;
  }
  return nullptr;
}

void MessagePackValue::set(std::string key, MessagePackValue value) {
  // Setting a key on a value of another kind turns that value into a map.
  kind_ = Kind::map;
  for (auto& entry : map_) {
    if (entry.key == key) {
      entry.value = std::move(value);
      return;
    }
  }
  map_.push_back(MessagePackEntry{std::move(key), std::move(value)});
}

void MessagePackValue::remove(std::string_view key) {
  std::erase_if(map_, [&](const MessagePackEntry& e) { return e.key == key; });
}

std::optional<std::string> MessagePackValue::stringAt(std::string_view key) const {
  const auto* v = find(key);
  if (!v || v->kind_ != Kind::string) return std::nullopt;
  return v->text_;
}

std::optional<int64_t> MessagePackValue::integerAt(std::string_view key) const {
  const auto* v = find(key);
  if (!v || v->kind_ != Kind::integer) return std::nullopt;
  return v->int_;
}

std::optional<bool> MessagePackValue::booleanAt(std::string_view key) const {
  const auto* v = find(key);
  if (!v || v->kind_ != Kind::boolean) return std::nullopt;
  return v->int_ != 0;
}

std::optional<double> MessagePackValue::numberAt(std::string_view key) const {
  const auto* v = find(key);
  if (!v) return std::nullopt;
  if (v->kind_ == Kind::floating) return v->double_;
  // Integers are accepted as numbers too, but beyond 2^53 the conversion may round:
  // 9007199254740993 becomes 9007199254740992.
  if (v->kind_ == Kind::integer) return static_cast<double>(v->int_);
  return std::nullopt;
}

bool MessagePackValue::operator==(const MessagePackValue& o) const {
  if (kind_ != o.kind_) return false;
  switch (kind_) {
    case Kind::nil: return true;
    case Kind::boolean:
    case Kind::integer: return int_ == o.int_;
    // Comparing bits makes a NaN equal to an identical NaN, and keeps 0.0 and -0.0 apart.
    case Kind::floating: return std::bit_cast<uint64_t>(double_) == std::bit_cast<uint64_t>(o.double_);
    case Kind::string:
    case Kind::bytes: return text_ == o.text_;
    case Kind::array: return array_ == o.array_;
    case Kind::map:
      // Entry order does not matter. Checking one direction is enough because the sizes match and
      // keys are unique.
      return map_.size() == o.map_.size() && std::all_of(map_.begin(), map_.end(), [&](const MessagePackEntry& e) {
               const auto* other = o.find(e.key);
               return other && *other == e.value;
             });
  }
  return false;
}

bool isValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const uint8_t b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    // Lead bytes 0xc0 and 0xc1 are left out because they could only start overlong forms; those
    // above 0xf4 would exceed 0x10ffff.
    if (b >= 0xc2 && b <= 0xdf) {
      len = 2, cp = b & 0x1f;
    } else if (b >= 0xe0 && b <= 0xef) {
      len = 3, cp = b & 0x0f;
    } else if (b >= 0xf0 && b <= 0xf4) {
      len = 4, cp = b & 0x07;
    } else {
      return false;
    }
    // Must come before the continuation loop, which would otherwise read past the end of a cut-off
    // sequence.
    if (n - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3f);
    }
    static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, surrogates and values out of range. For example, e0 80 80 yields 0,
    // below the three-byte minimum 0x800, and ed a0 80 yields the surrogate 0xd800.
    if (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += len;
  }
  return true;
}

namespace MessagePack {
namespace {

// Recursive decoder over one buffer. pos_ refers to the caller's variable, so nested calls
// continue where the last one stopped, and after an exception it may rest in the middle of a
// value.
class Reader {
 public:
  Reader(std::string_view buffer, size_t& position) : buf_(buffer), pos_(position) {}

  MessagePackValue decode(int depth) {
    const uint8_t type = byte();
    if (type <= 0x7f) return MessagePackValue(static_cast<int64_t>(type));
    // The byte is itself a signed value: 0xff gives -1 and 0xe0 gives -32.
    if (type >= 0xe0) return MessagePackValue(static_cast<int64_t>(static_cast<int8_t>(type)));
    if (type >= 0x80 && type <= 0x8f) return decodeMap(type & 0x0f, depth);
    if (type >= 0x90 && type <= 0x9f) return decodeArray(type & 0x0f, depth);
    if (type >= 0xa0 && type <= 0xbf) return string(type & 0x1f);
    switch (type) {
      case 0xc0: return MessagePackValue();
      case 0xc2: return MessagePackValue(false);
      case 0xc3: return MessagePackValue(true);
      case 0xc4: return MessagePackValue::bytes(readBytes(readUInt(1)));
      case 0xc5: return MessagePackValue::bytes(readBytes(readUInt(2)));
      case 0xc6: return MessagePackValue::bytes(readBytes(readUInt(4)));
      case 0xca: return MessagePackValue(static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(readUInt(4)))));
      case 0xcb: return MessagePackValue(std::bit_cast<double>(readUInt(8)));
      case 0xcc: return MessagePackValue(static_cast<int64_t>(readUInt(1)));
      case 0xcd: return MessagePackValue(static_cast<int64_t>(readUInt(2)));
      case 0xce: return MessagePackValue(static_cast<int64_t>(readUInt(4)));
      case 0xcf: {
        const uint64_t v = readUInt(8);
        // Integers are held as int64_t, so a larger unsigned value fails the decode instead of
        // wrapping to a negative one.
        if (v > static_cast<uint64_t>(INT64_MAX)) throw DecodeError{};
        return MessagePackValue(static_cast<int64_t>(v));
      }
      // The narrow cast restores the sign before widening: byte 0x80 is read as 128 and becomes
      // -128.
      case 0xd0: return MessagePackValue(static_cast<int64_t>(static_cast<int8_t>(readUInt(1))));
      case 0xd1: return MessagePackValue(static_cast<int64_t>(static_cast<int16_t>(readUInt(2))));
      case 0xd2: return MessagePackValue(static_cast<int64_t>(static_cast<int32_t>(readUInt(4))));
      case 0xd3: return MessagePackValue(static_cast<int64_t>(readUInt(8)));
      case 0xd9: return string(readUInt(1));
      case 0xda: return string(readUInt(2));
      case 0xdb: return string(readUInt(4));
      case 0xdc: return decodeArray(readUInt(2), depth);
      case 0xdd: return decodeArray(readUInt(4), depth);
      case 0xde: return decodeMap(readUInt(2), depth);
      case 0xdf: return decodeMap(readUInt(4), depth);
      default: throw DecodeError{};  // 0xc1, extension types
    }
  }

 private:
  size_t left() const { return buf_.size() - pos_; }

  uint8_t byte() {
    if (pos_ >= buf_.size()) throw DecodeError{};
    return static_cast<uint8_t>(buf_[pos_++]);
  }

  uint64_t readUInt(int width) {
    if (left() < static_cast<size_t>(width)) throw DecodeError{};
    uint64_t v = 0;
    // Most significant byte first: 01 02 gives (1 << 8) | 2 = 258.
    for (int i = 0; i < width; ++i) v = (v << 8) | static_cast<uint8_t>(buf_[pos_ + i]);
    pos_ += width;
    return v;
  }

  std::string readBytes(uint64_t length) {
    // Compared with the bytes left before anything is copied, so a huge declared length fails
    // without a matching allocation.
    if (left() < length) throw DecodeError{};
    std::string out(buf_.substr(pos_, length));
    pos_ += length;
    return out;
  }

  MessagePackValue string(uint64_t length) {
    std::string s = readBytes(length);
    if (!isValidUtf8(s)) throw DecodeError{};
    return MessagePackValue(std::move(s));
  }

  // Every element takes at least one byte, so the bytes left bound what is worth reserving.
  size_t reservation(uint64_t count) const { return static_cast<size_t>(std::min<uint64_t>(count, left())); }

  MessagePackValue decodeArray(uint64_t count, int depth) {
    // Bounds the recursion. The outermost value has depth 0, and a container at kMaxDepth is
    // refused even when empty, while a scalar there is still accepted.
    if (depth >= kMaxDepth) throw DecodeError{};
    MessagePackValue::Array items;
    items.reserve(reservation(count));
    for (uint64_t i = 0; i < count; ++i) items.push_back(decode(depth + 1));
    return MessagePackValue(std::move(items));
  }

  MessagePackValue decodeMap(uint64_t count, int depth) {
    if (depth >= kMaxDepth) throw DecodeError{};
    // Hashed while reading: a frame may hold millions of distinct keys.
    std::unordered_map<std::string, MessagePackValue> read;
    // A pair takes at least two bytes, hence the half: with 10 bytes left, a header claiming
    // millions of pairs reserves room for 5.
    read.reserve(reservation(count) / 2);
    for (uint64_t i = 0; i < count; ++i) {
      MessagePackValue key = decode(depth + 1);
      MessagePackValue value = decode(depth + 1);
      // The value has already been decoded, so skipping the pair still leaves the position at the
      // next key.
      if (key.kind() != MessagePackValue::Kind::string) continue;
      // A nil value counts as absent and also cancels an earlier entry: "a": 1 followed by "a":
      // nil leaves no "a".
      if (value.isNil()) {
        read.erase(key.text());
      } else {
        read.insert_or_assign(key.text(), std::move(value));
      }
    }
    MessagePackValue::Map entries;
    entries.reserve(read.size());
    // Entries come out in hash order, not the order they were read, so encoding a decoded map
    // again may give different bytes.
    for (auto& [k, v] : read) entries.push_back(MessagePackEntry{k, std::move(v)});
    return MessagePackValue::mapOfUniqueKeys(std::move(entries));
  }

  std::string_view buf_;
  size_t& pos_;
};

void appendBigEndian(uint64_t v, int width, std::string& out) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (i * 8)) & 0xff));
}

void appendString(std::string_view s, std::string& out) {
  // Up to 31 bytes the length fits in the type byte, so 5 bytes give 0xa5. Longer strings take the
  // five-byte header, whatever their length.
  if (s.size() < 32) {
    out.push_back(static_cast<char>(0xa0 | s.size()));
  } else {
    out.push_back(static_cast<char>(0xdb));
    appendBigEndian(s.size(), 4, out);
  }
  out.append(s);
}

}  // namespace

MessagePackValue decode(std::string_view buffer, size_t& position) {
  // Work on a copy of the position so that a failed decode leaves the caller's as it was.
  size_t pos = position;
  MessagePackValue v = Reader(buffer, pos).decode(0);
  position = pos;
  return v;
}

// An empty result does not tell truncated input from malformed input; either way position is
// unchanged. Exceptions other than DecodeError still reach the caller.
std::optional<MessagePackValue> tryDecode(std::string_view buffer, size_t& position) {
  try {
    return decode(buffer, position);
  } catch (const DecodeError&) {
    return std::nullopt;
  }
}

void append(const MessagePackValue& value, std::string& out) {
  using Kind = MessagePackValue::Kind;
  switch (value.kind()) {
    case Kind::nil: out.push_back(static_cast<char>(0xc0)); return;
    case Kind::boolean: out.push_back(static_cast<char>(value.boolean() ? 0xc3 : 0xc2)); return;
    case Kind::integer: {
      const int64_t v = value.integer();
      // This range fits in the type byte itself: -1 becomes 0xff. Anything else takes nine bytes,
      // so 200 is written as 0xd3 and eight bytes.
      if (v >= -32 && v <= 127) {
        out.push_back(static_cast<char>(static_cast<uint8_t>(v)));
      } else {
        out.push_back(static_cast<char>(0xd3));
        appendBigEndian(static_cast<uint64_t>(v), 8, out);
      }
      return;
    }
    case Kind::floating:
      out.push_back(static_cast<char>(0xcb));
      appendBigEndian(std::bit_cast<uint64_t>(value.floating()), 8, out);
      return;
    case Kind::string: appendString(value.text(), out); return;
    case Kind::bytes:
      out.push_back(static_cast<char>(0xc6));
      appendBigEndian(value.text().size(), 4, out);
      out.append(value.text());
      return;
    case Kind::array:
      out.push_back(static_cast<char>(0xdd));
      // The header carries the number of elements, not their size in bytes, so items can be
      // appended directly without measuring them first.
      appendBigEndian(value.array().size(), 4, out);
      for (const auto& item : value.array()) append(item, out);
      return;
    case Kind::map:
      out.push_back(static_cast<char>(0xdf));
      appendBigEndian(value.entries().size(), 4, out);
      // Entries are written in stored order. One with a nil value is written too, but decodeMap()
      // drops it when the bytes are read back.
      for (const auto& entry : value.entries()) {
        appendString(entry.key, out);
        append(entry.value, out);
      }
      return;
  }
}

}  // namespace MessagePack

}  // namespace orvanel
