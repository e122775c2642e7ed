// Guards the loaded bundle's audio path against heap allocation on a fresh thread and over many blocks.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "tests/processor/support/bundle_host.h"
#include "tests/support/allocation_counter.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using quarn::test::allocationCount;
using quarn::test::Block;
using quarn::test::countAllocations;
using quarn::test::HostedProcessor;
using quarn::test::noteOff;
using quarn::test::noteOn;
using quarn::test::resetAllocationCount;

class BundleAllocation : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    module = quarn::test::loadBundle(error);
    ASSERT_TRUE(module) << error;
  }

  std::unique_ptr<quarn::hosting::Module> module;
};

// The counter sees what the bundle allocates: the bundle's calls resolve to this executable's
// allocation functions.
TEST_F(BundleAllocation, CounterSeesTheBundlesAllocations) {
  resetAllocationCount();
  countAllocations(true);
  IPtr<IComponent> component = module->createInstance<IComponent>(quarn::test::kExpectedProcessorClass);
  countAllocations(false);
  ASSERT_TRUE(component);
  EXPECT_GT(allocationCount(), 0u);
}

TEST_F(BundleAllocation, ProcessOnAFreshThreadAllocatesNothing) {
  constexpr int32 kFrames = 256;
  constexpr int kBlocks = 5000;
  auto hosted = std::make_unique<HostedProcessor>();
  ASSERT_TRUE(hosted->create(*module));
  ASSERT_TRUE(hosted->activate(44100, kFrames));
  Block block;
  // A first block on this thread, so that lazily made host-side storage exists before counting.
  block.addEvent(noteOn(0, 60, 0.5f));
  block.addPoint(1, 0, 0.5);
  ProcessData warmup = block.data(kFrames);
  ASSERT_EQ(hosted->processor->process(warmup), kResultOk);
  block.clear();

  std::atomic<bool> ready{false};
  std::atomic<bool> go{false};
  std::atomic<bool> done{false};
  size_t firstBlockAllocations = 0;
  size_t allAllocations = 0;
  int outputEvents = 0;
  IAudioProcessor* processor = hosted->processor;
  std::thread audio([&] {
    // The thread is fully started (its runtime set up) before counting begins.
    ready.store(true, std::memory_order_release);
    while (!go.load(std::memory_order_acquire)) {
      std::this_thread::yield();
    }
    for (int i = 0; i < kBlocks; ++i) {
      block.clear();
      block.addPoint(1, 0, (i % 10) / 10.0);
      block.addPoint(2, kFrames / 2, (i % 7) / 7.0);
      block.addPoint(3, kFrames - 1, (i % 100) / 100.0);
      block.addEvent(noteOn(i % kFrames, static_cast<int16>(36 + i % 48), 0.75f));
      block.addEvent(noteOff((i * 7) % kFrames, static_cast<int16>(36 + (i + 47) % 48)));
      ProcessData data = block.data(i % 50 == 0 ? 0 : kFrames);
      processor->process(data);
      outputEvents += block.outputEvents->getEventCount();
      if (i == 0) {
        firstBlockAllocations = allocationCount();
      }
    }
    allAllocations = allocationCount();
    done.store(true, std::memory_order_release);
  });

  while (!ready.load(std::memory_order_acquire)) {
    std::this_thread::yield();
  }
  resetAllocationCount();
  countAllocations(true);
  go.store(true, std::memory_order_release);
  while (!done.load(std::memory_order_acquire)) {
    std::this_thread::yield();
  }
  countAllocations(false);
  audio.join();

  EXPECT_EQ(firstBlockAllocations, 0u);
  EXPECT_EQ(allAllocations, 0u);
  EXPECT_GT(outputEvents, kBlocks / 2);  // the blocks did run through the kernel
}

}  // namespace
