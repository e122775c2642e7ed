// Guards the whole host path through a plug-in loaded by dlopen, down to a teardown that leaks nothing.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/vst3/test_plugin/test_plugin_ids.h"
#include "vst3/hosting/component_handler.h"
#include "vst3/hosting/event_list.h"
#include "vst3/hosting/host_application.h"
#include "vst3/hosting/memory_stream.h"
#include "vst3/hosting/module.h"
#include "vst3/hosting/parameter_changes.h"
#include "vst3/hosting/plugin_instance.h"
#include "vst3/hosting/run_loop.h"
#include "vst3/pluginterfaces/plug_view.h"
#include "vst3/pluginterfaces/vst_midi_controllers.h"
#include "vst3/pluginterfaces/vst_units.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace quarn::hosting;
namespace plugin = quarn::testplugin;
using Call = RecordingComponentHandler::Call;

// 15/24 is 0.625, which binary floating point holds exactly, so the state test can compare it with
// EXPECT_EQ after a round trip.
constexpr ParamValue kTransposeUp3 = 15.0 / 24;  // plain +3 on -12..12

// Builds note-on and note-off events only: a type other than note-on is filled in as a note-off.
// That is why the pressure event in the processing test is put together by hand. The note id is
// -1, meaning that none is given.
Event noteEvent(uint16 type, int32 offset, int16 pitch, float velocity) {
  Event event{};
  event.type = type;
  event.sampleOffset = offset;
  event.flags = Event::kIsLive;
  if (type == Event::kNoteOnEvent) {
    event.noteOn = NoteOnEvent{0, pitch, 0.f, velocity, 0, -1};
  } else {
    event.noteOff = NoteOffEvent{0, pitch, velocity, -1, 0.f};
  }
  return event;
}

// The test plug-in's controller reports the last activation message it received as its state, so
// this text shows whether a message from the processor arrived.
std::string controllerState(IEditController* controller) {
  IPtr<MemoryStream> stream = owned(new MemoryStream());
  if (controller->getState(stream) != kResultOk) {
    return "<no state>";
  }
  // An empty stream may have no buffer, and building a std::string from a null pointer is
  // undefined, so "" stands in. The length is passed because the bytes need not end in a zero.
  return std::string(stream->getData() != nullptr ? stream->getData() : "",
                     static_cast<std::size_t>(stream->getSize()));
}

// Each test holds its PluginInstance in a local variable, so the instance is destroyed before the
// fixture's module is. That order matters, because the instance runs code from the library which
// the module keeps loaded.
class LoadedPlugin : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    module = Module::load(VST3_TEST_PLUGIN_BUNDLE, error);
    // A fatal failure in SetUp makes gtest skip the test body, so the tests may use module without
    // checking it.
    ASSERT_TRUE(module) << error;
  }

  // ASSERT macros return void and cannot be used in a function with a result. A failure is
  // therefore only recorded here, and each caller must assert on the returned pointer before using
  // it.
  std::unique_ptr<PluginInstance> createInstance(ConnectionMode mode = ConnectionMode::proxies) {
    std::string error;
    auto instance =
        PluginInstance::create(*module, plugin::kProcessorClass, host.get(), handler.get(), mode, error);
    EXPECT_TRUE(instance) << error;
    return instance;
  }

  // Follows the order a host has to keep: arrangements and setup while the component is inactive,
  // then the buses, then setActive. A failed ASSERT leaves only this helper, so the calling test
  // carries on.
  static void activate(IAudioProcessor* processor, IComponent* component, double rate, int32 block) {
    ProcessSetup setup{kRealtime, kSample32, block, rate};
    // The plug-in has no audio buses, so the matching arrangement is zero entries with null
    // arrays.
    ASSERT_EQ(processor->setBusArrangements(nullptr, 0, nullptr, 0), kResultTrue);
    ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
    ASSERT_EQ(component->activateBus(kEvent, kInput, 0, true), kResultTrue);
    ASSERT_EQ(component->activateBus(kEvent, kOutput, 0, true), kResultTrue);
    ASSERT_EQ(component->setActive(true), kResultOk);
  }

  IPtr<HostApplication> host = owned(new HostApplication());
  IPtr<RecordingComponentHandler> handler = owned(new RecordingComponentHandler());
  std::unique_ptr<Module> module;
};

