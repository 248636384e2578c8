// The wire formats: how a connection's bytes become requests, and how replies are written.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include <string>
#include <vector>

#include "control/wire_format.hpp"

namespace orvanel {
namespace {

// What a reader hands out: each request as compact JSON, a bad request as "BAD".
struct Collected {
  RequestReader reader;
  std::vector<std::string> out;
  void feed(std::string_view bytes) {
    reader.feed(bytes, [&](std::optional<MessagePackValue> r) { out.push_back(r ? *Wire::toJson(*r) : "BAD"); });
  }
  void finish() {
    reader.finishInput([&](std::optional<MessagePackValue> r) { out.push_back(r ? *Wire::toJson(*r) : "BAD"); });
  }
};

std::string frame(const std::string& body) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((body.size() >> (24 - 8 * i)) & 0xff);
  return out + body;
}

std::string msgpackMap(std::initializer_list<MessagePackEntry> entries) {
  std::string out;
  MessagePack::append(MessagePackValue::map(entries), out);
  return out;
}

TEST(JsonRequest, ObjectsAreRequestsAndEverythingElseIsBad) {
  struct Case {
    std::string line;
    std::string expected;  // "" for a bad request
  };
  const Case cases[] = {
      {R"({"method":"list"})", R"({"method":"list"})"},
      {" \t{\"method\" : \"list\"}\r", R"({"method":"list"})"},  // white space and a CR around it
      {R"({"lines":3})", R"({"lines":3})"},
      {R"({"lines":3.0})", R"({"lines":3})"},  // an exact integer value is an integer
      {R"({"lines":1e2})", R"({"lines":100})"},
      {R"({"lines":-0})", R"({"lines":0})"},
      {R"({"lines":3.5})", R"({"lines":3.5})"},
      {R"({"lines":12345678901234567890})", R"({"lines":12345678901234567168})"},
      {R"({"a":null,"b":1})", R"({"b":1})"},  // null members are dropped like nil values
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {R"({"b":1,"a":2,"b":3})", R"({"b":3,"a":2})"},  // a later value keeps the key's place
      {R"({"a":1,"b":2,"a":null,"a":4})", R"({"b":2,"a":4})"},
      {R"({"t":"\u00e9\ud83d\ude00\n\"\\\/"})", "{\"t\":\"\xc3\xa9\xf0\x9f\x98\x80\\n\\\"\\\\/\"}"},
      {R"({"nested":{"x":[1,true,false,"s"]}})", R"({"nested":{"x":[1,true,false,"s"]}})"},
      {"", ""},
      {"[1]", ""},
      {"3", ""},
      {R"("s")", ""},
      {"null", ""},
      {"true", ""},
      {"{", ""},
      {R"({"a":1,})", ""},
      {R"({"a":01})", ""},
      {R"({"a":+1})", ""},
      {R"({"a":1e999})", ""},
      {R"({"a":.5})", ""},
      {R"({"a":"\ud800"})", ""},  // a lone surrogate
      {"{\"a\":\"\x01\"}", ""},  // a raw control character
      {"{\"a\":\"\xc3\x28\"}", ""},  // invalid UTF-8
      {R"({"a":1} {"b":2})", ""},
      {R"({"a":tru})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto v = Wire::parseJsonObject(c.line);
    if (c.expected.empty()) {
      EXPECT_FALSE(v.has_value());
    } else {
      ASSERT_TRUE(v.has_value());
      EXPECT_EQ(*Wire::toJson(*v), c.expected);
    }
  }
  std::string deep(MessagePack::kMaxDepth + 1, '[');
  EXPECT_FALSE(Wire::parseJsonObject("{\"a\":" + deep + std::string(deep.size(), ']') + "}"));
  EXPECT_FALSE(Wire::parseJsonObject("{\"a\":" + std::string(1'000'000, '[')));
}

TEST(JsonRequest, ALineOfManyDistinctKeysIsReadInOnePass) {
  // As many keys as fit a line; looking each up among those read before took the reader thread
  // about ten minutes, and every other client waited that long.
  std::string line = R"({"method":"list")";
  size_t keys = 0;
  while (line.size() < Wire::kMaxJsonLine - 16) line += ",\"k" + std::to_string(keys++) + "\":0";
  line += "}\n";
  Collected c;
  const auto start = std::chrono::steady_clock::now();
  c.feed(line);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(c.out.size(), 1u);
  EXPECT_NE(c.out[0], "BAD");
  EXPECT_GT(keys, 500'000u);
  EXPECT_LT(took, std::chrono::seconds(60));
}

TEST(JsonReply, CompactWithTheUnencodableFallback) {
  EXPECT_EQ(Wire::encodeReply(MessagePackValue::map({{"ok", true}}), WireFormat::json), "{\"ok\":true}\n");
  EXPECT_EQ(Wire::encodeReply(MessagePackValue::map({{"text", "a\nb\x1b"}}), WireFormat::json),
            "{\"text\":\"a\\nb\\u001b\"}\n");
  EXPECT_EQ(Wire::encodeReply(MessagePackValue::map({{"x", MessagePackValue::bytes("1")}}), WireFormat::json),
            "{\"error\":\"unencodable\"}\n");
  EXPECT_EQ(Wire::encodeReply(MessagePackValue::map({{"x", MessagePackValue(std::nan(""))}}), WireFormat::json),
            "{\"error\":\"unencodable\"}\n");
  const std::string framed = Wire::encodeReply(MessagePackValue::map({{"ok", true}}), WireFormat::messagePack);
  EXPECT_EQ(framed, std::string("\0\0\0\x09\xdf\0\0\0\x01\xa2ok\xc3", 13));
}

TEST(RequestReader, FirstBytePicksTheFormatForTheWholeConnection) {
  Collected json;
  json.feed("{\"method\":\"list\"}\n");
  EXPECT_EQ(json.reader.format(), WireFormat::json);
  json.feed("{\"method\":\"read\"}\n");
  EXPECT_EQ(json.out, (std::vector<std::string>{R"({"method":"list"})", R"({"method":"read"})"}));

  // A space before "{" makes it MessagePack, and " {\"m" is then read as a length prefix.
  Collected spaced;
  spaced.feed(" {\"method\":\"list\"}\n");
  EXPECT_EQ(spaced.reader.format(), WireFormat::messagePack);
  EXPECT_EQ(spaced.out, (std::vector<std::string>{"BAD"}));
  EXPECT_EQ(spaced.reader.buffered(), 0u);
}

TEST(RequestReader, JoinedAndSplitRequestsAreCutAtTheirEnds) {
  // Two requests in one write; the same stream one byte at a time; then in uneven pieces.
  const std::string json = "{\"a\":1}\n{\"b\":2}\n\n[1]\n{\"c\":3}\n";
  const std::vector<std::string> jsonExpected = {R"({"a":1})", R"({"b":2})", "BAD", "BAD", R"({"c":3})"};
  const std::string packed = frame(msgpackMap({{"a", 1}})) + frame(msgpackMap({{"b", 2}})) + frame("\x01") +
                             frame(msgpackMap({{"c", 3}}) + "\xc1\xc1");  // bytes after the map are ignored
  const std::vector<std::string> packedExpected = {R"({"a":1})", R"({"b":2})", "BAD", R"({"c":3})"};
  for (size_t piece : {size_t{1000}, size_t{1}, size_t{3}, size_t{5}}) {
    SCOPED_TRACE(piece);
    Collected a, b;
    for (size_t i = 0; i < json.size(); i += piece) a.feed(json.substr(i, piece));
    for (size_t i = 0; i < packed.size(); i += piece) b.feed(packed.substr(i, piece));
    EXPECT_EQ(a.out, jsonExpected);
    EXPECT_EQ(b.out, packedExpected);
    EXPECT_EQ(a.reader.buffered(), 0u);
    EXPECT_EQ(b.reader.buffered(), 0u);
  }
}

TEST(RequestReader, FrameLengthLimits) {
  // Exactly 0x7FFFFF bytes: accepted (a map padded with a string value).
  std::string body = msgpackMap({{"pad", std::string(Wire::kMaxFrameBody - 14, 'x')}});
  ASSERT_EQ(body.size(), Wire::kMaxFrameBody);
  Collected exact;
  exact.feed(frame(body));
  ASSERT_EQ(exact.out.size(), 1u);
  EXPECT_NE(exact.out[0], "BAD");

  // 0x800000 and 0: one bad request, and whatever was already received goes with it.
  for (const std::string& prefix : {std::string("\x00\x80\x00\x00", 4), std::string(4, '\0')}) {
    Collected refused;
    refused.feed(prefix + frame(msgpackMap({{"lost", 1}})));
    EXPECT_EQ(refused.out, (std::vector<std::string>{"BAD"}));
    EXPECT_EQ(refused.reader.buffered(), 0u);
    // The next bytes are a fresh length prefix.
    refused.feed(frame(msgpackMap({{"next", 1}})));
    EXPECT_EQ(refused.out.back(), R"({"next":1})");
  }
  // A frame that is no map is bad, but the one after it is read.
  Collected notMap;
  notMap.feed(frame("\x01") + frame(msgpackMap({{"ok", 1}})));
  EXPECT_EQ(notMap.out, (std::vector<std::string>{"BAD", R"({"ok":1})"}));
}

// A client that sends its last line without a newline and stops sending waited for an answer
// that never came: what it sent is its last request.
TEST(RequestReader, WhatIsLeftWhenTheClientStopsSendingIsAnswered) {
  const std::string cut = frame(msgpackMap({{"b", 2}}));
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> out;
  } cases[] = {
      {"a line without its newline", R"({"a":1})", {R"({"a":1})"}},
      {"after a whole line", R"({"a":1})" "\n" R"({"b":2})", {R"({"a":1})", R"({"b":2})"}},
      {"nothing after the newline", R"({"a":1})" "\n", {R"({"a":1})"}},
      {"only white space after it", R"({"a":1})" "\n \r", {R"({"a":1})"}},
      {"a line cut short", R"({"a":1})" "\n" R"({"b":)", {R"({"a":1})", "BAD"}},
      {"no object", R"({"a":1})" "\n[1]", {R"({"a":1})", "BAD"}},
      {"a frame cut short", frame(msgpackMap({{"a", 1}})) + cut.substr(0, cut.size() - 1), {R"({"a":1})", "BAD"}},
      {"a length prefix cut short", frame(msgpackMap({{"a", 1}})) + cut.substr(0, 2), {R"({"a":1})", "BAD"}},
      {"whole frames", frame(msgpackMap({{"a", 1}})), {R"({"a":1})"}},
  };
  for (const Case& c : cases) {
    Collected r;
    r.feed(c.bytes);
    r.finish();
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.reader.buffered(), 0u) << c.name;
  }
  // A line refused as too long has had its one answer.
  Collected tooLong;
  tooLong.feed("{\"a\":\"" + std::string(Wire::kMaxJsonLine + 1, 'x'));
  tooLong.finish();
  EXPECT_EQ(tooLong.out, (std::vector<std::string>{"BAD"}));
  Collected silent;
  silent.finish();
  EXPECT_TRUE(silent.out.empty());
}

TEST(RequestReader, AJsonLineLongerThanTheCapIsRefusedOnceAndSkipped) {
  Collected c;
  const std::string chunk(1 << 20, 'x');
  c.feed("{\"a\":\"");
  for (int i = 0; i < 20; ++i) {
    c.feed(chunk);
    EXPECT_LE(c.reader.buffered(), Wire::kMaxJsonLine + chunk.size());
  }
  c.feed("\"}\n{\"after\":1}\n");
  EXPECT_EQ(c.out, (std::vector<std::string>{"BAD", R"({"after":1})"}));
  // A whole over-long line arriving at once is refused the same way.
  Collected once;
  once.feed("{\"a\":\"" + std::string(Wire::kMaxJsonLine, 'y') + "\"}\n{\"b\":1}\n");
  EXPECT_EQ(once.out, (std::vector<std::string>{"BAD", R"({"b":1})"}));
}

}  // namespace
}  // namespace orvanel
