// Guards the harness functions of the built bundle, looked up by name as a tool would: the version,
// the hello of a fresh controller byte for byte (with and without a UI manifest in the bundle), the
// commands against the real processor through the kit's proxies, and that anything but a live
// controller of this bundle answers 0 and is never touched.
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/processor/support/bundle_host.h"
#include "tests/support/temp_dir.h"
#include "vst3/hosting/component_handler.h"
#include "vst3/hosting/plugin_instance.h"
#include "vst3/pluginterfaces/vst_edit_controller.h"

#ifndef TAVISK_TEST_PLUGIN_LIBRARY
#error "TAVISK_TEST_PLUGIN_LIBRARY names the test plug-in's shared object"
#endif

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using quarn::hosting::Module;
using quarn::hosting::PluginInstance;
using quarn::hosting::RecordingComponentHandler;
using quarn::test::kExpectedControllerClass;
using quarn::test::kExpectedProcessorClass;
using Call = RecordingComponentHandler::Call;

using SinkCallback = void (*)(void* context, const char* data, size_t length);

// The four functions as the bundle exports them.
struct Harness {
  int (*abiVersion)() = nullptr;
  int (*installSink)(FUnknown* controller, SinkCallback callback, void* context) = nullptr;
  int (*deliver)(FUnknown* controller, const char* data, size_t length) = nullptr;
  int (*tick)(FUnknown* controller) = nullptr;

  // Each symbol is cast to the type of the member it fills, so the signatures declared above are
  // the only check on the call. All four are looked up before the result is formed, and one
  // missing name makes it false. Tests assert the result first, because a call through a member
  // left null would crash.
  bool lookUp(const Module& module) {
    abiVersion = reinterpret_cast<decltype(abiVersion)>(module.symbol("quarnDiagnosticBridgeAbiVersion"));
    installSink = reinterpret_cast<decltype(installSink)>(module.symbol("quarnInstallDiagnosticBridgeSink"));
    deliver = reinterpret_cast<decltype(deliver)>(module.symbol("quarnDeliverDiagnosticBridgeMessage"));
    tick = reinterpret_cast<decltype(tick)>(module.symbol("quarnTickDiagnosticCadence"));
    return abiVersion != nullptr && installSink != nullptr && deliver != nullptr && tick != nullptr;
  }

  // The length is passed explicitly, so the text needs no terminator. The bundle's answer is
  // returned unchanged for the test to judge.
  int send(FUnknown* controller, const std::string& text) const {
    return deliver(controller, text.data(), text.size());
  }
};

// The context has to be the address of the vector given to installSink, and that vector must live
// until the sink is removed. The bytes are copied into a new string, so a test can read a message
// after the call that delivered it.
void collect(void* context, const char* data, size_t length) {
  static_cast<std::vector<std::string>*>(context)->emplace_back(data, length);
}

// Searching backwards from position 0 can only match at the start, so the type has to be the first
// member, written without spaces. The closing quote is part of the prefix, which keeps
// "quarn.param" from matching "quarn.paramChanged".
std::vector<std::string> ofType(const std::vector<std::string>& texts, const std::string& type) {
  std::vector<std::string> matching;
  for (const std::string& text : texts) {
    if (text.rfind("{\"type\":\"" + type + "\"", 0) == 0) {
      matching.push_back(text);
    }
  }
  return matching;
}

FUnknown* unknownOf(IEditController* controller) {
  return controller;
}

// The identity object is cut in two after its build member, since the optional ui member belongs
// between the halves. This half leaves the object open and the tail closes it.
constexpr const char* kIdentity =
    R"("identity":{"moduleId":"com.quarnmusic.tavisk","name":"Tavisk","vendor":"Quarn Music",)"
    R"("version":"0.1.0","hostClass":"effect","target":"vst3","sdkVersion":"0.0.0",)"
    R"("build":{"mode":"production","configuration":"Release"})";
constexpr const char* kIdentityTail =
    R"(,"ratePolicy":{"mode":"host-native"},"state":{"version":1,"maxBytes":65536},)"
    R"("ports":[{"id":"midi-in","kind":"midi","direction":"input","busRole":"main"}]})";

// The ui text must be empty or bring its own leading comma. With ,"ui":{"sha256":"0a1b"} the
// member lands after build and before ratePolicy; with an empty string the two halves join
// directly.
std::string freshHello(const std::string& ui) {
  return std::string(R"({"type":"quarn.hello","plugin":{"id":"com.quarnmusic.tavisk","name":"Tavisk",)") +
         R"("vendor":"Quarn Music","version":"0.1.0"},"params":[{"path":"tavisk.on","value":1,"normalized":1},)" +
         R"({"path":"tavisk.timing","value":0,"normalized":0},{"path":"tavisk.velocityRand","value":0,)" +
         R"("normalized":0},{"path":"tavisk.seed","value":0,"normalized":0}],"factoryPresets":[],)" +
         kIdentity + ui + kIdentityTail + R"(,"diagnostics":{"feeds":[],"commands":[],"maxFeedHz":0},)" +
         R"("presetState":{"factoryCount":0,"dirty":false,"userPresetsSupported":false}})";
}

