// Synchronized updates: output held between the begin and end markers, the deadline and the
// buffer limit. The clock is injected, so no test sleeps.
#include <gtest/gtest.h>

#include <string>

#include "common/terminal.hpp"

namespace kel {
namespace {

using namespace std::chrono_literals;

// A clock the test moves by hand.
SyncClock::time_point fake_now;
SyncClock::time_point now_fn() { return fake_now; }
SyncClock fake_clock() { return SyncClock{&now_fn}; }

struct Markers {
  const char* name;
  std::string begin;
  std::string end;
};

const Markers kForms[] = {
    {"dcs", "\x1bP=1s\x1b\\", "\x1bP=2s\x1b\\"},
    {"csi", "\x1b[?2026h", "\x1b[?2026l"},
};

// Output whose parsing shows: every BEL is one Bell event.
size_t bells(const test::TestTerminal& t) { return t.recorder.count<event::Bell>(); }

class SyncUpdate : public ::testing::TestWithParam<Markers> {
 protected:
  SyncUpdate() : t(24, 80, 100, fake_clock()) { fake_now = SyncClock::time_point{} + 1h; }
  test::TestTerminal t;
};

TEST_P(SyncUpdate, BeginOutputAndEndInOneChunk) {
  const Markers& m = GetParam();
  t.feed(m.begin + "\a\a" + m.end + "\a");
  EXPECT_EQ(bells(t), 3u);
  EXPECT_FALSE(t.processor.sync_deadline());
}

TEST_P(SyncUpdate, OutputIsHeldUntilTheEnd) {
  const Markers& m = GetParam();
  t.feed("\a" + m.begin + "\a");
  // The rest of the chunk that opened the update is parsed at once.
  EXPECT_EQ(bells(t), 2u);
  ASSERT_TRUE(t.processor.sync_deadline());
  EXPECT_EQ(*t.processor.sync_deadline(), fake_now + 150ms);

  t.feed("\a\a");
  t.feed("\a");
  EXPECT_EQ(bells(t), 2u);
  t.feed("\a" + m.end);
  EXPECT_EQ(bells(t), 6u);
  EXPECT_FALSE(t.processor.sync_deadline());
  EXPECT_TRUE(t.processor.sync.buffer.empty());
}

TEST_P(SyncUpdate, EndMarkerSplitAcrossChunks) {
  const Markers& m = GetParam();
  t.feed(m.begin);
  // Every split of the end marker is found.
  for (size_t cut = 1; cut < m.end.size(); ++cut) {
    t.feed("\a" + m.end.substr(0, cut));
    EXPECT_EQ(bells(t), cut - 1) << cut;
    t.feed(m.end.substr(cut));
    EXPECT_EQ(bells(t), cut) << cut;
    EXPECT_FALSE(t.processor.sync_deadline()) << cut;
    t.feed(m.begin);
  }
}

TEST_P(SyncUpdate, EndThenBeginParsesUpToTheBeginAndHoldsTheRest) {
  const Markers& m = GetParam();
  t.feed(m.begin);
  fake_now += 100ms;
  t.feed("\a" + m.end + "\a" + m.begin + "\a\a");
  EXPECT_EQ(bells(t), 2u);
  ASSERT_TRUE(t.processor.sync_deadline());
  EXPECT_EQ(*t.processor.sync_deadline(), fake_now + 150ms);
  EXPECT_EQ(t.processor.sync.buffer.size(), m.begin.size() + 2);
  t.feed(m.end);
  EXPECT_EQ(bells(t), 4u);
}

TEST_P(SyncUpdate, BeginRenewsTheDeadline) {
  const Markers& m = GetParam();
  t.feed(m.begin);
  fake_now += 100ms;
  t.feed("\a" + m.begin);
  EXPECT_EQ(*t.processor.sync_deadline(), fake_now + 150ms);
  fake_now += 100ms;  // past the first deadline, not the renewed one
  t.feed("\a");
  EXPECT_EQ(bells(t), 0u);
}

TEST_P(SyncUpdate, DeadlinePassedFlushesBeforeTheNextChunk) {
  const Markers& m = GetParam();
  t.feed(m.begin + "x");
  t.feed("\a\a");
  fake_now += 149ms;
  t.feed("\a");
  EXPECT_EQ(bells(t), 0u);
  fake_now += 1ms;
  t.feed("\a");
  EXPECT_EQ(bells(t), 4u);
  EXPECT_FALSE(t.processor.sync_deadline());
}

TEST_P(SyncUpdate, ReaderFlushesWhenTheDeadlinePassesWithoutInput) {
  const Markers& m = GetParam();
  t.feed(m.begin);
  t.feed("\a");
  fake_now += 150ms;
  // What the reader thread does when its bounded wait ends with nothing read.
  ASSERT_LE(*t.processor.sync_deadline(), t.processor.now());
  t.processor.stop_sync_internal(t.term);
  EXPECT_EQ(bells(t), 1u);
  EXPECT_FALSE(t.processor.sync_deadline());
}

TEST_P(SyncUpdate, FullBufferFlushesAndParsesTheChunkDirectly) {
  const Markers& m = GetParam();
  t.feed(m.begin);
  t.feed(std::string(2'097'000 - 1, 'x') + "\a");
  ASSERT_EQ(t.processor.sync.buffer.size(), 2'097'000u);
  EXPECT_EQ(bells(t), 0u);
  // 2,097,000 + 200 reaches the limit of 2 MiB - 1: everything is parsed, the chunk included,
  // and a begin marker in the chunk opens a new update.
  t.feed("\a" + std::string(199 - m.begin.size(), 'y') + m.begin);
  EXPECT_EQ(bells(t), 2u);
  EXPECT_TRUE(t.processor.sync_deadline());
  EXPECT_TRUE(t.processor.sync.buffer.empty());
  // The buffer keeps its capacity and never grows past it.
  EXPECT_EQ(t.processor.sync.buffer.capacity(), Processor::kSyncBufferSize);
}

INSTANTIATE_TEST_SUITE_P(Forms, SyncUpdate, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

// The 2 MiB buffer exists only for terminals that used a synchronized update.
TEST(SyncBuffer, AllocatedOnFirstUse) {
  test::TestTerminal t;
  t.feed("plain output\a");
  EXPECT_EQ(t.processor.sync.buffer.capacity(), 0u);
  t.feed("\x1bP=1s\x1b\\");
  t.feed("held");
  EXPECT_EQ(t.processor.sync.buffer.capacity(), Processor::kSyncBufferSize);
}

}  // namespace
}  // namespace kel
