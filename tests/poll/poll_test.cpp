/*
 * Checks the poller against three kinds of source: kernel descriptors, readiness set by hand, and
 * channels. A typical test registers a source under a token, changes its state, then polls with a
 * zero timeout and compares the events returned, so nothing has to sleep. Where a sleeping poller
 * matters, a second thread publishes its thread id and blocks, and the test waits until the kernel
 * shows it in an epoll wait before going on. Refused operations are told apart by error text or
 * errno.
 */
#include "poll/channel.hpp"
#include "poll/poll.hpp"
#include "poll/unix_stream.hpp"
#include "support/log.hpp"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <thread>

using namespace kel::tidewell;
using namespace std::chrono_literals;

namespace {

// Uses EXPECT because ASSERT expands to a bare return, which does not compile in a function that
// returns a value.
Poll make_poll() {
  auto p = Poll::create();
  EXPECT_TRUE(p.ok());
  return std::move(p.value());
}

// Copies the events out, so a later poll into the same buffer leaves earlier results untouched.
// The default timeout of zero only collects what is ready now; std::nullopt blocks until something
// arrives.
std::vector<Event> poll_once(Poll& poll, Events& events, std::optional<std::chrono::nanoseconds> timeout = 0ns) {
  auto n = poll.poll(events, timeout);
  EXPECT_TRUE(n.ok()) << (n.ok() ? "" : n.error().to_string());
  return {events.begin(), events.end()};
}

// Blocks until thread `tid` sits in an epoll wait, so a test knows the poller is asleep.
void wait_until_in_epoll(pid_t tid) {
  // Up to 5000 tries with a 1 ms sleep between them, so it gives up after about five seconds or a
  // little more.
  for (int i = 0; i < 5000; ++i) {
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
    // The kernel file holds a syscall number only while the thread is blocked; for a running
    // thread it holds a word, the extraction fails, and the loop tries again.
    long nr = -1;
    f >> nr;
    // The C library may enter the kernel through either call, depending on the architecture, so
    // both numbers count as asleep.
    if (nr == SYS_epoll_wait || nr == SYS_epoll_pwait) return;
    std::this_thread::sleep_for(1ms);
  }
  // FAIL returns from this helper only; the calling test carries on after it.
  FAIL() << "poller never blocked";
}

}  // namespace

TEST(PollDebugText, TokenReadyAndHandles) {
  EXPECT_EQ(to_string(Token(2)), "Token(2)");
  // Names are printed in a fixed order, whatever the order of the operands: hup, error and
  // readable combined give "Readable | Error | Hup". Bits without a name are skipped, so 31 prints
  // the same four names as 15 would.
  struct Row {
    Ready ready;
    const char* text;
  } rows[] = {
      {Ready::empty(), "(empty)"},
      {Ready::readable(), "Readable"},
      {Ready::readable() | Ready::writable(), "Readable | Writable"},
      {Ready::hup() | Ready::error() | Ready::readable(), "Readable | Error | Hup"},
      {Ready(16), "(empty)"},  // the AIO bit has no name
      {Ready(31), "Readable | Writable | Error | Hup"},
  };
  for (const Row& r : rows) EXPECT_EQ(to_string(r.ready), r.text) << r.ready.bits();
  auto [reg, sr] = Registration::create();
  EXPECT_STREQ(debug_name(reg), "Registration");
  EXPECT_STREQ(debug_name(sr), "SetReadiness");
}

// The clock spans all three polls, and the 20 ms one alone must account for the lower bound. No
// upper bound is checked, since a loaded machine can delay a return by any amount.
TEST(Poll, ZeroTimeoutNeverBlocksAndTimeoutExpires) {
  Poll poll = make_poll();
  Events events = Events::with_capacity(8);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(poll_once(poll, events, 0ns).empty());
  EXPECT_TRUE(poll_once(poll, events, 20ms).empty());
  // A sub-millisecond timeout must still wait rather than spin; both return.
  EXPECT_TRUE(poll_once(poll, events, 100us).empty());
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 20ms);
}

