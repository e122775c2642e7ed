// Guards the controller's side of the editor bridge against a scripted processor: the dispatch
// order, each command's effect on parameters, host and page, the state reply and restore, the
// standard-error lines, refused messages that change nothing, and a sink that replaces itself.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "bridge/diagnostic_feeds.h"
#include "tests/controller/controller_support.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using Call = quarn::hosting::RecordingComponentHandler::Call;

namespace quarn::test {
namespace {

void deliver(ControllerRig& rig, const std::string& text) {
  rig.controller->handleBridgeMessage(text.c_str(), text.size());
}

// What the page, the host and the processor could see of the controller.
struct Snapshot {
  double params[4];
  size_t handlerCalls;
  size_t pageTexts;
  size_t processorMessages;
  uint32_t lifecycleEvents;
  uint32_t feeds;
  bool hasCcMap;
  size_t padOverrides;

  bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(ControllerRig& rig) {
  Snapshot s{};
  for (ParamID id = 0; id < 4; ++id) {
    s.params[id] = rig.controller->getParamNormalized(id);
  }
  s.handlerCalls = rig.handler->records().size();
  s.pageTexts = rig.page.size();
  s.processorMessages = rig.peer->received.size();
  s.lifecycleEvents = rig.controller->lifecycle().count();
  s.feeds = rig.controller->subscribedFeeds();
  s.hasCcMap = rig.controller->hasCcMap();
  s.padOverrides = rig.controller->banks().currentPadOverrides().size();
  return s;
}

// A page edit that echoed back to the page, or never reached the host, or swallowed the host's echo.
TEST(ControllerBridge, SetParamTellsTheHostButNotThePage) {
  ControllerRig rig;
  rig.page.clear();
  rig.handler->clear();
  deliver(rig, R"({"type":"quarn.setParam","path":"tavisk.seed","value":70000})");
  EXPECT_EQ(rig.controller->getParamNormalized(3), 1.0);
  ASSERT_EQ(rig.handler->records().size(), 1u);
  EXPECT_EQ(rig.handler->records()[0].call, Call::performEdit);
  EXPECT_EQ(rig.handler->records()[0].id, 3u);
  EXPECT_EQ(rig.handler->records()[0].value, 1.0);
  EXPECT_TRUE(rig.pageTexts("quarn.paramChanged").empty());

  // The host's echo of the same value afterwards is a change the page must hear of.
  rig.controller->setParamNormalized(3, 1.0);
  ASSERT_EQ(rig.pageTexts("quarn.paramChanged").size(), 1u);
  EXPECT_EQ(rig.page.back(),
            R"({"type":"quarn.paramChanged","path":"tavisk.seed","value":65535,"normalized":1})");

  deliver(rig, R"({"type":"quarn.beginEdit","path":"tavisk.timing"})");
  deliver(rig, R"({"type":"quarn.endEdit","path":"tavisk.timing"})");
  ASSERT_EQ(rig.handler->records().size(), 3u);
  EXPECT_EQ(rig.handler->records()[1].call, Call::beginEdit);
  EXPECT_EQ(rig.handler->records()[2].call, Call::endEdit);
  EXPECT_EQ(rig.handler->records()[2].id, 1u);
}

// Commands without their required members, or naming no parameter, must be no-ops.
TEST(ControllerBridge, CommandsThatNameNothingChangeNothing) {
  ControllerRig rig;
  const Snapshot before = snapshot(rig);
  const std::string ignored[] = {
      R"({"type":"quarn.setParam","path":"tavisk.seed"})",
      R"({"type":"quarn.setParam","path":"tavisk.Seed","value":3})",
      R"({"type":"quarn.setParam","path":"tavisk.\u0073eed","value":3})",
      std::string(R"({"type":"quarn.setParam","path":"tavisk.seed)") + '\0' + R"(x","value":3})",
      R"({"type":"quarn.beginEdit","path":"nope"})",
      R"({"type":"quarn.setState","state":5})",
      R"({"type":"quarn.setCcMap","map":{}})",
      R"({"type":"quarn.loadFactoryPreset","id":"factory-1"})",
      R"({"type":"quarn.unknown","value":1})",
      R"({"Type":"quarn.ready"})",
      R"({})",
  };
  for (const std::string& text : ignored) {
    SCOPED_TRACE(text);
    deliver(rig, text);
    EXPECT_EQ(snapshot(rig), before);
  }
}

// A malformed or over-long text acted on in part, or refused without its line.
TEST(ControllerBridge, RefusedMessagesWriteOneLineAndChangeNothing) {
  ControllerRig rig;
  deliver(rig, R"({"type":"quarn.diag.subscribe","feeds":["lifecycle"]})");
  const Snapshot before = snapshot(rig);
  const std::string huge = R"({"type":"quarn.setParam","path":"tavisk.seed","value":1,"x":")" +
                           std::string(kBridgeMessageMaxBytes, 'a') + "\"}";
  const std::string refused[] = {
      R"({"type":"quarn.setParam","path":"tavisk.seed","value":"70000"})",
      R"({"type":"quarn.setState","state":{"params":{"tavisk.seed":5}}} x)",
      R"({"type":"quarn.setCcMap","map":[{"cc":1,"path":5}]})",
      R"({"type":"quarn.diag.unsubscribe",})",
      huge,
  };
  for (const std::string& text : refused) {
    SCOPED_TRACE(text.substr(0, 80));
    testing::internal::CaptureStderr();
    deliver(rig, text);
    const std::string line = testing::internal::GetCapturedStderr();
    EXPECT_EQ(line,
              "quarn-plugin-shell: malformed bridge message (" + std::to_string(text.size()) + " bytes)\n");
    EXPECT_EQ(snapshot(rig), before);
  }
  testing::internal::CaptureStderr();
  rig.controller->handleBridgeMessage(nullptr, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "quarn-plugin-shell: malformed bridge message (0 bytes)\n");
}

// Note numbers converted with undefined behaviour (NaN, huge values) or rounded instead of truncated.
TEST(ControllerBridge, NoteLinesCarryAWholeNoteNumber) {
  ControllerRig rig;
  const Snapshot before = snapshot(rig);
  const std::pair<const char*, const char*> notes[] = {
      {R"({"type":"quarn.noteOn","note":60.7,"velocity":0.8})", "bridge quarn.noteOn note=60"},
      {R"({"type":"quarn.noteOff","note":-3.9})", "bridge quarn.noteOff note=-3"},
      {R"({"type":"quarn.noteOn","note":nan})", "bridge quarn.noteOn note=0"},
      {R"({"type":"quarn.noteOn","note":1e300})", "bridge quarn.noteOn note=2147483647"},
      {R"({"type":"quarn.noteOn","note":-inf})", "bridge quarn.noteOn note=-2147483648"},
      {R"({"type":"quarn.noteOn"})", "bridge quarn.noteOn note=0"},
  };
  for (const auto& [text, line] : notes) {
    SCOPED_TRACE(text);
    testing::internal::CaptureStderr();
    deliver(rig, text);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("quarn-plugin-shell: ") + line + "\n");
  }
  EXPECT_EQ(snapshot(rig), before);
}

// A state reply that differs from the saved document, or a save left unrecorded.
TEST(ControllerBridge, GetStateAnswersWithTheDocumentAndRecordsTheSave) {
  ControllerRig rig;
  deliver(rig, R"({"type":"quarn.diag.subscribe","feeds":["lifecycle"]})");
  rig.controller->setParamNormalized(3, 0.5);
  deliver(rig, R"({"type":"quarn.setCcMap","map":[{"cc":74,"path":"tavisk.timing"}]})");
  rig.page.clear();
  deliver(rig, R"({"type":"quarn.getState"})");
  const std::string document =
      R"({"params":{"tavisk.on":1,"tavisk.timing":0,"tavisk.velocityRand":0,"tavisk.seed":32768},)"
      R"("ccMap":{"version":1,"bindings":[{"cc":74,"path":"tavisk.timing"}]}})";
  ASSERT_EQ(rig.page.size(), 2u);
  EXPECT_NE(rig.page[0].find(R"("kind":"stateSaved")"), std::string::npos) << rig.page[0];
  EXPECT_NE(rig.page[0].find(R"("stateBytes":)" + std::to_string(document.size())), std::string::npos);
  EXPECT_NE(rig.page[0].find(R"("source":"ui")"), std::string::npos);
  EXPECT_EQ(rig.page[1], R"({"type":"quarn.state","state":)" + document + "}");
  EXPECT_EQ(rig.controller->currentPresetState().lastStateBytes, static_cast<int64_t>(document.size()));
}

// A page restore that skips the host's edit gestures, the page's echoes, or shows overrides the processor
// refused.
TEST(ControllerBridge, SetStateEditsEachParameterThenRestoresBanks) {
  ControllerRig rig;
  deliver(rig, R"({"type":"quarn.diag.subscribe","feeds":["lifecycle"]})");
  rig.page.clear();
  rig.handler->clear();
  rig.peer->received.clear();
  const std::string text =
      R"({"type":"quarn.setState","state":{"params":{"tavisk.on":0,"tavisk.timing":0.25,)"
      R"("tavisk.velocityRand":0.5,"tavisk.seed":65535},"ccMap":[{"cc":1,"path":"tavisk.on"}],)"
      R"("sampler":{"v":1,"pads":{"kick":{"gain":2}}}}})";
  deliver(rig, text);

  ASSERT_EQ(rig.pageTexts("quarn.paramChanged").size(), 4u);
  EXPECT_EQ(rig.page[0], R"({"type":"quarn.paramChanged","path":"tavisk.on","value":0,"normalized":0})");
  EXPECT_EQ(rig.page[3],
            R"({"type":"quarn.paramChanged","path":"tavisk.seed","value":65535,"normalized":1})");
  const auto restore = rig.pageTexts("quarn.bankState");
  ASSERT_EQ(restore.size(), 1u);
  EXPECT_NE(restore[0].find(R"("reason":"restore")"), std::string::npos);
  EXPECT_EQ(rig.pageTexts("quarn.ccMapChanged").size(), 1u);
  const std::string& last = rig.page.back();
  EXPECT_NE(last.find(R"("kind":"stateRestored")"), std::string::npos) << last;
  EXPECT_NE(last.find(R"("stateBytes":)" + std::to_string(text.size())), std::string::npos);
  EXPECT_NE(last.find(R"("source":"ui")"), std::string::npos);

  // Host: begin, perform, end for each parameter, then the CC map's restart.
  const auto& calls = rig.handler->records();
  ASSERT_EQ(calls.size(), 13u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(calls[3 * i].call, Call::beginEdit);
    EXPECT_EQ(calls[3 * i + 1].call, Call::performEdit);
    EXPECT_EQ(calls[3 * i + 2].call, Call::endEdit);
    EXPECT_EQ(calls[3 * i + 1].id, i);
  }
  EXPECT_EQ(calls[1].value, 0.0);
  EXPECT_EQ(calls[10].value, 1.0);
  EXPECT_EQ(calls[12].call, Call::restartComponent);
  EXPECT_EQ(calls[12].flags, kMidiCCAssignmentChanged);

  const auto sent = rig.peer->withId("quarn.padOverrides");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload, R"({"kick":{"gain":2}})");
  EXPECT_EQ(rig.controller->banks().currentPadOverrides().size(), 1u);

