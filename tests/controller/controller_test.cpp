// Guards the edit controller against hand-written state documents and a scripted processor peer:
// state restore and save, the echo rule, MIDI mapping, host identity, the processor's reports
// (checked before use), lifecycle publication and subscriptions, the cadence clock on the host's
// run loop, and bank requests that are answered inside the request or not at all.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "bridge/diagnostic_feeds.h"
#include "controller/cadence_clock.h"
#include "tests/controller/controller_support.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using quarn::hosting::RecordingComponentHandler;

namespace quarn::test {
namespace {

// A stream that serves a text in reads of at most 4096 bytes and counts them.
class CountingStream : public quarn::hosting::HostObject<IBStream> {
 public:
  explicit CountingStream(std::string content, int32 reportedExtra = 0)
      : text(std::move(content)), extra(reportedExtra) {}
  tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override {
    ++reads;
    const int32 n = std::min<int32>(numBytes, static_cast<int32>(text.size() - position));
    std::memcpy(buffer, text.data() + position, static_cast<size_t>(n));
    position += static_cast<size_t>(n);
    if (numBytesRead != nullptr) {
      *numBytesRead = n + extra;
    }
    return kResultOk;
  }
  tresult PLUGIN_API write(void*, int32 numBytes, int32* numBytesWritten) override {
    if (numBytesWritten != nullptr) {
      *numBytesWritten = numBytes / 2;  // a short write
    }
    return kResultOk;
  }
  tresult PLUGIN_API seek(int64, int32, int64*) override { return kResultFalse; }
  tresult PLUGIN_API tell(int64*) override { return kResultFalse; }

  std::string text;
  size_t position = 0;
  int32 extra;
  int reads = 0;
};

double normalized(QuarnController& controller, ParamID id) {
  return controller.getParamNormalized(id);
}

const DiagnosticLifecycleEvent& lastEvent(const QuarnController& controller) {
  return controller.lifecycle().at(controller.lifecycle().count() - 1);
}

const char* lastKind(const QuarnController& controller) {
  return diagnosticLifecycleKindName(lastEvent(controller).kind);
}

// setComponentState takes the four parameters by their plain values and leaves absent ones alone;
// a bad document changes nothing.
TEST(ControllerState, ComponentStateSetsParametersAndRecordsTheRestore) {
  ControllerRig rig;
  rig.controller->setParamNormalized(1, 0.25);
  rig.page.clear();
  ASSERT_EQ(rig.setComponentState(R"({"params":{"tavisk.seed":32767.5}})"), kResultOk);
  EXPECT_EQ(normalized(*rig.controller, 3), 0.5);
  EXPECT_EQ(normalized(*rig.controller, 1), 0.25);
  EXPECT_EQ(normalized(*rig.controller, 0), 1.0);
  EXPECT_EQ(rig.pageTexts("quarn.paramChanged"),
            std::vector<std::string>{
                R"({"type":"quarn.paramChanged","path":"tavisk.seed","value":32768,"normalized":0.5})"});
  EXPECT_EQ(rig.pageTexts("quarn.bankState").size(), 1u);
  EXPECT_STREQ(lastKind(*rig.controller), "stateRestored");
  EXPECT_STREQ(lastEvent(*rig.controller).details[1].text, "component");
  EXPECT_EQ(rig.controller->currentPresetState().lastStateBytes, 34);

  for (const char* bad : {"", "{", R"({"params":{}} x)", "[]"}) {
    EXPECT_EQ(rig.setComponentState(bad), kResultFalse) << bad;
  }
  EXPECT_EQ(normalized(*rig.controller, 3), 0.5);
  EXPECT_EQ(rig.controller->setComponentState(nullptr), kResultFalse);
}

// Reads are bounded: a document of exactly 4096 bytes needs a second, empty read; a stream that
// claims more bytes than the buffer holds, or more than 8 MiB in all, is refused.
TEST(ControllerState, StreamsAreReadInBoundedChunks) {
  ControllerRig rig;
  std::string exact = R"({"params":{"tavisk.timing":0.5}, "pad":")";
  exact += std::string(4096 - exact.size() - 2, 'x') + "\"}";
  ASSERT_EQ(exact.size(), 4096u);
  IPtr<CountingStream> stream = owned(new CountingStream(exact));
  EXPECT_EQ(rig.controller->setComponentState(stream), kResultOk);
  EXPECT_EQ(stream->reads, 2);
  EXPECT_EQ(normalized(*rig.controller, 1), 0.5);

