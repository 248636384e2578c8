// The codec against python3-msgpack, both ways: our replies decoded by it, and random values it
// encodes (in all its forms: uint, int 8 to 64, float 32, str 8 and 16, bin 8 and 16, fixmap...)
// decoded by ours. Both sides print a canonical text of each value, compared line by line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "control/message_pack.hpp"

namespace orvanel {
namespace {

namespace fs = std::filesystem;

// The Debian package's interpreter, which python3-msgpack is installed for.
constexpr const char* kPython = "/usr/bin/python3";

// Strings enter the canonical text as hex so that a newline, comma or brace inside one cannot be
// taken for part of the format. A newline becomes 0a, which keeps each value on one line of the
// files compared.
std::string hexOf(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// The leading letter keeps kinds apart that would otherwise print alike: the integer 1 is i1, the
// float 1.0 is d1, the string "1" is s31 and the same byte as binary is b31. The reference script
// has to print exactly this form, so a change here needs the same change there.
std::string canon(const MessagePackValue& v) {
  using Kind = MessagePackValue::Kind;
  switch (v.kind()) {
    case Kind::nil: return "n";
    case Kind::boolean: return v.boolean() ? "t" : "f";
    case Kind::integer: return "i" + std::to_string(v.integer());
    case Kind::floating: {
      char buf[64];
      // Seventeen significant digits tell any two finite doubles apart, so a lost bit shows up in
      // the text. The sign of zero survives as well: -0.0 prints as d-0.
      std::snprintf(buf, sizeof buf, "d%.17g", v.floating());
      return buf;
    }
    case Kind::string: return "s" + hexOf(v.text());
    case Kind::bytes: return "b" + hexOf(v.text());
    case Kind::array: {
      std::string out = "[";
      for (size_t i = 0; i < v.array().size(); ++i) out += (i ? "," : "") + canon(v.array()[i]);
      return out + "]";
    }
    case Kind::map: {
      std::vector<std::pair<std::string, std::string>> items;
      for (const auto& e : v.entries()) items.emplace_back(hexOf(e.key), canon(e.value));
      // Entry order is not part of what is compared, so entries are sorted by their hex keys: b =
      // 1 and a = 2 give {61:i2,62:i1} whichever was added first.
      std::sort(items.begin(), items.end());
      std::string out = "{";
      for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i].first + ":" + items[i].second;
      return out + "}";
    }
  }
  return "?";
}

class RandomValues {
 public:
  explicit RandomValues(uint32_t seed) : rng_(seed) {}
  MessagePackValue value(int depth = 0) {
    // Cases 6 and 7, the containers, can be drawn only at depths 0 to 3. At depth 4 only 0 to 5
    // remain, all of them plain values, and this ends the recursion.
    switch (pick(depth < 4 ? 8 : 6)) {
      case 0: return MessagePackValue();
      case 1: return MessagePackValue(pick(2) == 0);
      case 2: {
        // All the candidates are computed before one is picked, so those not used advance the
        // generator too. Adding or reordering any changes every value that follows for the same
        // seed.
        const int64_t choices[] = {pickIn(-32, 127), pickIn(-200, 300), pickIn(INT32_MIN, INT32_MAX),
                                   static_cast<int64_t>(static_cast<uint64_t>(rng_()) << 32 | rng_()), INT64_MIN, INT64_MAX};
        return MessagePackValue(choices[pick(6)]);
      }
      case 3: {
        const double choices[] = {0.0, -0.0, 1.5, 1e300, std::uniform_real_distribution<double>(-1e9, 1e9)(rng_)};
        return MessagePackValue(choices[pick(5)]);
      }
      case 4: return MessagePackValue(text());
      case 5: return MessagePackValue::bytes(std::string(static_cast<size_t>(pick(300)), static_cast<char>(pick(256))));
      case 6: {
        MessagePackValue::Array items;
        for (int i = pick(18); i > 0; --i) items.push_back(value(depth + 1));
        return MessagePackValue(std::move(items));
      }
      default: {
        MessagePackValue map(MessagePackValue::Map{});
        for (int i = pick(18); i > 0; --i) {
          MessagePackValue v = value(depth + 1);
          if (!v.isNil()) map.set(text(), std::move(v));  // maps hold no nil values
        }
        return map;
      }
    }
  }

