/*
 * Replaces the program's global operator new and delete with versions built on malloc and free
 * that keep atomic totals of bytes held, their peak and allocations made. Blocks are measured by
 * malloc_usable_size both when added and when subtracted, so no size needs storing. With
 * ORVANEL_SANITIZED defined, the replacements are left out and the totals stay at zero.
 */
#include "heap_counter.hpp"

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace kel::test::heap {
namespace {

// Constant-initialized, so allocations made by other static initializers before main can already
// be counted.
std::atomic<int64_t> g_held{0};
std::atomic<int64_t> g_peak{0};
std::atomic<int64_t> g_allocations{0};

[[maybe_unused]] void* counted(void* p) {
  if (p == nullptr) return nullptr;
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // fetch_add returns the total before the addition, so the size is added once more to get the new
  // one.
  const int64_t now = g_held.fetch_add(int64_t(malloc_usable_size(p)), std::memory_order_relaxed) +
                      int64_t(malloc_usable_size(p));
  int64_t peak = g_peak.load(std::memory_order_relaxed);
  // A failed exchange reloads peak, so the loop ends once this thread's total is stored or another
  // thread has stored one at least as high.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return p;
}

[[maybe_unused]] void release(void* p) {
  if (p == nullptr) return;
  g_held.fetch_sub(int64_t(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}

[[maybe_unused]] void* allocate(std::size_t n, std::size_t align) {
  // malloc(0) may return null, which would look like a failure, hence at least 1 byte. For larger
  // alignments the size is rounded up to a multiple: 100 bytes aligned to 64 become 128.
  void* p = align <= alignof(std::max_align_t) ? std::malloc(n ? n : 1)
                                               : std::aligned_alloc(align, (n + align - 1) / align * align);
  if (p == nullptr) throw std::bad_alloc();
  return counted(p);
}

}  // namespace

int64_t held() { return g_held.load(std::memory_order_relaxed); }
int64_t peak() { return g_peak.load(std::memory_order_relaxed); }
void reset_peak() { g_peak.store(held(), std::memory_order_relaxed); }
int64_t allocations() { return g_allocations.load(std::memory_order_relaxed); }

}  // namespace kel::test::heap

#if !defined(ORVANEL_SANITIZED)
using kel::test::heap::allocate;
using kel::test::heap::release;

// An alignment of 0 selects the plain malloc branch.
void* operator new(std::size_t n) { return allocate(n, 0); }
void* operator new[](std::size_t n) { return allocate(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate(n, std::size_t(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate(n, std::size_t(a)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n, 0);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
#endif
