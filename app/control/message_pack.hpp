// The control socket's MessagePack codec: a value type and a stateless decoder and encoder.
// The decoder reads a subset of MessagePack (no extension types); the encoder writes a small fixed
// set of forms, so a reply's bytes depend only on its value. Plain C++: any thread may use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanel {

class MessagePackValue;

// A map's entry. Keys are unique within a map; the order is the order of insertion.
struct MessagePackEntry;

class MessagePackValue {
 public:
  enum class Kind : uint8_t { nil, boolean, integer, floating, string, bytes, array, map };
  using Array = std::vector<MessagePackValue>;
  using Map = std::vector<MessagePackEntry>;

  // Defined below, where a map's entry is a complete type.
  MessagePackValue();
  MessagePackValue(std::nullptr_t);
  MessagePackValue(bool v);
  MessagePackValue(int v);
  MessagePackValue(int64_t v);
  MessagePackValue(double v);
  MessagePackValue(const char* v);
  MessagePackValue(std::string v);
  MessagePackValue(std::string_view v);
  MessagePackValue(Array v);
  MessagePackValue(Map v);
  static MessagePackValue bytes(std::string data);
  // A map from entries; a later duplicate key replaces an earlier one.
  static MessagePackValue map(std::initializer_list<MessagePackEntry> entries);
  // A map from entries whose keys are known to be unique.
  static MessagePackValue mapOfUniqueKeys(Map entries);

  Kind kind() const { return kind_; }
  bool isNil() const { return kind_ == Kind::nil; }
  bool boolean() const { return int_ != 0; }
  int64_t integer() const { return int_; }
  double floating() const { return double_; }
  // The text of a string or the bytes of byte data.
  const std::string& text() const { return text_; }
  const Array& array() const { return array_; }
  Array& array() { return array_; }
  const Map& entries() const { return map_; }

  // Map access: the value of a key, or null when the key is absent (or this is no map).
  const MessagePackValue* find(std::string_view key) const;
  // Sets a key of a map, replacing an earlier value of the key.
  void set(std::string key, MessagePackValue value);
  void remove(std::string_view key);

  // Typed lookups for request keys: absent when the key is missing or of another kind.
  std::optional<std::string> stringAt(std::string_view key) const;
  std::optional<int64_t> integerAt(std::string_view key) const;
  std::optional<bool> booleanAt(std::string_view key) const;
  // A float, or an integer taken as a float.
  std::optional<double> numberAt(std::string_view key) const;

  bool operator==(const MessagePackValue& other) const;

 private:
  Kind kind_ = Kind::nil;
  int64_t int_ = 0;
  double double_ = 0;
  std::string text_;
  Array array_;
  Map map_;
};

struct MessagePackEntry {
  std::string key;
  MessagePackValue value;
  bool operator==(const MessagePackEntry&) const = default;
};

inline MessagePackValue::MessagePackValue() = default;
inline MessagePackValue::MessagePackValue(std::nullptr_t) {}
inline MessagePackValue::MessagePackValue(bool v) : kind_(Kind::boolean), int_(v) {}
inline MessagePackValue::MessagePackValue(int v) : kind_(Kind::integer), int_(v) {}
inline MessagePackValue::MessagePackValue(int64_t v) : kind_(Kind::integer), int_(v) {}
inline MessagePackValue::MessagePackValue(double v) : kind_(Kind::floating), double_(v) {}
inline MessagePackValue::MessagePackValue(const char* v) : kind_(Kind::string), text_(v) {}
inline MessagePackValue::MessagePackValue(std::string v) : kind_(Kind::string), text_(std::move(v)) {}
inline MessagePackValue::MessagePackValue(std::string_view v) : kind_(Kind::string), text_(v) {}
inline MessagePackValue::MessagePackValue(Array v) : kind_(Kind::array), array_(std::move(v)) {}

namespace MessagePack {

// Nesting beyond this many arrays and maps is refused, so a small frame cannot exhaust the stack.
constexpr int kMaxDepth = 64;

struct DecodeError {};

// Reads one value at `position` and moves the position past it. Throws DecodeError.
MessagePackValue decode(std::string_view buffer, size_t& position);
// Like decode, with the error as an empty result.
std::optional<MessagePackValue> tryDecode(std::string_view buffer, size_t& position);
// Appends the value's encoding to `out`.
void append(const MessagePackValue& value, std::string& out);

}  // namespace MessagePack

// True when the bytes are well-formed UTF-8 (no surrogates, no overlong forms).
bool isValidUtf8(std::string_view bytes);

}  // namespace orvanel