 private:
  // Gives 0 to n - 1, so n must be at least 1.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  int64_t pickIn(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng_); }
  std::string text() {
    // Each entry is a whole UTF-8 character, so any sequence of them is valid text, which the
    // decoder insists on. The zero byte needs its explicit length, or the entry would be an empty
    // string.
    static const std::string pool[] = {"a", " ", "\n", "\"", "\\", std::string("\0", 1), "\x7f", "\xc3\xa9",
                                       "\xe4\xb8\xad", "\xf0\x9f\x98\x80"};
    std::string out;
    // These count pool entries, not bytes: 32 entries may take from 32 to 128 bytes.
    const int lengths[] = {0, 1, 5, 31, 32, 40, 300};
    for (int i = lengths[pick(7)]; i > 0; --i) out += pool[pick(10)];
    return out;
  }
  std::mt19937 rng_;
};

std::vector<std::string> lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  // A file that cannot be opened gives no lines and no error; the tests notice it when they
  // compare the number of lines with the number of values.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class CodecDifferential : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system((std::string(kPython) + " -c 'import msgpack' 2>/dev/null").c_str()) != 0) {
      GTEST_SKIP() << "python3-msgpack is not installed (tools/install-deps installs it)";
    }
    // The process id keeps test runs going on at the same time out of each other's files.
    dir_ = fs::temp_directory_path() / ("orvanel-msgpack-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  int oracle(const std::string& args) {
    const std::string cmd = std::string(kPython) + " " + ORVANEL_SOURCE_DIR + "/tests/control/msgpack_oracle.py " + args;
    return std::system(cmd.c_str());
  }
  fs::path dir_;
};

TEST_F(CodecDifferential, OurEncodingDecodedByTheReference) {
  RandomValues random(1234);
  std::string frames;
  std::vector<std::string> expected;
  for (int i = 0; i < 1000; ++i) {
    const MessagePackValue v = random.value();
    std::string body;
    MessagePack::append(v, body);
    const uint32_t n = static_cast<uint32_t>(body.size());
    // Each value is preceded by its length in four bytes, highest first: a body of 300 bytes
    // starts with 00 00 01 2c.
    frames += std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                          static_cast<char>(n)} + body;
    expected.push_back(canon(v));
  }
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the script opens it.
  std::ofstream(dir_ / "ours.bin", std::ios::binary) << frames;
  ASSERT_EQ(oracle("decode " + (dir_ / "ours.bin").string() + " " + (dir_ / "ours.txt").string()), 0);
  const auto decoded = lines(dir_ / "ours.txt");
  // Stops here if the counts differ, as the loop below indexes both lists with the same i.
  ASSERT_EQ(decoded.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    // Compared as a plain condition so that a failure prints at most 200 characters, not two texts
    // of perhaps many thousands.
    ASSERT_TRUE(decoded[i] == expected[i]) << "value " << i << ": " << decoded[i].substr(0, 200);
  }
}

TEST_F(CodecDifferential, ReferenceEncodingDecodedByOurs) {
  ASSERT_EQ(oracle("generate 1000 99 " + (dir_ / "ref.bin").string() + " " + (dir_ / "ref.txt").string()), 0);
  std::ifstream in(dir_ / "ref.bin", std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto expected = lines(dir_ / "ref.txt");
  size_t pos = 0, index = 0, refused = 0;
  while (pos < data.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data() + pos);
    // Widening to size_t before the shift keeps a first byte of 0x80 or more from overflowing an
    // int.
    const size_t n = size_t{p[0]} << 24 | size_t{p[1]} << 16 | size_t{p[2]} << 8 | p[3];
    size_t position = 0;
    // The view ends with this frame, so a value that claims too much fails here and cannot read on
    // into the next one.
    const auto v = MessagePack::tryDecode(std::string_view(data).substr(pos + 4, n), position);
    ASSERT_LT(index, expected.size());
    // Both sides must agree on refusals too: the reference's line has to be ERR as well. No
    // canonical text begins with E, so the mark cannot be mistaken for a value.
    const std::string got = v ? canon(*v) : "ERR";
    refused += got == "ERR";
    // Stops at the end of the shorter text, so if one is the start of the other, this is the
    // shorter one's length. The message starts 40 characters before it: a difference at 100 shows
    // the text from 60 on.
    const size_t at = std::mismatch(got.begin(), got.end(), expected[index].begin(), expected[index].end()).first -
                      got.begin();
    ASSERT_TRUE(got == expected[index]) << "value " << index << " differs at " << at << ": "
                                        << got.substr(at > 40 ? at - 40 : 0, 120) << " vs "
                                        << expected[index].substr(at > 40 ? at - 40 : 0, 120);
    if (v) {
      EXPECT_EQ(position, n);
    }
    // Moves on by the frame's length, not by the decoder's position, so a refused value does not
    // put the following frames out of step.
    pos += 4 + n;
    ++index;
  }
  EXPECT_EQ(index, expected.size());
  EXPECT_GT(refused, 0u);  // some values held a uint 64 beyond the signed range
}

}  // namespace
}  // namespace orvanel
