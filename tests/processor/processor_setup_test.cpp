// Guards the setup path: accepted setups, latency, kernel instances, host facts and diagnostics sent.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/host_facts.h"
#include "processor/quarn_processor.h"
#include "tests/engine/fake_kernel.h"
#include "tests/processor/support/host_side.h"
#include "vst3/hosting/connection_proxy.h"
#include "vst3/hosting/host_application.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using quarn::HostFacts;
using quarn::test::fakeKernel;
using quarn::test::KernelOp;
using quarn::test::MessageRecorder;
using quarn::test::ReceivedMessage;

// Runs the processor class directly, not through the built bundle, on a fake kernel that records
// its calls and can refuse rates. Messages the processor sends pass through the proxy to the
// recorder, where the tests read them.
class ProcessorSetup : public testing::Test {
 protected:
  void SetUp() override {
    // The fake kernel is shared by all tests, so its recorded calls and accepted rates are reset
    // before the processor can use it.
    fakeKernel().reset();
    ASSERT_EQ(processor->initialize(host), kResultOk);
    ASSERT_EQ(proxy->connect(recorder), kResultTrue);
  }

  void TearDown() override {
    // Undoes SetUp in reverse order: the connection is cut before the processor shuts down.
    proxy->disconnect();
    processor->terminate();
  }

  // The host facts of every "quarn.diag.hostFacts" message so far, each checked to be one whole record.
  std::vector<HostFacts> sentHostFacts() const {
    std::vector<HostFacts> facts;
    for (const ReceivedMessage& message : recorder->withId("quarn.diag.hostFacts")) {
      EXPECT_TRUE(message.hasPayload);
      EXPECT_EQ(message.payload.size(), sizeof(HostFacts));
      // EXPECT_EQ does not stop the function, so this check keeps memcpy from reading past the end
      // of a payload that is too short.
      if (message.payload.size() == sizeof(HostFacts)) {
        HostFacts record;
        // The payload is raw bytes in a string, with no promise of alignment for HostFacts, so it
        // is copied out instead of being read through a cast pointer.
        std::memcpy(&record, message.payload.data(), sizeof record);
        facts.push_back(record);
      }
    }
    return facts;
  }

  IPtr<HostApplication> host = owned(new HostApplication());
  IPtr<quarn::QuarnProcessor> processor = owned(new quarn::QuarnProcessor());
  IPtr<MessageRecorder> recorder = owned(new MessageRecorder());
  // Members are initialized in the order they are declared, and the proxy is built from the
  // processor, so it has to stay below it.
  IPtr<ConnectionProxy> proxy = owned(new ConnectionProxy(processor.get()));
};

// The engine maps a converted rate onto the kernel's timeline without buffering: no
// latency is reported at any rate, whichever rate the kernel runs at.
TEST_F(ProcessorSetup, NoLatencyIsReportedAtAnyRate) {
  struct Case {
    double rate;
    bool kernelTakesHostRate;
    uint32 latency;
  };
  const Case cases[] = {
      {44100, true, 0}, {44100, false, 0}, {96000, false, 0}, {48000, true, 0}, {192000, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << (c.kernelTakesHostRate ? " native" : " at 48 kHz"));
    const double hostRate = c.rate;
    const bool native = c.kernelTakesHostRate;
    // The kernel takes 48 kHz in every case and the host rate only in a native one. With {96000,
    // false} it refuses 96000 and the engine has to convert; with {44100, true} it can run at
    // 44100. The values are captured by copy, as the fake keeps the function after this round of
    // the loop ends.
    fakeKernel().acceptsRate = [hostRate, native](double rate) {
      return rate == 48000 || (native && rate == hostRate);
    };
    recorder->clear();
    ProcessSetup setup{kRealtime, kSample32, 512, c.rate};
    ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
    EXPECT_EQ(processor->getLatencySamples(), c.latency);
    const std::vector<HostFacts> facts = sentHostFacts();
    ASSERT_EQ(facts.size(), 1u);
    // The latency sent to the controller has to agree with the one the host reads from
    // getLatencySamples().
    EXPECT_EQ(facts[0].latencySamples, static_cast<int32_t>(c.latency));
  }
}

