// Guards the audio path against heap use: blocks of every kind allocate and free nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "engine/kernel_engine.h"
#include "tests/support/allocation_counter.h"

namespace quarn {
namespace {

using test::allocationCount;
using test::countAllocations;
using test::resetAllocationCount;

TEST(AudioPathAllocations, CounterSeesOperatorNewAndMalloc) {
  static void* volatile sink = nullptr;
  resetAllocationCount();
  countAllocations(true);
  sink = ::operator new(32);
  ::operator delete(sink);
  const size_t afterNew = allocationCount();
  sink = std::malloc(32);
  std::free(sink);
  const size_t afterMalloc = allocationCount();
  countAllocations(false);
  EXPECT_GE(afterNew, 2u);
  EXPECT_GE(afterMalloc, afterNew + 2);
}

// What one block of the run queues, chosen by block number: notes, parameter
// changes at varying frames, notes the kernel refuses, overlong and zero-length
// blocks, and a queue pushed past its capacity.
int32_t queueBlock(KernelEngine& engine, int block) {
  const int32_t frames = block % 97 == 0 ? 600 : block % 13 == 0 ? 0 : 512;
  engine.pushParamNormalized(1, (block % 10) / 10.0, (block * 37) % 512);
  engine.pushParamNormalized(2, (block % 7) / 7.0, (block * 11) % 512);
  for (int k = 0; k < 6; ++k) {
    const int32_t pitch = 40 + (block + k * 3) % 40;
    engine.pushNoteOn(pitch, (k + 1) / 7.0, (block * 5 + k * 83) % 512, 0, k);
    engine.pushNoteOff(pitch, (block * 5 + k * 83 + 200) % 512, 0, k);
  }
  if (block % 50 == 0) {
    engine.pushNoteOn(200, 0.5, 3, 0, 0);
  }
  if (block % 500 == 250) {
    for (int i = 0; i < 2100; ++i) {
      engine.pushNoteOn(60, 0.5, i % 64, 0, 0);
    }
  }
  return frames;
}

TEST(AudioPathAllocations, ThousandsOfBlocksAllocateNothing) {
  auto engine = std::make_unique<KernelEngine>();
  ASSERT_TRUE(engine->setup(48000, 512));
  size_t outputs = 0;
  uint32_t drained = 0;

  resetAllocationCount();
  countAllocations(true);
  for (int block = 0; block < 5000; ++block) {
    if (block % 400 == 0) {
      engine->setParamValue(3, block / 400);  // a new seed, sent by the next chunk
    }
    const int32_t frames = queueBlock(*engine, block);
    engine->processBlock(nullptr, 0, nullptr, 0, frames);
    outputs += static_cast<size_t>(engine->midiOutputCount());
    if (block % 1000 == 999) {
      countAllocations(false);  // the drain runs on the main thread
      drained += engine->status().realtimeWaiting;
      engine->drainRuntimeDiagnostics();
      countAllocations(true);
    }
  }
  countAllocations(false);

  EXPECT_EQ(allocationCount(), 0u);
  EXPECT_GT(outputs, 10000u);
  EXPECT_GT(drained, 0u);
  EXPECT_GT(engine->diagnosticRing().dropped, 0u);
}

}  // namespace
}  // namespace quarn