// A copy of the built bundle's shared object in a bundle folder of its own, so that its UI manifest
// (read once per loaded image) is the fixture's.
std::unique_ptr<Module> loadFixtureBundle(const quarn::test::TempDir& dir, const char* manifest) {
  std::string error;
  // The built bundle is loaded first only to learn where its shared object lies.
  std::unique_ptr<Module> built = quarn::test::loadBundle(error);
  if (!built) {
    ADD_FAILURE() << error;
    return nullptr;
  }
  // The machine name forms the architecture folder, for example x86_64 gives x86_64-linux.
  utsname machine{};
  uname(&machine);
  const std::filesystem::path contents = dir / "Tavisk.vst3" / "Contents";
  const std::filesystem::path library = contents / (std::string(machine.machine) + "-linux") / "Tavisk.so";
  std::filesystem::create_directories(library.parent_path());
  std::filesystem::copy_file(built->libraryPath(), library);
  // A null manifest leaves the Resources folder out altogether. The file has to be in place before
  // the load below, and the temporary stream closes it at the end of its statement, so the content
  // is written out by then.
  if (manifest != nullptr) {
    std::filesystem::create_directories(contents / "Resources" / "ui");
    std::ofstream(contents / "Resources" / "ui" / "manifest.json") << manifest;
  }
  std::unique_ptr<Module> fixture = Module::load((dir / "Tavisk.vst3").string(), error);
  if (!fixture) {
    ADD_FAILURE() << error;
  }
  return fixture;
}

// Each case loads its own copy of the bundle, asks a newly initialised controller for its hello
// and compares the whole text, so a changed member order or number format fails as well.
TEST(DiagnosticBridge, AFreshControllerSaysHelloByteForByte) {
  struct Case {
    const char* name;
    const char* manifest;
    const char* ui;
  };
  const Case cases[] = {
      {"no manifest", nullptr, ""},
      {"manifest with only sha256", R"({"name":"ui","sha256":"0a1b"})", R"(,"ui":{"sha256":"0a1b"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is declared before the module, so the module is destroyed first and the folder
    // outlasts it.
    quarn::test::TempDir dir;
    std::unique_ptr<Module> module = loadFixtureBundle(dir, c.manifest);
    ASSERT_TRUE(module);
    Harness harness;
    ASSERT_TRUE(harness.lookUp(*module));
    EXPECT_EQ(harness.abiVersion(), 2);
    {
      // The inner block ends the controller and then the host before the module goes, since the
      // controller's code lives in the loaded library.
      IPtr<HostApplication> host = owned(new HostApplication());
      IPtr<IEditController> controller = module->createInstance<IEditController>(kExpectedControllerClass);
      ASSERT_TRUE(controller);
      ASSERT_EQ(controller->initialize(host), kResultOk);
      std::vector<std::string> page;
      ASSERT_EQ(harness.installSink(unknownOf(controller), &collect, &page), 1);
      ASSERT_EQ(harness.send(unknownOf(controller), R"({"type":"quarn.ready"})"), 1);
      ASSERT_EQ(page.size(), 1u);
      EXPECT_EQ(page[0], freshHello(c.ui));
      // A null callback removes the sink. The controller still answers 1 to the next ready, but
      // the page stays at one message. The vector is also destroyed before the controller, so the
      // sink must not keep pointing at it.
      EXPECT_EQ(harness.installSink(unknownOf(controller), nullptr, nullptr), 1);
      EXPECT_EQ(harness.send(unknownOf(controller), R"({"type":"quarn.ready"})"), 1);
      EXPECT_EQ(page.size(), 1u);
      controller->terminate();
    }
  }
}

// Holds a processor and controller pair from the built bundle, connected through proxies, with a
// recording handler on the host side and a message list on the page side. Tests send texts through
// the harness and compare what arrives on each side.
class DiagnosticBridgeInstance : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    module = quarn::test::loadBundle(error);
    ASSERT_TRUE(module) << error;
    ASSERT_TRUE(harness.lookUp(*module));
    instance = PluginInstance::create(*module, kExpectedProcessorClass, host, handler,
                                      quarn::hosting::ConnectionMode::proxies, error);
    ASSERT_TRUE(instance) << error;
    controller = unknownOf(instance->controller());
    ASSERT_EQ(harness.installSink(controller, &collect, &page), 1);
    // Calls recorded while the instance was being created are dropped, so tests count records from
    // zero.
    handler->clear();
  }

  void TearDown() override {
    // This runs after a failed SetUp too. Without an instance the harness pointers may still be
    // null, so nothing is called. Otherwise the sink goes first, while the controller is alive,
    // and then the instance.
    if (instance) {
      harness.installSink(controller, nullptr, nullptr);
      instance.reset();
    }
  }

  // Kept out of SetUp so that a test can look at the hello before and after it. The 512 and 48000
  // come back there as maxBlockFrames and sampleRate.
  bool setUpProcessing() {
    ProcessSetup setup{kRealtime, kSample32, 512, 48000};
    return instance->processor()->setupProcessing(setup) == kResultOk;
  }

  // Members are destroyed in reverse order, so the module declared first outlives the objects
  // whose code it holds.
  std::unique_ptr<Module> module;
  Harness harness;
  IPtr<HostApplication> host = owned(new HostApplication());
  IPtr<RecordingComponentHandler> handler = owned(new RecordingComponentHandler());
  std::unique_ptr<PluginInstance> instance;
  // A plain pointer without a reference of its own, usable only while the instance exists.
  FUnknown* controller = nullptr;
  std::vector<std::string> page;
};