TEST_F(LoadedPlugin, FactoryAndClassRecords) {
  const FactoryInfo& factory = module->factoryInfo();
  EXPECT_EQ(factory.vendor, plugin::kVendor);
  EXPECT_EQ(factory.url, "https://quarn.example/test");
  EXPECT_EQ(factory.email, "mailto:test@quarn.example");
  EXPECT_EQ(factory.flags, PFactoryInfo::kUnicode);
  // The raw record further down is read through factory2, so a null must stop the test here.
  ASSERT_NE(module->factory2(), nullptr);
  ASSERT_NE(module->factory3(), nullptr);

  const std::vector<ClassInfo>& classes = module->classes();
  ASSERT_EQ(classes.size(), 2u);
  const struct {
    const char* name;
    const FUID& cid;
    const char* category;
    const char* className;
    uint32 flags;
    // The loader splits the record's "Fx|Tools" style string into a list; an empty string gives an
    // empty list, not a list with one empty name.
    std::vector<std::string> subCategories;
  } expected[] = {
      {"processor first",
       plugin::kProcessorClass,
       "Audio Module Class",
       plugin::kProcessorName,
       kDistributable,
       {"Fx"}},
      {"controller second",
       plugin::kControllerClass,
       "Component Controller Class",
       plugin::kControllerName,
       0,
       {}},
  };
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(expected[i].name);
    const ClassInfo& info = classes[i];
    EXPECT_TRUE(info.cid == expected[i].cid);
    EXPECT_EQ(info.category, expected[i].category);
    EXPECT_EQ(info.name, expected[i].className);
    EXPECT_EQ(info.classFlags, expected[i].flags);
    EXPECT_EQ(info.subCategories, expected[i].subCategories);
    EXPECT_EQ(info.vendor, plugin::kVendor) << "an empty class vendor means the factory's";
    EXPECT_EQ(info.version, plugin::kVersion);
    EXPECT_EQ(info.sdkVersion, "VST 3.8.1");
    EXPECT_EQ(info.cardinality, PClassInfo::kManyInstances);
    EXPECT_EQ(info.recordVersion, 3);
  }
  // Compares addresses: findClass returns a pointer into the vector that classes() refers to, not
  // a copy.
  EXPECT_EQ(module->findClass(kVstComponentControllerClass), &classes[1]);

  // Reads the plug-in's own record to show that the vendor seen in ClassInfo above was filled in
  // by the host side.
  PClassInfo2 record{};
  ASSERT_EQ(module->factory2()->getClassInfo2(0, &record), kResultOk);
  EXPECT_STREQ(record.subCategories, "Fx");
  EXPECT_STREQ(record.vendor, "") << "the record itself leaves the vendor empty";

  auto getFactory = reinterpret_cast<IPluginFactory* (*)()>(module->symbol("GetPluginFactory"));
  ASSERT_NE(getFactory, nullptr);
  IPluginFactory* again = getFactory();
  void* same = nullptr;
  ASSERT_EQ(again->queryInterface(IPluginFactory::iid, &same), kResultOk);
  EXPECT_EQ(same, module->factory()) << "later calls hand out the same factory";
  // Two releases match two references, one from GetPluginFactory and one from queryInterface. The
  // module's own reference must survive them.
  again->release();
  again->release();
}