TEST(Poll, ReservedTokenRefusedByEveryRegisterPath) {
  Poll poll = make_poll();
  auto pair = UnixStream::pair();
  ASSERT_TRUE(pair.ok());
  EventedFd efd(pair.value().first.fd());
  auto [reg, sr] = Registration::create();
  auto [tx, rx] = channel<int>();
  // One source of each kind: a bare descriptor, a stream, a user registration and a channel's
  // control half. None is ever registered here, so reregister must also reject the token before it
  // looks at the state of the source.
  Evented* sources[] = {&efd, &pair.value().second, &reg, &rx.ctl()};
  for (Evented* s : sources) {
    auto a = poll.register_(*s, kWakeupToken, Ready::readable(), RegisterOpts::level());
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error().text, "invalid token");
    auto b = poll.reregister(*s, kWakeupToken, Ready::readable(), RegisterOpts::level());
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(b.error().text, "invalid token");
  }
  // Also when the source is called directly, bypassing Poll's own check.
  auto c = rx.ctl().register_(poll, kWakeupToken, Ready::readable(), RegisterOpts::edge());
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().text, "invalid token");
}

// A descriptor that was never added and one already removed look the same to epoll: removing
// either gives ENOENT.
TEST(Poll, DeregisterTwiceFailsWithEnoent) {
  Poll poll = make_poll();
  auto pair = UnixStream::pair();
  ASSERT_TRUE(pair.ok());
  UnixStream& a = pair.value().first;
  auto never = poll.deregister(a);
  ASSERT_FALSE(never.ok());
  EXPECT_TRUE(never.error().is_os(ENOENT));
  ASSERT_TRUE(poll.register_(a, Token(1), Ready::readable(), RegisterOpts::level()).ok());
  EXPECT_TRUE(poll.deregister(a).ok());
  auto again = poll.deregister(a);
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(again.error().is_os(ENOENT));
}

TEST(Poll, ReadAndWriteReadinessOfOneTokenMergeIntoOneEvent) {
  Poll poll = make_poll();
  Events events = Events::with_capacity(8);
  auto pair = UnixStream::pair();
  ASSERT_TRUE(pair.ok());
  // Bound by reference, so a and b are the streams inside the pair and no descriptor changes
  // owner.
  auto& [a, b] = pair.value();
  const std::uint8_t byte = 'x';
  ASSERT_TRUE(b.write({&byte, 1}).ok());
  // The byte from the peer makes this end readable, and its empty send buffer makes it writable,
  // so it contributes both bits by itself.
  ASSERT_TRUE(poll.register_(a, Token(3), Ready::readable() | Ready::writable(), RegisterOpts::level()).ok());
  // A second descriptor under the same token joins the same Event.
  auto other = UnixStream::pair();
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(poll.register_(other.value().first, Token(3), Ready::writable(), RegisterOpts::level()).ok());
  auto got = poll_once(poll, events);
  // Two descriptors are ready, yet one event comes back: events are merged by token, and their
  // readiness is the union of both.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].token, Token(3));
  EXPECT_EQ(got[0].readiness, Ready::readable() | Ready::writable());
}

// The byte is never read, so the descriptor stays readable over all three polls. Level reports it
// each time, edge only for the first, and oneshot is disarmed after its single delivery.
TEST(Poll, KernelLevelAndEdgeSources) {
  struct Row {
    const char* name;
    RegisterOpts opts;
    int events_on_three_polls;
  } rows[] = {
      {"level", RegisterOpts::level(), 3},
      {"edge", RegisterOpts::edge(), 1},
      {"oneshot", RegisterOpts::oneshot(), 1},
  };
  for (const Row& r : rows) {
    // A fresh poller and pair for each row, so no registration carries over from the mode before.
    Poll poll = make_poll();
    Events events = Events::with_capacity(8);
    auto pair = UnixStream::pair();
    ASSERT_TRUE(pair.ok());
    const std::uint8_t byte = 'x';
    ASSERT_TRUE(pair.value().second.write({&byte, 1}).ok());
    ASSERT_TRUE(poll.register_(pair.value().first, Token(1), Ready::readable(), r.opts).ok());
    int seen = 0;
    for (int i = 0; i < 3; ++i) seen += static_cast<int>(poll_once(poll, events).size());
    EXPECT_EQ(seen, r.events_on_three_polls) << r.name;
  }
}