  // Overrides the processor did not take are not shown as current.
  rig.peer->answer = kResultFalse;
  deliver(rig, R"({"type":"quarn.setState","state":{"sampler":{"v":1,"pads":{"snare":{"pan":1}}}}})");
  ASSERT_EQ(rig.controller->banks().currentPadOverrides().size(), 1u);
  EXPECT_EQ(rig.controller->banks().currentPadOverrides()[0].pad, "kick");
}

// Messages dispatched to the wrong branch, and a hello out of order.
TEST(ControllerBridge, DispatchReachesDiagnosticsBanksAndTheHello) {
  ControllerRig rig;
  deliver(rig, R"({"type":"quarn.diag.subscribe","feeds":["host","clock","nope"],"hz":120})");
  EXPECT_EQ(rig.controller->subscribedFeeds(), kDiagFeedHost | kDiagFeedClock);
  EXPECT_EQ(rig.controller->subscribedHz(), 30);
  deliver(rig, R"({"type":"quarn.diag.unsubscribe","feeds":["host"]})");
  EXPECT_EQ(rig.controller->subscribedFeeds(), 0u);

  rig.page.clear();
  deliver(rig, R"({"type":"quarn.getBankState"})");
  ASSERT_EQ(rig.pageTexts("quarn.bankState").size(), 1u);
  EXPECT_NE(rig.page[0].find(R"("reason":"query")"), std::string::npos);

  rig.controller->setParamNormalized(3, 0.5);
  deliver(rig, R"({"type":"quarn.setCcMap","map":[{"cc":74,"path":"tavisk.timing"}]})");
  rig.page.clear();
  deliver(rig, R"({"type":"quarn.ready"})");
  ASSERT_EQ(rig.page.size(), 1u);
  const std::string& hello = rig.page[0];
  EXPECT_EQ(
      hello.rfind(R"({"type":"quarn.hello","plugin":{"id":"com.quarnmusic.tavisk","name":"Tavisk",)"
                  R"("vendor":"Quarn Music","version":"0.1.0"},"params":[{"path":"tavisk.on","value":1,)"
                  R"("normalized":1},{"path":"tavisk.timing","value":0,"normalized":0},)"
                  R"({"path":"tavisk.velocityRand","value":0,"normalized":0},)"
                  R"({"path":"tavisk.seed","value":32768,"normalized":0.5}],"factoryPresets":[],)"
                  R"("ccMap":{"version":1,"bindings":[{"cc":74,"path":"tavisk.timing"}]},"identity":{)",
                  0),
      0u)
      << hello;
  EXPECT_EQ(hello.find(R"("host":)"), std::string::npos);
}

// A closed editor that keeps its subscription or still receives host changes.
TEST(ControllerBridge, EditorLifecycleIsRecordedAndClosingEndsThePagesSession) {
  ControllerRig rig;
  rig.controller->onEditorOpened();
  deliver(rig, R"({"type":"quarn.diag.subscribe","feeds":["lifecycle"],"hz":10})");
  deliver(rig, R"({"type":"quarn.ready"})");
  rig.page.clear();
  rig.controller->onEditorError(nullptr);
  rig.controller->onEditorError("view lost");
  ASSERT_EQ(rig.pageTexts("quarn.lifecycle").size(), 2u);
  EXPECT_NE(rig.page[0].find(R"("kind":"editorError")"), std::string::npos) << rig.page[0];
  EXPECT_NE(rig.page[0].find(R"("reason":"unknown")"), std::string::npos);
  EXPECT_NE(rig.page[1].find(R"("reason":"view lost")"), std::string::npos);

  // A host change reaches the page only while its hello stands.
  HostFacts facts;
  facts.sampleRate = 44100;
  rig.controller->adoptHostFacts(facts);
  EXPECT_EQ(rig.pageTexts("quarn.hostChanged").size(), 1u);
  rig.controller->onEditorClosed();
  EXPECT_EQ(rig.controller->subscribedFeeds(), 0u);
  EXPECT_EQ(rig.controller->subscribedHz(), 0);
  facts.sampleRate = 48000;
  rig.controller->adoptHostFacts(facts);
  EXPECT_EQ(rig.pageTexts("quarn.hostChanged").size(), 1u);
}

// A marker left by a refused value that swallows the host's next echo.
TEST(ControllerBridge, EchoMarkerGoesWithARefusedValue) {
  ControllerRig rig;
  rig.page.clear();
  rig.controller->noteUiEdit(1, 0.25);
  EXPECT_NE(rig.controller->setParamNormalized(1, std::nan("")), kResultOk);
  EXPECT_EQ(rig.controller->setParamNormalized(1, 0.25), kResultOk);
  EXPECT_EQ(rig.pageTexts("quarn.paramChanged").size(), 1u);
}

// A sink destroyed while it runs, when it replaces itself or delivers a message.
TEST(ControllerBridge, ASinkMayReplaceClearOrDeliverWhileItRuns) {
  ControllerRig rig;
  std::vector<std::string> second;
  // The first sink reads its own capture after replacing itself: were the running function the
  // one destroyed, the sanitizer run would catch the read.
  const std::string ballast(4096, 'b');
  rig.controller->setBridgeSink([&rig, &second, ballast](const std::string& text) {
    rig.page.push_back(text);
    rig.controller->setBridgeSink([&rig, &second](const std::string& inner) {
      second.push_back(inner);
      if (inner.rfind(R"({"type":"quarn.hello")", 0) == 0) {
        deliver(rig, R"({"type":"quarn.getState"})");
        rig.controller->setBridgeSink(nullptr);
      }
    });
    rig.page.push_back(ballast);
  });
  rig.page.clear();
  deliver(rig, R"({"type":"quarn.ready"})");  // the first sink takes it and installs the second
  ASSERT_EQ(rig.page.size(), 2u);
  EXPECT_EQ(rig.page[1], ballast);
  deliver(rig, R"({"type":"quarn.ready"})");  // the second asks for the state, then leaves
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[1].rfind(R"({"type":"quarn.state")", 0), 0u);
  deliver(rig, R"({"type":"quarn.ready"})");
  EXPECT_EQ(second.size(), 2u);
}

