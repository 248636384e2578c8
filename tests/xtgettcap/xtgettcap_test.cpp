#include "vt/performer/xtgettcap.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/log.hpp"

namespace kel {
namespace {

const std::string ESC = "\x1b";
const std::string ST = "\x1b\\";
const std::string kNothing = ESC + "P0+r" + ST;

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xF]);
  }
  return out;
}

struct ReplyCase {
  const char* what;
  std::string request;
  std::string reply;
};

TEST(Xtgettcap, RepliesByteForByte) {
  const ReplyCase cases[] = {
      {"empty request", "", kNothing},
      {"identity", "544e", ESC + "P1+r544E=6B656C" + ST},
      {"lower-case hex answered in upper case", "436f", ESC + "P1+r436F=323536" + ST},
      {"upper-case hex", "436F", ESC + "P1+r436F=323536" + ST},
      {"boolean has no value", "616d", ESC + "P1+r616D" + ST},
      {"unknown name", "78797a", ESC + "P0+r78797A" + ST},
      {"\\E is expanded", "6b63757531", ESC + "P1+r6B63757531=1B4F41" + ST},
      {"^G is expanded", "62656c", ESC + "P1+r62656C=07" + ST},
      {"\\r is expanded", "6372", ESC + "P1+r6372=0D" + ST},
      {"\\n is expanded", "696e64", ESC + "P1+r696E64=0A" + ST},
      {"\\007 is not expanded", "4372", ESC + "P1+r4372=1B5D3131325C303037" + ST},
      {"backspace key is DEL", "6b62", ESC + "P1+r6B62=7F" + ST},
      {"kbs alike", "6b6273", ESC + "P1+r6B6273=7F" + ST},
      {"parameterised string goes as written", "637570",
       ESC + "P1+r637570=" + hex("\\E[%i%p1%d;%p2%dH") + ST},
      {"termcap alias", "636d", ESC + "P1+r636D=" + hex("\\E[%i%p1%d;%p2%dH") + ST},
      {"names are case-sensitive", "434f", ESC + "P0+r434F" + ST},
      {"two items in order", "436f;616d",
       ESC + "P1+r436F=323536" + ST + ESC + "P1+r616D" + ST},
      {"mixed known and unknown", "78797a;544e",
       ESC + "P0+r78797A" + ST + ESC + "P1+r544E=6B656C" + ST},
      {"empty item skipped", "436f;;6c69",
       ESC + "P1+r436F=323536" + ST + ESC + "P1+r6C69=3234" + ST},
      {"only separators", ";;", kNothing},
      {"odd length", "436", kNothing},
      {"not hexadecimal", "4g", kNothing},
      {"plus sign is not a digit", "+f", kNothing},
      {"not UTF-8", "ff", kNothing},
      {"surrogate is not UTF-8", "eda080", kNothing},
      {"bad item skipped, good one answered", "436;544e", ESC + "P1+r544E=6B656C" + ST},
      {"valid UTF-8 that is no name", "c3a9", ESC + "P0+rC3A9" + ST},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(process_xtgettcap_request(c.request), c.reply) << c.what;
  }
}

TEST(Xtgettcap, ValueConversion) {
  // Each value is requested by name; the reply's value is decoded back from hex.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"clear", "\x1b[H\x1b[2J"},
      {"sgr0", "\x1b(B\x1b[m"},
      {"flash", "\x1b[?5h$<100/>\x1b[?5l"},  // delays stay for the asker's tputs
      {"ht", "\t"},
      {"cub1", "\b"},
      {"Se", "\x1b[0 q"},
      {"rs1", "\x1b" "c\x1b]104\\007"},
      {"kUP5", "\x1b[1;5A"},
      {"kDC", "\x1b[3;2~"},
      {"kf13", "\x1b[1;2P"},
      {"kf17", "\x1b[15;2~"},
      {"kf63", "\x1b[1;4R"},
      {"k9", "\x1b[20~"},
      {"Sync", "\\EP=%p1%ds\\E\\\\"},
      {"initc", "\\E]4;%p1%d;rgb\\:%p2%{255}%*%{1000}%/%2.2X/%p3%{255}%*%{1000}%/%2.2X/"
                "%p4%{255}%*%{1000}%/%2.2X\\E\\\\"},
  };
  for (const auto& c : cases) {
    const std::string name = c.name;
    EXPECT_EQ(process_xtgettcap_request(hex(name)),
              ESC + "P1+r" + hex(name) + "=" + hex(c.bytes) + ST)
        << name;
  }
}

TEST(Xtgettcap, TableHoldsEveryNameOnce) {
  const auto table = termcap_capabilities();
  EXPECT_EQ(table.size(), 353u);
  for (size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].name, table[i].name);
  for (const auto& cap : table) {
    const auto found = get_termcap_capability(cap.name);
    ASSERT_TRUE(found) << cap.name;
    EXPECT_EQ(*found, cap.value);
  }
  EXPECT_FALSE(get_termcap_capability(""));
  EXPECT_FALSE(get_termcap_capability("kf64"));
  EXPECT_FALSE(get_termcap_capability("kUP2"));  // shift has no digit
}

