// The bytes this test program holds on the heap, counted by its own operator new and delete, so
// a test can bound the memory an operation takes in the test's own process.
#pragma once

#include <cstdint>

namespace kel::test::heap {

// False in sanitizer builds, whose runtimes bring their own allocator: nothing is counted there.
constexpr bool kCounting =
#if defined(ORVANEL_SANITIZED)
    false;
#else
    true;
#endif

int64_t held();
// The most held at once since the last reset_peak().
int64_t peak();
void reset_peak();
// Allocations made since the program started.
int64_t allocations();

}  // namespace kel::test::heap
