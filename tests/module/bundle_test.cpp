// Guards the built bundle as hosts scan, load and install it: exports, factory, moduleinfo, parameters.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/kernel_symbols.h"
#include "tests/module/json_tree.h"
#include "tests/processor/support/bundle_host.h"
#include "tests/support/temp_dir.h"
#include "vst3/hosting/plugin_instance.h"
#include "vst3/pluginterfaces/module_entry.h"
#include "vst3/pluginterfaces/vst_edit_controller.h"
#include "vst3/pluginterfaces/vst_units.h"

#ifndef TAVISK_NM
#error "TAVISK_NM names the nm tool"
#endif
#ifndef TAVISK_READELF
#error "TAVISK_READELF names the readelf tool"
#endif

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using quarn::hosting::Module;
using quarn::test::JsonNode;
using quarn::test::kExpectedControllerClass;
using quarn::test::kExpectedProcessorClass;

// Examines the built shared object from outside: command-line tools list its exports and needed
// libraries, the hosting kit loads it to check factory, moduleinfo.json, buses and parameters, and
// plain dlopen calls drive the entry points and the factory's reference count. The fixtures build
// on each other: one loads the module for each test, the other adds a plug-in instance that must
// end before that module does. Most expected values are spelled out here, but moduleinfo.json is
// largely compared with what the loaded factory reports. Host strings are narrowed by dropping the
// high byte, so expected texts must be ASCII. The last test installs into a temporary home and
// loads the result.
std::string narrow(const char16* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) {
    out.push_back(static_cast<char>(*text));
  }
  return out;
}

// A file that cannot be opened gives empty text and no error of its own, so a wrong path shows up
// in whatever the caller does with the text.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The ID is written as 32 hexadecimal digits, and the 33rd character holds the terminator.
std::string cidText(const FUID& id) {
  char text[33];
  id.toString(text);
  return text;
}

class Bundle : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    module = quarn::test::loadBundle(error);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use the
    // module without checking it again.
    ASSERT_TRUE(module) << error;
  }

  std::unique_ptr<Module> module;
};

TEST_F(Bundle, ExportsOnlyTheEntryPointsTheHarnessFunctionsAndTheKernelFunctions) {
  // Compared as a whole set, so a symbol that leaks out fails the test just as a missing one does.
  // A new export has to be added here on purpose.
  const std::set<std::string> expected = {
      "ModuleEntry",
      "ModuleExit",
      "GetPluginFactory",
      "quarnStartCadenceClock",
      "quarnStopCadenceClock",
      "quarnDiagnosticBridgeAbiVersion",
      "quarnInstallDiagnosticBridgeSink",
      "quarnDeliverDiagnosticBridgeMessage",
      "quarnTickDiagnosticCadence",
      "quarnPluginUiRootForDiagnostics",
      QUARN_KERNEL_NAME(runtime_init),
      QUARN_KERNEL_NAME(set_panic_sink),
      QUARN_KERNEL_NAME(collect),
      QUARN_KERNEL_NAME(abi_version),
      QUARN_KERNEL_NAME(create),
      QUARN_KERNEL_NAME(input_view),
      QUARN_KERNEL_NAME(output_view),
      QUARN_KERNEL_NAME(push_event),
      QUARN_KERNEL_NAME(process),
      QUARN_KERNEL_NAME(reset),
      QUARN_KERNEL_NAME(destroy),
      QUARN_KERNEL_NAME(event_output_count),
      QUARN_KERNEL_NAME(event_output_frame),
      QUARN_KERNEL_NAME(event_output_kind),
      QUARN_KERNEL_NAME(event_output_a),
      QUARN_KERNEL_NAME(event_output_b),
  };
  // The -D option reads the dynamic symbol table, which is what a loader sees, and --defined-only
  // leaves out symbols imported from other libraries. With -P each line starts with the name and
  // then the type. The quotes keep paths with spaces in one piece.
  const std::string command =
      std::string("'") + TAVISK_NM + "' -D --defined-only -P '" + module->libraryPath() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> exported;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream fields(line);
    std::string name;
    std::string type;
    fields >> name >> type;
    if (!name.empty()) {
      // Cuts off a symbol version, so name@@V1 becomes name; without an @ the find gives npos and
      // the whole name is kept.
      exported.insert(name.substr(0, name.find('@')));
    }
  }
  // Checked before the sets are compared, so a tool that failed is reported with its command and
  // not as a long list of missing exports.
  ASSERT_EQ(pclose(pipe), 0) << command;
  EXPECT_EQ(exported, expected);
}

