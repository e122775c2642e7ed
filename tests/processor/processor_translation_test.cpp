// Guards the translation of VST3 blocks to kernel events and of kernel output back to VST3 events.

#include <gtest/gtest.h>

#include <vector>

#include "kernel/kernel_abi.h"
#include "params/quarn_params.h"
#include "processor/quarn_processor.h"
#include "tests/engine/fake_kernel.h"
#include "tests/processor/support/host_side.h"
#include "vst3/hosting/host_application.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using quarn::test::Block;
using quarn::test::fakeKernel;
using quarn::test::FakeOutput;
using quarn::test::KernelCall;
using quarn::test::KernelOp;
using quarn::test::noteOff;
using quarn::test::noteOn;

// Runs a processor directly against a fake kernel that logs the calls it receives and hands back
// scripted output. Input tests queue points and notes in the fixture's block, process it and
// compare the logged pushes in order. Output tests script the kernel's events first, then read
// what arrived in the host's event list. The fake kernel is shared by all tests, so the fixture
// resets it before each one and drops the calls logged during activation.
constexpr uint32_t kKindParameter = quarn::kernel_abi::EVENT_PARAMETER;
constexpr uint32_t kKindNoteOn = quarn::kernel_abi::EVENT_NOTE_ON;
constexpr uint32_t kKindNoteOff = quarn::kernel_abi::EVENT_NOTE_OFF;

class ProcessorTranslation : public testing::Test {
 protected:
  void SetUp() override {
    fakeKernel().reset();
    // VST3 fixes this order: initialize, then setupProcessing, then setActive. The setup announces
    // blocks of at most 1024 frames, and every run here stays below that.
    ASSERT_EQ(processor->initialize(host), kResultOk);
    ProcessSetup setup{kRealtime, kSample32, 1024, 44100.0};
    ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
    ASSERT_EQ(processor->setActive(true), kResultOk);
    fakeKernel().calls.clear();
  }

  void TearDown() override {
    processor->setActive(false);
    processor->terminate();
  }

  tresult run(int32 frames) {
    ProcessData data = block.data(frames);
    return processor->process(data);
  }

  // push_event calls since the last clear, as (kind, frame, data, value).
  static std::vector<KernelCall> pushes() { return fakeKernel().callsOf(KernelOp::kPushEvent); }

  // Declared before the processor so that it is released after it: members are destroyed in
  // reverse order.
  IPtr<HostApplication> host = owned(new HostApplication());
  IPtr<quarn::QuarnProcessor> processor = owned(new quarn::QuarnProcessor());
  Block block;
};

void expectPushes(const std::vector<KernelCall>& actual, const std::vector<KernelCall>& expected) {
  // The size check comes first because the loop indexes both vectors. As an ASSERT in a helper it
  // leaves only this function, and the calling test goes on. The op is not compared, since
  // pushes() has already selected by it.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "push " << i);
    EXPECT_EQ(actual[i].kind, expected[i].kind);
    EXPECT_EQ(actual[i].frame, expected[i].frame);
    EXPECT_EQ(actual[i].data, expected[i].data);
    EXPECT_DOUBLE_EQ(actual[i].value, expected[i].value);
  }
}

TEST_F(ProcessorTranslation, EveryPointOfAKnownQueueReachesTheKernelInItsChunk) {
  // The raw id 2 is deliberate in effect: the expected pushes name kParamVelocityRand, so
  // renumbering that parameter fails here.
  block.addPoint(2, 0, 0.25);
  block.addPoint(2, 100, 0.5);
  block.addPoint(2, 200, 1.0);
  block.addPoint(7, 10, 0.3);  // no such parameter: read and dropped
  ASSERT_EQ(run(256), kResultOk);

  // 200 lies in the second 128-frame chunk, at frame 72 of it.
  expectPushes(pushes(), {{KernelOp::kPushEvent, 0, kKindParameter, 0, quarn::kParamVelocityRand, 0.25},
                          {KernelOp::kPushEvent, 0, kKindParameter, 100, quarn::kParamVelocityRand, 0.5},
                          {KernelOp::kPushEvent, 0, kKindParameter, 72, quarn::kParamVelocityRand, 1.0}});
  // 256 frames make two chunks, 0 to 127 and 128 to 255, with one kernel call for each.
  EXPECT_EQ(fakeKernel().callsOf(KernelOp::kProcess).size(), 2u);
}

