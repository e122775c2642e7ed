// Guards the per-block calls (push_event, process, getters, reset) against any allocation.
#include <gtest/gtest.h>

#include "kernel/kernel_abi.h"
#include "kernel/quarn_kernel.h"
#include "tests/support/allocation_counter.h"

namespace {

using namespace quarn::kernel_abi;

// Plays 5000 blocks of notes and parameter changes through one instance and counts heap
// allocations during all but the first. The order matters: a warm-up block, then a probe that
// proves the counter works, then a cleared count, then the measured blocks. The totals at the end
// show that the blocks really produced output.
TEST(KernelAllocation, PerBlockOperationsAllocateNothing) {
  ASSERT_EQ(QUARN_KERNEL_FN(runtime_init)(), 0);
  const uint32_t handle = static_cast<uint32_t>(QUARN_KERNEL_FN(create)(MAX_FRAMES, 0, 0, 48000));
  ASSERT_NE(handle, 0u);

  double checksum = 0;
  long outputs = 0;
  auto block = [&](int i) {
    if (i % 500 == 0) {
      QUARN_KERNEL_FN(reset)(handle);
      QUARN_KERNEL_FN(push_event)(handle, EVENT_PARAMETER, 0, kParameterTiming, 0.5);
      QUARN_KERNEL_FN(push_event)(handle, EVENT_PARAMETER, 0, kParameterVelocityRand, 0.5);
    }
    QUARN_KERNEL_FN(push_event)(handle, EVENT_PARAMETER, 1, kParameterSeed, i % 7);
    for (uint32_t k = 0; k < 8; ++k) {
      // Frames rise from 2 to 114, since a frame earlier than the last one queued would be
      // refused. At most 19 events fall in a block, well below the 64 the queue takes.
      QUARN_KERNEL_FN(push_event)(handle, EVENT_NOTE_ON, 2 + k * 15, 40 + (i + k) % 40, 0.6);
      QUARN_KERNEL_FN(push_event)(handle, EVENT_NOTE_OFF, 9 + k * 15, 40 + (i + k + 3) % 40, 0);
    }
    QUARN_KERNEL_FN(process)(handle, MAX_FRAMES);
    const double count = QUARN_KERNEL_FN(event_output_count)(handle);
    for (uint32_t j = 0; j < count; ++j) {
      // The sum gives every getter's result a use.
      checksum += QUARN_KERNEL_FN(event_output_frame)(handle, j) +
                  QUARN_KERNEL_FN(event_output_kind)(handle, j) + QUARN_KERNEL_FN(event_output_a)(handle, j) +
                  QUARN_KERNEL_FN(event_output_b)(handle, j);
      ++outputs;
    }
  };

  block(0);  // first-call effects stay outside the count
  quarn::test::resetAllocationCount();
  quarn::test::countAllocations(true);
  static void* volatile probe = nullptr;  // volatile, so the allocation cannot be optimised away
  probe = ::operator new(16);
  ::operator delete(probe);
  ASSERT_GT(quarn::test::allocationCount(), 0u);  // the counter sees allocations
  quarn::test::resetAllocationCount();
  for (int i = 1; i < 5000; ++i) {
    block(i);
  }
  // Counting stops before the expectations, as googletest may allocate for itself.
  quarn::test::countAllocations(false);

  EXPECT_EQ(quarn::test::allocationCount(), 0u);
  EXPECT_GT(outputs, 50000);
  EXPECT_GT(checksum, 0);
}

}  // namespace