// Guards the host against a plug-in that drags a toolkit into its process: a host that
// links GTK 2 aborts when GTK 3 is loaded beside it, so the shared object needs neither
// GTK nor WebKit (the editor's page runs in a helper program of its own).
TEST_F(Bundle, NeedsNoToolkitLibrary) {
  const std::string command = std::string("'") + TAVISK_READELF + "' -d '" + module->libraryPath() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> needed;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    const std::string text(line);
    const size_t open = text.find("(NEEDED)");
    // On a line without the (NEEDED) tag the search starts at the end of the text and finds
    // nothing, so bracketed names on other lines, such as the library's own name, are not
    // collected.
    const size_t name = text.find('[', open == std::string::npos ? text.size() : open);
    if (open != std::string::npos && name != std::string::npos) {
      // Takes the text between the brackets: with [ at 60 and ] at 70, nine characters from 61 on
      // give libm.so.6.
      needed.push_back(text.substr(name + 1, text.find(']', name) - name - 1));
    }
  }
  ASSERT_EQ(pclose(pipe), 0) << command;
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(needed.empty()) << "readelf listed no needed library";
  for (const std::string& library : needed) {
    // These are case-sensitive parts of file names, so "gtk" catches libgtk-3.so.0, and X11 needs
    // its capital letter to match libX11.so.6.
    for (const char* toolkit : {"gtk", "gdk", "webkit", "javascriptcore", "glib", "gobject", "X11"}) {
      EXPECT_EQ(library.find(toolkit), std::string::npos) << library;
    }
  }
}

TEST_F(Bundle, FactoryListsTheProcessorThenTheController) {
  const quarn::hosting::FactoryInfo& info = module->factoryInfo();
  EXPECT_EQ(info.vendor, "Quarn Music");
  EXPECT_EQ(info.url.rfind("https://", 0), 0u) << info.url;
  EXPECT_EQ(info.email.rfind("mailto:", 0), 0u) << info.email;
  EXPECT_EQ(info.flags, PFactoryInfo::kUnicode);

  struct Expected {
    FUID cid;
    const char* category;
    const char* name;
    uint32 classFlags;
    const char* subCategories;
  };
  // The row number is the class index asked of the factory, so the order of the rows is checked
  // too.
  const Expected expected[] = {
      {kExpectedProcessorClass, "Audio Module Class", "Tavisk", 1, "Fx"},
      {kExpectedControllerClass, "Component Controller Class", "Tavisk Controller", 0, ""},
  };
  IPluginFactory2* factory = module->factory2();
  ASSERT_NE(factory, nullptr);
  ASSERT_EQ(factory->countClasses(), 2);
  for (int32 i = 0; i < 2; ++i) {
    SCOPED_TRACE(expected[i].name);
    PClassInfo2 record;
    ASSERT_EQ(factory->getClassInfo2(i, &record), kResultOk);
    EXPECT_EQ(FUID(record.cid), expected[i].cid);
    EXPECT_EQ(record.cardinality, PClassInfo::kManyInstances);
    EXPECT_STREQ(record.category, expected[i].category);
    EXPECT_STREQ(record.name, expected[i].name);
    EXPECT_EQ(record.classFlags, expected[i].classFlags);
    EXPECT_STREQ(record.subCategories, expected[i].subCategories);
    // The class records leave the vendor empty; the name stands in the factory info checked above.
    EXPECT_STREQ(record.vendor, "");
    EXPECT_STREQ(record.version, "0.1.0");
    EXPECT_STREQ(record.sdkVersion, "VST 3.8.1");
  }
}