TEST_F(ProcessorTranslation, NoteEventsAreQueuedByTypeAndVelocity) {
  block.addEvent(noteOn(5, 60, 0.5f));
  block.addEvent(noteOn(6, 61, 0.0f));   // a note-on at velocity 0 ends the note
  block.addEvent(noteOn(7, 62, -0.1f));  // and so does one below 0
  block.addEvent(noteOff(8, 63, 0.7f));  // release velocity is not passed on
  // Value-initialized, so only its type sets it apart from the notes around it. Six events go in
  // and five pushes are expected, with none at frame 9.
  Event pressure{};
  pressure.type = Event::kPolyPressureEvent;
  pressure.sampleOffset = 9;
  block.addEvent(pressure);
  block.addEvent(noteOn(10, 64, 1.0f, 3, -1));  // a negative bus index counts as bus 0
  ASSERT_EQ(run(64), kResultOk);

  // Notes travel with their channel word; these are on channel 0, the last on channel 3.
  constexpr uint32_t kWord = quarn::kernel_abi::kNoteChannelWord;
  // The data word is kWord + channel * 128 + pitch, so the last note adds 3 * 128 + 64 = 448 to
  // kWord.
  expectPushes(pushes(), {{KernelOp::kPushEvent, 0, kKindNoteOn, 5, kWord + 60, 0.5},
                          {KernelOp::kPushEvent, 0, kKindNoteOff, 6, kWord + 61, 0},
                          {KernelOp::kPushEvent, 0, kKindNoteOff, 7, kWord + 62, 0},
                          {KernelOp::kPushEvent, 0, kKindNoteOff, 8, kWord + 63, 0},
                          {KernelOp::kPushEvent, 0, kKindNoteOn, 10, kWord + 3 * 128 + 64, 1.0}});
}

TEST_F(ProcessorTranslation, ParameterChangeAtANotesOffsetReachesTheKernelFirst) {
  // The note is queued before the point, but VST3 delivers events and parameter changes in
  // separate lists, so the processor has to order them itself. At equal offsets the parameter goes
  // first, and the kernel has the new timing before it sees the note.
  block.addEvent(noteOn(10, 60, 0.5f));
  block.addPoint(1, 10, 0.75);
  ASSERT_EQ(run(64), kResultOk);

  expectPushes(pushes(),
               {{KernelOp::kPushEvent, 0, kKindParameter, 10, quarn::kParamTiming, 0.75},
                {KernelOp::kPushEvent, 0, kKindNoteOn, 10, quarn::kernel_abi::kNoteChannelWord + 60, 0.5}});
}

TEST_F(ProcessorTranslation, EmptyBlockKeepsItsParameterForTheNextBlock) {
  for (const int32 frames : {0, -5}) {
    SCOPED_TRACE(frames);
    // Cleared once per round, not between the two runs below. The pushes checked at the end
    // therefore cover both runs, and the parameter must reach the kernel exactly once.
    fakeKernel().calls.clear();
    block.clear();
    // Each round uses its own value, so the -5 round cannot pass on the 0.75 left from the 0
    // round.
    block.addPoint(1, 0, frames == 0 ? 0.75 : 0.5);
    ASSERT_EQ(run(frames), kResultOk);
    EXPECT_TRUE(fakeKernel().callsOf(KernelOp::kProcess).empty());
    EXPECT_TRUE(block.outputs().empty());

    // The 32-frame block brings no parameter of its own; the one pushed at frame 0 can only have
    // been kept by the processor from the empty block.
    block.clear();
    ASSERT_EQ(run(32), kResultOk);
    expectPushes(pushes(), {{KernelOp::kPushEvent, 0, kKindParameter, 0, quarn::kParamTiming,
                             frames == 0 ? 0.75 : 0.5}});
  }
}

TEST_F(ProcessorTranslation, WrongSampleSizeTouchesNothing) {
  block.addPoint(1, 0, 0.5);
  block.addEvent(noteOn(0, 60, 0.5f));
  // Scripted so that the empty output below means something: had the kernel run, there would have
  // been a note to send.
  fakeKernel().outputs = {{kKindNoteOn, 0, 60, 0.5}};
  ProcessData data = block.data(64);
  // The one field that differs from an acceptable block, since the fixture set the processor up
  // for 32-bit samples.
  data.symbolicSampleSize = kSample64;
  EXPECT_EQ(processor->process(data), kResultFalse);
  EXPECT_TRUE(fakeKernel().calls.empty());
  EXPECT_TRUE(block.outputs().empty());
}

TEST_F(ProcessorTranslation, MissingListsAreSkipped) {
  // Gives the kernel a note to send although the block has no output list. The note is lost, but
  // the call still succeeds and the kernel still runs for the 64 frames, which fit in one chunk.
  fakeKernel().outputs = {{kKindNoteOn, 0, 60, 0.5}};
  ProcessData data = block.data(64);
  data.inputParameterChanges = nullptr;
  data.inputEvents = nullptr;
  data.outputEvents = nullptr;
  EXPECT_EQ(processor->process(data), kResultOk);
  EXPECT_EQ(fakeKernel().callsOf(KernelOp::kProcess).size(), 1u);
}

