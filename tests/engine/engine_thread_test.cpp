// Guards the engine's thread seams: two audio threads at once beside a setting, draining main thread.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "engine/kernel_engine.h"
#include "params/quarn_params.h"

namespace quarn {
namespace {

// Plays a fixed, lane-dependent pattern of parameters and notes through two engines, first one
// after the other and then on two threads. Each lane's outputs are collected with their block
// numbers, and the threaded run must equal the serial one record for record. During it the main
// thread keeps writing wanted values and draining diagnostics, which must neither alter the output
// nor lose or reorder a refusal.
constexpr int kBlocks = 2000;
constexpr int32_t kBlockFrames = 256;
constexpr int kRejectEvery = 100;  // a note the kernel refuses, in every 100th block

// Normalized values the audio threads queue every block; the main thread sets
// the same plain values meanwhile, so output does not depend on timing.
constexpr std::array<double, 4> kNormalized = {1.0, 0.5, 0.7, 1234.0 / 65535.0};

struct Output {
  int block;
  MidiOutputRecord record;

  bool operator==(const Output& other) const {
    return block == other.block && record.frame == other.record.frame &&
           record.status == other.record.status && record.data1 == other.record.data1 &&
           record.data2 == other.record.data2 && record.port == other.record.port;
  }
};

// The pattern depends only on lane and block, so both runs queue identical events. In block 17 the
// first note starts at frame 221 and its note-off wraps to frame 5, ahead of its own note-on.
void queueBlock(KernelEngine& engine, int lane, int block) {
  for (uint32_t i = 0; i < 4; ++i) {
    engine.pushParamNormalized(i, kNormalized[i], (block * 17 + static_cast<int>(i)) % kBlockFrames);
  }
  const int notes = 1 + block % 4;
  for (int k = 0; k < notes; ++k) {
    const int32_t pitch = 36 + (block * 7 + k * 5 + lane * 11) % 48;
    const int32_t frame = (k * 61 + block * 13) % kBlockFrames;
    engine.pushNoteOn(pitch, (k + 1) / 8.0, frame, 0, 0);
    engine.pushNoteOff(pitch, (frame + 40) % kBlockFrames, 0, 0);
  }
  if (block % kRejectEvery == 0) {
    engine.pushNoteOn(200, 0.5, 10, 0, 0);
  }
}

void runLane(KernelEngine& engine, int lane, std::vector<Output>& outputs) {
  for (int block = 0; block < kBlocks; ++block) {
    queueBlock(engine, lane, block);
    engine.processBlock(nullptr, 0, nullptr, 0, kBlockFrames);
    for (int32_t i = 0; i < engine.midiOutputCount(); ++i) {
      outputs.push_back({block, engine.midiOutputs()[i]});
    }
  }
}

void setWantedValues(KernelEngine& engine) {
  for (uint32_t i = 0; i < 4; ++i) {
    engine.setParamValue(i, paramToPlain(QUARN_PARAMS[i], kNormalized[i]));
  }
}

std::array<std::unique_ptr<KernelEngine>, 2> makeEngines() {
  std::array<std::unique_ptr<KernelEngine>, 2> engines = {std::make_unique<KernelEngine>(),
                                                          std::make_unique<KernelEngine>()};
  for (auto& engine : engines) {
    // gtest's ASSERT macros need a void function, so this one uses EXPECT.
    EXPECT_TRUE(engine->setup(48000, kBlockFrames));
    setWantedValues(*engine);
  }
  return engines;
}

TEST(EngineThreads, ParallelEnginesMatchASerialRunWhileTheMainThreadSetsAndDrains) {
  std::array<std::vector<Output>, 2> serial;
  {
    auto engines = makeEngines();
    for (int lane = 0; lane < 2; ++lane) {
      runLane(*engines[lane], lane, serial[lane]);
    }
  }
  ASSERT_FALSE(serial[0].empty());
  // If both lanes sounded alike, output leaking from one engine into the other could go unnoticed.
  ASSERT_FALSE(serial[0] == serial[1]);

  // Fresh engines start from the same state as the serial run did, and their diagnostic sequences
  // start at 1 again.
  auto engines = makeEngines();
  std::array<std::vector<Output>, 2> parallel;
  for (auto& outputs : parallel) {
    outputs.reserve(serial[0].size() + serial[1].size());
  }
  std::atomic<int> running{2};
  std::array<std::thread, 2> threads;
  for (int lane = 0; lane < 2; ++lane) {
    // The lane is captured by value because the loop variable changes while the thread runs.
    threads[lane] = std::thread([&, lane] {
      runLane(*engines[lane], lane, parallel[lane]);
      running.fetch_sub(1);
    });
  }
  while (running.load() > 0) {
    for (auto& engine : engines) {
      setWantedValues(*engine);
      engine->drainRuntimeDiagnostics();
    }
    std::this_thread::yield();
  }
  // Joining comes before the comparison, since the output vectors have no lock of their own.
  for (auto& thread : threads) {
    thread.join();
  }

  for (int lane = 0; lane < 2; ++lane) {
    SCOPED_TRACE(lane);
    EXPECT_TRUE(parallel[lane] == serial[lane]);
    KernelEngine& engine = *engines[lane];
    // Picks up refusals queued after the loop's last drain. Blocks 0, 100 and so on to 1900 give
    // 20 for each engine.
    engine.drainRuntimeDiagnostics();
    const quarn_runtime_diagnostic_ring& ring = engine.diagnosticRing();
    ASSERT_EQ(ring.count, static_cast<uint32_t>(kBlocks / kRejectEvery));
    for (uint32_t i = 0; i < ring.count; ++i) {
      EXPECT_EQ(ring.entries[i].code, kDiagnosticCodeRuntimeEventRejected);
      EXPECT_EQ(ring.entries[i].sequence, i + 1);
    }
    EXPECT_EQ(ring.dropped, 0u);
  }
}

}  // namespace
}  // namespace quarn