TEST_F(LoadedPlugin, CreatesConnectsAndProcesses) {
  auto instance = createInstance();
  ASSERT_TRUE(instance);
  ASSERT_FALSE(instance->isSingleComponent()) << "the processor must not answer IEditController";
  IComponent* component = instance->component();
  IAudioProcessor* processor = instance->processor();
  IEditController* controller = instance->controller();
  ASSERT_NE(controller, nullptr);

  const struct {
    MediaType type;
    BusDirection dir;
    int32 count;
    const char16* name;
  } buses[] = {
      {kEvent, kInput, 1, u"Event In"},
      {kEvent, kOutput, 1, u"Event Out"},
      {kAudio, kInput, 0, nullptr},
      {kAudio, kOutput, 0, nullptr},
  };
  for (const auto& bus : buses) {
    SCOPED_TRACE(testing::Message() << "type " << bus.type << " dir " << bus.dir);
    EXPECT_EQ(component->getBusCount(bus.type, bus.dir), bus.count);
    BusInfo info{};
    if (bus.count > 0) {
      ASSERT_EQ(component->getBusInfo(bus.type, bus.dir, 0, info), kResultTrue);
      EXPECT_EQ(std::u16string(info.name), bus.name);
      EXPECT_EQ(info.channelCount, 16);
      EXPECT_EQ(info.flags, static_cast<uint32>(BusInfo::kDefaultActive));
    } else {
      // With no bus of this kind, even index 0 is out of range.
      EXPECT_EQ(component->getBusInfo(bus.type, bus.dir, 0, info), kInvalidArgument);
    }
  }

  ASSERT_EQ(controller->getParameterCount(), 1);
  ParameterInfo parameter{};
  ASSERT_EQ(controller->getParameterInfo(0, parameter), kResultTrue);
  EXPECT_EQ(std::u16string(parameter.title), u"Transpose");
  EXPECT_EQ(parameter.stepCount, plugin::kTransposeSteps);
  // Half way on the -12..12 range is plain 0, so a new instance does not transpose.
  EXPECT_EQ(controller->getParamNormalized(plugin::kTransposeId), 0.5) << "taken from the processor's state";
  EXPECT_EQ(controller->normalizedParamToPlain(plugin::kTransposeId, 1.0), 12.0);

  activate(processor, component, 48000, 512);
  ASSERT_NE(instance->processorToController(), nullptr);
  // Activation sent exactly one message through the proxy. An exact count also shows that creating
  // and connecting the pair forwarded none.
  EXPECT_EQ(instance->processorToController()->forwardedCount(), 1);
  EXPECT_EQ(instance->processorToController()->lastForwardedId(), "TextMessage");
  EXPECT_EQ(controllerState(controller), "active 48000") << "the processor's message reached the controller";
  processor->setProcessing(true);

  IPtr<EventList> input = owned(new EventList(16));
  IPtr<EventList> output = owned(new EventList(16));
  IPtr<ParameterChanges> changes = owned(new ParameterChanges(1));
  int32 index = 0;
  // The point lies at offset 0, so +3 is in force before the first note. The call writes the
  // queue's index first; addPoint then reuses the same variable for the point's index.
  changes->addParameterData(plugin::kTransposeId, index)->addPoint(0, kTransposeUp3, index);
  // With +3 the pitch 60 becomes 63, while 126 would become 129 and is held at 127, the highest
  // MIDI pitch. Offset 63 is the last sample of the 64-sample block.
  Event events[] = {noteEvent(Event::kNoteOnEvent, 0, 60, 0.8f), noteEvent(Event::kNoteOffEvent, 10, 60, 0.f),
                    noteEvent(Event::kNoteOnEvent, 63, 126, 1.f)};
  Event pressure{};
  pressure.type = Event::kPolyPressureEvent;
  input->addEvent(events[0]);
  // Placed between two notes, so the test also shows that skipping an event does not stop the ones
  // after it.
  input->addEvent(pressure);
  input->addEvent(events[1]);
  input->addEvent(events[2]);

  // Zeroed first, so the audio bus counts are 0 and the buffer pointers null, as fits a plug-in
  // with event buses only. The 64 samples stay below the 512 announced in activate.
  ProcessData data{};
  data.processMode = kRealtime;
  data.symbolicSampleSize = kSample32;
  data.numSamples = 64;
  data.inputParameterChanges = changes;
  data.inputEvents = input;
  data.outputEvents = output;
  ASSERT_EQ(processor->process(data), kResultOk);

  const struct {
    uint16 type;
    int32 offset;
    int16 pitch;
  } expected[] = {
      {Event::kNoteOnEvent, 0, 63}, {Event::kNoteOffEvent, 10, 63}, {Event::kNoteOnEvent, 63, 127}};
  ASSERT_EQ(output->getEventCount(), 3) << "the pressure event is not echoed";
  for (int32 i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    Event event{};
    ASSERT_EQ(output->getEvent(i, event), kResultTrue);
    EXPECT_EQ(event.type, expected[i].type);
    EXPECT_EQ(event.sampleOffset, expected[i].offset);
    // The note data sits in the member that matches the event type, so the pitch has to be read
    // from that one.
    EXPECT_EQ(event.type == Event::kNoteOnEvent ? event.noteOn.pitch : event.noteOff.pitch,
              expected[i].pitch);
  }

  // Here the sample count is 0 and the event and parameter lists are null, so process must check
  // each pointer before using it.
  ProcessData flush{};
  flush.symbolicSampleSize = kSample32;
  EXPECT_EQ(processor->process(flush), kResultOk) << "a parameter flush without buses or events";
  // The copy shares the lists with data and differs only in sample size; process must refuse a
  // format other than the 32-bit one set up.
  ProcessData wide = data;
  wide.symbolicSampleSize = kSample64;
  EXPECT_EQ(processor->process(wide), kResultFalse);

  // The shutdown mirrors the start: processing stops before the component is made inactive.
  processor->setProcessing(false);
  ASSERT_EQ(component->setActive(false), kResultOk);
  EXPECT_EQ(controllerState(controller), "inactive");
}