TEST_F(Bundle, ModuleInfoDescribesTheFactoryAsHostsReadIt) {
  const std::filesystem::path file =
      std::filesystem::path(TAVISK_BUNDLE_PATH) / "Contents" / "Resources" / "moduleinfo.json";
  JsonNode root;
  std::string error;
  ASSERT_TRUE(quarn::test::parseJsonTree(readFile(file), root, error)) << error;
  ASSERT_EQ(root.kind, JsonNode::Kind::kObject);
  // The keys are compared as a list, so their order in the file counts as well as their presence.
  EXPECT_EQ(root.keys(), (std::vector<std::string>{"Name", "Version", "Factory Info", "Classes"}));
  EXPECT_EQ(root.find("Name")->text, "Tavisk");
  EXPECT_EQ(root.find("Version")->text, "0.1.0");

  const JsonNode* factory = root.find("Factory Info");
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory->keys(), (std::vector<std::string>{"Vendor", "URL", "E-Mail", "Flags"}));
  // The right-hand side comes from the loaded library, so the test fails when the file and the
  // binary drift apart, whichever of them changed.
  EXPECT_EQ(factory->find("Vendor")->text, module->factoryInfo().vendor);
  EXPECT_EQ(factory->find("URL")->text, module->factoryInfo().url);
  EXPECT_EQ(factory->find("E-Mail")->text, module->factoryInfo().email);
  const JsonNode* flags = factory->find("Flags");
  ASSERT_NE(flags, nullptr);
  EXPECT_EQ(flags->keys(),
            (std::vector<std::string>{"Unicode", "Classes Discardable", "Component Non Discardable"}));
  EXPECT_TRUE(flags->find("Unicode")->boolean);
  EXPECT_FALSE(flags->find("Classes Discardable")->boolean);
  EXPECT_FALSE(flags->find("Component Non Discardable")->boolean);

  const JsonNode* classes = root.find("Classes");
  ASSERT_NE(classes, nullptr);
  const std::vector<quarn::hosting::ClassInfo>& loaded = module->classes();
  // Must hold before the loop, which uses one index for both lists; it also requires the file to
  // list the classes in the factory's order.
  ASSERT_EQ(classes->items.size(), loaded.size());
  for (size_t i = 0; i < loaded.size(); ++i) {
    SCOPED_TRACE(loaded[i].name);
    const JsonNode& entry = classes->items[i];
    std::vector<std::string> keys = {"CID", "Category", "Name", "Vendor", "Version", "SDKVersion"};
    // The member is expected just for a class that has subcategories. Here that is the processor
    // with "Fx", while the controller has none and must leave the key out.
    if (!loaded[i].subCategories.empty()) {
      keys.push_back("Sub Categories");
    }
    // Appended last so that the optional key keeps its place between SDKVersion and Class Flags.
    keys.insert(keys.end(), {"Class Flags", "Cardinality"});
    EXPECT_EQ(entry.keys(), keys);
    EXPECT_EQ(entry.find("CID")->text, cidText(loaded[i].cid));
    EXPECT_EQ(entry.find("Category")->text, loaded[i].category);
    EXPECT_EQ(entry.find("Name")->text, loaded[i].name);
    EXPECT_EQ(entry.find("Vendor")->text, loaded[i].vendor);
    EXPECT_EQ(entry.find("Version")->text, loaded[i].version);
    EXPECT_EQ(entry.find("SDKVersion")->text, loaded[i].sdkVersion);
    if (const JsonNode* sub = entry.find("Sub Categories")) {
      // The file holds the subcategories as an array, so its tokens are gathered and compared in
      // order with the list the kit reports.
      std::vector<std::string> tokens;
      for (const JsonNode& token : sub->items) {
        tokens.push_back(token.text);
      }
      EXPECT_EQ(tokens, loaded[i].subCategories);
    }
    EXPECT_EQ(entry.find("Class Flags")->number, loaded[i].classFlags);
    EXPECT_EQ(entry.find("Cardinality")->number, loaded[i].cardinality);
  }
}