TEST(Poll, HangUpOfThePeerReadsAsReadable) {
  Poll poll = make_poll();
  Events events = Events::with_capacity(8);
  auto pair = UnixStream::pair();
  ASSERT_TRUE(pair.ok());
  // Moved out first so that this end outlives its peer, which is closed on the next line. A read
  // would then return end of file without blocking, which is why the stream counts as readable.
  UnixStream a = std::move(pair.value().first);
  { UnixStream gone = std::move(pair.value().second); }
  ASSERT_TRUE(poll.register_(a, Token(1), Ready::readable(), RegisterOpts::level()).ok());
  auto got = poll_once(poll, events);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].readiness.is_readable());
}

TEST(UserSource, LevelEdgeAndOneshotDeliveries) {
  // Per row: the events seen on three polls with readiness set once, then after setting it
  // again (which for oneshot stays silent until re-registered).
  struct Row {
    const char* name;
    RegisterOpts opts;
    int first_three;
    int after_set_again;
  } rows[] = {
      {"level", RegisterOpts::level(), 3, 1},
      {"edge", RegisterOpts::edge(), 1, 1},
      {"edge+oneshot", RegisterOpts::edge() | RegisterOpts::oneshot(), 1, 0},
  };
  for (const Row& r : rows) {
    Poll poll = make_poll();
    Events events = Events::with_capacity(8);
    auto [reg, sr] = Registration::make(poll, Token(7), Ready::readable(), r.opts);
    ASSERT_TRUE(sr.set_readiness(Ready::readable()).ok());
    int seen = 0;
    // Readiness is set once and never cleared during these polls, so the total shows how often the
    // mode repeats itself: 3 for level, 1 for the others.
    for (int i = 0; i < 3; ++i) {
      auto got = poll_once(poll, events);
      ASSERT_LE(got.size(), 1u) << r.name << ": a level source must not loop within one poll";
      for (const Event& e : got) EXPECT_EQ(e, (Event{Ready::readable(), Token(7)})) << r.name;
      seen += static_cast<int>(got.size());
    }
    EXPECT_EQ(seen, r.first_three) << r.name;
    // Going through empty makes the next set a real change from not ready to ready, which is what
    // an edge source reports.
    ASSERT_TRUE(sr.set_readiness(Ready::empty()).ok());
    ASSERT_TRUE(sr.set_readiness(Ready::readable()).ok());
    EXPECT_EQ(static_cast<int>(poll_once(poll, events).size()), r.after_set_again) << r.name;
  }
}

TEST(UserSource, ReadinessOutsideInterestIsNotDelivered) {
  Poll poll = make_poll();
  Events events = Events::with_capacity(8);
  auto [reg, sr] = Registration::create();
  // Set before registration: stored, delivered once interest overlaps.
  ASSERT_TRUE(sr.set_readiness(Ready::readable() | Ready::writable()).ok());
  // Both bits were stored earlier, but the interest names only writable, so the event carries the
  // overlap of the two and readable is masked out.
  ASSERT_TRUE(poll.register_(reg, Token(1), Ready::writable(), RegisterOpts::edge()).ok());
  auto got = poll_once(poll, events);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].readiness, Ready::writable());
  ASSERT_TRUE(poll.deregister(reg).ok());
  // Setting readiness on a deregistered source still succeeds; it just reaches no poller.
  ASSERT_TRUE(sr.set_readiness(Ready::writable()).ok());
  EXPECT_TRUE(poll_once(poll, events).empty());
}

// The source stays readable throughout, so as a level source it is reported on each poll, and the
// token shows which registration was in force at that moment.
TEST(UserSource, ReregisterChangesTheTokenOfTheNextEvent) {
  Poll poll = make_poll();
  Events events = Events::with_capacity(8);
  auto [reg, sr] = Registration::make(poll, Token(1), Ready::readable(), RegisterOpts::level());
  ASSERT_TRUE(sr.set_readiness(Ready::readable()).ok());
  // at() throws on an empty result, so a missing event fails the test where an index would read
  // past the end.
  EXPECT_EQ(poll_once(poll, events).at(0).token, Token(1));
  ASSERT_TRUE(poll.reregister(reg, Token(2), Ready::readable(), RegisterOpts::level()).ok());
  EXPECT_EQ(poll_once(poll, events).at(0).token, Token(2));
  // Two changes with no poll between them: only the last counts, and token 3 is never seen.
  ASSERT_TRUE(poll.reregister(reg, Token(3), Ready::readable(), RegisterOpts::level()).ok());
  ASSERT_TRUE(poll.reregister(reg, Token(4), Ready::readable(), RegisterOpts::level()).ok());
  EXPECT_EQ(poll_once(poll, events).at(0).token, Token(4));
}

