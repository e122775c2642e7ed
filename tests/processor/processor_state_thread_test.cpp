// Guards restores and pad-override publications on the main thread while the audio thread runs
// blocks, as Ardour restores after activation: the ThreadSanitizer run executes it.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "tests/processor/support/bundle_host.h"
#include "tests/processor/support/state_stream.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using quarn::test::Block;
using quarn::test::HostedProcessor;
using quarn::test::noteOff;
using quarn::test::noteOn;
using quarn::test::StateStream;

// Drives one activated processor from two threads: a lambda thread calls process in a loop while
// the test thread alternates setState and pad-override messages 200 times. The two sides share
// only the processor and three atomics. Once the audio thread is joined, a final getState must
// return the last restored text exactly, so no earlier restore or publication may leave a trace.
TEST(ProcessorStateThreads, RestoresAndPadPublicationsRaceNoBlock) {
  std::string error;
  auto module = quarn::test::loadBundle(error);
  ASSERT_TRUE(module) << error;
  HostedProcessor hosted;
  ASSERT_TRUE(hosted.create(*module));
  ASSERT_TRUE(hosted.activate(48000, 256));

  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::atomic<int> failures{0};
  // Until the join below only EXPECT is used: a failed ASSERT would return from the test and
  // destroy a joinable std::thread, which terminates the process.
  std::thread audio([&] {
    Block block;
    // The second condition guarantees 64 blocks even if all restores finish before this thread
    // gets going.
    for (int index = 0; !stop.load(std::memory_order_acquire) || index < 64; ++index) {
      if (index % 8 == 0) {
        block.addEvent(noteOn(index % 256, static_cast<int16>(40 + index % 40), 0.7f));
      } else if (index % 8 == 4) {
        // Ends the note begun four blocks earlier: block 48 starts pitch 48, and block 52 computes
        // 40 + 48 % 40 = 48 again.
        block.addEvent(noteOff(0, static_cast<int16>(40 + (index - 4) % 40)));
      }
      ProcessData data = block.data(256);
      if (hosted.processor->process(data) != kResultOk) {
        failures.fetch_add(1, std::memory_order_relaxed);
      }
      block.clear();
      blocks.fetch_add(1, std::memory_order_release);
    }
  });

  const std::string last =
      R"({"params":{"tavisk.on":1,"tavisk.timing":0.5,"tavisk.velocityRand":0.25,"tavisk.seed":99},)"
      R"("variation":3,"sampler":{"v":1,"pads":{"kick":{"gain":1.5}}}})";
  for (int i = 0; i < 200; ++i) {
    const std::string seed = std::to_string(i);
    IPtr<StateStream> stream = owned(new StateStream(
        R"({"params":{"tavisk.timing":0.)" + std::to_string(i % 10) + R"(,"tavisk.seed":)" + seed + "}}"));
    EXPECT_EQ(hosted.component->setState(stream), kResultOk);
    // The pad name changes each round (p37 when i is 37), so every publication carries different
    // content.
    const std::string pads = R"({"p)" + seed + R"(":{"gain":2},"kick":{"pan":0.5}})";
    EXPECT_EQ(hosted.notify("quarn.padOverrides", &pads), kResultOk);
  }
  IPtr<StateStream> final = owned(new StateStream(last));
  EXPECT_EQ(hosted.component->setState(final), kResultOk);
  stop.store(true, std::memory_order_release);
  audio.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_GE(blocks.load(), 64);
  IPtr<StateStream> saved = owned(new StateStream());
  ASSERT_EQ(hosted.component->getState(saved), kResultOk);
  EXPECT_EQ(saved->text, last);
}

}  // namespace
