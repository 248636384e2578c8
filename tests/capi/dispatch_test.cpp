// The listener's table from terminal events to the app's callbacks, through CDelegate.
#include <gtest/gtest.h>

#include "capi_test_util.hpp"
#include "support/log.hpp"

namespace kel::test {
namespace {

// Feeds events by hand to the listener's dispatch and checks what reaches the recorder's callbacks
// or the message channel, with no engine, surface or child running. The fixture joins a recorder,
// a delegate over its callbacks and a listener with an empty sender slot. The budget tests leave
// the listener out and drive a MsgSender directly, setting the shared byte counters themselves to
// reach the limits. The last test covers cluster widths alone.
struct Fixture {
  Recorder rec;
  kel_engine_callbacks_s cb;
  RuntimeListener listener;

  // The callbacks hold the address of rec, so rec must stay declared before cb and the fixture
  // must not be copied or moved. The action pointer is cleared before the delegate is made from
  // cb.
  explicit Fixture(bool with_action = true) : cb(rec.callbacks()) {
    if (!with_action) cb.action = nullptr;
    listener.delegate = std::make_shared<CDelegate>(cb);
    listener.id = 7;
    listener.slot = std::make_shared<SenderSlot>();
  }
  void send(KelEvent e) { RuntimeListener::dispatch(&listener, std::move(e)); }
};

TEST(Dispatch, EventsBecomeCallbacks) {
  Fixture f;
  f.send(event::Redraw{});
  f.send(event::Title{"build: ok"});
  // The explicit length keeps the NUL and the b; built from the bare literal, the string would end
  // after the a.
  f.send(event::Title{std::string("a\0b", 3)});  // a NUL inside: handed over empty
  f.send(event::Bell{});
  f.send(event::CursorBlinkChanged{});
  f.send(event::Progress{2, 40});
  f.send(event::Progress{3, std::nullopt});
  f.send(event::ClipboardStore{1, "copied"});
  f.send(event::ClipboardStore{0, std::string("a\0b", 3)});  // dropped: the clipboard keeps what it holds
  f.send(event::ChildExit{});
  // Dropped: nobody hears of these.
  f.send(event::WorkingDirectory{"/tmp"});
  f.send(event::Notify{"t", "b"});
  f.send(event::ColorQuery{11, nullptr});
  f.send(event::ClipboardLoad{0, nullptr});
  f.send(event::TextAreaSizeQuery{nullptr});
  f.send(event::ChildExitStatus{1, 0});
  f.send(event::PointerStateChanged{});

  // Locked only after the last send, because the recorder's callbacks take this same mutex.
  std::lock_guard l(f.rec.mutex);
  EXPECT_EQ(f.rec.wakeups, std::vector<uint64_t>{7});
  EXPECT_EQ(f.rec.closes, std::vector<uint64_t>{7});
  ASSERT_EQ(f.rec.clips.size(), 1u);
  EXPECT_EQ(f.rec.clips[0].id, 7u);
  EXPECT_EQ(f.rec.clips[0].clipboard, 1);
  EXPECT_EQ(f.rec.clips[0].text, "copied");

  struct Want {
    uint32_t kind;
    std::string text1;
    uint32_t value1, value2;
  };
  // The recorder writes "(null)" for a null text1, which keeps a missing text apart from the empty
  // title. Progress without a value arrives as 0.
  const std::vector<Want> want = {
      {KEL_ACTION_TITLE, "build: ok", 0, 0}, {KEL_ACTION_TITLE, "", 0, 0},
      {KEL_ACTION_BELL, "(null)", 0, 0},     {KEL_ACTION_CURSOR_STYLE, "(null)", 0, 0},
      {KEL_ACTION_PROGRESS, "(null)", 2, 40}, {KEL_ACTION_PROGRESS, "(null)", 3, 0},
  };
  // Stops the test on a mismatch, as the loop below indexes both lists by the same i.
  ASSERT_EQ(f.rec.actions.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(f.rec.actions[i].id, 7u);
    EXPECT_EQ(f.rec.actions[i].kind, want[i].kind);
    EXPECT_EQ(f.rec.actions[i].text1, want[i].text1);
    EXPECT_TRUE(f.rec.actions[i].text2_null);
    EXPECT_EQ(f.rec.actions[i].value1, want[i].value1);
    EXPECT_EQ(f.rec.actions[i].value2, want[i].value2);
  }
}

TEST(Dispatch, WithoutAnActionFunctionOnlyActionsAreDropped) {
  Fixture f(false);
  f.send(event::Title{"t"});
  f.send(event::Bell{});
  f.send(event::Progress{1, 5});
  f.send(event::Redraw{});
  std::lock_guard l(f.rec.mutex);
  EXPECT_TRUE(f.rec.actions.empty());
  EXPECT_EQ(f.rec.wakeups.size(), 1u);
}

TEST(Dispatch, RepliesGoThroughTheSenderSlotOrAreDropped) {
  Fixture f;
  f.send(event::WriteBack{"\x1b[?62c"});  // no sender yet: dropped
  auto [tx, rx] = tidewell::channel<Msg>();
  auto budget = std::make_shared<InputBudget>();
  // The budget is shared with the sender, so the test can read its counters after the channel end
  // has moved in.
  f.listener.slot->sender.emplace(std::move(tx), budget);
  f.send(event::WriteBack{"reply"});
  auto got = rx.try_recv();
  ASSERT_EQ(got.status, tidewell::TryRecvStatus::message);
  ASSERT_TRUE(std::holds_alternative<msg::Input>(*got.message));
  EXPECT_EQ(std::get<msg::Input>(*got.message).bytes, "reply");
  EXPECT_EQ(rx.try_recv().status, tidewell::TryRecvStatus::empty);
  // Still the 5 bytes of "reply": receiving the message does not give its bytes back to the
  // budget, and the dropped reply was never counted.
  EXPECT_EQ(budget->queued.load(), 5u);
}

TEST(Dispatch, InputBeyondTheBudgetIsRefusedWholeAndLaterInputStillFits) {
  log::LogCapture capture(log::Level::warn);
  auto [tx, rx] = tidewell::channel<Msg>();
  auto budget = std::make_shared<InputBudget>();
  MsgSender sender(std::move(tx), budget);
  // Leaves room for 4 bytes: 5 and 6 are refused and change nothing, while 4 fit exactly, so the
  // limit itself may be reached.
  budget->queued = kMaxQueuedInputBytes - 4;
  EXPECT_FALSE(sender.send_input("12345"));
  EXPECT_FALSE(sender.send_input("123456"));
  EXPECT_TRUE(sender.send_input("1234"));
  EXPECT_EQ(budget->queued.load(), kMaxQueuedInputBytes);
  EXPECT_EQ(capture.count("input refused"), 1u);  // one line per run of refusals
  auto got = rx.try_recv();
  ASSERT_EQ(got.status, tidewell::TryRecvStatus::message);
  EXPECT_EQ(std::get<msg::Input>(*got.message).bytes, "1234");
}

// The terminal's replies have a small share of their own: beyond it they are dropped, typed input
// still goes, and a reply longer than the share goes when no other waits.
TEST(Dispatch, RepliesBeyondTheirShareAreDroppedAndTypedInputStillGoes) {
  log::LogCapture capture(log::Level::warn);
  auto [tx, rx] = tidewell::channel<Msg>();
  auto budget = std::make_shared<InputBudget>();
  MsgSender sender(std::move(tx), budget);
  EXPECT_TRUE(sender.send_reply(std::string(kMaxQueuedReplyBytes + 10, 'r')));  // alone: goes
  // The share is already 10 bytes over, so even this 6-byte reply is refused.
  EXPECT_FALSE(sender.send_reply("\x1b[?62c"));
  // Replies count in both totals, so both are set. The 6 bytes left take one more reply exactly,
  // and the next is refused.
  budget->replies = budget->queued = kMaxQueuedReplyBytes - 6;  // as if most of it was written
  EXPECT_TRUE(sender.send_reply("\x1b[?62c"));
  EXPECT_FALSE(sender.send_reply("\x1b[?62c"));
  EXPECT_TRUE(sender.send_input("typed"));
  EXPECT_EQ(budget->replies.load(), kMaxQueuedReplyBytes);
  // Typed input adds its 5 bytes to the overall total only; the replies' total above stays at its
  // limit.
  EXPECT_EQ(budget->queued.load(), kMaxQueuedReplyBytes + 5);
  // A flood whose queue empties now and then is still one line a while.
  budget->replies = budget->queued = 0;
  EXPECT_TRUE(sender.send_reply(std::string(kMaxQueuedReplyBytes, 'r')));
  EXPECT_FALSE(sender.send_reply("\x1b[?62c"));
  // Three replies were refused in this test, the last after the counters were emptied, yet they
  // share one log line.
  EXPECT_EQ(capture.count("replies dropped"), 1u);
  std::vector<std::pair<size_t, bool>> got;
  // Drains the channel in sending order until it has no message; only the four accepted replies
  // and the typed text must be there.
  for (auto m = rx.try_recv(); m.status == tidewell::TryRecvStatus::message; m = rx.try_recv()) {
    const auto& input = std::get<msg::Input>(*m.message);
    got.emplace_back(input.bytes.size(), input.reply);
  }
  const std::vector<std::pair<size_t, bool>> want{
      {kMaxQueuedReplyBytes + 10, true}, {6, true}, {5, false}, {kMaxQueuedReplyBytes, true}};
  EXPECT_EQ(got, want);
}

TEST(Dispatch, ClusterWidth) {
  // The mark 0x301 joins the e, so the first cluster is 2 codepoints long and 1 cell wide, and x
  // starts the next.
  const uint32_t e_acute[] = {'e', 0x301, 'x'};
  // No call here yields 9, so a width left unwritten would show.
  uint8_t width = 9;
  EXPECT_EQ(kel_cluster_width(e_acute, 3, &width), 2u);
  EXPECT_EQ(width, 1);
  const uint32_t wide[] = {0x4E2D};
  // The width pointer may be null when only the length is wanted.
  EXPECT_EQ(kel_cluster_width(wide, 1, nullptr), 1u);
  EXPECT_EQ(kel_cluster_width(wide, 1, &width), 1u);
  EXPECT_EQ(width, 2);
  width = 9;
  // A null text or a zero count gives length 0 and still writes the width, as 0.
  EXPECT_EQ(kel_cluster_width(nullptr, 3, &width), 0u);
  EXPECT_EQ(width, 0);
  width = 9;
  EXPECT_EQ(kel_cluster_width(e_acute, 0, &width), 0u);
  EXPECT_EQ(width, 0);
}

}  // namespace
}  // namespace kel::test