  IPtr<CountingStream> lying = owned(new CountingStream(R"({"params":{"tavisk.timing":1}})", 5000));
  EXPECT_EQ(rig.controller->setComponentState(lying), kResultFalse);
  std::string huge = R"({"x":")" + std::string(kControllerStateMaxBytes, 'y') + "\"}";
  EXPECT_EQ(rig.setState(huge), kResultFalse);
  EXPECT_EQ(normalized(*rig.controller, 1), 0.5);
}

// getState writes exactly "{}" with nothing adopted, the CC map and pads once they are, and
// answers a short write with kResultFalse.
TEST(ControllerState, OwnStateCarriesOnlyWhatWasAdopted) {
  ControllerRig rig;
  EXPECT_EQ(rig.getState(), "{}");
  EXPECT_EQ(rig.setState(""), kResultOk);
  ASSERT_EQ(rig.setState(
                R"({"ccMap":[{"cc":74,"path":"tavisk.timing"}],"sampler":{"v":1,"pads":{"36":{"gain":2}}}})"),
            kResultOk);
  EXPECT_EQ(
      rig.getState(),
      R"({"ccMap":{"version":1,"bindings":[{"cc":74,"path":"tavisk.timing"}]},"sampler":{"v":1,"pads":{"36":{"gain":2}}}})");
  IPtr<CountingStream> shortWrite = owned(new CountingStream(""));
  EXPECT_EQ(rig.controller->getState(shortWrite), kResultFalse);
  EXPECT_EQ(rig.controller->getState(nullptr), kResultFalse);
}

// The page's own edit is not echoed back; the next host call with the same value is.
TEST(ControllerParameters, EchoRuleSkipsOnlyThePagesOwnEdit) {
  ControllerRig rig;
  rig.page.clear();
  rig.controller->noteUiEdit(1, 0.25);
  EXPECT_EQ(rig.controller->setParamNormalized(1, 0.25), kResultOk);
  EXPECT_TRUE(rig.pageTexts("quarn.paramChanged").empty());
  EXPECT_EQ(rig.controller->setParamNormalized(1, 0.25), kResultOk);
  EXPECT_EQ(rig.pageTexts("quarn.paramChanged").size(), 1u);
  EXPECT_EQ(rig.controller->setParamNormalized(9, 0.25), kResultFalse);
}

// The CC map answers by bus, controller number and channel; adopting one asks the host to read the
// assignments again and gives the processor the map for its state.
TEST(ControllerMidiMapping, AssignmentsFollowTheChannelRules) {
  ControllerRig rig;
  ASSERT_EQ(rig.setState(R"({"ccMap":[{"cc":1,"path":"tavisk.seed","channel":3,"enabled":false},)"
                         R"({"cc":1,"path":"tavisk.timing","channel":3},{"cc":1,"path":"tavisk.on"},)"
                         R"({"cc":74,"path":"tavisk.velocityRand"}]})"),
            kResultOk);
  const auto& calls = rig.handler->records();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().call, RecordingComponentHandler::Call::restartComponent);
  EXPECT_EQ(calls.back().flags, 32);
  ASSERT_EQ(rig.peer->withId("quarn.ccMap").size(), 1u);
  EXPECT_EQ(rig.peer->withId("quarn.ccMap")[0].payload.rfind(R"({"version":1,"bindings":[)", 0), 0u);

  struct Case {
    int32 bus;
    int16 channel;
    int16 cc;
    int expected;  // -1: no assignment
  };
  const Case cases[] = {
      {0, 2, 1, 1},  {0, 0, 1, 0},  {0, 15, 74, 2},  {0, 99, 74, 2}, {0, -1, 1, 0},
      {1, 2, 1, -1}, {0, 2, 2, -1}, {0, 0, 128, -1}, {0, 0, -1, -1},
  };
  IMidiMapping* rawMapping = nullptr;
  ASSERT_EQ(rig.controller->queryInterface(IMidiMapping::iid, reinterpret_cast<void**>(&rawMapping)),
            kResultOk);
  IPtr<IMidiMapping> mapping = owned(rawMapping);
  for (const Case& c : cases) {
    ParamID id = 1234;
    const tresult result = mapping->getMidiControllerAssignment(c.bus, c.channel, c.cc, id);
    if (c.expected < 0) {
      EXPECT_EQ(result, kResultFalse) << c.bus << "/" << c.channel << "/" << c.cc;
    } else {
      EXPECT_EQ(result, kResultOk) << c.bus << "/" << c.channel << "/" << c.cc;
      EXPECT_EQ(id, static_cast<ParamID>(c.expected));
    }
  }
  IUnitInfo* rawUnits = nullptr;
  EXPECT_EQ(rig.controller->queryInterface(IUnitInfo::iid, reinterpret_cast<void**>(&rawUnits)), kResultOk);
  IPtr<IUnitInfo> units = owned(rawUnits);
}