TEST_F(Bundle, ProcessorIsASplitComponentWithOneEventBusEachWay) {
  quarn::test::HostedProcessor hosted;
  ASSERT_TRUE(hosted.create(*module));
  IComponent* component = hosted.component;

  TUID controllerClass = {};
  ASSERT_EQ(component->getControllerClassId(controllerClass), kResultTrue);
  EXPECT_EQ(FUID(controllerClass), kExpectedControllerClass);
  void* controller = nullptr;
  // A component that was its own controller would answer this query. The refusal is what sends a
  // host to the class ID above to create the controller separately.
  EXPECT_EQ(component->queryInterface(IEditController::iid.toTUID(), &controller), kNoInterface);

  // The plug-in handles events alone, so a host must find no audio bus in either direction.
  EXPECT_EQ(component->getBusCount(kAudio, kInput), 0);
  EXPECT_EQ(component->getBusCount(kAudio, kOutput), 0);
  struct Expected {
    BusDirection direction;
    const char* name;
  };
  for (const Expected& bus : {Expected{kInput, "Event In"}, Expected{kOutput, "Event Out"}}) {
    SCOPED_TRACE(bus.name);
    ASSERT_EQ(component->getBusCount(kEvent, bus.direction), 1);
    BusInfo info{};
    ASSERT_EQ(component->getBusInfo(kEvent, bus.direction, 0, info), kResultTrue);
    EXPECT_EQ(info.mediaType, kEvent);
    EXPECT_EQ(info.direction, bus.direction);
    EXPECT_EQ(info.channelCount, 1);
    EXPECT_EQ(narrow(info.name), bus.name);
    EXPECT_EQ(info.busType, kMain);
    // Compared for equality, so any further flag on the bus fails as well.
    EXPECT_EQ(info.flags, static_cast<uint32>(BusInfo::kDefaultActive));
  }
}

class BundleController : public Bundle {
 protected:
  void SetUp() override {
    Bundle::SetUp();
    // A fatal failure inside the base SetUp returns only from that function, so this line stops
    // the derived one before it dereferences a null module.
    ASSERT_TRUE(module);
    std::string error;
    instance = quarn::hosting::PluginInstance::create(*module, kExpectedProcessorClass, host, nullptr,
                                                      quarn::hosting::ConnectionMode::proxies, error);
    ASSERT_TRUE(instance) << error;
    ASSERT_NE(instance->controller(), nullptr);
    // A plain pointer that takes no reference: it is valid only as long as the instance lives and
    // must not be used after TearDown.
    controller = instance->controller();
  }

  // Ends the instance while the module is still loaded, because the instance runs code from that
  // library.
  void TearDown() override { instance.reset(); }

  IPtr<HostApplication> host = owned(new HostApplication());
  std::unique_ptr<quarn::hosting::PluginInstance> instance;
  IEditController* controller = nullptr;
};