TEST_F(ProcessorTranslation, KernelOutputLeavesAsVst3Events) {
  struct Case {
    const char* name;
    FakeOutput output;
    uint16 type;
    int16 pitchOrController;
    float velocity;  // note velocity; CC value / 127 for the controller case
  };
  const Case cases[] = {
      {"note-on", {kKindNoteOn, 3, 60, 100.0 / 127}, Event::kNoteOnEvent, 60, 100.f / 127},
      {"note-on whose velocity maps to 0", {kKindNoteOn, 4, 61, 0.001}, Event::kNoteOffEvent, 61, 0.f},
      {"note-off", {kKindNoteOff, 5, 62, 0}, Event::kNoteOffEvent, 62, 0.f},
      {"control change", {4, 6, 7, 1.0}, Event::kLegacyMIDICCOutEvent, 7, 1.f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    block.clear();
    fakeKernel().outputs = {c.output};
    ASSERT_EQ(run(16), kResultOk);
    const std::vector<Event> out = block.outputs();
    ASSERT_EQ(out.size(), 1u);
    const Event& e = out[0];
    EXPECT_EQ(e.busIndex, 0);
    EXPECT_EQ(e.sampleOffset, static_cast<int32>(c.output.frame));
    EXPECT_EQ(e.flags, Event::kIsLive);
    EXPECT_EQ(e.ppqPosition, 0);
    // An ASSERT because the type selects which member of the event's union is valid; with the
    // wrong type the branches below would read another member's bytes.
    ASSERT_EQ(e.type, c.type);
    if (c.type == Event::kNoteOnEvent) {
      EXPECT_EQ(e.noteOn.channel, 0);
      EXPECT_EQ(e.noteOn.pitch, c.pitchOrController);
      EXPECT_FLOAT_EQ(e.noteOn.velocity, c.velocity);
      // In VST3 a note id of -1 means that the note has none.
      EXPECT_EQ(e.noteOn.noteId, -1);
      EXPECT_EQ(e.noteOn.length, 0);
      EXPECT_EQ(e.noteOn.tuning, 0.f);
    } else if (c.type == Event::kNoteOffEvent) {
      EXPECT_EQ(e.noteOff.channel, 0);
      EXPECT_EQ(e.noteOff.pitch, c.pitchOrController);
      EXPECT_FLOAT_EQ(e.noteOff.velocity, c.velocity);
      EXPECT_EQ(e.noteOff.noteId, -1);
      EXPECT_EQ(e.noteOff.tuning, 0.f);
    } else {
      EXPECT_EQ(e.midiCCOut.controlNumber, c.pitchOrController);
      EXPECT_EQ(e.midiCCOut.channel, 0);
      // The kernel's value is normalized, so 1.0 leaves as the full 7-bit controller value.
      EXPECT_EQ(e.midiCCOut.value, 127);
      EXPECT_EQ(e.midiCCOut.value2, 0);
    }
  }
}

// A host list that refuses one add and takes the ones after it.
class RefusingOnceList : public quarn::hosting::HostObject<IEventList> {
 public:
  int32 PLUGIN_API getEventCount() override { return 0; }
  tresult PLUGIN_API getEvent(int32, Event&) override { return kResultFalse; }
  // Counts every attempt, refused or not. Because later adds succeed, a processor that carried on
  // after the refusal would be seen here with a count of 3.
  tresult PLUGIN_API addEvent(Event&) override { return ++adds == 1 ? kResultFalse : kResultTrue; }
  int adds = 0;
};

TEST_F(ProcessorTranslation, FirstRefusedOutputDropsTheRestOfTheBlock) {
  fakeKernel().outputs = {{kKindNoteOn, 1, 60, 0.5}, {kKindNoteOn, 2, 61, 0.5}, {kKindNoteOff, 3, 60, 0}};
  IPtr<RefusingOnceList> refusing = owned(new RefusingOnceList());
  ProcessData data = block.data(16);
  data.outputEvents = refusing;
  ASSERT_EQ(processor->process(data), kResultOk);
  // One attempt for three scripted events: the second note-on and the note-off were never offered,
  // and process still returned kResultOk.
  EXPECT_EQ(refusing->adds, 1);

  // The next block sends its own output only.
  fakeKernel().outputs = {{kKindNoteOff, 0, 61, 0}};
  // This run uses the block's own list again. Events held back from the refused block would show
  // up in it and push the count above one.
  ASSERT_EQ(run(16), kResultOk);
  ASSERT_EQ(block.outputs().size(), 1u);
  EXPECT_EQ(block.outputs()[0].type, Event::kNoteOffEvent);
}

}  // namespace