// The modified-key and function-key entries follow one rule each; rebuild them independently.
TEST(Xtgettcap, KeyEntriesFollowTheirRule) {
  const struct {
    const char* base;
    const char* prefix;
    char final;
  } keys[] = {{"kUP", "1", 'A'},  {"kDN", "1", 'B'},  {"kRIT", "1", 'C'}, {"kLFT", "1", 'D'},
              {"kEND", "1", 'F'}, {"kHOM", "1", 'H'}, {"kIC", "2", '~'},  {"kDC", "3", '~'},
              {"kPRV", "5", '~'}, {"kNXT", "6", '~'}};
  for (const auto& k : keys) {
    for (int m = 2; m <= 7; ++m) {
      const std::string name = std::string(k.base) + (m == 2 ? "" : std::to_string(m));
      const std::string want = std::string("\\E[") + k.prefix + ";" + std::to_string(m) + k.final;
      EXPECT_EQ(get_termcap_capability(name), want) << name;
    }
  }
  EXPECT_EQ(get_termcap_capability("kri"), get_termcap_capability("kUP"));
  EXPECT_EQ(get_termcap_capability("kind"), get_termcap_capability("kDN"));

  const char* plain[] = {"\\EOP",   "\\EOQ",   "\\EOR",   "\\EOS",   "\\E[15~", "\\E[17~",
                         "\\E[18~", "\\E[19~", "\\E[20~", "\\E[21~", "\\E[23~", "\\E[24~"};
  const int codes[] = {15, 17, 18, 19, 20, 21, 23, 24};
  const int block_modifier[] = {2, 5, 6, 3, 4};
  for (int n = 1; n <= 63; ++n) {
    const int key = (n - 1) % 12;  // 0-based key within its block
    std::string want;
    if (n <= 12) {
      want = plain[key];
    } else {
      const int m = block_modifier[(n - 13) / 12];
      want = key < 4 ? "\\E[1;" + std::to_string(m) + "PQRS"[key]
                     : "\\E[" + std::to_string(codes[key - 4]) + ";" + std::to_string(m) + "~";
    }
    EXPECT_EQ(get_termcap_capability("kf" + std::to_string(n)), want) << "kf" << n;
    if (n <= 9) {
      EXPECT_EQ(get_termcap_capability("k" + std::to_string(n)), want) << "k" << n;
    }
  }
}

TEST(Xtgettcap, LogsTheQuery) {
  log::LogCapture capture(log::Level::debug);
  process_xtgettcap_request("544e;zz");
  EXPECT_EQ(capture.count("Processing XTGETTCAP request: "), 1u);
  EXPECT_EQ(capture.count("XTGETTCAP query for: TN"), 1u);
  EXPECT_EQ(capture.count("XTGETTCAP query for capability: TN"), 1u);
  EXPECT_EQ(capture.count("Invalid hex encoding in XTGETTCAP request"), 1u);
}

std::string feed(XtgettcapRequest& request, std::string_view payload) {
  request.start();
  for (unsigned char b : payload) request.put(b);
  return request.finish();
}

TEST(XtgettcapRequest, CollectsBetweenHookAndUnhook) {
  XtgettcapRequest request;
  EXPECT_FALSE(request.active());
  EXPECT_EQ(request.finish(), "");  // unhook without a request answers nothing

  request.start();
  EXPECT_TRUE(request.active());
  for (unsigned char b : std::string_view("544e")) request.put(b);
  EXPECT_EQ(request.buffered(), "544e");
  EXPECT_EQ(request.finish(), ESC + "P1+r544E=6B656C" + ST);
  EXPECT_FALSE(request.active());
  EXPECT_EQ(request.buffered(), "");

  // A new hook starts afresh even when the last request never ended.
  request.start();
  request.put('7');
  EXPECT_EQ(feed(request, "616d"), ESC + "P1+r616D" + ST);
}

// Builds a request of `count` copies of "544e;" (5 bytes each).
std::string repeated_tn(size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i) s += "544e;";
  return s;
}

std::string tn_replies(size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i) s += ESC + "P1+r544E=6B656C" + ST;
  return s;
}

// Replies of thousands of bytes: on a mismatch say where, not print both whole.
testing::AssertionResult same_reply(const std::string& got, const std::string& want) {
  if (got == want) return testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return testing::AssertionFailure() << "reply of " << got.size() << " bytes, expected "
                                     << want.size() << "; they differ from byte " << at;
}

// An endless DCS + q string must not grow memory without bound; the whole names received
// before the cap are still answered and a name cut by the cap is not.
TEST(XtgettcapRequest, BoundedAtTheCapAnsweringWholeItems) {
  static_assert(kMaxXtgettcapRequest == 4096);
  XtgettcapRequest request;
  log::LogCapture capture(log::Level::warn);

  // 819 items fill 4095 bytes; the 820th is cut after its first byte.
  EXPECT_TRUE(same_reply(feed(request, repeated_tn(2000)), tn_replies(819)));
  EXPECT_EQ(capture.count("XTGETTCAP request longer than 4096 bytes", log::Level::warn), 1u);
  capture.clear();

  // 818 items fill 4090 bytes; "bce" (626365) brings the request to exactly 4096.
  const std::string full = repeated_tn(818) + "626365";
  ASSERT_EQ(full.size(), kMaxXtgettcapRequest);
  const std::string full_reply = tn_replies(818) + ESC + "P1+r626365" + ST;
  EXPECT_TRUE(same_reply(feed(request, full), full_reply));
  EXPECT_EQ(capture.count("XTGETTCAP"), 0u);

  // The byte past the cap is a separator: the last item was whole.
  EXPECT_TRUE(same_reply(feed(request, full + ";544e"), full_reply));
  // The byte past the cap continues the last item, so that item was cut.
  EXPECT_TRUE(same_reply(feed(request, full + "6"), tn_replies(818)));
  // A single item longer than the cap leaves nothing to answer.
  EXPECT_EQ(feed(request, std::string(10000, 'a')), kNothing);
  // The next request is not affected by the last one's overflow.
  EXPECT_EQ(feed(request, "544e"), tn_replies(1));
}

}  // namespace
}  // namespace kel