TEST_F(BundleController, ParametersAreTheFourTableRows) {
  struct Expected {
    ParamID id;
    const char* title;
    int32 stepCount;
    double defaultNormalized;
  };
  // The step count is 0 even for "On", so a host sees a continuous parameter although its
  // displayed text is only ever 0 or 1 in the cases below.
  const Expected expected[] = {
      {0, "On", 0, 1.0}, {1, "Timing", 0, 0.0}, {2, "Velocity Rand", 0, 0.0}, {3, "Seed", 0, 0.0}};
  ASSERT_EQ(controller->getParameterCount(), 4);
  for (int32 i = 0; i < 4; ++i) {
    SCOPED_TRACE(expected[i].title);
    ParameterInfo info{};
    ASSERT_EQ(controller->getParameterInfo(i, info), kResultTrue);
    EXPECT_EQ(info.id, expected[i].id);
    EXPECT_EQ(narrow(info.title), expected[i].title);
    EXPECT_EQ(narrow(info.shortTitle), expected[i].title);
    EXPECT_EQ(narrow(info.units), "");
    EXPECT_EQ(info.stepCount, expected[i].stepCount);
    EXPECT_EQ(info.defaultNormalizedValue, expected[i].defaultNormalized);
    EXPECT_EQ(info.unitId, kRootUnitId);
    EXPECT_EQ(info.flags, ParameterInfo::kCanAutomate);
    // A new controller must already hold the defaults before any state has been loaded.
    EXPECT_EQ(controller->getParamNormalized(expected[i].id), expected[i].defaultNormalized);
  }
  ParameterInfo beyond{};
  // Valid indices are 0 to 3, so 4 is the first one past the end.
  EXPECT_EQ(controller->getParameterInfo(4, beyond), kResultFalse);
}

TEST_F(BundleController, HostTextAndConversionsFollowTheTable) {
  struct Shown {
    ParamID id;
    double normalized;
    const char* text;
    double plain;
  };
  // "On" switches at exactly 0.5, so 0.49 still shows 0. "Timing" clamps 1.5 to 1 and -0.5 to 0.
  // "Seed" scales by 65535 and rounds: 0.5 gives 32767.5 and so 32768. The text and the plain
  // value must agree in each row.
  const Shown shown[] = {
      {0, 0.5, "1", 1},  {0, 0.49, "0", 0},        {1, 0.25, "0.25", 0.25},  {1, 1.5, "1", 1},
      {1, -0.5, "0", 0}, {3, 0.5, "32768", 32768}, {3, 1.0, "65535", 65535}, {2, 1e-05, "1e-05", 1e-05},
  };
  for (const Shown& c : shown) {
    SCOPED_TRACE(testing::Message() << "id " << c.id << " at " << c.normalized);
    String128 text = {};
    ASSERT_EQ(controller->getParamStringByValue(c.id, c.normalized, text), kResultTrue);
    EXPECT_EQ(narrow(text), c.text);
    EXPECT_EQ(controller->normalizedParamToPlain(c.id, c.normalized), c.plain);
  }

  struct Typed {
    ParamID id;
    const char16* text;
    bool accepted;
    double normalized;
  };
  // A unit after the number is ignored, so "0.25 ms" gives 0.25. A seed of 70000 lies above 65535
  // and is clamped to 1.0 instead of refused. Text that is no number is refused, and so is "nan",
  // which some number parsers accept.
  const Typed typed[] = {
      {1, u"0.25 ms", true, 0.25}, {3, u"12", true, 12.0 / 65535}, {3, u"70000", true, 1.0},
      {1, u"fast", false, 0},      {1, u"nan", false, 0},
  };
  for (const Typed& c : typed) {
    SCOPED_TRACE(narrow(c.text));
    // No normalized value can be -7, so finding it afterwards proves that refused text left the
    // output alone.
    ParamValue value = -7;
    // The call takes a pointer to writable characters, so the literal is copied into a string
    // first.
    std::u16string text(c.text);
    const tresult result = controller->getParamValueByString(c.id, text.data(), value);
    EXPECT_EQ(result, c.accepted ? kResultTrue : kResultFalse);
    EXPECT_EQ(value, c.accepted ? c.normalized : -7);
  }

  EXPECT_EQ(controller->plainParamToNormalized(3, 65535), 1.0);
  // Plain values above the range are clamped, just as typed text is.
  EXPECT_EQ(controller->plainParamToNormalized(3, 70000), 1.0);
  EXPECT_EQ(controller->plainParamToNormalized(0, 0.5), 0.5);  // no step snapping towards the host
}