// Registration::make ties the handle to the first poller; registering it with a second one must
// fail, even with the same token and interest.
TEST(UserSource, BoundToAnotherPollIsRefused) {
  Poll a = make_poll();
  Poll b = make_poll();
  auto [reg, sr] = Registration::make(a, Token(1), Ready::readable(), RegisterOpts::edge());
  auto st = b.register_(reg, Token(1), Ready::readable(), RegisterOpts::edge());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text, "registration handle associated with another `Poll` instance");
}

TEST(UserSource, DroppingHandlesAndPollInEitherOrder) {
  // Registration dropped while queued: the next poll frees the node and reports nothing.
  {
    Poll poll = make_poll();
    Events events = Events::with_capacity(8);
    auto [reg, sr] = Registration::make(poll, Token(1), Ready::readable(), RegisterOpts::level());
    ASSERT_TRUE(sr.set_readiness(Ready::readable()).ok());
    { Registration gone = std::move(reg); }
    // The node was already queued when its registration went away, so this poll has to take it off
    // the queue without turning it into an event.
    EXPECT_TRUE(poll_once(poll, events).empty());
    ASSERT_TRUE(sr.set_readiness(Ready::readable()).ok());  // dropped: ignored
    EXPECT_TRUE(poll_once(poll, events).empty());
  }
  // Poll dropped first: later producers release their node themselves.
  {
    // Held by pointer so the poller can be destroyed in mid-scope while both handles stay alive.
    auto poll = std::make_unique<Poll>(make_poll());
    auto [reg, sr] = Registration::make(*poll, Token(1), Ready::readable(), RegisterOpts::edge());
    ASSERT_TRUE(sr.set_readiness(Ready::readable()).ok());  // queued when the poll goes
    poll.reset();
    // With the poller gone, the calls must still return success. Clearing and then setting again
    // makes a new change, the case in which a live edge source would be queued.
    ASSERT_TRUE(sr.set_readiness(Ready::empty()).ok());
    ASSERT_TRUE(sr.set_readiness(Ready::readable()).ok());
  }
}

TEST(Poll, SecondPollerWithZeroTimeoutReturnsAtOnce) {
  Poll poll = make_poll();
  auto [reg, sr] = Registration::make(poll, Token(1), Ready::readable(), RegisterOpts::edge());
  // Zero means that the thread has not started yet, as no thread has that id.
  std::atomic<pid_t> tid{0};
  std::thread first([&] {
    Events events = Events::with_capacity(8);
    tid = static_cast<pid_t>(syscall(SYS_gettid));
    auto n = poll.poll(events, std::nullopt);
    EXPECT_TRUE(n.ok());
  });
  while (tid == 0) std::this_thread::yield();
  wait_until_in_epoll(tid);
  Events events = Events::with_capacity(8);
  // The first poller is asleep without a timeout; this call must neither wait for it nor take its
  // place, and reports no events.
  auto n = poll.poll(events, 0ns);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(n.value(), 0u);
  // This wakes the first thread. Without it that poll would never return and the join would hang.
  ASSERT_TRUE(sr.set_readiness(Ready::readable()).ok());
  first.join();
}

