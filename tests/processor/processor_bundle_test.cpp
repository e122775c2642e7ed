// Guards the processor in the built bundle: setup refusals, their report, latency, live MIDI blocks.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "params/quarn_params.h"
#include "tests/processor/support/bundle_fixture.h"
#include "tests/processor/support/bundle_host.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using quarn::test::Block;
using quarn::test::HostedProcessor;
using quarn::test::noteOff;
using quarn::test::noteOn;
using quarn::test::ReceivedMessage;

constexpr ParamID kTiming = quarn::kParamTiming;
constexpr ParamID kVelocityRand = quarn::kParamVelocityRand;
constexpr ParamID kSeed = quarn::kParamSeed;
// MIDI velocity 100 as the normalized float that events carry. velocity127() turns it back into
// exactly 100, so a note whose velocity was left alone can be compared as an integer.
constexpr float kVelocity100 = 100.f / 127;

// Rounds to the nearest step, as truncation would be one too low for many values: 0.8 * 127 is
// 101.6, which gives 102.
int velocity127(const Event& event) {
  return static_cast<int>(std::lround(event.noteOn.velocity * 127));
}

class BundleProcessor : public quarn::test::BundleFixture {
 protected:
  // Processes one block with whatever was queued in `block`, takes the output events, then clears
  // `block` so that nothing queued here is sent again by the next call. A test that calls
  // process() itself has to do this clearing too.
  std::vector<Event> run(int32 frames) {
    ProcessData data = block.data(frames);
    EXPECT_EQ(hosted->processor->process(data), kResultOk);
    std::vector<Event> out = block.outputs();
    block.clear();
    return out;
  }

  Block block;
};

TEST_F(BundleProcessor, RefusedSetupAnswersFalseAndReportsAtOnce) {
  struct Case {
    const char* name;
    double rate;
    int32 maxBlock;
  };
  // Each case spoils one field and keeps the other acceptable, so the refusal can only come from
  // that field. 16385 and 4000001 lie one above their limits.
  const Case cases[] = {
      {"block above 16384", 44100, 16385}, {"block of 0", 44100, 0},
      {"negative block", 44100, -1},       {"rate 0", 0, 512},
      {"rate above 4 MHz", 4000001, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hosted->recorder->clear();
    ProcessSetup setup{kRealtime, kSample32, c.maxBlock, c.rate};
    EXPECT_EQ(hosted->processor->setupProcessing(setup), kResultFalse);

    const std::vector<ReceivedMessage> reports = hosted->recorder->withId("quarn.runtimeDiagnostics");
    ASSERT_EQ(reports.size(), 1u);
    const std::string& report = reports[0].payload;
    // rfind() with position 0 tries only the start of the text, so this is a "starts with" check.
    EXPECT_EQ(report.rfind(R"({"format":"quarn-runtime-health/v1")", 0), 0u) << report;
    EXPECT_NE(report.find(R"("lifecycle":"failed")"), std::string::npos) << report;
    EXPECT_NE(report.find(R"("code":"runtime.invalid-configuration")"), std::string::npos) << report;
    EXPECT_NE(report.find(R"("moduleId":"com.quarnmusic.tavisk","version":"0.1.0")"), std::string::npos);
    // Host facts go out only for an accepted setup.
    EXPECT_TRUE(hosted->recorder->withId("quarn.diag.hostFacts").empty());
  }
  // The processor stays usable.
  EXPECT_TRUE(hosted->activate(44100, 512));
}

TEST_F(BundleProcessor, LatencyIsZeroAtANativeRateAndAtAConvertedOne) {
  ASSERT_TRUE(hosted->activate(44100, 512));
  EXPECT_EQ(hosted->processor->getLatencySamples(), 0u);
  ASSERT_EQ(hosted->component->setActive(false), kResultOk);
  // The component was switched off directly, so the helper's own flag has to be brought in line
  // before the next activate().
  hosted->active = false;

  ASSERT_TRUE(hosted->activate(96000, 512));
  EXPECT_EQ(hosted->processor->getLatencySamples(), 0u);
}

TEST_F(BundleProcessor, NoteOnAtVelocityZeroLeavesAsNoteOff) {
  ASSERT_TRUE(hosted->activate(44100, 512));
  block.addEvent(noteOn(0, 60, 0.8f));
  block.addEvent(noteOn(10, 60, 0.f));
  const std::vector<Event> out = run(64);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].type, Event::kNoteOnEvent);
  EXPECT_EQ(out[0].sampleOffset, 0);
  EXPECT_EQ(velocity127(out[0]), 102);
  EXPECT_EQ(out[1].type, Event::kNoteOffEvent);
  EXPECT_EQ(out[1].sampleOffset, 10);
  EXPECT_EQ(out[1].noteOff.pitch, 60);
}