TEST(ControllerIdentity, ValidatorKindsAndCleanHostNames) {
  struct Case {
    const char* name;
    uint8_t kind;
  };
  const Case cases[] = {
      {"pluginval Validator", kValidatorPluginval},   {"auval", kValidatorAuval},
      {"my clap_validator", kValidatorClapValidator}, {"VST3 validator", kValidatorSteinberg},
      {"Quarn probe", kValidatorQuarnProbe},          {"Ardour", kValidatorNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validatorHostKind(c.name), c.kind) << c.name;
  }
  std::u16string noisy = u"Host\x01\x1f";
  noisy += u"\u00e9";
  noisy += std::u16string(200, u'a');
  ControllerRig rig(true, noisy.c_str());
  EXPECT_EQ(std::string(rig.controller->currentHostFacts().hostName), "Host" + std::string(120, 'a'));
  const std::u16string longName(200, u'b');
  ControllerRig longRig(true, longName.c_str());
  EXPECT_EQ(std::string(longRig.controller->currentHostFacts().hostName), std::string(127, 'b'));
}

// The runtime report reaches a page that evaluates it: only one clean JSON object passes.
TEST(ControllerReports, RuntimeReportsAreCheckedBeforeUse) {
  ControllerRig rig;
  const std::string good = R"({"schema":"quarn-runtime-health/v1","ok":true})";
  const std::string rejected[] = {
      R"({"a":1} )",
      R"({"a":1}{"b":2})",
      R"({"a":1});alert(1);({)",
      "[1]",
      "{\"a\":\"\x01\"}",
      R"({"a":)",
      std::string(kRuntimeReportMaxBytes + 1, ' '),
  };
  for (const std::string& text : rejected) {
    sendToController(rig.controller, "quarn.runtimeDiagnostics", text.data(), text.size());
  }
  EXPECT_TRUE(rig.controller->runtimeHealth().empty());
  EXPECT_TRUE(rig.pageTexts("quarn.runtimeDiagnostics").empty());
  sendToController(rig.controller, "quarn.runtimeDiagnostics", good.data(), good.size());
  EXPECT_EQ(rig.controller->runtimeHealth(), good);
  EXPECT_EQ(rig.pageTexts("quarn.runtimeDiagnostics"),
            std::vector<std::string>{R"({"type":"quarn.runtimeDiagnostics","report":)" + good + "}"});
  EXPECT_STREQ(lastKind(*rig.controller), "runtimeDiagnostic");
}

// The raw host facts record is normalised before any field is read, and the first change names
// the lifecycle event; host-changed texts wait for a hello.
TEST(ControllerReports, HostFactsAreNormalisedAndAdopted) {
  ControllerRig rig;
  HostFacts facts;
  facts.sampleRate = 44100;
  facts.maxBlockFrames = 512;
  unsigned char raw[sizeof(HostFacts)];
  std::memcpy(raw, &facts, sizeof raw);
  raw[offsetof(HostFacts, bypassed)] = 7;
  raw[offsetof(HostFacts, buses) + offsetof(HostFactsBus, active)] = 9;
  std::memset(raw + offsetof(HostFacts, hostVersion), 'v', sizeof facts.hostVersion);
  const uint32_t manyBuses = 99;
  std::memcpy(raw + offsetof(HostFacts, busCount), &manyBuses, sizeof manyBuses);
  HostFacts clean;
  ASSERT_TRUE(normalizeHostFactsRecord(raw, sizeof raw, clean));
  unsigned char byte = 0;
  std::memcpy(&byte, reinterpret_cast<unsigned char*>(&clean) + offsetof(HostFacts, bypassed), 1);
  EXPECT_EQ(byte, 1);
  EXPECT_EQ(clean.busCount, kHostFactsMaxBuses);
  EXPECT_EQ(std::strlen(clean.hostVersion), sizeof clean.hostVersion - 1);
  facts.sampleRate = std::numeric_limits<double>::quiet_NaN();
  ASSERT_TRUE(normalizeHostFactsRecord(&facts, sizeof facts, clean));
  EXPECT_EQ(clean.sampleRate, 0);
  EXPECT_FALSE(normalizeHostFactsRecord(&facts, sizeof facts - 1, clean));

  facts.sampleRate = 44100;
  sendToController(rig.controller, "quarn.diag.hostFacts", &facts, sizeof facts - 1);
  EXPECT_EQ(rig.controller->currentHostFacts().sampleRate, 0);
  sendToController(rig.controller, "quarn.diag.hostFacts", &facts, sizeof facts);
  EXPECT_EQ(rig.controller->currentHostFacts().sampleRate, 44100);
  EXPECT_STREQ(rig.controller->currentHostFacts().hostName, "Test Host");
  EXPECT_STREQ(lastKind(*rig.controller), "sampleRateChanged");
  EXPECT_TRUE(rig.pageTexts("quarn.hostChanged").empty());

  rig.controller->setHelloSent(true);
  facts.maxBlockFrames = 1024;
  sendToController(rig.controller, "quarn.diag.hostFacts", &facts, sizeof facts);
  EXPECT_STREQ(lastKind(*rig.controller), "blockSizeChanged");
  ASSERT_EQ(rig.pageTexts("quarn.hostChanged").size(), 1u);
  EXPECT_NE(rig.pageTexts("quarn.hostChanged")[0].find(R"("timeMs":0)"), std::string::npos);
  sendToController(rig.controller, "quarn.diag.hostFacts", &facts, sizeof facts);
  EXPECT_EQ(rig.pageTexts("quarn.hostChanged").size(), 1u) << "nothing differs, nothing is sent";
}