TEST(Channel, SendWakesBlockedPollerWithOneWakeupForSeveralSends) {
  Poll poll = make_poll();
  auto [tx, rx] = channel<int>();
  ASSERT_TRUE(poll.register_(rx.ctl(), Token(0), Ready::readable(), RegisterOpts::edge()).ok());
  std::atomic<pid_t> tid{0};
  std::vector<Event> got;
  std::thread poller([&] {
    Events events = Events::with_capacity(8);
    tid = static_cast<pid_t>(syscall(SYS_gettid));
    got = poll_once(poll, events, std::nullopt);
  });
  while (tid == 0) std::this_thread::yield();
  wait_until_in_epoll(tid);
  // send() gives the message back when it can't be delivered, so an empty optional means that it
  // was sent.
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(tx.send(i).value().has_value());
  // The join must come before got is read: the other thread writes it without a lock.
  poller.join();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (Event{Ready::readable(), Token(0)}));
  // The first send wakes the sleeper; the other two find a wake-up already under way and must not
  // add their own.
  EXPECT_EQ(poll.wakeups(), 1u);
  for (int i = 0; i < 3; ++i) {
    auto m = rx.try_recv();
    ASSERT_EQ(m.status, TryRecvStatus::message);
    EXPECT_EQ(*m.message, i);
  }
  // This receive finds the queue empty, the point by which readiness must be cleared for the
  // silent poll below.
  EXPECT_EQ(rx.try_recv().status, TryRecvStatus::empty);
  // All received: readiness was cleared, an edge source stays silent.
  Events events = Events::with_capacity(8);
  EXPECT_TRUE(poll_once(poll, events).empty());
}

TEST(Channel, MessagesSentBeforeRegistrationMakeItReadable) {
  Poll poll = make_poll();
  Events events = Events::with_capacity(8);
  auto [tx, rx] = channel<std::string>();
  // Sent while no poller is attached, so registration itself has to notice the waiting message and
  // raise readiness; no later send will do it.
  ASSERT_FALSE(tx.send("early").value().has_value());
  ASSERT_TRUE(poll.register_(rx.ctl(), Token(0), Ready::readable(), RegisterOpts::edge()).ok());
  EXPECT_EQ(poll_once(poll, events).size(), 1u);
  EXPECT_EQ(*rx.try_recv().message, "early");
}

TEST(Channel, ControlErrorsAndDisconnection) {
  Poll poll = make_poll();
  Events events = Events::with_capacity(8);
  auto [tx, rx] = channel<int>();
  // The control half tracks whether it is registered and gives its own texts for a wrong order:
  // deregistering first, then registering twice.
  auto dereg = poll.deregister(rx.ctl());
  ASSERT_FALSE(dereg.ok());
  EXPECT_EQ(dereg.error().text, "receiver not registered");
  ASSERT_TRUE(poll.register_(rx.ctl(), Token(0), Ready::readable(), RegisterOpts::edge()).ok());
  auto twice = poll.register_(rx.ctl(), Token(0), Ready::readable(), RegisterOpts::edge());
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().text, "receiver already registered");

  // The last sender going wakes the receiver once; it then reads disconnected.
  { auto gone = std::move(tx); }
  auto got = poll_once(poll, events);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(rx.try_recv().status, TryRecvStatus::disconnected);
}

TEST(Channel, SendAfterReceiverIsGoneReturnsTheMessage) {
  auto [tx, rx] = channel<std::string>();
  { auto gone = std::move(rx); }
  auto r = tx.send("hello");
  ASSERT_TRUE(r.ok());
  // The call itself succeeds; the undelivered message comes back inside the result, so the caller
  // keeps it.
  ASSERT_TRUE(r.value().has_value());
  EXPECT_EQ(*r.value(), "hello");
}

TEST(Channel, ClonedSendersKeepTheChannelConnected) {
  auto [tx, rx] = channel<int>();
  {
    // The copy dies at the end of this block, but tx lives on. Its message must survive it, and
    // the channel must then read empty, not disconnected.
    Sender<int> copy = tx;
    ASSERT_FALSE(copy.send(1).value().has_value());
  }
  EXPECT_EQ(*rx.try_recv().message, 1);
  EXPECT_EQ(rx.try_recv().status, TryRecvStatus::empty);
}

TEST(RegisterLog, TraceTextsOfRegisterAndDeregister) {
  // Created before the poller is used, so that the trace lines of both calls are captured.
  kel::log::LogCapture capture;
  Poll poll = make_poll();
  auto pair = UnixStream::pair();
  ASSERT_TRUE(pair.ok());
  ASSERT_TRUE(poll.register_(pair.value().first, Token(2), Ready::readable() | Ready::writable(), RegisterOpts::level()).ok());
  ASSERT_TRUE(poll.deregister(pair.value().first).ok());
  EXPECT_EQ(capture.count("registering with poller"), 1u);
  EXPECT_EQ(capture.count("registering; token=Token(2); interests=Readable | Writable"), 1u);
  EXPECT_EQ(capture.count("deregistering handle with poller"), 1u);
}
