// Replacement allocation functions that count calls while counting is on.
#include "tests/support/allocation_counter.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test sits in its own nested condition because a preprocessor without __has_feature
// could not parse the call.
#define TAVISK_SANITIZER_ALLOCATOR 1
#endif
#if __has_feature(thread_sanitizer)
#define TAVISK_SANITIZER_ALLOCATOR 1
// Leaves out the operator new and delete definitions below, together with the helpers that only
// they use.
#define TAVISK_SANITIZER_OWNS_NEW 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// Both detection styles may match in one build; repeating a macro is allowed because the
// replacement text is identical.
#define TAVISK_SANITIZER_ALLOCATOR 1
#endif
#if defined(__SANITIZE_THREAD__)
#define TAVISK_SANITIZER_ALLOCATOR 1
#define TAVISK_SANITIZER_OWNS_NEW 1
#endif

#ifdef TAVISK_SANITIZER_ALLOCATOR
#include <sanitizer/allocator_interface.h>
#endif

namespace {

// Both atomics are constant-initialized, so an allocation made before any constructor has run
// already finds valid values and counting off.
std::atomic<bool> gCounting{false};
std::atomic<size_t> gCount{0};

// Runs inside the allocation functions themselves, so it must never allocate, or it would call
// itself without end. Relaxed order is enough because the counter publishes no other data;
// fetch_add alone keeps increments from several threads from being lost.
inline void note() {
  if (gCounting.load(std::memory_order_relaxed)) {
    gCount.fetch_add(1, std::memory_order_relaxed);
  }
}

#ifndef TAVISK_SANITIZER_OWNS_NEW
void* allocate(size_t size) {
  note();
  // malloc(0) may return null, which the check below would take for exhaustion, while operator new
  // must give a non-null pointer even for zero bytes.
  void* pointer = std::malloc(size == 0 ? 1 : size);
  if (!pointer) {
    throw std::bad_alloc();
  }
  return pointer;
}

// Rounds the size up to a multiple of the alignment, as standard aligned_alloc asks: 20 bytes at
// alignment 16 become 35 / 16 * 16 = 32. A size of zero stays zero after rounding, so one full
// alignment unit is requested instead.
void* allocateAligned(size_t size, std::align_val_t alignment) {
  note();
  const auto align = static_cast<size_t>(alignment);
  size = (size + align - 1) / align * align;
  void* pointer = std::aligned_alloc(align, size == 0 ? align : size);
  if (!pointer) {
    throw std::bad_alloc();
  }
  return pointer;
}

void release(void* pointer) {
  if (pointer) {
    note();
  }
  std::free(pointer);
}
#endif

#ifdef TAVISK_SANITIZER_ALLOCATOR
void onMalloc(const volatile void*, size_t) {
  note();
}
void onFree(const volatile void* pointer) {
  if (pointer) {
    note();
  }
}
// The initializer exists for its side effect: it registers both hooks during static
// initialization, before a test can switch counting on.
const int gHooksInstalled = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
#endif

}  // namespace

namespace quarn::test {

// The switch is global, so allocations from every thread count while it is on, not just those of
// the caller.
void countAllocations(bool on) {
#ifdef TAVISK_SANITIZER_ALLOCATOR
  (void)gHooksInstalled;
#endif
  gCounting.store(on, std::memory_order_seq_cst);
}

size_t allocationCount() {
  return gCount.load(std::memory_order_seq_cst);
}

void resetAllocationCount() {
  gCount.store(0, std::memory_order_seq_cst);
}

}  // namespace quarn::test

// ThreadSanitizer's runtime defines operator new and delete itself; there its
// allocator hooks count them.
#ifndef TAVISK_SANITIZER_OWNS_NEW
void* operator new(size_t size) {
  return allocate(size);
}
void* operator new[](size_t size) {
  return allocate(size);
}
// The nothrow forms reuse the throwing helper and turn its std::bad_alloc into null, since an
// exception leaving a noexcept function would end the process.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(size_t size, std::align_val_t alignment) {
  return allocateAligned(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment) {
  return allocateAligned(size, alignment);
}
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  try {
    return allocateAligned(size, alignment);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  try {
    return allocateAligned(size, alignment);
  } catch (...) {
    return nullptr;
  }
}

// All delete forms can ignore size and alignment, because blocks from malloc and aligned_alloc
// alike go back through free.
void operator delete(void* pointer) noexcept {
  release(pointer);
}
void operator delete[](void* pointer) noexcept {
  release(pointer);
}
void operator delete(void* pointer, size_t) noexcept {
  release(pointer);
}
void operator delete[](void* pointer, size_t) noexcept {
  release(pointer);
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept {
  release(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
  release(pointer);
}
void operator delete(void* pointer, std::align_val_t) noexcept {
  release(pointer);
}
void operator delete[](void* pointer, std::align_val_t) noexcept {
  release(pointer);
}
void operator delete(void* pointer, size_t, std::align_val_t) noexcept {
  release(pointer);
}
void operator delete[](void* pointer, size_t, std::align_val_t) noexcept {
  release(pointer);
}
void operator delete(void* pointer, std::align_val_t, const std::nothrow_t&) noexcept {
  release(pointer);
}
void operator delete[](void* pointer, std::align_val_t, const std::nothrow_t&) noexcept {
  release(pointer);
}
#endif

#ifndef TAVISK_SANITIZER_ALLOCATOR
// Without a sanitizer the C allocation functions are interposed: these
// definitions take the place of the C library's for the whole process and
// forward to its implementation.
extern "C" {
// The C library's own entry points; calling malloc or free by their public names from the
// definitions below would recurse.
void* __libc_malloc(size_t size) noexcept;
void* __libc_calloc(size_t count, size_t size) noexcept;
void* __libc_realloc(void* pointer, size_t size) noexcept;
void __libc_free(void* pointer) noexcept;
void* __libc_memalign(size_t alignment, size_t size) noexcept;
void* __libc_valloc(size_t size) noexcept;
void* __libc_pvalloc(size_t size) noexcept;

void* malloc(size_t size) noexcept {
  note();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) noexcept {
  note();
  return __libc_calloc(count, size);
}
// Counts one event per call, whether the block grows in place, moves or is newly made from a null
// pointer.
void* realloc(void* pointer, size_t size) noexcept {
  note();
  return __libc_realloc(pointer, size);
}
// On overflow the old block stays valid and nothing is counted. Otherwise realloc does the
// counting, so there is no note() here.
void* reallocarray(void* pointer, size_t count, size_t size) noexcept {
  size_t total = 0;
  if (__builtin_mul_overflow(count, size, &total)) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(pointer, total);
}
void free(void* pointer) noexcept {
  if (pointer) {
    note();
  }
  __libc_free(pointer);
}
void* memalign(size_t alignment, size_t size) noexcept {
  note();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) noexcept {
  note();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
  // A power of two shares no bit with the number below it: 16 & 15 is 0, but 24 & 23 is 16 and is
  // refused. Zero already fails the size test. Errors are returned rather than thrown, and *out is
  // written only on success.
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) {
    return EINVAL;
  }
  note();
  void* pointer = __libc_memalign(alignment, size);
  if (!pointer) {
    return ENOMEM;
  }
  *out = pointer;
  return 0;
}
void* valloc(size_t size) noexcept {
  note();
  return __libc_valloc(size);
}
void* pvalloc(size_t size) noexcept {
  note();
  return __libc_pvalloc(size);
}
}  // extern "C"
#endif
