// Guards the output of music that stays inside the kernel's limits (one channel, at most
// 64 events per 128 frames, 48 kHz or below, no note shorter than its delay, no pitch
// played again while it sounds): it must stay byte for byte what the block loop gave
// before chunk cutting, flood accounting, channels and rate mapping were added. The
// digests below were taken from that earlier block loop.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "engine/kernel_engine.h"
#include "params/quarn_params.h"
#include "tests/support/seeded_random.h"

namespace quarn {
namespace {

struct Scenario {
  const char* name;
  double rate;
  int32_t blockFrames;
  double on, timing, velocityRand, seed;
  uint64_t digest;
};

// FNV-1a over every output record with its block number, and the record count.
uint64_t renderDigest(const Scenario& scenario) {
  auto engine = std::make_unique<KernelEngine>();
  EXPECT_TRUE(engine->setup(scenario.rate, scenario.blockFrames));
  engine->setParamValue(0, scenario.on);
  engine->setParamValue(1, scenario.timing);
  engine->setParamValue(2, scenario.velocityRand);
  engine->setParamValue(3, scenario.seed);

  constexpr int64_t kTotalFrames = 48000 * 20;
  constexpr int64_t kLongestDelay = 2500;  // 50 ms at 48 kHz, and a little more
  test::SeededRandom random(static_cast<uint64_t>(scenario.rate) * 7919 + scenario.blockFrames);
  int64_t noteEnds[128];
  for (int64_t& end : noteEnds) {
    end = -1;
  }
  // Note-ons arrive one every 40 frames on average; each is longer than its delay.
  int64_t nextOn = 0;
  uint64_t hash = 1469598103934665603ull;
  auto mix = [&hash](uint64_t value) {
    for (int i = 0; i < 8; ++i) {
      hash ^= (value >> (8 * i)) & 0xFF;
      hash *= 1099511628211ull;
    }
  };
  uint64_t records = 0;
  for (int64_t start = 0, block = 0; start < kTotalFrames; start += scenario.blockFrames, ++block) {
    const int64_t end = start + scenario.blockFrames;
    // Note-offs of this block, then note-ons; the queue sorts them stably by frame.
    for (int pitch = 0; pitch < 128; ++pitch) {
      if (noteEnds[pitch] >= start && noteEnds[pitch] < end) {
        engine->pushNoteOff(pitch, static_cast<int32_t>(noteEnds[pitch] - start), 0, 0);
      }
    }
    while (nextOn < end) {
      const auto pitch = static_cast<int32_t>(random.below(128));
      if (noteEnds[pitch] < nextOn) {
        engine->pushNoteOn(pitch, 0.05 + 0.9 * random.unit(), static_cast<int32_t>(nextOn - start), 0, 0);
        noteEnds[pitch] = nextOn + kLongestDelay + random.below(6000);
        if (noteEnds[pitch] < end) {
          engine->pushNoteOff(pitch, static_cast<int32_t>(noteEnds[pitch] - start), 0, 0);
        }
      }
      nextOn += 1 + random.below(80);
    }
    engine->processBlock(nullptr, 0, nullptr, 0, scenario.blockFrames);
    for (int32_t i = 0; i < engine->midiOutputCount(); ++i) {
      const MidiOutputRecord& record = engine->midiOutputs()[i];
      mix(static_cast<uint64_t>(block));
      mix(static_cast<uint64_t>(record.frame));
      mix(record.status | (record.data1 << 8) | (record.data2 << 16));
      ++records;
    }
  }
  mix(records);
  return hash;
}

TEST(EngineIdentity, MusicInsideTheKernelsLimitsLeavesAsBefore) {
  const Scenario scenarios[] = {
      {"48 kHz, 128-frame blocks", 48000, 128, 1, 0.8, 0.6, 4242, 0xb4528a2b68bcdb19ull},
      {"48 kHz, 32-frame blocks", 48000, 32, 1, 1.0, 1.0, 7, 0x06ef8ab4aba66121ull},
      {"44.1 kHz, 333-frame blocks", 44100, 333, 1, 0.5, 0.3, 65535, 0xb262d045ff65da8bull},
      {"44.1 kHz, 512-frame blocks, effect off", 44100, 512, 0, 1.0, 1.0, 1, 0xdd8640c55125e14bull},
  };
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    const uint64_t digest = renderDigest(scenario);
    EXPECT_EQ(digest, scenario.digest);
  }
}

}  // namespace
}  // namespace quarn
