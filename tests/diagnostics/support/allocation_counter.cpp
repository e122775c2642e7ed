/*
 * Replaces the global operator new and delete with versions on malloc and free, where each new
 * adds one to an atomic count. A test reads the count before and after some code and compares the
 * two. Under ThreadSanitizer the replacements are left out, so the count stays 0 and counting is
 * reported as unavailable.
 */
#include "tests/diagnostics/support/allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUARN_TEST_NO_ALLOCATION_COUNTING 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define QUARN_TEST_NO_ALLOCATION_COUNTING 1
#endif

namespace {
std::atomic<size_t> gAllocations{0};
}  // namespace

namespace quarn::test {

#if defined(QUARN_TEST_NO_ALLOCATION_COUNTING)
bool allocationCountingAvailable() {
  return false;
}
#else
bool allocationCountingAvailable() {
  return true;
}
#endif

size_t allocationCount() {
  return gAllocations.load(std::memory_order_relaxed);
}

}  // namespace quarn::test

#if !defined(QUARN_TEST_NO_ALLOCATION_COUNTING)

void* operator new(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like a failure here, so a size of zero asks for
  // one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}

void* operator new[](std::size_t size) {
  return operator new(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

#endif