TEST_F(DiagnosticBridgeInstance, HelloCarriesTheHostOnceProcessingIsSetUp) {
  ASSERT_EQ(harness.send(controller, R"({"type":"quarn.ready"})"), 1);
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0].find(R"(,"host":)"), std::string::npos) << page[0];
  EXPECT_EQ(page[0].find(R"(,"ccMap":)"), std::string::npos);
  EXPECT_NE(page[0].find(R"("lastStateBytes":)"), std::string::npos);  // the host gave the processor's state

  ASSERT_TRUE(setUpProcessing());
  // Whatever the set-up itself sent is dropped, so the count below covers the second ready alone.
  page.clear();
  ASSERT_EQ(harness.send(controller, R"({"type":"quarn.ready"})"), 1);
  ASSERT_EQ(ofType(page, "quarn.hello").size(), 1u);
  const std::string hello = ofType(page, "quarn.hello")[0];
  const size_t hostAt =
      hello.find(R"(,"host":{"hostName":"My VST3 HostApplication","sampleRate":48000,"maxBlockFrames":512,)");
  ASSERT_NE(hostAt, std::string::npos) << hello;
  // The position of host is checked as well as its content: after identity and before diagnostics.
  EXPECT_LT(hello.find(R"(,"identity":)"), hostAt);
  EXPECT_LT(hostAt, hello.find(R"(,"diagnostics":)"));
  EXPECT_EQ(harness.tick(controller), 1);
}

