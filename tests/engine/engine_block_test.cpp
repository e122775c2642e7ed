// Guards the block loop: event order, chunking, republishing, output conversion and refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/kernel_engine.h"
#include "kernel/kernel_abi.h"
#include "params/quarn_params.h"
#include "tests/engine/fake_kernel.h"

namespace quarn {
namespace {

using test::fakeKernel;
using test::FakeOutput;
using test::KernelCall;
using test::KernelOp;

// The kernel's event kinds, as pushed and as read back.
constexpr uint32_t kParameter = kernel_abi::EVENT_PARAMETER;
constexpr uint32_t kNoteOn = kernel_abi::EVENT_NOTE_ON;
constexpr uint32_t kNoteOff = kernel_abi::EVENT_NOTE_OFF;
constexpr uint32_t kControlChange = kernel_abi::EVENT_CONTROL_CHANGE;

// The data word a note travels with: its channel and its note.
constexpr uint32_t word(uint32_t pitch, uint32_t channel = 0) {
  // Pitch 60 on channel 1 gives kNoteChannelWord + kNotesPerChannel + 60, so each channel has its
  // own run of note words.
  return kernel_abi::kNoteChannelWord + channel * kernel_abi::kNotesPerChannel + pitch;
}

// Gives each test an engine already set up for 48000 Hz and blocks of up to 512 frames. The calls
// recorded during setup are dropped, so what a test reads back comes from its own blocks.
class EngineBlock : public ::testing::Test {
 protected:
  void SetUp() override {
    fakeKernel().reset();
    engine = std::make_unique<KernelEngine>();
    ASSERT_TRUE(engine->setup(48000, 512));
    fakeKernel().calls.clear();
  }

  // Passes no input or output channels, the form in which this engine accepts a block; asking for
  // outputs gets it refused.
  void run(int32_t frames) { engine->processBlock(nullptr, 0, nullptr, 0, frames); }

  // The engine's push_event and process calls, in order.
  static std::vector<KernelCall> blockCalls() {
    // Pushes and process calls stay in one list because their relative order shows which chunk an
    // event was delivered to.
    std::vector<KernelCall> calls;
    for (const KernelCall& call : fakeKernel().calls) {
      if (call.op == KernelOp::kPushEvent || call.op == KernelOp::kProcess) {
        calls.push_back(call);
      }
    }
    return calls;
  }

  // Values are compared exactly, not within a tolerance: they are expected to reach the kernel
  // unchanged.
  static void expectPush(const KernelCall& call, uint32_t kind, uint32_t frame, uint32_t data, double value) {
    EXPECT_EQ(call.op, KernelOp::kPushEvent);
    EXPECT_EQ(call.kind, kind);
    EXPECT_EQ(call.frame, frame);
    EXPECT_EQ(call.data, data);
    EXPECT_EQ(call.value, value);
  }

  static void expectProcess(const KernelCall& call, uint32_t frames) {
    EXPECT_EQ(call.op, KernelOp::kProcess);
    EXPECT_EQ(call.frame, frames);
  }

