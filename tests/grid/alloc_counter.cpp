/*
 * Replaces the global allocation operators with malloc-based ones that add one to a shared counter
 * per request, even one that then fails. Array forms forward to the single-object ones, so a
 * request counts once, and frees leave the counter alone.
 */
#include "grid/alloc_counter.hpp"

#include <cstdlib>
#include <new>

namespace kel::test {
std::atomic<size_t> g_allocations{0};
}

// Sanitizer runtimes bring their own allocator; counting is left to the plain build there.
#if !defined(ORVANEL_SANITIZED)
void* operator new(std::size_t n) {
  kel::test::g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would pass for a failure here.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  kel::test::g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return ::operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// Row cells are allocated over-aligned.
void* operator new(std::size_t n, std::align_val_t a) {
  kel::test::g_allocations.fetch_add(1, std::memory_order_relaxed);
  const size_t align = size_t(a);
  // aligned_alloc wants a multiple of the alignment: with align 64, 100 bytes become 128 and 0
  // becomes 64, never zero.
  if (void* p = std::aligned_alloc(align, (n + align) / align * align)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
#endif
