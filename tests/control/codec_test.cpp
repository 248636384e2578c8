// The MessagePack codec: the exact bytes it writes, and what it accepts and refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "control/message_pack.hpp"

namespace orvanel {
namespace {

using Kind = MessagePackValue::Kind;

// Gives lower-case pairs with one space between them, so n bytes make 3n - 1 characters. The
// expected texts of the encoding tests depend on that spacing, and so do the prefix lengths they
// cut: 14 characters are five bytes.
std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: a plain char may be signed, and a byte such as 0xc0 would then
  // shift to a negative index into the digits.
  for (unsigned char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Takes numbers instead of a literal because a literal turned into a std::string ends at its first
// zero byte, and many of the inputs hold zeros. Each number should lie in 0 to 255, as the cast
// keeps only the low byte.
std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out.push_back(static_cast<char>(b));
  return out;
}

std::string encode(const MessagePackValue& v) {
  std::string out;
  MessagePack::append(v, out);
  return out;
}

// For tests that care only whether a buffer is accepted or what value it gives. The position
// reached is dropped, so bytes left over go unnoticed here; tests that check it call tryDecode or
// decode themselves.
std::optional<MessagePackValue> decode(const std::string& buffer) {
  size_t position = 0;
  return MessagePack::tryDecode(buffer, position);
}

TEST(MessagePackEncode, WritesTheFixedForms) {
  struct Case {
    MessagePackValue value;
    std::string expected;
  };
  // Integers from -32 to 127 take one byte, and the next value on either side goes straight to d3
  // with eight big-endian bytes: 128 ends in 80, and -33 is ff up to the last byte, df. Bytes,
  // arrays and maps carry a four-byte length or count even when it is 0 or 1.
  const Case cases[] = {
      {MessagePackValue(), "c0"},
      {MessagePackValue(true), "c3"},
      {MessagePackValue(false), "c2"},
      {MessagePackValue(0), "00"},
      {MessagePackValue(127), "7f"},
      {MessagePackValue(128), "d3 00 00 00 00 00 00 00 80"},
      {MessagePackValue(-1), "ff"},
      {MessagePackValue(-32), "e0"},
      {MessagePackValue(-33), "d3 ff ff ff ff ff ff ff df"},
      {MessagePackValue(int64_t{INT64_MIN}), "d3 80 00 00 00 00 00 00 00"},
      {MessagePackValue(1.5), "cb 3f f8 00 00 00 00 00 00"},
      {MessagePackValue(""), "a0"},
      {MessagePackValue("ok"), "a2 6f 6b"},
      {MessagePackValue::bytes("\x01"), "c6 00 00 00 01 01"},
      {MessagePackValue(MessagePackValue::Array{}), "dd 00 00 00 00"},
      {MessagePackValue(MessagePackValue::Array{MessagePackValue(), MessagePackValue(1)}), "dd 00 00 00 02 c0 01"},
      {MessagePackValue(MessagePackValue::Map{}), "df 00 00 00 00"},
      {MessagePackValue::map({{"ok", true}}), "df 00 00 00 01 a2 6f 6b c3"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(encode(c.value)), c.expected);

  // Strings switch from fixstr to str 32 at 32 bytes, never using str 8 or 16.
  EXPECT_EQ(hex(encode(MessagePackValue(std::string(31, 'x')))).substr(0, 2), "bf");
  // The prefix covers the tag and the four length bytes: 32 is 0x20. One character fewer, the
  // length still fitted into the tag itself, 0xa0 | 31 = 0xbf.
  EXPECT_EQ(hex(encode(MessagePackValue(std::string(32, 'x')))).substr(0, 14), "db 00 00 00 20");
  // 70000 is 0x11170, more than 16 bits can hold, so this length needs the third byte from the
  // right.
  EXPECT_EQ(hex(encode(MessagePackValue(std::string(70000, 'x')))).substr(0, 14), "db 00 01 11 70");
}

TEST(MessagePackDecode, ReadsEveryAcceptedForm) {
  struct Case {
    std::string input;
    MessagePackValue expected;
  };
  // Several encodings lead to one expected value: 1.5 comes from both float widths, "hi" from
  // three string headers, and the unsigned forms give the same integer kind as the signed ones.
  // The cf form is taken up to INT64_MAX. In the last map, k is set to 1, removed by nil and set
  // to 3, so a removal does not block a later entry.
  const Case cases[] = {
      {bytes({0x05}), MessagePackValue(5)},
      {bytes({0x80}), MessagePackValue(MessagePackValue::Map{})},
      {bytes({0x90}), MessagePackValue(MessagePackValue::Array{})},
      {bytes({0xa0}), MessagePackValue("")},
      {bytes({0xc0}), MessagePackValue()},
      {bytes({0xc2}), MessagePackValue(false)},
      {bytes({0xc3}), MessagePackValue(true)},
      {bytes({0xc4, 0x01, 0x41}), MessagePackValue::bytes("A")},
      {bytes({0xc5, 0x00, 0x01, 0x41}), MessagePackValue::bytes("A")},
      {bytes({0xc6, 0x00, 0x00, 0x00, 0x01, 0x41}), MessagePackValue::bytes("A")},
      {bytes({0xca, 0x3f, 0xc0, 0x00, 0x00}), MessagePackValue(1.5)},
      {bytes({0xcb, 0x3f, 0xf8, 0, 0, 0, 0, 0, 0}), MessagePackValue(1.5)},
      {bytes({0xcc, 0xff}), MessagePackValue(255)},
      {bytes({0xcd, 0xff, 0xff}), MessagePackValue(65535)},
      {bytes({0xce, 0xff, 0xff, 0xff, 0xff}), MessagePackValue(int64_t{4294967295})},
      {bytes({0xcf, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), MessagePackValue(int64_t{INT64_MAX})},
      {bytes({0xd0, 0xff}), MessagePackValue(-1)},
      {bytes({0xd1, 0x80, 0x00}), MessagePackValue(-32768)},
      {bytes({0xd2, 0x80, 0, 0, 0}), MessagePackValue(int64_t{INT32_MIN})},
      {bytes({0xd3, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe}), MessagePackValue(-2)},
      {bytes({0xd9, 0x02, 0x68, 0x69}), MessagePackValue("hi")},
      {bytes({0xda, 0x00, 0x02, 0x68, 0x69}), MessagePackValue("hi")},
      {bytes({0xdb, 0x00, 0x00, 0x00, 0x02, 0x68, 0x69}), MessagePackValue("hi")},
      {bytes({0xdc, 0x00, 0x02, 0xc0, 0x01}), MessagePackValue(MessagePackValue::Array{MessagePackValue(), 1})},
      {bytes({0xdd, 0, 0, 0, 0x01, 0x01}), MessagePackValue(MessagePackValue::Array{1})},
      {bytes({0xde, 0x00, 0x01, 0xa1, 0x61, 0x01}), MessagePackValue::map({{"a", 1}})},
      {bytes({0xdf, 0, 0, 0, 0x01, 0xa1, 0x61, 0x01}), MessagePackValue::map({{"a", 1}})},
      {bytes({0xe0}), MessagePackValue(-32)},
      // Maps: keys that are no strings are skipped, a later duplicate wins, a nil value removes.
      {bytes({0x82, 0x01, 0x02, 0xc0, 0x03}), MessagePackValue(MessagePackValue::Map{})},
      {bytes({0x82, 0xa1, 0x6b, 0x01, 0xa1, 0x6b, 0x02}), MessagePackValue::map({{"k", 2}})},
      {bytes({0x82, 0xa1, 0x6b, 0x01, 0xa1, 0x6b, 0xc0}), MessagePackValue(MessagePackValue::Map{})},
      {bytes({0x83, 0xa1, 0x6b, 0x01, 0xa1, 0x6b, 0xc0, 0xa1, 0x6b, 0x03}), MessagePackValue::map({{"k", 3}})},
  };
  for (const auto& c : cases) {
    // Names the input in a failure message, as the loop's line number is the same for every case.
    SCOPED_TRACE(hex(c.input));
    size_t position = 0;
    auto v = MessagePack::tryDecode(c.input, position);
    // Has to be an ASSERT: it leaves the test before the empty optional would be dereferenced
    // below.
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, c.expected);
    // The right value is not enough: the decoder must also have used up its whole input, or a
    // caller reading values one after another would go on at the wrong byte.
    EXPECT_EQ(position, c.input.size());
  }
}

TEST(MessagePackDecode, RefusesWhatItDoesNotAccept) {
  // The inputs fall into tags that are not accepted, values that do not fit, invalid text and data
  // cut short. For the unsigned 64-bit form, cf 80 followed by seven zeros is 2^63, the first
  // value past INT64_MAX.
  const std::string cases[] = {
      "",
      bytes({0xc1}),
      bytes({0xc7, 0x01, 0x01, 0x00}),  // ext 8
      bytes({0xc8}), bytes({0xc9}),
      bytes({0xd4, 0x01, 0x00}),  // fixext 1
      bytes({0xd5}), bytes({0xd6}), bytes({0xd7}), bytes({0xd8}),
      bytes({0xcf, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}),  // does not fit a signed integer
      bytes({0xcf, 0x80, 0, 0, 0, 0, 0, 0, 0}),
      bytes({0xd9, 0x02, 0xc3, 0x28}),  // invalid UTF-8
      bytes({0xa3, 0xed, 0xa0, 0x80}),  // an encoded surrogate
      bytes({0xa2, 0xc0, 0x80}),        // an overlong form
      bytes({0xd9, 0x05, 0x61, 0x62}),  // string runs past the end
      bytes({0xcd, 0x01}),              // integer runs past the end
      bytes({0xcb, 0x3f, 0xf8}),        // float runs past the end
      bytes({0xc6, 0x00, 0x00, 0x00}),  // length runs past the end
      bytes({0x92, 0x01}),              // array runs past the end
      bytes({0x81, 0xa1, 0x6b}),        // map runs past the end
      bytes({0x91, 0xc1}),              // an error inside an array ends the whole decode
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(c));
    size_t position = 0;
    EXPECT_FALSE(MessagePack::tryDecode(c, position).has_value());
    // A refusal leaves the position where it was, even when part of the input was read first: 91
    // c1 fails only at the element, after a valid array header.
    EXPECT_EQ(position, 0u);
  }
  // A position at the end of the buffer is refused like an empty buffer.
  size_t position = 1;
  // The buffer has one byte, so position 1 is its end. This also shows how the two calls differ:
  // decode throws where tryDecode returns an empty optional.
  EXPECT_THROW(MessagePack::decode(bytes({0x01}), position), MessagePack::DecodeError);
}

TEST(MessagePackDecode, DeclaredCountsReserveNoMoreThanTheBytesLeft) {
  // Four billion elements declared, three bytes given: the truncation error, not an allocation.
  EXPECT_FALSE(decode(bytes({0xdd, 0xff, 0xff, 0xff, 0xff, 0x01, 0x02, 0x03})).has_value());
  // The map has one complete pair, "a" to 1, so the decoder gets past an entry before the data
  // ends.
  EXPECT_FALSE(decode(bytes({0xdf, 0xff, 0xff, 0xff, 0xff, 0xa1, 0x61, 0x01})).has_value());
  EXPECT_FALSE(decode(bytes({0xc6, 0xff, 0xff, 0xff, 0xff, 0x00})).has_value());
}

TEST(MessagePackDecode, NestingDeeperThanTheBoundIsRefusedWithoutExhaustingTheStack) {
  // Makes depth containers around one empty array, so depth + 1 levels in all. That is why
  // kMaxDepth - 1 is the largest argument accepted below, and kMaxDepth already goes one level too
  // deep.
  auto nested = [](int depth, char open) {
    std::string s(static_cast<size_t>(depth), open);
    s.push_back(static_cast<char>(0x90));
    return s;
  };
  EXPECT_TRUE(decode(nested(MessagePack::kMaxDepth - 1, static_cast<char>(0x91))).has_value());
  EXPECT_FALSE(decode(nested(MessagePack::kMaxDepth, static_cast<char>(0x91))).has_value());
  // A decoder that recursed once for each level, with no bound, would run out of stack here long
  // before the end of the input.
  EXPECT_FALSE(decode(nested(4'000'000, static_cast<char>(0x91))).has_value());
  // Maps nest through their values.
  std::string maps;
  // Each triple is a map of one entry with the key "k" and its value still to come, so the next
  // triple becomes that value. The empty map added at the end completes the innermost one, which
  // leaves the depth as the only reason to refuse.
  for (int i = 0; i < 100000; ++i) maps += bytes({0x81, 0xa1, 0x6b});
  EXPECT_FALSE(decode(maps + bytes({0x80})).has_value());
}

TEST(MessagePackDecode, ReadsOneValueAndLeavesWhatFollows) {
  // The last byte, c1, is refused as a value. Reading the first two must not touch it, so a
  // decoder that checked the rest of the buffer in advance would throw here.
  const std::string buffer = bytes({0x01, 0x02, 0xc1});
  size_t position = 0;
  EXPECT_EQ(MessagePack::decode(buffer, position), MessagePackValue(1));
  EXPECT_EQ(position, 1u);
  EXPECT_EQ(MessagePack::decode(buffer, position), MessagePackValue(2));
  EXPECT_EQ(position, 2u);
}

TEST(MessagePackRoundTrip, ReencodesInTheWidestForms) {
  // A float 32 comes back as float 64, bin 8 as bin 32, a fixmap as map 32.
  struct Case {
    std::string input;
    std::string expected;
  };
  // The array case changes twice: its header widens to dd, and 128, which came as a one-byte
  // unsigned integer, goes out as d3 because it lies outside -32 to 127. The map's string value
  // shrinks instead, from d9 01 62 to a1 62.
  const Case cases[] = {
      {bytes({0xca, 0x3f, 0xc0, 0x00, 0x00}), "cb 3f f8 00 00 00 00 00 00"},
      {bytes({0xc4, 0x01, 0x41}), "c6 00 00 00 01 41"},
      {bytes({0x91, 0xcc, 0x80}), "dd 00 00 00 01 d3 00 00 00 00 00 00 00 80"},
      {bytes({0x81, 0xa1, 0x61, 0xd9, 0x01, 0x62}), "df 00 00 00 01 a1 61 a1 62"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(encode(*decode(c.input))), c.expected);

  // A million distinct keys decode in one pass (no quadratic key search).
  std::string big = bytes({0xdf, 0x00, 0x0f, 0x42, 0x40});
  // Must run exactly as often as the header declares: 0x000f4240 is 1,000,000.
  for (int i = 0; i < 1'000'000; ++i) {
    const std::string key = std::to_string(i);
    // The low five bits of this tag hold the length, so it works for keys of up to 31 bytes. The
    // longest key here, "999999", has six and gives a6.
    big.push_back(static_cast<char>(0xa0 | key.size()));
    big += key;
    big.push_back(0x01);
  }
  auto v = decode(big);
  ASSERT_TRUE(v.has_value());
  // The keys are all different, so a smaller count would mean that entries were lost or merged.
  EXPECT_EQ(v->entries().size(), 1'000'000u);
}

TEST(MessagePackValue, RequestKeysAreReadByKind) {
  // An accessor returns an empty optional both for a missing key and for a value of another kind.
  // The one conversion is from integer to number; a boolean is no number, and an integer is no
  // boolean.
  const auto m = MessagePackValue::map({{"s", "x"}, {"i", 3}, {"f", 3.5}, {"b", true}});
  EXPECT_EQ(m.stringAt("s"), "x");
  EXPECT_FALSE(m.stringAt("i"));
  EXPECT_EQ(m.integerAt("i"), 3);
  EXPECT_FALSE(m.integerAt("f"));  // a float is not converted
  EXPECT_EQ(m.numberAt("f"), 3.5);
  EXPECT_EQ(m.numberAt("i"), 3.0);  // an integer is taken as a number
  EXPECT_FALSE(m.numberAt("b"));
  EXPECT_EQ(m.booleanAt("b"), true);
  EXPECT_FALSE(m.booleanAt("i"));
  EXPECT_FALSE(m.stringAt("missing"));
}

}  // namespace
}  // namespace orvanel