  std::unique_ptr<KernelEngine> engine;
};

// The note at frame 0 was pushed second but goes first. The two events at frame 5 keep the order
// in which they were pushed, which a sort that is not stable could swap.
TEST_F(EngineBlock, EventsReachTheKernelSortedByFrameKeepingQueueOrder) {
  engine->pushNoteOn(60, 0.5, 5, 0, 0);
  engine->pushNoteOn(61, 0.25, 0, 0, 0);
  engine->pushNoteOff(62, 5, 0, 0);
  run(64);
  auto calls = blockCalls();
  ASSERT_EQ(calls.size(), 4u);
  expectPush(calls[0], kNoteOn, 0, word(61), 0.25);
  expectPush(calls[1], kNoteOn, 5, word(60), 0.5);
  expectPush(calls[2], kNoteOff, 5, word(62), 0.0);
  expectProcess(calls[3], 64);
  EXPECT_EQ(engine->queuedEventCount(), 0);
}

TEST_F(EngineBlock, LongBlocksRunIn128FrameChunksWithChunkRelativeFrames) {
  // 300 frames run as 128 + 128 + 44. Frame 260 falls in the third chunk, which starts at 256, so
  // the kernel sees frame 4; channel 17 wraps to 1.
  engine->pushNoteOn(60, 0.5, 260, 0, 17);
  engine->pushNoteOn(61, 0.5, 400, 0, 0);  // beyond the block: never delivered
  engine->pushNoteOn(62, 0.5, -1, 0, 0);   // before the block: never delivered
  run(300);
  auto calls = blockCalls();
  ASSERT_EQ(calls.size(), 4u);
  expectProcess(calls[0], 128);
  expectProcess(calls[1], 128);
  expectPush(calls[2], kNoteOn, 4, word(60, 17 % 16), 0.5);
  expectProcess(calls[3], 44);

  // A second block shows that the outlying notes were discarded, not held back: had frame 400 been
  // carried over, it would arrive here at frame 100.
  fakeKernel().calls.clear();
  run(300);
  EXPECT_TRUE(fakeKernel().callsOf(KernelOp::kPushEvent).empty());
}

// Two sources want to set the same parameter at frame 0: the dirty value 0.75 and the queued 0.25.
// Only the queued one may go out, since sending both would give the kernel a value that is
// replaced on the same frame.
TEST_F(EngineBlock, FrameZeroParameterIsSentOnceFromItsOwnEvent) {
  engine->setParamValue(1, 0.75);  // dirty, and different from what the kernel holds
  engine->pushParamNormalized(1, 0.25, 0);
  run(64);
  auto pushes = fakeKernel().callsOf(KernelOp::kPushEvent);
  ASSERT_EQ(pushes.size(), 1u);
  expectPush(pushes[0], kParameter, 0, kParamTiming, 0.25);
  EXPECT_EQ(engine->paramValue(1), 0.25);
  EXPECT_EQ(engine->status().publishedValues[1], 0.25);
}

// Parameter 0 is set to the value the kernel already has, so nothing is sent for it, while
// parameter 2 differs and goes out at frame 0. The second block has no new change and must stay
// silent.
TEST_F(EngineBlock, OnlyWantedValuesThatDifferAreRepublishedAndOnlyWhenDirty) {
  engine->setParamValue(0, 1.0);  // what the kernel already holds
  engine->setParamValue(2, 0.3);
  run(64);
  auto pushes = fakeKernel().callsOf(KernelOp::kPushEvent);
  ASSERT_EQ(pushes.size(), 1u);
  expectPush(pushes[0], kParameter, 0, kParamVelocityRand, 0.3);

  fakeKernel().calls.clear();
  run(64);
  EXPECT_TRUE(fakeKernel().callsOf(KernelOp::kPushEvent).empty());
}

TEST_F(EngineBlock, RefusedParameterIsOfferedAgainAtTheNextChunk) {
  int parameterPushes = 0;
  // The counter moves only for calls of kind 1, because && stops before it otherwise. The first
  // two such pushes get status 3, a refusal, and later ones are accepted.
  fakeKernel().pushStatus = [&](const KernelCall& call) {
    return call.kind == 1 && parameterPushes++ < 2 ? 3.0 : 0.0;
  };
  engine->pushParamNormalized(1, 0.25, 0);
  engine->pushParamNormalized(2, 0.5, 10);
  run(300);
  auto calls = blockCalls();
  // Two refused pushes, two resent ones and three process calls make 7. The value first meant for
  // frame 10 is resent at frame 0 of the second chunk, because the wanted value is republished and
  // not the old event.
  ASSERT_EQ(calls.size(), 7u);
  expectPush(calls[0], kParameter, 0, kParamTiming, 0.25);        // refused
  expectPush(calls[1], kParameter, 10, kParamVelocityRand, 0.5);  // refused
  expectProcess(calls[2], 128);
  expectPush(calls[3], kParameter, 0, kParamTiming, 0.25);  // resent although it was queued at frame 0
  expectPush(calls[4], kParameter, 0, kParamVelocityRand, 0.5);
  expectProcess(calls[5], 128);
  expectProcess(calls[6], 44);
  EXPECT_EQ(engine->status().publishedValues[1], 0.25);
  EXPECT_EQ(engine->status().publishedValues[2], 0.5);
  EXPECT_EQ(engine->status().realtimeWaiting, 0u);
}

TEST_F(EngineBlock, ZeroFrameBlockOutputsNothingAndDefersItsParameters) {
  // This first block leaves one output record, so the count of 0 after the empty block shows that
  // old output is cleared and not merely that none was added.
  fakeKernel().outputs = {{kNoteOn, 3, 60, 0.5}};
  run(64);
  ASSERT_EQ(engine->midiOutputCount(), 1);

  engine->pushParamNormalized(1, 0.9, 5);
  engine->pushParamNormalized(1, 0.4, 2);  // earlier frame: the frame-5 value wins
  fakeKernel().calls.clear();
  run(0);
  // With no frames to run the kernel is not called at all. The queued changes still update the
  // wanted value, which is why it can be sent at frame 0 of the next block that has frames.
  EXPECT_TRUE(fakeKernel().calls.empty());
  EXPECT_EQ(engine->midiOutputCount(), 0);
  EXPECT_EQ(engine->queuedEventCount(), 0);
  EXPECT_EQ(engine->paramValue(1), 0.9);

  run(64);
  auto pushes = fakeKernel().callsOf(KernelOp::kPushEvent);
  ASSERT_EQ(pushes.size(), 1u);
  expectPush(pushes[0], kParameter, 0, kParamTiming, 0.9);
}

TEST_F(EngineBlock, KernelOutputsBecomeMidiRecordsInsideTheirChunk) {
  struct Case {
    const char* name;
    FakeOutput output;
    bool recorded;
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
    int32_t firstFrame;   // in the 128-frame chunk at 0
    int32_t secondFrame;  // in the 72-frame chunk at 128
  };
  const double nan = std::nan("");
  // Velocity is scaled by 127 and rounded: 0.5 gives 63.5 and so 64. From 2.0 a second range
  // begins in which 2.5 gives the same 64 as 0.5. Negative and NaN velocities become 0, notes are
  // held to 0..127, and a frame outside its chunk moves to the nearest frame inside it.
  const Case cases[] = {
      {"note-on full velocity", {kNoteOn, 10, 60, 1.0}, true, 0x90, 60, 127, 10, 138},
      {"note-on second range 2.0", {kNoteOn, 10, 60, 2.0}, true, 0x90, 60, 0, 10, 138},
      {"note-on second range 2.5", {kNoteOn, 10, 60, 2.5}, true, 0x90, 60, 64, 10, 138},
      {"note-on half rounds away", {kNoteOn, 10, 60, 0.5}, true, 0x90, 60, 64, 10, 138},
      {"note-on negative velocity", {kNoteOn, 10, 60, -0.2}, true, 0x90, 60, 0, 10, 138},
      {"note-on NaN velocity", {kNoteOn, 10, 60, nan}, true, 0x90, 60, 0, 10, 138},
      {"note-off drops velocity", {kNoteOff, 10, 61, 0.7}, true, 0x80, 61, 0, 10, 138},
      {"control change", {kControlChange, 10, 7, 0.5}, true, 0xB0, 7, 64, 10, 138},
      {"note above 127", {kNoteOn, 10, 200, 1.0}, true, 0x90, 127, 127, 10, 138},
      {"negative note", {kNoteOff, 10, -5, 0}, true, 0x80, 0, 0, 10, 138},
      {"fractional note truncates", {kNoteOff, 10, 60.9, 0}, true, 0x80, 60, 0, 10, 138},
      {"negative frame", {kNoteOn, -3, 60, 1.0}, true, 0x90, 60, 127, 0, 128},
      {"frame past the chunk", {kNoteOn, 500, 60, 1.0}, true, 0x90, 60, 127, 127, 199},
      {"frame inside only the first chunk", {kNoteOn, 100, 60, 1.0}, true, 0x90, 60, 127, 100, 199},
      {"unknown kind", {5, 10, 60, 1.0}, false, 0, 0, 0, 0, 0},
      {"kind 0", {0, 10, 60, 1.0}, false, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake kernel returns this output for each process call, so one block of 200 frames, run
    // as 128 + 72, gives two records. Chunk frame 10 becomes block frames 10 and 138. Chunk frame
    // 100 stays 100 at first, but in the second chunk it is held to 71 and becomes 199.
    fakeKernel().outputs = {c.output};
    run(200);
    // Kinds that have no MIDI counterpart are dropped without a record.
    if (!c.recorded) {
      EXPECT_EQ(engine->midiOutputCount(), 0);
      continue;
    }
    ASSERT_EQ(engine->midiOutputCount(), 2);
    const int32_t frames[2] = {c.firstFrame, c.secondFrame};
    for (int i = 0; i < 2; ++i) {
      const MidiOutputRecord& record = engine->midiOutputs()[i];
      EXPECT_EQ(record.frame, frames[i]);
      EXPECT_EQ(record.status, c.status);
      EXPECT_EQ(record.data1, c.data1);
      EXPECT_EQ(record.data2, c.data2);
      EXPECT_EQ(record.port, 0);
    }
  }
}

TEST_F(EngineBlock, OutputStopsAt2048RecordsPerBlock) {
  // The fixture announced blocks of at most 512 frames, so the longer block would be refused
  // without a new setup.
  ASSERT_TRUE(engine->setup(48000, 16384));
  fakeKernel().outputs.assign(64, FakeOutput{kNoteOn, 0, 60, 1.0});
  run(16384);
  // At 64 outputs a call the limit is reached after 32 calls. The first covers 128 frames and the
  // others one frame each, so the last record comes from the call that starts at 128 + 30.
  EXPECT_EQ(engine->midiOutputCount(), 2048);
  // Every call gives back a full output, so every call after the first is one frame long.
  EXPECT_EQ(engine->midiOutputs()[2047].frame, 128 + 30);
}

TEST_F(EngineBlock, QueueHolds2048EventsAndEmptiesWithEveryBlock) {
  for (int i = 0; i < 2048; ++i) {
    ASSERT_TRUE(engine->pushNoteOn(60, 0.5, i % 512, 0, 0)) << i;
  }
  // The limit is shared by the three kinds of event, and a refused push leaves the count
  // unchanged.
  EXPECT_FALSE(engine->pushNoteOn(60, 0.5, 0, 0, 0));
  EXPECT_FALSE(engine->pushNoteOff(60, 0, 0, 0));
  EXPECT_FALSE(engine->pushParamNormalized(1, 0.5, 0));
  EXPECT_EQ(engine->queuedEventCount(), 2048);
  run(512);
  EXPECT_EQ(engine->queuedEventCount(), 0);
  EXPECT_TRUE(engine->pushNoteOn(60, 0.5, 0, 0, 0));
}

// Parameter 0 acts as a switch that turns on at 0.5. Parameter 3 spans 0 to 65535 and rounds, so
// 0.5 gives 32767.5 and then 32768. Parameter 1 is held to 0..1 and takes NaN as 0. Index 4 is
// past the last parameter and is refused.
TEST_F(EngineBlock, PlainValuesOfQueuedParameterChanges) {
  struct Case {
    uint32_t index;
    double normalized;
    double plain;
  };
  const Case cases[] = {
      {0, 0.49, 0}, {0, 0.5, 1},  {3, 0.5, 32768}, {3, 1.0, 65535},
      {1, 1.5, 1},  {1, -0.5, 0}, {2, 0.3, 0.3},   {1, std::nan(""), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "index " << c.index << " normalized " << c.normalized);
    ASSERT_TRUE(engine->pushParamNormalized(c.index, c.normalized, 7));
    // No block runs between the cases, so the queue keeps growing and the newest event is the last
    // one.
    const QueuedEvent& event = engine->queuedEvents()[engine->queuedEventCount() - 1];
    EXPECT_EQ(event.kind, kQueuedParameter);
    EXPECT_EQ(event.frame, 7);
    EXPECT_EQ(event.index, c.index);
    EXPECT_EQ(event.value, c.plain);
  }
  EXPECT_FALSE(engine->pushParamNormalized(4, 0.5, 0));
}

TEST_F(EngineBlock, FailedChunkLosesOnlyItsOwnOutput) {
  // The chunks start at 0, 128 and 256, and the second one fails. Its output is lost, but the loop
  // carries on, which leaves records at frames 0 and 256.
  fakeKernel().processStatuses = {0, 2, 0};
  fakeKernel().outputs = {{kNoteOn, 0, 60, 1.0}};
  run(300);
  EXPECT_EQ(fakeKernel().callsOf(KernelOp::kProcess).size(), 3u);
  EXPECT_TRUE(engine->status().blockFailed);
  EXPECT_TRUE(engine->status().outputSilent);
  ASSERT_EQ(engine->midiOutputCount(), 2);
  EXPECT_EQ(engine->midiOutputs()[0].frame, 0);
  EXPECT_EQ(engine->midiOutputs()[1].frame, 256);

  // The failure reaches the diagnostic ring only through this drain, so the ring must be read
  // after it.
  engine->drainRuntimeDiagnostics();
  ASSERT_EQ(engine->diagnosticRing().count, 1u);
  const quarn_runtime_diagnostic& d = engine->diagnosticRing().entries[0];
  EXPECT_EQ(d.code, kDiagnosticCodeRuntimeProcessFailed);
  EXPECT_EQ(d.severity, kDiagnosticSeverityError);
  EXPECT_EQ(d.phase, kDiagnosticPhaseProcess);

  // The failed flag describes the latest block only, and a good block clears it.
  run(64);
  EXPECT_FALSE(engine->status().blockFailed);
}

TEST_F(EngineBlock, RefusedBlocksEmptyTheQueueAndCallNoKernel) {
  struct Case {
    const char* name;
    bool configured;   // setup succeeded before the refusal
    bool rejectAfter;  // a later setup was rejected
    int32_t frames;
    uint8_t severity;
  };
  const Case cases[] = {
      {"never configured", false, false, 64, kDiagnosticSeverityFatal},
      {"rejected setup", true, true, 64, kDiagnosticSeverityFatal},
      {"longer than the announced maximum", true, false, 513, kDiagnosticSeverityError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakeKernel().reset();
    auto subject = std::make_unique<KernelEngine>();
    // A good block runs first and leaves one output record, so the later count of 0 proves that a
    // refused block also clears earlier output.
    if (c.configured) {
      ASSERT_TRUE(subject->setup(48000, 512));
      fakeKernel().outputs = {{kNoteOn, 0, 60, 1.0}};
      subject->processBlock(nullptr, 0, nullptr, 0, 64);
      ASSERT_EQ(subject->midiOutputCount(), 1);
    }
    if (c.rejectAfter) {
      // Captured so that nothing the refused setup writes to stderr ends up in the test log.
      testing::internal::CaptureStderr();
      ASSERT_FALSE(subject->setup(0, 512));
      testing::internal::GetCapturedStderr();
    }
    fakeKernel().calls.clear();
    subject->pushNoteOn(60, 0.5, 0, 0, 0);
    subject->processBlock(nullptr, 0, nullptr, 0, c.frames);
    EXPECT_TRUE(fakeKernel().calls.empty());
    EXPECT_EQ(subject->queuedEventCount(), 0);
    EXPECT_EQ(subject->midiOutputCount(), 0);
    EXPECT_TRUE(subject->status().blockFailed);
    EXPECT_TRUE(subject->status().outputSilent);

    // Taken before the drain because the ring may already hold records, for example from the
    // rejected setup; the block's own record is then found at this index.
    const uint32_t before = subject->diagnosticRing().count;
    subject->drainRuntimeDiagnostics();
    ASSERT_EQ(subject->diagnosticRing().count, before + 1);
    const quarn_runtime_diagnostic& d = subject->diagnosticRing().entries[before];
    EXPECT_EQ(d.code, kDiagnosticCodeRuntimeProcessFailed);
    EXPECT_EQ(d.severity, c.severity);
    EXPECT_EQ(d.phase, kDiagnosticPhaseProcess);
  }
}

// The only test of this binary that asks for output channels: the warning is
// written once per process.
TEST_F(EngineBlock, RequestedOutputChannelsAreZeroedRefusedAndWarnedOnceOffTheAudioThread) {
  float left[4] = {1, 1, 1, 1};
  float right[4] = {kNoteOn, 2, 2, 2};
  // The null entry in the middle checks that a missing channel is skipped while the channels on
  // both sides of it are still zeroed.
  float* outputs[3] = {left, nullptr, right};

  // Not ready: outputs are zeroed, but the output-channel check is never reached.
  auto unconfigured = std::make_unique<KernelEngine>();
  testing::internal::CaptureStderr();
  unconfigured->processBlock(nullptr, 0, outputs, 3, 4);
  unconfigured->drainRuntimeDiagnostics();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  for (float sample : left) {
    EXPECT_EQ(sample, 0.0f);
  }

  // The unconfigured engine has already zeroed this buffer, so it is refilled to make the next
  // check meaningful.
  std::fill(std::begin(left), std::end(left), 1.0f);
  testing::internal::CaptureStderr();
  engine->pushNoteOn(60, 0.5, 0, 0, 0);
  engine->processBlock(nullptr, 0, outputs, 3, 4);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // nothing written on the audio thread
  EXPECT_TRUE(fakeKernel().callsOf(KernelOp::kProcess).empty());
  EXPECT_TRUE(engine->status().blockFailed);
  EXPECT_EQ(engine->queuedEventCount(), 0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(left[i], 0.0f);
    EXPECT_EQ(right[i], 0.0f);
  }

  // The warning belongs to the drain: processBlock only notes the request, and the text is written
  // here, away from the audio thread.
  testing::internal::CaptureStderr();
  engine->drainRuntimeDiagnostics();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "quarn kernel_engine: processBlock requested 3 output channel(s) from a build that declares 0; "
            "refusing rather than reading the null planar output view an event-only product legally has\n");
  ASSERT_EQ(engine->diagnosticRing().count, 1u);
  EXPECT_EQ(engine->diagnosticRing().entries[0].severity, kDiagnosticSeverityError);

  // A second engine makes the same request and must be refused too, but without a new warning,
  // which shows that the once-only mark is shared by all engines in the process.
  auto other = std::make_unique<KernelEngine>();
  ASSERT_TRUE(other->setup(48000, 512));
  testing::internal::CaptureStderr();
  other->processBlock(nullptr, 0, outputs, 1, 4);
  other->drainRuntimeDiagnostics();
  engine->drainRuntimeDiagnostics();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(other->status().blockFailed);
}

TEST_F(EngineBlock, NoteTheKernelRefusesIsRecordedAsRejected) {
  struct Case {
    double status;
    bool recorded;
  };
  // Zero and negative results count as accepted, while positive ones and NaN count as refused. NaN
  // deserves its own case because each ordered comparison with it is false, so a test for status >
  // 0 would let it pass as accepted.
  const Case cases[] = {{0, false}, {-1, false}, {1, true},           {2, true},
                        {3, true},  {4, true},   {std::nan(""), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "status " << c.status);
    fakeKernel().pushStatus = [status = c.status](const KernelCall&) { return status; };
    auto subject = std::make_unique<KernelEngine>();
    ASSERT_TRUE(subject->setup(48000, 512));
    subject->pushNoteOn(60, 0.5, 0, 0, 0);
    subject->processBlock(nullptr, 0, nullptr, 0, 64);
    // A refused note is reported but does not fail the block, unlike a process call that returns
    // an error.
    EXPECT_FALSE(subject->status().blockFailed);
    subject->drainRuntimeDiagnostics();
    ASSERT_EQ(subject->diagnosticRing().count, c.recorded ? 1u : 0u);
    if (c.recorded) {
      const quarn_runtime_diagnostic& d = subject->diagnosticRing().entries[0];
      EXPECT_EQ(d.code, kDiagnosticCodeRuntimeEventRejected);
      EXPECT_EQ(d.severity, kDiagnosticSeverityError);
      EXPECT_EQ(d.phase, kDiagnosticPhaseProcess);
      EXPECT_STREQ(d.message, "runtime diagnostic observed on the audio callback");
    }
  }
}

}  // namespace
}  // namespace quarn
