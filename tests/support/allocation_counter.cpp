/*
 * Replaces the global allocation functions with malloc and free, counting every allocation and
 * every release of a non-null pointer in two atomics that allocations() and deallocations() read.
 */
#include "tests/support/allocation_counter.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::size_t> count{0};
std::atomic<std::size_t> freed{0};

void release(void* p) {
  if (p != nullptr) ++freed;
  std::free(p);
}
}  // namespace

namespace testkit {
std::size_t allocations() { return count.load(); }
std::size_t deallocations() { return freed.load(); }
}  // namespace testkit

void* operator new(std::size_t size) {
  ++count;
  // A zero-size request still gets one byte, so a distinct pointer comes back.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