// The entry pair and the factory as a host's loader calls them, without the hosting kit.
TEST(BundleEntryPoints, CountEntriesAndShareOneFactory) {
  const std::string library = quarn::hosting::bundleLibraryPath(TAVISK_BUNDLE_PATH);
  void* handle = dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto* entry = reinterpret_cast<bool (*)(void*)>(dlsym(handle, "ModuleEntry"));
  auto* moduleExit = reinterpret_cast<bool (*)()>(dlsym(handle, "ModuleExit"));
  auto* getFactory = reinterpret_cast<GetFactoryProc>(dlsym(handle, "GetPluginFactory"));
  ASSERT_TRUE(entry && moduleExit && getFactory);

  // A null handle is refused and must not be counted, which the failing exit on the next line
  // confirms.
  EXPECT_FALSE(entry(nullptr));
  EXPECT_FALSE(moduleExit());  // nothing to end yet
  // Entered twice on purpose: the module counts its entries, so two exits must succeed further
  // down and a third must fail.
  ASSERT_TRUE(entry(handle));
  ASSERT_TRUE(entry(handle));

  IPluginFactory* first = getFactory();
  IPluginFactory* second = getFactory();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->addRef(), 3u);  // one reference for each call
  EXPECT_EQ(first->release(), 2u);
  EXPECT_EQ(second->release(), 1u);
  // The count reaches zero here, and both pointers named the same object, so neither may be used
  // from now on.
  EXPECT_EQ(first->release(), 0u);
  // The last release ended that factory: the next call builds a fresh one.
  IPluginFactory* fresh = getFactory();
  ASSERT_NE(fresh, nullptr);
  // One reference from the call and one from this addRef make 2, so nothing is carried over from
  // the ended factory.
  EXPECT_EQ(fresh->addRef(), 2u);
  // Gives back the extra reference; the one left keeps the factory alive for the class count, and
  // the second release ends it.
  fresh->release();
  EXPECT_EQ(fresh->countClasses(), 2);
  fresh->release();

  // Both factories are fully released by now, and these two exits match the two entries above.
  EXPECT_TRUE(moduleExit());
  EXPECT_TRUE(moduleExit());
  EXPECT_FALSE(moduleExit());  // unbalanced
  // The refused exit did not disturb the count: a new span starts and ends normally.
  EXPECT_TRUE(entry(handle));
  EXPECT_TRUE(moduleExit());
  EXPECT_FALSE(moduleExit());
  // Unloads only after the entry count is back at zero and no factory pointer is in use.
  dlclose(handle);
}

TEST(BundleInstall, InstallPutsTheBundleIntoTheUsersVst3Folder) {
  // With a configured folder the install would not go below HOME, so the temporary home could not
  // catch it and the check would look in the wrong place.
  if (std::string(TAVISK_VST3_INSTALL_DIR).size() != 0) {
    GTEST_SKIP() << "this build installs into a configured folder";
  }
  const quarn::test::TempDir home;
  // HOME points at the temporary folder for this one command, which keeps the user's real plug-in
  // folder untouched. DESTDIR is removed because CMake would put it in front of the install path.
  // Only the bundle component is installed, and error output stays visible since just standard
  // output is discarded.
  const std::string command = std::string("env -u DESTDIR HOME='") + home.path().string() + "' '" +
                              TAVISK_CMAKE_COMMAND + "' --install '" + TAVISK_BINARY_DIR +
                              "' --component tavisk_bundle > /dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;

  const std::filesystem::path installed = home / ".vst3" / "Tavisk.vst3";
  EXPECT_TRUE(std::filesystem::is_regular_file(installed / "Contents" / "Resources" / "moduleinfo.json"));
  std::string error;
  {
    // Loads the installed copy instead of the one in the build tree, so a library that is missing
    // or cannot be loaded from its new place fails here. The module goes out of scope before the
    // temporary home does.
    std::unique_ptr<Module> module = Module::load(installed.string(), error);
    ASSERT_TRUE(module) << error;
    EXPECT_EQ(module->classes().size(), 2u);
  }
}

}  // namespace
