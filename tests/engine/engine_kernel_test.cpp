// Guards the engine against the real kernel: native and 48 kHz rates, and a note end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/kernel_engine.h"

namespace quarn {
namespace {

struct Note {
  int64_t absoluteFrame;
  uint8_t status;
  uint8_t data1;
  uint8_t data2;
};

TEST(EngineWithKernel, KernelRunsAtTheHostRateUpTo48640HzAndAt48kAbove) {
  struct Case {
    double rate;
    bool converted;
  };
  const Case cases[] = {{44100, false}, {48000, false}, {48640, false}, {48641, true}, {96000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    auto engine = std::make_unique<KernelEngine>();
    ASSERT_TRUE(engine->setup(c.rate, 512));
    EXPECT_NE(engine->instanceToken(), 0u);
    EXPECT_EQ(engine->status().rateConverted, c.converted);
    EXPECT_EQ(engine->status().sampleRate, c.rate);
    EXPECT_EQ(engine->status().rateNumerator, static_cast<uint64_t>(c.rate));
    EXPECT_EQ(engine->status().rateDenominator, 1u);
  }
}

// Seed 1, full timing and velocity randomness: the first note-on draws a delay
// of 0.42703575268387794 x 50 ms and moves velocity 100 to 125. A converted
// instance counts its delay in 48 kHz frames while the host's offsets pass
// unchanged.
TEST(EngineWithKernel, RandomizedNoteLeavesInALaterBlockAtItsDelayedFrame) {
  struct Case {
    double rate;
    int64_t noteOnFrame;
    int64_t noteOffFrame;
  };
  // At 96 kHz the delay spans the same 21 ms, which now outlasts the note: its note-off
  // moves with it.
  const Case cases[] = {
      {48000, 300 + 1025, 2000}, {96000, 300 + 2050, 2000 + 2050}, {44100, 300 + 942, 2000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    auto engine = std::make_unique<KernelEngine>();
    ASSERT_TRUE(engine->setup(c.rate, 512));
    std::vector<Note> notes;
    for (int block = 0; block < 10; ++block) {
      if (block == 0) {
        engine->pushParamNormalized(3, 1.0 / 65535.0, 0);
        engine->pushParamNormalized(2, 1.0, 0);
        engine->pushParamNormalized(1, 1.0, 300);  // in the third chunk, before the note at the same frame
        engine->pushNoteOn(60, static_cast<float>(100.0 / 127.0), 300, 0, 0);
      }
      if (block == 3) {
        engine->pushNoteOff(60, 2000 - 3 * 512, 0, 0);
      }
      engine->processBlock(nullptr, 0, nullptr, 0, 512);
      ASSERT_FALSE(engine->status().blockFailed);
      for (int32_t i = 0; i < engine->midiOutputCount(); ++i) {
        const MidiOutputRecord& record = engine->midiOutputs()[i];
        notes.push_back({block * 512 + record.frame, record.status, record.data1, record.data2});
      }
    }
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].absoluteFrame, c.noteOnFrame);
    EXPECT_EQ(notes[0].status, 0x90);
    EXPECT_EQ(notes[0].data1, 60);
    EXPECT_EQ(notes[0].data2, 125);
    EXPECT_EQ(notes[1].absoluteFrame, c.noteOffFrame);
    EXPECT_EQ(notes[1].status, 0x80);
    EXPECT_EQ(notes[1].data1, 60);
    EXPECT_EQ(notes[1].data2, 0);
  }
}

TEST(EngineWithKernel, NoteTheKernelRefusesIsRecordedAndTheBlockGoesOn) {
  auto engine = std::make_unique<KernelEngine>();
  ASSERT_TRUE(engine->setup(48000, 128));
  engine->pushNoteOn(200, 0.5, 0, 0, 0);  // note number out of range
  engine->pushNoteOn(61, 0.5, 5, 0, 0);
  engine->processBlock(nullptr, 0, nullptr, 0, 128);
  EXPECT_FALSE(engine->status().blockFailed);
  ASSERT_EQ(engine->midiOutputCount(), 1);
  EXPECT_EQ(engine->midiOutputs()[0].frame, 5);
  EXPECT_EQ(engine->midiOutputs()[0].data1, 61);
  EXPECT_EQ(engine->midiOutputs()[0].data2, 64);

  engine->drainRuntimeDiagnostics();
  ASSERT_EQ(engine->diagnosticRing().count, 1u);
  EXPECT_EQ(engine->diagnosticRing().entries[0].code, kDiagnosticCodeRuntimeEventRejected);
}

// A pitch of 4096 to 6143 is the kernel's channel word for a real note: offered as it is,
// 4096 + 9 x 128 + 36 played a kick on channel 10 and 4096 ended note 0 on channel 1.
TEST(EngineWithKernel, PitchesBeyondTheNotesNeverPlay) {
  auto engine = std::make_unique<KernelEngine>();
  ASSERT_TRUE(engine->setup(48000, 128));
  const int32_t pitches[] = {4096, 4096 + 9 * 128 + 36, 6143, 128, -1};
  for (int32_t pitch : pitches) {
    engine->pushNoteOn(pitch, 0.5, 0, 0, 0);
    engine->pushNoteOff(pitch, 1, 0, 0);
  }
  engine->pushNoteOn(61, 0.5, 5, 0, 0);
  engine->processBlock(nullptr, 0, nullptr, 0, 128);
  EXPECT_FALSE(engine->status().blockFailed);
  ASSERT_EQ(engine->midiOutputCount(), 1);
  EXPECT_EQ(engine->midiOutputs()[0].status, 0x90);
  EXPECT_EQ(engine->midiOutputs()[0].data1, 61);
  EXPECT_EQ(engine->status().kernelPending, 0);

  engine->drainRuntimeDiagnostics();
  ASSERT_GE(engine->diagnosticRing().count, 1u);
  EXPECT_EQ(engine->diagnosticRing().entries[0].code, kDiagnosticCodeRuntimeEventRejected);
}

// Events a one-frame block could not take were carried 64 per 128-frame call while the
// kernel's output was not full: 200 delayed notes on one frame reached the kernel over
// three chunks, the last ones 256 frames late.
TEST(EngineWithKernel, CarriedBurstReachesTheKernelAtTheNextFrames) {
  auto engine = std::make_unique<KernelEngine>();
  ASSERT_TRUE(engine->setup(48000, 128));
  engine->setParamValue(1, 1.0);  // full timing: the outputs spread, no call gives back 64
  for (int32_t i = 0; i < 200; ++i) {
    ASSERT_TRUE(engine->pushNoteOn(i % 128, 0.5, 0, 0, static_cast<uint32_t>(i / 128)));
  }
  engine->processBlock(nullptr, 0, nullptr, 0, 1);
  EXPECT_GT(engine->status().carriedEvents, 64);  // more than the next call takes
  engine->processBlock(nullptr, 0, nullptr, 0, 128);
  EXPECT_EQ(engine->status().carriedEvents, 0);
}

}  // namespace
}  // namespace quarn