TEST_F(LoadedPlugin, ControllerAnswersMappingAndUnits) {
  auto instance = createInstance();
  ASSERT_TRUE(instance);
  // FUnknownPtr asks the object for the interface and is empty when the object does not support
  // it.
  FUnknownPtr<IMidiMapping> mapping(instance->controller());
  ASSERT_TRUE(mapping);
  // Channels 0 and 15 are the two ends of the MIDI range and both map. Another controller, pitch
  // bend, and bus 1, which lies past the single event input, must be refused.
  const struct {
    int32 bus;
    int16 channel;
    CtrlNumber number;
    tresult expected;
  } cases[] = {{0, 0, plugin::kMappedController, kResultTrue},
               {0, 15, plugin::kMappedController, kResultTrue},
               {0, 0, kCtrlVolume, kResultFalse},
               {0, 0, kPitchBend, kResultFalse},
               {1, 0, plugin::kMappedController, kResultFalse}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "bus " << c.bus << " cc " << c.number);
    // Starts as an invalid id, so finding the transpose id afterwards proves that the call wrote
    // it.
    ParamID id = kNoParamId;
    EXPECT_EQ(mapping->getMidiControllerAssignment(c.bus, c.channel, c.number, id), c.expected);
    if (c.expected == kResultTrue) {
      EXPECT_EQ(id, plugin::kTransposeId);
    }
  }
  FUnknownPtr<IUnitInfo> units(instance->controller());
  ASSERT_TRUE(units);
  ASSERT_EQ(units->getUnitCount(), 1);
  UnitInfo root{};
  ASSERT_EQ(units->getUnitInfo(0, root), kResultTrue);
  EXPECT_EQ(root.parentUnitId, kNoParentUnitId);
  EXPECT_FALSE(FUnknownPtr<IMidiMapping>(instance->component())) << "mapping lives on the controller only";
}

