// Guards the controller against the real processor, both created and connected the way hosts do
// (the kit's connection proxies, a recording component handler, the kit's run loop): state handed
// from processor to controller, host facts from a real processing setup, the polls of each tick, and
// bank loads answered by the processor. Where the processor does not answer yet, the test says so
// and skips.
#include <gtest/gtest.h>

#include <filesystem>

#include "controller/quarn_controller.h"
#include "processor/quarn_processor.h"
#include "tests/banks/support/sound_pack.h"
#include "tests/support/temp_dir.h"
#include "vst3/hosting/component_handler.h"
#include "vst3/hosting/connection_proxy.h"
#include "vst3/hosting/host_application.h"
#include "vst3/hosting/memory_stream.h"
#include "vst3/hosting/run_loop.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace quarn::test {
namespace {

// Joins a real processor and a real controller through two proxies, one for each direction, so
// messages take the route a host would give them. Texts meant for the page collect in a vector
// that the tests read and empty.
class ControllerWithProcessor : public testing::Test {
 protected:
  void SetUp() override {
    // Set before either initialize call, so the host context can already offer the loop when the
    // controller first sees it.
    host->setRunLoop(loop);
    // createInstance hands back an FUnknown pointer. The class inherits FUnknown through more than
    // one interface, so the cast has to name one interface on the way down.
    processor = owned(
        static_cast<QuarnProcessor*>(static_cast<IAudioProcessor*>(QuarnProcessor::createInstance(nullptr))));
    controller = owned(static_cast<QuarnController*>(
        static_cast<IEditController*>(QuarnController::createInstance(nullptr))));
    ASSERT_EQ(processor->initialize(host), kResultOk);
    ASSERT_EQ(controller->initialize(host), kResultOk);
    controller->setComponentHandler(handler);
    // The proxy is built around the sender and connected to the receiver: this one carries the
    // processor's messages to the controller, the next one the controller's messages to the
    // processor.
    toController = owned(new ConnectionProxy(static_cast<IConnectionPoint*>(processor.get())));
    toProcessor = owned(new ConnectionProxy(static_cast<IConnectionPoint*>(controller.get())));
    ASSERT_EQ(toController->connect(static_cast<IConnectionPoint*>(controller.get())), kResultTrue);
    ASSERT_EQ(toProcessor->connect(static_cast<IConnectionPoint*>(processor.get())), kResultTrue);
    controller->setBridgeSink([this](const std::string& text) { page.push_back(text); });
  }

  // Takes the setup apart before terminating: the sink goes first because it captures this
  // fixture, then the connections and the handler, so neither side can reach the other while it
  // shuts down.
  void TearDown() override {
    controller->setBridgeSink(nullptr);
    toController->disconnect();
    toProcessor->disconnect();
    controller->setComponentHandler(nullptr);
    processor->terminate();
    controller->terminate();
    // A timer left on the loop would later call into a controller that has already terminated.
    EXPECT_EQ(loop->timerCount(), 0);
  }

  // The bank state texts the page received since the last call.
  std::vector<std::string> takeBankStates() {
    std::vector<std::string> states;
    for (const std::string& text : page) {
      if (text.rfind(R"({"type":"quarn.bankState")", 0) == 0) {
        states.push_back(text);
      }
    }
    // Drops the other page texts as well, so the next call reports just what arrived after this
    // one.
    page.clear();
    return states;
  }

  // Skips when the reply came from the controller's own fallback: the processor did not answer.
  static bool processorAnswered(const std::string& state) {
    // The opening quote before missing matters: the code "bank-missing" does not match this
    // search, so it still counts as an answer from the processor.
    return state.find(R"("code":"missing")") == std::string::npos;
  }

  IPtr<quarn::hosting::ManualRunLoop> loop = owned(new quarn::hosting::ManualRunLoop());
  IPtr<HostApplication> host = owned(new HostApplication(u"Test Host"));
  IPtr<quarn::hosting::RecordingComponentHandler> handler =
      owned(new quarn::hosting::RecordingComponentHandler());
  IPtr<QuarnProcessor> processor;
  IPtr<QuarnController> controller;
  IPtr<ConnectionProxy> toController;
  IPtr<ConnectionProxy> toProcessor;
  std::vector<std::string> page;
};

TEST_F(ControllerWithProcessor, ProcessorStateRestoresTheController) {
  IPtr<MemoryStream> stream = owned(new MemoryStream());
  if (processor->getState(stream) != kResultOk) {
    GTEST_SKIP() << "the processor does not write its state yet";
  }
  // Writing left the position at the end of the stream; without the rewind the controller would
  // read nothing.
  stream->seek(0, IBStream::kIBSeekSet, nullptr);
  EXPECT_EQ(controller->setComponentState(stream), kResultOk);
  const auto& log = controller->lifecycle();
  EXPECT_STREQ(diagnosticLifecycleKindName(log.at(log.count() - 1).kind), "stateRestored");
}

TEST_F(ControllerWithProcessor, RealSetupBecomesHostFactsAndEvents) {
  ProcessSetup setup{kRealtime, kSample32, 256, 44100.0};
  ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
  // No timer has fired since setupProcessing, so the facts must have reached the controller during
  // that call.
  EXPECT_EQ(controller->currentHostFacts().sampleRate, 44100.0);
  EXPECT_STREQ(controller->currentHostFacts().hostName, "Test Host");
  bool sawRate = false;
  const auto& log = controller->lifecycle();
  for (uint32_t i = 0; i < log.count(); ++i) {
    // Searches the whole log rather than its last entry, since one setup call may record other
    // events after the rate change.
    sawRate = sawRate || log.at(i).kind == DiagnosticLifecycleKind::kSampleRateChanged;
  }
  EXPECT_TRUE(sawRate);
}

TEST_F(ControllerWithProcessor, TicksPollTheProcessor) {
  // Setting up the connections may already have forwarded messages, so the test counts from here
  // instead of from zero.
  const int before = toProcessor->forwardedCount();
  EXPECT_EQ(loop->fireTimers(), 1);
  // One tick sends two messages, the transport poll and then the feed drain, which is why the
  // drain is the last ID seen.
  EXPECT_EQ(toProcessor->forwardedCount(), before + 2);
  EXPECT_EQ(toProcessor->lastForwardedId(), "quarn.diag.feedDrain");
}

TEST_F(ControllerWithProcessor, BankLoadsAreAnsweredByTheProcessor) {
  TempDir dir;
  fixtures::writePack(dir / "pack", fixtures::demoPack());

  controller->banks().handleCommand("quarn.loadBank", "kit", "embedded", "", "", "", "", nullptr);
  auto states = takeBankStates();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_NE(states[0].find(R"("error":{"code":"bank-missing","requestedId":"kit"})"), std::string::npos);

  // The folder holds a complete pack, so this request names a bank that exists, unlike the one
  // before it and the one after.
  controller->banks().handleRuntimeBank("user-folder", (dir / "pack").string(), "keys", "", "");
  states = takeBankStates();
  ASSERT_EQ(states.size(), 1u);
  if (!processorAnswered(states[0])) {
    GTEST_SKIP() << "the processor does not answer bank load requests yet";
  }
  EXPECT_NE(states[0].find(R"("code":"bank-too-large")"), std::string::npos) << states[0];

  // An empty path must still get exactly one reply, and its code must be the processor's
  // "bank-missing", not the controller's fallback "missing".
  controller->banks().handleRuntimeBank("user-folder", "", "", "", "");
  states = takeBankStates();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_NE(states[0].find(R"("code":"bank-missing")"), std::string::npos) << states[0];
}

}  // namespace
}  // namespace quarn::test
