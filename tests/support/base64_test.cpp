#include "support/base64.hpp"

#include <gtest/gtest.h>

#include <random>

namespace b64 = kel::base64;
using b64::Error;
using b64::Mode;

namespace {

std::optional<std::string> dec(std::string_view in, Mode mode = Mode::forgiving) {
  return b64::decode_to_string(in, mode);
}

b64::Result result_of(std::string_view in, Mode mode) {
  std::string out(b64::maximal_decoded_length(in), '\0');
  return b64::decode_into(in, reinterpret_cast<uint8_t*>(out.data()), mode);
}

struct Vector {
  const char* plain;
  const char* encoded;
};

// RFC 4648 section 10.
constexpr Vector kRfc4648[] = {
    {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

}  // namespace

TEST(Base64, Rfc4648VectorsRoundTripInEveryMode) {
  for (const auto& v : kRfc4648) {
    SCOPED_TRACE(v.plain);
    EXPECT_EQ(b64::encode(std::string_view(v.plain)), v.encoded);
    EXPECT_EQ(b64::encoded_length(std::string_view(v.plain).size()), std::string_view(v.encoded).size());
    EXPECT_EQ(dec(v.encoded), v.plain);
    EXPECT_EQ(dec(v.encoded, Mode::strict), v.plain);
    EXPECT_EQ(b64::maximal_decoded_length(v.encoded), std::string_view(v.plain).size());
  }
}

TEST(Base64, EncodesEveryByteValueAndDecodesBack) {
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = uint8_t(i);
  const std::string text = b64::encode(all);
  EXPECT_EQ(text.substr(0, 8), "AAECAwQF");
  EXPECT_EQ(text.substr(text.size() - 8), "/P3+/w==");  // 0xfc..0xff use both '+' and '/'
  EXPECT_EQ(b64::decode(text), all);
  EXPECT_EQ(b64::decode_strict(text), all);
}

TEST(Base64, AppendKeepsWhatIsAlreadyThere) {
  std::string out = "\x1b]52;c;";
  const uint8_t hi[] = {'h', 'i'};
  b64::encode_append(hi, out);
  EXPECT_EQ(out, "\x1b]52;c;aGk=");
}

// The forgiving decoder: white space anywhere, optional padding, loose last chunk.
TEST(Base64, ForgivingDecoderTable) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"aGVsbG8=", "hello"},
      {"aGVsbG8", "hello"},                 // padding omitted
      {"Zg", "f"},                          // padding omitted, one byte
      {" a G V s\tb\nG\r8 = \f", "hello"},  // every ASCII white space, also around padding
      {"aGVs\nbG8=\n", "hello"},            // MIME-style line breaks
      {"Zg=\n=", "f"},                      // white space between the padding characters
      {"   ", ""},                          // only white space
      {"", ""},
      {"Zh==", "f"},  // non-zero trailing bits are dropped
      {"Zm9=", "fo"},
      {"Z", std::nullopt},         // a lone character cannot make a byte
      {"Zm9vY", std::nullopt},     // the same in the last group
      {"Zg=", std::nullopt},       // padding that does not complete the group
      {"Zm8==", std::nullopt},
      {"Zg===", std::nullopt},     // too much padding
      {"====", std::nullopt},
      {"Zm9v====", std::nullopt},  // padding after a complete group
      {"Zg==Zg==", std::nullopt},  // text after padding
      {"Zg==x", std::nullopt},
      {"!!!!", std::nullopt},      // outside the alphabet
      {"aGVs-G8=", std::nullopt},  // the URL-safe alphabet is not accepted
      {"aGVs_G8=", std::nullopt},
      {"aGVs\vbG8=", std::nullopt},  // vertical tab is not white space here
      {"aGV\xc3\xa9sbG8=", std::nullopt},  // non-ASCII
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(dec(c.in), c.out);
  }
  // A NUL byte is no white space.
  EXPECT_EQ(dec(std::string_view("aGVsbG8=\0", 9)), std::nullopt);
  EXPECT_EQ(dec(std::string_view("aGVs\0bG8=", 9)), std::nullopt);
}

TEST(Base64, StrictDecoderTable) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
    Error error;
  };
  const Case cases[] = {
      {"aGVsbG8=", "hello", Error::none},
      {"Zm9vYmFy", "foobar", Error::none},
      {"aGVsbG8", std::nullopt, Error::remainder},   // padding is required
      {"Zg", std::nullopt, Error::remainder},
      {"Zg=", std::nullopt, Error::bad_padding},
      {"Zg===", std::nullopt, Error::bad_padding},
      {"Zh==", std::nullopt, Error::trailing_bits},  // not canonical
      {"Zm9=", std::nullopt, Error::trailing_bits},
      {"aGVs bG8=", std::nullopt, Error::invalid_character},  // no white space at all
      {"aGVsbG8=\n", std::nullopt, Error::invalid_character},
      {"Zg==Zg==", std::nullopt, Error::invalid_character},
      {"aGV!bG8=", std::nullopt, Error::invalid_character},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(dec(c.in, Mode::strict), c.out);
    EXPECT_EQ(result_of(c.in, Mode::strict).error, c.error);
  }
}

TEST(Base64, ErrorsGiveTheOffsetOfTheFault) {
  EXPECT_EQ(result_of("aGVs!bG8=", Mode::forgiving).count, 4u);
  EXPECT_EQ(result_of("Zg==x", Mode::forgiving).count, 4u);
  EXPECT_EQ(result_of("Zg=", Mode::forgiving).count, 2u);
  EXPECT_EQ(result_of("aGVs bG8=", Mode::strict).count, 4u);
  const b64::Result ok = result_of("Zm9vYmE=", Mode::forgiving);
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.count, 5u);
}

// The decoders write into a buffer of maximal_decoded_length(); random input, valid or not, must
// never write past it (ASan checks the heap buffer) and every success must fit.
TEST(Base64, MaximalLengthBoundsEveryDecode) {
  std::mt19937 rng(7);
  const std::string_view pool = "AZaz09+/=  \n\t!Zg";
  for (int round = 0; round < 20000; ++round) {
    std::string in(rng() % 24, 'A');
    for (auto& ch : in) ch = pool[rng() % pool.size()];
    for (Mode mode : {Mode::forgiving, Mode::strict}) {
      const size_t bound = b64::maximal_decoded_length(in);
      std::vector<uint8_t> out(bound);
      const b64::Result r = b64::decode_into(in, out.data(), mode);
      if (r.ok()) {
        ASSERT_LE(r.count, bound) << in;
        // Whatever decodes re-encodes to the same bytes, and the canonical text decodes strictly.
        out.resize(r.count);
        ASSERT_EQ(b64::decode_strict(b64::encode(out)), out) << in;
      }
    }
  }
}