TEST_F(LoadedPlugin, StateRoundTripAndTruncatedState) {
  auto first = createInstance();
  auto second = createInstance();
  ASSERT_TRUE(first && second);

  // Move the first processor's transpose through a block, then copy its state into the second.
  IPtr<ParameterChanges> changes = owned(new ParameterChanges(1));
  int32 index = 0;
  changes->addParameterData(plugin::kTransposeId, index)->addPoint(0, kTransposeUp3, index);
  // No sample count is set, so this call only delivers the parameter change. It works here without
  // setupProcessing or setActive.
  ProcessData data{};
  data.symbolicSampleSize = kSample32;
  data.inputParameterChanges = changes;
  ASSERT_EQ(first->processor()->process(data), kResultOk);

  IPtr<MemoryStream> saved = owned(new MemoryStream());
  ASSERT_EQ(first->component()->getState(saved), kResultOk);
  ASSERT_EQ(saved->getSize(), 8);
  // Writing left the stream position at the end, and setState moves it again, so the stream is
  // rewound before each reader.
  saved->seek(0, IBStream::kIBSeekSet, nullptr);
  ASSERT_EQ(second->component()->setState(saved), kResultOk);
  saved->seek(0, IBStream::kIBSeekSet, nullptr);
  // The controller keeps its own copy of the value, so the host must hand it the processor's state
  // separately.
  ASSERT_EQ(second->controller()->setComponentState(saved), kResultTrue);
  EXPECT_EQ(second->controller()->getParamNormalized(plugin::kTransposeId), kTransposeUp3);

  IPtr<MemoryStream> copy = owned(new MemoryStream());
  ASSERT_EQ(second->component()->getState(copy), kResultOk);
  ASSERT_EQ(copy->getSize(), saved->getSize());
  // The length is given because the state is binary and may contain zero bytes, which would end a
  // C string early.
  EXPECT_EQ(std::string(copy->getData(), 8), std::string(saved->getData(), 8));

  // Three bytes are fewer than the eight a full state takes, so reading must fail part way.
  char truncatedBytes[3] = {1, 2, 3};
  IPtr<MemoryStream> truncated = owned(new MemoryStream(truncatedBytes, 3));
  EXPECT_EQ(second->component()->setState(truncated), kResultFalse);
  // Saved again after the failed load: had setState applied values before it had read them all,
  // these bytes would differ.
  IPtr<MemoryStream> after = owned(new MemoryStream());
  second->component()->getState(after);
  EXPECT_EQ(std::string(after->getData(), 8), std::string(saved->getData(), 8))
      << "the old state stays whole";
  EXPECT_EQ(second->component()->setState(nullptr), kResultFalse);
}

TEST_F(LoadedPlugin, EditorViewLifecycleAndGesture) {
  auto instance = createInstance();
  ASSERT_TRUE(instance);
  IEditController* controller = instance->controller();
  // An unknown view name and a null name both yield no view instead of a default one.
  EXPECT_EQ(controller->createView("other"), nullptr);
  EXPECT_EQ(controller->createView(nullptr), nullptr);
  // createView hands over a reference, which owned takes without adding another; a plain
  // assignment would leak the view.
  IPtr<IPlugView> view = owned(controller->createView(ViewType::kEditor));
  ASSERT_TRUE(view);

  ViewRect size;
  ASSERT_EQ(view->getSize(&size), kResultTrue);
  EXPECT_EQ(size.getWidth(), plugin::kViewWidth);
  EXPECT_EQ(view->canResize(), kResultFalse);
  EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
  EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeNSView), kResultFalse);
  // The parent is not null, so the refusal can only come from the platform type.
  EXPECT_EQ(view->attached(reinterpret_cast<void*>(0x2A), kPlatformTypeHWND), kResultFalse);

  IPtr<ManualRunLoop> loop = owned(new ManualRunLoop());
  IPtr<PlugFrame> frame = owned(new PlugFrame(loop));
  // The frame must be set before attached, because the view asks it for a new size while
  // attaching.
  ASSERT_EQ(view->setFrame(frame), kResultTrue);
  // For X11 embedding the pointer's value is itself a window id, not an address, so it must not be
  // dereferenced.
  ASSERT_EQ(view->attached(reinterpret_cast<void*>(0x2A), kPlatformTypeX11EmbedWindowID), kResultOk);
  ASSERT_EQ(frame->resizeRequests().size(), 1u);
  ASSERT_EQ(view->getSize(&size), kResultTrue);
  EXPECT_EQ(size.getWidth(), plugin::kAttachedWidth) << "the frame answered the request with onSize";
  EXPECT_EQ(size.getHeight(), plugin::kAttachedHeight);

  // Drops the calls recorded so far, so that the three records below come from the key press
  // alone.
  handler->clear();
  EXPECT_EQ(view->onKeyDown(u'x', 0, 0), kResultFalse);
  ASSERT_EQ(view->onKeyDown(u'+', 0, 0), kResultTrue);
  // The parameter starts at 0.5 and one step is the reciprocal of the step count. The comparisons
  // below allow for rounding, since such a fraction need not be exact in binary.
  const ParamValue stepped = 0.5 + 1.0 / plugin::kTransposeSteps;
  const std::vector<RecordingComponentHandler::Record>& records = handler->records();
  // One key press is a complete gesture: begin, one change, end. The unhandled 'x' before it must
  // leave no record.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].call, Call::beginEdit);
  EXPECT_EQ(records[1].call, Call::performEdit);
  EXPECT_DOUBLE_EQ(records[1].value, stepped);
  EXPECT_EQ(records[2].call, Call::endEdit);
  EXPECT_DOUBLE_EQ(controller->getParamNormalized(plugin::kTransposeId), stepped);

  // The view is detached, then loses its frame, then is released. The counts below show that it
  // kept no reference to the frame or the loop.
  EXPECT_EQ(view->removed(), kResultOk);
  EXPECT_EQ(view->setFrame(nullptr), kResultTrue);
  view = nullptr;
  EXPECT_EQ(frame->refCount(), 1);
  EXPECT_EQ(loop->refCount(), 2) << "only the frame holds the loop";
}