// Subscriptions: the rate is capped (and NaN counts as 0), the lifecycle replay holds the last
// 256 events, and the subscribe's own poll carries the reset the next tick no longer does.
TEST(ControllerDiagnostics, SubscribeReplaysAndPolls) {
  ControllerRig rig;
  for (int i = 0; i < 299; ++i) {  // with "created": 300 events
    rig.controller->recordLifecycle(DiagnosticLifecycleKind::kStimulus);
  }
  rig.page.clear();
  rig.controller->handleDiagnosticCommand(1, diagnosticFeedBit("host"), 120);
  EXPECT_EQ(rig.controller->subscribedHz(), 30);
  EXPECT_TRUE(rig.page.empty());
  rig.controller->handleDiagnosticCommand(1, diagnosticFeedBit("lifecycle"), std::nan(""));
  EXPECT_EQ(rig.controller->subscribedHz(), 0);
  ASSERT_EQ(rig.pageTexts("quarn.lifecycle").size(), 1u);
  EXPECT_NE(rig.page[0].find(R"("dropped":44)"), std::string::npos);
  rig.controller->handleDiagnosticCommand(1, diagnosticFeedBit("lifecycle"), -5);
  EXPECT_EQ(rig.controller->subscribedHz(), 0);

  rig.peer->received.clear();
  rig.loop->fireTimers();
  const auto polls = rig.peer->withId("quarn.diag.transportPoll");
  ASSERT_EQ(polls.size(), 1u);
  EXPECT_EQ(polls[0].reset, 0);
  EXPECT_EQ(rig.peer->withId("quarn.diag.feedDrain").size(), 1u);

  rig.page.clear();
  rig.controller->onEditorOpened();
  EXPECT_EQ(rig.pageTexts("quarn.lifecycle").size(), 1u);
  // A second view opens before the first closes: closing the first leaves the
  // second page subscribed; closing the last ends the subscription.
  rig.controller->onEditorOpened();
  rig.controller->onEditorClosed();
  EXPECT_EQ(rig.controller->subscribedFeeds(), diagnosticFeedBit("lifecycle"));
  rig.controller->onEditorClosed();
  EXPECT_EQ(rig.controller->subscribedFeeds(), 0u);
  EXPECT_EQ(diagnosticFeedBit("Lifecycle"), 0u);
}

// The first subscribe sends "reset" 1 at once.
TEST(ControllerDiagnostics, SubscribePollCarriesTheReset) {
  ControllerRig rig;
  rig.controller->handleDiagnosticCommand(1, 0, 0);
  const auto polls = rig.peer->withId("quarn.diag.transportPoll");
  ASSERT_EQ(polls.size(), 1u);
  EXPECT_EQ(polls[0].reset, 1);
}