// A view that closes late must take away only the sink it installed: a stale or zero token leaves
// the newer sink in place, and each installation answers a token of its own.
TEST(ControllerBridge, ClearingASinkTakesOnlyTheOneItsTokenNames) {
  ControllerRig rig;
  std::vector<std::string> older;
  std::vector<std::string> newer;
  const uint64_t olderToken =
      rig.controller->setBridgeSink([&older](const std::string& t) { older.push_back(t); });
  const uint64_t newerToken =
      rig.controller->setBridgeSink([&newer](const std::string& t) { newer.push_back(t); });
  EXPECT_NE(olderToken, 0u);
  EXPECT_NE(newerToken, 0u);
  EXPECT_NE(olderToken, newerToken);
  EXPECT_FALSE(rig.controller->clearBridgeSink(olderToken));
  EXPECT_FALSE(rig.controller->clearBridgeSink(0));
  deliver(rig, R"({"type":"quarn.ready"})");
  EXPECT_TRUE(older.empty());
  ASSERT_EQ(newer.size(), 1u);
  EXPECT_TRUE(rig.controller->clearBridgeSink(newerToken));
  EXPECT_FALSE(rig.controller->clearBridgeSink(newerToken));
  deliver(rig, R"({"type":"quarn.ready"})");
  EXPECT_EQ(newer.size(), 1u);
  // An empty function detaches whatever is installed and answers no token.
  rig.controller->setBridgeSink([&older](const std::string& t) { older.push_back(t); });
  EXPECT_EQ(rig.controller->setBridgeSink(nullptr), 0u);
  deliver(rig, R"({"type":"quarn.ready"})");
  EXPECT_TRUE(older.empty());
}

}  // namespace
}  // namespace quarn::test