TEST_F(LoadedPlugin, DirectConnectionCarriesMessagesToo) {
  auto instance = createInstance(ConnectionMode::direct);
  ASSERT_TRUE(instance);
  // In direct mode the two halves are joined without a proxy, so there is no forwarding count to
  // check and the controller's state has to show the delivery.
  EXPECT_EQ(instance->processorToController(), nullptr);
  activate(instance->processor(), instance->component(), 44100, 128);
  EXPECT_EQ(controllerState(instance->controller()), "active 44100");
  instance->component()->setActive(false);
}

TEST_F(LoadedPlugin, SurvivesRepeatedReinitialisation) {
  auto instance = createInstance();
  ASSERT_TRUE(instance);
  IComponent* component = instance->component();
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(cycle);
    // The block sizes are 1, 64 and 127, so each round sets up with a different maximum, starting
    // from the smallest.
    activate(instance->processor(), component, 48000, 1 + 63 * cycle);
    EXPECT_EQ(component->setActive(false), kResultOk);
    EXPECT_EQ(component->activateBus(kEvent, kInput, 0, false), kResultTrue);
    EXPECT_EQ(component->terminate(), kResultOk);
    // terminate has to remove the buses. If they stayed, initialize would add to them and the
    // count would reach 2 instead of 1.
    EXPECT_EQ(component->getBusCount(kEvent, kInput), 0);
    // The cycle ends initialised, which is the state that the next activation starts from.
    EXPECT_EQ(component->initialize(host.get()), kResultOk);
    EXPECT_EQ(component->getBusCount(kEvent, kInput), 1);
  }
}

