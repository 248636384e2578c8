// Commands, chunked uploads and the exact replies of the kitty graphics protocol.
#include <gtest/gtest.h>

#include "kitty/kitty_fixture.hpp"
#include "support/log.hpp"
#include "vt/ansi/kitty_graphics_protocol.hpp"

namespace kel {
namespace {

using test::b64;
using test::KittyTerminal;

// One RGB pixel; four bytes of RGBA.
constexpr std::string_view kPixel24 = "AAAA";
// Four bytes are exactly what one f=32 pixel needs. kPixel24 decodes to three, which is enough for
// f=24 but one short for f=32, so the "too few bytes" rows use it.
const std::string kPixel32 = b64({1, 2, 3, 4});

// One row of the reply table. Commands before the last are only setup, such as storing the image
// that a later put names, and their own replies are not compared.
struct ReplyCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> commands;  // control, payload
  std::string reply;                                          // of the last command
};

TEST(KittyReplies, EachCaseRepliesExactly) {
  const std::string gray = b64({7});
  // The q rows come in sets: q=1 drops the OK but lets errors through, and q=2 drops the errors
  // too. A reply names the ids the command carried, so commands that leave the id to be chosen
  // automatically answer nothing, whether they succeed or fail.
  const std::vector<ReplyCase> cases = {
      {"query without id or number", {{"a=q,i=0", ""}}, ""},
      {"query with a number only", {{"a=q,I=3", ""}}, "\x1b_GI=3;EINVAL: image ID required\x1b\\"},
      {"id and number", {{"a=T,i=1,I=2", ""}}, "\x1b_Gi=1,I=2;EINVAL: image ID and number are mutually exclusive\x1b\\"},
      {"id and number, q=2", {{"a=T,i=1,I=2,q=2", ""}}, ""},
      {"automatic id stores silently", {{"a=t,f=24,s=1,v=1", std::string(kPixel24)}}, ""},
      {"automatic id fails silently", {{"a=t,f=24,s=1,v=1", ""}}, ""},
      {"transmit ok", {{"a=t,i=4,f=32,s=1,v=1", kPixel32}}, "\x1b_Gi=4;OK\x1b\\"},
      {"transmit ok, q=1", {{"a=t,i=4,q=1,f=32,s=1,v=1", kPixel32}}, ""},
      {"transmit with placement id", {{"a=T,i=4,p=2,f=32,s=1,v=1", kPixel32}}, "\x1b_Gi=4,p=2;OK\x1b\\"},
      {"too few bytes", {{"a=t,i=3,f=32,s=1,v=1", std::string(kPixel24)}}, "\x1b_Gi=3;EINVAL: invalid data\x1b\\"},
      {"too few bytes, q=1", {{"a=t,i=3,q=1,f=32,s=1,v=1", std::string(kPixel24)}}, "\x1b_Gi=3;EINVAL: invalid data\x1b\\"},
      {"too few bytes, q=2", {{"a=t,i=3,q=2,f=32,s=1,v=1", std::string(kPixel24)}}, ""},
      {"over the side cap", {{"a=t,i=3,s=10001,v=1", ""}}, "\x1b_Gi=3;EINVAL: dimensions too large\x1b\\"},
      {"no dimensions", {{"a=t,i=3,f=24", std::string(kPixel24)}}, "\x1b_Gi=3;EINVAL: dimensions required\x1b\\"},
      {"bad zlib", {{"a=t,i=3,o=z,f=8,s=1,v=1", gray}}, "\x1b_Gi=3;EINVAL: decompression failed\x1b\\"},
      {"missing file", {{"a=t,i=3,t=f,f=8,s=1,v=1", b64({'/', 'n', 'o', 'p', 'e'})}}, "\x1b_Gi=3;ENOENT: file not found\x1b\\"},
      {"query ok", {{"a=q,i=3,f=8,s=1,v=1", gray}}, "\x1b_Gi=3;OK\x1b\\"},
      {"query error", {{"a=q,i=3,f=8,s=2,v=1", gray}}, "\x1b_Gi=3;EINVAL: invalid data\x1b\\"},
      {"put of a missing image", {{"a=p,i=5,p=1", ""}}, "\x1b_Gi=5,p=1;ENOENT: image not found\x1b\\"},
      {"put of a missing image, q=1", {{"a=p,i=5,p=1,q=1", ""}}, "\x1b_Gi=5,p=1;ENOENT: image not found\x1b\\"},
      {"put of a missing image, q=2", {{"a=p,i=5,p=1,q=2", ""}}, ""},
      {"put of a stored image", {{"a=t,i=5,f=8,s=1,v=1", gray}, {"a=p,i=5,p=1", ""}}, "\x1b_Gi=5,p=1;OK\x1b\\"},
      {"put of a stored image, q=1", {{"a=t,i=5,f=8,s=1,v=1", gray}, {"a=p,i=5,p=1,q=1", ""}}, ""},
      {"delete never replies", {{"a=d,d=i,i=5", ""}}, ""},
      {"animation action", {{"s=10,a=a,i=1", ""}}, "\x1b_Gi=1;EINVAL:unsupported action\x1b\\"},
      {"frame action, q=3: the bare form", {{"a=f,i=1,q=3", ""}}, "\x1b_G;EINVAL:unsupported action\x1b\\"},
      {"frame action, q=2", {{"a=f,i=1,q=2", ""}}, ""},
      {"frame action, automatic id", {{"a=f", ""}}, ""},
      {"first a counts", {{"a=x,a=T,i=6,f=8,s=1,v=1", gray}}, "\x1b_Gi=6;OK\x1b\\"},
      // Image numbers: the reply names the number alone, and put and delete find the image by it.
      {"transmit by number", {{"a=t,I=7,f=8,s=1,v=1", gray}}, "\x1b_GI=7;OK\x1b\\"},
      {"put by number", {{"a=t,I=7,f=8,s=1,v=1", gray}, {"a=p,I=7", ""}}, "\x1b_GI=7;OK\x1b\\"},
      {"put by unknown number", {{"a=p,I=8", ""}}, "\x1b_GI=8;ENOENT: image not found\x1b\\"},
      {"payload not base64", {{"a=t,i=3,f=8,s=1,v=1", "!!"}}, ""},
      {"control not utf-8", {{"a=t,i=3\xff", ""}}, ""},
  };
  for (const ReplyCase& c : cases) {
    // A new terminal for each row keeps images and numbers from leaking between rows. Otherwise
    // the image 5 stored by one row could satisfy a put that must report it missing.
    KittyTerminal t;
    std::string reply;
    // Each send overwrites the reply, so after the loop it holds the last command's answer.
    for (const auto& [control, payload] : c.commands) reply = t.send(control, payload);
    EXPECT_EQ(reply, c.reply) << c.name;
  }
}

TEST(KittyParse, KeysFillFieldsByAction) {
  // The state is shared by all the parses below, so automatic ids go on counting from one case to
  // the next. That is why those cases check a lower bound and not an exact id.
  kitty::KittyGraphicsState state;
  const auto parse_control = [&](std::string_view control) {
    const std::array<std::string_view, 3> params{"G", control, ""};
    auto out = kitty::parse(params, state);
    return out;
  };
  // The numbers as the command carries them, seen through the placement request of a put.
  struct Case {
    std::string_view control;
    // 0 here means that the number was not accepted and an automatic id is expected in its place.
    uint32_t image_id;
    int32_t z;
  };
  // 4294967296 is 2^32, one more than 32 bits hold, and -1 is negative; both count as 0 instead of
  // wrapping to some other image's id. A leading plus is accepted, and z=x leaves z at 0. In the
  // last case an unknown key, an empty key and a key without a value are passed over without
  // spoiling i=9.
  for (const Case c : {Case{"a=p,i=4294967296", 0, 0}, Case{"a=p,i=-1", 0, 0}, Case{"a=p,i=+9,z=-3", 9, -3},
                       Case{"a=p,i=9,z=x", 9, 0}, Case{"a=p,i=9,zz=4,=5,z", 9, 0}}) {
    auto out = parse_control(c.control);
    ASSERT_TRUE(out && out->placement) << c.control;
    // i=0 on a put takes an automatic id.
    if (c.image_id == 0) {
      EXPECT_GE(out->placement->image_id, kitty::kFirstAutomaticId) << c.control;
    } else {
      EXPECT_EQ(out->placement->image_id, c.image_id) << c.control;
    }
    EXPECT_EQ(out->placement->z_index, c.z) << c.control;
  }
  // Upper-case delete specifiers free data; an empty d means "a".
  auto del = parse_control("a=d,d=I,i=7");
  ASSERT_TRUE(del && del->delete_request);
  // The specifier arrives in lower case, with the case of the letter kept apart in free_data.
  EXPECT_EQ(del->delete_request->specifier, 'i');
  EXPECT_TRUE(del->delete_request->free_data);
  del = parse_control("a=d,d=");
  ASSERT_TRUE(del && del->delete_request);
  EXPECT_EQ(del->delete_request->specifier, 'a');
  EXPECT_FALSE(del->delete_request->free_data);
  // A sequence whose first parameter is not G gives no result at all.
  EXPECT_FALSE(kitty::parse(std::array<std::string_view, 1>{"X"}, state));
}

TEST(KittyParse, AutomaticIdsCycleThroughTheUpperHalf) {
  // The counter is passed by reference and moves on with each call. Starting from 0 still gives
  // 0x80000000, so the lower half is left to ids that programs choose themselves.
  uint32_t counter = 0;
  EXPECT_EQ(kitty::next_automatic_id(counter), 0x80000000u);
  EXPECT_EQ(kitty::next_automatic_id(counter), 0x80000001u);
  // The largest id is still handed out; the step after it wraps to 0x80000000 and not to 0, which
  // would mean "no id".
  counter = 0xFFFFFFFFu;
  EXPECT_EQ(kitty::next_automatic_id(counter), 0xFFFFFFFFu);
  EXPECT_EQ(kitty::next_automatic_id(counter), 0x80000000u);
}

TEST(KittyUploads, ChunksJoinUnderTheFirstChunksKeysAndReplyOnce) {
  KittyTerminal t;
  std::vector<uint8_t> rgba(4 * 3 * 2);
  for (size_t k = 0; k < rgba.size(); ++k) rgba[k] = uint8_t(k * 7);
  const std::string text = b64(test::encode_png(3, 2, 4, 8, rgba));
  // The cuts depend on the text's length alone and are not rounded to base64's groups of four, so
  // a chunk may end inside a group.
  const size_t a = text.size() / 3, b = 2 * text.size() / 3;
  EXPECT_EQ(t.send("a=T,i=9,f=100,m=1", text.substr(0, a)), "");
  // Nothing may reach the listener while the image is incomplete.
  EXPECT_EQ(t.recorder.events.size(), 0u);
  EXPECT_EQ(t.send("m=1", text.substr(a, b - a)), "");
  // The last chunk carries only m=0. The id in the reply, the PNG format and the placement checked
  // below all come from the first chunk's keys.
  EXPECT_EQ(t.send("m=0", text.substr(b)), "\x1b_Gi=9;OK\x1b\\");
  const StoredImage* img = t.g().get_kitty_image(9);
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(*img->data.pixels, rgba);
  EXPECT_EQ(t.g().kitty_placements.size(), 1u);
  EXPECT_TRUE(t.g().kitty_state.uploads.empty());
}

TEST(KittyUploads, ACommandWithoutIdsCompletesTheUploadInProgress) {
  KittyTerminal t;
  // The upload opens with no data, so the single byte its 1x1 grey image needs has to come from a
  // later command.
  t.send("a=T,i=2,f=8,s=1,v=1,m=1", "");
  t.send("a=t,i=3,f=8,s=1,v=1", b64({5}));  // its own key: the upload stays open
  EXPECT_EQ(t.g().kitty_state.upload_in_progress, 2u);
  // A delete without ids is taken as the upload's last chunk: nothing is deleted.
  EXPECT_EQ(t.send("a=d,d=a", b64({9})), "\x1b_Gi=2;OK\x1b\\");
  EXPECT_NE(t.g().get_kitty_image(3), nullptr);
  // The one placement comes from the a=T that opened upload 2, completed by the byte 9 sent with
  // the delete.
  EXPECT_EQ(t.g().kitty_placements.size(), 1u);
}

TEST(KittyUploads, JoinedSizeLimitIsInclusive) {
  // The first chunk brings 600 bytes and the second 400 or 401. The limit counts decoded bytes:
  // 1000 of them take over 1300 base64 characters and still pass. One byte more drops the upload
  // without a reply and leaves none in progress.
  for (const size_t total : {size_t(1000), size_t(1001)}) {
    KittyTerminal t;
    t.g().kitty_state.max_size = 1000;
    t.send("a=t,i=1,f=8,s=1,v=1,m=1", b64(std::vector<uint8_t>(600)));
    const std::string reply = t.send("m=0", b64(std::vector<uint8_t>(total - 600)));
    EXPECT_EQ(reply, total == 1000 ? "\x1b_Gi=1;OK\x1b\\" : "") << total;
    EXPECT_EQ(t.g().get_kitty_image(1) != nullptr, total == 1000);
    EXPECT_EQ(t.g().kitty_state.upload_in_progress, 0u);
  }
}

TEST(KittyUploads, StaleUploadsAreDroppedByTheNextCommand) {
  KittyTerminal t;
  Instant now{100, 0};
  // The clock reads now by reference, so assigning to it below moves the terminal's time.
  t.g().set_clock([&] { return now; });
  t.send("a=t,i=1,f=8,s=2,v=1,m=1", b64({1}));
  // One nanosecond short of ten seconds after the upload began, so it is kept. The command for
  // image 2 is complete in itself, and the one upload counted is still number 1.
  now = Instant{109, 999'999'999};
  t.send("a=t,i=2,f=8,s=1,v=1", b64({1}));
  EXPECT_EQ(t.g().kitty_state.uploads.size(), 1u);
  // Exactly ten seconds is already too old. Had upload 1 survived, its byte and this one would
  // have made the two that 2x1 needs, and the reply would be OK.
  now = Instant{110, 0};
  // The last chunk of upload 1 finds it gone and stands alone: one byte is too few for 2x1.
  EXPECT_EQ(t.send("i=1,f=8,s=2,v=1", b64({2})), "\x1b_Gi=1;EINVAL: invalid data\x1b\\");
  EXPECT_TRUE(t.g().kitty_state.uploads.empty());
}

TEST(KittyUploads, UnfinishedUploadsAreCappedInCountAndBytes) {
  KittyTerminal t;
  Instant now{1, 0};
  t.g().set_clock([&] {
    // Each reading is a nanosecond later than the one before, so no two uploads share a time and
    // the oldest is well defined.
    now.nanos += 1;
    return now;
  });
  // One upload more than the cap, each left open by m=1, so exactly one has to go.
  for (uint32_t id = 1; id <= kitty::kMaxPendingUploads + 1; ++id) {
    t.send("a=t,f=8,s=1,v=1,m=1,i=" + std::to_string(id), b64({1}));
  }
  EXPECT_EQ(t.g().kitty_state.uploads.size(), kitty::kMaxPendingUploads);
  EXPECT_FALSE(t.g().kitty_state.uploads.contains(1)) << "the oldest goes first";
  // With the limit at 10, the 9 bytes of upload 100 leave room for at most one of the one-byte
  // uploads. The older ones must make way, and the new one stays.
  t.g().kitty_state.max_pending_bytes = 10;
  t.send("a=t,f=8,s=1,v=1,m=1,i=100", b64(std::vector<uint8_t>(9)));
  EXPECT_LE(t.g().kitty_state.pending_bytes(), 10u);
  EXPECT_TRUE(t.g().kitty_state.uploads.contains(100));
}

TEST(KittyUploads, AnnouncedSizeReservesNoMoreThanTheCap) {
  KittyTerminal t;
  // S announces almost 4 GiB while one byte is sent. m=1 keeps the upload open so that its buffer
  // can be examined.
  t.send("a=t,f=8,s=1,v=1,m=1,i=1,S=4294967295", b64({1}));
  const auto& upload = t.g().kitty_state.uploads.at(1);
  EXPECT_LE(upload.payload.capacity(), kitty::kMaxUploadReservation);
}

TEST(KittyDelete, UnknownSpecifierIsLoggedAndChangesNothing) {
  KittyTerminal t;
  t.send("a=T,i=1,f=8,s=1,v=1", b64({1}));
  // Capturing starts after the image is placed, so only what the delete logs is counted. Debug
  // level is asked for so that low-level messages are included.
  log::LogCapture capture(log::Level::debug);
  t.send("a=d,d=b");
  EXPECT_EQ(capture.count("Kitty graphics delete mode 'b' not implemented"), 1u);
  EXPECT_EQ(t.g().kitty_placements.size(), 1u);
}

}  // namespace
}  // namespace kel
