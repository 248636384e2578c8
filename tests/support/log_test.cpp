/*
 * Tests captured logging, throttled repeats and the cutting of long payloads. Each logging test
 * creates a capture with a threshold, logs, then reads the recorded lines back. The throttle tests
 * pass a callable that counts its own runs, which shows whether a dropped message was still
 * formatted.
 */
#include "support/log.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

TEST(Log, CaptureRecordsOnlyEnabledLevels) {
  kel::log::LogCapture capture(kel::log::Level::warn);
  kel::log::debug("hidden {}", 1);
  kel::log::warn("[unhandled osc_dispatch]: [{}] at line {}", "x", 7);
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].text, "[unhandled osc_dispatch]: [x] at line 7");
  EXPECT_EQ(capture.count("unhandled"), 1u);
}

TEST(LogThrottle, FirstWholeThenCountedThenOneLineAfterTheInterval) {
  kel::log::LogCapture capture(kel::log::Level::warn);
  kel::log::Throttle flood;
  int formatted = 0;
  auto fire = [&](int i) {
    flood.emit_with(kel::log::Level::warn, [&] {
      ++formatted;
      return "byte " + std::to_string(i);
    });
  };
  for (int i = 0; i < 1000; ++i) fire(i);
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].text, "byte 0");
  EXPECT_EQ(formatted, 1) << "a suppressed line is never formatted";

  // Real time has to pass here; the extra 20 ms keeps the next call clear of the interval's edge.
  std::this_thread::sleep_for(std::chrono::nanoseconds(kel::log::Throttle::kIntervalNs) +
                              std::chrono::milliseconds(20));
  // The loop made 1000 calls and logged one, so this line reports 999; call 1001 falls into the
  // new interval and adds none.
  fire(1000);
  fire(1001);
  ASSERT_EQ(capture.lines().size(), 2u);
  EXPECT_EQ(capture.lines()[1].text, "byte 1000 (999 more like it not logged)");

  // A new capture starts every throttle afresh.
  capture.clear();
  // Still within the interval of call 1000, and without a count for the suppressed 1001: clearing
  // drops both.
  fire(1002);
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].text, "byte 1002");
}

TEST(LogThrottle, BelowTheThresholdNothingIsFormatted) {
  kel::log::LogCapture capture(kel::log::Level::error);
  kel::log::Throttle flood;
  int formatted = 0;
  for (int i = 0; i < 10; ++i) {
    flood.emit_with(kel::log::Level::warn, [&] {
      ++formatted;
      return std::string("x");
    });
  }
  EXPECT_EQ(formatted, 0);
  EXPECT_TRUE(capture.lines().empty());
}

TEST(LogExcerpt, LongPayloadsAreCutWithTheirFullLength) {
  const std::string at_limit(kel::log::kExcerptBytes, 'a');
  // The note below expects 300 bytes, the limit plus 44, which also pins kExcerptBytes at 256.
  const std::string longer(kel::log::kExcerptBytes + 44, 'b');
  EXPECT_EQ(kel::log::excerpt("short"), "short");
  EXPECT_EQ(kel::log::cut_note(5), "");
  EXPECT_EQ(kel::log::excerpt(at_limit), at_limit);
  EXPECT_EQ(kel::log::cut_note(at_limit.size()), "");
  EXPECT_EQ(kel::log::excerpt(longer), std::string(kel::log::kExcerptBytes, 'b'));
  EXPECT_EQ(kel::log::cut_note(longer.size()), "... (300 bytes in all)");
}