// Does not use the LoadedPlugin fixture, because the test must decide itself when the instance,
// the host objects and the module go away, and must look at the counters after each step.
TEST(LoadedPluginTeardown, LeavesNoObjectBehind) {
  const int32 hostObjectsBefore = liveHostObjectCount();
  std::string error;
  auto module = Module::load(VST3_TEST_PLUGIN_BUNDLE, error);
  ASSERT_TRUE(module) << error;
  // A second handle keeps the library mapped after the module is unloaded, so its probes stay callable.
  void* keep = dlopen(module->libraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(keep, nullptr);
  // dlsym returns an untyped address, so each probe is cast to the function type declared beside
  // its name in the ids header.
  auto liveObjects = reinterpret_cast<plugin::CountProbe>(dlsym(keep, plugin::kLiveObjectsSymbol));
  auto factoryAlive = reinterpret_cast<plugin::CountProbe>(dlsym(keep, plugin::kFactoryAliveSymbol));
  auto entryCount = reinterpret_cast<plugin::CountProbe>(dlsym(keep, plugin::kEntryCountSymbol));
  ASSERT_TRUE(liveObjects && factoryAlive && entryCount);
  EXPECT_EQ(entryCount(), 1);
  EXPECT_EQ(factoryAlive(), 1);
  // Loading the module and reading its class records has created no counted plug-in object, so the
  // zero expected after teardown is a true baseline.
  EXPECT_EQ(liveObjects(), 0);

  {
    // The inner scope ends the lives of the host and handler before the host object count is
    // compared.
    IPtr<HostApplication> host = owned(new HostApplication());
    IPtr<RecordingComponentHandler> handler = owned(new RecordingComponentHandler());
    auto instance = PluginInstance::create(*module, plugin::kProcessorClass, host.get(), handler.get(),
                                           ConnectionMode::proxies, error);
    ASSERT_TRUE(instance) << error;
    ProcessSetup setup{kRealtime, kSample32, 256, 48000};
    instance->processor()->setupProcessing(setup);
    instance->component()->setActive(true);
    IPtr<IPlugView> view = owned(instance->controller()->createView(ViewType::kEditor));
    ASSERT_TRUE(view);
    view->attached(reinterpret_cast<void*>(0x2A), kPlatformTypeX11EmbedWindowID);
    view->onKeyDown(u'+', 0, 0);
    view->removed();
    // The view is an object of the plug-in, so its reference must be gone before the live count is
    // expected to reach zero.
    view = nullptr;
    instance->component()->setActive(false);
    // Shows that the probe does count, without which the zero after the reset would prove nothing.
    EXPECT_GT(liveObjects(), 0);

    instance.reset();
    EXPECT_EQ(liveObjects(), 0) << "processor, controller, buses, parameters and view are all destroyed";
    // The one reference left is the test's own.
    EXPECT_EQ(host->refCount(), 1) << "the plug-in released the host context";
    EXPECT_EQ(handler->refCount(), 1) << "the controller released the component handler";
  }
  EXPECT_EQ(liveHostObjectCount(), hostObjectsBefore) << "every message, list and proxy was released";

  // Unloads while keep still holds a handle, so the probes can report what the module's exit did.
  module.reset();
  EXPECT_EQ(factoryAlive(), 0) << "the factory's last release cleared the module's pointer";
  EXPECT_EQ(entryCount(), 0) << "ModuleExit balanced ModuleEntry";

  auto getFactory = reinterpret_cast<IPluginFactory* (*)()>(dlsym(keep, "GetPluginFactory"));
  ASSERT_NE(getFactory, nullptr);
  // The library was left through its exit function, yet the factory can be built again on demand.
  // This reference is the only one, so the release below destroys the factory and clears the
  // pointer.
  IPluginFactory* fresh = getFactory();
  EXPECT_EQ(factoryAlive(), 1) << "a later call builds a fresh factory";
  EXPECT_EQ(fresh->countClasses(), 2);
  EXPECT_EQ(fresh->release(), 0u);
  EXPECT_EQ(factoryAlive(), 0);
  // Must come last, since the probes and getFactory point into the library that this handle keeps
  // mapped.
  dlclose(keep);
}

// Guards against a truncated library reaching dlopen: its segments map pages past the end of the
// file, and the loader's first touch of one ended the process with SIGBUS.
TEST(TruncatedLibrary, IsRefusedWithAReasonBeforeDlopen) {
  quarn::test::TempDir dir;
  std::string error;
  const std::string whole = bundleLibraryPath(VST3_TEST_PLUGIN_BUNDLE);
  struct Case {
    std::uintmax_t size;
    std::string reason;
  };
  // Even the smaller, 32-bit ELF header takes 52 bytes, so 40 cuts into the header itself. At 2048
  // the headers can be read, and the check has to compare the segment ends they give with the file
  // size.
  const Case cases[] = {
      {40, "the ELF header is cut short"},
      {2048, "shorter than its loadable segments"},  // headers whole, the first segment cut
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::filesystem::path copy = dir / ("cut" + std::to_string(c.size) + ".so");
    // Works on a copy, since resizing the built library would break the other tests that load it.
    std::filesystem::copy_file(whole, copy);
    std::filesystem::resize_file(copy, c.size);
    // Clears the previous case's text, so a match below can only come from this load.
    error.clear();
    EXPECT_EQ(Module::load(copy.string(), error), nullptr);
    // rfind with position 0 matches only at the start, which makes this a prefix test: the message
    // must name the file before it gives the reason.
    EXPECT_EQ(error.rfind("cannot load " + copy.string() + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  // The whole copy still loads.
  const std::filesystem::path copy = dir / "whole.so";
  // The control case: it loads from the same directory as a bare library, so the refusals above
  // come from the missing bytes and not from the file's name or place.
  std::filesystem::copy_file(whole, copy);
  EXPECT_NE(Module::load(copy.string(), error), nullptr) << error;
}

}  // namespace
