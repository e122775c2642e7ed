// Guards the controller as the built bundle gives it to a host, where it can differ from the
// statically linked one: the factory's controller class must be the real controller (state, MIDI
// mapping), its interfaces must answer across the module boundary, and its cadence clock must run on
// the run loop the host context offers and leave it when the host releases the controller, with or
// without terminate. The processor and controller are made by the bundle's factory and connected
// through the kit's connection proxies; a tap behind the controller's proxy records what reaches the
// processor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/processor/support/bundle_host.h"
#include "vst3/hosting/component_handler.h"
#include "vst3/hosting/connection_proxy.h"
#include "vst3/hosting/host_application.h"
#include "vst3/hosting/host_object.h"
#include "vst3/hosting/memory_stream.h"
#include "vst3/hosting/run_loop.h"
#include "vst3/pluginterfaces/vst_edit_controller.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace quarn::test {
namespace {

// One message on its way to the processor: its ID and its "reset" integer, when it has one.
struct Tapped {
  std::string id;
  bool hasReset = false;
  int64 reset = 0;
};

// Stands behind the controller's proxy: records each message and hands it on to the processor.
class ProcessorTap : public quarn::hosting::HostObject<IConnectionPoint> {
 public:
  explicit ProcessorTap(IConnectionPoint* target) : processor(target) {}
  tresult PLUGIN_API connect(IConnectionPoint*) override { return kResultOk; }
  tresult PLUGIN_API disconnect(IConnectionPoint*) override { return kResultOk; }
  tresult PLUGIN_API notify(IMessage* message) override {
    Tapped entry;
    entry.id = message->getMessageID() != nullptr ? message->getMessageID() : "";
    IAttributeList* attributes = message->getAttributes();
    entry.hasReset = attributes != nullptr && attributes->getInt("reset", entry.reset) == kResultOk;
    seen.push_back(entry);
    return processor->notify(message);
  }

  std::vector<Tapped> seen;

 private:
  IPtr<IConnectionPoint> processor;
};

template <class I>
IPtr<I> query(FUnknown* object) {
  void* obj = nullptr;
  if (object == nullptr || object->queryInterface(I::iid.toTUID(), &obj) != kResultOk || obj == nullptr) {
    return {};
  }
  return owned(static_cast<I*>(obj));
}

class BundleControllerWiring : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    module = loadBundle(error);
    ASSERT_TRUE(module) << error;
    host->setRunLoop(loop);
    component = module->createInstance<IComponent>(kExpectedProcessorClass);
    controller = module->createInstance<IEditController>(kExpectedControllerClass);
    ASSERT_TRUE(component);
    ASSERT_TRUE(controller);
    ASSERT_EQ(component->initialize(host), kResultOk);
    ASSERT_EQ(controller->initialize(host), kResultOk);
    ASSERT_EQ(controller->setComponentHandler(handler), kResultOk);
    processor = query<IAudioProcessor>(component);
    processorPoint = query<IConnectionPoint>(component);
    controllerPoint = query<IConnectionPoint>(controller);
    ASSERT_TRUE(processor && processorPoint && controllerPoint);
    tap = owned(new ProcessorTap(processorPoint));
    toController = owned(new ConnectionProxy(processorPoint));
    toProcessor = owned(new ConnectionProxy(controllerPoint));
    ASSERT_EQ(toController->connect(controllerPoint), kResultTrue);
    ASSERT_EQ(toProcessor->connect(tap), kResultTrue);
  }

  void TearDown() override {
    if (toProcessor) {
      toProcessor->disconnect();
      toController->disconnect();
    }
    if (controller) {
      controller->setComponentHandler(nullptr);
      controller->terminate();
    }
    if (component) {
      component->terminate();
    }
    EXPECT_EQ(loop->timerCount(), 0);
  }

  // The state text of `getState` on `object` (IComponent or IEditController).
  template <class I>
  std::string stateOf(I* object) {
    IPtr<MemoryStream> stream = owned(new MemoryStream());
    EXPECT_EQ(object->getState(stream), kResultOk);
    return std::string(stream->getData(), static_cast<size_t>(stream->getSize()));
  }

  bool sawRestart(int32 flags) const {
    for (const auto& record : handler->records()) {
      if (record.call == quarn::hosting::RecordingComponentHandler::Call::restartComponent &&
          record.flags == flags) {
        return true;
      }
    }
    return false;
  }

  std::unique_ptr<quarn::hosting::Module> module;
  IPtr<quarn::hosting::ManualRunLoop> loop = owned(new quarn::hosting::ManualRunLoop());
  IPtr<HostApplication> host = owned(new HostApplication(u"Bundle Host"));
  IPtr<quarn::hosting::RecordingComponentHandler> handler =
      owned(new quarn::hosting::RecordingComponentHandler());
  IPtr<IComponent> component;
  IPtr<IAudioProcessor> processor;
  IPtr<IEditController> controller;
  IPtr<IConnectionPoint> processorPoint;
  IPtr<IConnectionPoint> controllerPoint;
  IPtr<ProcessorTap> tap;
  IPtr<ConnectionProxy> toController;
  IPtr<ConnectionProxy> toProcessor;
};

