#include "support/log.hpp"

#include <gtest/gtest.h>

TEST(Log, CaptureRecordsOnlyEnabledLevels) {
  kel::log::LogCapture capture(kel::log::Level::warn);
  kel::log::debug("hidden {}", 1);
  kel::log::warn("[unhandled osc_dispatch]: [{}] at line {}", "x", 7);
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].text, "[unhandled osc_dispatch]: [x] at line 7");
  EXPECT_EQ(capture.count("unhandled"), 1u);
}
