// The custom-glyph protocol through the terminal: exact replies, logged malformed requests, and
// what reaches the glyph registry.
#include <gtest/gtest.h>

#include "common/terminal.hpp"
#include "glyph/glyf_records.hpp"
#include "graphics/glyph_registry.hpp"
#include "renderer/color_glyph.hpp"
#include "support/base64.hpp"
#include "support/log.hpp"
#include "vt/ansi/glyph_protocol.hpp"

namespace kel {
namespace {

using Point = Outline::Point;

// Feeds glyph requests through a test terminal and checks the bytes written back, the warnings
// logged and the state of the registry. The helpers build a request from the inside out: a record
// or container as raw bytes, base64 over that, then the APC frame around the whole payload. The
// table test gives each request a new terminal, while the registry test sends several to one
// terminal, so its steps depend on their order. The last test calls the parameter parsers
// directly.
std::string b64(const std::string& bytes) {
  return base64::encode(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// Four on-curve points make 34 bytes: 10 of header, 2 for the end point, 2 for the instruction
// length, 4 flags and 16 of coordinates.
const std::string kSquare = test::glyf_record({{{0, 0, true}, {0, 700, true}, {500, 700, true}, {500, 0, true}}});

// A COLR container: `records` glyph records, COLR and CPAL tables, and what trails them.
std::string container(size_t records, const std::string& colr, const std::string& cpal = "", const std::string& tail = "") {
  // Every length is a big-endian 16-bit number in front of its bytes. With one record and "COLR"
  // that gives 2 + (2 + 34) + (2 + 4) + 2 = 46 bytes.
  std::string s;
  test::put16(s, uint32_t(records));
  for (size_t i = 0; i < records; ++i) {
    test::put16(s, uint32_t(kSquare.size()));
    s += kSquare;
  }
  test::put16(s, uint32_t(colr.size()));
  s += colr;
  // The CPAL length is written even when the table is empty, so a container without a palette
  // still ends in two zero bytes.
  test::put16(s, uint32_t(cpal.size()));
  return s + cpal + tail;
}

std::string apc(std::string_view payload) { return "\x1b_" + std::string(payload) + "\x1b\\"; }

// The reply names the code point in lower case without leading zeros, so requests for E000 and
// 0e000 expect this same text.
constexpr const char* kAccepted = "\x1b_25a1;r;cp=e000;status=0\x1b\\";
// Fits registrations only: the refusal of a clear carries no cp field, so its row spells the reply
// out.
std::string refused(const char* reason, const char* cp = "e000") {
  return std::string("\x1b_25a1;r;cp=") + cp + ";status=1;reason=" + reason + "\x1b\\";
}

TEST(GlyphProtocol, RepliesAndMalformedRequests) {
  struct Case {
    std::string payload;
    std::string reply;
    const char* malformed;  // the logged message, or null
  };
  const std::string sq = b64(kSquare);
  // Bad parameters are logged and get no reply, while a bad payload or a code point outside the
  // namespace is answered with a reason and not logged. reply=0 silences a refusal, reply=2
  // silences success but still reports a refusal, and reply=22 reports one too. The container with
  // 1025 records takes 2 + 1025 * 36 + 8 = 36910 bytes, well below the 65537 of the oversized row,
  // so it is the record count that gets it refused.
  const Case cases[] = {
      {"25a1;s", "\x1b_25a1;s;fmt=glyf,colrv0,colrv1\x1b\\", nullptr},
      {"25a1;s;anything", "\x1b_25a1;s;fmt=glyf,colrv0,colrv1\x1b\\", nullptr},
      {"25a1", "", "missing verb separator"},
      {"25a1s", "", "missing verb separator"},
      {"25a1;rr;cp=e000;" + sq, "", "verb must be a single byte"},
      {"25a1;x", "", "unknown verb"},
      {"25a1; r ;cp=e000;" + sq, kAccepted, nullptr},
      {"25a1;r;cp=E000;" + sq, kAccepted, nullptr},
      {"25a1;r;cp=0e000;" + sq, kAccepted, nullptr},
      {"25a1;r; cp = e000 ;upm=2048;width=2; " + sq + "\n", kAccepted, nullptr},
      {"25a1;r;cp=e000;fmt=glyf;" + sq, kAccepted, nullptr},
      {"25a1;r;cp=e000;AAAA", refused("malformed_payload"), nullptr},
      {"25a1;r;cp=e000;reply=0;AAAA", "", nullptr},
      {"25a1;r;cp=e000;reply=2;AAAA", refused("malformed_payload"), nullptr},
      {"25a1;r;cp=e000;reply=2;" + sq, "", nullptr},
      {"25a1;r;cp=e000;reply=22;AAAA", refused("malformed_payload"), nullptr},
      {"25a1;r;cp=e000;" + sq.substr(0, sq.size() - 1), refused("malformed_payload"), nullptr},
      {"25a1;r;cp=e000", refused("malformed_payload"), nullptr},  // no payload at all
      {"25a1;r;cp=41;" + sq, refused("out_of_namespace", "41"), nullptr},
      {"25a1;r;cp=f8ff;" + sq, "\x1b_25a1;r;cp=f8ff;status=0\x1b\\", nullptr},
      {"25a1;r;cp=10fffe;" + sq, refused("out_of_namespace", "10fffe"), nullptr},
      {"25a1;r;cp=1234567;" + sq, "", "register cp invalid hex"},
      {"25a1;r;cp=d800;" + sq, "", "register cp invalid hex"},
      {"25a1;r;cp=110000;" + sq, "", "register cp invalid hex"},
      {"25a1;r;cp=e000,e001;" + sq, "", "cp must be a single codepoint"},
      {"25a1;r;fmt=glyf;" + sq, "", "register missing cp"},
      {"25a1;r;cp=e000;fmt=svg;" + sq, "", "register fmt unknown"},
      {"25a1;r;cp=e000;upm=0;" + sq, "", "register upm must be non-zero"},
      {"25a1;r;cp=e000;upm=65536;" + sq, "", "register upm invalid"},
      {"25a1;r;cp=e000;upm=;" + sq, "", "register upm invalid"},
      {"25a1;r;cp=e000;width=3;" + sq, "", "register width must be 1 or 2"},
      {"25a1;r;cp=e000;" + b64(test::glyf_header(-1, {})), refused("composite_unsupported"), nullptr},
      {"25a1;r;cp=e000;" + b64(test::glyf_record({{{0, 0, true}}}, 1)), refused("hinting_unsupported"), nullptr},
      {"25a1;r;cp=e000;" + b64(test::glyf_header(1, {5461})), refused("outline_too_large"), nullptr},
      {"25a1;r;cp=e000;" + b64(std::string(65537, 'x')), refused("payload_too_large"), nullptr},
      {"25a1;r;cp=e000;fmt=colrv0;" + b64(container(1, "COLR")), kAccepted, nullptr},
      {"25a1;r;cp=e000;fmt=colrv1;" + b64(container(2, "COLR", "CPAL")), kAccepted, nullptr},
      {"25a1;r;cp=e000;fmt=colrv0;" + b64(container(1025, "COLR")), refused("malformed_payload"), nullptr},
      {"25a1;r;cp=e000;fmt=colrv0;" + b64(container(1, "")), refused("malformed_payload"), nullptr},
      {"25a1;r;cp=e000;fmt=colrv0;" + b64(container(1, "COLR", "", "x")), refused("malformed_payload"), nullptr},
      {"25a1;r;cp=e000;fmt=colrv0;" + b64(container(0, "COLR")), refused("malformed_payload"), nullptr},
      {"25a1;c", "\x1b_25a1;c;status=0\x1b\\", nullptr},
      {"25a1;c;cp=e000", "\x1b_25a1;c;cp=e000;status=0\x1b\\", nullptr},
      {"25a1;c;cp=41", "\x1b_25a1;c;status=1;reason=out_of_namespace\x1b\\", nullptr},
      {"25a1;c;cp=zz", "", "clear cp invalid hex"},
      {"25a1;c;cp=e000,e001", "", "cp must be a single codepoint"},
      {"25a1;q;cp=e000", "", nullptr},
      {"25a1;q", "", "query missing cp"},
      {"25a1;q;cp=g", "", "query cp invalid hex"},
  };
  for (const Case& c : cases) {
    // Capture starts before the terminal exists and ends with the case, so a warning from one
    // request can't count towards the next.
    log::LogCapture logs;
    test::TestTerminal t;
    t.feed(apc(c.payload));
    // Cut short because the oversized row would otherwise put tens of thousands of characters into
    // a failure message.
    const std::string name = c.payload.substr(0, 60);
    EXPECT_EQ(t.recorder.writeback, c.reply) << name;
    if (c.malformed) {
      EXPECT_EQ(logs.count(std::string("[glyph_protocol] malformed APC: ") + c.malformed, log::Level::warn), 1u) << name;
    } else {
      EXPECT_EQ(logs.count("[glyph_protocol] malformed APC"), 0u) << name;
    }
    // The registry changes only when a registration is accepted.
    const bool stored = c.reply.find(";r;") != std::string::npos ? c.reply.find("status=0") != std::string::npos
                                                                   : c.payload.find("reply=2;" + sq) != std::string::npos;
    // The terminal is new, so a registry exists only if this very request was accepted. A success
    // under reply=2 leaves no reply to judge by, which is why that row is recognised by its
    // payload. Clears and queries must not create a registry.
    EXPECT_EQ(t.term.glyph_registry != nullptr, stored) << name;
  }
}

TEST(GlyphProtocol, RegistrationReachesTheRegistry) {
  test::TestTerminal t;
  t.feed(apc("25a1;r;cp=e000;upm=2048;width=2;" + b64(kSquare)));
  ASSERT_TRUE(t.term.glyph_registry);
  EXPECT_EQ(t.recorder.count<event::GlyphRegistryCreated>(), 1u);
  const auto g = t.term.glyph_registry->get(0xE000);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->upm, 2048);
  EXPECT_EQ(g->width, 2);
  EXPECT_EQ(g->payload->format, GlyphPayload::Format::glyf);
  EXPECT_EQ(g->payload->glyf, kSquare);

  // Forget the events of the first registration, so that the counts below belong to the second one
  // alone.
  t.recorder.clear();
  t.term.damage.full = false;
  t.feed(apc("25a1;r;cp=e001;fmt=colrv1;" + b64(container(2, "COLR", "CPAL"))));
  EXPECT_EQ(t.recorder.count<event::GlyphRegistryCreated>(), 0u);  // only the first creates it
  EXPECT_EQ(t.recorder.count<event::Redraw>(), 1u);
  const auto c = t.term.glyph_registry->get(0xE001);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->payload->glyphs.size(), 2u);
  // These four letters are no real table, yet they are stored as sent: registration doesn't depend
  // on the table's contents being valid.
  EXPECT_EQ(c->payload->colr, "COLR");
  EXPECT_EQ(c->payload->cpal, "CPAL");

  t.recorder.clear();
  t.feed(apc("25a1;q;cp=e000"));
  ASSERT_EQ(t.recorder.count<event::GlyphQuery>(), 1u);
  // A query writes nothing back itself; it becomes an event that carries the code point, and that
  // event must be the last one recorded.
  EXPECT_EQ(std::get<event::GlyphQuery>(t.recorder.events.back()).codepoint, 0xE000u);

  // With a cp the clear takes out one entry and leaves its neighbour; without one it empties the
  // table.
  t.feed(apc("25a1;c;cp=e000"));
  EXPECT_FALSE(t.term.glyph_registry->contains(0xE000));
  EXPECT_TRUE(t.term.glyph_registry->contains(0xE001));
  t.feed(apc("25a1;c"));
  EXPECT_EQ(t.term.glyph_registry->size(), 0u);
  EXPECT_TRUE(t.term.glyph_registry);  // cleared, not removed
}

// What a renderer reads from the registry is what the colour-glyph painter draws.
TEST(GlyphProtocol, RegisteredOutlineRasterisesFromTheRegistry) {
  test::TestTerminal t;
  t.feed(apc("25a1;r;cp=e000;upm=1000;" + b64(kSquare)));
  const auto g = t.term.glyph_registry->get(0xE000);
  ASSERT_TRUE(g);
  const auto mask = color_glyph::rasterize_payload(*g->payload, g->upm, 20, 40, {0, 0, 0, 255});
  ASSERT_TRUE(mask);
  EXPECT_FALSE(mask->is_color);
  size_t covered = 0;
  for (uint8_t v : mask->pixels) covered += v == 255;
  // A 500 x 700 unit square at 20 pixels per em: about 10 x 14 full pixels.
  EXPECT_GE(covered, 9u * 13);
  // Only fully covered pixels are counted, so the bounds of 117 and 165 leave one pixel of slack
  // per side around the ideal 140.
  EXPECT_LE(covered, 11u * 15);
}

TEST(GlyphProtocol, ParamsAndCodePoints) {
  using glyph_protocol::parse_params;
  using KV = std::vector<std::pair<std::string_view, std::string_view>>;
  // Spaces around keys and values go, but a form feed stays. The second "a" overwrites the value
  // and keeps the first one's place, and a piece without "=" is dropped.
  EXPECT_EQ(parse_params(" a = 1 ;b=2;a=3;noeq; c=\f"), (KV{{"a", "3"}, {"b", "2"}, {"c", "\f"}}));
  EXPECT_EQ(parse_params(""), KV{});
  struct Case {
    const char* text;
    std::optional<uint32_t> cp;
  };
  // An empty optional means refused, which keeps it apart from the valid code point 0. Refused are
  // empty text, seven digits, both ends of the surrogate range, values above 10ffff, and signs or
  // spaces that a lenient number parser might accept.
  const Case cases[] = {{"e000", 0xE000}, {"E000", 0xE000}, {"0e000", 0xE000}, {"10ffff", 0x10FFFF}, {"0", 0},
                        {"", {}},         {"1234567", {}},  {"d800", {}},      {"dfff", {}},        {"110000", {}},
                        {"+e000", {}},    {"e0 00", {}}};
  for (const Case& c : cases) EXPECT_EQ(glyph_protocol::parse_hex_cp(c.text), c.cp) << c.text;
}

}  // namespace
}  // namespace kel