TEST_F(ProcessorSetup, HostFactsCarryTheStoredSetup) {
  struct Case {
    int32 mode;
    uint8_t expected;
  };
  // 7 is none of the three process modes and is reported as realtime.
  const Case cases[] = {{kRealtime, quarn::kHostProcessRealtime},
                        {kPrefetch, quarn::kHostProcessPrefetch},
                        {kOffline, quarn::kHostProcessOffline},
                        {7, quarn::kHostProcessRealtime}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    recorder->clear();
    ProcessSetup setup{c.mode, kSample32, 333, 32000.0};
    ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
    const std::vector<HostFacts> facts = sentHostFacts();
    ASSERT_EQ(facts.size(), 1u);
    const HostFacts& f = facts[0];
    EXPECT_EQ(f.processMode, c.expected);
    EXPECT_EQ(f.sampleRate, 32000.0);
    EXPECT_EQ(f.maxBlockFrames, 333);
    EXPECT_EQ(f.sampleSize, 32);
    // No block has been processed yet. The field holds -1 for that, since 0 would be a real block
    // without frames.
    EXPECT_EQ(f.lastBlockFrames, -1);
    EXPECT_EQ(f.busCount, 0u);
    EXPECT_EQ(f.tailKind, quarn::kHostTailUnreported);
    EXPECT_EQ(f.internalSampleRate, 0.0);
    EXPECT_FALSE(f.bypassKnown);
    EXPECT_STREQ(f.hostName, "");  // the controller's to fill
    // Compares every byte, including any padding, so the sent record has to be a whole copy of the
    // stored one. Copying field by field could fail here.
    EXPECT_EQ(std::memcmp(&f, &processor->lastHostFacts(), sizeof f), 0);
  }
}

TEST_F(ProcessorSetup, EveryAcceptedCallResendsTheHostFacts) {
  ProcessSetup setup{kRealtime, kSample32, 256, 44100.0};
  ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
  // Null arrangement pointers are fine when both counts are 0.
  ASSERT_EQ(processor->setBusArrangements(nullptr, 0, nullptr, 0), kResultOk);
  ASSERT_EQ(processor->setActive(true), kResultOk);
  ASSERT_EQ(processor->setActive(false), kResultOk);
  // One record for each of the four calls, deactivation included.
  EXPECT_EQ(sentHostFacts().size(), 4u);
  EXPECT_TRUE(recorder->withId("quarn.runtimeDiagnostics").empty());
}

TEST_F(ProcessorSetup, OnlyTheEmptyBusArrangementIsAccepted) {
  // Every case passes valid pointers, even those with a count of 0 or -1, so the counts alone
  // decide the answer.
  SpeakerArrangement stereo = SpeakerArr::kStereo;
  struct Case {
    const char* name;
    int32 numIns;
    int32 numOuts;
    tresult expected;
  };
  const Case cases[] = {
      {"no buses", 0, 0, kResultOk},
      {"one stereo output", 0, 1, kResultFalse},
      {"one stereo input", 1, 0, kResultFalse},
      {"negative count", -1, 0, kResultFalse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder->clear();
    EXPECT_EQ(processor->setBusArrangements(&stereo, c.numIns, &stereo, c.numOuts), c.expected);
    // A refused arrangement changes nothing the controller needs to know, so no host facts follow
    // it.
    EXPECT_EQ(sentHostFacts().size(), c.expected == kResultOk ? 1u : 0u);
  }
}

TEST_F(ProcessorSetup, OnlyThirtyTwoBitSamplesAreProcessed) {
  EXPECT_EQ(processor->canProcessSampleSize(kSample32), kResultTrue);
  EXPECT_EQ(processor->canProcessSampleSize(kSample64), kResultFalse);

  ProcessSetup setup{kRealtime, kSample64, 256, 44100.0};
  EXPECT_EQ(processor->setupProcessing(setup), kResultFalse);
  // The sample size is checked before a kernel is made, and this refusal sends neither a report
  // nor host facts. A setup refused for its rate or block size does send a report.
  EXPECT_TRUE(fakeKernel().callsOf(KernelOp::kCreate).empty());
  EXPECT_TRUE(recorder->messages().empty());
}

TEST_F(ProcessorSetup, EachActivationReplacesTheKernelInstance) {
  ProcessSetup setup{kRealtime, kSample32, 256, 44100.0};
  ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
  ASSERT_EQ(processor->setActive(true), kResultOk);
  ASSERT_EQ(processor->setActive(false), kResultOk);
  ASSERT_EQ(processor->setActive(true), kResultOk);

  // Only creation and destruction are kept, as pairs of operation and handle. A create is recorded
  // with handle 0, since its handle exists only once the call returns; a destroy carries the
  // handle it ends. The third instance is still alive at this point, so the list ends with a
  // create.
  std::vector<std::pair<KernelOp, uint32_t>> lifecycle;
  for (const auto& call : fakeKernel().calls) {
    if (call.op == KernelOp::kCreate || call.op == KernelOp::kDestroy) {
      lifecycle.emplace_back(call.op, call.handle);
    }
  }
  // Created by setup (1) and by each activation (2, 3), each one destroyed before the next is made.
  const std::vector<std::pair<KernelOp, uint32_t>> expected = {{KernelOp::kCreate, 0},
                                                               {KernelOp::kDestroy, 1},
                                                               {KernelOp::kCreate, 0},
                                                               {KernelOp::kDestroy, 2},
                                                               {KernelOp::kCreate, 0}};
  EXPECT_EQ(lifecycle, expected);
}

TEST_F(ProcessorSetup, RefusedActivationReportsAndLeavesTheProcessorUsable) {
  ProcessSetup setup{kRealtime, kSample32, 256, 44100.0};
  ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
  // Drops the host facts that the accepted setup sent, so the check below that none were sent
  // covers the refused activation alone.
  recorder->clear();

  // Refusing every rate also rules out falling back to 48 kHz, so no kernel instance can be made.
  fakeKernel().acceptsRate = [](double) { return false; };
  EXPECT_EQ(processor->setActive(true), kResultFalse);
  const std::vector<ReceivedMessage> reports = recorder->withId("quarn.runtimeDiagnostics");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].payload.find(R"("lifecycle":"failed")"), std::string::npos) << reports[0].payload;
  EXPECT_NE(reports[0].payload.find(R"("code":"runtime.kernel-create-failed")"), std::string::npos);
  EXPECT_TRUE(sentHostFacts().empty());

  // 44100 is within this limit. The activation is repeated with no new setup and no
  // setActive(false) between, so the refused call must have kept the stored setup and left the
  // processor inactive.
  fakeKernel().acceptsRate = [](double rate) { return rate <= 48640; };
  EXPECT_EQ(processor->setActive(true), kResultOk);
}

