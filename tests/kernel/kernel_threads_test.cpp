// Guards parallel instances: each thread's output equals a single-threaded run of the same input.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "kernel/kernel_abi.h"
#include "kernel/quarn_kernel.h"
#include "kernel_test_support.h"
#include "tests/support/seeded_random.h"

namespace quarn::kernel_testing {
namespace {

using namespace kernel_abi;

constexpr int kInstances = 6;
constexpr int kBlocks = 3000;

// frame counts from the start of the event's own block, not from the start of the script.
struct BlockEvent {
  uint32_t kind, frame, data;
  double value;
};
using Script = std::vector<std::vector<BlockEvent>>;

// A deterministic stream of notes and parameter changes, different for every instance.
Script makeScript(uint32_t instance) {
  // Adding 1 keeps instance 0 from getting seed 0. The product is unsigned, so overflow simply
  // wraps.
  test::SeededRandom random(0x9E3779B97F4A7C15ull * (instance + 1));
  Script script(kBlocks);
  // Block 0 carries parameters only, and the randomizer's seed differs per instance: instance 2
  // gets 102.
  script[0] = {{EVENT_PARAMETER, 0, kParameterTiming, 0.7},
               {EVENT_PARAMETER, 0, kParameterVelocityRand, 0.6},
               {EVENT_PARAMETER, 0, kParameterSeed, 100.0 + instance}};
  for (int block = 1; block < kBlocks; ++block) {
    uint32_t frame = 0;
    const uint32_t events = random.below(9);
    for (uint32_t i = 0; i < events; ++i) {
      // Frames never go backwards within a block, so events are pushed in time order. Once past
      // the block's end no later step could return, hence the break.
      frame += random.below(16);
      if (frame >= MAX_FRAMES) {
        break;
      }
      const uint32_t roll = random.below(20);
      if (roll == 0) {
        // Braced initialisers are evaluated from left to right, so the order of the random draws,
        // and with it the script, is fixed.
        script[block].push_back(
            {EVENT_PARAMETER, frame, random.below(PARAMETER_COUNT), random.below(1000) / 999.0});
      } else if (roll < 11) {
        script[block].push_back({EVENT_NOTE_ON, frame, 36 + random.below(48), random.below(128) / 127.0});
      } else {
        script[block].push_back({EVENT_NOTE_OFF, frame, 36 + random.below(48), 0});
      }
    }
  }
  return script;
}

std::vector<OutputEvent> run(uint32_t handle, const Script& script) {
  std::vector<OutputEvent> outputs;
  for (const std::vector<BlockEvent>& block : script) {
    for (const BlockEvent& e : block) {
      QUARN_KERNEL_FN(push_event)(handle, e.kind, e.frame, e.data, e.value);
    }
    if (QUARN_KERNEL_FN(process)(handle, MAX_FRAMES) != 0) {
      // The marker keeps a refused block visible at its place in the sequence. Reading outputs
      // here would repeat those of the block before.
      outputs.push_back(OutputEvent{-1, -1, -1, -1});
      continue;
    }
    for (const OutputEvent& out : readOutputs(handle)) {
      outputs.push_back(out);
    }
  }
  return outputs;
}

TEST(KernelThreads, ParallelInstancesMatchSerialRuns) {
  ASSERT_EQ(QUARN_KERNEL_FN(runtime_init)(), 0);
  std::vector<Script> scripts;
  std::vector<uint32_t> handles;
  for (uint32_t i = 0; i < kInstances; ++i) {
    scripts.push_back(makeScript(i));
    handles.push_back(static_cast<uint32_t>(QUARN_KERNEL_FN(create)(MAX_FRAMES, 0, 0, 48000)));
    ASSERT_NE(handles.back(), 0u);
  }

  std::vector<std::vector<OutputEvent>> serial;
  for (int i = 0; i < kInstances; ++i) {
    serial.push_back(run(handles[i], scripts[i]));
    // Two empty or tiny runs would match trivially, so the serial run must have produced real
    // output.
    ASSERT_GT(serial.back().size(), 1000u);
    // The parallel pass reuses these handles, so each instance has to return to its starting state
    // first.
    ASSERT_EQ(QUARN_KERNEL_FN(reset)(handles[i]), 0);
  }

  // Sized up front so that each thread assigns its own element and nothing moves while the threads
  // run. That is why no lock is needed.
  std::vector<std::vector<OutputEvent>> parallel(kInstances);
  std::vector<std::thread> threads;
  for (int i = 0; i < kInstances; ++i) {
    // i is captured by value because the loop goes on changing it. Everything else is captured by
    // reference and must outlive the threads.
    threads.emplace_back([&, i] { parallel[i] = run(handles[i], scripts[i]); });
  }
  for (std::thread& thread : threads) {
    // The results may be read only after the joins. An assertion that returned before this point
    // would destroy running threads and terminate the process.
    thread.join();
  }
  for (int i = 0; i < kInstances; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(parallel[i], serial[i]);
    EXPECT_EQ(QUARN_KERNEL_FN(destroy)(handles[i]), 0);
  }
}

}  // namespace
}  // namespace quarn::kernel_testing
