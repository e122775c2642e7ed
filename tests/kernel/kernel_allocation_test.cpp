// Guards the per-block calls (push_event, process, getters, reset) against any allocation.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "kernel/kernel_abi.h"
#include "kernel/quarn_kernel.h"

namespace {

std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};

void countAllocation() {
  if (gCounting.load(std::memory_order_relaxed)) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
  }
}

void* allocate(std::size_t size) {
  countAllocation();
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  return p;
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
  countAllocation();
  const std::size_t align = static_cast<std::size_t>(alignment);
  void* p = std::aligned_alloc(align, (size + align - 1) / align * align);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  return p;
}

}  // namespace

void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  countAllocation();
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  countAllocation();
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocateAligned(size, alignment);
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
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}

// The C allocator too, where no sanitizer owns it: forward to the C library's own.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KERNEL_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KERNEL_TEST_SANITIZED 1
#endif

#ifndef KERNEL_TEST_SANITIZED
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void __libc_free(void* p);

void* malloc(std::size_t size) {
  countAllocation();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  countAllocation();
  return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
  countAllocation();
  return __libc_realloc(p, size);
}
void free(void* p) {
  __libc_free(p);
}
}
#endif

namespace {

using namespace quarn::kernel_abi;

TEST(KernelAllocation, PerBlockOperationsAllocateNothing) {
  ASSERT_EQ(QUARN_KERNEL_FN(runtime_init)(), 0);
  const uint32_t handle = static_cast<uint32_t>(QUARN_KERNEL_FN(create)(MAX_FRAMES, 0, 0, 48000));
  ASSERT_NE(handle, 0u);

  double checksum = 0;
  long outputs = 0;
  auto block = [&](int i) {
    if (i % 500 == 0) {
      QUARN_KERNEL_FN(reset)(handle);
      QUARN_KERNEL_FN(push_event)(handle, EVENT_PARAMETER, 0, PARAMETER_TIMING, 0.5);
      QUARN_KERNEL_FN(push_event)(handle, EVENT_PARAMETER, 0, PARAMETER_VELOCITY_RAND, 0.5);
    }
    QUARN_KERNEL_FN(push_event)(handle, EVENT_PARAMETER, 1, PARAMETER_SEED, i % 7);
    for (uint32_t k = 0; k < 8; ++k) {
      QUARN_KERNEL_FN(push_event)(handle, EVENT_NOTE_ON, 2 + k * 15, 40 + (i + k) % 40, 0.6);
      QUARN_KERNEL_FN(push_event)(handle, EVENT_NOTE_OFF, 9 + k * 15, 40 + (i + k + 3) % 40, 0);
    }
    QUARN_KERNEL_FN(process)(handle, MAX_FRAMES);
    const double count = QUARN_KERNEL_FN(event_output_count)(handle);
    for (uint32_t j = 0; j < count; ++j) {
      checksum += QUARN_KERNEL_FN(event_output_frame)(handle, j) +
                  QUARN_KERNEL_FN(event_output_kind)(handle, j) + QUARN_KERNEL_FN(event_output_a)(handle, j) +
                  QUARN_KERNEL_FN(event_output_b)(handle, j);
      ++outputs;
    }
  };

  block(0);  // first-call effects stay outside the count
  gAllocations.store(0);
  gCounting.store(true);
  for (int i = 1; i < 5000; ++i) {
    block(i);
  }
  gCounting.store(false);

  EXPECT_EQ(gAllocations.load(), 0);
  EXPECT_GT(outputs, 50000);
  EXPECT_GT(checksum, 0);
}

}  // namespace