// The clock lives on the host's run loop at 1/30 s, waits when there is none, and never leaves a
// timer behind: not after terminate, not when the host releases the controller without it.
TEST(ControllerCadence, ClockRunsOnTheHostsRunLoopAndLeavesNothingBehind) {
  {
    ControllerRig rig;
    ASSERT_EQ(rig.loop->timerCount(), 1);
    rig.peer->received.clear();
    EXPECT_EQ(rig.loop->fireTimers(), 1);
    ASSERT_EQ(rig.peer->received.size(), 2u);
    EXPECT_EQ(rig.peer->received[0].id, "quarn.diag.transportPoll");
    EXPECT_EQ(rig.peer->received[1].id, "quarn.diag.feedDrain");
  }
  {
    ControllerRig rig;
    rig.terminated = true;  // released without terminate
    rig.controller->disconnect(rig.peer);
    rig.controller->setComponentHandler(nullptr);
    rig.controller = nullptr;
    EXPECT_EQ(rig.loop->timerCount(), 0);
  }
  {
    ControllerRig rig(false);
    void* clock = rig.controller->cadenceClockHandle();
    ASSERT_TRUE(cadenceClockKnown(clock));
    EXPECT_FALSE(cadenceClockTicking(clock));
    rig.controller->adoptRunLoop(rig.loop);  // an editor's frame offered one
    EXPECT_TRUE(cadenceClockTicking(clock));
    EXPECT_EQ(rig.loop->timerCount(), 1);
    rig.controller->terminate();
    rig.terminated = true;
    EXPECT_EQ(rig.loop->timerCount(), 0);
    EXPECT_FALSE(cadenceClockKnown(clock));
  }
}

TEST(ControllerCadence, ClockHandlesAreChecked) {
  IPtr<quarn::hosting::ManualRunLoop> loop = owned(new quarn::hosting::ManualRunLoop());
  int ticks = 0;
  const CadenceCallback count = [](void* context) { ++*static_cast<int*>(context); };
  EXPECT_EQ(startCadenceClockOn(loop, nullptr, &ticks, 0.1), nullptr);
  void* clock = startCadenceClockOn(loop, count, &ticks, 0);
  EXPECT_EQ(loop->timerCount(), 1);
  loop->fireTimers();
  EXPECT_EQ(ticks, 1);
  int unrelated = 0;
  stopCadenceClockHandle(&unrelated);
  stopCadenceClockHandle(nullptr);
  EXPECT_EQ(loop->timerCount(), 1);
  stopCadenceClockHandle(clock);
  stopCadenceClockHandle(clock);
  EXPECT_EQ(loop->timerCount(), 0);
  loop->fireTimers();
  EXPECT_EQ(ticks, 1);
}

// Bank requests: the reply arrives inside the request; a request nobody receives is answered
// "missing" at once; the bank preset path survives the reply clearing the presets under it.
TEST(ControllerBanks, RequestsAreAnsweredEvenWhenTheProcessorIsSilent) {
  ControllerRig rig;
  rig.peer->answer = kResultFalse;
  rig.controller->banks().handleRuntimeBank("user-folder", "/no/such/bank", "", "", "");
  ASSERT_EQ(rig.peer->withId("quarn.loadRuntimeBank").size(), 1u);
  EXPECT_EQ(rig.peer->withId("quarn.loadRuntimeBank")[0].payload, "user-folder\n/no/such/bank\n\n");
  auto states = rig.pageTexts("quarn.bankState");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_NE(states[0].find(R"("error":{"code":"missing","requestedId":"/no/such/bank"})"), std::string::npos);

  rig.peer->answer = kResultOk;
  rig.peer->bankReply = [](const std::string& request) {
    return request.find("kit2") != std::string::npos
               ? std::string("ok\n\nkit2\tTwo\tkits")
               : std::string("ok\n\nkit1\tOne\tkits\n\x01p\tP\tkit2\ttavisk.seed=7");
  };
  rig.page.clear();
  rig.controller->banks().handleRuntimeBank("user-folder", "/bank", "kit1", "", "");
  rig.controller->banks().handleBankPreset("p");
  EXPECT_EQ(rig.peer->withId("quarn.loadRuntimeBank").back().payload, "user-folder\n/bank\n\nkit2");
  EXPECT_EQ(normalized(*rig.controller, 3), 7.0 / 65535.0);
  EXPECT_STREQ(rig.controller->currentPresetState().currentId, "p");
  EXPECT_EQ(rig.peer->withId("quarn.diag.presetLoaded").back().payload, "p");
  EXPECT_STREQ(lastKind(*rig.controller), "presetLoaded");
  const auto edits = rig.handler->records();
  ASSERT_GE(edits.size(), 3u);
  EXPECT_EQ(edits[edits.size() - 2].call, RecordingComponentHandler::Call::performEdit);
}

}  // namespace
}  // namespace quarn::test
