#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "pty/reader.hpp"

namespace kel {
namespace {

using namespace std::chrono_literals;
using Clock = ParseRate::Clock;

// Who reads the pty is chosen by how busy the parse is while output flows: a pause in the output
// must not count as time the parse stood idle, or each flood after a pause starts on the slow path.
TEST(ParseRate, PausesInTheOutputAreNotFlowingTime) {
  struct Parse {
    std::chrono::microseconds begin, length;
  };
  struct Case {
    const char* name;
    std::vector<Parse> parses;  // from the window's start
    std::chrono::microseconds now;
    std::chrono::microseconds flowing;
  };
  constexpr auto spell = std::chrono::duration_cast<std::chrono::microseconds>(ParseRate::kIdleSpell);
  const Case cases[] = {
      {"steady output", {{0us, 100us}, {150us, 100us}, {300us, 100us}}, 400us, 400us},
      {"waits for the kernel shorter than a spell count", {{0us, 100us}, {100us + spell - 1us, 100us}},
       200us + spell - 1us, 200us + spell - 1us},
      {"a pause between floods does not", {{0us, 100us}, {100us + 2 * spell, 100us}}, 200us + 2 * spell, 200us},
      {"nor one before the first output", {{3 * spell, 100us}}, 3 * spell + 100us, 100us},
      {"nor the pause going on now", {{0us, 100us}}, 100us + spell, 100us},
      {"nothing parsed", {}, 2 * spell, 0us},
  };
  const auto t0 = Clock::now();
  for (const Case& c : cases) {
    ParseRate rate(t0);
    std::chrono::microseconds parsed{0};
    for (const Parse& p : c.parses) {
      rate.record(t0 + p.begin, t0 + p.begin + p.length, 4096);
      parsed += p.length;
    }
    EXPECT_EQ(rate.flowing_ns(t0 + c.now), uint64_t(std::chrono::nanoseconds(c.flowing).count())) << c.name;
    EXPECT_EQ(rate.parse_ns(), uint64_t(std::chrono::nanoseconds(parsed).count())) << c.name;
    EXPECT_EQ(rate.bytes(), 4096 * c.parses.size()) << c.name;
  }
}

}  // namespace
}  // namespace kel
