// Counts heap allocations made by this test program, so that tests can show a path allocates
// nothing.
#pragma once

#include <atomic>
#include <cstddef>

namespace kel::test {

extern std::atomic<size_t> g_allocations;

struct AllocationCount {
  size_t start = g_allocations.load();
  size_t since() const { return g_allocations.load() - start; }
};

}  // namespace kel::test
