// Guards one processor whose blocks come from changing audio threads, as a host's thread pool runs it.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "params/quarn_params.h"
#include "tests/processor/support/bundle_host.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using quarn::test::Block;
using quarn::test::HostedProcessor;
using quarn::test::noteOff;
using quarn::test::noteOn;

constexpr ParamID kTiming = quarn::kParamTiming;
constexpr ParamID kVelocityRand = quarn::kParamVelocityRand;
constexpr ParamID kSeed = quarn::kParamSeed;
constexpr int32 kBlock = 128;
constexpr int kBlocks = 120;
// A note starts every fourth block up to block 56 and ends 20 blocks later: past the longest delay
// (50 ms, under 19 blocks), so that every note-on is out well before the run ends.
constexpr int kNoteEvery = 4;
constexpr int kLastNoteBlock = 56;
constexpr int kNoteBlocks = 20;
constexpr int kNotes = kLastNoteBlock / kNoteEvery + 1;

int16 pitchOf(int noteBlock) {
  return static_cast<int16>(40 + noteBlock / kNoteEvery);
}

// The frame of the note-on sent for that pitch, counted from the start of the run.
int64_t inputFrame(int16 pitch) {
  const int noteBlock = (pitch - 40) * kNoteEvery;
  return int64_t{noteBlock} * kBlock + noteBlock;
}

// One output event at its frame from the start of the run.
using Sent = std::tuple<int64_t, uint16, int16, float>;

// Plays the same notes block by block, with timing and velocity randomness at full scale. Each block
// runs on a thread of its own when `hop` is set, as when a host's pool hands a track to whichever
// thread is free, and on the calling thread otherwise.
std::vector<Sent> play(HostedProcessor& hosted, bool hop) {
  Block block;
  std::vector<Sent> sent;
  for (int index = 0; index < kBlocks; ++index) {
    if (index == 0) {
      block.addPoint(kTiming, 0, 1.0);
      block.addPoint(kVelocityRand, 0, 1.0);
      block.addPoint(kSeed, 0, 0.5);
    }
    if (index % kNoteEvery == 0 && index <= kLastNoteBlock) {
      block.addEvent(noteOn(index, pitchOf(index), 0.75f));
    }
    const int started = index - kNoteBlocks;
    if (started >= 0 && started % kNoteEvery == 0 && started <= kLastNoteBlock) {
      block.addEvent(noteOff(kBlock - 1, pitchOf(started)));
    }
    tresult result = kResultFalse;
    const auto runBlock = [&] {
      ProcessData data = block.data(kBlock);
      result = hosted.processor->process(data);
    };
    if (hop) {
      std::thread(runBlock).join();
    } else {
      runBlock();
    }
    EXPECT_EQ(result, kResultOk) << "block " << index;
    for (const Event& e : block.outputs()) {
      const int64_t frame = int64_t{index} * kBlock + e.sampleOffset;
      if (e.type == Event::kNoteOnEvent) {
        sent.emplace_back(frame, e.type, e.noteOn.pitch, e.noteOn.velocity);
      } else if (e.type == Event::kNoteOffEvent) {
        sent.emplace_back(frame, e.type, e.noteOff.pitch, e.noteOff.velocity);
      }
    }
    block.clear();
  }
  return sent;
}

TEST(BundleThreads, BlocksFromChangingThreadsSendWhatOneThreadSends) {
  std::string error;
  std::unique_ptr<quarn::hosting::Module> module = quarn::test::loadBundle(error);
  ASSERT_TRUE(module) << error;
  HostedProcessor steady;
  HostedProcessor hopping;
  ASSERT_TRUE(steady.create(*module));
  ASSERT_TRUE(hopping.create(*module));
  ASSERT_TRUE(steady.activate(48000, kBlock));
  ASSERT_TRUE(hopping.activate(48000, kBlock));

  const std::vector<Sent> expected = play(steady, false);
  // Every note came out, and the randomizer delayed some: the run went through the kernel.
  ASSERT_EQ(expected.size(), 2u * kNotes);
  int delayed = 0;
  for (const auto& [frame, type, pitch, velocity] : expected) {
    delayed += type == Event::kNoteOnEvent && frame > inputFrame(pitch);
  }
  EXPECT_GT(delayed, 0);

  EXPECT_EQ(play(hopping, true), expected);
}

}  // namespace