// The product has no audio buses; buses added by hand show how the host facts describe them.
TEST(ProcessorHostFacts, AudioBusesAreListedInputsFirst) {
  IPtr<HostApplication> host = owned(new HostApplication());
  IPtr<quarn::QuarnProcessor> processor = owned(new quarn::QuarnProcessor());
  ASSERT_EQ(processor->initialize(host), kResultOk);
  processor->addAudioInput(u"Main In", SpeakerArr::kStereo);
  processor->addAudioInput(u"Side", SpeakerArr::kMono);
  // An arrangement has one bit for each speaker. 0x3F has six bits set, so the bus has 6 channels,
  // and its layout name is expected to be empty.
  processor->addAudioInput(u"Surround", 0x3F);
  processor->addAudioOutput(u"Main Out", SpeakerArr::kStereo);
  ASSERT_EQ(processor->activateBus(kAudio, kInput, 0, true), kResultTrue);

  HostFacts facts;
  // The record starts with a leftover bus to show that capturing replaces the list. If it were
  // only added to, the count would be 5 and "stale" would come first.
  facts.addBus("stale", true, 9, true, "stale");
  processor->captureHostFacts(facts);

  struct Expected {
    const char* id;
    bool isInput;
    int32_t channels;
    bool active;
    const char* layout;
  };
  // Ids count from 0 for each direction, so the first output is "out0" although it is fourth in
  // the list. Only the first input was activated above.
  const Expected expected[] = {{"in0", true, 2, true, "stereo"},
                               {"in1", true, 1, false, "mono"},
                               {"in2", true, 6, false, ""},
                               {"out0", false, 2, false, "stereo"}};
  ASSERT_EQ(facts.busCount, 4u);
  for (uint32_t i = 0; i < facts.busCount; ++i) {
    SCOPED_TRACE(expected[i].id);
    EXPECT_STREQ(facts.buses[i].id, expected[i].id);
    EXPECT_EQ(facts.buses[i].isInput, expected[i].isInput);
    EXPECT_EQ(facts.buses[i].channels, expected[i].channels);
    EXPECT_EQ(facts.buses[i].active, expected[i].active);
    EXPECT_STREQ(facts.buses[i].layout, expected[i].layout);
  }
  // This test does not use the fixture, so it has to shut the processor down itself.
  processor->terminate();
}

}  // namespace