TEST_F(DiagnosticBridgeInstance, CommandsReachTheHostAndThePage) {
  // The page's own edit goes to the host only.
  ASSERT_EQ(harness.send(controller, R"({"type":"quarn.setParam","path":"tavisk.seed","value":70000})"), 1);
  ASSERT_EQ(handler->records().size(), 1u);
  EXPECT_EQ(handler->records()[0].call, Call::performEdit);
  EXPECT_EQ(handler->records()[0].id, 3u);
  // The plain value 70000 reaches the host as 1.0, the top of the normalized range. Id 3 is the
  // place of tavisk.seed in the hello's list, counted from zero.
  EXPECT_EQ(handler->records()[0].value, 1.0);
  EXPECT_TRUE(ofType(page, "quarn.paramChanged").empty());
  // The same value set from the host's side does reach the page, unlike the page's own edit.
  instance->controller()->setParamNormalized(3, 1.0);
  EXPECT_EQ(ofType(page, "quarn.paramChanged").size(), 1u);

  page.clear();
  // The lifecycle feed is needed for the stateRestored event checked below. The second clear drops
  // anything the subscription itself sends.
  ASSERT_EQ(harness.send(controller, R"({"type":"quarn.diag.subscribe","feeds":["lifecycle"]})"), 1);
  page.clear();
  ASSERT_EQ(harness.send(controller, R"({"type":"quarn.setState","state":{"params":{"tavisk.on":0,)"
                                     R"("tavisk.timing":0.5,"tavisk.velocityRand":0.25,"tavisk.seed":7}}})"),
            1);
  // One change for each of the four restored parameters, then a single bank state for the whole
  // restore. The lifecycle event has to be the last message.
  EXPECT_EQ(ofType(page, "quarn.paramChanged").size(), 4u);
  const auto states = ofType(page, "quarn.bankState");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_NE(states[0].find(R"("reason":"restore")"), std::string::npos);
  ASSERT_FALSE(page.empty());
  EXPECT_NE(page.back().find(R"("kind":"stateRestored")"), std::string::npos) << page.back();
  EXPECT_EQ(instance->controller()->getParamNormalized(1), 0.5);

  handler->clear();
  page.clear();
  ASSERT_EQ(harness.send(controller, R"({"type":"quarn.setCcMap","map":[{"cc":74,"path":"tavisk.timing"}]})"),
            1);
  ASSERT_EQ(ofType(page, "quarn.ccMapChanged").size(), 1u);
  EXPECT_EQ(
      ofType(page, "quarn.ccMapChanged")[0],
      R"({"type":"quarn.ccMapChanged","map":{"version":1,"bindings":[{"cc":74,"path":"tavisk.timing"}]}})");
  // The page gets the new map as a message, while the host sees one restartComponent call and no
  // parameter edit.
  ASSERT_EQ(handler->records().size(), 1u);
  EXPECT_EQ(handler->records()[0].call, Call::restartComponent);
  EXPECT_EQ(handler->records()[0].flags, 32);

  testing::internal::CaptureStderr();
  // The fraction is cut off, not rounded: 60.7 is logged as 60, where rounding would give 61.
  ASSERT_EQ(harness.send(controller, R"({"type":"quarn.noteOn","note":60.7})"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "quarn-plugin-shell: bridge quarn.noteOn note=60\n");
}

TEST_F(DiagnosticBridgeInstance, AMalformedTextWritesItsLineAndChangesNothing) {
  page.clear();
  // The comma before the closing brace is the only error. Had the text been applied up to there,
  // parameter 1 would read 0.5 at the end instead of 0.0.
  const std::string text = R"({"type":"quarn.setParam","path":"tavisk.timing","value":0.5,})";
  testing::internal::CaptureStderr();
  // The answer is 1 although the text is malformed, so it does not tell whether a message was
  // understood.
  ASSERT_EQ(harness.send(controller, text), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "quarn-plugin-shell: malformed bridge message (" + std::to_string(text.size()) + " bytes)\n");
  EXPECT_TRUE(page.empty());
  EXPECT_TRUE(handler->records().empty());
  EXPECT_EQ(instance->controller()->getParamNormalized(1), 0.0);
}

TEST_F(DiagnosticBridgeInstance, AnythingButALiveControllerAnswersZero) {
  std::string error;
  std::unique_ptr<Module> other = Module::load(TAVISK_TEST_PLUGIN_LIBRARY, error);
  ASSERT_TRUE(other) << error;
  const quarn::hosting::ClassInfo* otherProcessor = other->findClass("Audio Module Class");
  ASSERT_NE(otherProcessor, nullptr);
  IPtr<HostApplication> otherHost = owned(new HostApplication());
  std::unique_ptr<PluginInstance> foreign = PluginInstance::create(
      *other, otherProcessor->cid, otherHost, nullptr, quarn::hosting::ConnectionMode::proxies, error);
  ASSERT_TRUE(foreign) << error;
  // A null here would turn the first stranger into a repeat of the null case.
  ASSERT_NE(foreign->controller(), nullptr);

  // A controller of this bundle that was released: its memory is gone (the sanitizer run would
  // report any read of it).
  FUnknown* released = nullptr;
  {
    IPtr<IEditController> gone = module->createInstance<IEditController>(kExpectedControllerClass);
    ASSERT_TRUE(gone);
    // get() adds no reference, so the pointer dangles once the block ends and may only be passed
    // on, never dereferenced.
    released = gone.get();
  }

  const std::string ready = R"({"type":"quarn.ready"})";
  // The component comes from this very bundle, which shows that belonging to the module is not
  // enough.
  FUnknown* const strangers[] = {
      unknownOf(foreign->controller()),
      instance->component(),
      released,
      nullptr,
  };
  for (FUnknown* stranger : strangers) {
    EXPECT_EQ(harness.installSink(stranger, &collect, &page), 0);
    EXPECT_EQ(harness.send(stranger, ready), 0);
    EXPECT_EQ(harness.tick(stranger), 0);
  }
  // Here the controller is live and the missing text alone gives 0.
  EXPECT_EQ(harness.deliver(controller, nullptr, 0), 0);
  EXPECT_TRUE(page.empty());

  // Another interface of a live controller is that controller.
  void* point = nullptr;
  ASSERT_EQ(instance->controller()->queryInterface(IConnectionPoint::iid, &point), kResultOk);
  // The void pointer holds the address of the IConnectionPoint interface, so it must be cast to
  // that type before it becomes an FUnknown. That address may differ from the controller's own.
  FUnknown* connection = static_cast<IConnectionPoint*>(point);
  EXPECT_EQ(harness.send(connection, ready), 1);
  // Gives back the reference that queryInterface added.
  connection->release();
  EXPECT_EQ(ofType(page, "quarn.hello").size(), 1u);
}

}  // namespace
