// Guards the kernel's C interface: handle generations, statuses, frame order and output reads.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kernel/kernel_abi.h"
#include "kernel/kernel_test_hooks.h"
#include "kernel/quarn_kernel.h"
#include "kernel_test_support.h"

namespace quarn::kernel_testing {
namespace {

using namespace kernel_abi;

// The tests drive kernel instances through the C functions and check the returned doubles, which
// carry handles, statuses and output fields alike. Each test starts from a fresh runtime, so
// handle numbers are predictable: slot + 1 + MAX_INSTANCES * (generation - 1). Events are queued
// with push, a process call applies them and publishes the block's outputs, and the getters then
// read those by index. Status 0 means success, and 1 to 4 tell why a call was refused.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class KernelAbiTest : public ::testing::Test {
 protected:
  // Drops instances left by an earlier test, so the first create gives handle 1. A fatal failure
  // here makes googletest skip the test body.
  void SetUp() override { ASSERT_EQ(QUARN_KERNEL_FN(runtime_init)(), 0); }

  // A double holds every 32-bit handle exactly, so the cast loses nothing, and 0 still marks a
  // refused create.
  static uint32_t create(double sampleRate = 48000) {
    return static_cast<uint32_t>(QUARN_KERNEL_FN(create)(MAX_FRAMES, 0, 0, sampleRate));
  }
  static double push(uint32_t handle, uint32_t kind, uint32_t frame, uint32_t data, double value) {
    return QUARN_KERNEL_FN(push_event)(handle, kind, frame, data, value);
  }
  static double process(uint32_t handle, uint32_t frames = MAX_FRAMES) {
    return QUARN_KERNEL_FN(process)(handle, frames);
  }
};

TEST_F(KernelAbiTest, StaleHandleIsRefusedByEveryOperation) {
  EXPECT_EQ(QUARN_KERNEL_FN(abi_version)(), 2);
  const uint32_t first = create();
  ASSERT_EQ(first, 1u);
  ASSERT_EQ(push(first, EVENT_NOTE_ON, 0, 60, 0.5), 0);
  ASSERT_EQ(process(first), 0);
  ASSERT_EQ(QUARN_KERNEL_FN(event_output_count)(first), 1);
  ASSERT_EQ(QUARN_KERNEL_FN(destroy)(first), 0);
  const uint32_t second = create();
  EXPECT_EQ(second, 1 + MAX_INSTANCES);

  // 1 is the destroyed generation of slot 0, 0 is never a handle, 2049 is a generation slot 0 has
  // not reached, and 2 names slot 1, which has held nothing. The getters return no status, so they
  // answer 0.
  for (uint32_t stale : {first, 0u, 1 + 2 * MAX_INSTANCES, 2u}) {
    SCOPED_TRACE(stale);
    EXPECT_EQ(push(stale, EVENT_NOTE_ON, 0, 60, 0.5), 1);
    EXPECT_EQ(process(stale), 1);
    EXPECT_EQ(QUARN_KERNEL_FN(reset)(stale), 1);
    EXPECT_EQ(QUARN_KERNEL_FN(destroy)(stale), 1);
    EXPECT_EQ(QUARN_KERNEL_FN(event_output_count)(stale), 0);
    EXPECT_EQ(QUARN_KERNEL_FN(event_output_frame)(stale, 0), 0);
    EXPECT_EQ(QUARN_KERNEL_FN(event_output_kind)(stale, 0), 0);
    EXPECT_EQ(QUARN_KERNEL_FN(event_output_a)(stale, 0), 0);
    EXPECT_EQ(QUARN_KERNEL_FN(event_output_b)(stale, 0), 0);
  }
  // The live instance shares slot 0 with the stale handles 1 and 2049, so this shows that the
  // refused calls did not reach it.
  EXPECT_EQ(process(second), 0);

  // A second runtime_init drops every instance and starts the generations again.
  ASSERT_EQ(QUARN_KERNEL_FN(runtime_init)(), 0);
  EXPECT_EQ(process(second), 1);
  EXPECT_EQ(create(), 1u);
}

TEST_F(KernelAbiTest, OneMoreThanMaxInstancesDoesNotFit) {
  static_assert(MAX_INSTANCES >= 1024, "a large session holds more than a thousand instances");
  for (uint32_t slot = 0; slot < MAX_INSTANCES; ++slot) {
    ASSERT_EQ(create(), slot + 1);
  }
  EXPECT_EQ(create(), 0u);
  // Handle 6 is slot 5 in generation 1. With all other slots taken, the next create must reuse it
  // in generation 2: 6 + 1024 = 1030.
  ASSERT_EQ(QUARN_KERNEL_FN(destroy)(6), 0);
  EXPECT_EQ(create(), 6u + MAX_INSTANCES);
}

// The rate is judged in single precision, where neighbouring values just above 48640 lie 1/256
// apart: 48640.001 rounds to 48640 and passes, while 48641 stays above the limit.
TEST_F(KernelAbiTest, CreateRefusesWhatTheProductCannotRun) {
  struct Case {
    const char* name;
    uint32_t maximumBlockSize, inputs, outputs;
    double sampleRate;
    bool accepted;
  };
  const Case cases[] = {
      {"block 129", 129, 0, 0, 48000, false},
      {"block 0", 0, 0, 0, 48000, false},
      {"block 1", 1, 0, 0, 48000, true},
      {"an input channel", 128, 1, 0, 48000, false},
      {"an output channel", 128, 0, 2, 48000, false},
      {"rate 0", 128, 0, 0, 0, false},
      {"negative rate", 128, 0, 0, -48000, false},
      {"rate NaN", 128, 0, 0, kNaN, false},
      {"rate infinite", 128, 0, 0, kInf, false},
      {"rate 48640", 128, 0, 0, 48640, true},
      {"rate 48641", 128, 0, 0, 48641, false},
      {"rate 48640.001, single precision 48640", 128, 0, 0, 48640.001, true},
      {"rate 96000", 128, 0, 0, 96000, false},
      {"rate 1", 128, 0, 0, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(QUARN_KERNEL_FN(runtime_init)(), 0);
    const double handle = QUARN_KERNEL_FN(create)(c.maximumBlockSize, c.inputs, c.outputs, c.sampleRate);
    EXPECT_EQ(handle != 0, c.accepted);
  }
}

TEST_F(KernelAbiTest, CreateFailingInTheProductStillConsumesAGeneration) {
  // Refused before a slot is chosen: no generation used.
  EXPECT_EQ(QUARN_KERNEL_FN(create)(0, 0, 0, 48000), 0);
  // Refused by the product's own checks: slot 0's generation 1 is gone.
  EXPECT_EQ(QUARN_KERNEL_FN(create)(MAX_FRAMES, 0, 0, 96000), 0);
  // Slot 0 is free but its next generation is 2, hence 1 + 1024 = 1025.
  EXPECT_EQ(create(), 1 + MAX_INSTANCES);
}

// A handle must stay below 2^32. For slot 0, generation 2^22 gives 1 + 1024 * 4194303 =
// 4294966273; one more would give 2^32 + 1, so the count returns to 1. For slot 1023 the limit
// comes one generation sooner.
TEST_F(KernelAbiTest, GenerationStartsAgainBeforeHandlesLeave32Bits) {
  struct Case {
    uint32_t slot;
    uint32_t previousGeneration;
    double handle;
  };
  // The last generation whose handle fits is 2^22 for slot 0 and 2^22 - 1 for the last slot.
  static_assert(MAX_INSTANCES == 1024);
  const Case cases[] = {
      {0, (1u << 22) - 1, 4294966273.0},
      {0, 1u << 22, 1},
      {MAX_INSTANCES - 1, (1u << 22) - 2, 4294966272.0},
      {MAX_INSTANCES - 1, (1u << 22) - 1, MAX_INSTANCES},
      {5, 41, 6 + 1024.0 * 41},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    SCOPED_TRACE(c.previousGeneration);
    ASSERT_EQ(QUARN_KERNEL_FN(runtime_init)(), 0);
    // Occupying the lower slots makes the create below choose c.slot, the first one still free.
    for (uint32_t slot = 0; slot < c.slot; ++slot) {
      ASSERT_NE(create(), 0u);
    }
    kernel_test::setSlotGeneration(c.slot, c.previousGeneration);
    const double handle = QUARN_KERNEL_FN(create)(MAX_FRAMES, 0, 0, 48000);
    ASSERT_EQ(handle, c.handle);
    const uint32_t live = static_cast<uint32_t>(handle);
    EXPECT_EQ(process(live), 0);
    ASSERT_EQ(QUARN_KERNEL_FN(destroy)(live), 0);
    EXPECT_EQ(process(live), 1);
  }
}

// The status shows which check came first: frame (1), range (2), then a non-finite value (3). NaN
// fails every range comparison, so a NaN note-on gives 2, while a parameter's value has no range
// here and gives 3.
TEST_F(KernelAbiTest, PushEventChecksKindDataAndValue) {
  const uint32_t handle = create();
  struct Case {
    const char* name;
    uint32_t kind, frame, data;
    double value;
    double status;
  };
  const Case cases[] = {
      {"frame at the block size", EVENT_NOTE_ON, 128, 60, 0.5, 1},
      {"frame beyond the block size", EVENT_NOTE_ON, 4000, 60, 0.5, 1},
      {"note-on 0.5", EVENT_NOTE_ON, 127, 127, 0.5, 0},
      {"note-on 1.5", EVENT_NOTE_ON, 0, 60, 1.5, 2},
      {"note-on 2.5", EVENT_NOTE_ON, 0, 60, 2.5, 0},
      {"note-on 3", EVENT_NOTE_ON, 0, 60, 3, 0},
      {"note-on 3.01", EVENT_NOTE_ON, 0, 60, 3.01, 2},
      {"note-on negative", EVENT_NOTE_ON, 0, 60, -0.01, 2},
      {"note-on NaN", EVENT_NOTE_ON, 0, 60, kNaN, 2},
      {"note 128", EVENT_NOTE_ON, 0, 128, 0.5, 2},
      {"note-off 0", EVENT_NOTE_OFF, 0, 60, 0, 0},
      {"note-off 0.5", EVENT_NOTE_OFF, 0, 60, 0.5, 2},
      {"note-off note 128", EVENT_NOTE_OFF, 0, 128, 0, 2},
      {"parameter 3", EVENT_PARAMETER, 0, 3, 70000, 0},
      {"parameter 4", EVENT_PARAMETER, 0, 4, 0.5, 2},
      {"parameter infinite", EVENT_PARAMETER, 0, 1, kInf, 3},
      {"parameter NaN", EVENT_PARAMETER, 0, 1, kNaN, 3},
      {"control change 0.5", EVENT_CONTROL_CHANGE, 0, 7, 0.5, 0},
      {"control change 1.5", EVENT_CONTROL_CHANGE, 0, 7, 1.5, 2},
      {"control 128", EVENT_CONTROL_CHANGE, 0, 128, 0.5, 2},
      {"kind 0", 0, 0, 0, 0, 2},
      {"kind 5", 5, 0, 0, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the reset, the row accepted at frame 127 would turn later good rows at frame 0 into
    // status 4.
    ASSERT_EQ(QUARN_KERNEL_FN(reset)(handle), 0);
    EXPECT_EQ(push(handle, c.kind, c.frame, c.data, c.value), c.status);
  }
}

TEST_F(KernelAbiTest, QueueHoldsSixtyFourEventsInFrameOrder) {
  const uint32_t handle = create();
  EXPECT_EQ(push(handle, EVENT_NOTE_ON, 7, 60, 0.5), 0);
  EXPECT_EQ(push(handle, EVENT_NOTE_ON, 5, 61, 0.5), 4);
  EXPECT_EQ(push(handle, EVENT_NOTE_ON, 7, 62, 0.5), 0);
  // Two events are queued by now, as the one at frame 5 was refused, so starting at 2 adds 62 and
  // makes 64.
  for (uint32_t i = 2; i < MAX_EVENTS; ++i) {
    ASSERT_EQ(push(handle, EVENT_NOTE_OFF, 9, i, 0), 0) << i;
  }
  EXPECT_EQ(push(handle, EVENT_NOTE_OFF, 9, 100, 0), 3);
  ASSERT_EQ(process(handle), 0);
  EXPECT_EQ(QUARN_KERNEL_FN(event_output_count)(handle), MAX_EVENTS);
  EXPECT_EQ(QUARN_KERNEL_FN(event_output_a)(handle, 0), 60);
  EXPECT_EQ(QUARN_KERNEL_FN(event_output_a)(handle, 1), 62);
  // The queue is empty again after a successful block.
  EXPECT_EQ(push(handle, EVENT_NOTE_ON, 0, 60, 0.5), 0);
}

TEST_F(KernelAbiTest, EventsAtOrAfterTheBlockEndAreDropped) {
  const uint32_t handle = create();
  ASSERT_EQ(push(handle, EVENT_NOTE_ON, 10, 60, 0.5), 0);
  ASSERT_EQ(push(handle, EVENT_NOTE_ON, 50, 61, 0.5), 0);
  ASSERT_EQ(push(handle, EVENT_NOTE_ON, 100, 62, 0.5), 0);
  // A 50-frame block covers frames 0 to 49, so the event at frame 50 is already outside. The call
  // still empties the queue, so the full block after it has nothing to play. Velocity 0.5 * 127 =
  // 63.5 rounds up to 64.
  ASSERT_EQ(process(handle, 50), 0);
  EXPECT_EQ(readOutputs(handle), std::vector<OutputEvent>({noteOn(10, 60, 64)}));
  ASSERT_EQ(process(handle), 0);
  EXPECT_TRUE(readOutputs(handle).empty());
}

TEST_F(KernelAbiTest, ParametersTakeEffectBeforeNotesOfTheSameFrame) {
  struct Case {
    const char* name;
    uint32_t switchOffFrame;
    std::vector<OutputEvent> expected;
  };
  const Case cases[] = {
      // Queued after the note but at its frame: the note already sees the effect off.
      {"same frame", 3, {noteOn(3, 60, 100)}},
      // One frame later: the note is delayed by the worked 1025 frames and leaves later.
      {"next frame", 4, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t handle = freshInstance();
    pushParameters(handle, 1, 1, 0, 1);
    ASSERT_EQ(process(handle), 0);
    ASSERT_EQ(push(handle, EVENT_NOTE_ON, 3, 60, 100.0 / 127), 0);
    ASSERT_EQ(push(handle, EVENT_PARAMETER, c.switchOffFrame, kParameterOn, 0), 0);
    ASSERT_EQ(process(handle), 0);
    EXPECT_EQ(readOutputs(handle), c.expected);
  }
}

TEST_F(KernelAbiTest, GettersPastTheCountGiveZero) {
  const uint32_t handle = create();
  ASSERT_EQ(push(handle, EVENT_NOTE_ON, 5, 60, 1), 0);
  ASSERT_EQ(process(handle), 0);
  ASSERT_EQ(readOutputs(handle), std::vector<OutputEvent>({noteOn(5, 60, 127)}));
  // 1 is the first index past the single output, and 63 and 64 lie on either side of the 64-output
  // limit.
  for (uint32_t index : {1u, 63u, 64u, 4000000000u}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(QUARN_KERNEL_FN(event_output_frame)(handle, index), 0);
    EXPECT_EQ(QUARN_KERNEL_FN(event_output_kind)(handle, index), 0);
    EXPECT_EQ(QUARN_KERNEL_FN(event_output_a)(handle, index), 0);
    EXPECT_EQ(QUARN_KERNEL_FN(event_output_b)(handle, index), 0);
  }
}

TEST_F(KernelAbiTest, ZeroFrameBlockEmitsOnlyOverdueEvents) {
  const uint32_t handle = freshInstance();
  // Seed 1, timing 1: the first note-on waits 1025 frames.
  pushParameters(handle, 1, 1, 0, 1);
  ASSERT_EQ(push(handle, EVENT_NOTE_ON, 0, 100, 100.0 / 127), 0);
  ASSERT_EQ(process(handle), 0);
  // Time stands at 128 after one block and a zero-frame call does not move it, so the note due at
  // 1025 stays.
  ASSERT_EQ(process(handle, 0), 0);
  EXPECT_EQ(QUARN_KERNEL_FN(event_output_count)(handle), 0) << "not yet due";

  // Six more blocks bring time to 7 * 128 = 896, and the block that switches the effect off brings
  // it to 1024.
  for (int block = 1; block < 7; ++block) {
    ASSERT_EQ(process(handle), 0);
  }
  ASSERT_EQ(push(handle, EVENT_PARAMETER, 0, kParameterOn, 0), 0);
  ASSERT_EQ(process(handle), 0);
  // Block 8 starts at frame 1024: 64 undelayed notes at 1024 go ahead of the delayed one
  // at 1025 and fill the block's output.
  for (uint32_t note = 0; note < MAX_EVENTS; ++note) {
    ASSERT_EQ(push(handle, EVENT_NOTE_ON, 0, note, 0.5), 0);
  }
  ASSERT_EQ(process(handle), 0);
  const std::vector<OutputEvent> full = readOutputs(handle);
  ASSERT_EQ(full.size(), MAX_EVENT_OUTPUTS);
  // With the effect off the velocity passes unrounded, so it is 0.5 and not 64 / 127.
  EXPECT_EQ(full.back(), OutputEvent({0, EVENT_NOTE_ON, 63, 0.5}));

  // Time is now 1152, so the note due at 1025 is overdue. It comes out at frame 0, as an offset
  // into the block cannot be negative.
  ASSERT_EQ(process(handle, 0), 0);
  EXPECT_EQ(readOutputs(handle), std::vector<OutputEvent>({noteOn(0, 100, 100)}));
  ASSERT_EQ(process(handle, 0), 0);
  EXPECT_TRUE(readOutputs(handle).empty());
}

TEST_F(KernelAbiTest, ResetDropsPendingNotesAndRestoresDefaults) {
  const uint32_t handle = create();
  pushParameters(handle, 1, 1, 1, 1);
  ASSERT_EQ(push(handle, EVENT_NOTE_ON, 0, 60, 0.5), 0);
  ASSERT_EQ(process(handle), 0);
  // Note 61 is only queued while note 60 already waits inside the instance, so the reset has two
  // places to clear.
  ASSERT_EQ(push(handle, EVENT_NOTE_ON, 0, 61, 0.5), 0);
  ASSERT_EQ(QUARN_KERNEL_FN(reset)(handle), 0);
  EXPECT_EQ(QUARN_KERNEL_FN(event_output_count)(handle), 0);

  // Defaults: on, no timing, no velocity change, so a note leaves at its frame as it came.
  ASSERT_EQ(push(handle, EVENT_NOTE_ON, 9, 62, 0.5), 0);
  // 30 blocks cover 3840 frames, more than the longest delay of 0.05 * 48000 = 2400, so a note
  // that survived the reset would show up.
  for (int block = 0; block < 30; ++block) {
    ASSERT_EQ(process(handle), 0);
    EXPECT_EQ(readOutputs(handle),
              block == 0 ? std::vector<OutputEvent>({noteOn(9, 62, 64)}) : std::vector<OutputEvent>())
        << block;
  }
}

TEST_F(KernelAbiTest, ViewsAreEmptyWhateverTheHandle) {
  const uint32_t handle = create();
  for (uint32_t h : {handle, 0u, 77u}) {
    SCOPED_TRACE(h);
    // The null pointer and the 99 are marks that the call must overwrite, also for handles that
    // name no instance.
    float* data = nullptr;
    size_t length = 99;
    QUARN_KERNEL_FN(input_view)(h, &data, &length);
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(length, 0u);
    data = nullptr;
    length = 99;
    QUARN_KERNEL_FN(output_view)(h, &data, &length);
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(length, 0u);
  }
}

}  // namespace
}  // namespace quarn::kernel_testing