TEST_F(BundleProcessor, EveryPointOfAQueueTakesEffectAtItsOffset) {
  ASSERT_TRUE(hosted->activate(44100, 512));
  // Velocity randomization on only between frames 32 and 64.
  block.addPoint(kVelocityRand, 0, 0.0);
  block.addPoint(kVelocityRand, 32, 1.0);
  block.addPoint(kVelocityRand, 64, 0.0);
  // One note falls in each span: 16 before the first change, 40 while randomization is on, 80
  // after it is off again. Using only the first or last point for the whole block would leave the
  // note at 40 unchanged.
  for (const int32 offset : {16, 40, 80}) {
    block.addEvent(noteOn(offset, 60, kVelocity100));
    block.addEvent(noteOff(offset + 1, 60));
  }
  std::vector<Event> ons;
  for (const Event& e : run(128)) {
    if (e.type == Event::kNoteOnEvent) {
      ons.push_back(e);
    }
  }
  ASSERT_EQ(ons.size(), 3u);
  EXPECT_EQ(ons[0].sampleOffset, 16);
  EXPECT_EQ(velocity127(ons[0]), 100);
  EXPECT_EQ(ons[1].sampleOffset, 40);
  EXPECT_NE(velocity127(ons[1]), 100);
  EXPECT_EQ(ons[2].sampleOffset, 80);
  EXPECT_EQ(velocity127(ons[2]), 100);
}

TEST_F(BundleProcessor, NoteDelayedPastTheBlockLeavesInALaterBlock) {
  constexpr int32 kBlock = 64;
  ASSERT_TRUE(hosted->activate(44100, kBlock));
  block.addPoint(kTiming, 0, 1.0);
  block.addPoint(kSeed, 0, 0.5);
  // Offset 60 leaves four frames in the block, so a delay of four frames or more moves the note
  // into a later one.
  block.addEvent(noteOn(60, 72, kVelocity100));
  EXPECT_TRUE(run(kBlock).empty());

  // At most 50 ms of delay: 2205 frames at 44.1 kHz.
  int64_t noteOnFrame = -1;
  int noteOns = 0;
  // 2205 / 64 is 34, so this runs blocks 1 to 36, up to frame 2367. The latest frame allowed is 60
  // + 2205 = 2265, so a note that is still missing afterwards is lost, not late.
  for (int index = 1; index <= 2205 / kBlock + 2; ++index) {
    for (const Event& e : run(kBlock)) {
      ASSERT_EQ(e.type, Event::kNoteOnEvent);
      ASSERT_GE(e.sampleOffset, 0);
      ASSERT_LT(e.sampleOffset, kBlock);
      EXPECT_EQ(e.noteOn.pitch, 72);
      // The block with the input was number 0, so an event in block 3 at offset 5 is at frame 3 *
      // 64 + 5 = 197.
      noteOnFrame = int64_t{index} * kBlock + e.sampleOffset;
      ++noteOns;
    }
  }
  EXPECT_EQ(noteOns, 1);
  EXPECT_GT(noteOnFrame, 60);
  EXPECT_LE(noteOnFrame, 60 + 2205);
}

TEST_F(BundleProcessor, EmptyBlockStillAppliesItsParameters) {
  ASSERT_TRUE(hosted->activate(44100, 512));
  block.addEvent(noteOn(0, 60, kVelocity100));
  std::vector<Event> out = run(32);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(velocity127(out[0]), 100);

  block.addPoint(kVelocityRand, 0, 1.0);
  // A host may call process() with no frames just to pass parameter changes. The next block
  // carries no point of its own, so its changed velocity can only come from this call.
  EXPECT_TRUE(run(0).empty());

  block.addEvent(noteOn(0, 62, kVelocity100));
  out = run(32);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NE(velocity127(out[0]), 100);
}

TEST_F(BundleProcessor, MissingOutputListDropsTheOutput) {
  ASSERT_TRUE(hosted->activate(44100, 512));
  block.addEvent(noteOn(0, 60, kVelocity100));
  // run() always passes an output list, so this block is processed by hand and cleared by hand.
  ProcessData data = block.data(32);
  data.outputEvents = nullptr;
  EXPECT_EQ(hosted->processor->process(data), kResultOk);
  block.clear();

  // Dropped, not held back for the next block.
  EXPECT_TRUE(run(32).empty());
  // A fresh note in a block with an output list shows that the processor still sends events.
  block.addEvent(noteOn(0, 61, kVelocity100));
  EXPECT_EQ(run(32).size(), 1u);
}

}  // namespace