TEST_F(BundleControllerWiring, ProcessorStateSetsTheParametersAndTheMidiMapping) {
  EXPECT_EQ(stateOf(controller.get()), "{}");

  const std::string document =
      R"({"params":{"tavisk.seed":32767.5},"ccMap":{"version":1,"bindings":[)"
      R"({"cc":74,"path":"tavisk.timing","channel":2},{"cc":1,"path":"tavisk.velocityRand"}]}})";
  IPtr<MemoryStream> restore = owned(new MemoryStream());
  int32 written = 0;
  ASSERT_EQ(restore->write(const_cast<char*>(document.data()), static_cast<int32>(document.size()), &written),
            kResultOk);
  restore->seek(0, IBStream::kIBSeekSet, nullptr);
  ASSERT_EQ(component->setState(restore), kResultOk);

  IPtr<MemoryStream> stream = owned(new MemoryStream());
  ASSERT_EQ(component->getState(stream), kResultOk);
  stream->seek(0, IBStream::kIBSeekSet, nullptr);
  ASSERT_EQ(controller->setComponentState(stream), kResultOk);
  EXPECT_EQ(controller->getParamNormalized(3), 0.5);
  EXPECT_TRUE(sawRestart(kMidiCCAssignmentChanged));
  EXPECT_NE(stateOf(controller.get()).find(R"("ccMap":)"), std::string::npos);

  IPtr<IMidiMapping> mapping = query<IMidiMapping>(controller);
  ASSERT_TRUE(mapping);
  struct Ask {
    int32 bus;
    int16 channel;
    CtrlNumber cc;
    int answer;  // the parameter, or -1 when the query fails
  };
  const Ask asks[] = {
      {0, 1, 74, 1}, {0, 0, 74, -1}, {0, 15, 74, -1}, {0, 0, 1, 2},    {0, 15, 1, 2}, {0, 16, 1, 2},
      {0, -1, 1, 2}, {1, 0, 1, -1},  {0, 0, 128, -1}, {0, 1, 128, -1}, {0, 0, 2, -1},
  };
  for (const Ask& ask : asks) {
    SCOPED_TRACE(testing::Message() << "bus " << ask.bus << " channel " << ask.channel << " cc " << ask.cc);
    ParamID id = 12345;
    const tresult result = mapping->getMidiControllerAssignment(ask.bus, ask.channel, ask.cc, id);
    EXPECT_EQ(result, ask.answer < 0 ? kResultFalse : kResultOk);
    if (ask.answer >= 0) {
      EXPECT_EQ(id, static_cast<ParamID>(ask.answer));
    }
  }
}

TEST_F(BundleControllerWiring, RealSetupReachesTheControllerAsHostFacts) {
  const int32 before = toController->forwardedCount();
  ProcessSetup setup{kRealtime, kSample32, 256, 44100.0};
  ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
  EXPECT_GT(toController->forwardedCount(), before);
  EXPECT_EQ(toController->lastForwardedId(), "quarn.diag.hostFacts");
}

TEST_F(BundleControllerWiring, RunLoopTicksPollTheProcessor) {
  ASSERT_EQ(loop->timerCount(), 1);
  tap->seen.clear();
  EXPECT_EQ(loop->fireTimers(), 1);
  ASSERT_EQ(tap->seen.size(), 2u);
  EXPECT_EQ(tap->seen[0].id, "quarn.diag.transportPoll");
  EXPECT_TRUE(tap->seen[0].hasReset);
  EXPECT_EQ(tap->seen[0].reset, 0);
  EXPECT_EQ(tap->seen[1].id, "quarn.diag.feedDrain");
  EXPECT_EQ(toProcessor->forwardedCount(), 2);
}

TEST_F(BundleControllerWiring, ControllerReleasedWithoutTerminateLeavesNoTimer) {
  ASSERT_EQ(loop->timerCount(), 1);
  toProcessor->disconnect();
  toController->disconnect();
  toProcessor = nullptr;
  toController = nullptr;
  controller->setComponentHandler(nullptr);
  controllerPoint = nullptr;
  controller = nullptr;
  EXPECT_EQ(loop->timerCount(), 0);
  // A tick after the release must not reach the released controller.
  EXPECT_EQ(loop->fireTimers(), 0);
}

// A host whose controller context offers no run loop but whose factory context does: the clock runs
// on the factory's loop, which the bundle's own factory object keeps.
TEST(BundleControllerClock, RunsOnTheFactorysRunLoopWhenTheContextHasNone) {
  std::string error;
  std::unique_ptr<quarn::hosting::Module> module = loadBundle(error);
  ASSERT_TRUE(module) << error;
  ASSERT_NE(module->factory3(), nullptr);
  IPtr<quarn::hosting::ManualRunLoop> loop = owned(new quarn::hosting::ManualRunLoop());
  IPtr<HostApplication> factoryHost = owned(new HostApplication(u"Factory Host"));
  factoryHost->setRunLoop(loop);
  IPtr<HostApplication> plainHost = owned(new HostApplication(u"Plain Host"));
  ASSERT_EQ(module->factory3()->setHostContext(factoryHost), kResultTrue);
  {
    IPtr<IEditController> controller = module->createInstance<IEditController>(kExpectedControllerClass);
    ASSERT_TRUE(controller);
    ASSERT_EQ(controller->initialize(plainHost), kResultOk);
    EXPECT_EQ(loop->timerCount(), 1);
    EXPECT_EQ(controller->terminate(), kResultOk);
    EXPECT_EQ(loop->timerCount(), 0);
  }
  EXPECT_EQ(module->factory3()->setHostContext(nullptr), kResultTrue);
}

}  // namespace
}  // namespace quarn::test
